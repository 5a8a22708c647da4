// The resident memory of this process, for tests and benchmarks that watch
// it grow: on Linux from /proc/self/status, on Windows the working set.
// nullopt when it cannot be read, and callers then skip their memory check.
#pragma once

#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#ifdef _WIN32
// clang-format off
#include <windows.h>
#include <psapi.h>  // needs windows.h first
// clang-format on
#endif

namespace QelTest {

// AddressSanitizer's shadow memory and quarantine count as resident memory:
// memory checks skip themselves under it.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

namespace detail {

#ifdef _WIN32
inline std::optional<PROCESS_MEMORY_COUNTERS> Counters() {
  PROCESS_MEMORY_COUNTERS counters{};
  if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return std::nullopt;
  return counters;
}
#endif

inline std::optional<uint64_t> StatusBytes(const char* field) {
#ifdef _WIN32
  const std::optional<PROCESS_MEMORY_COUNTERS> counters = Counters();
  if (!counters) return std::nullopt;
  return std::string(field) == "VmHWM" ? counters->PeakWorkingSetSize : counters->WorkingSetSize;
#elif defined(__linux__)
  std::ifstream status("/proc/self/status");
  const std::string prefix = std::string(field) + ":";
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) != 0) continue;
    std::istringstream fields(line.substr(prefix.size()));
    uint64_t kib = 0;
    if (fields >> kib) return kib * 1024;
  }
#else
  (void)field;
#endif
  return std::nullopt;
}

}  // namespace detail

inline std::optional<uint64_t> ResidentBytes() { return detail::StatusBytes("VmRSS"); }

// The peak resident memory since the last ResetPeakResident().
inline std::optional<uint64_t> PeakResidentBytes() { return detail::StatusBytes("VmHWM"); }

// Sets the peak to the current resident memory; false when the system
// offers no way to (Linux: writing 5 to /proc/self/clear_refs; Windows has
// none for the peak working set).
inline bool ResetPeakResident() {
#if defined(__linux__)
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
#else
  return false;
#endif
}

}  // namespace QelTest
