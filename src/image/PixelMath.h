// 8-bit alpha arithmetic with exact rounding, for the encoder and decoders.
#pragma once

#include <TovRip/RipPixel.h>

#include <bit>
#include <cstdint>
#include <cstring>

namespace AITools {

// The raster library's exact 8-bit alpha arithmetic.
using TovRip::MulDiv255;
using TovRip::Unpremultiply;

// Premultiplies a row of 8-bit pixels whose alpha is the fourth byte, and
// with `kSwapRedBlue` also exchanges the first and third bytes (RGBA <-> BGRA).
// Rounds like MulDiv255. Each pixel is one 32-bit word; the first and third
// bytes are multiplied together in two 16-bit halves of a word (c * a + 128 <
// 2^16, so the halves never carry). A counted loop over whole words with no
// branch, so that the compiler turns it into vector code at -O3.
template <bool kSwapRedBlue>
inline void PremultiplyRow(uint8_t* row, int width) noexcept {
  static_assert(std::endian::native == std::endian::little, "alpha is the top byte of a pixel word");
  for (int x = 0; x < width; ++x) {
    uint8_t* at = row + 4 * static_cast<size_t>(x);
    uint32_t p;
    std::memcpy(&p, at, 4);
    if constexpr (kSwapRedBlue) p = (p & 0xFF00FF00u) | ((p >> 16) & 0xFFu) | ((p & 0xFFu) << 16);
    const uint32_t a = p >> 24;
    uint32_t outer = (p & 0x00FF00FFu) * a + 0x00800080u;
    outer = ((outer + ((outer >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
    uint32_t middle = ((p >> 8) & 0xFFu) * a + 0x80u;
    middle = (middle + (middle >> 8)) & 0xFF00u;
    p = (p & 0xFF000000u) | middle | outer;
    std::memcpy(at, &p, 4);
  }
}

}  // namespace AITools
