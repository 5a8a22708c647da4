// A connection as the reference service's server reads and writes it.
// Reads fail once the request's head (its request line and headers)
// outgrows its size or its time, which the HTTP library itself does not
// bound; after the head only the per-read timeout applies (the body's size
// is checked from the head before the body is read).
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <string>

namespace QelService {

struct ConnectionLimits {
  size_t maxHeadBytes = size_t{64} << 10;
  // The whole head must arrive within this time of the connection's start.
  std::chrono::milliseconds headTimeout{5000};
  // Each later read or write may wait this long.
  std::chrono::milliseconds readTimeout{5000};
  std::chrono::milliseconds writeTimeout{5000};
};

class ServiceStream final : public httplib::Stream {
 public:
  // Borrows `socket`; the caller closes it.
  ServiceStream(socket_t socket, const ConnectionLimits& limits);
  // After a request was answered: the next request's head is bounded
  // afresh, from now. Bytes already received stay for it.
  void StartNextRequest();

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* buffer, size_t size) override;
  ssize_t write(const char* bytes, size_t size) override;
  // The service does not use the peer's or its own address: both empty.
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return m_socket; }

 private:
  // How long the next read may wait: no longer than the head is still due.
  std::chrono::milliseconds ReadWait() const;
  // Counts the head's bytes as they are handed on, up to its blank line;
  // false once the head is too large.
  bool CountHead(const char* bytes, size_t size);

  socket_t m_socket;
  ConnectionLimits m_limits;
  std::chrono::steady_clock::time_point m_headDeadline;
  bool m_headDone = false;
  size_t m_headBytes = 0;
  std::string m_headTail;  // the head's last bytes handed on, to find its end
  char m_buffer[4096];
  size_t m_bufferStart = 0;
  size_t m_bufferEnd = 0;
};

}  // namespace QelService
