#include "RipScale.h"

#include <pixman.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace TovRip {
namespace {

struct UnrefPixmanImage {
  void operator()(pixman_image_t* image) const noexcept { pixman_image_unref(image); }
};
using PixmanImagePtr = std::unique_ptr<pixman_image_t, UnrefPixmanImage>;

struct FreeFilterParams {
  void operator()(pixman_fixed_t* params) const noexcept { std::free(params); }
};

pixman_format_code_t FormatOf(R_IMG_ENUM type) noexcept {
  // clang-format off
  switch (type) {
    case R_IMG_BGR_24: return PIXMAN_r8g8b8;    // bytes B, G, R on little-endian
    case R_IMG_RGBA_32: return PIXMAN_a8b8g8r8;  // bytes R, G, B, A
    case R_IMG_BGRA_32: return PIXMAN_a8r8g8b8;  // bytes B, G, R, A
    case R_IMG_ALPHA_8: return PIXMAN_a8;
  }
  // clang-format on
  return PIXMAN_a8r8g8b8;
}

PixmanImagePtr Wrap(const Region& region) noexcept {
  return PixmanImagePtr(pixman_image_create_bits(FormatOf(region.type), region.width, region.height,
                                                 reinterpret_cast<uint32_t*>(region.base),
                                                 static_cast<int>(region.stride)));
}

// Up to a reduction by 2 the bilinear tent covers every source pixel under a
// destination pixel (at exactly 2 it is the 2x2 box average); beyond that a
// box kernel of the reduction's width is needed.
constexpr double kBilinearLimit = 2.0;
// pixman's 16.16 fixed point holds factors below 32768; far smaller
// reductions already cost seconds per output pixel row, so stop well before.
constexpr double kMaxReduction = 8192.0;

bool SetFilter(pixman_image_t* image, double scaleX, double scaleY) noexcept {
  if (scaleX <= kBilinearLimit && scaleY <= kBilinearLimit) {
    return pixman_image_set_filter(image, PIXMAN_FILTER_BILINEAR, nullptr, 0) != 0;
  }
  // Per axis: a box over the covered pixels when reducing, linear otherwise.
  const bool reduceX = scaleX > 1.0;
  const bool reduceY = scaleY > 1.0;
  int count = 0;
  std::unique_ptr<pixman_fixed_t, FreeFilterParams> params(pixman_filter_create_separable_convolution(
      &count, pixman_double_to_fixed(reduceX ? scaleX : 1.0), pixman_double_to_fixed(reduceY ? scaleY : 1.0),
      reduceX ? PIXMAN_KERNEL_IMPULSE : PIXMAN_KERNEL_LINEAR, reduceY ? PIXMAN_KERNEL_IMPULSE : PIXMAN_KERNEL_LINEAR,
      reduceX ? PIXMAN_KERNEL_BOX : PIXMAN_KERNEL_IMPULSE, reduceY ? PIXMAN_KERNEL_BOX : PIXMAN_KERNEL_IMPULSE, 2, 2));
  if (!params) return false;
  return pixman_image_set_filter(image, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params.get(), count) != 0;
}

}  // namespace

bool ScaleRegion(const Region& source, const Rect& sourceRect, const Region& destination,
                 const Rect& destinationRect) noexcept {
  PixmanImagePtr src = Wrap(source);
  PixmanImagePtr dst = Wrap(destination);
  if (!src || !dst) return false;

  // Destination pixel centre i + 0.5 maps to sourceRect.x + (i + 0.5) * scale.
  const double scaleX = static_cast<double>(sourceRect.width) / destinationRect.width;
  const double scaleY = static_cast<double>(sourceRect.height) / destinationRect.height;
  if (scaleX > kMaxReduction || scaleY > kMaxReduction) return false;
  pixman_transform_t transform;
  pixman_transform_init_identity(&transform);
  transform.matrix[0][0] = pixman_double_to_fixed(scaleX);
  transform.matrix[0][2] = pixman_int_to_fixed(sourceRect.x);
  transform.matrix[1][1] = pixman_double_to_fixed(scaleY);
  transform.matrix[1][2] = pixman_int_to_fixed(sourceRect.y);
  if (!pixman_image_set_transform(src.get(), &transform)) return false;
  // Edge pixels repeat outwards, so borders are not darkened by transparency.
  pixman_image_set_repeat(src.get(), PIXMAN_REPEAT_PAD);
  if (!SetFilter(src.get(), scaleX, scaleY)) return false;

  pixman_image_composite32(PIXMAN_OP_SRC, src.get(), nullptr, dst.get(), 0, 0, 0, 0, destinationRect.x,
                           destinationRect.y, destinationRect.width, destinationRect.height);
  return true;
}

}  // namespace TovRip
