/*
 * Stream is a shared handle over a StreamImpl; copies share one implementation and its position.
 * Each call except Close first checks that the handle is set and open, so an empty or closed
 * Stream reports size and position 0 and fails reads, writes and seeks.
 */
#include <QelUtils/Stream.h>

#include "StreamImpl.h"

namespace QelUtils {

Stream::Stream() noexcept = default;
Stream::Stream(std::shared_ptr<StreamImpl> impl) noexcept : m_impl(std::move(impl)) {}
Stream::Stream(const Stream&) noexcept = default;
Stream::Stream(Stream&&) noexcept = default;
Stream& Stream::operator=(const Stream&) noexcept = default;
Stream& Stream::operator=(Stream&&) noexcept = default;
Stream::~Stream() = default;

Stream::operator bool() const noexcept { return m_impl && m_impl->IsOpen(); }

uint64_t Stream::GetSize() const noexcept { return *this ? m_impl->GetSize() : 0; }

bool Stream::Read(void* buffer, uint64_t size) noexcept {
  if (!*this) return false;
  // A zero-length request succeeds before the buffer is checked, so null is allowed then.
  if (size == 0) return true;
  return buffer != nullptr && m_impl->Read(buffer, size);
}

bool Stream::Write(const void* data, uint64_t size) noexcept {
  if (!*this) return false;
  if (size == 0) return true;
  return data != nullptr && m_impl->Write(data, size);
}

uint64_t Stream::GetPosition() const noexcept { return *this ? m_impl->GetPosition() : 0; }

bool Stream::SetPosition(uint64_t position) noexcept { return *this && m_impl->SetPosition(position); }

// Closing an empty handle succeeds.
bool Stream::Close() noexcept { return !m_impl || m_impl->Close(); }

}  // namespace QelUtils
