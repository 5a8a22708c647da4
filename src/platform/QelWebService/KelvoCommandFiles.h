// The files of one message: uploads added by the caller, downloads the
// layer stored. Internal; callers see IKelvoCommandFiles.
#pragma once

#include <QelWebService/KelvoCommand.h>

#include <map>
#include <mutex>
#include <vector>

namespace QelWebService {

class KelvoCommandFiles final : public IKelvoCommandFiles {
 public:
  struct Upload {
    QelString name;
    QelUtils::Stream stream;
  };

  KelvoCommandFiles() = default;
  // Deletes the downloaded files this object owns.
  ~KelvoCommandFiles();
  KelvoCommandFiles(const KelvoCommandFiles&) = delete;
  KelvoCommandFiles& operator=(const KelvoCommandFiles&) = delete;

  // False for an empty name or a closed stream.
  bool AddFile(const QelString& name, QelUtils::Stream stream) override;
  bool GetFilePath(const QelString& name, QelString& path) override;

  // The uploads in the order added.
  std::vector<Upload> GetUploads() const;
  bool HasUploads() const;
  bool HasDownloads() const;
  // Takes ownership of a downloaded file: it is deleted with this object.
  void AdoptDownload(const QelString& name, QelString path);

 private:
  mutable std::mutex m_mutex;
  std::vector<Upload> m_uploads;
  std::map<QelString, QelString> m_downloads;  // name -> local path
};

}  // namespace QelWebService
