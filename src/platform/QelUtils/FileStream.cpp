#include <QelPlatform/QelString.h>
#include <QelUtils/FileFaults.h>
#include <QelUtils/Stream.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "StreamImpl.h"
#include "TempFiles.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include "WindowsErrors.h"
#else
#include <unistd.h>
#endif

namespace QelUtils {

namespace {

// Largest single read or write; the kernel caps them near 2 GiB anyway.
constexpr uint64_t kMaxChunk = 1u << 30;

std::atomic<int> g_closeFailures{0};

bool TakeInjectedCloseFailure() noexcept {
  int left = g_closeFailures.load();
  while (left > 0 && !g_closeFailures.compare_exchange_weak(left, left - 1)) {
  }
  return left > 0;
}

#ifdef _WIN32
// The C runtime's descriptors over handles of our own, always binary and with
// 64-bit offsets.
using Offset = int64_t;
long ReadSome(int fd, void* buffer, size_t size) { return _read(fd, buffer, static_cast<unsigned>(size)); }
long WriteSome(int fd, const void* data, size_t size) { return _write(fd, data, static_cast<unsigned>(size)); }
Offset Seek(int fd, Offset offset, int whence) { return _lseeki64(fd, offset, whence); }
int CloseDescriptor(int fd) { return _close(fd); }
int64_t DescriptorSize(int fd) {
  struct _stat64 info {};
  return _fstat64(fd, &info) == 0 ? info.st_size : -1;
}
#else
using Offset = off_t;
long ReadSome(int fd, void* buffer, size_t size) { return ::read(fd, buffer, size); }
long WriteSome(int fd, const void* data, size_t size) { return ::write(fd, data, size); }
Offset Seek(int fd, Offset offset, int whence) { return ::lseek(fd, offset, whence); }
int CloseDescriptor(int fd) { return ::close(fd); }
int64_t DescriptorSize(int fd) {
  struct stat info {};
  return fstat(fd, &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
}
#endif

class FileStreamImpl final : public StreamImpl {
 public:
  explicit FileStreamImpl(int fd) noexcept : m_fd(fd) {}
  ~FileStreamImpl() override { Close(); }
  FileStreamImpl(const FileStreamImpl&) = delete;
  FileStreamImpl& operator=(const FileStreamImpl&) = delete;

  bool IsOpen() const noexcept override { return m_fd >= 0; }

  uint64_t GetSize() const noexcept override {
    const int64_t size = DescriptorSize(m_fd);
    return size < 0 ? 0 : static_cast<uint64_t>(size);
  }

  bool Read(void* buffer, uint64_t size) noexcept override {
    auto* p = static_cast<unsigned char*>(buffer);
    while (size > 0) {
      const long n = ReadSome(m_fd, p, static_cast<size_t>(size < kMaxChunk ? size : kMaxChunk));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;  // error, or the file ended early
      p += n;
      size -= static_cast<uint64_t>(n);
    }
    return true;
  }

  bool Write(const void* data, uint64_t size) noexcept override {
    const auto* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
      const long n = WriteSome(m_fd, p, static_cast<size_t>(size < kMaxChunk ? size : kMaxChunk));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      p += n;
      size -= static_cast<uint64_t>(n);
    }
    return true;
  }

  uint64_t GetPosition() const noexcept override {
    const Offset position = Seek(m_fd, 0, SEEK_CUR);
    return position < 0 ? 0 : static_cast<uint64_t>(position);
  }

  bool SetPosition(uint64_t position) noexcept override {
    if (position > static_cast<uint64_t>(std::numeric_limits<Offset>::max())) return false;
    return Seek(m_fd, static_cast<Offset>(position), SEEK_SET) >= 0;
  }

  bool Close() noexcept override {
    if (m_fd < 0) return true;
    // No retry on EINTR: the descriptor is released either way, and another
    // thread may already have been given the same number.
    const bool closed = CloseDescriptor(std::exchange(m_fd, -1)) == 0;
    return !TakeInjectedCloseFailure() && closed;
  }

 private:
  int m_fd;
};

// A path that cannot be spelled in UTF-8 names no file of ours.
bool ToNative(const wchar_t* path, std::string& native) {
  return path != nullptr && QelTryToUtf8(QelStringView(path), native) && !native.empty();
}

#ifdef _WIN32
enum OpenMode { kRead, kCreate, kReopenCreated };

// `error` gets the errno of a failure, 0 on success. Others may delete or
// rename the file while it is open, as on POSIX; a reopened temporary file
// follows no link.
int OpenDescriptor(const std::string& native, OpenMode mode, int& error) noexcept {
  QelString wide;
  if (!QelTryFromUtf8(native, wide)) {
    error = ENOENT;
    return -1;
  }
  const DWORD access = mode == kRead ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
  const DWORD disposition = mode == kRead ? OPEN_EXISTING : mode == kCreate ? CREATE_ALWAYS : TRUNCATE_EXISTING;
  const DWORD flags = FILE_ATTRIBUTE_NORMAL | (mode == kReopenCreated ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  HANDLE handle = CreateFileW(wide.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              disposition, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD failure = GetLastError();
    // A folder is refused as access denied; say what it is.
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    error = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)
                ? EISDIR
                : ErrnoFromWindowsError(failure);
    return -1;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), (mode == kRead ? _O_RDONLY : _O_RDWR) | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    error = EMFILE;
    return -1;
  }
  error = 0;
  return fd;
}

Stream Open(const std::string& native, OpenMode mode, int& error) noexcept {
  const int fd = OpenDescriptor(native, mode, error);
  if (fd < 0) return Stream();
  return Stream(std::make_shared<FileStreamImpl>(fd));
}

Stream Open(const std::string& native, OpenMode mode) noexcept {
  int error = 0;
  return Open(native, mode, error);
}

// See the POSIX branch below; the identity is the volume and file index, and
// the open truncates only an existing file.
Stream OpenCreated(const std::string& native, const TempFiles::Identity& created) noexcept {
  int error = 0;
  const int fd = OpenDescriptor(native, kReopenCreated, error);
  if (fd < 0) return Stream();
  if (TempFiles::IdentityOf(fd) != created) {
    _close(fd);
    return Stream();
  }
  return Stream(std::make_shared<FileStreamImpl>(fd));
}

constexpr OpenMode kOpenRead = kRead;
constexpr OpenMode kOpenCreate = kCreate;
#else
int OpenDescriptor(const std::string& native, int flags) noexcept {
  int fd = -1;
  do {
    fd = ::open(native.c_str(), flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// `error` gets the errno of a failure, 0 on success.
Stream Open(const std::string& native, int flags, int& error) noexcept {
  const int fd = OpenDescriptor(native, flags);
  if (fd < 0) {
    error = errno;
    return Stream();
  }
  // A folder opens for reading on POSIX but is no file to stream.
  struct stat info {};
  const bool statted = fstat(fd, &info) == 0;
  error = !statted ? errno : S_ISDIR(info.st_mode) ? EISDIR : 0;
  if (error != 0) {
    ::close(fd);
    return Stream();
  }
  return Stream(std::make_shared<FileStreamImpl>(fd));
}

Stream Open(const std::string& native, int flags) noexcept {
  int error = 0;
  return Open(native, flags, error);
}

// A file made by the temporary-name function, opened again by its name. The
// name lies in a shared folder, so what is there now may have been put in
// its place: the open follows no link and neither creates nor truncates, and
// only the regular file that was created is accepted and then emptied.
// `created` still holds that file open, so its identity cannot have been
// handed on to another file.
Stream OpenCreated(const std::string& native, const TempFiles::Identity& created) noexcept {
  const int fd = OpenDescriptor(native, O_RDWR | O_NOFOLLOW);
  if (fd < 0) return Stream();
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || static_cast<uint64_t>(info.st_dev) != created.device ||
      static_cast<uint64_t>(info.st_ino) != created.inode || ::ftruncate(fd, 0) != 0) {
    ::close(fd);
    return Stream();
  }
  return Stream(std::make_shared<FileStreamImpl>(fd));
}

constexpr int kOpenRead = O_RDONLY;
constexpr int kOpenCreate = O_RDWR | O_CREAT | O_TRUNC;
#endif

}  // namespace

void FileFaults::FailNextCloses(int count) noexcept { g_closeFailures.store(count > 0 ? count : 0); }

// Read-write, so that a caller may read back what it wrote.
Stream FileStream::Create(const wchar_t* path) noexcept {
  std::string native;
  if (!ToNative(path, native)) return Stream();
  if (const std::optional<TempFiles::Created> created = TempFiles::Take(native)) {
    return OpenCreated(native, created->identity);
  }
  return Open(native, kOpenCreate);
}

Stream FileStream::OpenForRead(const wchar_t* path) noexcept {
  std::string native;
  if (!ToNative(path, native)) return Stream();
  return Open(native, kOpenRead);
}

Stream FileStream::OpenForRead(const wchar_t* path, QelString& reason) {
  std::string native;
  int error = ENOENT;  // a name that cannot be spelled names no file
  Stream stream = ToNative(path, native) ? Open(native, kOpenRead, error) : Stream();
  reason = stream ? QelString() : QelFromUtf8(std::generic_category().message(error));
  return stream;
}

}  // namespace QelUtils
