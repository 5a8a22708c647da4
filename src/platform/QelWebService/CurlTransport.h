// The network transport: HTTP(S) with libcurl, one easy handle per exchange.
// Internal to the command layer; libcurl never appears in a public header.
#pragma once

#include <QelWebService/Transport.h>

namespace QelWebService {

// Only http and https, TLS peer and host always verified, no redirects
// followed, no signals, size limit enforced while the body arrives.
// Stateless apart from libcurl's one-time global initialisation, so any
// number of threads may call Perform at once.
class CurlTransport final : public ITransport {
 public:
  CurlTransport();
  void Perform(const HttpRequest& request, HttpResponse& response, const BodySink& sink,
               const ProgressCallback& progress) override;
};

}  // namespace QelWebService
