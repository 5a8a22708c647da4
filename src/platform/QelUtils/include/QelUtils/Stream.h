// Streams of the suite's utility library: a value type over a file or over
// borrowed memory. Copies share the same underlying file or memory and its
// position, so a stream and its copies belong to one thread at a time.
//
//   QelUtils::Stream s = QelUtils::FileStream::OpenForRead(path.c_str());
//   std::vector<uint8_t> bytes(s.GetSize());
//   if (s && s.Read(bytes.data(), bytes.size())) { ... }
#pragma once

#include <QelPlatform/QelString.h>
#include <QelUtils/Export.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace QelUtils {

class StreamImpl;

class QELUTILS_API Stream {
 public:
  Stream() noexcept;  // closed
  explicit Stream(std::shared_ptr<StreamImpl> impl) noexcept;
  Stream(const Stream&) noexcept;
  Stream(Stream&&) noexcept;
  Stream& operator=(const Stream&) noexcept;
  Stream& operator=(Stream&&) noexcept;
  ~Stream();

  // True when the stream is open.
  explicit operator bool() const noexcept;
  // Total size in bytes; 0 for a closed stream.
  uint64_t GetSize() const noexcept;
  // Reads exactly `size` bytes from the current position; false (and the
  // position unspecified) when fewer are available or the read fails.
  bool Read(void* buffer, uint64_t size) noexcept;
  // Writes all `size` bytes at the current position; false on any failure
  // (including a stream opened for reading only or over borrowed memory).
  bool Write(const void* data, uint64_t size) noexcept;
  uint64_t GetPosition() const noexcept;
  bool SetPosition(uint64_t position) noexcept;
  // Closes the underlying file for every copy. False when closing reports
  // an error: some file systems write back only then, so what was written
  // may be incomplete although every Write succeeded. Closing a closed
  // stream does nothing and returns true; a stream closed by its destructor
  // reports nothing, so a writer that needs to know calls Close.
  bool Close() noexcept;

 private:
  std::shared_ptr<StreamImpl> m_impl;
};

struct QELUTILS_API FileStream {
  // Creates (or truncates) the file for writing; a closed stream on failure.
  // A name from SystemIO::Path::GetTempFileNameW, not yet opened nor
  // deleted, opens only the very file that was created with it: a link,
  // another file or nothing found under the name instead is a failure, and
  // is left as it is.
  static Stream Create(const wchar_t* path) noexcept;
  // Opens an existing file for reading; a closed stream on failure.
  static Stream OpenForRead(const wchar_t* path) noexcept;
  // The same, with the system's reason for a failure in `reason` (e.g. "No
  // such file or directory"; a folder gives "Is a directory").
  static Stream OpenForRead(const wchar_t* path, QelString& reason);
};

struct QELUTILS_API MemStream {
  // A read-only stream over the caller's bytes, without copying them. The
  // bytes must outlive the stream and every copy of it.
  static Stream OpenOnRef(const void* data, size_t size) noexcept;
};

}  // namespace QelUtils
