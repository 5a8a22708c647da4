// Per-pixel arithmetic shared by the conversions and the image codecs: premultiplying and dividing
// out 8-bit alpha with exact rounding.
#pragma once

#include <array>
#include <cstdint>

namespace TovRip {

// round(c * a / 255) for c, a in 0..255.
inline uint32_t MulDiv255(uint32_t c, uint32_t a) noexcept {
  const uint32_t t = c * a + 128;
  return (t + (t >> 8)) >> 8;
}

// kUnpremulFactor[a] = floor(2^24 / a) + 1, so that
// ((c * 255 + a / 2) * kUnpremulFactor[a]) >> 24 == (c * 255 + a / 2) / a
// exactly for every c <= a, all in 32 bits (verified for every pair).
struct UnpremulTable {
  std::array<uint32_t, 256> factor{};
  constexpr UnpremulTable() {
    for (uint32_t a = 1; a < 256; ++a) factor[a] = (uint32_t{1} << 24) / a + 1;
  }
};
inline constexpr UnpremulTable kUnpremul{};

// Straight colour from premultiplied `c` and alpha `a`: round(c * 255 / a);
// 0 when a is 0. Colour above its alpha (not valid premultiplied data) is
// clamped to the alpha first.
inline uint32_t Unpremultiply(uint32_t c, uint32_t a) noexcept {
  c = c < a ? c : a;
  return ((c * 255 + (a >> 1)) * kUnpremul.factor[a]) >> 24;
}

}  // namespace TovRip
