// Listening sockets: the options a server sets on them, and why one cannot
// be opened; and the few calls a server makes on a connection it accepted.
//
//   server.set_socket_options(SystemIO::Net::SetListenOptions);
//   if (!bound) Fail("cannot listen on " + address + ": " + SystemIO::Net::ListenFailure(host, port));
#pragma once

#include <QelUtils/Export.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace SystemIO {
namespace Net {

// The system's socket handle: a descriptor, or a Winsock SOCKET on Windows.
#ifdef _WIN32
using Socket = std::uintptr_t;
#else
using Socket = int;
#endif

// For a socket about to be bound and listened on: its address may be taken
// again right after a previous listener closed, but a port that something
// listens on is never shared (no port reuse between listeners).
QELUTILS_API void SetListenOptions(Socket socket) noexcept;

// Lets `socket`, listening already, queue as many new connections as the
// system allows, so a burst of clients waits for the server to accept them
// rather than for their connection attempts to be resent a second later.
QELUTILS_API void WidenListenQueue(Socket socket) noexcept;

// Tries to listen on `host`:`port` (a numeric address or a name) with the
// options above and closes again; the system's reason when that fails (e.g.
// "Address already in use"), "" when it works.
QELUTILS_API std::string ListenFailure(const std::string& host, int port);

// Waits until `socket` has bytes to read (or its peer closed it), or until
// it can take more bytes to send; false when `timeout` passes first or the
// socket failed.
QELUTILS_API bool WaitReadable(Socket socket, std::chrono::milliseconds timeout) noexcept;
QELUTILS_API bool WaitWritable(Socket socket, std::chrono::milliseconds timeout) noexcept;
// One receive or send, retried when a signal interrupts it: the number of
// bytes moved, 0 when the peer closed (receiving), -1 on failure. Sending
// to a closed peer fails rather than raising a signal.
QELUTILS_API long Receive(Socket socket, char* buffer, size_t size) noexcept;
QELUTILS_API long Send(Socket socket, const char* bytes, size_t size) noexcept;
// Ends the connection in both directions and closes the socket.
QELUTILS_API void CloseConnection(Socket socket) noexcept;

}  // namespace Net
}  // namespace SystemIO
