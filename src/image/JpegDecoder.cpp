// JPEG through libjpeg(-turbo). Its errors long-jump back to the setjmp in
// the two small stages below, which hold nothing that needs destroying; the
// state lives in JpegSession, owned by the caller.
#include <climits>
#include <csetjmp>

#include "image/DecoderFormats.h"
#include "image/RowSink.h"
// clang-format off
#include <cstdio>  // before jpeglib.h, which needs FILE
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <vector>

namespace AITools {
namespace {

// Progressive files with more scans than this are hostile: each scan is a
// pass over the whole coefficient buffer.
constexpr int kMaxScans = 500;

void OnError(j_common_ptr info);
void OnMessage(j_common_ptr info, int level);
void OnProgress(j_common_ptr info);

struct JpegSession {
  jpeg_decompress_struct info{};
  jpeg_error_mgr error{};
  jpeg_progress_mgr progress{};
  std::jmp_buf jump;
  bool created = false;
  // The output size the rows will have.
  JDIMENSION width = 0;
  JDIMENSION height = 0;

  JpegSession() noexcept {
    info.err = jpeg_std_error(&error);
    error.error_exit = &OnError;
    error.emit_message = &OnMessage;
    progress.progress_monitor = &OnProgress;
    // Kept by jpeg_create_decompress, which clears everything else.
    info.client_data = this;
  }
  JpegSession(const JpegSession&) = delete;
  JpegSession& operator=(const JpegSession&) = delete;
  ~JpegSession() {
    if (created) jpeg_destroy_decompress(&info);
  }
};

JpegSession& SessionOf(j_common_ptr info) noexcept { return *static_cast<JpegSession*>(info->client_data); }

void OnError(j_common_ptr info) { std::longjmp(SessionOf(info).jump, 1); }

void OnMessage(j_common_ptr info, int level) {
  // Warnings are tolerated (stray bytes between markers are common) except
  // undecodable or missing scan data, at the end of the file or at a marker
  // in the middle of it: the rest of the picture would be made up, and a few
  // hundred bytes could claim a 100-megapixel image.
  const int code = info->err->msg_code;
  if (level < 0 && (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER || code == JWRN_HUFF_BAD_CODE)) {
    OnError(info);
  }
}

void OnProgress(j_common_ptr info) {
  const auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
  if (decompress->input_scan_number > kMaxScans) OnError(info);
}

// Stage 1: header and output settings. False on any error.
bool ReadHeader(JpegSession& session, const uint8_t* data, size_t size) {
  if (size > ULONG_MAX) return false;
  // Set first: a failing create leaves the structure safe to destroy.
  session.created = true;
  if (setjmp(session.jump)) return false;
  jpeg_create_decompress(&session.info);
  session.info.progress = &session.progress;
  jpeg_mem_src(&session.info, data, static_cast<unsigned long>(size));
  if (jpeg_read_header(&session.info, TRUE) != JPEG_HEADER_OK) return false;
  const J_COLOR_SPACE in = session.info.jpeg_color_space;
  session.info.out_color_space = (in == JCS_CMYK || in == JCS_YCCK) ? JCS_CMYK : JCS_EXT_BGRA;
  return true;
}

// Stage 2: the pixels, top row first. `cmykRow` holds one row of
// four-channel samples for CMYK files.
bool ReadPixels(JpegSession& session, RowSink& sink, uint8_t* cmykRow) {
  if (setjmp(session.jump)) return false;
  jpeg_decompress_struct& info = session.info;
  jpeg_start_decompress(&info);
  if (info.output_width != session.width || info.output_height != session.height) return false;
  const bool cmyk = info.out_color_space == JCS_CMYK;
  // Adobe writes CMYK inverted (255 = no ink).
  const bool inverted = info.saw_Adobe_marker;
  while (info.output_scanline < info.output_height) {
    const int line = static_cast<int>(info.output_scanline);
    uint8_t* row = sink.Row(line);
    JSAMPROW target = cmyk ? cmykRow : row;
    if (jpeg_read_scanlines(&info, &target, 1) != 1) return false;
    if (cmyk) {
      for (JDIMENSION x = 0; x < info.output_width; ++x) {
        const uint8_t* s = cmykRow + 4 * static_cast<size_t>(x);
        uint32_t c = s[0], m = s[1], y = s[2], k = s[3];
        if (!inverted) {
          c = 255 - c;
          m = 255 - m;
          y = 255 - y;
          k = 255 - k;
        }
        uint8_t* d = row + 4 * static_cast<size_t>(x);
        d[0] = static_cast<uint8_t>((y * k + 127) / 255);
        d[1] = static_cast<uint8_t>((m * k + 127) / 255);
        d[2] = static_cast<uint8_t>((c * k + 127) / 255);
        d[3] = 255;
      }
    }
    sink.RowDone(line);
  }
  jpeg_finish_decompress(&info);
  return true;
}

// The output size at `eighths` / 8 of the picture's, as libjpeg will give it.
bool ScaleOutput(JpegSession& session, int eighths) {
  if (setjmp(session.jump)) return false;
  session.info.scale_num = static_cast<unsigned>(eighths);
  session.info.scale_denom = 8;
  jpeg_calc_output_dimensions(&session.info);
  session.width = session.info.output_width;
  session.height = session.info.output_height;
  return true;
}

}  // namespace

bool DecodeJpegRows(const uint8_t* data, size_t size, int eighths, RowSink& sink) {
  JpegSession session;
  if (!ReadHeader(session, data, size)) return false;
  if (!IsDecodableSize(session.info.image_width, session.info.image_height)) return false;
  if (eighths < 1 || eighths > 8 || !ScaleOutput(session, eighths)) return false;
  if (!sink.Begin(static_cast<int>(session.width), static_cast<int>(session.height))) return false;
  std::vector<uint8_t> cmykRow;
  if (session.info.out_color_space == JCS_CMYK) cmykRow.resize(4 * static_cast<size_t>(session.width));
  return ReadPixels(session, sink, cmykRow.data());
}

RImagePtr DecodeJpeg(const uint8_t* data, size_t size) {
  CanvasSink canvas;
  if (!DecodeJpegRows(data, size, 8, canvas)) return {};
  return canvas.Take();
}

}  // namespace AITools
