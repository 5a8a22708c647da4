// PNG through libpng: palette, grey, tRNS and 16-bit samples become 8-bit
// straight RGBA rows, written into the sink's row, then turned into
// premultiplied BGRA while each row is still in cache. No gamma is applied: samples are taken as they are stored.
// libpng's errors long-jump back to the setjmp in the two stages below, which
// hold nothing that needs destroying; the state lives in PngSession.
#include <png.h>

#include <cstring>
#include <vector>

#include "image/DecoderFormats.h"
#include "image/PixelMath.h"
#include "image/RowSink.h"

namespace AITools {
namespace {

struct PngSession {
  png_structp png = nullptr;
  png_infop info = nullptr;
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t position = 0;
  int passes = 1;

  PngSession() = default;
  PngSession(const PngSession&) = delete;
  PngSession& operator=(const PngSession&) = delete;
  ~PngSession() { png_destroy_read_struct(&png, &info, nullptr); }
};

void OnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void OnWarning(png_structp, png_const_charp) {}

void ReadFromMemory(png_structp png, png_bytep out, size_t length) {
  auto* session = static_cast<PngSession*>(png_get_io_ptr(png));
  if (length > session->size - session->position) png_error(png, "truncated");
  std::memcpy(out, session->data + session->position, length);
  session->position += length;
}

// Stage 1: header, size check and the transforms to 8-bit BGRA.
bool ReadHeader(PngSession& session) {
  if (setjmp(png_jmpbuf(session.png))) return false;
  png_set_read_fn(session.png, &session, &ReadFromMemory);
  // libpng refuses larger headers before it allocates anything.
  png_set_user_limits(session.png, RIP_MAX_SIDE, RIP_MAX_SIDE);
  // Every chunk's CRC-32 is still checked; the zlib stream's own Adler-32
  // covers the same IDAT bytes again, at a measurable share of a decode
  // (docs/performance.md).
  png_set_option(session.png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
  png_read_info(session.png, session.info);
  const png_uint_32 width = png_get_image_width(session.png, session.info);
  const png_uint_32 height = png_get_image_height(session.png, session.info);
  if (!IsDecodableSize(width, height)) return false;
  const int colorType = png_get_color_type(session.png, session.info);
  png_set_expand(session.png);  // palette to RGB, low-depth grey to 8 bits, tRNS to alpha
  png_set_scale_16(session.png);
  if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(session.png);
  const bool hasAlpha = (colorType & PNG_COLOR_MASK_ALPHA) || png_get_valid(session.png, session.info, PNG_INFO_tRNS);
  if (!hasAlpha) png_set_add_alpha(session.png, 0xFF, PNG_FILLER_AFTER);
  session.passes = png_set_interlace_handling(session.png);
  png_read_update_info(session.png, session.info);
  return png_get_rowbytes(session.png, session.info) == static_cast<size_t>(width) * 4;
}

// Stage 2: the rows, top first. Interlaced files pass over every row seven
// times; only a sink that keeps its rows gets each of them complete, any
// other only the rows of the last pass, which `discard` is not.
bool ReadRows(PngSession& session, RowSink& sink, int width, int height, uint8_t* discard) {
  if (setjmp(png_jmpbuf(session.png))) return false;
  const bool keeps = sink.KeepsRows();
  const int last = session.passes - 1;
  for (int pass = 0; pass < session.passes; ++pass) {
    for (int y = 0; y < height; ++y) {
      const bool complete = pass == last && (keeps || session.passes == 1 || y % 2 == 1);
      uint8_t* row = keeps || complete ? sink.Row(y) : discard;
      png_read_row(session.png, row, nullptr);
      if (complete) {
        PremultiplyRow<true>(row, width);  // libpng gives RGBA
        sink.RowDone(y);
      }
    }
  }
  // The end is read too, so a file cut after its pixel data is refused.
  png_read_end(session.png, nullptr);
  return true;
}

}  // namespace

bool DecodePngRows(const uint8_t* data, size_t size, RowSink& sink) {
  PngSession session;
  session.data = data;
  session.size = size;
  session.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, &OnError, &OnWarning);
  if (!session.png) return false;
  session.info = png_create_info_struct(session.png);
  if (!session.info || !ReadHeader(session)) return false;
  const int width = static_cast<int>(png_get_image_width(session.png, session.info));
  const int height = static_cast<int>(png_get_image_height(session.png, session.info));
  if (!sink.Begin(width, height)) return false;
  std::vector<uint8_t> discard;
  if (session.passes > 1 && !sink.KeepsRows()) discard.resize(4 * static_cast<size_t>(width));
  return ReadRows(session, sink, width, height, discard.data());
}

RImagePtr DecodePng(const uint8_t* data, size_t size) {
  CanvasSink canvas;
  if (!DecodePngRows(data, size, canvas)) return {};
  return canvas.Take();
}

}  // namespace AITools
