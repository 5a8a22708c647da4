#include "RipConvert.h"

#include "RipPixel.h"

#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define TOVRIP_SSE2 1
#endif

namespace TovRip {
namespace {

static_assert(std::endian::native == std::endian::little, "pixel words are read little-endian");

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
// 16-bit reciprocals: floor(65536 / a) (65535 for a = 1), 0 for a = 0.
struct Reciprocal16Table {
  std::array<uint16_t, 256> value{};
  constexpr Reciprocal16Table() {
    value[1] = 65535;
    for (uint32_t a = 2; a < 256; ++a) value[a] = static_cast<uint16_t>(65536 / a);
  }
};
inline constexpr Reciprocal16Table kReciprocal16{};

// Unpremultiply of eight 16-bit lanes, the same result as Unpremultiply:
// n = min(c, a) * 255 + a / 2 < 2^16, and floor(n / a) from a multiply by
// the reciprocal, which is at most one short, plus one correction step.
inline __m128i DivideLanes(__m128i c, __m128i a, __m128i reciprocal) noexcept {
  const __m128i one = _mm_set1_epi16(1);
  c = _mm_min_epi16(c, a);
  const __m128i n = _mm_add_epi16(_mm_mullo_epi16(c, _mm_set1_epi16(255)), _mm_srli_epi16(a, 1));
  __m128i q = _mm_mulhi_epu16(n, reciprocal);
  const __m128i remainder = _mm_sub_epi16(n, _mm_mullo_epi16(q, a));
  // +1 where remainder >= a. For a = 0 everything is 0 and the saturating
  // a - 1 stays 0, so nothing is added.
  return _mm_sub_epi16(q, _mm_cmpgt_epi16(remainder, _mm_subs_epu16(a, one)));
}

// Writes the low three bytes of four 32-bit lanes as 12 bytes. Each 64-bit
// half is packed to 6 bytes in register and stored as 8, so the store runs 4
// bytes past the 12: callers leave at least one more group to follow.
inline void StoreTriples(__m128i words, uint8_t* out) noexcept {
  const __m128i low = _mm_and_si128(words, _mm_set1_epi64x(0x0000000000FFFFFF));
  const __m128i high = _mm_and_si128(_mm_srli_epi64(words, 8), _mm_set1_epi64x(0x0000FFFFFF000000));
  const __m128i packed = _mm_or_si128(low, high);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), packed);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 6), _mm_unpackhi_epi64(packed, packed));
}

// Four copies of a 16-bit value in each half.
inline __m128i Spread16(uint16_t lowHalf, uint16_t highHalf) noexcept {
  constexpr uint64_t kRepeat = 0x0001000100010001u;
  return _mm_set_epi64x(static_cast<int64_t>(highHalf * kRepeat), static_cast<int64_t>(lowHalf * kRepeat));
}

// Broadcasts the alpha lane of each pixel over its four lanes.
inline __m128i SpreadAlpha(__m128i pixels) noexcept {
  return _mm_shufflehi_epi16(_mm_shufflelo_epi16(pixels, 0xFF), 0xFF);
}
#endif

// Premultiplied 32-bit to straight 24-bit: the alpha is divided out and dropped.
template <int kB, int kR>
void Convert32To24(const uint8_t* in, uint8_t* out, int width) noexcept {
  int x = 0;
#if defined(TOVRIP_SSE2)
  const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  const __m128i zero = _mm_setzero_si128();
  // Stop one group early: StoreTriples writes past its 12 bytes.
  for (; x + 8 <= width; x += 4, in += 16, out += 12) {
    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    __m128i bytes;
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(p, opaque), opaque)) == 0xFFFF) {
      bytes = p;  // opaque: the colour is already straight
      if constexpr (kB != 0) {
        const __m128i byteMask = _mm_set1_epi32(0xFF);
        const __m128i outer = _mm_or_si128(_mm_and_si128(_mm_srli_epi32(p, 16), byteMask),
                                           _mm_slli_epi32(_mm_and_si128(p, byteMask), 16));
        bytes = _mm_or_si128(outer, _mm_and_si128(p, _mm_set1_epi32(0xFF00)));
      }
    } else {
      const __m128i lo = _mm_unpacklo_epi8(p, zero);  // pixels 0 and 1, 16 bits per byte
      const __m128i hi = _mm_unpackhi_epi8(p, zero);  // pixels 2 and 3
      const __m128i rLo = Spread16(kReciprocal16.value[in[3]], kReciprocal16.value[in[7]]);
      const __m128i rHi = Spread16(kReciprocal16.value[in[11]], kReciprocal16.value[in[15]]);
      __m128i qLo = DivideLanes(lo, SpreadAlpha(lo), rLo);
      __m128i qHi = DivideLanes(hi, SpreadAlpha(hi), rHi);
      if constexpr (kB != 0) {  // red first: swap lanes 0 and 2 of each pixel
        qLo = _mm_shufflehi_epi16(_mm_shufflelo_epi16(qLo, _MM_SHUFFLE(3, 0, 1, 2)), _MM_SHUFFLE(3, 0, 1, 2));
        qHi = _mm_shufflehi_epi16(_mm_shufflelo_epi16(qHi, _MM_SHUFFLE(3, 0, 1, 2)), _MM_SHUFFLE(3, 0, 1, 2));
      }
      bytes = _mm_packus_epi16(qLo, qHi);
    }
    StoreTriples(bytes, out);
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
