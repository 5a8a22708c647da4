/*
 * Runs a local HTTP service that imitates a generation API: it authenticates bearer tokens, keeps
 * per-token credit accounts, serves a model catalogue, runs image jobs through a pluggable
 * RunHandler and stores results for download. Impl owns all state. Start loads the catalogue,
 * registers routes, binds the port and starts the server loop on its own thread. Stop ends the
 * loop and joins the thread, and Wait blocks until the loop has ended. Requests are checked twice:
 * headers and announced body size are checked before the body is read, then the routed handler
 * authenticates again, parses the body and dispatches by command and name.
 */
#include "ReferenceService.h"

#include <QelUtils/StringUtils.h>
#include <QelUtils/SystemNet.h>
#include <httplib.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <thread>

#include "SampleCatalog.h"
#include "ServiceAccounts.h"
#include "ServiceCatalog.h"
#include "ServiceFiles.h"
#include "ServiceServer.h"

namespace QelService {
namespace {

// Largest catalogue document read from disk.
constexpr std::streamoff kMaxCatalogBytes = std::streamoff{16} << 20;
// Shared by BodyRefusal and the error handler, so an announced oversize and a body cut off by the
// payload limit give the same answer.
constexpr const char* kBodyTooLarge = "The request body is too large";

// Each 32-bit draw supplies 8 digits, low nibble first. Example: 32 digits need 4 draws and 24
// need 3.
std::string RandomHex(size_t digits) {
  std::random_device random;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  while (text.size() < digits) {
    const unsigned value = random();
    for (int shift = 0; shift < 32 && text.size() < digits; shift += 4) text += kHex[(value >> shift) & 0xf];
  }
  return text;
}

// {"success":..,"body":..,"error":..,"files":{..}}; "body" and "files" only
// when given.
std::string MakeEnvelope(bool success, const std::optional<std::string>& body, const std::string& error,
                         const std::optional<std::pair<std::string, std::string>>& file = std::nullopt) {
  // Builds the JSON envelope every API answer uses. body and file values are sent as JSON strings,
  // even when they hold JSON text such as CreditsBody's.
  Json::Object envelope;
  envelope.AddValue(L"success", Json(success));
  if (body) envelope.AddValue(L"body", QelFromUtf8(*body));
  // A failure always carries an "error" key, even an empty one. A success carries it only when
  // text is given.
  if (!error.empty() || !success) envelope.AddValue(L"error", QelFromUtf8(error));
  if (file) {
    Json::Object files;
    files.AddValue(QelFromUtf8(file->first), QelFromUtf8(file->second));
    envelope.AddValue(L"files", Json(std::move(files)));
  }
  return Json(std::move(envelope)).ToUtf8();
}

void Answer(httplib::Response& response, int status, const std::string& envelope) {
  response.status = status;
  response.set_content(envelope, "application/json");
}

void Refuse(httplib::Response& response, int status, const std::string& error) {
  Answer(response, status, MakeEnvelope(false, std::nullopt, error));
}

// One timeout applies to the headers, body reads and writes alike.
ConnectionLimits ConnectionLimitsOf(const ReferenceService::Options& options) {
  ConnectionLimits limits;
  limits.headTimeout = options.readTimeout;
  limits.readTimeout = options.readTimeout;
  limits.writeTimeout = options.readTimeout;
  return limits;
}

// Example: 150 gives {"credits":150}, which MakeEnvelope then embeds as a string.
std::string CreditsBody(int64_t credits) { return "{\"credits\":" + std::to_string(credits) + "}"; }

// Same rule as the run handler's Flag: only a JSON true requires a source image.
bool NeedsSource(const Json::Object& model) {
  const Json* value = model.GetValue(L"needs_source");
  return value != nullptr && value->IsBool() && value->GetBool();
}

// The token of "Bearer <token>": the scheme in any letter case, then one
// or more blanks.
std::optional<std::string_view> BearerToken(std::string_view header) {
  constexpr std::string_view kScheme = "bearer";
  if (header.size() <= kScheme.size() ||
      !QelUtils::String::EqualsAsciiNoCase(header.substr(0, kScheme.size()), kScheme)) {
    return std::nullopt;
  }
  const std::string_view rest = header.substr(kScheme.size());
  const size_t start = rest.find_first_not_of(" \t");
  // start == 0 means no blank followed the scheme, as in "Bearerabc". npos means only blanks
  // followed. Trailing blanks stay part of the token.
  if (start == 0 || start == std::string_view::npos) return std::nullopt;
  return rest.substr(start);
}

// What is wrong with the body a request announces, before any of it is
// read: only a POST has one, and it must come with its length,
// uncompressed, within `maxBytes`. The status and error text, or nullopt
// when the body may be read.
std::optional<std::pair<int, std::string>> BodyRefusal(const httplib::Request& request, size_t maxBytes) {
  // GET and HEAD carry no body and pass. Any method other than POST is refused with 405 before the
  // body check.
  if (request.method == "GET" || request.method == "HEAD") return std::nullopt;
  if (request.method != "POST") return std::make_pair(405, "Method not allowed");
  const std::string encoding = request.get_header_value("Content-Encoding");
  if (!encoding.empty() && !QelUtils::String::EqualsAsciiNoCase(encoding, "identity")) {
    return std::make_pair(415, "The request body must not be compressed");
  }
  // Without a length the body would be read until the client stops.
  if (request.has_header("Transfer-Encoding") || !request.has_header("Content-Length")) {
    return std::make_pair(411, "The request body needs a Content-Length");
  }
  const std::string length = request.get_header_value("Content-Length");
  uint64_t bytes = 0;
  const auto [end, error] = std::from_chars(length.data(), length.data() + length.size(), bytes);
  // Lengths too large even for uint64_t, and those over maxBytes, both count as too large. This
  // comparison runs before the trailing-character check, so "999999999999x" reports too large.
  if (error == std::errc::result_out_of_range || (error == std::errc() && bytes > maxBytes)) {
    return std::make_pair(400, kBodyTooLarge);
  }
  // Leading junk, signs and trailing characters such as "12abc" are malformed lengths.
  if (error != std::errc() || end != length.data() + length.size()) return std::make_pair(400, "Bad request");
  return std::nullopt;
}

// A POST body: plain JSON, or multipart with a "body" part and file parts.
struct PostedRequest {
  Json::Object body;
  std::optional<std::string> sourceImage;
};

}  // namespace

// Private state behind ReferenceService. The mutex-guarded members are shared between the caller's
// thread, the server thread and the worker threads.
class ReferenceService::Impl {
 public:
  explicit Impl(Options options)
      : m_options(std::move(options)), m_files(m_options.clock), m_server(ConnectionLimitsOf(m_options)) {
    // Without a configured token a random 32-digit one is made and registered with the starting
    // credits.
    m_token = m_options.token.empty() ? RandomHex(32) : m_options.token;
    m_accounts.Set(m_token, ServiceAccount{m_options.startingCredits, m_options.legalNoticeAccepted});
  }

  int Start();
  void Stop();
  void Wait();

  Options m_options;
  std::string m_token;
  ServiceAccounts m_accounts;
  ServiceFiles m_files;

  // The members above the mutex are either set only in the constructor or, as the accounts and
  // files are, called without it.
  mutable std::mutex m_mutex;  // guards everything below
  std::optional<ServiceCatalog> m_catalog;
  RunHandler m_runHandler;
  std::string m_lastError;
  int m_port = 0;
  bool m_started = false;
  bool m_stopped = false;
  std::condition_variable m_stoppedChanged;

  ServiceServer m_server;
  // Written by the socket-options callback during bind and read by Start to widen the listen
  // queue.
  SystemIO::Net::Socket m_listenSocket = SystemIO::Net::kNoSocket;
  std::thread m_thread;

 private:
  void Route();
  httplib::Server::HandlerResponse CheckBeforeBody(const httplib::Request& request, httplib::Response& response) const;
  std::optional<std::string> Authorize(const httplib::Request& request, httplib::Response& response) const;
  static std::optional<PostedRequest> ReadPost(const httplib::Request& request, httplib::Response& response);
  void HandleCommand(const std::string& token, const std::string& command, const std::string& name,
                     const PostedRequest& posted, httplib::Response& response);
  void HandleRun(const std::string& token, const PostedRequest& posted, httplib::Response& response);
  void HandleFile(const std::string& token, const std::string& id, httplib::Response& response) const;
};

// On failure the 401 envelope is already written, so callers just return.
std::optional<std::string> ReferenceService::Impl::Authorize(const httplib::Request& request,
                                                             httplib::Response& response) const {
  const std::string header = request.get_header_value("Authorization");
  std::optional<std::string> token;
  if (const std::optional<std::string_view> presented = BearerToken(header)) {
    token = m_accounts.Authenticate(*presented);
  }
  if (!token) Refuse(response, 401, "Unauthorized");
  return token;
}

// Runs once the headers are in, before any body is read: everything but
// the health check needs a known token, and a body the service would not
// take is refused unread (the connection then closes: ServiceServer).
httplib::Server::HandlerResponse ReferenceService::Impl::CheckBeforeBody(const httplib::Request& request,
                                                                         httplib::Response& response) const {
  using HandlerResponse = httplib::Server::HandlerResponse;
  // The health check needs no token and has no body to vet.
  if (request.method == "GET" && request.path == "/v1/health") return HandlerResponse::Unhandled;
  if (!Authorize(request, response)) {
    // CloseAfter ends the connection after this answer, since an unread body may still be
    // arriving.
    ServiceServer::CloseAfter(response);
    return HandlerResponse::Handled;
  }
  if (const auto refusal = BodyRefusal(request, m_options.maxRequestBytes)) {
    Refuse(response, refusal->first, refusal->second);
    ServiceServer::CloseAfter(response);
    return HandlerResponse::Handled;
  }
  return HandlerResponse::Unhandled;
}

// Multipart posts take JSON from a "body" part and an optional "src_image" file. Any other POST
// uses the raw body.
std::optional<PostedRequest> ReferenceService::Impl::ReadPost(const httplib::Request& request,
                                                              httplib::Response& response) {
  PostedRequest posted;
  std::string text = request.body;
  if (request.is_multipart_form_data()) {
    text = request.has_file("body") ? request.get_file_value("body").content : std::string();
    if (request.has_file("src_image")) posted.sourceImage = request.get_file_value("src_image").content;
  }
  // A missing or empty body reads as an empty object. Arrays and scalars are refused with 400.
  if (text.empty()) text = "{}";
  Json value;
  QelString error;
  if (!Json::ParseUtf8(text, value, error) || !value.IsObject()) {
    Refuse(response, 400, "The request body is not a JSON object");
    return std::nullopt;
  }
  posted.body = std::move(value.GetObject());
  return posted;
}

void ReferenceService::Impl::HandleCommand(const std::string& token, const std::string& command,
                                           const std::string& name, const PostedRequest& posted,
                                           httplib::Response& response) {
  // m_catalog is set by Start before any route exists, so it is always present here. The lock is
  // needed because the catalogue is shared with other handlers.
  if (command == "GenAI" && name == "list") {
    std::lock_guard lock(m_mutex);
    return Answer(response, 200, MakeEnvelope(true, m_catalog->GetText(), ""));
  }
  if (command == "GenAI" && name == "run") return HandleRun(token, posted, response);
  if (command == "Credits" && (name == "count" || name == "acceptterms")) {
    const std::optional<ServiceAccount> account =
        name == "acceptterms" ? m_accounts.AcceptLegalNotice(token) : m_accounts.Get(token);
    if (!account) return Refuse(response, 401, "Unauthorized");
    // A refused EULA is a 200 answer with success false and an empty body, not an HTTP error.
    if (!account->legalNoticeAccepted) return Answer(response, 200, MakeEnvelope(false, "", "EULA not accepted"));
    return Answer(response, 200, MakeEnvelope(true, std::to_string(account->credits), ""));
  }
  Refuse(response, 404, "Unknown operation: " + command + "/" + name);
}

// Refusals after authentication answer 200 with success false and the account's credits. Credits
// are checked before the run but charged only after it succeeds.
void ReferenceService::Impl::HandleRun(const std::string& token, const PostedRequest& posted,
                                       httplib::Response& response) {
  const std::optional<ServiceAccount> account = m_accounts.Get(token);
  if (!account) return Refuse(response, 401, "Unauthorized");
  const auto refuse = [&](const std::string& error, int64_t credits) {
    Answer(response, 200, MakeEnvelope(false, CreditsBody(credits), error));
  };
  if (!account->legalNoticeAccepted) return refuse("EULA not accepted", account->credits);

  RunRequest run;
  RunHandler handler;
  const QelString modelName = posted.body.GetStringOrEmpty(L"model");
  {
    // The model and handler are copied under the lock, so the possibly slow handler runs without
    // holding it and SetRunHandler cannot swap it mid-run.
    std::lock_guard lock(m_mutex);
    const Json::Object* model = m_catalog->FindModel(modelName);
    if (model == nullptr) return refuse("Unknown model: " + QelToUtf8(modelName), account->credits);
    run.model = *model;
    handler = m_runHandler;
  }
  if (NeedsSource(run.model) && !posted.sourceImage) {
    return refuse("A source image is required", account->credits);
  }
  // The credit check uses the snapshot taken above. The real deduction happens in Charge after the
  // run.
  const int64_t cost = ServiceCatalog::CostOf(run.model);
  if (account->credits < cost) return refuse("Not enough credits", account->credits);
  if (!handler) return refuse("Generation is not available on this service", account->credits);

  run.body = posted.body;
  run.sourceImage = posted.sourceImage;
  run.credits = account->credits;
  // A failed run costs nothing. Its error is reported with the account's current credits, or the
  // snapshot if the account is gone.
  const RunResult result = handler(run);
  if (!result.success) return refuse(result.error, m_accounts.Get(token).value_or(*account).credits);

  // Another run of the same account may have spent the credits meanwhile.
  const std::optional<int64_t> left = m_accounts.Charge(token, cost);
  // The image was made but is not stored when the charge fails.
  if (!left) return refuse("Not enough credits", m_accounts.Get(token).value_or(*account).credits);

  // The id is 24 random hex digits, matching the files route's pattern. The URL is relative to
  // BaseUrl.
  const std::string id = RandomHex(24);
  m_files.Add(token, id, result.image);
  const std::string url = "/v1/files/" + id;
  Answer(response, 200, MakeEnvelope(true, CreditsBody(*left), "", std::make_pair(std::string("dst_image"), url)));
}

void ReferenceService::Impl::HandleFile(const std::string& token, const std::string& id,
                                        httplib::Response& response) const {
  // Files are looked up per token, so another token's id answers 404 like an unknown one.
  const std::optional<std::string> bytes = m_files.Get(token, id);
  if (!bytes) return Refuse(response, 404, "No such file");
  response.status = 200;
  response.set_content(*bytes, "application/octet-stream");
}

void ReferenceService::Impl::Route() {
  m_server.set_payload_max_length(m_options.maxRequestBytes);
  // At least one worker, even when the option is zero.
  const size_t workers = std::max<size_t>(1, m_options.workers);
  // The server takes ownership of the queue it is handed.
  m_server.new_task_queue = [workers] { return std::make_unique<httplib::ThreadPool>(workers).release(); };
  m_server.set_socket_options([this](SystemIO::Net::Socket socket) {
    SystemIO::Net::SetListenOptions(socket);
    // The socket that is bound is the last one set up.
    m_listenSocket = socket;
  });
  // A client that waits to be asked for its body hears a refusal instead.
  m_server.set_expect_100_continue_handler([this](const httplib::Request& request, httplib::Response& response) {
    // Returning the refusal status instead of 100 makes the server send that answer rather than
    // asking for the body.
    return CheckBeforeBody(request, response) == httplib::Server::HandlerResponse::Handled ? response.status : 100;
  });
  m_server.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
    return CheckBeforeBody(request, response);
  });
  // A route's handler runs once the request was read whole.
  m_server.Get("/v1/health", [](const httplib::Request&, httplib::Response& response) {
    ServiceServer::KeepConnection();
    response.set_content("ok", "text/plain");
  });
  // The two captured segments become command and name, e.g. /v1/GenAI/run gives "GenAI" and "run".
  m_server.Post(R"(/v1/([A-Za-z0-9_]+)/([A-Za-z0-9_]+))",
                [this](const httplib::Request& request, httplib::Response& response) {
                  ServiceServer::KeepConnection();
                  const std::optional<std::string> token = Authorize(request, response);
                  if (!token) return;
                  const std::optional<PostedRequest> posted = ReadPost(request, response);
                  if (!posted) return;
                  HandleCommand(*token, request.matches[1], request.matches[2], *posted, response);
                });
  m_server.Get(R"(/v1/files/([0-9a-f]+))", [this](const httplib::Request& request, httplib::Response& response) {
    ServiceServer::KeepConnection();
    const std::optional<std::string> token = Authorize(request, response);
    if (token) HandleFile(*token, request.matches[1], response);
  });
  // Everything the handlers did not answer still gets an envelope; a body
  // past the size limit is a 400 like any other unreadable body.
  m_server.set_error_handler(
      httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& response) {
        // Error answers always close the connection. A 413 from the payload limit is rewritten as
        // 400, and responses a handler already filled keep their envelope.
        ServiceServer::CloseAfter(response);
        if (response.status == 413) {
          Refuse(response, 400, kBodyTooLarge);
        } else if (response.body.empty()) {
          Refuse(response, response.status, response.status == 404 ? "Not found" : "Bad request");
        }
        return httplib::Server::HandlerResponse::Handled;
      }));
  m_server.set_exception_handler([](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
    // Any exception from a handler becomes a 500 envelope.
    Refuse(response, 500, "Internal error");
  });
}

// Single use: the flag is set before anything can fail, so a second call always fails, even after
// a failed first one. It returns the bound port, or 0 with LastError set.
int ReferenceService::Impl::Start() {
  std::unique_lock lock(m_mutex);
  if (m_started) {
    m_lastError = "the service was started before";
    return 0;
  }
  m_started = true;

  std::string text;
  if (m_options.catalogPath.empty()) {
    text = std::string(SampleCatalog());
  } else {
    const std::string& path = m_options.catalogPath;
    // The path is treated as UTF-8 through u8string, so non-ASCII names open correctly where the
    // platform's native path encoding differs.
    std::ifstream file(std::filesystem::path(std::u8string(path.begin(), path.end())), std::ios::binary);
    if (file) file.seekg(0, std::ios::end);
    const std::streamoff size = file ? static_cast<std::streamoff>(file.tellg()) : -1;
    // A missing file, a failed tellg and files over 16 MiB all give the same error.
    if (size < 0 || size > kMaxCatalogBytes) {
      m_lastError = "cannot read the catalogue " + m_options.catalogPath;
      return 0;
    }
    file.seekg(0);
    text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  std::string error;
  m_catalog = ServiceCatalog::Load(std::move(text), error);
  if (!m_catalog) {
    m_lastError = error;
    return 0;
  }

  Route();
  if (m_options.port == 0) {
    // Port 0 asks for any free port, and bind_to_any_port reports the one chosen.
    m_port = m_server.bind_to_any_port(m_options.host);
  } else if (m_server.bind_to_port(m_options.host, m_options.port)) {
    m_port = m_options.port;
  }
  // bind_to_any_port signals failure with a negative value and bind_to_port with false; both end
  // here with m_port 0.
  if (m_port <= 0) {
    m_port = 0;
    std::string reason = SystemIO::Net::ListenFailure(m_options.host, m_options.port);
    if (reason.empty()) reason = "the system refused it";
    m_lastError = "cannot listen on " + m_options.host + ":" + std::to_string(m_options.port) + ": " + reason;
    return 0;
  }
  // The server's own queue of waiting connections is short.
  SystemIO::Net::WidenListenQueue(m_listenSocket);
  // Setting m_stopped under the lock after the loop exits is what Wait and Stop watch for.
  m_thread = std::thread([this] {
    m_server.listen_after_bind();
    std::lock_guard stoppedLock(m_mutex);
    m_stopped = true;
    m_stoppedChanged.notify_all();
  });
  // The lock is released before polling because handlers, Stop and the server thread's exit path
  // all take m_mutex.
  lock.unlock();

  // cpp-httplib 0.11 has no readiness wait: poll until the loop runs.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!m_server.is_running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The port is returned even if the loop has not reported running within 10 seconds.
  return m_port;
}

void ReferenceService::Impl::Stop() {
  {
    std::lock_guard lock(m_mutex);
    // Without a server thread there is nothing to stop. This also makes Stop a no-op before Start
    // or after a failed Start.
    if (!m_thread.joinable()) return;
  }
  // listen_after_bind may not have reached its loop yet; stop() only ends a
  // running loop, so wait for it first.
  while (!m_server.is_running()) {
    {
      std::lock_guard lock(m_mutex);
      if (m_stopped) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // After a Stop the thread is no longer joinable, so a second Stop returns at the check above.
  m_server.stop();
  // The thread is joined unless Stop runs on the server thread itself, where joining would wait on
  // its own exit.
  if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}

void ReferenceService::Impl::Wait() {
  // Returns at once when Start never ran or failed to bind, since m_stopped would then never be
  // set.
  std::unique_lock lock(m_mutex);
  if (!m_started || m_port == 0) return;
  m_stoppedChanged.wait(lock, [this] { return m_stopped; });
}

ReferenceService::ReferenceService(Options options) : m_impl(std::make_unique<Impl>(std::move(options))) {}

// Stopping here ensures the server thread is joined before Impl's members are destroyed.
ReferenceService::~ReferenceService() { Stop(); }

int ReferenceService::Start() { return m_impl->Start(); }

void ReferenceService::Stop() { m_impl->Stop(); }

void ReferenceService::Wait() { m_impl->Wait(); }

std::string ReferenceService::BaseUrl() const {
  std::lock_guard lock(m_impl->m_mutex);
  const std::string& host = m_impl->m_options.host;
  const std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return "http://" + shown + ":" + std::to_string(m_impl->m_port);
}

// No lock is taken because m_token is only written in the constructor.
const std::string& ReferenceService::Token() const { return m_impl->m_token; }

std::string ReferenceService::LastError() const {
  std::lock_guard lock(m_impl->m_mutex);
  return m_impl->m_lastError;
}

void ReferenceService::SetAccount(const std::string& token, int64_t credits, bool legalNoticeAccepted) {
  // Creates or replaces the account, so any credits it had before are overwritten.
  m_impl->m_accounts.Set(token, ServiceAccount{credits, legalNoticeAccepted});
}

std::optional<int64_t> ReferenceService::GetCredits(const std::string& token) const {
  const std::optional<ServiceAccount> account = m_impl->m_accounts.Get(token);
  if (!account) return std::nullopt;
  return account->credits;
}

uint64_t ReferenceService::AcceptedConnections() const { return m_impl->m_server.AcceptedConnections(); }

// Takes effect for runs that start afterwards. Runs already underway keep the copy they took.
void ReferenceService::SetRunHandler(RunHandler handler) {
  std::lock_guard lock(m_impl->m_mutex);
  m_impl->m_runHandler = std::move(handler);
}

}  // namespace QelService
