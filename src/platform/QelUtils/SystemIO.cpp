/*
 * Wraps the file, folder, environment and console calls behind one interface, with a Win32
 * wide-character branch and a POSIX branch. Paths arrive as wide strings, are converted to UTF-8
 * and rejected when null, empty or unconvertible. Temporary names come from mkostemps or mkdtemp,
 * or on Windows from CreateUniquely's random retries. New temporary files are registered with
 * TempFiles, WriteAtomically's scratch file is registered with Interrupt until it is moved or
 * removed, and deletions unregister paths before removing them.
 */
#include <QelUtils/Interrupt.h>
#include <QelUtils/SystemIO.h>
#include <fcntl.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include <random>

#include "WindowsErrors.h"
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "PathSeparators.h"
#include "TempFiles.h"

namespace SystemIO {

namespace {

#ifdef _WIN32
using QelUtils::ErrnoFromWindowsError;
#endif

// What the system's unique-name functions replace with random characters.
constexpr char kUniquePart[] = "XXXXXX";

using QelUtils::IsPathSeparator;
using QelUtils::kPathSeparator;

bool HasSeparator(const std::string& part) {
  for (char c : part)
    if (IsPathSeparator(c)) return true;
  return false;
}

// Callers never act on an empty path: null, unconvertible or empty input fails here.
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
  while (base.size() > 1 && IsPathSeparator(base.back())) base.pop_back();
  // Trimming stops at one character, so the root "/" survives.
  if (base.empty()) return false;
  start = "qel";
  if (prefix != nullptr && !QelTryToUtf8(QelStringView(prefix), start)) return false;
  end.clear();
  if (extension != nullptr && !QelTryToUtf8(QelStringView(extension), end)) return false;
  // Exactly one separator now joins folder and name: "/tmp//" becomes "/tmp/", "/" stays "/".
  if (!IsPathSeparator(base.back())) base += kPathSeparator;
  // A prefix or extension such as "../x" is refused, so the name cannot point into another folder.
  return !HasSeparator(start) && !HasSeparator(end);
}

#ifdef _WIN32
bool ToWide(const std::string& native, QelString& wide) { return QelTryFromUtf8(native, wide) && !wide.empty(); }

// `pattern` with its unique part replaced by random letters and digits.
std::string WithRandomPart(std::string pattern, size_t uniqueAt) {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  // One generator per thread, seeded once, so concurrent callers share no state.
  thread_local std::mt19937 generator{std::random_device{}()};
  // sizeof counts the terminating zero, hence - 2 for the last of the 36 characters.
  std::uniform_int_distribution<size_t> pick(0, sizeof(kAlphabet) - 2);
  // Only the six placeholder characters at uniqueAt are overwritten.
  for (size_t i = 0; i < sizeof(kUniquePart) - 1; ++i) pattern[uniqueAt + i] = kAlphabet[pick(generator)];
  return pattern;
}

// Makes a new file (or folder) under a name of `pattern`, retrying on
// collisions; the created name, or "" with `error` set.
template <typename Make>
std::string CreateUniquely(const std::string& pattern, size_t uniqueAt, int& error, Make make) {
  // At most 100 names are tried; only an existing-name failure moves on, any other failure stops
  // at once with its errno.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string path = WithRandomPart(pattern, uniqueAt);
    QelString wide;
    if (!ToWide(path, wide)) break;
    if (make(wide)) return path;
    const DWORD failure = GetLastError();
    if (failure != ERROR_FILE_EXISTS && failure != ERROR_ALREADY_EXISTS) {
      error = ErrnoFromWindowsError(failure);
      return {};
    }
  }
  error = EEXIST;
  return {};
}

// A new file, opened for reading and writing as a C runtime descriptor;
// -1 with `error` set.
int CreateNewFile(const std::string& pattern, size_t uniqueAt, std::string& path, int& error) {
  HANDLE handle = INVALID_HANDLE_VALUE;
  // The handle is captured so the winning attempt's handle survives the loop.
  path = CreateUniquely(pattern, uniqueAt, error, [&handle](const QelString& wide) {
    // Not shared for deletion: while the name waits to be opened, nothing
    // else can be put in the file's place.
    handle = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    return handle != INVALID_HANDLE_VALUE;
  });
  if (path.empty()) return -1;
  // On success the descriptor owns the handle, and closing it closes both.
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
  // No descriptor took the handle over, so it is closed here.
  if (fd < 0) {
    CloseHandle(handle);
    error = EMFILE;
  }
  return fd;
}

// A file already gone counts as deleted, so deleting twice succeeds.
bool DeleteNative(const std::string& native) {
  QelString wide;
  if (!ToWide(native, wide)) return false;
  if (DeleteFileW(wide.c_str())) return true;
  const DWORD failure = GetLastError();
  return failure == ERROR_FILE_NOT_FOUND || failure == ERROR_PATH_NOT_FOUND;
}

bool WriteAll(HANDLE file, const char* data, size_t size) {
  while (size > 0) {
    // Pieces of at most 1 GiB fit WriteFile's 32-bit count; a zero-byte write counts as failure,
    // so the loop cannot spin.
    const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(file, data, chunk, &written, nullptr) || written == 0) return false;
    data += written;
    size -= written;
  }
  return true;
}
#else
// The process's umask, read without changing it (umask(2) can only set it,
// which would race with other threads creating files).
mode_t CurrentUmask() {
  // Reads the octal Umask line of /proc/self/status; without that file or line, 022 is assumed.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8) & 0777);
  }
  return 022;
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    // write may store less than asked, so the loop resumes where it stopped; EINTR retries the
    // same piece.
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
  // EINVAL or ENOSYS mean the flag is unsupported; any other error, EEXIST included, is final.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without RENAME_NOREPLACE: a hard link fails on an existing name too.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  // The target already holds the data, so the unlink of the old name is not checked.
  return true;
}

bool DeleteNative(const std::string& native) { return ::unlink(native.c_str()) == 0 || errno == ENOENT; }

// Syncing the folder makes the renamed entry itself durable.
void SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // Best effort: the file itself is on the disk already.
  ::fsync(fd);
  ::close(fd);
}

#endif

}  // namespace

namespace Path {

QelString GetTempFolder() {
#ifdef _WIN32
  wchar_t buffer[MAX_PATH + 1] = {};
  const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
  // A result over MAX_PATH means the buffer was too small, leaving the folder empty; trimming
  // stops at three characters, so "C:\" keeps its backslash.
  QelString folder(buffer, length > MAX_PATH ? 0 : length);
  while (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  return folder;
#else
  std::string folder;
  // TMPDIR counts only when absolute; otherwise /tmp.
  if (const char* env = std::getenv("TMPDIR"); env != nullptr && env[0] == '/') folder = env;
  if (folder.empty()) folder = "/tmp";
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return QelFromUtf8(folder);
#endif
}

QelString GetTempFileNameW(const wchar_t* folder, const wchar_t* prefix, const wchar_t* extension) {
  std::string base, start, end;
  if (!NameParts(folder, prefix, extension, base, start, end)) return {};
  // With default folder /tmp and extension ".log" the pattern is "/tmp/qelXXXXXX.log"; mkostemps
  // is told end.size() characters follow the placeholder.
  std::string path = base + start + kUniquePart + end;
#ifdef _WIN32
  // Created exclusively; it inherits the folder's permissions.
  int error = 0;
  const std::string pattern = path;
  // The unique part starts after folder and prefix: "C:\Temp\" (8) plus "qel" (3) puts it at 11.
  const int fd = CreateNewFile(pattern, base.size() + start.size(), path, error);
#else
  // The system picks the name and creates the file exclusively (owner only,
  // never through a link), retrying on collisions itself.
  const int fd = ::mkostemps(path.data(), static_cast<int>(end.size()), O_CLOEXEC);
#endif
  if (fd < 0) return {};
  try {
    // Registered with its descriptor; when Remember returns false, the file is deleted and an
    // empty name is returned.
    if (QelUtils::TempFiles::Remember(path, fd)) return QelFromUtf8(path);
  } catch (...) {
    // An exception during registration still removes the file before propagating.
    QelUtils::TempFiles::Forget(path);
    DeleteNative(path);  // nobody will hear of it
    throw;
  }
  DeleteNative(path);
  return {};
}

}  // namespace Path

namespace File {

// Unregisters the path from TempFiles and Interrupt first, so neither keeps it; a missing file
// still counts as deleted.
bool Delete(const wchar_t* path) noexcept {
  std::string native;
  if (!ToNative(path, native)) return false;
  QelUtils::TempFiles::Forget(native);
  Interrupt::ForgetOnAbort(native);
  return DeleteNative(native);
}

bool Exists(const wchar_t* path) noexcept {
  std::string native;
  if (!ToNative(path, native)) return false;
#ifdef _WIN32
  // The conversion only vets the path; the check uses the caller's wide path.
  return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
#else
  struct stat info {};
  return ::stat(native.c_str(), &info) == 0;
#endif
}

#ifdef _WIN32
bool WriteAtomically(const wchar_t* path, const void* data, size_t size, bool replace, QelString& error) {
  std::string target;
  // A path ending in a separator names no file and fails with EINVAL.
  if (!ToNative(path, target) || IsPathSeparator(target.back())) {
    error = ErrorText(EINVAL);
    return false;
  }
  size_t slash = target.size();
  while (slash > 0 && !IsPathSeparator(target[slash - 1])) --slash;
  // Beside the target so that the move stays on one volume.
  const std::string base = target.substr(0, slash) + "." + target.substr(slash) + ".";
  std::string temporary;
  int failure = 0;
  HANDLE file = INVALID_HANDLE_VALUE;
  // For C:\d\a.txt the scratch file is C:\d\.a.txt.<six random>.tmp, with the unique part starting
  // at base.size().
  temporary = CreateUniquely(base + kUniquePart + ".tmp", base.size(), failure, [&file](const QelString& wide) {
    // Shared for deletion only, so that an interrupt can still remove it.
    file = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
    return file != INVALID_HANDLE_VALUE;
  });
  if (temporary.empty()) {
    error = ErrorText(failure);
    return false;
  }
  // From here until ForgetOnAbort, an abort removes the scratch file.
  Interrupt::RemoveOnAbort(temporary, false);
  // The data is flushed to disk before the move, so the target only ever receives complete
  // contents.
  const bool written = WriteAll(file, static_cast<const char*>(data), size) && FlushFileBuffers(file);
  if (!written) failure = ErrnoFromWindowsError(GetLastError());
  // The first failure wins; a close error is reported only when writing succeeded.
  if (!CloseHandle(file) && failure == 0) failure = ErrnoFromWindowsError(GetLastError());
  QelString from, to;
  if (failure == 0 && (!ToWide(temporary, from) || !ToWide(target, to))) failure = EINVAL;
  if (failure == 0 &&
      !MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0))) {
    failure = ErrnoFromWindowsError(GetLastError());
    // Windows says only "access denied" for a folder in the way.
    const DWORD found = GetFileAttributesW(to.c_str());
    if (failure == EACCES && found != INVALID_FILE_ATTRIBUTES && (found & FILE_ATTRIBUTE_DIRECTORY)) failure = EISDIR;
  }
  // On any failure the scratch file is removed; it is unregistered either way.
  if (failure != 0) DeleteNative(temporary);
  Interrupt::ForgetOnAbort(temporary);
  if (failure != 0) error = ErrorText(failure);
  return failure == 0;
}
#else
bool WriteAtomically(const wchar_t* path, const void* data, size_t size, bool replace, QelString& error) {
  std::string target;
  if (!ToNative(path, target) || target.back() == '/') {
    error = ErrorText(EINVAL);
    return false;
  }
  // "a.txt" gives folder "." and name "a.txt"; "/a.txt" gives "/"; "/d/a.txt" gives "/d" and
  // "a.txt".
  const size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  // Hidden, and beside the target so that the rename stays on one file system.
  const std::string base = (folder == "/" ? "" : folder) + "/." + name + ".";

  // Created exclusively and owner-only by the system, which picks the name.
  std::string temporary = base + kUniquePart + ".tmp";
  // 4 is the length of ".tmp" after the placeholder: "/d/a.txt" yields "/d/.a.txt.XXXXXX.tmp" with
  // the X replaced.
  const int fd = ::mkostemps(temporary.data(), 4, O_CLOEXEC);
  if (fd < 0) {
    error = ErrorText(errno);
    return false;
  }
  Interrupt::RemoveOnAbort(temporary, false);
  // After fsync, mkostemps' owner-only mode is widened to what an ordinary new file gets: 0666
  // minus the umask, 0644 under umask 022.
  const bool written = WriteAll(fd, static_cast<const char*>(data), size) && ::fsync(fd) == 0 &&
                       ::fchmod(fd, 0666 & ~CurrentUmask()) == 0;
  // && stops at the first failing call, so errno is that call's.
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
  // The rename is durable only once the folder entry is synced.
  SyncFolder(folder);
  return true;
}
#endif

// Message text for a POSIX errno value from the generic category.
QelString ErrorText(int errorNumber) { return QelFromUtf8(std::generic_category().message(errorNumber)); }

}  // namespace File

namespace Folder {

// A new folder named prefix plus six unique characters in parent (default: the temporary folder);
// empty on any failure.
QelString CreateUnique(const wchar_t* parent, const wchar_t* prefix) {
  std::string base, start, end;
  if (!NameParts(parent, prefix, nullptr, base, start, end)) return {};
  std::string path = base + start + kUniquePart;
#ifdef _WIN32
  // It inherits the permissions of `parent`: the user's own temporary folder
  // by default.
  int error = 0;
  path = CreateUniquely(path, base.size() + start.size(), error,
                        [](const QelString& wide) { return CreateDirectoryW(wide.c_str(), nullptr) != 0; });
  if (path.empty()) return {};
#else
  // mkdtemp creates the folder owner-only.
  if (::mkdtemp(path.data()) == nullptr) return {};
#endif
  return QelFromUtf8(path);
}

#ifdef _WIN32
namespace {

// Must run right after the failing call, before anything else changes the last error.
bool IsGone() noexcept {
  const DWORD failure = GetLastError();
  return failure == ERROR_FILE_NOT_FOUND || failure == ERROR_PATH_NOT_FOUND;
}

// Removes `path` and, for a real folder, what it holds. A link or junction
// is removed itself, never what it points to.
bool RemoveTree(const QelString& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return IsGone();
  // Read-only entries cannot be deleted, so the flag is cleared first.
  if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return DeleteFileW(path.c_str()) || IsGone();
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    // Children are collected first and removed after FindClose, so deletions do not disturb the
    // enumeration.
    std::vector<QelString> children;
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
      try {
        do {
          const QelStringView name(entry.cFileName);
          if (name != L"." && name != L"..") children.push_back(path + L"\\" + entry.cFileName);
        } while (FindNextFileW(find, &entry));
      } catch (...) {
        // The search handle is closed before an allocation failure propagates.
        FindClose(find);
        throw;
      }
      FindClose(find);
    }
    // Child results are not checked; a leftover child makes RemoveDirectoryW fail on the non-empty
    // folder.
    for (const QelString& child : children) RemoveTree(child);
  }
  return RemoveDirectoryW(path.c_str()) || IsGone();
}

}  // namespace
#endif

// True when nothing is left at the path afterwards, including when nothing was there.
bool RemoveAll(const wchar_t* path) noexcept {
  std::string native;
  if (!ToNative(path, native)) return false;
  Interrupt::ForgetOnAbort(native);
  QelUtils::TempFiles::ForgetInside(native);
#ifdef _WIN32
  try {
    QelString folder(path);
    while (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
    return RemoveTree(folder);
  } catch (const std::bad_alloc&) {
    return false;
  }
#else
  // remove_all deletes symbolic links themselves, never what they point to.
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::path(native), ec);
  struct stat info {};
  // remove_all's error is ignored; lstat decides, so a dangling link still counts as present.
  return ::lstat(native.c_str(), &info) != 0 && errno == ENOENT;
#endif
}

#ifdef _WIN32
bool IsWritable(const wchar_t* path, QelString& error) {
  std::string native;
  const DWORD attributes = ToNative(path, native) ? GetFileAttributesW(path) : INVALID_FILE_ATTRIBUTES;
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    error = File::ErrorText(ENOENT);
    return false;
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    error = File::ErrorText(ENOTDIR);
    return false;
  }
  // Permissions are lists of rules here: only trying tells.
  while (!native.empty() && IsPathSeparator(native.back())) native.pop_back();
  // Probe name ".qel-probe-" plus six unique characters, the last six of the pattern.
  const std::string pattern = native + kPathSeparator + ".qel-probe-" + kUniquePart;
  int failure = 0;
  const std::string probe =
      CreateUniquely(pattern, pattern.size() - (sizeof(kUniquePart) - 1), failure, [](const QelString& wide) {
        // Delete-on-close removes the probe as soon as the handle closes, so nothing is left
        // behind.
        HANDLE file =
            CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (file == INVALID_HANDLE_VALUE) return false;
        CloseHandle(file);
        return true;
      });
  if (probe.empty()) {
    error = File::ErrorText(failure);
    return false;
  }
  return true;
}
#else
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
  // access checks the real user's rights: W_OK to add entries, X_OK to reach them.
  if (::access(native.c_str(), W_OK | X_OK) != 0) {
    error = File::ErrorText(errno);
    return false;
  }
  return true;
}
#endif

}  // namespace Folder

namespace Environment {

std::optional<std::string> Get(const char* name) {
#ifdef _WIN32
  // The wide value is converted, so one that cannot become UTF-8 reads as unset.
  const wchar_t* value = _wgetenv(QelFromUtf8(name).c_str());
  if (value == nullptr) return std::nullopt;
  std::string utf8;
  if (!QelTryToUtf8(QelStringView(value), utf8)) return std::nullopt;
  return utf8;
#else
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
#endif
}

bool Set(const char* name, const std::optional<std::string>& value) {
#ifdef _WIN32
  // An empty value removes the variable on Windows.
  QelString wideValue;
  // nullopt leaves the wide value empty, which removes the variable too.
  if (value && !QelTryFromUtf8(*value, wideValue)) return false;
  return _wputenv_s(QelFromUtf8(name).c_str(), wideValue.c_str()) == 0;
#else
  if (!value) return ::unsetenv(name) == 0;
  return ::setenv(name, value->c_str(), 1) == 0;
#endif
}

// The variable the system's temporary folder is taken from.
const char* TempFolderVariable() noexcept {
#ifdef _WIN32
  return "TMP";
#else
  return "TMPDIR";
#endif
}

}  // namespace Environment

namespace Console {

#ifdef _WIN32
void PrepareOutput() noexcept {
  // Sets UTF-8 output and enables escape sequences on each console stream; GetConsoleMode fails on
  // redirected streams, which are left alone.
  SetConsoleOutputCP(CP_UTF8);
  for (const DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    const HANDLE console = GetStdHandle(which);
    DWORD mode = 0;
    if (GetConsoleMode(console, &mode)) SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  }
}

bool IsTerminal(StandardStream stream) noexcept {
  switch (stream) {
    case StandardStream::kInput:
      return _isatty(_fileno(stdin)) != 0;
    case StandardStream::kOutput:
      return _isatty(_fileno(stdout)) != 0;
    case StandardStream::kError:
      return _isatty(_fileno(stderr)) != 0;
  }
  return false;
}

int ErrorTerminalWidth() noexcept {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
  // Width of the visible window, not of the buffer; 0 when stderr is no console.
  return info.srWindow.Right - info.srWindow.Left + 1;
}
#else
// Nothing to prepare outside Windows.
void PrepareOutput() noexcept {}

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
  // 0 when stderr is no terminal or its size is unknown.
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}
#endif

}  // namespace Console
}  // namespace SystemIO
