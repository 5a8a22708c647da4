// Listening sockets: the options a server sets on them, and why one cannot
// be opened; the few calls a server makes on a connection it accepted; and
// plain loopback sockets for a test's own server or client.
//
//   server.set_socket_options(SystemIO::Net::SetListenOptions);
//   if (!bound) Fail("cannot listen on " + address + ": " + SystemIO::Net::ListenFailure(host, port));
//
//   const SystemIO::Net::Listener listener = SystemIO::Net::ListenOnLoopback(64);
//   SystemIO::Net::OwnedSocket client(SystemIO::Net::ConnectToLoopback(listener.port));
#pragma once

#include <QelUtils/Export.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace SystemIO {
namespace Net {

// The system's socket handle: a descriptor, or a Winsock SOCKET on Windows.
#ifdef _WIN32
using Socket = std::uintptr_t;
#else
using Socket = int;
#endif

// What the calls below return when no socket could be made.
inline constexpr Socket kNoSocket = static_cast<Socket>(-1);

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

// Sockets on 127.0.0.1 (IPv4) only; none of them is inherited by child
// processes. Winsock is started for them once and stays up.
struct Listener {
  Socket socket = kNoSocket;
  int port = 0;
};
// Listens on 127.0.0.1 at a port the system picks, holding up to `backlog`
// connections that are not accepted yet; kNoSocket when that fails.
QELUTILS_API Listener ListenOnLoopback(int backlog) noexcept;
// The next connection waiting on `listener` (which may block until one
// comes), or kNoSocket.
QELUTILS_API Socket Accept(Socket listener) noexcept;
// Connects to 127.0.0.1:`port`, waiting as long as the system lets a
// connect wait; kNoSocket when refused or failed.
QELUTILS_API Socket ConnectToLoopback(int port) noexcept;
// Sends each write as it comes rather than gathering small ones.
QELUTILS_API void SendAtOnce(Socket socket) noexcept;
// Sends nothing more: the peer reads the end, and may still send.
QELUTILS_API void EndSending(Socket socket) noexcept;
QELUTILS_API void Close(Socket socket) noexcept;
// Closes with a reset (RST) instead of an orderly end; unsent bytes are
// dropped.
QELUTILS_API void CloseWithReset(Socket socket) noexcept;

// Owns a socket and closes it.
class OwnedSocket {
 public:
  explicit OwnedSocket(Socket socket = kNoSocket) noexcept : m_socket(socket) {}
  ~OwnedSocket() { Close(); }
  OwnedSocket(OwnedSocket&& other) noexcept : m_socket(other.Release()) {}
  OwnedSocket& operator=(OwnedSocket&& other) noexcept {
    if (this != &other) {
      Close();
      m_socket = other.Release();
    }
    return *this;
  }

  bool IsOpen() const noexcept { return m_socket != kNoSocket; }
  Socket Get() const noexcept { return m_socket; }
  // Hands the socket to the caller, who closes it.
  Socket Release() noexcept { return std::exchange(m_socket, kNoSocket); }
  void Close() noexcept {
    if (m_socket != kNoSocket) SystemIO::Net::Close(Release());
  }

 private:
  Socket m_socket;
};

}  // namespace Net
}  // namespace SystemIO
