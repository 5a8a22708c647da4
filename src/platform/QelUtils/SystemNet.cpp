#include <QelUtils/SystemNet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

namespace SystemIO {
namespace Net {
namespace {

struct AddressListFree {
  void operator()(addrinfo* list) const noexcept { ::freeaddrinfo(list); }
};

std::string SystemReason(int error) { return std::generic_category().message(error); }

}  // namespace

void SetListenOptions(int socket) noexcept {
  const int yes = 1;
  ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
}

void WidenListenQueue(int socket) noexcept {
  // Listening again only changes the queue's length.
  ::listen(socket, SOMAXCONN);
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
