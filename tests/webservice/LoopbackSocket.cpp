#include "LoopbackSocket.h"

namespace QelWebServiceTest {

namespace Net = SystemIO::Net;

LoopbackSocket::LoopbackSocket(int port) : m_socket(Net::ConnectToLoopback(port)) {}

bool LoopbackSocket::Send(std::string_view bytes) {
  // Net::Send may take only part of the buffer; the loop sends the rest, and a zero or negative
  // result stops it.
  while (IsOpen() && !bytes.empty()) {
    const long sent = Net::Send(m_socket.Get(), bytes.data(), bytes.size());
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return IsOpen();
}

LoopbackSocket::Received LoopbackSocket::ReceiveUntilClosed(std::chrono::milliseconds timeout) {
  Received received;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (IsOpen()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Each wait gets only the time left, so several reads still end by the one deadline.
    if (left.count() <= 0 || !Net::WaitReadable(m_socket.Get(), left)) break;
    char buffer[4096];
    const long got = Net::Receive(m_socket.Get(), buffer, sizeof buffer);
    if (got <= 0) {
      // A reset after the answer counts as closing too.
      received.closed = true;
      break;
    }
    received.bytes.append(buffer, static_cast<size_t>(got));
  }
  return received;
}

}  // namespace QelWebServiceTest
