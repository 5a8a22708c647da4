/*
 * PixelBuffer owns pixel memory from one of two sources. On Linux, requests of at least 8 MiB get
 * an anonymous mapping aligned to, and advised for, 2 MiB huge pages. Smaller requests, other
 * platforms and refused mappings use malloc or calloc. A nonzero m_mappedSize means the memory is
 * released with munmap, zero means free, so the move operations and Release always move or reset
 * m_data and m_mappedSize together.
 */
#include "RipMemory.h"

#include <cstdlib>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace TovRip {
namespace {

#if defined(__linux__)
constexpr size_t kHugePage = size_t{2} << 20;
// Below this the heap's own, already touched memory is the better deal.
constexpr size_t kMapThreshold = size_t{8} << 20;

// An anonymous mapping (zeroed by the system) aligned to a huge page and
// marked for huge pages; null when the system refuses.
uint8_t* MapHuge(size_t size, size_t& mappedSize) noexcept {
  // Example: 9 MiB rounds to 10 MiB, and span is 12 MiB. The spare huge page guarantees that an
  // aligned start lies inside the mapping; trimming the head and tail then leaves exactly
  // `rounded` bytes mapped.
  const size_t rounded = (size + kHugePage - 1) & ~(kHugePage - 1);
  const size_t span = rounded + kHugePage;
  void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kHugePage - 1) & ~(uintptr_t{kHugePage} - 1);
  if (aligned > start) munmap(raw, aligned - start);
  const uintptr_t end = start + span;
  if (end > aligned + rounded) munmap(reinterpret_cast<void*>(aligned + rounded), end - (aligned + rounded));
  void* data = reinterpret_cast<void*>(aligned);
  madvise(data, rounded, MADV_HUGEPAGE);  // a hint: ignored where unsupported
  mappedSize = rounded;
  return static_cast<uint8_t*>(data);
}
#endif

}  // namespace

PixelBuffer PixelBuffer::Allocate(size_t size, bool clear) noexcept {
  PixelBuffer buffer;
#if defined(__linux__)
  // A mapping is zeroed by the system, so `clear` needs no extra work on this path.
  if (size >= kMapThreshold) {
    buffer.m_data = MapHuge(size, buffer.m_mappedSize);
    if (buffer.m_data) return buffer;
  }
#endif
  // A zero request becomes one byte, so a null result from malloc or calloc always means the
  // allocation failed.
  if (size == 0) size = 1;
  buffer.m_data = static_cast<uint8_t*>(clear ? std::calloc(size, 1) : std::malloc(size));
  return buffer;
}

PixelBuffer::PixelBuffer(PixelBuffer&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_mappedSize(std::exchange(other.m_mappedSize, 0)) {}

// The self-move check keeps Release from freeing memory that is about to be taken over.
PixelBuffer& PixelBuffer::operator=(PixelBuffer&& other) noexcept {
  if (this != &other) {
    Release();
    m_data = std::exchange(other.m_data, nullptr);
    m_mappedSize = std::exchange(other.m_mappedSize, 0);
  }
  return *this;
}

PixelBuffer::~PixelBuffer() { Release(); }

void PixelBuffer::Release() noexcept {
  if (m_data == nullptr) return;
#if defined(__linux__)
  if (m_mappedSize != 0) {
    munmap(m_data, m_mappedSize);
    m_data = nullptr;
    m_mappedSize = 0;
    return;
  }
#endif
  std::free(m_data);
  m_data = nullptr;
}

}  // namespace TovRip
