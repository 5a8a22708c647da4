#include "DownloadFolder.h"

#include <QelUtils/Interrupt.h>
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
  if (m_path.empty()) MakeFolder();
  return m_path;
}

void DownloadFolder::MakeFolder() {
  m_path = SystemIO::Folder::CreateUnique(SystemIO::Path::GetTempFolder().c_str(), L"qelgenai-");
  // A host that ends abruptly on a second interrupt still leaves nothing behind.
  if (!m_path.empty()) SystemIO::Interrupt::RemoveOnAbort(QelToUtf8(m_path), true);
}

OwnedFile DownloadFolder::CreateFile() {
  std::lock_guard lock(m_mutex);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (m_path.empty()) {
      MakeFolder();
      if (m_path.empty()) return {};
    }
    QelString file = SystemIO::Path::GetTempFileNameW(m_path.c_str(), L"reply-", nullptr);
    if (!file.empty()) {
      SystemIO::Interrupt::RemoveOnAbort(QelToUtf8(file), false);
      return OwnedFile(std::move(file));
    }
    // The folder may have been swept away by a temp cleaner: make a new one.
    m_abandoned.push_back(std::move(m_path));
    m_path.clear();
  }
  return {};
}

}  // namespace QelWebService
