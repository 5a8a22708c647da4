/*
 * Converts between GIMP's top-down, straight-alpha byte rows and the raster library's bottom-up,
 * premultiplied images. Each function walks the rows, mapping vector row y to image row
 * height-1-y. For each pixel it reorders the channels and applies or removes premultiplication
 * with the library's MulDiv255 and Unpremultiply helpers. The alpha byte is copied unchanged.
 */
#include "RasterConversion.h"

#include <TovRip/RipPixel.h>

#include <algorithm>
#include <cstddef>

namespace QelGimp {
namespace {

size_t PixelCount(int width, int height) { return static_cast<size_t>(width) * static_cast<size_t>(height); }

}  // namespace

RImagePtr ImageFromRgba(const std::vector<uint8_t>& rgba, int width, int height) {
  // Rejects non-positive sizes and a vector shorter than width*height*4, so the loops never read
  // past its end; any extra bytes are ignored.
  if (width <= 0 || height <= 0 || rgba.size() < PixelCount(width, height) * 4) return nullptr;
  RImagePtr image(RIPCreateImageEx(R_IMG_BGRA_32, width, height, 0, 0, 0, nullptr, nullptr, nullptr));
  if (!image) return nullptr;
  for (int y = 0; y < height; ++y) {
    const uint8_t* in = rgba.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * 4;
    uint8_t* out = RIPGetImageDataPtr(image.get(), 0, height - 1 - y);
    for (int x = 0; x < width; ++x, in += 4, out += 4) {
      const uint32_t a = in[3];
      // Red from in[0] goes to out[2] and blue from in[2] to out[0], each scaled by the pixel's
      // alpha over 255.
      out[0] = static_cast<uint8_t>(TovRip::MulDiv255(in[2], a));
      out[1] = static_cast<uint8_t>(TovRip::MulDiv255(in[1], a));
      out[2] = static_cast<uint8_t>(TovRip::MulDiv255(in[0], a));
      out[3] = static_cast<uint8_t>(a);
    }
  }
  return image;
}

std::vector<uint8_t> RgbaFromImage(_RIMAGE* image) {
  const R_IMG_ENUM type = RIPGetImageType(image);
  if (type != R_IMG_BGRA_32 && type != R_IMG_RGBA_32) return {};
  const int width = RIPGetWidth(image);
  const int height = RIPGetHeight(image);
  // Where red sits in a pixel; blue is on the other side of green.
  const size_t red = type == R_IMG_BGRA_32 ? 2 : 0;
  // The output is always tightly packed, width*4 bytes a row, whatever the image's own row layout.
  std::vector<uint8_t> rgba(PixelCount(width, height) * 4);
  for (int y = 0; y < height; ++y) {
    const uint8_t* in = RIPGetImageDataPtr(image, 0, height - 1 - y);
    uint8_t* out = rgba.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * 4;
    for (int x = 0; x < width; ++x, in += 4, out += 4) {
      const uint32_t a = in[3];
      out[0] = static_cast<uint8_t>(TovRip::Unpremultiply(in[red], a));
      out[1] = static_cast<uint8_t>(TovRip::Unpremultiply(in[1], a));
      out[2] = static_cast<uint8_t>(TovRip::Unpremultiply(in[2 - red], a));
      out[3] = static_cast<uint8_t>(a);
    }
  }
  return rgba;
}

std::vector<uint8_t> GreyFromAlphaImage(_RIMAGE* alpha) {
  if (RIPGetImageType(alpha) != R_IMG_ALPHA_8) return {};
  const int width = RIPGetWidth(alpha);
  const int height = RIPGetHeight(alpha);
  std::vector<uint8_t> grey(PixelCount(width, height));
  for (int y = 0; y < height; ++y) {
    // Each row is copied whole, so the image's bottom row becomes the vector's first; a 4 x 3 mask
    // yields 12 bytes.
    const uint8_t* in = RIPGetImageDataPtr(alpha, 0, height - 1 - y);
    std::copy(in, in + width,
              grey.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(y) * static_cast<size_t>(width)));
  }
  return grey;
}

}  // namespace QelGimp
