// The process-wide cache of successful replies without files. Internal.
#pragma once

#include <QelPlatform/QelString.h>

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace QelWebService {

// Entries are keyed by base URL, token, command, request name and body
// text, and live for the lifetime given when stored. Only replies to requests
// that are safe to repeat belong here. Thread-safe.
class ReplyCache {
 public:
  struct Reply {
    QelString body;
    QelString error;
  };

  static ReplyCache& Instance();
  static std::string MakeKey(const std::string& baseUrl, const std::string& token, const std::string& command,
                             const std::string& request, const std::string& body);

  // The live reply under `key`, if its request was sent after `askedAfter`.
  std::optional<Reply> Find(const std::string& key, std::chrono::steady_clock::time_point askedAfter);
  // `asked` is when the request went out: a reply is as fresh as its
  // request, whenever it arrived.
  void Store(const std::string& key, Reply reply, std::chrono::steady_clock::time_point asked,
             std::chrono::milliseconds lifetime);
  void Clear();

 private:
  using Clock = std::chrono::steady_clock;
  struct Entry {
    Reply reply;
    Clock::time_point asked;
    Clock::time_point expires;
  };
  // Past this many entries the expired ones go, then the oldest.
  static constexpr size_t kMaxEntries = 64;

  std::mutex m_mutex;
  std::map<std::string, Entry> m_entries;
};

}  // namespace QelWebService
