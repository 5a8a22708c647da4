#include "CurlTransport.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <limits>
#include <memory>
#include <string_view>
#include <vector>

namespace QelWebService {
namespace {

struct EasyDeleter {
  void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
struct MimeDeleter {
  void operator()(curl_mime* mime) const noexcept { curl_mime_free(mime); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;
using MimeBody = std::unique_ptr<curl_mime, MimeDeleter>;

// Headers kept from one response; more are dropped, not an error.
constexpr size_t kMaxResponseHeaders = 256;
// Bytes of header lines in one exchange (interim heads included). More is no
// reply of this protocol; libcurl's own, higher limit would read as a
// connection failure and be retried.
constexpr size_t kMaxHeaderBytes = size_t{64} << 10;

const char* const kCannotStart = "the network library cannot start";
const char* const kReplyTooLarge = "the reply is too large";

// The easy handle this thread's exchanges share while a ConnectionReuse is
// open. `busy` keeps a nested Perform (from a callback) off it.
struct SharedHandle {
  int reusers = 0;
  bool busy = false;
  EasyHandle handle;
};
thread_local SharedHandle t_shared;

bool InitialiseCurl() {
  // A function-local static runs curl_global_init exactly once, even when
  // several threads start their first exchange together.
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return initialised;
}

// What the callbacks share with Perform. Exceptions never cross libcurl's C
// frames: a callback stores one here, aborts the transfer, and Perform
// rethrows it afterwards.
struct Exchange {
  const HttpRequest& request;
  HttpResponse& response;
  const BodySink& sink;
  const ProgressCallback& progress;
  uint64_t received = 0;
  size_t headerBytes = 0;
  bool tooLarge = false;
  bool headersTooLarge = false;
  bool sinkFailed = false;
  bool cancelled = false;
  const HttpPart* unreadablePart = nullptr;
  std::exception_ptr failure = nullptr;
};

// A part sent from its reader: where libcurl has got to in it.
struct StreamedPart {
  Exchange& exchange;
  const HttpPart& part;
  uint64_t offset = 0;
};

size_t OnPartRead(char* buffer, size_t size, size_t count, void* user) {
  StreamedPart& streamed = *static_cast<StreamedPart*>(user);
  const uint64_t left = streamed.part.size - std::min(streamed.offset, streamed.part.size);
  const size_t bytes = static_cast<size_t>(std::min<uint64_t>(size * count, left));
  if (bytes == 0) return 0;
  try {
    if (!streamed.part.reader(streamed.offset, buffer, bytes)) {
      streamed.exchange.unreadablePart = &streamed.part;
      return CURL_READFUNC_ABORT;
    }
  } catch (...) {
    streamed.exchange.failure = std::current_exception();
    return CURL_READFUNC_ABORT;
  }
  streamed.offset += bytes;
  return bytes;
}

// libcurl rewinds a part to send the body again (on a reused connection
// that turned out closed, for one).
int OnPartSeek(void* user, curl_off_t offset, int origin) {
  StreamedPart& streamed = *static_cast<StreamedPart*>(user);
  if (origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
  if (offset < 0 || static_cast<uint64_t>(offset) > streamed.part.size) return CURL_SEEKFUNC_FAIL;
  streamed.offset = static_cast<uint64_t>(offset);
  return CURL_SEEKFUNC_OK;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  Exchange& exchange = *static_cast<Exchange*>(user);
  const size_t bytes = size * count;  // libcurl passes size 1
  try {
    if (bytes > exchange.request.maxBodyBytes - exchange.received) {
      exchange.tooLarge = true;
      return 0;
    }
    exchange.received += bytes;
    if (exchange.sink) {
      if (!exchange.sink(data, bytes)) {
        exchange.sinkFailed = true;
        return 0;
      }
    } else {
      exchange.response.body.append(data, bytes);
    }
    return bytes;
  } catch (...) {
    exchange.failure = std::current_exception();
    return 0;
  }
}

std::string_view Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  Exchange& exchange = *static_cast<Exchange*>(user);
  const size_t bytes = size * count;
  try {
    if (bytes > kMaxHeaderBytes - exchange.headerBytes) {
      exchange.headersTooLarge = true;
      return 0;
    }
    exchange.headerBytes += bytes;
    const std::string_view line(data, bytes);
    if (line.starts_with("HTTP/")) {
      // A new status line (after 100 Continue): only the final headers count.
      exchange.response.headers.clear();
    } else if (const size_t colon = line.find(':');
               colon != std::string_view::npos && exchange.response.headers.size() < kMaxResponseHeaders) {
      exchange.response.headers.emplace_back(std::string(Trim(line.substr(0, colon))),
                                             std::string(Trim(line.substr(colon + 1))));
    }
    return bytes;
  } catch (...) {
    exchange.failure = std::current_exception();
    return 0;
  }
}

uint64_t Count(curl_off_t value) noexcept { return value > 0 ? static_cast<uint64_t>(value) : 0; }

int OnProgress(void* user, curl_off_t downloadTotal, curl_off_t downloaded, curl_off_t uploadTotal,
               curl_off_t uploaded) {
  Exchange& exchange = *static_cast<Exchange*>(user);
  TransferProgress progress;
  progress.uploaded = Count(uploaded);
  progress.uploadTotal = Count(uploadTotal);
  progress.downloaded = Count(downloaded);
  progress.downloadTotal = Count(downloadTotal);
  if (progress.downloaded > 0) {
    progress.phase = TransferProgress::Phase::Download;
  } else if (progress.uploadTotal > 0 && progress.uploaded < progress.uploadTotal) {
    progress.phase = TransferProgress::Phase::Upload;
  } else {
    progress.phase = TransferProgress::Phase::Waiting;
  }
  try {
    if (exchange.progress(progress)) return 0;
    exchange.cancelled = true;
  } catch (...) {
    exchange.failure = std::current_exception();
  }
  return 1;
}

// To libcurl a timeout of 0 means none at all: the shortest we pass is 1 ms,
// so that no setting turns a limit into an endless wait.
long Milliseconds(std::chrono::milliseconds value) {
  constexpr int64_t kLongest = std::numeric_limits<long>::max();
  return static_cast<long>(std::clamp<int64_t>(value.count(), 1, kLongest));
}

// Whether the exchange got as far as sending its request: connected, and
// the TLS handshake done where there is one.
bool IsConnected(CURL* curl) noexcept {
  curl_off_t pretransfer = 0;
  return curl_easy_getinfo(curl, CURLINFO_PRETRANSFER_TIME_T, &pretransfer) == CURLE_OK && pretransfer > 0;
}

// A header line that could smuggle another header or end the head early.
bool IsSafeHeader(const std::string& name, const std::string& value) {
  const auto unsafe = [](char c) { return c == '\r' || c == '\n' || c == '\0'; };
  return !name.empty() && std::none_of(name.begin(), name.end(), unsafe) &&
         std::none_of(value.begin(), value.end(), unsafe) && name.find(':') == std::string::npos;
}

// The handle for one exchange: the thread's shared one when reuse is on
// and it is free, else one of its own. A shared handle goes back with its
// options reset, so that it points at nothing of the finished exchange
// while its connection waits for the next.
class HandleLease {
 public:
  HandleLease() {
    if (t_shared.reusers > 0 && !t_shared.busy) {
      if (!t_shared.handle) t_shared.handle.reset(curl_easy_init());
      if (t_shared.handle) {
        t_shared.busy = true;
        m_curl = t_shared.handle.get();
        return;
      }
    }
    m_own.reset(curl_easy_init());
    m_curl = m_own.get();
  }
  ~HandleLease() {
    if (m_own || m_curl == nullptr) return;
    curl_easy_reset(m_curl);
    t_shared.busy = false;
  }
  HandleLease(const HandleLease&) = delete;
  HandleLease& operator=(const HandleLease&) = delete;

  CURL* Get() const noexcept { return m_curl; }

 private:
  EasyHandle m_own;
  CURL* m_curl = nullptr;
};

}  // namespace

ConnectionReuse::ConnectionReuse() noexcept { ++t_shared.reusers; }

ConnectionReuse::~ConnectionReuse() {
  if (--t_shared.reusers == 0) t_shared.handle.reset();
}

CurlTransport::CurlTransport() { InitialiseCurl(); }

void CurlTransport::Perform(const HttpRequest& request, HttpResponse& response, const BodySink& sink,
                            const ProgressCallback& progress) {
  response = HttpResponse{};
  const auto fail = [&response](HttpResponse::Error error, std::string text) {
    response.error = error;
    response.errorText = std::move(text);
  };
  if (!InitialiseCurl()) return fail(HttpResponse::Error::Connect, kCannotStart);
  const HandleLease lease;
  CURL* curl = lease.Get();
  if (curl == nullptr) return fail(HttpResponse::Error::Connect, kCannotStart);

  Exchange exchange{.request = request, .response = response, .sink = sink, .progress = progress};
  char errorBuffer[CURL_ERROR_SIZE] = {};

  HeaderList headers;
  const bool multipart = !request.parts.empty();
  for (const auto& [name, value] : request.headers) {
    if (!IsSafeHeader(name, value)) continue;
    if (multipart && name.size() == 12 && curl_strnequal(name.c_str(), "Content-Type", 12)) continue;
    const std::string line = name + ": " + value;
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (grown == nullptr) return fail(HttpResponse::Error::Connect, "out of memory");
    (void)headers.release();
    headers.reset(grown);
  }
  // No "Expect: 100-continue" round trip before uploads.
  if (curl_slist* grown = curl_slist_append(headers.get(), "Expect:"); grown != nullptr) {
    (void)headers.release();
    headers.reset(grown);
  }

  bool ok = true;
  const auto set = [&ok](CURLcode code) { ok = ok && code == CURLE_OK; };
  set(curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str()));
  set(curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L));
  set(curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https"));
  set(curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
  set(curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L));
  set(curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L));
  set(curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L));
  set(curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, Milliseconds(request.connectTimeout)));
  set(curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, Milliseconds(request.requestTimeout)));
  set(curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer));
  set(curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get()));
  set(curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OnBody));
  set(curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange));
  set(curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &OnHeader));
  set(curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange));
  if (request.maxBodyBytes <= static_cast<uint64_t>(std::numeric_limits<curl_off_t>::max())) {
    // Refuses early when Content-Length already says too much; OnBody
    // enforces the limit for everything else.
    set(curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxBodyBytes)));
  }
  if (!request.proxy.empty()) set(curl_easy_setopt(curl, CURLOPT_PROXY, request.proxy.c_str()));
  if (!request.caBundle.empty()) set(curl_easy_setopt(curl, CURLOPT_CAINFO, request.caBundle.c_str()));
  if (progress) {
    set(curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L));
    set(curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &OnProgress));
    set(curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &exchange));
  }

  MimeBody mime;
  std::vector<StreamedPart> streamed;
  streamed.reserve(request.parts.size());  // libcurl holds pointers into it
  if (request.method == "GET") {
    set(curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L));
  } else if (multipart) {
    mime.reset(curl_mime_init(curl));
    if (!mime) return fail(HttpResponse::Error::Connect, "out of memory");
    for (const HttpPart& part : request.parts) {
      curl_mimepart* field = curl_mime_addpart(mime.get());
      if (field == nullptr) return fail(HttpResponse::Error::Connect, "out of memory");
      set(curl_mime_name(field, part.name.c_str()));
      if (part.reader) {
        if (part.size > static_cast<uint64_t>(std::numeric_limits<curl_off_t>::max())) ok = false;
        StreamedPart& state = streamed.emplace_back(StreamedPart{exchange, part});
        set(curl_mime_data_cb(field, static_cast<curl_off_t>(part.size), &OnPartRead, &OnPartSeek, nullptr, &state));
      } else {
        set(curl_mime_data(field, part.data.data(), part.data.size()));
      }
      if (!part.fileName.empty()) set(curl_mime_filename(field, part.fileName.c_str()));
      if (!part.contentType.empty()) set(curl_mime_type(field, part.contentType.c_str()));
    }
    set(curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime.get()));
  } else {
    set(curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size())));
    set(curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.c_str()));
  }
  if (!ok) return fail(HttpResponse::Error::Connect, "the request cannot be prepared");

  const CURLcode code = curl_easy_perform(curl);
  if (exchange.failure) std::rethrow_exception(exchange.failure);
  if (exchange.unreadablePart != nullptr) return fail(HttpResponse::Error::Source, exchange.unreadablePart->name);

  switch (code) {
    case CURLE_OK: {
      long status = 0;
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
      response.status = status;
      return;
    }
    case CURLE_OPERATION_TIMEDOUT:
      // A connection (TCP, then TLS) never made is a failed connection, not
      // a silent service: it is reported and retried as one.
      if (!IsConnected(curl)) break;
      return fail(HttpResponse::Error::Timeout, "timed out");
    case CURLE_ABORTED_BY_CALLBACK:
      return fail(HttpResponse::Error::Cancelled, "cancelled");
    case CURLE_FILESIZE_EXCEEDED:
      return fail(HttpResponse::Error::TooLarge, kReplyTooLarge);
    case CURLE_WRITE_ERROR:
      if (exchange.tooLarge) return fail(HttpResponse::Error::TooLarge, kReplyTooLarge);
      if (exchange.headersTooLarge) {
        return fail(HttpResponse::Error::HeadersTooLarge, "the reply's headers are too large");
      }
      if (exchange.sinkFailed) return fail(HttpResponse::Error::Sink, "cannot store the reply");
      break;
    default:
      break;
  }
  fail(HttpResponse::Error::Connect,
       errorBuffer[0] != '\0' ? std::string(Trim(errorBuffer)) : curl_easy_strerror(code));
}

}  // namespace QelWebService
