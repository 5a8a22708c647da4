// 8-bit alpha arithmetic with exact rounding, for the encoder and decoders.
#pragma once

#include <array>
#include <bit>
#include <cstring>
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
// Branch-free on whole pixels: the first and third bytes are multiplied
// together in two 16-bit lanes (c * a + 128 < 2^16, so lanes never carry),
// the same rounding as MulDiv255. The compiler vectorises this loop.
inline void PremultiplyRow(uint8_t* row, int width) noexcept {
  static_assert(std::endian::native == std::endian::little, "alpha is the top byte of a pixel word");
  for (int x = 0; x < width; ++x) {
    uint32_t p;
    std::memcpy(&p, row + 4 * static_cast<size_t>(x), 4);
    const uint32_t a = p >> 24;
    uint32_t outer = (p & 0x00FF00FFu) * a + 0x00800080u;
    outer = ((outer + ((outer >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
    uint32_t middle = ((p >> 8) & 0xFFu) * a + 0x80u;
    middle = ((middle + (middle >> 8)) >> 8) & 0xFFu;
    p = (a << 24) | (middle << 8) | outer;
    std::memcpy(row + 4 * static_cast<size_t>(x), &p, 4);
  }
}

}  // namespace AITools
