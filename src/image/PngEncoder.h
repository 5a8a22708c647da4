// PNG encoding of raster images.
//
//   PngData png = EncodeRIMAGEToPNG(image, RIPGetWidth(image), RIPGetHeight(image));
//   if (!png.IsEmpty()) Upload(png.Data(), png.Size());
#pragma once

#include <TovRip/Rip.h>

#include <cstddef>
#include <cstdint>

#include "image/PngData.h"

namespace AITools {

// The whole PNG file (8-bit RGBA, straight colour) of `source` stretched to
// `width` x `height`; an attached alpha image becomes the PNG's alpha channel,
// scaled with the colour. `source` is only read and stays the caller's. Empty
// when the source is null, the size is invalid or the conversion fails.
// Thread-safe; allocation failure of the buffers throws std::bad_alloc.
PngData EncodeRIMAGEToPNG(_RIMAGE* source, int width, int height);

}  // namespace AITools
