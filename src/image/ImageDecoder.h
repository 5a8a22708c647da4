// Decoding of returned image files (PNG, JPEG, WebP, GIF's first frame,
// recognised by content) into raster images.
//
//   RImagePtr image = CreateRIMAGEFromImageData(fileBytes, sourceWidth, sourceHeight);
//   if (!image) { /* not a decodable image */ }
#pragma once

#include <TovRip/Rip.h>

#include <cstdint>
#include <vector>

namespace AITools {

// The image at its own size: type 20 (premultiplied blue, green, red, alpha,
// transparency inline, no alpha image attached), rows bottom-up like every
// raster image. Empty for bytes of no known format, corrupt or truncated
// data, or a picture wider or taller than RIP_MAX_SIDE or larger than
// RIP_MAX_PIXELS (checked before any pixel memory is taken). The bytes are
// read in place and may be released afterwards. Thread-safe.
RImagePtr DecodeImageData(const std::vector<uint8_t>& bytes);

// DecodeImageData, stretched to `width` x `height` when both are non-zero
// (the aspect ratio is not kept); at its own size when either is 0. Empty on
// any failure.
RImagePtr CreateRIMAGEFromImageData(const std::vector<uint8_t>& bytes, int width, int height);

}  // namespace AITools
