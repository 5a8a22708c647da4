// The web-service command layer: a command (a class derived from
// CKelvoCommand naming itself with GetCommandName) creates requests, sends
// them to the online service and hands back replies. Every failure comes back
// as a reply with m_bSuccess false and a user-readable m_error; a failed
// exchange never throws.
//
//   KelvoCommandRequest request = command.CreateRequest(L"list");
//   request.SetSafeToRepeat(true);  // a listing: may be retried and cached
//   KelvoCommandResponse reply = command.SendCommand(request);
//   if (reply.m_bSuccess) Use(reply.m_body);
#pragma once

#include <QelPlatform/QelString.h>
#include <QelUtils/Json.h>
#include <QelUtils/Stream.h>
#include <QelWebService/Export.h>

#include <chrono>
#include <memory>

namespace QelWebService {

enum class WSRequestType : int { Get = 0, Post = 1 };

// The files of a request (uploads) or of a reply (downloads).
class QELWEBSERVICE_API IKelvoCommandFiles {
 public:
  // Adds an upload under `name`. The stream (and the memory or file behind
  // it) must stay valid until the request has been sent.
  virtual bool AddFile(const QelString& name, QelUtils::Stream stream) = 0;
  // The local path of a returned file; false when there is none by that name.
  virtual bool GetFilePath(const QelString& name, QelString& path) = 0;

 protected:
  ~IKelvoCommandFiles() = default;
};

class KelvoCommandFiles;

// Holds the files of a message. Copies share them.
class QELWEBSERVICE_API KelvoCommandFilesMessage {
 public:
  KelvoCommandFilesMessage();
  std::shared_ptr<IKelvoCommandFiles> GetFiles() const;
  // The layer's own view of the same files.
  const std::shared_ptr<KelvoCommandFiles>& GetFilesImpl() const noexcept { return m_files; }

 private:
  std::shared_ptr<KelvoCommandFiles> m_files;
};

class QELWEBSERVICE_API KelvoCommandRequest : public KelvoCommandFilesMessage {
 public:
  KelvoCommandRequest(QelString commandName, QelString requestName);
  void SetBody(const Json::Object& body);
  const Json::Object& GetBody() const noexcept { return m_body; }
  const QelString& GetCommandName() const noexcept { return m_commandName; }
  const QelString& GetRequestName() const noexcept { return m_requestName; }

  // Marks a request that changes nothing on the service (a listing, a
  // count), set by the code that builds it. Only such a request is tried
  // again after a failed connection or a busy service, and only its reply
  // is ever taken from or kept in the reply cache. Off by default: a request
  // that may cost the user something reaches the service exactly once.
  void SetSafeToRepeat(bool safe) noexcept { m_safeToRepeat = safe; }
  bool IsSafeToRepeat() const noexcept { return m_safeToRepeat; }

  // Only a cached reply to a request sent after `time` may answer this one;
  // otherwise it is sent, and its reply cached afresh. By default any cached
  // reply may.
  void SetCachedAfter(std::chrono::steady_clock::time_point time) noexcept { m_cachedAfter = time; }
  std::chrono::steady_clock::time_point GetCachedAfter() const noexcept { return m_cachedAfter; }

 private:
  QelString m_commandName;
  QelString m_requestName;
  Json::Object m_body;
  bool m_safeToRepeat = false;
  std::chrono::steady_clock::time_point m_cachedAfter{};
};

struct QELWEBSERVICE_API KelvoCommandResponse {
  bool m_bSuccess = false;
  QelString m_body;
  QelString m_error;
  // Returned files; they stay on disk while any copy of the reply (or its
  // files pointer) is alive, and are removed with the last one.
  KelvoCommandFilesMessage m_files;
};

// The interface of every web-service command. The virtual operations keep
// this slot order.
class QELWEBSERVICE_API IKelvoWebService {
 public:
  virtual bool PreprocessRequest(WSRequestType type, const Json::Object& body, QelString& error) = 0;
  virtual QelString GetCommandName() const = 0;
  virtual bool RunCommand(const Json::Object& body) = 0;
  virtual bool FirstTimeSetup(const Json::Object& body, QelString& error) = 0;
  virtual bool Startup(const Json::Object& body, QelString& error) = 0;
  virtual bool Update(const Json::Object& body, QelString& error) = 0;
  virtual QelString EncodeUrl(const QelString& url) const = 0;
  virtual bool Process(const KelvoCommandRequest& request, KelvoCommandResponse& response) = 0;
  virtual bool IsServiceDiscontinued() = 0;
  virtual QelString GetCommandVersion() = 0;

 protected:
  ~IKelvoWebService() = default;
};

// Where returned files live: a folder of the layer's own under the system
// temporary folder, removed when the process ends normally.
class QELWEBSERVICE_API CWebServiceFiles : public IKelvoWebService {
 public:
  static QelString GetDownloadFolder();
};

class QELWEBSERVICE_API CKelvoCommand : public CWebServiceFiles {
 public:
  // Defaults: no preprocessing, nothing to run or set up, URLs unchanged,
  // Process does nothing and returns false, never discontinued, version "1".
  bool PreprocessRequest(WSRequestType type, const Json::Object& body, QelString& error) override;
  QelString GetCommandName() const override;
  bool RunCommand(const Json::Object& body) override;
  bool FirstTimeSetup(const Json::Object& body, QelString& error) override;
  bool Startup(const Json::Object& body, QelString& error) override;
  bool Update(const Json::Object& body, QelString& error) override;
  QelString EncodeUrl(const QelString& url) const override;
  bool Process(const KelvoCommandRequest& request, KelvoCommandResponse& response) override;
  bool IsServiceDiscontinued() override;
  QelString GetCommandVersion() override;

  // A request of this command with the given name and an empty body.
  KelvoCommandRequest CreateRequest(const QelString& name) const;
  // Sends the request and blocks until the reply (or failure) is complete.
  // A request marked safe to repeat may be answered from the process-wide
  // reply cache.
  KelvoCommandResponse SendCommand(KelvoCommandRequest& request);
  // As SendCommand with `body` under `name`, never reading or writing the
  // cache. `safeToRepeat` marks the request as SetSafeToRepeat does.
  KelvoCommandResponse SendCommandNoCache(const Json::Object& body, const QelString& name, bool safeToRepeat = false);
};

}  // namespace QelWebService
