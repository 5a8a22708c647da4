// The reference service's HTTP server: cpp-httplib's, read through a
// ServiceStream that bounds each request's head in size and time. A
// connection carries further requests only after one whose body was read
// whole, which a route's handler vouches for with KeepConnection; any other
// answer closes it, so that a body left unread is never taken for a request.
#pragma once

#include <httplib.h>

#include <atomic>
#include <cstdint>

#include "ServiceStream.h"

namespace QelService {

class ServiceServer final : public httplib::Server {
 public:
  explicit ServiceServer(ConnectionLimits limits) : m_limits(limits) {}

  // Called by a route's handler, on the thread that serves the request: the
  // request was read whole, so its connection may carry the next one.
  static void KeepConnection() noexcept;
  // Marks an answer after which the connection closes (one given before the
  // body was read), so that the client does not send another on it.
  static void CloseAfter(httplib::Response& response);

  // The connections accepted so far.
  uint64_t AcceptedConnections() const noexcept { return m_accepted.load(); }

 private:
  // The server calls this on a worker thread for each accepted connection.
  bool process_and_close_socket(socket_t socket) override;

  ConnectionLimits m_limits;
  std::atomic<uint64_t> m_accepted{0};
};

}  // namespace QelService
