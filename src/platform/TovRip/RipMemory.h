// Pixel memory of owned images: zeroed, and for large images mapped so the
// system can back it with huge pages. Fresh 4 KiB pages cost a fault each on
// first touch, which for a large image outweighs copying it
// (docs/performance.md).
#pragma once

#include <cstddef>
#include <cstdint>

namespace TovRip {

class PixelBuffer {
 public:
  PixelBuffer() noexcept = default;
  // Memory of `size` bytes, zeroed when `clear` is set (large blocks come
  // zeroed anyway); empty (Data() null) when out of memory.
  static PixelBuffer Allocate(size_t size, bool clear) noexcept;

  PixelBuffer(PixelBuffer&& other) noexcept;
  PixelBuffer& operator=(PixelBuffer&& other) noexcept;
  PixelBuffer(const PixelBuffer&) = delete;
  PixelBuffer& operator=(const PixelBuffer&) = delete;
  ~PixelBuffer();

  uint8_t* Data() const noexcept { return m_data; }

 private:
  void Release() noexcept;

  uint8_t* m_data = nullptr;
  size_t m_mappedSize = 0;  // non-zero when m_data is a mapping of this size
};

}  // namespace TovRip
