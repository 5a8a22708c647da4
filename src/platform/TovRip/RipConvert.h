// Row conversions done by hand: the pixel format changes and the alpha
// operations, at equal sizes (scaling is RipScale's job).
#pragma once

#include <cstddef>
#include <cstdint>

#include "RipImage.h"

namespace TovRip {

// A rectangle of an image: its first pixel, the row stride, size and type.
struct Region {
  uint8_t* base = nullptr;
  size_t stride = 0;
  int width = 0;
  int height = 0;
  R_IMG_ENUM type = R_IMG_BGRA_32;

  uint8_t* Row(int y) const noexcept { return base + static_cast<size_t>(y) * stride; }
};

inline bool IsColour(R_IMG_ENUM type) noexcept {
  return type == R_IMG_BGR_24 || type == R_IMG_RGBA_32 || type == R_IMG_BGRA_32;
}

// Colour to colour (types 1, 17, 20) of equal size with the RIPROP_COPY rules.
void ConvertColour(const Region& source, const Region& destination) noexcept;
// Alpha image to alpha image of equal size.
void CopyAlpha(const Region& source, const Region& destination) noexcept;
// The alpha byte of a 17/20 source into a type 99 destination, equal size.
void ExtractAlphaByte(const Region& source, const Region& destination) noexcept;
// Sets the alpha byte of a 17/20 destination from `alpha` (type 99 layout,
// the destination's size) and premultiplies the colour by it.
void ApplyAlpha(const Region& alpha, const Region& destination) noexcept;

}  // namespace TovRip
