// A plain HTTP/1.1 listener on 127.0.0.1 (port 0) that misbehaves on cue,
// for tests of the command layer over real sockets. Each request gets the
// next answer queued for its path and is recorded (request line, headers,
// body, arrival time) before it is answered.
//
//   FaultServer server;
//   server.On("/v1/GenAI/list", {FaultServer::Status(503, {{"Retry-After", "1"}}), FaultServer::Json(R"({...})")});
//   server.On("/files/a", {FaultServer::Faulty(FaultServer::Fault::ResetMidBody, "bytes")});
//   ... requests to server.Origin() ...
//   server.Stop();  // the port refuses from now on
//
// Each connection is served on a thread of its own and closed after one
// answer. Stalled connections are held until Stop (or destruction). All
// members may be called from any thread.
#pragma once

#include <QelUtils/SystemNet.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace QelFaultTest {

class FaultServer {
 public:
  using Headers = std::vector<std::pair<std::string, std::string>>;

  enum class Fault {
    None,               // the answer as given, then a clean close
    NoAnswer,           // read the request, never answer (close after `pause`, when given)
    StallBeforeBody,    // read the request's head, then neither its body nor answer
    ResetBeforeAnswer,  // read the request, then a reset (RST) instead of an answer
    StallAfterHeaders,  // status line and headers (Content-Length of the body), then nothing
    EndlessBody,        // a body that never ends, 1 KiB per `pause`; chunked unless Content-Length is given
    ResetMidBody,       // headers and half of the body, then a reset
    TruncatedBody,      // headers and half of the body, then a clean close
    OneByteAtATime,     // the whole answer, one byte per write, `pause` between bytes
  };

  struct Answer {
    int status = 200;
    Headers headers;  // besides Content-Length (or Transfer-Encoding) and Connection
    std::string body;
    Fault fault = Fault::None;
    std::chrono::milliseconds pause{0};
  };

  struct Request {
    std::string method;
    std::string target;  // as in the request line, e.g. "/v1/GenAI/list"
    Headers headers;
    std::string body;
    std::chrono::steady_clock::time_point at;  // when it had been read

    // The first header of that name (case-insensitive), or nullptr.
    const std::string* Header(std::string_view name) const;
  };

  // A 200 answer with a JSON body.
  static Answer Json(std::string body);
  static Answer Status(int status, Headers headers = {}, std::string body = {});
  static Answer Faulty(Fault fault, std::string body = {}, std::chrono::milliseconds pause = {});

  enum class Mode {
    Serving,    // accepts connections and answers as queued
    QueueFull,  // never accepts, and its queue is full: a connect to it never completes
  };

  // Listening when constructed; Port() is 0 when no socket could be made.
  explicit FaultServer(Mode mode = Mode::Serving);
  ~FaultServer();
  FaultServer(const FaultServer&) = delete;
  FaultServer& operator=(const FaultServer&) = delete;

  // Closes the listener and every held connection; waits for their threads.
  void Stop();

  int Port() const noexcept { return m_port; }
  // "http://127.0.0.1:<port>"
  std::string Origin() const;
  // "127.0.0.1:<port>", what a request to Origin() names in its Host header.
  std::string HostPort() const;

  // Queues answers for requests of `path` (the target without a query):
  // each request takes the next, the last keeps answering. Other paths get
  // HTTP 404.
  void On(std::string path, std::vector<Answer> answers);
  std::vector<Request> Requests() const;
  // Requests whose target is `path`.
  std::vector<Request> Requests(std::string_view path) const;

 private:
  void AcceptLoop();
  void Serve(SystemIO::Net::Socket socket);
  // Reads one request: the head, then (unless `readBody` says no, given the
  // head) the Content-Length body. False when the client went away, sent
  // something unreadable, or Stop came first.
  bool ReadRequest(SystemIO::Net::Socket socket, Request& request, const std::function<bool(const Request&)>& readBody);
  Answer Next(const std::string& path);
  // Sleeps up to `duration`; false when Stop came first.
  bool Pause(std::chrono::milliseconds duration);
  bool Stopping();

  SystemIO::Net::OwnedSocket m_listener;
  SystemIO::Net::OwnedSocket m_queued;  // the connection that fills the queue (Mode::QueueFull)
  int m_port = 0;
  std::thread m_acceptor;
  mutable std::mutex m_mutex;
  std::condition_variable m_stopped;
  bool m_stopping = false;
  std::vector<std::thread> m_connections;
  std::map<std::string, std::pair<std::vector<Answer>, size_t>> m_answers;  // path: answers, next index
  std::vector<Request> m_requests;
};

}  // namespace QelFaultTest
