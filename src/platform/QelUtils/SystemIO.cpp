#include <QelUtils/SystemIO.h>

#include <QelUtils/Interrupt.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "TempFiles.h"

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

// The process's umask, read without changing it (umask(2) can only set it,
// which would race with other threads creating files).
mode_t CurrentUmask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8) & 0777);
  }
  return 022;
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

// Moves `from` onto `to`; without `replace` never over an existing file.
bool MoveInto(const std::string& from, const std::string& to, bool replace) {
  if (replace) return ::rename(from.c_str(), to.c_str()) == 0;
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without RENAME_NOREPLACE: a hard link fails on an existing name too.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

void SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // Best effort: the file itself is on the disk already.
  ::fsync(fd);
  ::close(fd);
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
  Interrupt::ForgetOnAbort(native);
  return ::unlink(native.c_str()) == 0 || errno == ENOENT;
}

bool Exists(const wchar_t* path) noexcept {
  std::string native;
  if (!ToNative(path, native)) return false;
  struct stat info {};
  return ::stat(native.c_str(), &info) == 0;
}

bool WriteAtomically(const wchar_t* path, const void* data, size_t size, bool replace, QelString& error) {
  std::string target;
  if (!ToNative(path, target) || target.back() == '/') {
    error = ErrorText(EINVAL);
    return false;
  }
  const size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  // Hidden, and beside the target so that the rename stays on one file system.
  const std::string base = (folder == "/" ? "" : folder) + "/." + name + ".";

  // Created exclusively and owner-only by the system, which picks the name.
  std::string temporary = base + kUniquePart + ".tmp";
  const int fd = ::mkostemps(temporary.data(), 4, O_CLOEXEC);
  if (fd < 0) {
    error = ErrorText(errno);
    return false;
  }
  Interrupt::RemoveOnAbort(temporary, false);
  const bool written = WriteAll(fd, static_cast<const char*>(data), size) && ::fsync(fd) == 0 &&
                       ::fchmod(fd, 0666 & ~CurrentUmask()) == 0;
  int failure = written ? 0 : errno;
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure == 0 && !MoveInto(temporary, target, replace)) failure = errno;
  if (failure != 0) {
    ::unlink(temporary.c_str());
    Interrupt::ForgetOnAbort(temporary);
    error = ErrorText(failure);
    return false;
  }
  Interrupt::ForgetOnAbort(temporary);
  SyncFolder(folder);
  return true;
}

QelString ErrorText(int errorNumber) { return QelFromUtf8(std::generic_category().message(errorNumber)); }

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
  Interrupt::ForgetOnAbort(native);
  // remove_all deletes symbolic links themselves, never what they point to.
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::path(native), ec);
  struct stat info {};
  return ::lstat(native.c_str(), &info) != 0 && errno == ENOENT;
}

bool IsWritable(const wchar_t* path, QelString& error) {
  std::string native;
  if (!ToNative(path, native)) {
    error = File::ErrorText(ENOENT);
    return false;
  }
  struct stat info {};
  if (::stat(native.c_str(), &info) != 0) {
    error = File::ErrorText(errno);
    return false;
  }
  if (!S_ISDIR(info.st_mode)) {
    error = File::ErrorText(ENOTDIR);
    return false;
  }
  if (::access(native.c_str(), W_OK | X_OK) != 0) {
    error = File::ErrorText(errno);
    return false;
  }
  return true;
}

}  // namespace Folder

namespace Console {

bool IsTerminal(StandardStream stream) noexcept {
  switch (stream) {
    case StandardStream::kInput:
      return isatty(STDIN_FILENO) != 0;
    case StandardStream::kOutput:
      return isatty(STDOUT_FILENO) != 0;
    case StandardStream::kError:
      return isatty(STDERR_FILENO) != 0;
  }
  return false;
}

int ErrorTerminalWidth() noexcept {
  struct winsize size {};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

}  // namespace Console
}  // namespace SystemIO
