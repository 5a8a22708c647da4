// What a Stream refers to: a file or borrowed memory. Internal to QelUtils.
#pragma once

#include <QelUtils/Stream.h>

#include <cstdint>

namespace QelUtils {

class StreamImpl {
 public:
  virtual ~StreamImpl() = default;
  virtual bool IsOpen() const noexcept = 0;
  virtual uint64_t GetSize() const noexcept = 0;
  virtual bool Read(void* buffer, uint64_t size) noexcept = 0;
  virtual bool Write(const void* data, uint64_t size) noexcept = 0;
  virtual uint64_t GetPosition() const noexcept = 0;
  virtual bool SetPosition(uint64_t position) noexcept = 0;
  // False when the file system reports, on closing, that written data was lost.
  virtual bool Close() noexcept = 0;
};

}  // namespace QelUtils
