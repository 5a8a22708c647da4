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

class RowSink;
// The streaming forms, for a picture read without holding it whole: the rows
// go to `sink` as they are decoded. False on any failure, the sink's refusal
// included. JPEG is decoded at `eighths` / 8 of its size (1 to 8), by
// libjpeg's own scaling.
bool DecodePngRows(const uint8_t* data, size_t size, RowSink& sink);
bool DecodeJpegRows(const uint8_t* data, size_t size, int eighths, RowSink& sink);
// A still WebP scaled by libwebp while it decodes to `width` x `height` (its
// own size when either is 0); an animation's first frame at its own size.
RImagePtr DecodeWebpScaled(const uint8_t* data, size_t size, int width, int height);

// True when a picture of this size may be decoded.
inline bool IsDecodableSize(int64_t width, int64_t height) noexcept {
  return width > 0 && height > 0 && width <= RIP_MAX_SIDE && height <= RIP_MAX_SIDE && width * height <= RIP_MAX_PIXELS;
}

// A type-20 canvas for a decoder, transparent black unless `uncleared`
// (for decoders that write every pixel or fail); null when out of memory.
inline RImagePtr NewCanvas(int width, int height, bool uncleared = false) noexcept {
  return RImagePtr(RIPCreateImageEx2(R_IMG_BGRA_32, width, height, 0, 0, uncleared ? 0 : 2, nullptr, nullptr, nullptr));
}

}  // namespace AITools
