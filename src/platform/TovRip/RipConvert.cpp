#include "RipConvert.h"

#include "RipPixel.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define TOVRIP_SSE2 1
#endif

namespace TovRip {
namespace {

static_assert(std::endian::native == std::endian::little, "pixel words are read little-endian");

// Byte positions of blue, green, red in a pixel of each colour type.
struct ColourOrder {
  int b, g, r;
};
constexpr ColourOrder OrderOf(R_IMG_ENUM type) noexcept {
  return type == R_IMG_RGBA_32 ? ColourOrder{2, 1, 0} : ColourOrder{0, 1, 2};
}

// 32-bit premultiplied to 32-bit premultiplied, optionally swapping red and blue.
template <bool kSwap>
void Convert32To32(const uint8_t* in, uint8_t* out, int width) noexcept {
  if constexpr (!kSwap) {
    std::memcpy(out, in, static_cast<size_t>(width) * 4);
  } else {
    for (int x = 0; x < width; ++x, in += 4, out += 4) {
      const uint8_t c0 = in[0], c1 = in[1], c2 = in[2], a = in[3];
      out[0] = c2;
      out[1] = c1;
      out[2] = c0;
      out[3] = a;
    }
  }
}

// Straight 24-bit (opaque) to 32-bit: alpha 255, so premultiplied equals straight.
template <int kB, int kR>
void Convert24To32(const uint8_t* in, uint8_t* out, int width) noexcept {
  for (int x = 0; x < width; ++x, in += 3, out += 4) {
    out[kB] = in[0];
    out[1] = in[1];
    out[kR] = in[2];
    out[3] = 255;
  }
}

// One premultiplied pixel to straight blue, green, red.
template <int kB, int kR>
inline void UnpremultiplyPixel(const uint8_t* in, uint8_t* out) noexcept {
  const uint32_t a = in[3];
  out[0] = static_cast<uint8_t>(Unpremultiply(in[kB], a));
  out[1] = static_cast<uint8_t>(Unpremultiply(in[1], a));
  out[2] = static_cast<uint8_t>(Unpremultiply(in[kR], a));
}

#if defined(TOVRIP_SSE2)
// Unpremultiply of one channel of four pixels, the same arithmetic as
// Unpremultiply: ((min(c, a) * 255 + a / 2) * factor[a]) >> 24, whose product
// fits 32 bits, done as two 32x32->64 multiplies (even and odd lanes).
inline __m128i UnpremultiplyLanes(__m128i c, __m128i a, __m128i halfA, __m128i factor) noexcept {
  c = _mm_min_epi16(c, a);  // both below 256 in 32-bit lanes, so 16-bit min is exact
  const __m128i n = _mm_add_epi32(_mm_sub_epi32(_mm_slli_epi32(c, 8), c), halfA);
  const __m128i even = _mm_srli_epi64(_mm_mul_epu32(n, factor), 24);
  const __m128i odd = _mm_slli_epi64(_mm_srli_epi64(_mm_mul_epu32(_mm_srli_epi64(n, 32), _mm_srli_epi64(factor, 32)), 24), 32);
  return _mm_or_si128(even, odd);
}
#endif

// Premultiplied 32-bit to straight 24-bit: the alpha is divided out and dropped.
template <int kB, int kR>
void Convert32To24(const uint8_t* in, uint8_t* out, int width) noexcept {
  int x = 0;
#if defined(TOVRIP_SSE2)
  const __m128i byteMask = _mm_set1_epi32(0xFF);
  const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  for (; x + 4 <= width; x += 4, in += 16, out += 12) {
    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    __m128i blue, green, red;
    const __m128i c0 = _mm_and_si128(p, byteMask);
    const __m128i c1 = _mm_and_si128(_mm_srli_epi32(p, 8), byteMask);
    const __m128i c2 = _mm_and_si128(_mm_srli_epi32(p, 16), byteMask);
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(p, opaque), opaque)) == 0xFFFF) {
      blue = kB == 0 ? c0 : c2;
      green = c1;
      red = kB == 0 ? c2 : c0;
    } else {
      const __m128i a = _mm_srli_epi32(p, 24);
      alignas(16) uint32_t alphas[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(alphas), a);
      const __m128i factor = _mm_set_epi32(
          static_cast<int>(kUnpremul.factor[alphas[3]]), static_cast<int>(kUnpremul.factor[alphas[2]]),
          static_cast<int>(kUnpremul.factor[alphas[1]]), static_cast<int>(kUnpremul.factor[alphas[0]]));
      const __m128i halfA = _mm_srli_epi32(a, 1);
      const __m128i s0 = UnpremultiplyLanes(c0, a, halfA, factor);
      const __m128i s1 = UnpremultiplyLanes(c1, a, halfA, factor);
      const __m128i s2 = UnpremultiplyLanes(c2, a, halfA, factor);
      blue = kB == 0 ? s0 : s2;
      green = s1;
      red = kB == 0 ? s2 : s0;
    }
    alignas(16) uint32_t words[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(words),
                    _mm_or_si128(blue, _mm_or_si128(_mm_slli_epi32(green, 8), _mm_slli_epi32(red, 16))));
    // Overlapping 4-byte stores; the last writes 3 so nothing past the 12 bytes is touched.
    std::memcpy(out, &words[0], 4);
    std::memcpy(out + 3, &words[1], 4);
    std::memcpy(out + 6, &words[2], 4);
    std::memcpy(out + 9, &words[3], 3);
  }
#endif
  for (; x < width; ++x, in += 4, out += 3) UnpremultiplyPixel<kB, kR>(in, out);
}

using RowFunction = void (*)(const uint8_t*, uint8_t*, int) noexcept;

RowFunction PickColourRow(R_IMG_ENUM from, R_IMG_ENUM to) noexcept {
  const bool from24 = from == R_IMG_BGR_24;
  const bool to24 = to == R_IMG_BGR_24;
  if (from24 && to24) return nullptr;  // plain row copy
  if (from24) return to == R_IMG_RGBA_32 ? &Convert24To32<2, 0> : &Convert24To32<0, 2>;
  if (to24) return from == R_IMG_RGBA_32 ? &Convert32To24<2, 0> : &Convert32To24<0, 2>;
  return from == to ? &Convert32To32<false> : &Convert32To32<true>;
}

}  // namespace

void ConvertColour(const Region& source, const Region& destination) noexcept {
  const RowFunction convert = PickColourRow(source.type, destination.type);
  for (int y = 0; y < destination.height; ++y) {
    if (convert) {
      convert(source.Row(y), destination.Row(y), destination.width);
    } else {
      std::memcpy(destination.Row(y), source.Row(y), static_cast<size_t>(destination.width) * 3);
    }
  }
}

void CopyAlpha(const Region& source, const Region& destination) noexcept {
  for (int y = 0; y < destination.height; ++y) {
    std::memcpy(destination.Row(y), source.Row(y), static_cast<size_t>(destination.width));
  }
}

void ExtractAlphaByte(const Region& source, const Region& destination) noexcept {
  for (int y = 0; y < destination.height; ++y) {
    const uint8_t* in = source.Row(y);
    uint8_t* out = destination.Row(y);
    int x = 0;
#if defined(TOVRIP_SSE2)
    for (; x + 16 <= destination.width; x += 16) {
      const auto* words = reinterpret_cast<const __m128i*>(in + 4 * static_cast<size_t>(x));
      const __m128i a0 = _mm_srli_epi32(_mm_loadu_si128(words), 24);
      const __m128i a1 = _mm_srli_epi32(_mm_loadu_si128(words + 1), 24);
      const __m128i a2 = _mm_srli_epi32(_mm_loadu_si128(words + 2), 24);
      const __m128i a3 = _mm_srli_epi32(_mm_loadu_si128(words + 3), 24);
      const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(a0, a1), _mm_packs_epi32(a2, a3));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), bytes);
    }
#endif
    for (; x < destination.width; ++x) out[x] = in[4 * static_cast<size_t>(x) + 3];
  }
}

void ApplyAlpha(const Region& alpha, const Region& destination) noexcept {
  for (int y = 0; y < destination.height; ++y) {
    const uint8_t* in = alpha.Row(y);
    uint8_t* px = destination.Row(y);
    for (int x = 0; x < destination.width; ++x, px += 4) {
      const uint32_t a = in[x];
      const uint32_t old = px[3];
      for (int c = 0; c < 3; ++c) {
        const uint32_t straight = old == 255 ? px[c] : Unpremultiply(px[c], old);
        px[c] = static_cast<uint8_t>(MulDiv255(straight, a));
      }
      px[3] = static_cast<uint8_t>(a);
    }
  }
}

}  // namespace TovRip
