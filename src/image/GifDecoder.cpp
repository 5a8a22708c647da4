// GIF through giflib, first frame only, on a transparent canvas of the
// logical screen's size. The records are walked by hand rather than slurped,
// so later frames are never read or stored.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "image/DecoderFormats.h"

namespace AITools {
namespace {

struct MemoryReader {
  const uint8_t* data;
  size_t size;
  size_t position;
};

int ReadFromMemory(GifFileType* gif, GifByteType* buffer, int length) {
  auto* reader = static_cast<MemoryReader*>(gif->UserData);
  if (length <= 0) return 0;
  const size_t n = std::min(static_cast<size_t>(length), reader->size - reader->position);
  std::memcpy(buffer, reader->data + reader->position, n);
  reader->position += n;
  return static_cast<int>(n);
}

struct CloseGif {
  void operator()(GifFileType* gif) const noexcept {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};
using GifPtr = std::unique_ptr<GifFileType, CloseGif>;

constexpr int kNoTransparency = -1;

// Skips an extension record, noting the transparent index of a graphic
// control block. False on a read error.
bool ReadExtension(GifFileType* gif, int& transparentIndex) {
  int code = 0;
  GifByteType* block = nullptr;
  if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return false;
  if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
    transparentIndex = (block[1] & 0x01) ? block[4] : kNoTransparency;
  }
  while (block) {
    if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return false;
  }
  return true;
}

// Reads the frame described by gif->Image into the canvas.
bool ReadFrame(GifFileType* gif, _RIMAGE* canvas, int transparentIndex) {
  const GifImageDesc& desc = gif->Image;
  const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
  if (!map || !map->Colors || desc.Width <= 0 || desc.Height <= 0 || desc.Width > RIP_MAX_SIDE ||
      desc.Height > RIP_MAX_SIDE) {
    return false;
  }
  const int canvasWidth = RIPGetWidth(canvas);
  const int canvasHeight = RIPGetHeight(canvas);
  std::vector<GifPixelType> line(static_cast<size_t>(desc.Width));
  // Interlaced frames arrive in four passes of rows.
  static constexpr int kPassStart[4] = {0, 4, 2, 1};
  static constexpr int kPassStep[4] = {8, 8, 4, 2};
  const int passes = desc.Interlace ? 4 : 1;
  for (int pass = 0; pass < passes; ++pass) {
    const int start = desc.Interlace ? kPassStart[pass] : 0;
    const int step = desc.Interlace ? kPassStep[pass] : 1;
    for (int row = start; row < desc.Height; row += step) {
      if (DGifGetLine(gif, line.data(), desc.Width) == GIF_ERROR) return false;
      const int y = desc.Top + row;  // picture row
      if (y >= canvasHeight) continue;
      uint8_t* out = RIPGetImageDataPtr(canvas, 0, canvasHeight - 1 - y);
      for (int x = 0; x < desc.Width; ++x) {
        const int cx = desc.Left + x;
        if (cx >= canvasWidth) break;
        const int index = line[static_cast<size_t>(x)];
        // Transparent and out-of-palette pixels stay transparent black.
        if (index == transparentIndex || index >= map->ColorCount) continue;
        const GifColorType& colour = map->Colors[index];
        uint8_t* px = out + 4 * static_cast<size_t>(cx);
        px[0] = colour.Blue;
        px[1] = colour.Green;
        px[2] = colour.Red;
        px[3] = 255;
      }
    }
  }
  return true;
}

}  // namespace

RImagePtr DecodeGif(const uint8_t* data, size_t size) {
  MemoryReader reader{data, size, 0};
  int error = 0;
  GifPtr gif(DGifOpen(&reader, &ReadFromMemory, &error));
  if (!gif || !IsDecodableSize(gif->SWidth, gif->SHeight)) return {};
  int transparentIndex = kNoTransparency;
  for (;;) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) return {};
    if (record == EXTENSION_RECORD_TYPE) {
      if (!ReadExtension(gif.get(), transparentIndex)) return {};
    } else if (record == IMAGE_DESC_RECORD_TYPE) {
      if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return {};
      if (gif->Image.Left < 0 || gif->Image.Top < 0) return {};
      RImagePtr canvas = NewCanvas(gif->SWidth, gif->SHeight);
      if (!canvas || !ReadFrame(gif.get(), canvas.get(), transparentIndex)) return {};
      return canvas;
    } else {
      return {};  // the end, or a record giflib does not know, before any frame
    }
  }
}

}  // namespace AITools
