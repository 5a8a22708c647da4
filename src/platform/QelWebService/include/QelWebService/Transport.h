// The seam between the command layer and the network. The layer builds an
// HttpRequest, hands it to the process-wide ITransport and reads the
// HttpResponse; the default transport speaks HTTP(S) with libcurl, tests
// install a scripted one.
//
//   auto scripted = std::make_shared<MyTransport>();
//   QelWebService::SetTransport(scripted);   // every exchange goes to it
//   ...
//   QelWebService::SetTransport(nullptr);    // back to the network
#pragma once

#include <QelWebService/Export.h>
#include <QelWebService/ServiceSettings.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace QelWebService {

// Header lines in the order they are sent or received.
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// Copies `size` bytes of a part, starting `offset` bytes into it, to
// `buffer`; false when they cannot be read.
using PartReader = std::function<bool(uint64_t offset, char* buffer, size_t size)>;

// One part of a multipart/form-data body.
struct HttpPart {
  std::string name;
  std::string fileName;  // empty: no filename attribute
  std::string contentType;
  std::string data;  // the bytes, unless `reader` is set
  // When set, the part's `size` bytes come from `reader` while they are
  // sent (from the start again if the body is sent again) instead of from
  // `data`: nothing is copied. A read that fails ends the exchange with
  // HttpResponse::Error::Source.
  PartReader reader{};
  uint64_t size = 0;
};

struct HttpRequest {
  std::string method = "POST";  // "POST" or "GET"
  std::string url;              // absolute http(s) URL
  HttpHeaders headers;          // sent as given (Content-Type of a multipart body excepted)
  std::string body;             // sent when parts is empty (POST)
  std::vector<HttpPart> parts;  // not empty: a multipart/form-data body instead of `body`

  // Reply bodies larger than this fail with HttpResponse::Error::TooLarge,
  // checked while receiving.
  uint64_t maxBodyBytes = uint64_t{64} << 20;
  std::chrono::milliseconds connectTimeout{std::chrono::seconds(10)};
  std::chrono::milliseconds requestTimeout{std::chrono::seconds(300)};
  std::string proxy;     // empty: the system's
  std::string caBundle;  // empty: the system's trust store
};

struct HttpResponse {
  enum class Error : int {
    None,             // a complete HTTP response arrived (any status)
    Connect,          // DNS, TCP, TLS or other failure before or during the exchange; a
                      // connection not made within the connect timeout too
    Timeout,          // connected, then the whole-request timeout ran out
    TooLarge,         // the body grew past maxBodyBytes
    HeadersTooLarge,  // the response's header lines passed the transport's limit
    Cancelled,        // the progress callback asked to stop
    Sink,             // the body sink refused the bytes (e.g. a full disk)
    Source            // a part's reader failed; errorText is the part's name
  };
  Error error = Error::None;
  std::string errorText;  // the transport's reason when error != None; never holds the token
  long status = 0;        // HTTP status when error == None
  HttpHeaders headers;    // names as received
  std::string body;       // the body unless a sink took it

  // The first header of that name (case-insensitive), or nullptr.
  QELWEBSERVICE_API const std::string* FindHeader(std::string_view name) const;
};

// Receives body bytes as they arrive (file downloads go straight to disk).
// Returns false to abort the transfer with Error::Sink.
using BodySink = std::function<bool(const char* data, size_t size)>;

class QELWEBSERVICE_API ITransport {
 public:
  virtual ~ITransport() = default;
  // Performs one exchange and blocks until it is over. Fills `response`;
  // never throws for network or protocol failures (only for allocation
  // failure). With a `sink` the body bytes go to it instead of
  // response.body. `progress` may be empty; when it returns false the
  // exchange ends with Error::Cancelled. Called from any thread, possibly
  // from several at once.
  virtual void Perform(const HttpRequest& request, HttpResponse& response, const BodySink& sink,
                       const ProgressCallback& progress) = 0;
};

// Installs the process-wide transport; nullptr restores the libcurl one.
// Exchanges already running finish on the transport they started with.
QELWEBSERVICE_API void SetTransport(std::shared_ptr<ITransport> transport);
// The transport in use (never null).
QELWEBSERVICE_API std::shared_ptr<ITransport> GetTransport();

}  // namespace QelWebService
