/*
 * Runs one command against the web service. It checks the configured URL and token, answers from
 * the reply cache where allowed, and otherwise POSTs the body, as JSON or as a multipart form with
 * streamed uploads. Transient failures are retried. It then reads the reply envelope and downloads
 * each file it names into the download folder. Settings, transport and progress callback are
 * fetched at construction, and Failed and the envelope's error mask the token as "[hidden]".
 */
#include "CommandExchange.h"

#include <QelUtils/Stream.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <random>
#include <thread>

#include "CurlTransport.h"
#include "DownloadFolder.h"
#include "KelvoCommandFiles.h"
#include "ReplyCache.h"
#include "ReplyEnvelope.h"
#include "ServiceUrl.h"

namespace QelWebService {
namespace {

// A request marked safe to repeat gets up to three tries in all; any other gets one.
constexpr int kTriesOfSafeRequests = 3;
// When the reply has no usable Retry-After, the wait is 500 ms after the first try and 1 s after
// later ones.
constexpr std::chrono::milliseconds kFirstRetryDelay{500};
constexpr std::chrono::milliseconds kLaterRetryDelay{1000};
// A Retry-After above 10 seconds is ignored and the default wait applies instead.
constexpr std::chrono::seconds kLongestRetryAfter{10};
// While waiting, the progress callback is asked this often whether to go on.
constexpr std::chrono::milliseconds kCancelPollInterval{50};
// More returned files than any operation has: a reply naming more is not
// trusted to fill the disk.
constexpr size_t kMaxReturnedFiles = 16;

const wchar_t* const kInvalidReply = L"Invalid reply from the service";
const wchar_t* const kCannotReadUpload = L"Cannot read the file to upload: ";
const wchar_t* const kCannotWriteLocalFile = L"Download failed: cannot write the local file";

// Eight random_device draws each give their four lowest hex digits, lowest first, for a
// 32-character id. It is sent as X-Request-Id on the command and its downloads.
std::string NewRequestId() {
  std::random_device random;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (int i = 0; i < 8; ++i) {
    const unsigned value = random();
    for (int shift = 0; shift < 16; shift += 4) id += kHex[(value >> shift) & 0xf];
  }
  return id;
}

// Header values we make from the caller's texts stay on one line.
std::string HeaderSafe(std::string text) {
  // Removes every byte below 0x20 and DEL, so a CR or LF cannot start another header; e.g.
  // "1\r\nX: y" becomes "1X: y".
  std::erase_if(text, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
  return text;
}

// A token is sent in a header: visible ASCII only.
bool IsValidToken(const std::string& token) {
  // Spaces, control bytes and non-ASCII bytes fail. An empty token passes, and AddCommonHeaders
  // then sends no Authorization header.
  return std::all_of(token.begin(), token.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

// "Retry-After: 3" in whole seconds; HTTP dates and larger waits are not
// honoured (the default delay applies).
std::optional<std::chrono::milliseconds> RetryAfter(const HttpResponse& http) {
  const std::string* value = http.FindHeader("Retry-After");
  if (value == nullptr) return std::nullopt;
  int seconds = -1;
  const char* end = value->data() + value->size();
  // The whole value must parse with no blanks or '+': "3" gives 3 s, while " 3", "3.5", "-1" and
  // "15" give nullopt.
  const auto [next, error] = std::from_chars(value->data(), end, seconds);
  if (error != std::errc() || next != end || seconds < 0 || seconds > kLongestRetryAfter.count()) return std::nullopt;
  return std::chrono::seconds(seconds);
}

bool IsRetryable(const HttpResponse& http) {
  // A failed connect and the gateway statuses 502, 503 and 504 are worth another try; timeouts,
  // cancels and other statuses are not.
  if (http.error == HttpResponse::Error::Connect) return true;
  return http.error == HttpResponse::Error::None && (http.status == 502 || http.status == 503 || http.status == 504);
}

QelString HttpStatusText(long status) { return QelFromUtf8("HTTP " + std::to_string(status)); }

enum class Transferred { Envelope, File };

// What a failed transfer tells the user; nullopt when a whole response
// arrived (whatever its status).
std::optional<QelString> TransferFailure(const HttpResponse& http, Transferred what, uint64_t maxFileBytes) {
  // For the envelope, size, header and sink failures are all reported as an invalid reply; for a
  // file, the message says what went wrong with the download.
  const bool file = what == Transferred::File;
  switch (http.error) {
    case HttpResponse::Error::None:
      return std::nullopt;
    case HttpResponse::Error::Connect:
      return (file ? L"Download failed: " : L"Cannot reach the service: ") + QelFromUtf8(http.errorText);
    case HttpResponse::Error::Timeout:
      return QelString(file ? L"Download failed: the service did not answer in time"
                            : L"The service did not answer in time");
    case HttpResponse::Error::Cancelled:
      return QelString(L"Cancelled");
    case HttpResponse::Error::TooLarge:
      if (!file) return QelString(kInvalidReply);
      // Download sets this same maxFileBytes as the body limit, so the message names the limit
      // that was hit.
      return L"Download failed: the file is larger than " + QelFromUtf8(std::to_string(maxFileBytes)) + L" bytes";
    case HttpResponse::Error::HeadersTooLarge:
      if (!file) return QelString(kInvalidReply);
      return L"Download failed: " + QelFromUtf8(http.errorText);
    case HttpResponse::Error::Sink:
      return QelString(file ? kCannotWriteLocalFile : kInvalidReply);
    case HttpResponse::Error::Source:
      return kCannotReadUpload + QelFromUtf8(http.errorText);
  }
  return QelString(kInvalidReply);
}

// Puts the callers' upload streams back where they were, however the
// exchange ends.
class UploadPositions {
 public:
  // Each saved copy shares its position with the caller's stream, so restoring through the copy
  // restores the caller's stream.
  explicit UploadPositions(const std::vector<KelvoCommandFiles::Upload>& uploads) {
    for (const KelvoCommandFiles::Upload& upload : uploads) {
      m_saved.emplace_back(upload.stream, upload.stream.GetPosition());
    }
  }
  ~UploadPositions() {
    // The transfer moved the shared position through StreamedPart's copies; this puts it back.
    for (auto& [stream, position] : m_saved) stream.SetPosition(position);
  }
  UploadPositions(const UploadPositions&) = delete;
  UploadPositions& operator=(const UploadPositions&) = delete;

 private:
  std::vector<std::pair<QelUtils::Stream, uint64_t>> m_saved;
};

// An upload sent straight from the caller's stream, read as it goes out.
HttpPart StreamedPart(const KelvoCommandFiles::Upload& upload) {
  const std::string name = QelToUtf8(upload.name);
  HttpPart part{name, name, "application/octet-stream", {}};
  // No inline data is given: the transport learns the size here and takes the bytes from the
  // reader.
  part.size = upload.stream.GetSize();
  part.reader = [stream = upload.stream](uint64_t offset, char* buffer, size_t size) mutable {
    // Seeking before every read means a read at any offset, or a second Perform of the same
    // request, gets the right bytes. Read wants exactly `size` bytes, so a stream that shrank
    // fails the part.
    return stream.SetPosition(offset) && stream.Read(buffer, size);
  };
  return part;
}

}  // namespace

// One request id serves the command, each of its retries and all its downloads.
CommandExchange::CommandExchange(const KelvoCommandRequest& request, const QelString& commandVersion, bool useCache)
    : m_request(request),
      m_commandVersion(HeaderSafe(QelToUtf8(commandVersion))),
      m_useCache(useCache),
      m_settings(GetServiceSettings()),
      m_transport(GetTransport()),
      m_progress(ProgressScope::Current()),
      m_requestId(NewRequestId()) {}

CommandExchange::~CommandExchange() = default;

KelvoCommandResponse CommandExchange::Failed(QelString error) const {
  KelvoCommandResponse response;
  // Only the error is set, with the token masked.
  response.m_error = Scrub(std::move(error));
  return response;
}

QelString CommandExchange::Scrub(QelString text) const {
  if (m_settings.token.empty()) return text;
  const QelString token = QelFromUtf8(m_settings.token);
  const QelString hidden = L"[hidden]";
  // Searching again just past the inserted "[hidden]" means a replacement is never rescanned. For
  // token "abc", "x abc abc" becomes "x [hidden] [hidden]".
  for (size_t at = text.find(token); at != QelString::npos; at = text.find(token, at + hidden.size())) {
    text.replace(at, token.size(), hidden);
  }
  return text;
}

void CommandExchange::AddCommonHeaders(HttpRequest& http) const {
  // Run has already checked the token, so only visible ASCII is sent here.
  if (!m_settings.token.empty()) http.headers.emplace_back("Authorization", "Bearer " + m_settings.token);
  // QELGENAI_VERSION must expand to a string literal; the two are joined at compile time.
  http.headers.emplace_back("User-Agent", "QelGenAI/" QELGENAI_VERSION);
  http.headers.emplace_back("X-Request-Id", m_requestId);
  http.connectTimeout = m_settings.connectTimeout;
  http.requestTimeout = m_settings.requestTimeout;
  http.proxy = m_settings.proxy;
  http.caBundle = m_settings.caBundle;
}

KelvoCommandResponse CommandExchange::Run() {
  // These checks come before any cache lookup or network use, each with its own message.
  if (m_settings.baseUrl.empty()) return Failed(L"Service URL is not configured");
  std::optional<ServiceUrl> base = ServiceUrl::Parse(m_settings.baseUrl);
  if (!base) return Failed(L"Service URL is not valid");
  m_base = std::make_unique<ServiceUrl>(std::move(*base));
  if (!IsValidToken(m_settings.token)) return Failed(L"The service token is not valid");

  const std::string command = QelToUtf8(m_request.GetCommandName());
  const std::string name = QelToUtf8(m_request.GetRequestName());
  const std::string body = Json(m_request.GetBody()).ToUtf8();
  const std::vector<KelvoCommandFiles::Upload> uploads = m_request.GetFilesImpl()->GetUploads();

  // A request that may cost something always reaches the service.
  const bool cacheable = m_useCache && m_request.IsSafeToRepeat() && uploads.empty() &&
                         m_settings.cacheTtl > std::chrono::milliseconds::zero();
  // Built from base URL, token, command, request name and body.
  const std::string cacheKey =
      cacheable ? ReplyCache::MakeKey(m_settings.baseUrl, m_settings.token, command, name, body) : std::string();
  if (cacheable) {
    if (std::optional<ReplyCache::Reply> cached = ReplyCache::Instance().Find(cacheKey, m_request.GetCachedAfter())) {
      // A cache hit counts as success and carries only the stored body and error.
      KelvoCommandResponse response;
      response.m_bSuccess = true;
      response.m_body = std::move(cached->body);
      response.m_error = std::move(cached->error);
      return response;
    }
  }

  HttpRequest http;
  http.method = "POST";
  http.url = m_base->CommandUrl(command, name);
  http.maxBodyBytes = m_settings.maxEnvelopeBytes;
  AddCommonHeaders(http);
  http.headers.emplace_back("X-Command-Version", m_commandVersion);
  http.headers.emplace_back("Accept", "application/json");
  // Without uploads, the body is plain JSON. With uploads, it is a multipart form whose first part
  // is the JSON body, followed by one streamed part per upload.
  if (uploads.empty()) {
    http.headers.emplace_back("Content-Type", "application/json");
    http.body = body;
  } else {
    http.parts.push_back(HttpPart{"body", "", "application/json", body});
    for (const KelvoCommandFiles::Upload& upload : uploads) {
      // A closed upload stream fails the whole command before anything is sent.
      if (!upload.stream) return Failed(kCannotReadUpload + upload.name);
      http.parts.push_back(StreamedPart(upload));
    }
  }
  // Lives until Run returns, so each upload stream is back at its starting position after every
  // retry and download.
  const UploadPositions positions(uploads);

  // The request and the downloads of its returned files go over one
  // connection where the service keeps it open.
  const ConnectionReuse reuse;
  // The send time, not the arrival time, is what Store receives with the reply.
  const std::chrono::steady_clock::time_point asked = std::chrono::steady_clock::now();
  const HttpResponse reply = PerformWithRetries(http);
  KelvoCommandResponse response = ReadReply(reply);
  // Replies with downloaded files are not stored, since a cache hit brings back only body and
  // error.
  if (cacheable && response.m_bSuccess && !response.m_files.GetFilesImpl()->HasDownloads()) {
    ReplyCache::Instance().Store(cacheKey, ReplyCache::Reply{response.m_body, response.m_error}, asked,
                                 m_settings.cacheTtl);
  }
  return response;
}

HttpResponse CommandExchange::PerformWithRetries(const HttpRequest& http) {
  const int tries = m_request.IsSafeToRepeat() ? kTriesOfSafeRequests : 1;
  for (int attempt = 1;; ++attempt) {
    HttpResponse reply;
    m_transport->Perform(http, reply, {}, m_progress);
    // The last try's reply is returned as it came, failed or not.
    if (attempt >= tries || !IsRetryable(reply)) return reply;
    const std::chrono::milliseconds delay =
        RetryAfter(reply).value_or(attempt == 1 ? kFirstRetryDelay : kLaterRetryDelay);
    if (!WaitBeforeRetry(delay)) {
      // A refusal during the wait becomes a cancelled transfer, which ReadReply reports as
      // "Cancelled".
      HttpResponse cancelled;
      cancelled.error = HttpResponse::Error::Cancelled;
      return cancelled;
    }
  }
}

// Sleeps in slices of at most 50 ms, asking the progress callback, if any, with a Waiting phase
// before each slice. It returns false as soon as the callback declines. With a zero delay, the
// callback is still asked once.
bool CommandExchange::WaitBeforeRetry(std::chrono::milliseconds delay) {
  const auto until = std::chrono::steady_clock::now() + delay;
  TransferProgress waiting;
  waiting.phase = TransferProgress::Phase::Waiting;
  for (;;) {
    if (m_progress && !m_progress(waiting)) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return true;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(until - now, kCancelPollInterval));
  }
}

KelvoCommandResponse CommandExchange::ReadReply(const HttpResponse& http) {
  // Transport errors come first. A non-200 status then shows the error the envelope carries, else
  // text such as "HTTP 500".
  if (std::optional<QelString> error = TransferFailure(http, Transferred::Envelope, m_settings.maxFileBytes)) {
    return Failed(std::move(*error));
  }
  if (http.status != 200) return Failed(ReplyEnvelope::ReadError(http.body).value_or(HttpStatusText(http.status)));

  std::optional<ReplyEnvelope> envelope = ReplyEnvelope::Read(http.body);
  if (!envelope) return Failed(kInvalidReply);

  // Every URL is checked before anything is fetched.
  if (envelope->files.size() > kMaxReturnedFiles) return Failed(kInvalidReply);
  // Every URL is resolved before any download starts, so one bad URL fails the reply with nothing
  // fetched.
  std::vector<std::pair<QelString, std::string>> downloads;
  for (const auto& [name, url] : envelope->files) {
    std::optional<std::string> resolved = m_base->ResolveFile(url);
    if (!resolved) return Failed(kInvalidReply);
    downloads.emplace_back(name, std::move(*resolved));
  }

  KelvoCommandResponse response;
  // Downloads are adopted into the response's own file set, which the returned response carries.
  const std::shared_ptr<KelvoCommandFiles>& files = response.m_files.GetFilesImpl();
  for (const auto& [name, url] : downloads) {
    // On failure `response` goes, and with it every file fetched so far.
    if (std::optional<QelString> error = Download(name, url, *files)) return Failed(std::move(*error));
  }
  // The envelope's own flag decides success, so a 200 reply may still report a failed command.
  response.m_bSuccess = envelope->success;
  response.m_body = std::move(envelope->body);
  response.m_error = Scrub(std::move(envelope->error));
  return response;
}

std::optional<QelString> CommandExchange::Download(const QelString& name, const std::string& url,
                                                   KelvoCommandFiles& files) {
  // Removed on every way out, exceptions included, unless `files` adopts it.
  OwnedFile file = DownloadFolder::Instance().CreateFile();
  // The same message is given whether the file or its stream could not be made.
  if (file.IsEmpty()) return QelString(L"Download failed: cannot create a local file");
  QelUtils::Stream stream = QelUtils::FileStream::Create(file.GetPath().c_str());
  if (!stream) return QelString(L"Download failed: cannot create a local file");

  HttpRequest http;
  http.method = "GET";
  http.url = url;
  // Bounded by the file limit, not the envelope limit; the token and request id go to the download
  // URL as well.
  http.maxBodyBytes = m_settings.maxFileBytes;
  AddCommonHeaders(http);
  http.headers.emplace_back("Accept", "*/*");

  HttpResponse reply;
  // Each body chunk is written straight to the file; a false from Write is passed back to the
  // transport.
  const BodySink sink = [&stream](const char* data, size_t size) { return stream.Write(data, size); };
  m_transport->Perform(http, reply, sink, m_progress);
  // Some file systems report lost data only when the file is closed.
  const bool written = stream.Close();

  // Checked in this order: transfer error, then status, then the close result. So a 404 says
  // "Download failed: HTTP 404" even when closing also failed.
  std::optional<QelString> error = TransferFailure(reply, Transferred::File, m_settings.maxFileBytes);
  if (!error && reply.status != 200) error = L"Download failed: " + HttpStatusText(reply.status);
  if (!error && !written) error = kCannotWriteLocalFile;
  if (error) return error;
  // Only a complete, closed file is adopted; on every earlier return `file` goes out of scope.
  files.AdoptDownload(name, std::move(file));
  return std::nullopt;
}

}  // namespace QelWebService
