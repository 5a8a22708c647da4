#include "ServiceServer.h"

#include <QelUtils/SystemNet.h>

namespace QelService {
namespace {

// Requests on one connection at most; the last is answered with
// "Connection: close".
constexpr int kMaxRequestsPerConnection = 100;

// Whether the request being served on this thread was read whole.
thread_local bool t_keepConnection = false;

}  // namespace

void ServiceServer::KeepConnection() noexcept { t_keepConnection = true; }

void ServiceServer::CloseAfter(httplib::Response& response) { response.set_header("Connection", "close"); }

bool ServiceServer::process_and_close_socket(socket_t socket) {
  m_accepted.fetch_add(1);
  bool answered = false;
  {
    ServiceStream stream(socket, m_limits);
    for (int served = 1;; ++served) {
      t_keepConnection = false;
      const bool last = served == kMaxRequestsPerConnection;
      bool closedByClient = false;
      answered = process_request(stream, last, closedByClient, nullptr);
      // A request refused before its body was read leaves that body unread,
      // and it must never be taken for the next.
      if (!answered || closedByClient || last || !t_keepConnection) break;
      stream.StartNextRequest();
    }
  }
  SystemIO::Net::CloseConnection(socket);
  return answered;
}

}  // namespace QelService
