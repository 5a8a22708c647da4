/*
 * Test HTTP transport that answers requests in-process from scripted reply queues. POST replies
 * are keyed by "command/request", taken from the two path segments after the last "/v1/", and GET
 * replies by URL path. Perform records each request, runs an optional hook outside the lock, then
 * takes the next reply for its key; a queue's last reply repeats, and a key with nothing scripted
 * gets a 404 "not scripted". Envelope turns a success flag, body, error and file list into JSON,
 * and scripting an Envelope also queues a GET reply for each of its files. ScopedScriptedTransport
 * installs a fresh transport with a fixed base URL and token for its scope and puts the previous
 * transport, settings and progress callback back afterwards.
 */
#include "ScriptedTransport.h"

#include <QelUtils/StringUtils.h>

#include <algorithm>
#include <cstdio>

namespace QelTest {
namespace {

using QelWebService::HttpResponse;

void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    switch (c) {
      // clang-format off
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      // clang-format on
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// "/v1/files/x" for "https://host:1/v1/files/x?q" or "/v1/files/x".
std::string PathOf(std::string_view url) {
  if (const size_t scheme = url.find("://"); scheme != std::string_view::npos) {
    const size_t slash = url.find('/', scheme + 3);
    url = slash == std::string_view::npos ? std::string_view("/") : url.substr(slash);
  }
  std::string path(url.substr(0, url.find_first_of("?#")));
  if (!path.starts_with('/')) path.insert(0, "/");  // relative to a base without a path prefix
  return path;
}

}  // namespace

Envelope Envelope::Success(std::string body) {
  Envelope envelope;
  envelope.body = std::move(body);
  return envelope;
}

Envelope Envelope::Failure(std::string error, std::string body) {
  Envelope envelope;
  envelope.success = false;
  envelope.error = std::move(error);
  envelope.body = std::move(body);
  return envelope;
}

// Rvalue-qualified so it can chain on a temporary, as in Envelope::Success(body).WithFile(...);
// `status` is what the file's later GET answers with.
Envelope Envelope::WithFile(std::string name, std::string bytes, std::string url, long status) && {
  ScriptedFile file;
  file.name = std::move(name);
  file.bytes = std::move(bytes);
  file.url = std::move(url);
  file.status = status;
  files.push_back(std::move(file));
  return std::move(*this);
}

RawReply RawReply::Status(long status, std::string body, QelWebService::HttpHeaders headers) {
  RawReply reply;
  reply.status = status;
  reply.body = std::move(body);
  reply.headers = std::move(headers);
  return reply;
}

RawReply RawReply::Failure(HttpResponse::Error error, std::string text) {
  RawReply reply;
  reply.error = error;
  reply.errorText = std::move(text);
  return reply;
}

// "success", "body" and "error" are always written, and a "files" object mapping each name to its
// URL only when there are files. Failure("bad", "") gives
// {"success":false,"body":"","error":"bad"}.
std::string Envelope::ToJson() const {
  std::string out = "{\"success\":";
  out += success ? "true" : "false";
  out += ",\"body\":";
  AppendJsonString(out, body);
  out += ",\"error\":";
  AppendJsonString(out, error);
  if (!files.empty()) {
    out += ",\"files\":{";
    for (size_t i = 0; i < files.size(); ++i) {
      if (i > 0) out += ',';
      AppendJsonString(out, files[i].name);
      out += ':';
      AppendJsonString(out, files[i].url);
    }
    out += '}';
  }
  out += '}';
  return out;
}

// Header names are matched case-insensitively in ASCII, the first match wins, and the result is
// null when the name is absent.
const std::string* RecordedRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (QelUtils::String::EqualsAsciiNoCase(key, name)) return &value;
  }
  return nullptr;
}

void ScriptedTransport::Reply(std::string command, std::string request, Envelope envelope) {
  {
    std::lock_guard lock(m_mutex);
    for (ScriptedFile& file : envelope.files) {
      // Files without a URL get "/v1/files/scripted-N", with N counting up per transport. The URL
      // is filled in before ToJson, so the JSON names the same path that the GET queue is keyed
      // by.
      if (file.url.empty()) file.url = "/v1/files/scripted-" + std::to_string(++m_nextFile);
      m_gets[PathOf(file.url)].push_back(RawReply::Status(file.status, file.bytes));
    }
  }
  Reply(std::move(command), std::move(request),
        RawReply::Status(200, envelope.ToJson(), {{"Content-Type", "application/json"}}));
}

void ScriptedTransport::Reply(std::string command, std::string request, RawReply reply) {
  std::lock_guard lock(m_mutex);
  // Builds the same "command/request" key that Perform builds for POSTs.
  m_posts[command + "/" + request].push_back(std::move(reply));
}

void ScriptedTransport::Serve(std::string path, RawReply reply) {
  std::lock_guard lock(m_mutex);
  // `path` must be in PathOf's form, with a leading slash and no query, or Perform's lookup will
  // not find it.
  m_gets[std::move(path)].push_back(std::move(reply));
}

void ScriptedTransport::SetHook(std::function<void(const RecordedRequest&)> hook) {
  std::lock_guard lock(m_mutex);
  m_hook = std::move(hook);
}

std::vector<RecordedRequest> ScriptedTransport::Requests() const {
  std::lock_guard lock(m_mutex);
  return m_requests;
}

size_t ScriptedTransport::Count() const {
  std::lock_guard lock(m_mutex);
  return m_requests.size();
}

// Only POSTs count here; CountGets counts GETs by path.
size_t ScriptedTransport::Count(std::string_view command, std::string_view request) const {
  std::lock_guard lock(m_mutex);
  return static_cast<size_t>(std::count_if(m_requests.begin(), m_requests.end(), [&](const RecordedRequest& r) {
    return r.method == "POST" && r.command == command && r.request == request;
  }));
}

size_t ScriptedTransport::CountGets(std::string_view path) const {
  std::lock_guard lock(m_mutex);
  return static_cast<size_t>(std::count_if(m_requests.begin(), m_requests.end(), [&](const RecordedRequest& r) {
    return r.method == "GET" && r.path == path;
  }));
}

void ScriptedTransport::ClearRequests() {
  std::lock_guard lock(m_mutex);
  m_requests.clear();
}

// Pops every reply except the last, which then answers each later request: a queue [A, B] gives A,
// B, B, B. Perform only calls this on a non-empty queue.
RawReply ScriptedTransport::Next(Queue& queue) {
  RawReply reply = queue.front();
  if (queue.size() > 1) queue.erase(queue.begin());
  return reply;
}

void ScriptedTransport::Perform(const QelWebService::HttpRequest& request, HttpResponse& response,
                                const QelWebService::BodySink& sink, const QelWebService::ProgressCallback& progress) {
  RecordedRequest recorded{.method = request.method,
                           .url = request.url,
                           .path = PathOf(request.url),
                           .command = {},
                           .request = {},
                           .headers = request.headers,
                           .body = request.body,
                           .parts = request.parts};
  // A command and request are set only when exactly two segments follow the last "/v1/":
  // "/v1/chat/send" gives "chat" and "send", while "/v1/files/a/b" leaves both empty.
  if (const size_t v1 = recorded.path.rfind("/v1/"); v1 != std::string::npos) {
    const std::string rest = recorded.path.substr(v1 + 4);
    if (const size_t slash = rest.find('/');
        slash != std::string::npos && rest.find('/', slash + 1) == std::string::npos) {
      recorded.command = rest.substr(0, slash);
      recorded.request = rest.substr(slash + 1);
    }
  }

  // Streamed parts are read here, as a network transport would send them.
  for (QelWebService::HttpPart& part : recorded.parts) {
    if (!part.reader) continue;
    // Each streamed part is read whole with one reader call from offset 0, and a size of 0 skips
    // the call. The reader is cleared so the recorded copy holds only data. A failed read ends
    // with a Source error naming the part, before the request is recorded.
    part.data.assign(static_cast<size_t>(part.size), '\0');
    const bool read = part.size == 0 || part.reader(0, part.data.data(), part.data.size());
    part.reader = nullptr;
    if (!read) {
      response = HttpResponse{};
      response.error = HttpResponse::Error::Source;
      response.errorText = part.name;
      return;
    }
  }

  // The hook is copied under the lock and called after it is released, so a hook can call
  // Requests, Reply or Serve without deadlocking.
  std::function<void(const RecordedRequest&)> hook;
  {
    std::lock_guard lock(m_mutex);
    m_requests.push_back(recorded);
    hook = m_hook;
  }
  if (hook) hook(recorded);

  RawReply reply = RawReply::Status(404, "not scripted");
  {
    std::lock_guard lock(m_mutex);
    // Every method other than GET is looked up in the POST table.
    auto& table = request.method == "GET" ? m_gets : m_posts;
    const std::string key = request.method == "GET" ? recorded.path : recorded.command + "/" + recorded.request;
    if (auto it = table.find(key); it != table.end() && !it->second.empty()) reply = Next(it->second);
  }

  response = HttpResponse{};
  // A scripted transport error takes precedence and leaves status, headers and body unset.
  if (reply.error != HttpResponse::Error::None) {
    response.error = reply.error;
    response.errorText = reply.errorText;
    return;
  }
  // The size limit is checked before progress or the sink see anything.
  if (reply.body.size() > request.maxBodyBytes) {
    response.error = HttpResponse::Error::TooLarge;
    response.errorText = "reply larger than allowed";
    return;
  }
  // One progress report is sent in the download phase, with the upload shown as complete and the
  // download as size of size; a false return cancels the request.
  if (progress) {
    const uint64_t sent = request.body.size();
    const uint64_t size = reply.body.size();
    const QelWebService::TransferProgress done{QelWebService::TransferProgress::Phase::Download, sent, sent, size,
                                               size};
    if (!progress(done)) {
      response.error = HttpResponse::Error::Cancelled;
      response.errorText = "cancelled";
      return;
    }
  }
  response.status = reply.status;
  response.headers = reply.headers;
  // With a sink, the body is delivered in one call, and an empty body is not passed on. A refusal
  // gives a Sink error, while status and headers stay set.
  if (sink) {
    if (!reply.body.empty() && !sink(reply.body.data(), reply.body.size())) {
      response.error = HttpResponse::Error::Sink;
      response.errorText = "cannot store the body";
    }
  } else {
    response.body = reply.body;
  }
}

// The previous transport, settings and progress callback are saved in the initialiser list before
// anything is replaced. The fixed base URL and token are installed next, the progress callback is
// removed, the reply cache is emptied, and the scripted transport is installed last.
ScopedScriptedTransport::ScopedScriptedTransport()
    : m_transport(std::make_shared<ScriptedTransport>()),
      m_previousTransport(QelWebService::GetTransport()),
      m_previousSettings(QelWebService::GetServiceSettings()),
      m_previousProgress(QelWebService::GetProgressCallback()) {
  QelWebService::ServiceSettings settings;
  settings.baseUrl = kBaseUrl;
  settings.token = kToken;
  QelWebService::SetServiceSettings(settings);
  QelWebService::SetProgressCallback({});
  QelWebService::ClearReplyCache();
  QelWebService::SetTransport(m_transport);
}

// The previous state is put back, and the reply cache is emptied so cached scripted replies do not
// reach later tests.
ScopedScriptedTransport::~ScopedScriptedTransport() {
  QelWebService::SetTransport(m_previousTransport);
  QelWebService::SetServiceSettings(m_previousSettings);
  QelWebService::SetProgressCallback(m_previousProgress);
  QelWebService::ClearReplyCache();
}

}  // namespace QelTest
