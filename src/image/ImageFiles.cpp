/*
 * The file encodes raster images, or bare alpha images, into PNG file bytes, and passes decoding
 * to DecodeImageData.
 */
#include <QelGenAI/ImageFiles.h>
#include <png.h>

#include <algorithm>
#include <cstddef>

#include "image/ImageDecoder.h"
#include "image/PngEncoder.h"

namespace AITools {

std::vector<uint8_t> EncodeImageToPNG(_RIMAGE* image) {
  // The whole image is encoded at its own size, and TakeBytes hands over the encoder's bytes.
  return EncodeRIMAGEToPNG(image, RIPGetWidth(image), RIPGetHeight(image)).TakeBytes();
}

std::vector<uint8_t> EncodeMaskToPNG(_RIMAGE* alpha) {
  // Any image other than a type-99 alpha image gives an empty vector.
  if (alpha == nullptr || RIPGetImageType(alpha) != R_IMG_ALPHA_8) return {};
  const int width = RIPGetWidth(alpha);
  const int height = RIPGetHeight(alpha);
  if (width <= 0 || height <= 0) return {};
  // Rows of the raster image run bottom-up; the PNG wants the top first.
  std::vector<uint8_t> grey(static_cast<size_t>(width) * static_cast<size_t>(height));
  for (int row = 0; row < height; ++row) {
    const uint8_t* source = RIPGetImageDataPtr(alpha, 0, height - 1 - row);
    if (source == nullptr) return {};
    // Picture row `row` starts at `row * width`. With height 4, picture row 0 is read from raster
    // row 3.
    std::copy(source, source + width, grey.begin() + static_cast<ptrdiff_t>(row) * width);
  }
  // A fresh description is built for each write, because libpng's simplified API writes its own
  // state into the struct.
  const auto describe = [&] {
    png_image info{};
    info.version = PNG_IMAGE_VERSION;
    info.width = static_cast<png_uint_32>(width);
    info.height = static_cast<png_uint_32>(height);
    info.format = PNG_FORMAT_GRAY;
    return info;
  };
  png_image info = describe();
  png_alloc_size_t size = 0;
  // This call has no buffer, so it only measures the size needed. The second call writes the bytes
  // and may report a smaller size, which the resize applies.
  if (!png_image_write_to_memory(&info, nullptr, &size, 0, grey.data(), 0, nullptr)) return {};
  std::vector<uint8_t> file(size);
  info = describe();
  if (!png_image_write_to_memory(&info, file.data(), &size, 0, grey.data(), 0, nullptr)) return {};
  file.resize(size);
  return file;
}

RImagePtr DecodeImageFile(const std::vector<uint8_t>& bytes) { return DecodeImageData(bytes); }

}  // namespace AITools
