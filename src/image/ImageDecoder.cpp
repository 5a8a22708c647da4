#include "image/ImageDecoder.h"

#include "image/DecoderFormats.h"

#include <cstring>

namespace AITools {
namespace {

bool StartsWith(const std::vector<uint8_t>& bytes, size_t offset, const char* magic, size_t length) noexcept {
  return bytes.size() >= offset + length && std::memcmp(bytes.data() + offset, magic, length) == 0;
}

}  // namespace

RImagePtr DecodeImageData(const std::vector<uint8_t>& bytes) {
  const uint8_t* data = bytes.data();
  const size_t size = bytes.size();
  if (StartsWith(bytes, 0, "\x89PNG\r\n\x1A\n", 8)) return DecodePng(data, size);
  if (StartsWith(bytes, 0, "\xFF\xD8\xFF", 3)) return DecodeJpeg(data, size);
  if (StartsWith(bytes, 0, "RIFF", 4) && StartsWith(bytes, 8, "WEBP", 4)) return DecodeWebp(data, size);
  if (StartsWith(bytes, 0, "GIF87a", 6) || StartsWith(bytes, 0, "GIF89a", 6)) return DecodeGif(data, size);
  return {};
}

RImagePtr CreateRIMAGEFromImageData(const std::vector<uint8_t>& bytes, int width, int height) {
  RImagePtr decoded = DecodeImageData(bytes);
  if (!decoded || width == 0 || height == 0) return decoded;
  RImagePtr result(RIPCreateImageEx2(RIPGetImageType(decoded.get()), width, height, 0, 0, 2, nullptr, nullptr,
                                     nullptr));
  if (!result) return {};
  // A failed stretch would hand back a blank image as the service's result.
  if (!RIPStretchBlitInContext(nullptr, result.get(), 0, 0, width, height, nullptr, decoded.get(), 0, 0,
                               RIPGetWidth(decoded.get()), RIPGetHeight(decoded.get()), nullptr, RIPROP_COPY)) {
    return {};
  }
  return result;
}

}  // namespace AITools
