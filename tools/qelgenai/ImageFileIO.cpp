#include "ImageFileIO.h"

#include <QelGenAI/GenerateUtils.h>
#include <QelGenAI/ImageFiles.h>
#include <QelUtils/Stream.h>
#include <QelUtils/SystemIO.h>
#include <png.h>

#include <cstdio>

#include "CliContext.h"

namespace QelCli {
namespace {

// An alpha image (type 99) as a greyscale PNG; empty when it is none.
std::vector<uint8_t> MaskPng(_RIMAGE* alpha) {
  if (RIPGetImageType(alpha) != R_IMG_ALPHA_8) return {};
  const int width = RIPGetWidth(alpha);
  const int height = RIPGetHeight(alpha);
  // Rows of the raster image run bottom-up; the PNG wants the top first.
  std::vector<uint8_t> grey(static_cast<size_t>(width) * static_cast<size_t>(height));
  for (int row = 0; row < height; ++row) {
    const uint8_t* source = RIPGetImageDataPtr(alpha, 0, height - 1 - row);
    if (source == nullptr) return {};
    std::copy(source, source + width, grey.begin() + static_cast<ptrdiff_t>(row) * width);
  }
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
  if (!png_image_write_to_memory(&info, nullptr, &size, 0, grey.data(), 0, nullptr)) return {};
  std::vector<uint8_t> file(size);
  info = describe();
  if (!png_image_write_to_memory(&info, file.data(), &size, 0, grey.data(), 0, nullptr)) return {};
  file.resize(size);
  return file;
}

}  // namespace

std::vector<uint8_t> EncodePng(_RIMAGE* image) { return AITools::EncodeImageToPNG(image); }

std::vector<uint8_t> MaskPngOfImage(_RIMAGE* image) {
  RImagePtr masked =
      QelUtils::Singleton<AITools::GenerateUtils, 0>::GetInstance().ExtractAlphaIntoMaskedRIMAGE(image, 0);
  if (masked.get() == image) {
    // Not converted: the result holds the caller's own image, which stays theirs.
    static_cast<void>(masked.release());
    return {};
  }
  _RIMAGE* alpha = RIPGetAlpha(masked.get());
  return alpha != nullptr ? MaskPng(alpha) : std::vector<uint8_t>{};
}

bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes, bool replace, std::string& error) {
  if (bytes.empty()) {
    error = "the image cannot be encoded as PNG";
    return false;
  }
  if (path == kStandardOutput) {
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size();
    if (std::fflush(stdout) == 0 && written) return true;
    error = "cannot write to standard output";
    return false;
  }
  QelString reason;
  if (SystemIO::File::WriteAtomically(Wide(path).c_str(), bytes.data(), bytes.size(), replace, reason)) return true;
  error = Narrow(reason);
  return false;
}

std::string KeepInTemporaryFile(const std::vector<uint8_t>& bytes, std::string& error) {
  const QelString kept = SystemIO::Path::GetTempFileNameW(nullptr, L"qelgenai-result-", L".png");
  if (kept.empty()) {
    error = "no temporary file can be created in " + Narrow(SystemIO::Path::GetTempFolder());
    return {};
  }
  // The file just created, owner-only, which nobody else writes to.
  QelUtils::Stream stream = QelUtils::FileStream::Create(kept.c_str());
  const bool written = stream && stream.Write(bytes.data(), bytes.size());
  if (stream.Close() && written) return Narrow(kept);
  error = "the temporary file " + Narrow(kept) + " cannot be written";
  SystemIO::File::Delete(kept.c_str());
  return {};
}

bool WriteImagePng(_RIMAGE* image, const std::string& path, bool replace, std::string& error) {
  return WriteFileBytes(path, EncodePng(image), replace, error);
}

bool WriteMaskOfImage(_RIMAGE* image, const std::string& path, bool replace, std::string& error) {
  const std::vector<uint8_t> mask = MaskPngOfImage(image);
  if (mask.empty()) {
    error = "the result has no transparency to make a mask of";
    return false;
  }
  return WriteFileBytes(path, mask, replace, error);
}

}  // namespace QelCli
