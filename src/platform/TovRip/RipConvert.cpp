#include "RipConvert.h"

#include "RipPixel.h"

#include <cstring>

namespace TovRip {
namespace {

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

// Premultiplied 32-bit to straight 24-bit: the alpha is divided out and dropped.
template <int kB, int kR>
void Convert32To24(const uint8_t* in, uint8_t* out, int width) noexcept {
  for (int x = 0; x < width; ++x, in += 4, out += 3) {
    const uint32_t a = in[3];
    if (a == 255) {
      out[0] = in[kB];
      out[1] = in[1];
      out[2] = in[kR];
    } else {
      out[0] = static_cast<uint8_t>(Unpremultiply(in[kB], a));
      out[1] = static_cast<uint8_t>(Unpremultiply(in[1], a));
      out[2] = static_cast<uint8_t>(Unpremultiply(in[kR], a));
    }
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

void ExtractAlphaByte(const Region& source, const Region& destination) noexcept {
  for (int y = 0; y < destination.height; ++y) {
    const uint8_t* in = source.Row(y);
    uint8_t* out = destination.Row(y);
    for (int x = 0; x < destination.width; ++x) out[x] = in[4 * static_cast<size_t>(x) + 3];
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
