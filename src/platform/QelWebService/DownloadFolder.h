// The command layer's own folder for returned files, under the system
// temporary folder. Internal.
#pragma once

#include <QelPlatform/QelString.h>

#include <mutex>
#include <vector>

#include "OwnedFile.h"

namespace QelWebService {

// One per process, made on first use and removed with everything in it when
// the process ends normally (or the library is unloaded). Thread-safe.
class DownloadFolder {
 public:
  static DownloadFolder& Instance();

  // The folder, made if needed; "" when it cannot be made.
  QelString GetPath();
  // A new empty file in the folder, created exclusively with owner-only
  // permissions, with a name of the layer's own; empty on failure.
  OwnedFile CreateFile();

  DownloadFolder(const DownloadFolder&) = delete;
  DownloadFolder& operator=(const DownloadFolder&) = delete;

 private:
  DownloadFolder() = default;
  ~DownloadFolder();
  // A new folder in m_path; m_path stays "" when it cannot be made. Under the lock.
  void MakeFolder();

  std::mutex m_mutex;
  QelString m_path;
  std::vector<QelString> m_abandoned;  // earlier folders, removed at the end too
};

}  // namespace QelWebService
