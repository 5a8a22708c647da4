// The inside of a _RIMAGE, shared by the library's source files only.
#pragma once

#include <TovRip/Rip.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "RipMemory.h"

struct _RIMAGE {
  R_IMG_ENUM type = R_IMG_BGRA_32;
  int width = 0;
  int height = 0;
  int resolutionX = 0;
  int resolutionY = 0;
  size_t stride = 0;                // bytes per row
  uint8_t* pixels = nullptr;        // owned or borrowed
  TovRip::PixelBuffer ownedPixels;  // set when owned
  RImagePtr alpha;                  // attached alpha image
};

namespace TovRip {

// Bytes per pixel of a known type, 0 for an unknown one.
int BytesPerPixel(R_IMG_ENUM type) noexcept;
// Row stride of a valid type and width (padding included).
size_t StrideFor(R_IMG_ENUM type, int width) noexcept;
// True when the type is known and the size within the library's limits.
bool IsValidLayout(R_IMG_ENUM type, int width, int height) noexcept;
inline bool IsPremultiplied32(R_IMG_ENUM type) noexcept { return type == R_IMG_BGRA_32 || type == R_IMG_RGBA_32; }

inline uint8_t* Row(const _RIMAGE& image, int y) noexcept {
  return image.pixels + static_cast<size_t>(y) * image.stride;
}

}  // namespace TovRip
