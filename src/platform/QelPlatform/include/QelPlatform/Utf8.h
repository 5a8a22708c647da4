// UTF-8 one code point at a time, for readers that walk a text themselves
// (the JSON reader). The whole-text conversions of QelString.h are built on
// the same two steps. Inline: a reader calls them once per character.
//
//   size_t i = 0;
//   bool valid = true;
//   const char32_t cp = QelDecodeUtf8(text, i, valid);  // i now past it
#pragma once

#include <cstddef>
#include <string_view>

// Decodes the scalar value at `s[i]` (i < s.size()), advancing `i`.
// Malformed input (bad bytes, overlong forms, surrogates, values past
// U+10FFFF, a sequence cut short) gives U+FFFD with `valid` false and
// consumes the invalid prefix: at least one byte, never a byte that could
// start the next sequence.
inline char32_t QelDecodeUtf8(std::string_view s, size_t& i, bool& valid) noexcept {
  constexpr char32_t kReplacement = 0xFFFD;
  const auto b0 = static_cast<unsigned char>(s[i]);
  valid = true;
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++i;
    valid = false;
    return kReplacement;
  }
  size_t j = i + 1;
  for (int k = 1; k < len; ++k, ++j) {
    if (j >= s.size() || (static_cast<unsigned char>(s[j]) & 0xC0) != 0x80) {
      i = j;
      valid = false;
      return kReplacement;
    }
    cp = (cp << 6) | (static_cast<unsigned char>(s[j]) & 0x3F);
  }
  i = j;
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    valid = false;
    return kReplacement;
  }
  return cp;
}

// Writes the scalar value `cp` at `dst` as wide code units (a surrogate pair
// where wchar_t is 16 bits and `cp` is past U+FFFF); returns how many.
inline size_t QelPutWide(wchar_t* dst, char32_t cp) noexcept {
  if constexpr (sizeof(wchar_t) == 2) {
    if (cp >= 0x10000) {
      cp -= 0x10000;
      dst[0] = static_cast<wchar_t>(0xD800 + (cp >> 10));
      dst[1] = static_cast<wchar_t>(0xDC00 + (cp & 0x3FF));
      return 2;
    }
  }
  dst[0] = static_cast<wchar_t>(cp);
  return 1;
}
