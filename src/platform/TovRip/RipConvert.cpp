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

// Wider vector units where the processor has them, chosen at load time; the
// baseline build stays plain x86-64.
// ThreadSanitizer instruments the load-time selector, which then runs before
// its runtime is up: those builds keep the baseline only.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TOVRIP_NO_CLONES
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define TOVRIP_NO_CLONES
#endif
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__) && defined(__linux__) && !defined(TOVRIP_NO_CLONES)
#define TOVRIP_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#else
#define TOVRIP_VECTOR_CLONES
#endif

// Straight 24-bit colour from premultiplied 32-bit pixels, in the output's
// byte order: k = (c * 255 + a / 2) / a, which is round(c * 255 / a) with
// halves rounded up (for odd a no quotient ends in a half). The division is
// done in float, which vectorizes (a table lookup per byte cannot):
// k = trunc(c * (255 / a) + 0.501). The float error stays below 1e-4, while
// a quotient's fraction is at least 1/510 away from a half unless it is one,
// so k is exact for every pair (the raster tests check all of them). Colour
// above its alpha is clamped first; alpha 0 gives 0.
template <int kB, int kR>
[[gnu::always_inline]] inline void DivideAlphaOut(const uint8_t* in, uint8_t* out, int width) noexcept {
  for (int x = 0; x < width; ++x) {
    uint32_t p;
    std::memcpy(&p, in + 4 * static_cast<size_t>(x), 4);
    const float alpha = static_cast<float>(static_cast<int>(p >> 24));
    const float scale = 255.0f / (alpha > 1.0f ? alpha : 1.0f);
    float b = static_cast<float>(static_cast<int>((p >> (8 * kB)) & 0xFFu));
    float g = static_cast<float>(static_cast<int>((p >> 8) & 0xFFu));
    float r = static_cast<float>(static_cast<int>((p >> (8 * kR)) & 0xFFu));
    b = b < alpha ? b : alpha;
    g = g < alpha ? g : alpha;
    r = r < alpha ? r : alpha;
    out[3 * static_cast<size_t>(x)] = static_cast<uint8_t>(static_cast<int>(b * scale + 0.501f));
    out[3 * static_cast<size_t>(x) + 1] = static_cast<uint8_t>(static_cast<int>(g * scale + 0.501f));
    out[3 * static_cast<size_t>(x) + 2] = static_cast<uint8_t>(static_cast<int>(r * scale + 0.501f));
  }
}

// Opaque pixels: the colour as it is.
template <int kB, int kR>
[[gnu::always_inline]] inline void MoveColour(const uint8_t* in, uint8_t* out, int width) noexcept {
  for (int x = 0; x < width; ++x) {
    uint32_t p;
    std::memcpy(&p, in + 4 * static_cast<size_t>(x), 4);
    out[3 * static_cast<size_t>(x)] = static_cast<uint8_t>(p >> (8 * kB));
    out[3 * static_cast<size_t>(x) + 1] = static_cast<uint8_t>(p >> 8);
    out[3 * static_cast<size_t>(x) + 2] = static_cast<uint8_t>(p >> (8 * kR));
  }
}

// Blocks that are wholly opaque or wholly clear, common in pictures with a
// cut-out subject, skip the division.
template <int kB, int kR>
[[gnu::always_inline]] inline void Convert32To24(const uint8_t* in, uint8_t* out, int width) noexcept {
  constexpr int kBlock = 64;
  int x = 0;
  for (; x + kBlock <= width; x += kBlock) {
    const uint8_t* blockIn = in + 4 * static_cast<size_t>(x);
    uint8_t* blockOut = out + 3 * static_cast<size_t>(x);
    uint32_t all = 0xFFFFFFFFu;
    uint32_t any = 0;
    for (int i = 0; i < kBlock; ++i) {
      uint32_t p;
      std::memcpy(&p, blockIn + 4 * static_cast<size_t>(i), 4);
      all &= p;
      any |= p;
    }
    if ((all >> 24) == 0xFFu) {
      MoveColour<kB, kR>(blockIn, blockOut, kBlock);
    } else if ((any >> 24) == 0) {
      std::memset(blockOut, 0, 3 * static_cast<size_t>(kBlock));
    } else {
      DivideAlphaOut<kB, kR>(blockIn, blockOut, kBlock);
    }
  }
  DivideAlphaOut<kB, kR>(in + 4 * static_cast<size_t>(x), out + 3 * static_cast<size_t>(x), width - x);
}

// One function per byte order: load-time clones cannot be templates.
TOVRIP_VECTOR_CLONES void Convert32To24Bgra(const uint8_t* in, uint8_t* out, int width) noexcept {
  Convert32To24<0, 2>(in, out, width);
}
TOVRIP_VECTOR_CLONES void Convert32To24Rgba(const uint8_t* in, uint8_t* out, int width) noexcept {
  Convert32To24<2, 0>(in, out, width);
}

using RowFunction = void (*)(const uint8_t*, uint8_t*, int) noexcept;

RowFunction PickColourRow(R_IMG_ENUM from, R_IMG_ENUM to) noexcept {
  const bool from24 = from == R_IMG_BGR_24;
  const bool to24 = to == R_IMG_BGR_24;
  if (from24 && to24) return nullptr;  // plain row copy
  if (from24) return to == R_IMG_RGBA_32 ? &Convert24To32<2, 0> : &Convert24To32<0, 2>;
  if (to24) return from == R_IMG_RGBA_32 ? &Convert32To24Rgba : &Convert32To24Bgra;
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
TOVRIP_VECTOR_CLONES void AlphaBytes(const uint8_t* in, uint8_t* out, int width) noexcept {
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
