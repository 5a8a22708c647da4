// TovRip: the suite's raster images (`_RIMAGE`) and the RIP functions on them.
//
//   RImagePtr image(RIPCreateImageEx(R_IMG_BGRA_32, 640, 480, 0, 0, 2, nullptr, nullptr, nullptr));
//   uint8_t* bottomRow = RIPGetImageDataPtr(image.get(), 0, 0);
//   RIPStretchBlitInContext(nullptr, small, 0, 0, 320, 240, nullptr, image.get(), 0, 0, 640, 480, nullptr,
//   RIPROP_COPY);
//
// Pixel layouts (R_IMG_ENUM):
//   1  R_IMG_BGR_24    3 bytes per pixel: blue, green, red; straight colour;
//                      rows padded to a multiple of 4 bytes.
//   17 R_IMG_RGBA_32   4 bytes per pixel: red, green, blue, alpha; colour
//                      premultiplied by alpha; no row padding.
//   20 R_IMG_BGRA_32   4 bytes per pixel: blue, green, red, alpha; colour
//                      premultiplied by alpha; no row padding.
//   99 R_IMG_ALPHA_8   1 byte per pixel: opacity 0..255; rows padded to a
//                      multiple of 4 bytes.
// Rows are stored bottom-up: the first row of the buffer is the bottom row of
// the picture. Coordinates given to these functions (data pointers,
// rectangles) count rows in buffer order, so y = 0 is the bottom row.
//
// Sizes: each side 1..RIP_MAX_SIDE and at most RIP_MAX_PIXELS pixels; any
// other size makes a creation return null.
//
// An image may own one attached alpha image (type 99, same size), separate
// from any inline alpha byte.
//
// Failure: no function throws. Creations return null, the int results 0.
// Threads: any thread; one image must not be used by two threads at once
// while one of them changes it.
#pragma once

#include <QelPlatform/Export.h>

#include <cstdint>
#include <memory>

#if defined(TOVRIP_BUILD)
#define TOVRIP_API QEL_EXPORT_SYMBOL
#else
#define TOVRIP_API QEL_IMPORT_SYMBOL
#endif

struct _RIMAGE;  // opaque
struct _RS;      // render context; unused, pass null
struct tagRECT;  // clip rectangle; only null is supported
struct CLR_COLORSPEC;
namespace ColorSystem {
class ColorContext;
}

enum R_IMG_ENUM : int {
  R_IMG_BGR_24 = 1,
  R_IMG_RGBA_32 = 17,
  R_IMG_BGRA_32 = 20,
  R_IMG_ALPHA_8 = 99,
};

// Raster operations of RIPStretchBlitInContext.
enum RIPROP : uint32_t {
  // Copy with conversion and scaling. Alpha 255 where the source has none;
  // colour premultiplied when the destination is 17/20, divided out when it is
  // type 1. Colour to colour or alpha image to alpha image only.
  RIPROP_COPY = 0,
  // Source type 99 into the alpha byte of a 17/20 destination; the
  // destination's colour is premultiplied by the new alpha (it replaces the old
  // alpha, which is divided out first).
  RIPROP_ALPHA_INTO_ALPHA_BYTE = 0x14080000,
  // The alpha byte of a 17/20 source into a type 99 destination.
  RIPROP_ALPHA_BYTE_INTO_ALPHA = 0x41000000,
};

inline constexpr int RIP_MAX_SIDE = 32768;
inline constexpr int64_t RIP_MAX_PIXELS = int64_t{1} << 27;

// A new image owning its pixels. `creation` 2 clears them to zero
// (transparent black); 0 leaves them as allocated, for a caller that writes
// every pixel before anything reads one (a decoder). The resolution pair
// (dots per inch) is kept but not interpreted; colour specification, extra
// data and colour context are accepted and ignored. Null on a bad type,
// size or creation value, or lack of memory. Destroy with
// RIPDestroyImage (or hold it in an RImagePtr).
TOVRIP_API _RIMAGE* RIPCreateImageEx(R_IMG_ENUM type, int width, int height, int resolutionX, int resolutionY,
                                     int creation, CLR_COLORSPEC* colorSpec, void* extra,
                                     const ColorSystem::ColorContext* colorContext) noexcept;
// Same contract as RIPCreateImageEx.
TOVRIP_API _RIMAGE* RIPCreateImageEx2(R_IMG_ENUM type, int width, int height, int resolutionX, int resolutionY,
                                      int creation, CLR_COLORSPEC* colorSpec, void* extra,
                                      const ColorSystem::ColorContext* colorContext) noexcept;
// An image over the caller's `pixels`, laid out as above with the library's
// own row stride (RIPGetBytesPerLine). The memory must outlive the image;
// destroying the image leaves it alone. Null when `pixels` is null.
TOVRIP_API _RIMAGE* RIPCreateImageHeader(R_IMG_ENUM type, int width, int height, int resolutionX, int resolutionY,
                                         void* pixels) noexcept;
// headerOnly false: a deep copy owning its pixels and a copy of the attached
// alpha image. headerOnly true: a header over the same pixels (no alpha),
// valid while `image` lives. Null on failure.
TOVRIP_API _RIMAGE* RIPDuplicateImage(const _RIMAGE* image, bool headerOnly) noexcept;
// Frees the image, its owned pixels and its attached alpha image. Null is
// harmless. Returns non-zero when an image was destroyed.
TOVRIP_API int RIPDestroyImage(_RIMAGE* image) noexcept;

// 0 for a null image.
TOVRIP_API int RIPGetWidth(const _RIMAGE* image) noexcept;
TOVRIP_API int RIPGetHeight(const _RIMAGE* image) noexcept;
TOVRIP_API int RIPGetBytesPerLine(const _RIMAGE* image) noexcept;
TOVRIP_API R_IMG_ENUM RIPGetImageType(const _RIMAGE* image) noexcept;  // 0 for null
// The resolution pair given at creation; 0 when `image` is null. Null
// out-pointers are skipped.
TOVRIP_API int RIPGetResolution(const _RIMAGE* image, int* resolutionX, int* resolutionY) noexcept;
// Address of pixel (x, y), buffer order (y = 0 is the bottom row); (0, 0) is
// the start of the buffer. Null when out of range.
TOVRIP_API uint8_t* RIPGetImageDataPtr(_RIMAGE* image, int x, int y) noexcept;

// Non-zero when an alpha image is attached. Inline alpha bytes do not count.
TOVRIP_API int RIPAlphaPresent(const _RIMAGE* image) noexcept;
// The attached alpha image, borrowed (owned by `image`), or null.
TOVRIP_API _RIMAGE* RIPGetAlpha(const _RIMAGE* image) noexcept;
// Attaches `alpha` (type 99, the size of `image`; null detaches). The image
// takes ownership of `alpha` in every case: on failure, a null `image`
// included, `alpha` is destroyed (except when it is `image` itself, which is
// refused and left alone).
// Attaching the alpha image already attached changes nothing.
// The alpha image it replaces goes to *previousAlpha when that slot is given,
// else it is destroyed. Both rectangles must be null (whole images).
// Returns 0 on failure (bad type or size, `image` itself type 99, a rectangle).
TOVRIP_API int RIPSetAlpha(_RIMAGE** previousAlpha, const tagRECT* imageRect, _RIMAGE* image, _RIMAGE* alpha,
                           const tagRECT* alphaRect) noexcept;

// Reverses the row order of the image and of its attached alpha image in
// place. `rect` must be null (whole image).
TOVRIP_API int RIPFlipImage(_RS* context, _RIMAGE* image, const tagRECT* rect) noexcept;

// Converts the source rectangle into the destination rectangle with `op`,
// scaling when the sizes differ: bilinear when enlarging, averaging the
// covered source pixels when reducing. Rectangles are x, y, width, height in
// buffer order and must lie inside their images; clips must be null;
// `destination` and `source` must differ; a side may shrink by at most a
// factor of 8192. Returns 0 and changes nothing on an
// unsupported operation, type pairing or rectangle, or lack of memory.
TOVRIP_API int RIPStretchBlitInContext(_RS* context, _RIMAGE* destination, int dx, int dy, int dw, int dh,
                                       const tagRECT* destinationClip, _RIMAGE* source, int sx, int sy, int sw, int sh,
                                       const tagRECT* sourceClip, RIPROP op) noexcept;

// Deleter for owned images.
struct TOVRIP_API CleanupRImage {
  void operator()(_RIMAGE* image) const noexcept;
};
using RImagePtr = std::unique_ptr<_RIMAGE, CleanupRImage>;
