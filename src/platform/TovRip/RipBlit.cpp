// RIPStretchBlitInContext: checks, then a same-size conversion by hand or a
// pixman scale (through temporary buffers where pixman cannot read or write
// the images directly).
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "RipConvert.h"
#include "RipImage.h"
#include "RipScale.h"

namespace TovRip {
namespace {

// A scratch image of the library's layout.
struct TempImage {
  // Owns the bytes that `region` points into. Moving a TempImage keeps the heap block where it is,
  // so `region.base` stays valid after a move.
  std::unique_ptr<uint8_t[]> storage;
  Region region;
};

// The contents are left uninitialised, so callers must write every byte before reading it. The
// stride is padded, e.g. BGR_24 at width 5 gives 15 bytes, padded to 16. A failed allocation
// throws bad_alloc, which RIPStretchBlitInContext catches.
TempImage MakeTemp(R_IMG_ENUM type, int width, int height) {
  TempImage temp;
  temp.region.type = type;
  temp.region.width = width;
  temp.region.height = height;
  temp.region.stride = StrideFor(type, width);
  temp.storage = std::make_unique_for_overwrite<uint8_t[]>(temp.region.stride * static_cast<size_t>(height));
  temp.region.base = temp.storage.get();
  return temp;
}

Region Whole(const _RIMAGE& image) noexcept {
  return Region{image.pixels, image.stride, image.width, image.height, image.type};
}

// Keeps the whole image's stride, so Row(y) still steps over full rows. Example: BGRA_32 with
// stride 400 and rect x=10, y=2 gives base = pixels + 800 + 40.
Region Sub(const _RIMAGE& image, const Rect& rect) noexcept {
  Region region = Whole(image);
  region.base = Row(image, rect.y) + static_cast<size_t>(rect.x) * static_cast<size_t>(BytesPerPixel(image.type));
  region.width = rect.width;
  region.height = rect.height;
  return region;
}

bool IsAligned(const _RIMAGE& image) noexcept { return reinterpret_cast<uintptr_t>(image.pixels) % 4 == 0; }

// Comparing x against width minus rect.width, instead of adding, keeps large x from overflowing
// int. Example: image width 100 accepts x=90 with width 10 but rejects x=91.
bool RectInside(const _RIMAGE& image, const Rect& rect) noexcept {
  return rect.width > 0 && rect.height > 0 && rect.x >= 0 && rect.y >= 0 && rect.x <= image.width - rect.width &&
         rect.y <= image.height - rect.height;
}

bool SameSize(const Rect& a, const Rect& b) noexcept { return a.width == b.width && a.height == b.height; }

// Copies only the destination's width in pixels per row; the source must have the same type and at
// least that size.
void CopySameType(const Region& source, const Region& destination) noexcept {
  const size_t bytes = static_cast<size_t>(destination.width) * static_cast<size_t>(BytesPerPixel(destination.type));
  for (int y = 0; y < destination.height; ++y) std::memcpy(destination.Row(y), source.Row(y), bytes);
}

// The source as pixman may read it: the image itself, or an aligned copy of
// the rectangle when the caller's memory is not aligned.
struct ScaleSource {
  TempImage copy;
  Region region;
  Rect rect;
};

// When the pixels are unaligned, the rectangle is copied into a packed scratch image and the
// rectangle is rebased to the origin. The region's base points into `copy`'s heap block, so it
// survives the return by value.
ScaleSource PrepareSource(const _RIMAGE& image, const Rect& rect) {
  ScaleSource source;
  if (IsAligned(image)) {
    source.region = Whole(image);
    source.rect = rect;
    return source;
  }
  source.copy = MakeTemp(image.type, rect.width, rect.height);
  CopySameType(Sub(image, rect), source.copy.region);
  source.region = source.copy.region;
  source.rect = Rect{0, 0, rect.width, rect.height};
  return source;
}

// Scales into a scratch image of `type` the size of `destinationRect`.
bool ScaleToTemp(const ScaleSource& source, R_IMG_ENUM type, const Rect& destinationRect, TempImage& temp) {
  temp = MakeTemp(type, destinationRect.width, destinationRect.height);
  return ScaleRegion(source.region, source.rect, temp.region,
                     Rect{0, 0, destinationRect.width, destinationRect.height});
}

// Returns 0 for mixed alpha and colour types. Equal sizes are converted by hand without scaling.
// Scaled copies either go through pixman straight into the destination or go through a scratch
// image.
int BlitCopy(_RIMAGE& destination, const Rect& destinationRect, _RIMAGE& source, const Rect& sourceRect) {
  const bool alphaToAlpha = source.type == R_IMG_ALPHA_8 && destination.type == R_IMG_ALPHA_8;
  if (!alphaToAlpha && !(IsColour(source.type) && IsColour(destination.type))) return 0;
  if (SameSize(sourceRect, destinationRect)) {
    if (alphaToAlpha) {
      CopyAlpha(Sub(source, sourceRect), Sub(destination, destinationRect));
    } else {
      ConvertColour(Sub(source, sourceRect), Sub(destination, destinationRect));
    }
    return 1;
  }
  const ScaleSource scaleSource = PrepareSource(source, sourceRect);
  // Type 1 holds straight colour, which pixman cannot produce from
  // premultiplied input: scale to type 20 and divide the alpha out by hand.
  if (destination.type == R_IMG_BGR_24 || !IsAligned(destination)) {
    TempImage temp;
    // An unaligned destination is scaled into scratch of its own type, so the following CopyAlpha
    // or ConvertColour is a plain same-type copy.
    const R_IMG_ENUM tempType = destination.type == R_IMG_BGR_24 ? R_IMG_BGRA_32 : destination.type;
    if (!ScaleToTemp(scaleSource, tempType, destinationRect, temp)) return 0;
    if (alphaToAlpha) {
      CopyAlpha(temp.region, Sub(destination, destinationRect));
    } else {
      ConvertColour(temp.region, Sub(destination, destinationRect));
    }
    return 1;
  }
  return ScaleRegion(scaleSource.region, scaleSource.rect, Whole(destination), destinationRect) ? 1 : 0;
}

int BlitAlphaIntoAlphaByte(_RIMAGE& destination, const Rect& destinationRect, _RIMAGE& source, const Rect& sourceRect) {
  if (source.type != R_IMG_ALPHA_8 || !IsPremultiplied32(destination.type)) return 0;
  if (SameSize(sourceRect, destinationRect)) {
    ApplyAlpha(Sub(source, sourceRect), Sub(destination, destinationRect));
    return 1;
  }
  TempImage alpha;
  // The temporary ScaleSource lives until the end of this full expression, so its copy outlives
  // the scale.
  if (!ScaleToTemp(PrepareSource(source, sourceRect), R_IMG_ALPHA_8, destinationRect, alpha)) return 0;
  ApplyAlpha(alpha.region, Sub(destination, destinationRect));
  return 1;
}

// A scaled source is scaled into an alpha-only scratch image of the destination's size, then
// copied row by row.
int BlitAlphaByteIntoAlpha(_RIMAGE& destination, const Rect& destinationRect, _RIMAGE& source, const Rect& sourceRect) {
  if (!IsPremultiplied32(source.type) || destination.type != R_IMG_ALPHA_8) return 0;
  if (SameSize(sourceRect, destinationRect)) {
    ExtractAlphaByte(Sub(source, sourceRect), Sub(destination, destinationRect));
    return 1;
  }
  TempImage alpha;
  if (!ScaleToTemp(PrepareSource(source, sourceRect), R_IMG_ALPHA_8, destinationRect, alpha)) return 0;
  CopyAlpha(alpha.region, Sub(destination, destinationRect));
  return 1;
}

}  // namespace
}  // namespace TovRip

// Before any pixel is written, it rejects null images, a source that is also the destination, any
// clip rectangle, and rectangles that are not inside their images. An unknown `op` falls through
// and returns 0.
int RIPStretchBlitInContext(_RS*, _RIMAGE* destination, int dx, int dy, int dw, int dh, const tagRECT* destinationClip,
                            _RIMAGE* source, int sx, int sy, int sw, int sh, const tagRECT* sourceClip,
                            RIPROP op) noexcept {
  using namespace TovRip;
  if (destination == nullptr || source == nullptr || destination == source || destinationClip || sourceClip) {
    return 0;
  }
  const Rect destinationRect{dx, dy, dw, dh};
  const Rect sourceRect{sx, sy, sw, sh};
  if (!RectInside(*destination, destinationRect) || !RectInside(*source, sourceRect)) return 0;
  // Scratch allocations throw bad_alloc, which is caught here; the function is noexcept and
  // returns 0 instead.
  try {
    switch (op) {
      case RIPROP_COPY:
        return BlitCopy(*destination, destinationRect, *source, sourceRect);
      case RIPROP_ALPHA_INTO_ALPHA_BYTE:
        return BlitAlphaIntoAlphaByte(*destination, destinationRect, *source, sourceRect);
      case RIPROP_ALPHA_BYTE_INTO_ALPHA:
        return BlitAlphaByteIntoAlpha(*destination, destinationRect, *source, sourceRect);
    }
  } catch (const std::bad_alloc&) {
    // Out of memory for a scratch buffer: nothing was written.
  }
  return 0;
}
