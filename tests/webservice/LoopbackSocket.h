// A bare TCP connection to a port on 127.0.0.1, for what no HTTP client
// sends: a request head without its body, a head cut short, nothing at all.
//
//   LoopbackSocket socket(port);
//   socket.Send("POST /v1/GenAI/run HTTP/1.1\r\nContent-Length: 99999999\r\n\r\n");
//   const LoopbackSocket::Received answer = socket.ReceiveUntilClosed(std::chrono::seconds(2));
#pragma once

#include <QelUtils/SystemNet.h>

#include <chrono>
#include <string>
#include <string_view>

namespace QelWebServiceTest {

class LoopbackSocket {
 public:
  // Connects at once; IsOpen tells whether that worked.
  explicit LoopbackSocket(int port);

  bool IsOpen() const { return m_socket.IsOpen(); }
  // False when not everything could be sent.
  bool Send(std::string_view bytes);

  struct Received {
    std::string bytes;
    bool closed = false;  // the peer closed the connection within the time
  };
  // What arrives until the peer closes the connection or `timeout` passes.
  Received ReceiveUntilClosed(std::chrono::milliseconds timeout);

 private:
  SystemIO::Net::OwnedSocket m_socket;
};

}  // namespace QelWebServiceTest
