// The resident memory of this process, for tests that watch it grow.
// Linux only (read from /proc/self/status); nullopt elsewhere or when it
// cannot be read, and tests then skip their memory check.
#pragma once

#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace QelTest {

inline std::optional<uint64_t> ResidentBytes() {
#if defined(__linux__)
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) != 0) continue;
    std::istringstream fields(line.substr(6));
    uint64_t kib = 0;
    if (fields >> kib) return kib * 1024;
  }
#endif
  return std::nullopt;
}

}  // namespace QelTest
