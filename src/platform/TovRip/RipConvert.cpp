#include "RipConvert.h"

#include <TovRip/RipPixel.h>

#include <array>
#include <bit>
#include <cstring>

namespace TovRip {
namespace {

static_assert(std::endian::native == std::endian::little, "pixel words are read little-endian");

// 32-bit premultiplied to 32-bit premultiplied, optionally swapping red and blue.
template <bool kSwap>
void Convert32To32(const uint8_t* in, uint8_t* out, int width) noexcept {
  if constexpr (!kSwap) {
    std::memcpy(out, in, static_cast<size_t>(width) * 4);
  } else {
    // Whole words, shifts and masks only: vectorized at -O3.
    for (int x = 0; x < width; ++x) {
      uint32_t p;
      std::memcpy(&p, in + 4 * static_cast<size_t>(x), 4);
      p = (p & 0xFF00FF00u) | ((p >> 16) & 0xFFu) | ((p & 0xFFu) << 16);
      std::memcpy(out + 4 * static_cast<size_t>(x), &p, 4);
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

// kUnpremultiplyBytes[256 * a + c] == Unpremultiply(c, a): a division as one
// load (64 KiB, shared by every call).
struct UnpremultiplyByteTable {
  std::array<uint8_t, 256 * 256> value{};
  UnpremultiplyByteTable() noexcept {
    for (uint32_t a = 0; a < 256; ++a) {
      for (uint32_t c = 0; c < 256; ++c) value[256 * a + c] = static_cast<uint8_t>(Unpremultiply(c, a));
    }
  }
};
const UnpremultiplyByteTable kUnpremultiplyBytes;

// The straight colour of premultiplied pixel word `p` with the output's first
// byte in the low byte: the table row of its alpha, indexed by each colour.
template <int kB, int kR>
inline uint32_t StraightWord(uint32_t p, const uint8_t* table) noexcept {
  const uint8_t* row = table + 256 * static_cast<size_t>(p >> 24);
  return uint32_t{row[(p >> (8 * kB)) & 0xFFu]} | (uint32_t{row[(p >> 8) & 0xFFu]} << 8) |
         (uint32_t{row[(p >> (8 * kR)) & 0xFFu]} << 16);
}

// An opaque pixel word with the output's first byte in the low byte.
template <int kB, int kR>
inline uint32_t OpaqueWord(uint32_t p) noexcept {
  if constexpr (kB == 0) return p;
  return ((p >> 16) & 0xFFu) | (p & 0xFF00u) | ((p & 0xFFu) << 16);
}

// Eight 24-bit values (the low three bytes of each word) as 24 bytes, in
// three 8-byte stores.
inline void PackEight(const uint32_t* w, uint8_t* out) noexcept {
  const uint64_t s0 = uint64_t{w[0]} | (uint64_t{w[1]} << 24) | (uint64_t{w[2]} << 48);
  const uint64_t s1 = (uint64_t{w[2]} >> 16) | (uint64_t{w[3]} << 8) | (uint64_t{w[4]} << 32) | (uint64_t{w[5]} << 56);
  const uint64_t s2 = (uint64_t{w[5]} >> 8) | (uint64_t{w[6]} << 16) | (uint64_t{w[7]} << 40);
  std::memcpy(out, &s0, 8);
  std::memcpy(out + 8, &s1, 8);
  std::memcpy(out + 16, &s2, 8);
}

// Premultiplied 32-bit to straight 24-bit: the alpha is divided out and
// dropped. Pixels go in groups of eight; a group that is all opaque is only
// repacked, the others take one table load per colour byte.
template <int kB, int kR>
void Convert32To24(const uint8_t* in, uint8_t* out, int width) noexcept {
  constexpr int kGroup = 8;
  const uint8_t* table = kUnpremultiplyBytes.value.data();
  int x = 0;
  for (; x + kGroup <= width; x += kGroup, in += 4 * kGroup, out += 3 * kGroup) {
    uint32_t words[kGroup];
    uint32_t alphas = 0xFF000000u;
    for (int i = 0; i < kGroup; ++i) {
      std::memcpy(&words[i], in + 4 * i, 4);
      alphas &= words[i];
    }
    if (alphas == 0xFF000000u) {
      for (uint32_t& w : words) w = OpaqueWord<kB, kR>(w) & 0xFFFFFFu;
    } else {
      for (uint32_t& w : words) w = StraightWord<kB, kR>(w, table);
    }
    PackEight(words, out);
  }
  for (; x < width; ++x, in += 4, out += 3) {
    uint32_t p;
    std::memcpy(&p, in, 4);
    const uint32_t w = StraightWord<kB, kR>(p, table);
    out[0] = static_cast<uint8_t>(w);
    out[1] = static_cast<uint8_t>(w >> 8);
    out[2] = static_cast<uint8_t>(w >> 16);
  }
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

namespace {

// The alpha byte of each 32-bit pixel. Whole words shifted and narrowed: the
// compiler vectorizes this at -O3.
void AlphaBytes(const uint8_t* in, uint8_t* out, int width) noexcept {
  for (int x = 0; x < width; ++x) {
    uint32_t p;
    std::memcpy(&p, in + 4 * static_cast<size_t>(x), 4);
    out[x] = static_cast<uint8_t>(p >> 24);
  }
}

}  // namespace

void ExtractAlphaByte(const Region& source, const Region& destination) noexcept {
  for (int y = 0; y < destination.height; ++y) AlphaBytes(source.Row(y), destination.Row(y), destination.width);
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
