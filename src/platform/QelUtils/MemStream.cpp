/*
 * Gives a Stream over a caller's block of memory: OpenOnRef wraps the pointer and size in a
 * MemStreamImpl, which copies bytes out from a cursor and refuses every write.
 */
#include <QelUtils/Stream.h>

#include <cstring>

#include "StreamImpl.h"

namespace QelUtils {

namespace {

class MemStreamImpl final : public StreamImpl {
 public:
  MemStreamImpl(const void* data, size_t size) noexcept
      : m_data(static_cast<const unsigned char*>(data)), m_size(size) {}

  bool IsOpen() const noexcept override { return m_open; }
  uint64_t GetSize() const noexcept override { return m_size; }

  bool Read(void* buffer, uint64_t size) noexcept override {
    // m_position never exceeds m_size, so the subtraction cannot wrap; a read past the end fails
    // whole and moves nothing, e.g. 3 bytes at position 8 of 10.
    if (size > m_size - m_position) return false;
    std::memcpy(buffer, m_data + m_position, static_cast<size_t>(size));
    m_position += static_cast<size_t>(size);
    return true;
  }

  // The memory is the caller's and read-only.
  bool Write(const void*, uint64_t) noexcept override { return false; }

  uint64_t GetPosition() const noexcept override { return m_position; }

  bool SetPosition(uint64_t position) noexcept override {
    // Seeking to exactly m_size is allowed; any nonzero read then fails.
    if (position > m_size) return false;
    m_position = static_cast<size_t>(position);
    return true;
  }

  bool Close() noexcept override {
    m_open = false;
    return true;
  }

 private:
  // Borrowed: the memory must outlive every Stream copy that reads through it.
  const unsigned char* m_data;
  size_t m_size;
  size_t m_position = 0;
  bool m_open = true;
};

}  // namespace

Stream MemStream::OpenOnRef(const void* data, size_t size) noexcept {
  // Null is accepted only with size zero; null with a size gives an empty Stream, which tests
  // false.
  if (data == nullptr && size != 0) return Stream();
  return Stream(std::make_shared<MemStreamImpl>(data, size));
}

}  // namespace QelUtils
