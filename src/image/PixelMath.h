// 8-bit alpha arithmetic with exact rounding, for the encoder and decoders.
#pragma once

#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif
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

// Premultiplies a row of 8-bit pixels whose alpha is the fourth byte, and
// with `kSwapRedBlue` also exchanges the first and third bytes (RGBA <-> BGRA).
// Rounds like MulDiv255. SSE2 does four pixels at a time in 16-bit lanes; the
// portable loop multiplies the first and third bytes together in two 16-bit
// lanes of a word (c * a + 128 < 2^16, so lanes never carry).
template <bool kSwapRedBlue>
inline void PremultiplyRow(uint8_t* row, int width) noexcept {
  static_assert(std::endian::native == std::endian::little, "alpha is the top byte of a pixel word");
  int x = 0;
#if defined(__SSE2__) || defined(_M_X64)
  const __m128i zero = _mm_setzero_si128();
  const __m128i bias = _mm_set1_epi16(128);
  // Alpha lanes are multiplied by 255 instead, which leaves them unchanged.
  const __m128i alphaMask = _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
  const __m128i alphaLane = _mm_set_epi16(255, 0, 0, 0, 255, 0, 0, 0);
  for (; x + 4 <= width; x += 4) {
    auto* p = reinterpret_cast<__m128i*>(row + 4 * static_cast<size_t>(x));
    const __m128i pixels = _mm_loadu_si128(p);
    __m128i halves[2] = {_mm_unpacklo_epi8(pixels, zero), _mm_unpackhi_epi8(pixels, zero)};
    for (__m128i& h : halves) {
      __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(h, 0xFF), 0xFF);
      a = _mm_or_si128(_mm_andnot_si128(alphaMask, a), alphaLane);
      if constexpr (kSwapRedBlue) {
        h = _mm_shufflehi_epi16(_mm_shufflelo_epi16(h, _MM_SHUFFLE(3, 0, 1, 2)), _MM_SHUFFLE(3, 0, 1, 2));
      }
      const __m128i t = _mm_add_epi16(_mm_mullo_epi16(h, a), bias);
      h = _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
    }
    _mm_storeu_si128(p, _mm_packus_epi16(halves[0], halves[1]));
  }
#endif
  for (; x < width; ++x) {
    uint32_t p;
    std::memcpy(&p, row + 4 * static_cast<size_t>(x), 4);
    if constexpr (kSwapRedBlue) p = (p & 0xFF00FF00u) | ((p >> 16) & 0xFFu) | ((p & 0xFFu) << 16);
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
