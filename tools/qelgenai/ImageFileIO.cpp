#include "ImageFileIO.h"

#include <QelGenAI/GenerateUtils.h>
#include <QelGenAI/ImageFiles.h>
#include <png.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

#include "CliContext.h"

namespace QelCli {
namespace {

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return false;
  std::ofstream file(PathFromUtf8(path), std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  file.close();
  return static_cast<bool>(file);
}

}  // namespace

RImagePtr ReadImageFile(const std::string& path, std::string& error) {
  std::error_code code;
  const std::filesystem::path file = PathFromUtf8(path);
  const uintmax_t size = std::filesystem::file_size(file, code);
  if (code) {
    error = "cannot read " + path + ": " + code.message();
    return nullptr;
  }
  if (size > kMaxImageFileBytes) {
    error = path + " is too large";
    return nullptr;
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  std::ifstream stream(file, std::ios::binary);
  if (!stream.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
    error = "cannot read " + path;
    return nullptr;
  }
  RImagePtr image = AITools::DecodeImageFile(bytes);
  if (!image) error = path + " is not a PNG, JPEG, WebP or GIF picture that can be read";
  return image;
}

bool WriteImagePng(_RIMAGE* image, const std::string& path) {
  return WriteFile(path, AITools::EncodeImageToPNG(image));
}

bool WriteMaskPng(_RIMAGE* alpha, const std::string& path) {
  if (RIPGetImageType(alpha) != R_IMG_ALPHA_8) return false;
  const int width = RIPGetWidth(alpha);
  const int height = RIPGetHeight(alpha);
  // Rows of the raster image run bottom-up; the PNG wants the top first.
  std::vector<uint8_t> grey(static_cast<size_t>(width) * static_cast<size_t>(height));
  for (int row = 0; row < height; ++row) {
    const uint8_t* source = RIPGetImageDataPtr(alpha, 0, height - 1 - row);
    if (source == nullptr) return false;
    std::copy(source, source + width, grey.begin() + static_cast<ptrdiff_t>(row) * width);
  }
  png_image info{};
  info.version = PNG_IMAGE_VERSION;
  info.width = static_cast<png_uint_32>(width);
  info.height = static_cast<png_uint_32>(height);
  info.format = PNG_FORMAT_GRAY;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&info, nullptr, &size, 0, grey.data(), 0, nullptr)) return false;
  std::vector<uint8_t> file(size);
  info = png_image{};
  info.version = PNG_IMAGE_VERSION;
  info.width = static_cast<png_uint_32>(width);
  info.height = static_cast<png_uint_32>(height);
  info.format = PNG_FORMAT_GRAY;
  if (!png_image_write_to_memory(&info, file.data(), &size, 0, grey.data(), 0, nullptr)) return false;
  file.resize(size);
  return WriteFile(path, file);
}

bool WriteMaskOfImage(_RIMAGE* image, const std::string& path) {
  RImagePtr masked =
      QelUtils::Singleton<AITools::GenerateUtils, 0>::GetInstance().ExtractAlphaIntoMaskedRIMAGE(image, 0);
  if (masked.get() == image) {
    // Not converted: the result holds the caller's own image, which stays theirs.
    static_cast<void>(masked.release());
    return false;
  }
  _RIMAGE* alpha = RIPGetAlpha(masked.get());
  return alpha != nullptr && WriteMaskPng(alpha, path);
}

}  // namespace QelCli
