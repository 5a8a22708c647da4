#include <QelUtils/SystemIO.h>

#include "TempFiles.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace SystemIO {

namespace {

// What the system's unique-name functions replace with random characters.
constexpr char kUniquePart[] = "XXXXXX";

bool ToNative(const wchar_t* path, std::string& native) {
  return path != nullptr && QelTryToUtf8(QelStringView(path), native) && !native.empty();
}

// The folder (default: the temporary folder) without trailing separators,
// and the name parts; false when a part cannot be spelled in UTF-8 or a
// name part would climb out of the folder.
bool NameParts(const wchar_t* folder, const wchar_t* prefix, const wchar_t* extension, std::string& base,
               std::string& start, std::string& end) {
  if (folder == nullptr)
    base = QelToUtf8(Path::GetTempFolder());
  else if (!QelTryToUtf8(QelStringView(folder), base))
    return false;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  if (base.empty()) return false;
  start = "qel";
  if (prefix != nullptr && !QelTryToUtf8(QelStringView(prefix), start)) return false;
  end.clear();
  if (extension != nullptr && !QelTryToUtf8(QelStringView(extension), end)) return false;
  if (base != "/") base += '/';
  return start.find('/') == std::string::npos && end.find('/') == std::string::npos;
}

}  // namespace

namespace Path {

QelString GetTempFolder() {
  std::string folder;
  if (const char* env = std::getenv("TMPDIR"); env != nullptr && env[0] == '/') folder = env;
  if (folder.empty()) folder = "/tmp";
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return QelFromUtf8(folder);
}

QelString GetTempFileNameW(const wchar_t* folder, const wchar_t* prefix, const wchar_t* extension) {
  std::string base, start, end;
  if (!NameParts(folder, prefix, extension, base, start, end)) return {};
  // The system picks the name and creates the file exclusively (owner only,
  // never through a link), retrying on collisions itself.
  std::string path = base + start + kUniquePart + end;
  const int fd = ::mkostemps(path.data(), static_cast<int>(end.size()), O_CLOEXEC);
  if (fd < 0) return {};
  try {
    if (QelUtils::TempFiles::Remember(path, fd)) return QelFromUtf8(path);
  } catch (...) {
    QelUtils::TempFiles::Forget(path);
    ::unlink(path.c_str());  // nobody will hear of it
    throw;
  }
  ::unlink(path.c_str());
  return {};
}

}  // namespace Path

namespace File {

bool Delete(const wchar_t* path) noexcept {
  std::string native;
  if (!ToNative(path, native)) return false;
  QelUtils::TempFiles::Forget(native);
  return ::unlink(native.c_str()) == 0 || errno == ENOENT;
}

bool Exists(const wchar_t* path) noexcept {
  std::string native;
  if (!ToNative(path, native)) return false;
  struct stat info {};
  return ::stat(native.c_str(), &info) == 0;
}

}  // namespace File

namespace Folder {

QelString CreateUnique(const wchar_t* parent, const wchar_t* prefix) {
  std::string base, start, end;
  if (!NameParts(parent, prefix, nullptr, base, start, end)) return {};
  std::string path = base + start + kUniquePart;
  if (::mkdtemp(path.data()) == nullptr) return {};
  return QelFromUtf8(path);
}

bool RemoveAll(const wchar_t* path) noexcept {
  std::string native;
  if (!ToNative(path, native)) return false;
  // remove_all deletes symbolic links themselves, never what they point to.
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::path(native), ec);
  struct stat info {};
  return ::lstat(native.c_str(), &info) != 0 && errno == ENOENT;
}

}  // namespace Folder

namespace Console {

bool IsErrorTerminal() noexcept { return isatty(STDERR_FILENO) != 0; }

}  // namespace Console
}  // namespace SystemIO
