// Turns fuzzer bytes into the library's wide text. Bytes are read as UTF-8
// (invalid sequences become U+FFFD), except that 0xFF followed by four bytes
// is one raw code unit, little-endian: text that arrives already wide may
// hold values no UTF-8 decoder would produce (lone surrogates, units past
// U+10FFFF, negative wchar_t), and seeds written as plain UTF-8 stay valid.
#pragma once

#include <QelPlatform/QelString.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace QelFuzz {

inline QelString WideFromFuzzBytes(const uint8_t* data, size_t size) {
  QelString text;
  size_t runStart = 0;
  size_t at = 0;
  const auto flushRun = [&](size_t end) {
    if (end > runStart)
      text += QelFromUtf8(std::string_view(reinterpret_cast<const char*>(data) + runStart, end - runStart));
  };
  while (at < size) {
    if (data[at] == 0xFF && size - at >= 5) {
      flushRun(at);
      uint32_t unit = 0;
      for (int i = 4; i >= 1; --i) unit = (unit << 8) | data[at + static_cast<size_t>(i)];
      wchar_t wide;
      static_assert(sizeof(wide) <= sizeof(unit));
      std::memcpy(&wide, &unit, sizeof wide);  // keeps the low unit where wchar_t is 16 bits
      text += wide;
      at += 5;
      runStart = at;
    } else {
      ++at;
    }
  }
  flushRun(size);
  return text;
}

}  // namespace QelFuzz
