// The reference service's HTTP server: cpp-httplib's, serving one request
// per connection, read through a ServiceStream that bounds the request's
// head in size and time.
#pragma once

#include <httplib.h>

#include <atomic>
#include <cstdint>

#include "ServiceStream.h"

namespace QelService {

class ServiceServer final : public httplib::Server {
 public:
  explicit ServiceServer(ConnectionLimits limits) : m_limits(limits) {}

  // The connections accepted so far.
  uint64_t AcceptedConnections() const noexcept { return m_accepted.load(); }

 private:
  // The server calls this on a worker thread for each accepted connection.
  bool process_and_close_socket(socket_t socket) override;

  ConnectionLimits m_limits;
  std::atomic<uint64_t> m_accepted{0};
};

}  // namespace QelService
