#include "ReplyCache.h"

#include <QelWebService/ServiceSettings.h>

#include <algorithm>

namespace QelWebService {

ReplyCache& ReplyCache::Instance() {
  static ReplyCache cache;
  return cache;
}

std::string ReplyCache::MakeKey(const std::string& baseUrl, const std::string& token, const std::string& command,
                                const std::string& request, const std::string& body) {
  // Length-prefixed parts, so no two different requests share a key. The
  // token keeps two accounts in one process from sharing a reply.
  std::string key;
  for (const std::string* part : {&baseUrl, &token, &command, &request, &body}) {
    key += std::to_string(part->size());
    key += ':';
    key += *part;
  }
  return key;
}

std::optional<ReplyCache::Reply> ReplyCache::Find(const std::string& key, Clock::time_point askedAfter) {
  std::lock_guard lock(m_mutex);
  const auto it = m_entries.find(key);
  if (it == m_entries.end()) return std::nullopt;
  if (Clock::now() >= it->second.expires) {
    m_entries.erase(it);
    return std::nullopt;
  }
  // A tie counts as older: the caller asked for a reply newer than its mark.
  if (it->second.asked <= askedAfter) return std::nullopt;
  return it->second.reply;
}

void ReplyCache::Store(const std::string& key, Reply reply, Clock::time_point asked,
                       std::chrono::milliseconds lifetime) {
  if (lifetime <= std::chrono::milliseconds::zero()) return;
  lifetime = std::min<std::chrono::milliseconds>(lifetime, std::chrono::hours(24 * 366));  // no clock overflow
  const Clock::time_point now = Clock::now();
  std::lock_guard lock(m_mutex);
  if (m_entries.size() >= kMaxEntries && m_entries.find(key) == m_entries.end()) {
    std::erase_if(m_entries, [now](const auto& entry) { return now >= entry.second.expires; });
    if (m_entries.size() >= kMaxEntries) {
      const auto oldest = std::min_element(m_entries.begin(), m_entries.end(), [](const auto& a, const auto& b) {
        return a.second.expires < b.second.expires;
      });
      m_entries.erase(oldest);
    }
  }
  m_entries.insert_or_assign(key, Entry{std::move(reply), asked, now + lifetime});
}

void ReplyCache::Clear() {
  std::lock_guard lock(m_mutex);
  m_entries.clear();
}

void ClearReplyCache() { ReplyCache::Instance().Clear(); }

}  // namespace QelWebService
