/*
 * Encodes generation results and their alpha masks as PNG bytes through the library, and writes
 * them with WriteFileBytes. WriteFileBytes sends "-" to standard output and every other path
 * through an atomic write. An empty byte vector means the encoding failed, and it is refused
 * before any file is touched. KeepInTemporaryFile is the fallback for bytes that could not be
 * written to their path.
 */
#include "ImageFileIO.h"

#include <QelGenAI/GenerateUtils.h>
#include <QelGenAI/ImageFiles.h>
#include <QelUtils/Stream.h>
#include <QelUtils/SystemIO.h>

#include <cstdio>

#include "CliContext.h"

namespace QelCli {
std::vector<uint8_t> EncodePng(_RIMAGE* image) { return AITools::EncodeImageToPNG(image); }

std::vector<uint8_t> MaskPngOfImage(_RIMAGE* image) {
  RImagePtr masked =
      QelUtils::Singleton<AITools::GenerateUtils, 0>::GetInstance().ExtractAlphaIntoMaskedRIMAGE(image, 0);
  if (masked.get() == image) {
    // Not converted: the result holds the caller's own image, which stays theirs.
    static_cast<void>(masked.release());
    // The empty result is how WriteMaskOfImage learns that there is no transparency to write.
    return {};
  }
  // The converted copy is owned by masked and is freed when this returns, after its alpha plane
  // has been encoded.
  return AITools::EncodeMaskToPNG(RIPGetAlpha(masked.get()));
}

bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes, bool replace, std::string& error) {
  if (bytes.empty()) {
    error = "the image cannot be encoded as PNG";
    return false;
  }
  if (path == kStandardOutput) {
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size();
    // fflush runs even after a short write because it is tested first, so buffered bytes are
    // pushed out before the failure is reported.
    if (std::fflush(stdout) == 0 && written) return true;
    error = "cannot write to standard output";
    return false;
  }
  QelString reason;
  // replace decides whether an existing file may be overwritten; on failure the system's reason is
  // passed back narrowed to UTF-8.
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
  // Close is evaluated before written, so the stream is closed even when the write failed; on
  // either failure the partly written file is deleted below.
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
  // Checked here so that the message names the missing transparency, rather than the PNG encoding
  // error that WriteFileBytes gives for empty bytes.
  if (mask.empty()) {
    error = "the result has no transparency to make a mask of";
    return false;
  }
  return WriteFileBytes(path, mask, replace, error);
}

}  // namespace QelCli
