// A transport for unit tests: answers requests from a script instead of the
// network and records every request it sees.
//
//   QelTest::ScopedScriptedTransport transport;  // installed with a base URL and token
//   transport->Reply("GenAI", "list", QelTest::Envelope::Success(R"({"models":[]})"));
//   transport->Reply("GenAI", "run", QelTest::Envelope::Success(R"({"credits":3})").WithFile("dst_image", png));
//   transport->Reply("Credits", "count", QelTest::RawReply::Status(503));
//   ... code under test ...
//   EXPECT_EQ(transport->Count("GenAI", "list"), 1u);
#pragma once

#include <QelWebService/ServiceSettings.h>
#include <QelWebService/Transport.h>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace QelTest {

// A returned file of a scripted envelope.
struct ScriptedFile {
  std::string name;   // the envelope's "files" key, e.g. "dst_image"
  std::string bytes;  // what the download of `url` gets
  // Empty: a fresh path "/v1/files/scripted-<n>" is used. Otherwise sent as
  // written; its path part (after scheme://host:port; a relative path gets a
  // leading '/') serves `bytes`.
  std::string url;
  long status = 200;  // HTTP status of the download
};

// A reply envelope: {"success":..,"body":..,"error":..,"files":{..}}.
struct Envelope {
  bool success = true;
  std::string body;
  std::string error;
  std::vector<ScriptedFile> files;

  static Envelope Success(std::string body);
  static Envelope Failure(std::string error, std::string body = {});
  // Adds a returned file served with `bytes` (at a made-up path unless `url`
  // is given) and the download status `status`.
  Envelope WithFile(std::string name, std::string bytes, std::string url = {}, long status = 200) &&;
  std::string ToJson() const;
};

// A raw answer: any status, headers and body text, or a transport failure.
struct RawReply {
  long status = 200;
  std::string body;
  QelWebService::HttpHeaders headers;
  QelWebService::HttpResponse::Error error = QelWebService::HttpResponse::Error::None;
  std::string errorText;  // for a transport failure

  static RawReply Status(long status, std::string body = {}, QelWebService::HttpHeaders headers = {});
  // A transport failure such as Error::Connect or Error::Timeout.
  static RawReply Failure(QelWebService::HttpResponse::Error error, std::string text);
};

struct RecordedRequest {
  std::string method;
  std::string url;
  std::string path;     // the URL's path, e.g. "/v1/GenAI/list"
  std::string command;  // "GenAI" for ".../v1/GenAI/list", else ""
  std::string request;  // "list" for ".../v1/GenAI/list", else ""
  QelWebService::HttpHeaders headers;
  std::string body;                            // the JSON body of a plain POST
  std::vector<QelWebService::HttpPart> parts;  // a multipart body's parts, in order

  // The first header of that name (case-insensitive), or nullptr.
  const std::string* Header(std::string_view name) const;
};

class ScriptedTransport final : public QelWebService::ITransport {
 public:
  // Queues the answer to the next POST of .../v1/{command}/{request}. Each
  // request takes the oldest queued answer; the last one keeps answering.
  // Unscripted requests get HTTP 404 without an envelope.
  void Reply(std::string command, std::string request, Envelope envelope);
  void Reply(std::string command, std::string request, RawReply reply);
  // Queues the answer to the next GET of `path` (same queueing rules).
  void Serve(std::string path, RawReply reply);
  // Called with each request before it is answered, outside the lock (to
  // block a request, or count threads).
  void SetHook(std::function<void(const RecordedRequest&)> hook);

  std::vector<RecordedRequest> Requests() const;
  size_t Count() const;
  size_t Count(std::string_view command, std::string_view request) const;
  // GET requests of that path.
  size_t CountGets(std::string_view path) const;
  void ClearRequests();

  void Perform(const QelWebService::HttpRequest& request, QelWebService::HttpResponse& response,
               const QelWebService::BodySink& sink, const QelWebService::ProgressCallback& progress) override;

 private:
  using Queue = std::vector<RawReply>;
  RawReply Next(Queue& queue);

  mutable std::mutex m_mutex;
  std::map<std::string, Queue> m_posts;  // "command/request"
  std::map<std::string, Queue> m_gets;   // path
  std::vector<RecordedRequest> m_requests;
  std::function<void(const RecordedRequest&)> m_hook;
  size_t m_nextFile = 0;
};

// Installs a fresh ScriptedTransport for its lifetime, with settings that
// point at kBaseUrl with kToken (other settings default, no environment) and
// an empty reply cache; restores the previous transport, settings and
// progress callback, and clears the cache again, when it goes.
class ScopedScriptedTransport {
 public:
  static constexpr const char* kBaseUrl = "https://service.test";
  static constexpr const char* kToken = "scripted-token-7c1e";

  ScopedScriptedTransport();
  ~ScopedScriptedTransport();
  ScopedScriptedTransport(const ScopedScriptedTransport&) = delete;
  ScopedScriptedTransport& operator=(const ScopedScriptedTransport&) = delete;

  ScriptedTransport* operator->() const noexcept { return m_transport.get(); }
  ScriptedTransport& operator*() const noexcept { return *m_transport; }
  const std::shared_ptr<ScriptedTransport>& Get() const noexcept { return m_transport; }

 private:
  std::shared_ptr<ScriptedTransport> m_transport;
  std::shared_ptr<QelWebService::ITransport> m_previousTransport;
  QelWebService::ServiceSettings m_previousSettings;
  QelWebService::ProgressCallback m_previousProgress;
};

}  // namespace QelTest
