// 8-bit alpha arithmetic with exact rounding, for the encoder and decoders.
#pragma once

#include <array>
#include <cstdint>

namespace AITools {

// round(c * a / 255).
inline uint32_t MulDiv255(uint32_t c, uint32_t a) noexcept {
  const uint32_t t = c * a + 128;
  return (t + (t >> 8)) >> 8;
}

// floor(2^24 / a) + 1 turns the division in Unpremultiply into a multiply
// that is exact for every c <= a and stays within 32 bits.
struct UnpremulFactors {
  std::array<uint32_t, 256> factor{};
  constexpr UnpremulFactors() {
    for (uint32_t a = 1; a < 256; ++a) factor[a] = (uint32_t{1} << 24) / a + 1;
  }
};
inline constexpr UnpremulFactors kUnpremulFactors{};

// round(c * 255 / a); 0 when a is 0; colour above its alpha is clamped.
inline uint32_t Unpremultiply(uint32_t c, uint32_t a) noexcept {
  c = c < a ? c : a;
  return ((c * 255 + (a >> 1)) * kUnpremulFactors.factor[a]) >> 24;
}

// Premultiplies a row of 8-bit pixels whose alpha is the fourth byte.
inline void PremultiplyRow(uint8_t* px, int width) noexcept {
  for (int x = 0; x < width; ++x, px += 4) {
    const uint32_t a = px[3];
    if (a == 255) continue;
    px[0] = static_cast<uint8_t>(MulDiv255(px[0], a));
    px[1] = static_cast<uint8_t>(MulDiv255(px[1], a));
    px[2] = static_cast<uint8_t>(MulDiv255(px[2], a));
  }
}

}  // namespace AITools
