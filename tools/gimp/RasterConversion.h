// Pixels between GIMP's buffers and the library's raster images. GIMP hands
// out rows top-down with straight alpha ("R'G'B'A u8", "Y u8"); the library's
// type-20 images are premultiplied blue, green, red, alpha, rows bottom-up.
#pragma once

#include <TovRip/Rip.h>

#include <cstdint>
#include <vector>

namespace QelGimp {

// A new type-20 image of `width` x `height` from tightly packed straight RGBA
// rows, top row first; null when the size is outside the raster library's
// limits or `rgba` is too short.
RImagePtr ImageFromRgba(const std::vector<uint8_t>& rgba, int width, int height);

// The straight RGBA rows, top row first, of a type-20 or type-17 image;
// empty for any other type.
std::vector<uint8_t> RgbaFromImage(_RIMAGE* image);

// One byte a pixel, top row first, of a type-99 alpha image; empty for any
// other type.
std::vector<uint8_t> GreyFromAlphaImage(_RIMAGE* alpha);

}  // namespace QelGimp
