// One decoder per file format, each into a new type-20 image at the picture's
// own size with rows bottom-up; empty on any failure. Each is handed only
// bytes whose signature matched its format.
#pragma once

#include <TovRip/Rip.h>

#include <cstddef>
#include <cstdint>

namespace AITools {

RImagePtr DecodePng(const uint8_t* data, size_t size);
RImagePtr DecodeJpeg(const uint8_t* data, size_t size);
RImagePtr DecodeWebp(const uint8_t* data, size_t size);
RImagePtr DecodeGif(const uint8_t* data, size_t size);

// True when a picture of this size may be decoded.
inline bool IsDecodableSize(int64_t width, int64_t height) noexcept {
  return width > 0 && height > 0 && width <= RIP_MAX_SIDE && height <= RIP_MAX_SIDE &&
         width * height <= RIP_MAX_PIXELS;
}

// A type-20 canvas for a decoder, transparent black unless `uncleared`
// (for decoders that write every pixel or fail); null when out of memory.
inline RImagePtr NewCanvas(int width, int height, bool uncleared = false) noexcept {
  return RImagePtr(RIPCreateImageEx2(R_IMG_BGRA_32, width, height, 0, 0, uncleared ? 0 : 2, nullptr, nullptr,
                                     nullptr));
}

}  // namespace AITools
