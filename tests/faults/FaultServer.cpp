/*
 * A loopback HTTP/1.1 server for fault tests that answers each path from a scripted list of
 * answers. An answer's Fault decides how it goes out: normally, stalled, reset, truncated, endless
 * or one byte at a time. In Serving mode an acceptor thread starts one thread per connection; each
 * reads the request head, takes its path's next answer, records the request and sends the answer.
 * m_mutex guards the answer lists, the recorded requests, the connection threads and the stopping
 * flag. Stop raises that flag, wakes every Pause, then joins the acceptor before the connection
 * threads. In QueueFull mode nothing is accepted: the backlog is filled by the server's own
 * connection.
 */
#include "FaultServer.h"

#include <QelUtils/StringUtils.h>

#include <algorithm>
#include <charconv>

namespace QelFaultTest {
namespace {

namespace Net = SystemIO::Net;

// How often the waiting loops wake to check for Stop, which bounds how long Stop waits for them.
constexpr std::chrono::milliseconds kPoll{20};
// A head still without its blank line after 64 KiB drops the connection.
constexpr size_t kMaxHead = 64 * 1024;
// A Content-Length over 4 MiB drops the connection.
constexpr size_t kMaxRequestBody = 4 * 1024 * 1024;
// A client that sends nothing for this long is given up on.
constexpr std::chrono::seconds kReadPatience{10};
// Each endless chunk is 1024 bytes, written in hex as "400" when chunked.
constexpr size_t kEndlessChunk = 1024;

// Strips spaces and tabs from both ends; all-blank text gives an empty view, e.g. " a b\t" gives
// "a b".
std::string_view Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// ASCII case-insensitive name match; the first match wins and absence gives null.
const std::string* FindHeader(const FaultServer::Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (QelUtils::String::EqualsAsciiNoCase(key, name)) return &value;
  }
  return nullptr;
}

// Send may take only part of the bytes, so it repeats until all are gone; an error or zero return
// gives false with the rest unsent.
bool SendAll(Net::Socket fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const long sent = Net::Send(fd, bytes.data(), bytes.size());
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

// A Content-Length among the answer's headers goes out as given, so it can differ from the body.
// Otherwise an EndlessBody answer is chunked and any other gets its body's length. Connection:
// close limits each connection to one exchange.
std::string Head(const FaultServer::Answer& answer) {
  // Clients go by the code; the reason phrase is any text.
  std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " Reply\r\n";
  for (const auto& [name, value] : answer.headers) head += name + ": " + value + "\r\n";
  if (FindHeader(answer.headers, "Content-Length") != nullptr) {
    // as given
  } else if (answer.fault == FaultServer::Fault::EndlessBody) {
    head += "Transfer-Encoding: chunked\r\n";
  } else {
    head += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
  }
  return head + "Connection: close\r\n\r\n";
}

}  // namespace

const std::string* FaultServer::Request::Header(std::string_view name) const { return FindHeader(headers, name); }

FaultServer::Answer FaultServer::Json(std::string body) {
  return Answer{200, {{"Content-Type", "application/json"}}, std::move(body), Fault::None, {}};
}

FaultServer::Answer FaultServer::Status(int status, Headers headers, std::string body) {
  return Answer{status, std::move(headers), std::move(body), Fault::None, {}};
}

FaultServer::Answer FaultServer::Faulty(Fault fault, std::string body, std::chrono::milliseconds pause) {
  return Answer{200, {{"Content-Type", "application/json"}}, std::move(body), fault, pause};
}

FaultServer::FaultServer(Mode mode) {
  // A backlog of 0 holds one connection; SYNs beyond it are dropped, so a
  // client's connect waits until its own timeout.
  const Net::Listener listener = Net::ListenOnLoopback(mode == Mode::QueueFull ? 0 : 64);
  // From here the listener is owned and closed by Stop.
  m_listener = Net::OwnedSocket(listener.socket);
  if (!m_listener.IsOpen()) return;
  if (mode == Mode::QueueFull) {
    // The server's own connection takes the single backlog slot.
    m_queued = Net::OwnedSocket(Net::ConnectToLoopback(listener.port));
    if (!m_queued.IsOpen()) {
      Stop();
      return;
    }
  }
  // The port is set only once setup succeeded.
  m_port = listener.port;
  if (mode == Mode::Serving) m_acceptor = std::thread([this] { AcceptLoop(); });
}

FaultServer::~FaultServer() { Stop(); }

// The flag is set under the lock before notifying, so every Pause waiting on m_stopped sees it and
// returns false.
void FaultServer::Stop() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
  }
  m_stopped.notify_all();
  // The acceptor is joined before the connection list is taken, so no thread can be added after
  // the swap.
  if (m_acceptor.joinable()) m_acceptor.join();
  m_queued.Close();
  m_listener.Close();
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(m_mutex);
    connections.swap(m_connections);
  }
  for (std::thread& connection : connections) connection.join();
}

std::string FaultServer::Origin() const { return "http://" + HostPort(); }

std::string FaultServer::HostPort() const { return "127.0.0.1:" + std::to_string(m_port); }

void FaultServer::On(std::string path, std::vector<Answer> answers) {
  std::lock_guard lock(m_mutex);
  // Replaces the path's answers and resets its cursor to the first; the path is matched against
  // the target without its query.
  m_answers[std::move(path)] = {std::move(answers), 0};
}

std::vector<FaultServer::Request> FaultServer::Requests() const {
  std::lock_guard lock(m_mutex);
  return m_requests;
}

std::vector<FaultServer::Request> FaultServer::Requests(std::string_view path) const {
  std::vector<Request> matching;
  for (Request& request : Requests()) {
    // Compares only the part before '?', so "/v1/x?a=1" matches "/v1/x".
    if (std::string_view(request.target).substr(0, request.target.find('?')) == path) {
      matching.push_back(std::move(request));
    }
  }
  return matching;
}

bool FaultServer::Stopping() {
  std::lock_guard lock(m_mutex);
  return m_stopping;
}

// True when the whole duration passed, false as soon as Stop raises the flag, so loops built on it
// end with the server.
bool FaultServer::Pause(std::chrono::milliseconds duration) {
  std::unique_lock lock(m_mutex);
  return !m_stopped.wait_for(lock, duration, [this] { return m_stopping; });
}

FaultServer::Answer FaultServer::Next(const std::string& path) {
  std::lock_guard lock(m_mutex);
  const auto it = m_answers.find(path);
  // An unknown path or an empty list gets a 404.
  if (it == m_answers.end() || it->second.first.empty()) return Status(404, {}, "no such path");
  auto& [answers, next] = it->second;
  // Answers go in order and the last repeats: with two answers, calls get the first, then the
  // second every time after. min keeps the index in range once the cursor passes the end.
  const Answer answer = answers[std::min(next, answers.size() - 1)];
  ++next;
  return answer;
}

void FaultServer::AcceptLoop() {
  while (!Stopping()) {
    // The wait is capped at kPoll so Stopping is checked again.
    if (!Net::WaitReadable(m_listener.Get(), kPoll)) continue;
    const Net::Socket fd = Net::Accept(m_listener.Get());
    if (fd == Net::kNoSocket) continue;
    std::lock_guard lock(m_mutex);
    // The thread is stored under the lock so that Stop joins it.
    m_connections.emplace_back([this, fd] { Serve(fd); });
  }
}

bool FaultServer::ReadRequest(Net::Socket fd, Request& request, const std::function<bool(const Request&)>& readBody) {
  std::string received;
  size_t headEnd = std::string::npos;
  size_t bodyLength = 0;
  auto lastByte = std::chrono::steady_clock::now();
  // headEnd + 4 skips the blank line; without a Content-Length, bodyLength stays 0 and the head
  // alone ends the loop.
  while (headEnd == std::string::npos || received.size() < headEnd + 4 + bodyLength) {
    // The patience runs from the last byte received, so a slow but steady client is kept.
    if (Stopping() || std::chrono::steady_clock::now() - lastByte > kReadPatience) return false;
    if (!Net::WaitReadable(fd, kPoll)) continue;
    char buffer[16384];
    const long got = Net::Receive(fd, buffer, sizeof buffer);
    if (got <= 0) return false;
    lastByte = std::chrono::steady_clock::now();
    received.append(buffer, static_cast<size_t>(got));
    // Once the head is parsed, reading continues only until the body is complete.
    if (headEnd != std::string::npos) continue;
    headEnd = received.find("\r\n\r\n");
    if (headEnd == std::string::npos) {
      if (received.size() > kMaxHead) return false;
      continue;
    }
    const std::string_view head(received.data(), headEnd);
    const size_t lineEnd = std::min(head.find("\r\n"), head.size());
    const std::string_view line = head.substr(0, lineEnd);
    const size_t space = line.find(' ');
    const size_t secondSpace = line.find(' ', space + 1);
    // The request line needs method, target and version separated by spaces.
    if (space == std::string_view::npos || secondSpace == std::string_view::npos) return false;
    request.method = std::string(line.substr(0, space));
    request.target = std::string(line.substr(space + 1, secondSpace - space - 1));
    // Each header line; a line without a colon is skipped.
    for (size_t start = lineEnd + 2; start < head.size();) {
      const size_t end = std::min(head.find("\r\n", start), head.size());
      const std::string_view field = head.substr(start, end - start);
      if (const size_t colon = field.find(':'); colon != std::string_view::npos) {
        request.headers.emplace_back(Trim(field.substr(0, colon)), Trim(field.substr(colon + 1)));
      }
      start = end + 2;
    }
    // The head alone is returned when readBody says the body should not be read.
    if (!readBody(request)) {
      request.at = std::chrono::steady_clock::now();
      return true;
    }
    if (const std::string* length = request.Header("Content-Length")) {
      const auto [next, error] = std::from_chars(length->data(), length->data() + length->size(), bodyLength);
      // A length that is not a number, or over the limit, drops the connection.
      if (error != std::errc() || bodyLength > kMaxRequestBody) return false;
    }
  }
  // Bytes beyond the announced length are ignored.
  request.body = received.substr(headEnd + 4, bodyLength);
  request.at = std::chrono::steady_clock::now();
  return true;
}

void FaultServer::Serve(Net::Socket fd) {
  Net::OwnedSocket socket(fd);
  Request request;
  Answer answer;
  // The answer is taken as soon as the head is parsed, so its fault can decide whether the body is
  // read.
  const auto readBody = [this, &answer](const Request& head) {
    answer = Next(head.target.substr(0, head.target.find('?')));
    return answer.fault != Fault::StallBeforeBody;
  };
  // A request that could not be read is not recorded.
  if (!ReadRequest(fd, request, readBody)) return;
  {
    std::lock_guard lock(m_mutex);
    m_requests.push_back(std::move(request));
  }

  const std::string answerHead = Head(answer);
  // The first half rounds down: a 9-byte body sends 4.
  const std::string_view half = std::string_view(answer.body).substr(0, answer.body.size() / 2);
  switch (answer.fault) {
    case Fault::None:
      if (!SendAll(fd, answerHead) || !SendAll(fd, answer.body)) return;
      break;
    case Fault::NoAnswer:
    case Fault::StallBeforeBody:
      // The connection stays open for the pause, or up to an hour when the pause is zero; Stop
      // ends that at once.
      Pause(answer.pause > std::chrono::milliseconds::zero() ? answer.pause : std::chrono::hours(1));
      return;
    case Fault::ResetBeforeAnswer:
      // Release hands the socket to the reset, so OwnedSocket does not close it a second time.
      Net::CloseWithReset(socket.Release());
      return;
    case Fault::StallAfterHeaders:
      // Headers go out, then no body ever follows.
      if (SendAll(fd, answerHead)) Pause(std::chrono::hours(1));
      return;
    case Fault::EndlessBody: {
      if (!SendAll(fd, answerHead)) return;
      // Chunked, unless the answer announces a length of its own.
      std::string chunk(kEndlessChunk, 'z');
      if (FindHeader(answer.headers, "Content-Length") == nullptr) {
        char size[16];
        const auto [sizeEnd, error] = std::to_chars(size, size + sizeof size, kEndlessChunk, 16);
        (void)error;
        // Each chunk becomes "400\r\n", 1024 'z' bytes and "\r\n".
        chunk = std::string(size, sizeEnd) + "\r\n" + chunk + "\r\n";
      }
      // With a zero pause this sends as fast as possible, until a send fails or Stop is called.
      while (SendAll(fd, chunk) && Pause(answer.pause)) {
      }
      return;
    }
    case Fault::ResetMidBody:
      // The 50 ms wait is taken between the half body and the reset.
      if (SendAll(fd, answerHead) && SendAll(fd, half) && Pause(std::chrono::milliseconds(50))) {
        Net::CloseWithReset(socket.Release());
      }
      return;
    case Fault::TruncatedBody:
      // It then falls through to the orderly close, so the client sees the connection end short of
      // the announced length.
      if (!SendAll(fd, answerHead) || !SendAll(fd, half)) return;
      break;
    case Fault::OneByteAtATime: {
      Net::SendAtOnce(fd);
      const std::string all = answerHead + answer.body;
      // Every byte, the head's included, is sent alone with a pause after it.
      for (size_t i = 0; i < all.size(); ++i) {
        if (!SendAll(fd, std::string_view(all).substr(i, 1)) || !Pause(answer.pause)) return;
      }
      break;
    }
  }
  // An orderly end: no more bytes from us, then wait (briefly) for the
  // client to close, so that unread request bytes never turn the close into
  // a reset.
  Net::EndSending(fd);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!Stopping() && std::chrono::steady_clock::now() < until) {
    if (!Net::WaitReadable(fd, kPoll)) continue;
    char buffer[4096];
    // A receive of 0 means the client closed; any error ends the wait as well.
    if (Net::Receive(fd, buffer, sizeof buffer) <= 0) break;
  }
}

}  // namespace QelFaultTest
