#include "KelvoCommandFiles.h"

#include <QelUtils/SystemIO.h>

namespace QelWebService {

KelvoCommandFiles::~KelvoCommandFiles() {
  for (const auto& [name, path] : m_downloads) SystemIO::File::Delete(path.c_str());
}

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
  path = it->second;
  return true;
}

std::vector<KelvoCommandFiles::Upload> KelvoCommandFiles::GetUploads() const {
  std::lock_guard lock(m_mutex);
  return m_uploads;
}

bool KelvoCommandFiles::HasUploads() const {
  std::lock_guard lock(m_mutex);
  return !m_uploads.empty();
}

bool KelvoCommandFiles::HasDownloads() const {
  std::lock_guard lock(m_mutex);
  return !m_downloads.empty();
}

void KelvoCommandFiles::AdoptDownload(const QelString& name, QelString path) {
  std::lock_guard lock(m_mutex);
  auto [it, added] = m_downloads.try_emplace(name, path);
  if (!added) {
    SystemIO::File::Delete(it->second.c_str());
    it->second = std::move(path);
  }
}

}  // namespace QelWebService
