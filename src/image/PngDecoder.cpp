// PNG through libpng's simplified reader: every bit depth, palette, grey and
// tRNS arrive as 8-bit straight BGRA, written bottom-up by a negative stride,
// then premultiplied in place. libpng reports errors by return value here.
#include "image/DecoderFormats.h"
#include "image/PixelMath.h"

#include <png.h>

#include <cstring>

namespace AITools {
namespace {

struct PngImageGuard {
  png_image* image;
  ~PngImageGuard() { png_image_free(image); }
};

}  // namespace

RImagePtr DecodePng(const uint8_t* data, size_t size) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  const PngImageGuard guard{&image};
  if (!png_image_begin_read_from_memory(&image, data, size)) return {};
  if (!IsDecodableSize(image.width, image.height)) return {};
  const int width = static_cast<int>(image.width);
  const int height = static_cast<int>(image.height);
  RImagePtr result = NewCanvas(width, height);
  if (!result) return {};
  const int stride = RIPGetBytesPerLine(result.get());
  image.format = PNG_FORMAT_BGRA;
  // A negative stride puts the picture's top row last, i.e. bottom-up.
  if (!png_image_finish_read(&image, nullptr, RIPGetImageDataPtr(result.get(), 0, 0), -stride, nullptr)) return {};
  for (int y = 0; y < height; ++y) PremultiplyRow(RIPGetImageDataPtr(result.get(), 0, y), width);
  return result;
}

}  // namespace AITools
