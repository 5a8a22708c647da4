// A file on disk with one owner, removed when the owner goes unless it was
// handed on. Internal to the command layer.
#pragma once

#include <QelPlatform/QelString.h>

#include <utility>

namespace QelWebService {

// Move-only. Whatever ends a transfer (a failure, a cancel, an exception),
// the file goes with the last owner; an empty OwnedFile owns nothing.
class OwnedFile {
 public:
  OwnedFile() noexcept = default;
  explicit OwnedFile(QelString path) noexcept : m_path(std::move(path)) {}
  ~OwnedFile();
  OwnedFile(OwnedFile&& other) noexcept;
  OwnedFile& operator=(OwnedFile&& other) noexcept;
  OwnedFile(const OwnedFile&) = delete;
  OwnedFile& operator=(const OwnedFile&) = delete;

  const QelString& GetPath() const noexcept { return m_path; }
  bool IsEmpty() const noexcept { return m_path.empty(); }

 private:
  void Remove() noexcept;

  QelString m_path;
};

}  // namespace QelWebService
