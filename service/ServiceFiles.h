// The reference service's result files, kept in memory for their accounts
// to download.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace QelService {

// Thread-safe. A file stays for kResultFileRetention (ReferenceService.h)
// whatever other accounts store meanwhile; only its own account's newer
// files can push it out, past kMaxFilesPerAccount.
class ServiceFiles {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  static constexpr size_t kMaxFilesPerAccount = 32;

  // `clock` gives the current time; empty: the steady clock.
  explicit ServiceFiles(Clock clock);

  // Keeps `bytes` under `id` for the account of `owner`; drops every file
  // that has expired.
  void Add(const std::string& owner, std::string id, std::string bytes);
  // The bytes of `id` when `owner` made it and it has not expired.
  std::optional<std::string> Get(const std::string& owner, const std::string& id) const;

 private:
  struct File {
    std::string id;
    std::chrono::steady_clock::time_point made;
    std::string bytes;
  };

  bool Expired(const File& file, std::chrono::steady_clock::time_point now) const;

  Clock m_clock;
  mutable std::mutex m_mutex;
  std::map<std::string, std::deque<File>> m_files;  // by owner, oldest first
};

}  // namespace QelService
