// Listening sockets: the options a server sets on them, and why one cannot
// be opened.
//
//   server.set_socket_options(SystemIO::Net::SetListenOptions);
//   if (!bound) Fail("cannot listen on " + address + ": " + SystemIO::Net::ListenFailure(host, port));
#pragma once

#include <QelUtils/Export.h>

#include <string>

namespace SystemIO {
namespace Net {

// For a socket about to be bound and listened on: its address may be taken
// again right after a previous listener closed, but a port that something
// listens on is never shared (no port reuse between listeners).
QELUTILS_API void SetListenOptions(int socket) noexcept;

// Lets `socket`, listening already, queue as many new connections as the
// system allows, so a burst of clients waits for the server to accept them
// rather than for their connection attempts to be resent a second later.
QELUTILS_API void WidenListenQueue(int socket) noexcept;

// Tries to listen on `host`:`port` (a numeric address or a name) with the
// options above and closes again; the system's reason when that fails (e.g.
// "Address already in use"), "" when it works.
QELUTILS_API std::string ListenFailure(const std::string& host, int port);

}  // namespace Net
}  // namespace SystemIO
