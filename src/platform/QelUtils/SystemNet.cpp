/*
 * Wraps sockets behind one set of calls for Winsock and POSIX. Helpers in the anonymous namespace
 * hide how each system reports errors, retries interrupted calls, polls one socket, and opens or
 * accepts sockets that child processes do not inherit. The loopback listener and connector start
 * Winsock once per process through a function-local static, while ListenFailure starts and stops
 * it around its own probe. On POSIX, Receive, Send, Accept and the waits retry after EINTR, so
 * callers see only real results.
 */
#include <QelUtils/SystemNet.h>
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <system_error>

namespace SystemIO {
namespace Net {
namespace {

// The deleter lets a unique_ptr free a getaddrinfo list on every return path of ListenFailure.
struct AddressListFree {
  void operator()(addrinfo* list) const noexcept { ::freeaddrinfo(list); }
};

#ifdef _WIN32
// Callers compare against kNoSocket, so it must equal Winsock's failure value; this is checked at
// compile time.
static_assert(kNoSocket == INVALID_SOCKET);
using SocketLength = int;
constexpr int kShutBoth = SD_BOTH;
constexpr int kShutSend = SD_SEND;
constexpr int kSendFlags = 0;
int LastSocketError() noexcept { return WSAGetLastError(); }
// No Winsock code is treated as an interruption, so each retry loop runs once on Windows.
bool Interrupted(int) noexcept { return false; }
// The errors a listener meets read as they do on the other systems; the
// runtime knows no text for Winsock's codes.
std::string SystemReason(int error) {
  switch (error) {
    case WSAEADDRINUSE:
      return "Address already in use";
    case WSAEADDRNOTAVAIL:
      return "Cannot assign requested address";
    case WSAEACCES:
      return "Permission denied";
    default:
      return std::system_category().message(error);
  }
}
// Exactly one pollfd is polled; Wait passes a single socket.
int PollSockets(pollfd* wait, int timeout) noexcept { return WSAPoll(wait, 1, timeout); }
void CloseSocket(Socket socket) noexcept { ::closesocket(socket); }
Socket OpenSocket(int family, int type, int protocol) noexcept {
  // WSA_FLAG_NO_HANDLE_INHERIT keeps child processes from inheriting the socket, like SOCK_CLOEXEC
  // elsewhere.
  return ::WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}
Socket AcceptSocket(Socket listener) noexcept {
  const Socket socket = ::accept(listener, nullptr, nullptr);
  // Winsock's accept has no inherit flag, so inheritance is cleared afterwards, and only on a
  // valid socket.
  if (socket != kNoSocket) ::SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
  return socket;
}

// Winsock counted: each user starts it, and it stops with the last.
struct WinsockUse {
  bool started = false;
  // The started flag records success, so the destructor calls WSACleanup only to balance a
  // successful WSAStartup.
  WinsockUse() noexcept {
    WSADATA data{};
    started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  ~WinsockUse() {
    if (started) WSACleanup();
  }
  WinsockUse(const WinsockUse&) = delete;
  WinsockUse& operator=(const WinsockUse&) = delete;
};
#else
using SocketLength = socklen_t;
constexpr int kShutBoth = SHUT_RDWR;
constexpr int kShutSend = SHUT_WR;
constexpr int kSendFlags = MSG_NOSIGNAL;
int LastSocketError() noexcept { return errno; }
bool Interrupted(int error) noexcept { return error == EINTR; }
std::string SystemReason(int error) { return std::generic_category().message(error); }
int PollSockets(pollfd* wait, int timeout) noexcept { return ::poll(wait, 1, timeout); }
void CloseSocket(Socket socket) noexcept { ::close(socket); }
Socket OpenSocket(int family, int type, int protocol) noexcept {
  // SOCK_CLOEXEC closes the socket across exec, with no window where another thread could fork
  // first.
  return ::socket(family, type | SOCK_CLOEXEC, protocol);
}
Socket AcceptSocket(Socket listener) noexcept {
  for (;;) {
    // accept4 sets close-on-exec in the same call; EINTR retries, and any other failure becomes
    // kNoSocket.
    const Socket socket = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (socket < 0 && Interrupted(LastSocketError())) continue;
    return socket < 0 ? kNoSocket : socket;
  }
}
struct WinsockUse {
  WinsockUse() noexcept {}
};
#endif

Socket OpenSocket(const addrinfo* address) noexcept {
  return OpenSocket(address->ai_family, address->ai_socktype, address->ai_protocol);
}

// For the loopback sockets, whose lives no caller scopes.
void StartWinsock() noexcept { static const WinsockUse winsock; }

// Port 0 lets the system pick a free port. htons stores the port in network order, so 8080 becomes
// the bytes 0x1F 0x90.
sockaddr_in LoopbackAddress(int port) noexcept {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  return address;
}

// The value is passed as a char pointer because Winsock's setsockopt takes const char*. A failure
// is ignored.
template <typename Value>
void SetOption(Socket socket, int level, int name, const Value& value) noexcept {
  ::setsockopt(socket, level, name, reinterpret_cast<const char*>(&value), sizeof value);
}

// The deadline is fixed once, so a retry after EINTR waits only for the rest of the time: with 500
// ms given and an interruption at 200 ms, it polls again for 300 ms. A negative remainder is
// clamped to 0, which makes the poll a check that does not block.
bool Wait(Socket socket, short events, std::chrono::milliseconds timeout) noexcept {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd wait{socket, events, 0};
    const int ready = PollSockets(&wait, static_cast<int>(std::max<int64_t>(0, left.count())));
    if (ready < 0 && Interrupted(LastSocketError())) continue;
    // A closed or failed peer counts as ready: the next call says which.
    return ready > 0;
  }
}

}  // namespace

// Windows gets exclusive use of the address; elsewhere SO_REUSEADDR is set. A failure is ignored.
void SetListenOptions(Socket socket) noexcept {
#ifdef _WIN32
  // Winsock lets a closed listener's address be taken again anyway; its
  // SO_REUSEADDR would share a port that is in use.
  const BOOL yes = TRUE;
  ::setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof(yes));
#else
  // SO_REUSEADDR lets a new listener bind an address that earlier connections still hold in
  // TIME_WAIT.
  const int yes = 1;
  ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
#endif
}

// Meant for a socket that is already listening; a failure is ignored.
void WidenListenQueue(Socket socket) noexcept {
  // Listening again only changes the queue's length.
  ::listen(socket, SOMAXCONN);
}

bool WaitReadable(Socket socket, std::chrono::milliseconds timeout) noexcept { return Wait(socket, POLLIN, timeout); }

bool WaitWritable(Socket socket, std::chrono::milliseconds timeout) noexcept { return Wait(socket, POLLOUT, timeout); }

// The length is capped at INT32_MAX because Winsock's recv takes an int. A result of 0 means the
// peer ended its stream, and a negative one is an error.
long Receive(Socket socket, char* buffer, size_t size) noexcept {
  for (;;) {
    const long got = ::recv(socket, buffer, static_cast<int>(std::min<size_t>(size, INT32_MAX)), 0);
    if (got < 0 && Interrupted(LastSocketError())) continue;
    return static_cast<long>(got);
  }
}

long Send(Socket socket, const char* bytes, size_t size) noexcept {
  for (;;) {
    // MSG_NOSIGNAL makes sending to a closed peer return an error instead of raising SIGPIPE.
    const long sent = ::send(socket, bytes, static_cast<int>(std::min<size_t>(size, INT32_MAX)), kSendFlags);
    if (sent < 0 && Interrupted(LastSocketError())) continue;
    return static_cast<long>(sent);
  }
}

// Shutting down both directions before closing ends the connection even if another handle to the
// socket remains.
void CloseConnection(Socket socket) noexcept {
  ::shutdown(socket, kShutBoth);
  CloseSocket(socket);
}

Listener ListenOnLoopback(int backlog) noexcept {
  StartWinsock();
  OwnedSocket listener(OpenSocket(AF_INET, SOCK_STREAM, 0));
  if (!listener.IsOpen()) return {};
  sockaddr_in address = LoopbackAddress(0);
  SocketLength length = sizeof address;
  if (::bind(listener.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.Get(), backlog) != 0 ||
      ::getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return {};
  }
  return {listener.Release(), ntohs(address.sin_port)};
}

Socket Accept(Socket listener) noexcept { return AcceptSocket(listener); }

Socket ConnectToLoopback(int port) noexcept {
  StartWinsock();
  OwnedSocket socket(OpenSocket(AF_INET, SOCK_STREAM, 0));
  if (!socket.IsOpen()) return kNoSocket;
  const sockaddr_in address = LoopbackAddress(port);
  if (::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return kNoSocket;
  return socket.Release();
}

// TCP_NODELAY turns off Nagle's delay, so small writes are sent at once.
void SendAtOnce(Socket socket) noexcept { SetOption(socket, IPPROTO_TCP, TCP_NODELAY, int{1}); }

// A half close: the peer reads end of stream, while this side can still receive.
void EndSending(Socket socket) noexcept { ::shutdown(socket, kShutSend); }

void Close(Socket socket) noexcept { CloseSocket(socket); }

// Linger on with a zero timeout makes close discard unsent data and reset the connection.
void CloseWithReset(Socket socket) noexcept {
  linger abortive{};
  abortive.l_onoff = 1;
  abortive.l_linger = 0;
  SetOption(socket, SOL_SOCKET, SO_LINGER, abortive);
  CloseSocket(socket);
}

// Probes whether `host`:`port` can be listened on by trying each address getaddrinfo returns. It
// returns an empty reason at the first success, else the reason of the last failure. An empty host
// is passed as null.
std::string ListenFailure(const std::string& host, int port) {
  // getaddrinfo and sockets need Winsock started; this local use balances its own startup.
  const WinsockUse winsock;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_family = AF_UNSPEC;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int status = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &found);
      status != 0) {
    return ::gai_strerror(status);
  }
  const std::unique_ptr<addrinfo, AddressListFree> list(found);
  // The reason kept when the address list has no entries.
  std::string reason = "no address to listen on";
  for (const addrinfo* address = list.get(); address != nullptr; address = address->ai_next) {
    const Socket socket = OpenSocket(address);
    if (socket == kNoSocket) {
      reason = SystemReason(LastSocketError());
      continue;
    }
    SetListenOptions(socket);
    // A backlog of 1 is enough for a probe, since the socket is closed right afterwards.
    const bool listening = ::bind(socket, address->ai_addr, static_cast<SocketLength>(address->ai_addrlen)) == 0 &&
                           ::listen(socket, 1) == 0;
    // The error is read before CloseSocket, which could overwrite it.
    const int error = LastSocketError();
    CloseSocket(socket);
    if (listening) return {};
    reason = SystemReason(error);
  }
  return reason;
}

}  // namespace Net
}  // namespace SystemIO
