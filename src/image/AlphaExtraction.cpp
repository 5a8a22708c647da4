/*
 * The function splits a 4-byte image with inline transparency into a new colour image and a new
 * alpha image, using two blits from the same source with different raster operations. The alpha
 * image is then attached to the colour image. Each failure falls back to the most complete result
 * made so far.
 */
#include "image/AlphaExtraction.h"

namespace AITools {

RImagePtr ExtractAlphaIntoMaskedRIMAGE(_RIMAGE* image, int resolution) noexcept {
  const R_IMG_ENUM type = RIPGetImageType(image);
  if (type != R_IMG_BGRA_32 && type != R_IMG_RGBA_32) return RImagePtr(image);
  const int width = RIPGetWidth(image);
  const int height = RIPGetHeight(image);

  // Both new images share the source's size and take `resolution` for both axes.
  RImagePtr colour(
      RIPCreateImageEx2(R_IMG_BGR_24, width, height, resolution, resolution, 2, nullptr, nullptr, nullptr));
  if (!colour) return RImagePtr(image);
  if (!RIPStretchBlitInContext(nullptr, colour.get(), 0, 0, width, height, nullptr, image, 0, 0, width, height, nullptr,
                               RIPROP_COPY)) {
    return RImagePtr(image);  // `colour` is destroyed on the way out
  }

  RImagePtr alpha(
      RIPCreateImageEx2(R_IMG_ALPHA_8, width, height, resolution, resolution, 2, nullptr, nullptr, nullptr));
  // From here on, `image` stays the caller's on every path, because only `colour` is returned.
  if (!alpha) return colour;
  if (!RIPStretchBlitInContext(nullptr, alpha.get(), 0, 0, width, height, nullptr, image, 0, 0, width, height, nullptr,
                               RIPROP_ALPHA_BYTE_INTO_ALPHA)) {
    return colour;
  }
  // The colour image owns the alpha image from here, whatever the result.
  RIPSetAlpha(nullptr, nullptr, colour.get(), alpha.release(), nullptr);
  return colour;
}

}  // namespace AITools
