// CreateRIMAGEFromImageData on hostile files. The last two bytes pick a
// stretch size (0..64 each; 0 keeps the picture's own size); every format
// ignores bytes after its end, so a seed file stays a valid picture.
#include <cstdlib>
#include <vector>

#include "image/ImageDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  const int width = size >= 2 ? data[size - 2] % 65 : 0;
  const int height = size >= 2 ? data[size - 1] % 65 : 0;
  RImagePtr image = AITools::CreateRIMAGEFromImageData(bytes, width, height);
  if (!image) return 0;
  if (RIPGetImageType(image.get()) != R_IMG_BGRA_32) std::abort();
  const int gotWidth = RIPGetWidth(image.get());
  const int gotHeight = RIPGetHeight(image.get());
  if (gotWidth <= 0 || gotHeight <= 0) std::abort();
  if (width != 0 && height != 0 && (gotWidth != width || gotHeight != height)) std::abort();
  return 0;
}
