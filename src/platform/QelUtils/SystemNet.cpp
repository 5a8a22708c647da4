#include <QelUtils/SystemNet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <system_error>

namespace SystemIO {
namespace Net {
namespace {

struct AddressListFree {
  void operator()(addrinfo* list) const noexcept { ::freeaddrinfo(list); }
};

std::string SystemReason(int error) { return std::generic_category().message(error); }

bool Wait(int socket, short events, std::chrono::milliseconds timeout) noexcept {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd wait{socket, events, 0};
    const int ready = ::poll(&wait, 1, static_cast<int>(std::max<int64_t>(0, left.count())));
    if (ready < 0 && errno == EINTR) continue;
    // A closed or failed peer counts as ready: the next call says which.
    return ready > 0;
  }
}

}  // namespace

void SetListenOptions(int socket) noexcept {
  const int yes = 1;
  ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
}

void WidenListenQueue(int socket) noexcept {
  // Listening again only changes the queue's length.
  ::listen(socket, SOMAXCONN);
}

bool WaitReadable(int socket, std::chrono::milliseconds timeout) noexcept { return Wait(socket, POLLIN, timeout); }

bool WaitWritable(int socket, std::chrono::milliseconds timeout) noexcept { return Wait(socket, POLLOUT, timeout); }

long Receive(int socket, char* buffer, size_t size) noexcept {
  for (;;) {
    const ssize_t got = ::recv(socket, buffer, size, 0);
    if (got < 0 && errno == EINTR) continue;
    return static_cast<long>(got);
  }
}

long Send(int socket, const char* bytes, size_t size) noexcept {
  for (;;) {
    const ssize_t sent = ::send(socket, bytes, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    return static_cast<long>(sent);
  }
}

void CloseConnection(int socket) noexcept {
  ::shutdown(socket, SHUT_RDWR);
  ::close(socket);
}

std::string ListenFailure(const std::string& host, int port) {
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
  std::string reason = "no address to listen on";
  for (const addrinfo* address = list.get(); address != nullptr; address = address->ai_next) {
    const int socket = ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol);
    if (socket < 0) {
      reason = SystemReason(errno);
      continue;
    }
    SetListenOptions(socket);
    const bool listening = ::bind(socket, address->ai_addr, address->ai_addrlen) == 0 && ::listen(socket, 1) == 0;
    const int error = errno;
    ::close(socket);
    if (listening) return {};
    reason = SystemReason(error);
  }
  return reason;
}

}  // namespace Net
}  // namespace SystemIO
