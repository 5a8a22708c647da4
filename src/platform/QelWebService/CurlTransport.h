// The network transport: HTTP(S) with libcurl. Internal to the command
// layer; libcurl never appears in a public header.
#pragma once

#include <QelWebService/Transport.h>

namespace QelWebService {

// Only http and https, TLS peer and host always verified, no redirects
// followed, no signals, size limit enforced while the body arrives.
// Any number of threads may call Perform at once: each exchange runs on an
// easy handle of its own thread.
class CurlTransport final : public ITransport {
 public:
  CurlTransport();
  void Perform(const HttpRequest& request, HttpResponse& response, const BodySink& sink,
               const ProgressCallback& progress) override;
};

// While one is open on a thread, that thread's exchanges share one easy
// handle and so reuse its connection (a command's request and the download
// of its returned files); when the last one on the thread closes, the
// handle and its connections go. Without one, each exchange connects anew
// and leaves no connection open. Open and close on the same thread.
class ConnectionReuse {
 public:
  ConnectionReuse() noexcept;
  ~ConnectionReuse();
  ConnectionReuse(const ConnectionReuse&) = delete;
  ConnectionReuse& operator=(const ConnectionReuse&) = delete;
};

}  // namespace QelWebService
