// Creation, lifetime and accessors of raster images.
#include "RipImage.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace TovRip {

// Zero for an unknown type is how IsValidLayout rejects it.
int BytesPerPixel(R_IMG_ENUM type) noexcept {
  // clang-format off
  switch (type) {
    case R_IMG_BGR_24: return 3;
    case R_IMG_RGBA_32:
    case R_IMG_BGRA_32: return 4;
    case R_IMG_ALPHA_8: return 1;
  }
  // clang-format on
  return 0;
}

size_t StrideFor(R_IMG_ENUM type, int width) noexcept {
  const size_t raw = static_cast<size_t>(BytesPerPixel(type)) * static_cast<size_t>(width);
  // Rounds each row up to a multiple of 4 bytes: BGR_24 at width 3 takes 9 bytes and gets stride
  // 12; ALPHA_8 at width 5 gets stride 8.
  return (raw + 3) & ~size_t{3};
}

bool IsValidLayout(R_IMG_ENUM type, int width, int height) noexcept {
  if (BytesPerPixel(type) == 0) return false;
  if (width <= 0 || height <= 0 || width > RIP_MAX_SIDE || height > RIP_MAX_SIDE) return false;
  // The product is formed in 64 bits, so width times height cannot overflow int before it is
  // compared.
  return static_cast<int64_t>(width) * height <= RIP_MAX_PIXELS;
}

}  // namespace TovRip

namespace {

// A new image description without pixels; null when out of memory.
std::unique_ptr<_RIMAGE> NewImage(R_IMG_ENUM type, int width, int height, int resolutionX, int resolutionY) noexcept {
  std::unique_ptr<_RIMAGE> image;
  try {
    // make_unique may throw; the noexcept caller receives null instead.
    image = std::make_unique<_RIMAGE>();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  image->type = type;
  image->width = width;
  image->height = height;
  image->resolutionX = resolutionX;
  image->resolutionY = resolutionY;
  // Header-only images get this stride too, so caller-supplied pixels must use the same 4-byte row
  // padding.
  image->stride = TovRip::StrideFor(type, width);
  return image;
}

// Owned pixels, zeroed when `clear`. The limits keep the product far below
// SIZE_MAX.
bool AllocatePixels(_RIMAGE& image, bool clear) noexcept {
  image.ownedPixels = TovRip::PixelBuffer::Allocate(image.stride * static_cast<size_t>(image.height), clear);
  image.pixels = image.ownedPixels.Data();
  return image.pixels != nullptr;
}

_RIMAGE* CreateOwned(R_IMG_ENUM type, int width, int height, int resolutionX, int resolutionY, int creation) noexcept {
  // `creation` 0 leaves the pixels uninitialised and 2 zeroes them; any other value is refused.
  if ((creation != 0 && creation != 2) || !TovRip::IsValidLayout(type, width, height)) return nullptr;
  std::unique_ptr<_RIMAGE> image = NewImage(type, width, height, resolutionX, resolutionY);
  // On failure the unique_ptr frees the partly built image.
  if (!image || !AllocatePixels(*image, creation == 2)) return nullptr;
  return image.release();
}

// Swaps rows pairwise from the outside in; the middle row of an odd height stays put. Each swap
// covers the whole stride, padding included, in chunks: a stride of 10000 goes as 4096, 4096 and
// 1808 bytes.
void ReverseRows(_RIMAGE& image) noexcept {
  // Swapping through a small chunk keeps the flip allocation-free.
  uint8_t chunk[4096];
  for (int top = 0, bottom = image.height - 1; top < bottom; ++top, --bottom) {
    uint8_t* a = TovRip::Row(image, top);
    uint8_t* b = TovRip::Row(image, bottom);
    for (size_t done = 0; done < image.stride;) {
      const size_t n = std::min(sizeof chunk, image.stride - done);
      std::memcpy(chunk, a + done, n);
      std::memcpy(a + done, b + done, n);
      std::memcpy(b + done, chunk, n);
      done += n;
    }
  }
}

}  // namespace

// The deleter for RImagePtr, so attached alpha images are destroyed through the same path as
// top-level ones.
void CleanupRImage::operator()(_RIMAGE* image) const noexcept { RIPDestroyImage(image); }

_RIMAGE* RIPCreateImageEx(R_IMG_ENUM type, int width, int height, int resolutionX, int resolutionY, int creation,
                          CLR_COLORSPEC*, void*, const ColorSystem::ColorContext*) noexcept {
  return CreateOwned(type, width, height, resolutionX, resolutionY, creation);
}

_RIMAGE* RIPCreateImageEx2(R_IMG_ENUM type, int width, int height, int resolutionX, int resolutionY, int creation,
                           CLR_COLORSPEC*, void*, const ColorSystem::ColorContext*) noexcept {
  return CreateOwned(type, width, height, resolutionX, resolutionY, creation);
}

// The pixels are borrowed and ownedPixels stays empty, so destroying the image leaves the caller's
// memory alone.
_RIMAGE* RIPCreateImageHeader(R_IMG_ENUM type, int width, int height, int resolutionX, int resolutionY,
                              void* pixels) noexcept {
  if (pixels == nullptr || !TovRip::IsValidLayout(type, width, height)) return nullptr;
  std::unique_ptr<_RIMAGE> image = NewImage(type, width, height, resolutionX, resolutionY);
  if (!image) return nullptr;
  image->pixels = static_cast<uint8_t*>(pixels);
  return image.release();
}

// A header-only copy shares the pixel pointer but no alpha image. A full copy duplicates the
// pixels and, recursively, the alpha image; if any step fails, null is returned and the partial
// copy is freed.
_RIMAGE* RIPDuplicateImage(const _RIMAGE* image, bool headerOnly) noexcept {
  if (image == nullptr) return nullptr;
  std::unique_ptr<_RIMAGE> copy =
      NewImage(image->type, image->width, image->height, image->resolutionX, image->resolutionY);
  if (!copy) return nullptr;
  if (headerOnly) {
    copy->pixels = image->pixels;
    return copy.release();
  }
  if (!AllocatePixels(*copy, false)) return nullptr;  // every byte is copied over
  // Both strides come from StrideFor with the same type and width, so one size covers both
  // buffers.
  std::memcpy(copy->pixels, image->pixels, image->stride * static_cast<size_t>(image->height));
  if (image->alpha) {
    copy->alpha.reset(RIPDuplicateImage(image->alpha.get(), false));
    if (!copy->alpha) return nullptr;
  }
  return copy.release();
}

// Null gives 0. Deleting the image runs PixelBuffer's destructor and RImagePtr's, freeing owned
// pixels and the alpha image.
int RIPDestroyImage(_RIMAGE* image) noexcept {
  if (image == nullptr) return 0;
  std::unique_ptr<_RIMAGE> owned(image);  // frees pixels and alpha with it
  return 1;
}

int RIPGetWidth(const _RIMAGE* image) noexcept { return image ? image->width : 0; }
int RIPGetHeight(const _RIMAGE* image) noexcept { return image ? image->height : 0; }
int RIPGetBytesPerLine(const _RIMAGE* image) noexcept { return image ? static_cast<int>(image->stride) : 0; }
// A null image reports type 0.
R_IMG_ENUM RIPGetImageType(const _RIMAGE* image) noexcept { return image ? image->type : static_cast<R_IMG_ENUM>(0); }

// Either out-pointer may be null and is then skipped.
int RIPGetResolution(const _RIMAGE* image, int* resolutionX, int* resolutionY) noexcept {
  if (image == nullptr) return 0;
  if (resolutionX) *resolutionX = image->resolutionX;
  if (resolutionY) *resolutionY = image->resolutionY;
  return 1;
}

// Returns the address of pixel (x, y) only for coordinates inside the image, null otherwise.
uint8_t* RIPGetImageDataPtr(_RIMAGE* image, int x, int y) noexcept {
  if (image == nullptr || x < 0 || y < 0 || x >= image->width || y >= image->height) return nullptr;
  return TovRip::Row(*image, y) + static_cast<size_t>(x) * static_cast<size_t>(TovRip::BytesPerPixel(image->type));
}

int RIPAlphaPresent(const _RIMAGE* image) noexcept { return image && image->alpha ? 1 : 0; }
_RIMAGE* RIPGetAlpha(const _RIMAGE* image) noexcept { return image ? image->alpha.get() : nullptr; }

int RIPSetAlpha(_RIMAGE** previousAlpha, const tagRECT* imageRect, _RIMAGE* image, _RIMAGE* alpha,
                const tagRECT* alphaRect) noexcept {
  if (image == alpha) return 0;  // never adopt the image itself
  if (image != nullptr && alpha != nullptr && alpha == image->alpha.get()) {
    return imageRect || alphaRect ? 0 : 1;  // already attached
  }
  RImagePtr incoming(alpha);  // ours from here on, even when there is no image to attach it to
  // Every rejection from here on destroys `incoming`, so the caller's alpha image is freed even
  // though nothing was attached.
  if (image == nullptr || image->type == R_IMG_ALPHA_8 || imageRect || alphaRect) return 0;
  // A null alpha detaches the current one. A non-null alpha must be ALPHA_8, the image's size, and
  // carry no alpha of its own.
  if (incoming && (incoming->type != R_IMG_ALPHA_8 || incoming->width != image->width ||
                   incoming->height != image->height || incoming->alpha)) {
    return 0;
  }
  RImagePtr old = std::move(image->alpha);
  image->alpha = std::move(incoming);
  // Without `previousAlpha`, the detached image is freed when `old` goes out of scope.
  if (previousAlpha) *previousAlpha = old.release();
  return 1;
}

// Flips vertically and keeps an attached alpha image in step; a sub-rectangle is not supported and
// gives 0.
int RIPFlipImage(_RS*, _RIMAGE* image, const tagRECT* rect) noexcept {
  if (image == nullptr || rect) return 0;
  ReverseRows(*image);
  if (image->alpha) ReverseRows(*image->alpha);
  return 1;
}
