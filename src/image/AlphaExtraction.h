// Turning inline transparency into an attached alpha image.
#pragma once

#include <TovRip/Rip.h>

namespace AITools {

// For a type 20 or 17 `image`: a new type-1 image of its size with a new
// type-99 alpha image attached, both with the resolution pair (`resolution`,
// `resolution`); `image` is left unchanged and stays the caller's. When the
// alpha image cannot be made or filled, the new type-1 image without alpha.
// For any other type, or when the colour image cannot be made or filled, the
// result holds `image` itself and now owns it: compare the result's pointer
// with `image` to tell the cases apart. Never throws; writes no log.
RImagePtr ExtractAlphaIntoMaskedRIMAGE(_RIMAGE* image, int resolution) noexcept;

}  // namespace AITools
