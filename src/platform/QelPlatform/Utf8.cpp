#include <QelPlatform/QelString.h>

#include <cstdint>
#include <cstring>

namespace {

constexpr char32_t kReplacement = 0xFFFD;
using WideUnit = std::make_unsigned_t<wchar_t>;

// Decodes one scalar value at `i`, advancing it. Malformed input gives
// U+FFFD with `valid` false and consumes the invalid prefix (at least one
// byte, never a byte that could start the next sequence).
char32_t DecodeOne(std::string_view s, size_t& i, bool& valid) noexcept {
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

// Writes `cp` at `dst`; returns the number of code units written.
size_t PutWide(wchar_t* dst, char32_t cp) noexcept {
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

size_t PutUtf8(char* dst, char32_t cp) noexcept {
  if (cp < 0x80) {
    dst[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    dst[0] = static_cast<char>(0xC0 | (cp >> 6));
    dst[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    dst[0] = static_cast<char>(0xE0 | (cp >> 12));
    dst[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    dst[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  dst[0] = static_cast<char>(0xF0 | (cp >> 18));
  dst[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  dst[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  dst[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

bool IsAsciiWord(const char* p) noexcept {
  uint64_t word = 0;
  std::memcpy(&word, p, sizeof word);
  return (word & 0x8080808080808080ull) == 0;
}

// Every input byte yields at most one code unit (a four-byte sequence gives
// two UTF-16 units), so the output never outgrows the input's length.
template <bool kStrict>
bool DecodeAll(std::string_view s, QelStringT<wchar_t>& out) {
  out.resize(s.size());
  wchar_t* dst = out.data();
  size_t n = 0;
  size_t i = 0;
  while (i < s.size()) {
    // Runs of ASCII dominate real texts: copy them eight bytes at a time.
    while (i + 8 <= s.size() && IsAsciiWord(s.data() + i)) {
      for (size_t k = 0; k < 8; ++k) dst[n + k] = static_cast<wchar_t>(s[i + k]);
      n += 8;
      i += 8;
    }
    if (i >= s.size()) break;
    bool valid = true;
    const char32_t cp = DecodeOne(s, i, valid);
    if constexpr (kStrict) {
      if (!valid) return false;
    }
    n += PutWide(dst + n, cp);
  }
  out.resize(n);
  return true;
}

// A UTF-16 unit becomes at most three bytes (a pair four for two units); a
// UTF-32 unit at most four.
constexpr size_t kMaxBytesPerUnit = sizeof(wchar_t) == 2 ? 3 : 4;

template <bool kStrict>
bool EncodeAll(QelStringViewT<wchar_t> wide, std::string& out) {
  out.resize(wide.size() * kMaxBytesPerUnit);
  char* dst = out.data();
  size_t n = 0;
  for (size_t i = 0; i < wide.size(); ++i) {
    auto cp = static_cast<char32_t>(static_cast<WideUnit>(wide[i]));
    if (cp < 0x80) {
      dst[n++] = static_cast<char>(cp);
      continue;
    }
    if constexpr (sizeof(wchar_t) == 2) {
      if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < wide.size()) {
        const auto lo = static_cast<char32_t>(static_cast<WideUnit>(wide[i + 1]));
        if (lo >= 0xDC00 && lo <= 0xDFFF) {
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          ++i;
        }
      }
    }
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      if constexpr (kStrict) return false;
      cp = kReplacement;
    }
    n += PutUtf8(dst + n, cp);
  }
  out.resize(n);
  return true;
}

}  // namespace

QelStringT<wchar_t> QelFromUtf8(std::string_view utf8) {
  QelStringT<wchar_t> out;
  DecodeAll<false>(utf8, out);
  return out;
}

std::string QelToUtf8(QelStringViewT<wchar_t> wide) {
  std::string out;
  EncodeAll<false>(wide, out);
  return out;
}

bool QelTryFromUtf8(std::string_view utf8, QelStringT<wchar_t>& out) { return DecodeAll<true>(utf8, out); }

bool QelTryToUtf8(QelStringViewT<wchar_t> wide, std::string& out) { return EncodeAll<true>(wide, out); }

bool QelIsValidUtf8(std::string_view utf8) noexcept {
  size_t i = 0;
  while (i < utf8.size()) {
    bool valid = true;
    DecodeOne(utf8, i, valid);
    if (!valid) return false;
  }
  return true;
}
