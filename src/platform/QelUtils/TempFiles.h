// Files created by the temporary-name function, remembered until they are
// opened by name, so that the open can prove it reached the very file that
// was created and not something put in its place. Internal to QelUtils;
// thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace QelUtils::TempFiles {

// Device and inode; on Windows the volume serial number and file index.
struct Identity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const Identity&) const = default;
};

// The identity of the open file `fd`; none when it cannot be read.
std::optional<Identity> IdentityOf(int fd) noexcept;

// An open descriptor of a created file. While it is open the file's inode
// cannot be freed, so no other file can turn up under the same identity.
class HeldFile {
 public:
  explicit HeldFile(int fd) noexcept : m_fd(fd) {}
  HeldFile(HeldFile&& other) noexcept;
  HeldFile& operator=(HeldFile&& other) noexcept;
  ~HeldFile();
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

  bool IsOpen() const noexcept { return m_fd >= 0; }

 private:
  int m_fd;
};

struct Created {
  Identity identity;
  HeldFile held;  // keep alive until the identity has been compared
};

// Takes over `fd`, just created at `path`; false (and `fd` closed) when its
// identity cannot be read.
bool Remember(const std::string& path, int fd);
// What was remembered for `path`, which is forgotten then: one open per name
// handed out.
std::optional<Created> Take(const std::string& path) noexcept;
void Forget(const std::string& path) noexcept;
// Forgets every name inside `folder`, about to be removed: a held file
// cannot leave its folder on Windows until it is closed.
void ForgetInside(const std::string& folder) noexcept;

}  // namespace QelUtils::TempFiles
