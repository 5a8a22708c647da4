/*
 * Wraps a borrowed socket with a 4096-byte receive buffer that read hands out in pieces, counting
 * the head's bytes as they pass and limiting each wait by the head's deadline until its blank line
 * is seen. StartNextRequest resets that accounting between requests on one connection but keeps
 * buffered bytes, which already belong to the next request.
 */
#include "ServiceStream.h"

#include <QelUtils/SystemNet.h>

#include <algorithm>
#include <cstring>

namespace QelService {

ServiceStream::ServiceStream(socket_t socket, const ConnectionLimits& limits)
    : m_socket(socket), m_limits(limits), m_headDeadline(std::chrono::steady_clock::now() + limits.headTimeout) {}

void ServiceStream::StartNextRequest() {
  m_headDeadline = std::chrono::steady_clock::now() + m_limits.headTimeout;
  m_headDone = false;
  m_headBytes = 0;
  m_headTail.clear();
}

std::chrono::milliseconds ServiceStream::ReadWait() const {
  if (m_headDone) return m_limits.readTimeout;
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(m_headDeadline - std::chrono::steady_clock::now());
  // With a 5000 ms head timeout and 3200 ms gone, the wait is at most 1800 ms; past the deadline
  // it is 0.
  return std::clamp(left, std::chrono::milliseconds(0), m_limits.readTimeout);
}

bool ServiceStream::is_readable() const {
  return m_bufferStart < m_bufferEnd || SystemIO::Net::WaitReadable(m_socket, ReadWait());
}

bool ServiceStream::is_writable() const { return SystemIO::Net::WaitWritable(m_socket, m_limits.writeTimeout); }

bool ServiceStream::CountHead(const char* bytes, size_t size) {
  for (size_t i = 0; i < size && !m_headDone; ++i) {
    if (++m_headBytes > m_limits.maxHeadBytes) return false;
    m_headTail.push_back(bytes[i]);
    // Only the last three bytes are kept, which is enough to recognise either ending.
    if (m_headTail.size() > 3) m_headTail.erase(0, 1);
    // The blank line that ends the head, after CR LF or a bare LF.
    m_headDone = m_headTail.ends_with("\n\n") || m_headTail.ends_with("\n\r\n");
  }
  return true;
}

ssize_t ServiceStream::read(char* buffer, size_t size) {
  if (m_bufferStart == m_bufferEnd) {
    // Checked only when a new receive is needed; bytes already buffered are still handed out after
    // the deadline.
    if (!m_headDone && std::chrono::steady_clock::now() >= m_headDeadline) return -1;
    if (!is_readable()) return -1;
    const long got = SystemIO::Net::Receive(m_socket, m_buffer, sizeof m_buffer);
    // Zero (the peer closed) and errors pass through unchanged.
    if (got <= 0) return got;
    m_bufferStart = 0;
    m_bufferEnd = static_cast<size_t>(got);
  }
  const size_t count = std::min(size, m_bufferEnd - m_bufferStart);
  const char* from = m_buffer + m_bufferStart;
  // Counted before copying; once the head is too large the read fails and nothing more is handed
  // on.
  if (!CountHead(from, count)) return -1;
  std::memcpy(buffer, from, count);
  m_bufferStart += count;
  return static_cast<ssize_t>(count);
}

ssize_t ServiceStream::write(const char* bytes, size_t size) {
  if (!is_writable()) return -1;
  return SystemIO::Net::Send(m_socket, bytes, size);
}

void ServiceStream::get_remote_ip_and_port(std::string& ip, int& port) const {
  ip.clear();
  port = 0;
}

void ServiceStream::get_local_ip_and_port(std::string& ip, int& port) const {
  ip.clear();
  port = 0;
}

}  // namespace QelService
