#include "DownloadFolder.h"

#include <QelUtils/SystemIO.h>

namespace QelWebService {

DownloadFolder& DownloadFolder::Instance() {
  // Destroyed with the other statics at normal process end, which removes
  // the folder.
  static DownloadFolder folder;
  return folder;
}

DownloadFolder::~DownloadFolder() {
  std::lock_guard lock(m_mutex);
  if (!m_path.empty()) SystemIO::Folder::RemoveAll(m_path.c_str());
  for (const QelString& path : m_abandoned) SystemIO::Folder::RemoveAll(path.c_str());
}

QelString DownloadFolder::GetPath() {
  std::lock_guard lock(m_mutex);
  if (m_path.empty()) m_path = SystemIO::Folder::CreateUnique(SystemIO::Path::GetTempFolder().c_str(), L"qelgenai-");
  return m_path;
}

OwnedFile DownloadFolder::CreateFile() {
  std::lock_guard lock(m_mutex);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (m_path.empty()) {
      m_path = SystemIO::Folder::CreateUnique(SystemIO::Path::GetTempFolder().c_str(), L"qelgenai-");
      if (m_path.empty()) return {};
    }
    QelString file = SystemIO::Path::GetTempFileNameW(m_path.c_str(), L"reply-", nullptr);
    if (!file.empty()) return OwnedFile(std::move(file));
    // The folder may have been swept away by a temp cleaner: make a new one.
    m_abandoned.push_back(std::move(m_path));
    m_path.clear();
  }
  return {};
}

}  // namespace QelWebService
