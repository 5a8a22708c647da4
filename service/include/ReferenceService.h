// The reference service: a small HTTP server that speaks the command layer's
// wire protocol, for tests and demonstrations. It serves the catalogue
// ("GenAI/list"), credits ("Credits/count", "Credits/acceptterms"),
// generations ("GenAI/run", through a pluggable handler), the result files
// and a health check.
//
//   QelService::ReferenceService service({});        // loopback, free port, sample catalogue
//   if (service.Start() == 0) Fail(service.LastError());
//   Connect(service.BaseUrl(), service.Token());
//   service.Stop();
//
// Accounts live in memory, one per bearer token. The token is checked from
// the headers before any request body is read, and each connection carries
// one request, so a refused body is never read; a request's head is bounded
// in size and time. Every public member may be
// called from any thread; handlers run on the server's worker threads.
#pragma once

#include <QelUtils/Json.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace QelService {

// How long a result file stays downloadable by its account, at least.
inline constexpr std::chrono::minutes kResultFileRetention{10};

// What the "run" handler gets: the service has already checked the token,
// the legal notice, the model ("model" names a catalogue entry), the need
// for a source image and the account's credits against the model's cost.
struct RunRequest {
  Json::Object body;                       // the request's JSON body
  Json::Object model;                      // the catalogue entry of body["model"]
  std::optional<std::string> sourceImage;  // the bytes of the upload "src_image", if any
  int64_t credits = 0;                     // the account's credits before this run
};

// What the handler answers. On success the service charges the model's
// "cost" and returns `image` as the file "dst_image"; otherwise it answers
// "success": false with `error` and charges nothing.
struct RunResult {
  bool success = false;
  std::string error;  // e.g. "The source image cannot be read"
  std::string image;  // the result file's bytes (PNG, JPEG or WebP)
};

using RunHandler = std::function<RunResult(const RunRequest&)>;

class ReferenceService {
 public:
  struct Options {
    std::string host = "127.0.0.1";
    int port = 0;             // 0: a free port is picked
    std::string catalogPath;  // the catalogue document (UTF-8); empty: the built-in sample catalogue
    int64_t startingCredits = 100;
    bool legalNoticeAccepted = false;  // the starting state of the first account
    // Larger request bodies get HTTP 400, before they are read.
    size_t maxRequestBytes = size_t{64} << 20;
    // Connections served at once: a slow or silent client holds one until
    // it times out, the others go on being served.
    size_t workers = 32;
    // How long a client may take to send a request's head (its request line
    // and headers, at most 64 KiB), and may stay silent within its body or
    // while taking the answer.
    std::chrono::milliseconds readTimeout{5000};
    // The time that result files age by; empty: the steady clock.
    std::function<std::chrono::steady_clock::time_point()> clock;
    // The bearer token of the first account. Empty: a random one is made
    // (from std::random_device); read it once with Token().
    std::string token;
  };

  explicit ReferenceService(Options options);
  // Stops the service if it still runs.
  ~ReferenceService();
  ReferenceService(const ReferenceService&) = delete;
  ReferenceService& operator=(const ReferenceService&) = delete;

  // Reads the catalogue, binds and starts serving on a thread of its own.
  // Returns the bound port, or 0 on failure (LastError says why: "cannot
  // listen on <host>:<port>: <reason>" for an address and port that
  // something listens on already; a port is never shared). Once only.
  int Start();
  // Stops serving and joins the thread. Harmless when not running.
  void Stop();
  // Blocks until the service has stopped (by Stop from another thread).
  void Wait();

  // "http://host:port", once started.
  std::string BaseUrl() const;
  const std::string& Token() const;
  std::string LastError() const;

  // Adds an account for another token, or resets an existing one.
  void SetAccount(const std::string& token, int64_t credits, bool legalNoticeAccepted);
  // The credits of the account of `token`; nullopt when there is none.
  std::optional<int64_t> GetCredits(const std::string& token) const;

  // The connections accepted since Start (each may carry several requests).
  uint64_t AcceptedConnections() const;

  // Installs the work behind "GenAI/run". Without one, "run" answers
  // "Unknown model: <name>" for models outside the catalogue and
  // "Generation is not available on this service" otherwise.
  void SetRunHandler(RunHandler handler);

 private:
  class Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace QelService
