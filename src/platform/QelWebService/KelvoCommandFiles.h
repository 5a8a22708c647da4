// The files of one message: uploads added by the caller, downloads the
// layer stored. Internal; callers see IKelvoCommandFiles.
#pragma once

#include <QelWebService/KelvoCommand.h>

#include <map>
#include <mutex>
#include <vector>

#include "OwnedFile.h"

namespace QelWebService {

class KelvoCommandFiles final : public IKelvoCommandFiles {
 public:
  struct Upload {
    QelString name;
    QelUtils::Stream stream;
  };

  KelvoCommandFiles() = default;
  KelvoCommandFiles(const KelvoCommandFiles&) = delete;
  KelvoCommandFiles& operator=(const KelvoCommandFiles&) = delete;

  // False for an empty name or a closed stream.
  bool AddFile(const QelString& name, QelUtils::Stream stream) override;
  bool GetFilePath(const QelString& name, QelString& path) override;

  // The uploads in the order added.
  std::vector<Upload> GetUploads() const;
  bool HasDownloads() const;
  // Takes a downloaded file: it is deleted with this object, or at once if
  // adopting it fails. A file already under `name` is replaced and deleted.
  void AdoptDownload(const QelString& name, OwnedFile file);

 private:
  mutable std::mutex m_mutex;
  std::vector<Upload> m_uploads;
  std::map<QelString, OwnedFile> m_downloads;  // deleted with this object
};

}  // namespace QelWebService
