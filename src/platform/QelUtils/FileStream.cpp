#include <QelUtils/Stream.h>

#include <QelPlatform/QelString.h>
#include <QelUtils/FileFaults.h>

#include "StreamImpl.h"
#include "TempFiles.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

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

class FileStreamImpl final : public StreamImpl {
 public:
  explicit FileStreamImpl(int fd) noexcept : m_fd(fd) {}
  ~FileStreamImpl() override { Close(); }
  FileStreamImpl(const FileStreamImpl&) = delete;
  FileStreamImpl& operator=(const FileStreamImpl&) = delete;

  bool IsOpen() const noexcept override { return m_fd >= 0; }

  uint64_t GetSize() const noexcept override {
    struct stat info {};
    if (fstat(m_fd, &info) != 0 || info.st_size < 0) return 0;
    return static_cast<uint64_t>(info.st_size);
  }

  bool Read(void* buffer, uint64_t size) noexcept override {
    auto* p = static_cast<unsigned char*>(buffer);
    while (size > 0) {
      const ssize_t n = ::read(m_fd, p, static_cast<size_t>(size < kMaxChunk ? size : kMaxChunk));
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
      const ssize_t n = ::write(m_fd, p, static_cast<size_t>(size < kMaxChunk ? size : kMaxChunk));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      p += n;
      size -= static_cast<uint64_t>(n);
    }
    return true;
  }

  uint64_t GetPosition() const noexcept override {
    const off_t position = ::lseek(m_fd, 0, SEEK_CUR);
    return position < 0 ? 0 : static_cast<uint64_t>(position);
  }

  bool SetPosition(uint64_t position) noexcept override {
    if (position > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return false;
    return ::lseek(m_fd, static_cast<off_t>(position), SEEK_SET) >= 0;
  }

  bool Close() noexcept override {
    if (m_fd < 0) return true;
    // No retry on EINTR: the descriptor is released either way, and another
    // thread may already have been given the same number.
    const bool closed = ::close(std::exchange(m_fd, -1)) == 0;
    return !TakeInjectedCloseFailure() && closed;
  }

 private:
  int m_fd;
};

// A path that cannot be spelled in UTF-8 names no file of ours.
bool ToNative(const wchar_t* path, std::string& native) {
  return path != nullptr && QelTryToUtf8(QelStringView(path), native) && !native.empty();
}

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

}  // namespace

void FileFaults::FailNextCloses(int count) noexcept { g_closeFailures.store(count > 0 ? count : 0); }

// Read-write, so that a caller may read back what it wrote.
Stream FileStream::Create(const wchar_t* path) noexcept {
  std::string native;
  if (!ToNative(path, native)) return Stream();
  if (const std::optional<TempFiles::Created> created = TempFiles::Take(native)) {
    return OpenCreated(native, created->identity);
  }
  return Open(native, O_RDWR | O_CREAT | O_TRUNC);
}

Stream FileStream::OpenForRead(const wchar_t* path) noexcept {
  std::string native;
  if (!ToNative(path, native)) return Stream();
  return Open(native, O_RDONLY);
}

Stream FileStream::OpenForRead(const wchar_t* path, QelString& reason) {
  std::string native;
  int error = ENOENT;  // a name that cannot be spelled names no file
  Stream stream = ToNative(path, native) ? Open(native, O_RDONLY, error) : Stream();
  reason = stream ? QelString() : QelFromUtf8(std::generic_category().message(error));
  return stream;
}

}  // namespace QelUtils
