/*
 * Keeps a registry of files created under temporary names, each held open until its name is
 * opened. Remember records a file's identity and takes its descriptor. Take removes the entry and
 * hands back the identity and descriptor for comparison, while Forget and ForgetInside just drop
 * entries. One mutex guards the map and the count of open descriptors. Past kMaxHeld open
 * descriptors, the oldest entry's descriptor is closed first.
 */
#include "TempFiles.h"

#include <sys/stat.h>

#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>

#include "PathSeparators.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace QelUtils::TempFiles {

namespace {

// On Windows the descriptors belong to the C runtime, so they are closed with _close.
void CloseDescriptor(int fd) noexcept {
#ifdef _WIN32
  _close(fd);
#else
  ::close(fd);
#endif
}

// Names are normally opened at once. Past this many waiting, the oldest
// gives up its descriptor and keeps only its identity, so that names never
// opened cannot use up the process's descriptors.
constexpr size_t kMaxHeld = 64;

struct Entry {
  Identity identity;
  HeldFile held;
  uint64_t order;  // when it was remembered, oldest lowest
};

struct Registry {
  std::mutex mutex;
  std::unordered_map<std::string, Entry> created;
  size_t held = 0;  // entries whose descriptor is still open
  // Each new entry takes this counter's value as its order, then the counter is raised.
  uint64_t next = 0;
};

// Never destroyed: files may be deleted from other static destructors at
// process exit.
Registry& GetRegistry() noexcept {
  // Placement new into static storage means no destructor runs at exit. Initialising the
  // function-local static is thread-safe.
  alignas(Registry) static unsigned char storage[sizeof(Registry)];
  static Registry* registry = ::new (storage) Registry();
  return *registry;
}

using Iterator = std::unordered_map<std::string, Entry>::iterator;

// `held` is lowered only for an open descriptor, so it keeps counting open ones. The descriptor
// moves into the result, so the caller decides when it closes.
Created Remove(Registry& registry, Iterator entry) noexcept {
  if (entry->second.held.IsOpen()) --registry.held;
  Created created{entry->second.identity, std::move(entry->second.held)};
  registry.created.erase(entry);
  return created;
}

// Scans for the open entry with the lowest order. That entry keeps its identity but loses its
// descriptor. Nothing happens when no descriptor is open.
void ReleaseOldest(Registry& registry) noexcept {
  auto oldest = registry.created.end();
  for (auto it = registry.created.begin(); it != registry.created.end(); ++it) {
    if (it->second.held.IsOpen() && (oldest == registry.created.end() || it->second.order < oldest->second.order)) {
      oldest = it;
    }
  }
  if (oldest == registry.created.end()) return;
  // The move assignment closes the old descriptor.
  oldest->second.held = HeldFile(-1);
  --registry.held;
}

// Whether `path` lies below `folder`, whichever separators either uses.
bool IsInside(const std::string& path, const std::string& folder) noexcept {
  // Trailing separators are trimmed, so "/tmp/" and "/tmp" both give a length of 4. Then "/tmp/a"
  // passes (size 6 > 5, and a separator at index 4), "/tmp/" fails the size check, and "/tmpx/a"
  // fails the separator check.
  size_t length = folder.size();
  while (length > 0 && IsPathSeparator(folder[length - 1])) --length;
  if (path.size() <= length + 1 || !IsPathSeparator(path[length])) return false;
  for (size_t i = 0; i < length; ++i) {
    if (path[i] != folder[i] && !(IsPathSeparator(path[i]) && IsPathSeparator(folder[i]))) return false;
  }
  return true;
}

}  // namespace

// The moved-from object gets -1, so only one of the two closes the descriptor.
HeldFile::HeldFile(HeldFile&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

HeldFile& HeldFile::operator=(HeldFile&& other) noexcept {
  // Guards against self-assignment, which would close the descriptor being kept.
  if (this != &other) {
    if (m_fd >= 0) CloseDescriptor(m_fd);
    m_fd = std::exchange(other.m_fd, -1);
  }
  return *this;
}

HeldFile::~HeldFile() {
  if (m_fd >= 0) CloseDescriptor(m_fd);
}

std::optional<Identity> IdentityOf(int fd) noexcept {
#ifdef _WIN32
  BY_HANDLE_FILE_INFORMATION info{};
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &info)) return std::nullopt;
  // The file index comes in two 32-bit halves, joined into one 64-bit value.
  return Identity{info.dwVolumeSerialNumber, (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
#else
  struct stat info {};
  if (fstat(fd, &info) != 0) return std::nullopt;
  return Identity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
#endif
}

bool Remember(const std::string& path, int fd) {
  // Taking `fd` first closes it on every early return, including when its identity cannot be read.
  HeldFile held(fd);
  const std::optional<Identity> known = IdentityOf(fd);
  if (!known) return false;
  const Identity identity = *known;
  Registry& registry = GetRegistry();
  std::lock_guard lock(registry.mutex);
  // A name handed out again: the file it had before is gone.
  if (const auto previous = registry.created.find(path); previous != registry.created.end()) {
    Remove(registry, previous);
  }
  // Checked before inserting, so at most kMaxHeld descriptors stay open afterwards.
  if (registry.held >= kMaxHeld) ReleaseOldest(registry);
  registry.created.emplace(path, Entry{identity, std::move(held), registry.next++});
  ++registry.held;
  return true;
}

std::optional<Created> Take(const std::string& path) noexcept {
  Registry& registry = GetRegistry();
  std::lock_guard lock(registry.mutex);
  const auto found = registry.created.find(path);
  if (found == registry.created.end()) return std::nullopt;
  return Remove(registry, found);
}

void ForgetInside(const std::string& folder) noexcept {
  Registry& registry = GetRegistry();
  std::lock_guard lock(registry.mutex);
  for (auto it = registry.created.begin(); it != registry.created.end();) {
    // `it++` moves on before erase invalidates the removed entry.
    if (IsInside(it->first, folder))
      Remove(registry, it++);
    else
      ++it;
  }
}

void Forget(const std::string& path) noexcept {
  Registry& registry = GetRegistry();
  std::lock_guard lock(registry.mutex);
  if (const auto found = registry.created.find(path); found != registry.created.end()) Remove(registry, found);
}

}  // namespace QelUtils::TempFiles
