// The bytes of one complete PNG file, owned. Empty means the encoding failed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace AITools {

class PngData {
 public:
  PngData() = default;
  explicit PngData(std::vector<uint8_t> bytes) noexcept : m_bytes(std::move(bytes)) {}

  bool IsEmpty() const noexcept { return m_bytes.empty(); }
  // Valid while this object lives and is not moved from.
  const uint8_t* Data() const noexcept { return m_bytes.data(); }
  size_t Size() const noexcept { return m_bytes.size(); }
  std::vector<uint8_t> TakeBytes() && noexcept { return std::move(m_bytes); }

 private:
  std::vector<uint8_t> m_bytes;
};

}  // namespace AITools
