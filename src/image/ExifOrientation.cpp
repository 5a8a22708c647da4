#include "image/ExifOrientation.h"

#include <libexif/exif-data.h>

#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace AITools {
namespace {

constexpr uint8_t kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};

struct UnrefExif {
  void operator()(ExifData* data) const noexcept { exif_data_unref(data); }
};

// Where picture pixel (x, y), y = 0 at the top, lives in a 4-byte image.
struct PixelRows {
  explicit PixelRows(_RIMAGE* image) noexcept
      : base(RIPGetImageDataPtr(image, 0, 0)),
        stride(static_cast<size_t>(RIPGetBytesPerLine(image))),
        height(RIPGetHeight(image)) {}
  uint8_t* At(int x, int y) const noexcept {
    return base + static_cast<size_t>(height - 1 - y) * stride + 4 * static_cast<size_t>(x);
  }
  uint8_t* base;
  size_t stride;
  int height;
};

}  // namespace

int ReadExifOrientation(const uint8_t* exif, size_t size) {
  if (exif == nullptr || size == 0 || size > std::numeric_limits<unsigned>::max() - sizeof kExifHeader) return 1;
  // libexif wants the header that JPEG's APP1 carries and PNG's eXIf lacks.
  std::vector<uint8_t> withHeader;
  if (size < sizeof kExifHeader || std::memcmp(exif, kExifHeader, sizeof kExifHeader) != 0) {
    withHeader.reserve(sizeof kExifHeader + size);
    withHeader.assign(kExifHeader, kExifHeader + sizeof kExifHeader);
    withHeader.insert(withHeader.end(), exif, exif + size);
    exif = withHeader.data();
    size = withHeader.size();
  }
  std::unique_ptr<ExifData, UnrefExif> data(exif_data_new());
  if (!data) return 1;
  // Read as stored: no entries made up or dropped to follow the standard.
  exif_data_unset_option(data.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
  exif_data_load_data(data.get(), exif, static_cast<unsigned>(size));
  ExifEntry* entry = exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
  if (entry == nullptr || entry->format != EXIF_FORMAT_SHORT || entry->components < 1 || entry->data == nullptr ||
      entry->size < 2) {
    return 1;
  }
  const int orientation = exif_get_short(entry->data, exif_data_get_byte_order(data.get()));
  return orientation >= 1 && orientation <= 8 ? orientation : 1;
}

RImagePtr OrientImage(RImagePtr image, int orientation) {
  if (!image || orientation < 2 || orientation > 8) return image;
  const R_IMG_ENUM type = RIPGetImageType(image.get());
  if (type != R_IMG_BGRA_32 && type != R_IMG_RGBA_32) return {};
  const int width = RIPGetWidth(image.get());
  const int height = RIPGetHeight(image.get());
  const bool swaps = SwapsSides(orientation);
  const int outWidth = swaps ? height : width;
  const int outHeight = swaps ? width : height;
  RImagePtr upright(RIPCreateImageEx2(type, outWidth, outHeight, 0, 0, 0, nullptr, nullptr, nullptr));
  if (!upright) return {};
  const PixelRows from(image.get());
  const PixelRows to(upright.get());
  // The stored pixel that shows at (x, y) once upright: for 5 to 8 the
  // coordinates trade places, then each is mirrored as the table says.
  struct Mirrors {
    bool x, y;
  };
  static constexpr Mirrors kMirrors[9] = {{false, false}, {false, false}, {true, false}, {true, true}, {false, true},
                                          {false, false}, {false, true},  {true, true},  {true, false}};
  const Mirrors mirror = kMirrors[orientation];
  for (int y = 0; y < outHeight; ++y) {
    for (int x = 0; x < outWidth; ++x) {
      const int u = swaps ? y : x;
      const int v = swaps ? x : y;
      std::memcpy(to.At(x, y), from.At(mirror.x ? width - 1 - u : u, mirror.y ? height - 1 - v : v), 4);
    }
  }
  return upright;
}

}  // namespace AITools
