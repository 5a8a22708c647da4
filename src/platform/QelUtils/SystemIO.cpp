#include <QelUtils/SystemIO.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace SystemIO {

namespace {

// Enough attempts that only a full or hostile folder exhausts them.
constexpr int kMaxAttempts = 100;

bool ToNative(const wchar_t* path, std::string& native) {
  return path != nullptr && QelTryToUtf8(QelStringView(path), native) && !native.empty();
}

// Twelve random hex digits per call; names need not be secret, only
// unlikely to collide (creation is exclusive, so a collision costs a retry).
std::string RandomSuffix() {
  static thread_local std::mt19937_64 engine{std::random_device{}() ^ (static_cast<uint64_t>(::getpid()) << 32)};
  static constexpr char kHex[] = "0123456789abcdef";
  uint64_t bits = engine();
  std::string out(12, '0');
  for (char& c : out) {
    c = kHex[bits & 0xF];
    bits >>= 4;
  }
  return out;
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
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    const std::string candidate = base + start + RandomSuffix() + end;
    int fd = -1;
    do {
      fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      ::close(fd);
      return QelFromUtf8(candidate);
    }
    if (errno != EEXIST) return {};
  }
  return {};
}

}  // namespace Path

namespace File {

bool Delete(const wchar_t* path) noexcept {
  std::string native;
  if (!ToNative(path, native)) return false;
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
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    const std::string candidate = base + start + RandomSuffix();
    if (::mkdir(candidate.c_str(), 0700) == 0) return QelFromUtf8(candidate);
    if (errno != EEXIST) return {};
  }
  return {};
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
