/*
 * Picture bytes are recognised by their content and passed to that format's decoder, with an
 * optional stretch to a requested size afterwards.
 */
#include "image/ImageDecoder.h"

#include <optional>

#include "image/DecoderFormats.h"
#include "image/PictureHeader.h"

namespace AITools {

// Only the sniffed signature picks the decoder, and an unrecognised signature gives an empty
// result.
RImagePtr DecodeImageData(const std::vector<uint8_t>& bytes) {
  const std::optional<PictureFormat> format = SniffFormat(bytes);
  if (!format) return {};
  const uint8_t* data = bytes.data();
  const size_t size = bytes.size();
  switch (*format) {
    case PictureFormat::Png:
      return DecodePng(data, size);
    case PictureFormat::Jpeg:
      return DecodeJpeg(data, size);
    case PictureFormat::Webp:
      return DecodeWebp(data, size);
    case PictureFormat::Gif:
      return DecodeGif(data, size);
  }
  // This is reached only when `format` holds a value outside the four cases.
  return {};
}

RImagePtr CreateRIMAGEFromImageData(const std::vector<uint8_t>& bytes, int width, int height) {
  RImagePtr decoded = DecodeImageData(bytes);
  // For example, width 512 with height 0 gives the decoded picture at its own size, untouched.
  if (!decoded || width == 0 || height == 0) return decoded;
  // The stretched copy keeps the decoded image's type.
  RImagePtr result(
      RIPCreateImageEx2(RIPGetImageType(decoded.get()), width, height, 0, 0, 2, nullptr, nullptr, nullptr));
  if (!result) return {};
  // A failed stretch would hand back a blank image as the service's result.
  if (!RIPStretchBlitInContext(nullptr, result.get(), 0, 0, width, height, nullptr, decoded.get(), 0, 0,
                               RIPGetWidth(decoded.get()), RIPGetHeight(decoded.get()), nullptr, RIPROP_COPY)) {
    return {};
  }
  return result;
}

}  // namespace AITools
