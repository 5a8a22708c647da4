// Image files for hosts: a raster image to PNG bytes, an alpha image to a
// greyscale PNG mask, and an image file's bytes (PNG, JPEG, WebP, GIF) to a
// raster image, each at the image's own size.
//
//   std::vector<uint8_t> png = AITools::EncodeImageToPNG(image.get());
//   std::vector<uint8_t> mask = AITools::EncodeMaskToPNG(RIPGetAlpha(image.get()));
//   RImagePtr decoded = AITools::DecodeImageFile(fileBytes);
#pragma once

#include <QelGenAI/Export.h>
#include <TovRip/Rip.h>

#include <cstdint>
#include <vector>

namespace AITools {

// A complete 8-bit RGBA PNG file of `image` (an attached alpha image becomes
// the PNG's alpha channel). `image` is only read. Empty on failure.
// Thread-safe; std::bad_alloc when memory runs out.
QELGENAI_API std::vector<uint8_t> EncodeImageToPNG(_RIMAGE* image);

// A complete 8-bit greyscale PNG file of the alpha image (type 99) `alpha`:
// each pixel's grey is its alpha, so opaque is white and transparent black.
// `alpha` is only read. Empty when it is null, not an alpha image, or on
// failure. Thread-safe; std::bad_alloc when memory runs out.
QELGENAI_API std::vector<uint8_t> EncodeMaskToPNG(_RIMAGE* alpha);

// A new type-20 image (premultiplied blue, green, red, alpha, rows bottom-up)
// owned by the caller, or empty when the bytes are not a decodable image or
// exceed RIP_MAX_SIDE / RIP_MAX_PIXELS. Thread-safe.
QELGENAI_API RImagePtr DecodeImageFile(const std::vector<uint8_t>& bytes);

}  // namespace AITools
