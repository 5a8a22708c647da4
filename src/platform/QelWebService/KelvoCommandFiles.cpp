/*
 * Guards one message's uploads and downloads with one mutex, so callers adding uploads and the
 * layer adopting downloads may be on different threads.
 */
#include "KelvoCommandFiles.h"

namespace QelWebService {

bool KelvoCommandFiles::AddFile(const QelString& name, QelUtils::Stream stream) {
  if (name.empty() || !stream) return false;
  std::lock_guard lock(m_mutex);
  m_uploads.push_back(Upload{name, std::move(stream)});
  return true;
}

bool KelvoCommandFiles::GetFilePath(const QelString& name, QelString& path) {
  std::lock_guard lock(m_mutex);
  const auto it = m_downloads.find(name);
  if (it == m_downloads.end()) return false;
  path = it->second.GetPath();
  return true;
}

std::vector<KelvoCommandFiles::Upload> KelvoCommandFiles::GetUploads() const {
  std::lock_guard lock(m_mutex);
  // Returns the vector by value while the lock is held, so later AddFile calls leave it unchanged.
  return m_uploads;
}

bool KelvoCommandFiles::HasDownloads() const {
  std::lock_guard lock(m_mutex);
  return !m_downloads.empty();
}

void KelvoCommandFiles::AdoptDownload(const QelString& name, OwnedFile file) {
  std::lock_guard lock(m_mutex);
  // An existing entry is move-assigned over, and OwnedFile's move assignment deletes the old file
  // first.
  m_downloads.insert_or_assign(name, std::move(file));
}

}  // namespace QelWebService
