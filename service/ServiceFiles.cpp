/*
 * Stores result files per owner in oldest-first deques under one mutex, reading the clock before
 * locking. Only Add removes expired files; Get checks expiry itself, so an expired file is never
 * handed out even before the next Add.
 */
#include "ServiceFiles.h"

#include <iterator>

#include "ReferenceService.h"

namespace QelService {

ServiceFiles::ServiceFiles(Clock clock) : m_clock(std::move(clock)) {
  if (!m_clock) m_clock = [] { return std::chrono::steady_clock::now(); };
}

bool ServiceFiles::Expired(const File& file, std::chrono::steady_clock::time_point now) const {
  // Strictly greater: a file exactly at its retention age is still served.
  return now - file.made > kResultFileRetention;
}

void ServiceFiles::Add(const std::string& owner, std::string id, std::string bytes) {
  const auto now = m_clock();
  std::lock_guard lock(m_mutex);
  for (auto account = m_files.begin(); account != m_files.end();) {
    std::deque<File>& files = account->second;
    while (!files.empty() && Expired(files.front(), now)) files.pop_front();
    account = files.empty() ? m_files.erase(account) : std::next(account);
  }
  std::deque<File>& files = m_files[owner];
  files.push_back(File{std::move(id), now, std::move(bytes)});
  while (files.size() > kMaxFilesPerAccount) files.pop_front();
}

std::optional<std::string> ServiceFiles::Get(const std::string& owner, const std::string& id) const {
  const auto now = m_clock();
  std::lock_guard lock(m_mutex);
  const auto account = m_files.find(owner);
  if (account == m_files.end()) return std::nullopt;
  for (const File& file : account->second) {
    if (file.id == id && !Expired(file, now)) return file.bytes;
  }
  return std::nullopt;
}

}  // namespace QelService
