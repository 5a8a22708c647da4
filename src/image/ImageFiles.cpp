#include <QelGenAI/ImageFiles.h>

#include "image/ImageDecoder.h"
#include "image/PngEncoder.h"

namespace AITools {

std::vector<uint8_t> EncodeImageToPNG(_RIMAGE* image) {
  return EncodeRIMAGEToPNG(image, RIPGetWidth(image), RIPGetHeight(image)).TakeBytes();
}

RImagePtr DecodeImageFile(const std::vector<uint8_t>& bytes) { return DecodeImageData(bytes); }

}  // namespace AITools
