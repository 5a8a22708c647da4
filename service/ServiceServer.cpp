#include "ServiceServer.h"

#include <QelUtils/SystemNet.h>

namespace QelService {

bool ServiceServer::process_and_close_socket(socket_t socket) {
  m_accepted.fetch_add(1);
  bool answered = false;
  {
    ServiceStream stream(socket, m_limits);
    bool closedByClient = false;
    // One request per connection: a request refused before its body was
    // read leaves that body unread, and it must never be taken for the next.
    answered = process_request(stream, true, closedByClient, nullptr);
  }
  SystemIO::Net::CloseConnection(socket);
  return answered;
}

}  // namespace QelService
