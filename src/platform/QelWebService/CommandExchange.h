// One request of a command, from the settings to the finished reply: the
// HTTP request, retries, the reply envelope, file downloads and the cache.
// Internal to the command layer.
#pragma once

#include <QelWebService/KelvoCommand.h>
#include <QelWebService/ServiceSettings.h>
#include <QelWebService/Transport.h>

#include <memory>
#include <optional>
#include <string>

namespace QelWebService {

class KelvoCommandFiles;
class ServiceUrl;

class CommandExchange {
 public:
  // `commandVersion` goes into X-Command-Version. The settings, transport
  // and progress callback current now are used throughout.
  CommandExchange(const KelvoCommandRequest& request, const QelString& commandVersion, bool useCache);
  ~CommandExchange();
  CommandExchange(const CommandExchange&) = delete;
  CommandExchange& operator=(const CommandExchange&) = delete;

  // Blocks until done. Never throws for a failed exchange.
  KelvoCommandResponse Run();

 private:
  HttpResponse PerformWithRetries(const HttpRequest& http);
  // Sleeps, asking the progress callback; false when the host cancelled.
  bool WaitBeforeRetry(std::chrono::milliseconds delay);
  KelvoCommandResponse ReadReply(const HttpResponse& http);
  // Fetches one returned file into `files`; the error text on failure.
  std::optional<QelString> Download(const QelString& name, const std::string& url, KelvoCommandFiles& files);
  void AddCommonHeaders(HttpRequest& http) const;
  KelvoCommandResponse Failed(QelString error) const;
  // The error text without any trace of the token.
  QelString Scrub(QelString text) const;

  const KelvoCommandRequest& m_request;
  std::string m_commandVersion;
  bool m_useCache;
  ServiceSettings m_settings;
  std::unique_ptr<ServiceUrl> m_base;
  std::shared_ptr<ITransport> m_transport;
  ProgressCallback m_progress;
  std::string m_requestId;
};

}  // namespace QelWebService
