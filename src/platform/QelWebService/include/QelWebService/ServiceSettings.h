// Where and how the web-service command layer reaches the online service.
// (Progress and cancelling: QelWebService/Progress.h, included here.)
//
//   QelWebService::ServiceSettings settings = QelWebService::GetServiceSettings();
//   settings.baseUrl = "https://service.example";
//   QelWebService::SetServiceSettings(settings);
//
// Settings are process-wide. Until SetServiceSettings is called they come
// from the environment, read once on first use:
//   QELGENAI_SERVICE_URL, QELGENAI_TOKEN, QELGENAI_CONNECT_TIMEOUT (seconds),
//   QELGENAI_TIMEOUT (seconds), QELGENAI_CACHE_TTL (seconds, 0 = no cache),
//   QELGENAI_PROXY, QELGENAI_CA_BUNDLE.
// Unset, empty or malformed variables keep the defaults below. All functions
// here may be called from any thread; an exchange uses the settings that were
// current when it started.
#pragma once

#include <QelWebService/Export.h>
#include <QelWebService/Progress.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace QelWebService {

struct ServiceSettings {
  // "scheme://host[:port][/prefix]", http or https. Empty: every request
  // fails with "Service URL is not configured".
  std::string baseUrl;
  // Bearer token. A secret: sent only to the base URL's origin, never
  // logged, written to disk or put into an error text. Empty: no
  // Authorization header.
  std::string token;
  // Connecting (DNS, TCP, TLS) may take this long. Zero or less is no time
  // at all, never "no limit" (for both timeouts).
  std::chrono::milliseconds connectTimeout{std::chrono::seconds(10)};
  // One whole exchange (each try, each file download) may take this long.
  std::chrono::milliseconds requestTimeout{std::chrono::seconds(300)};
  // How long a cached reply is reused; zero turns the reply cache off.
  std::chrono::milliseconds cacheTtl{std::chrono::seconds(300)};
  // Proxy URL. Empty: the system's (https_proxy, no_proxy).
  std::string proxy;
  // Extra CA bundle file (PEM). Empty: the system's trust store.
  std::string caBundle;
  // A reply envelope larger than this is "Invalid reply from the service".
  uint64_t maxEnvelopeBytes = uint64_t{64} << 20;
  // A returned file larger than this fails the download.
  uint64_t maxFileBytes = uint64_t{256} << 20;

  // The defaults above overridden by the environment variables listed at
  // the top of this file.
  QELWEBSERVICE_API static ServiceSettings FromEnvironment();
};

// Replaces the process-wide settings; the environment is no longer read.
QELWEBSERVICE_API void SetServiceSettings(ServiceSettings settings);
// A copy of the process-wide settings (from the environment on first use
// unless SetServiceSettings came first).
QELWEBSERVICE_API ServiceSettings GetServiceSettings();

// Forgets every cached reply. Mainly for tests: replies are kept per base
// URL and token already, so switching accounts needs no clearing.
QELWEBSERVICE_API void ClearReplyCache();

}  // namespace QelWebService
