/*
 * Converts between UTF-8 and wide strings, which are UTF-16 or UTF-32 by the size of wchar_t. Each
 * direction sizes its output for the worst case, writes through a raw pointer and then shrinks to
 * the count written. The lenient entry points keep going over bad input (encoding puts U+FFFD in
 * its place), while the strict ones return false at the first invalid sequence or unit. ASCII runs
 * are copied eight bytes at a time in both decoding and validation.
 */
#include <QelPlatform/QelString.h>
#include <QelPlatform/Utf8.h>

#include <cstdint>
#include <cstring>

namespace {

constexpr char32_t kReplacement = 0xFFFD;
using WideUnit = std::make_unsigned_t<wchar_t>;

// Needs cp at most 0x10FFFF and room for four bytes. Example: U+20AC gives 0xE2, 0x82, 0xAC.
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
  // memcpy reads eight bytes without alignment or aliasing trouble. The mask tests the top bit of
  // every byte, so zero means all eight are ASCII.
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
    // i moves past non-ASCII bytes only through this call.
    const char32_t cp = QelDecodeUtf8(s, i, valid);
    if constexpr (kStrict) {
      if (!valid) return false;
    }
    n += QelPutWide(dst + n, cp);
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
    // Going through the unsigned type keeps a signed or high 16-bit unit from sign-extending into
    // a huge code point.
    auto cp = static_cast<char32_t>(static_cast<WideUnit>(wide[i]));
    if (cp < 0x80) {
      dst[n++] = static_cast<char>(cp);
      continue;
    }
    if constexpr (sizeof(wchar_t) == 2) {
      // A high surrogate followed by a low one makes one code point, e.g. 0xD83D 0xDE00 gives
      // 0x1F600. A lone surrogate falls through and is caught below.
      if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < wide.size()) {
        const auto lo = static_cast<char32_t>(static_cast<WideUnit>(wide[i + 1]));
        if (lo >= 0xDC00 && lo <= 0xDFFF) {
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          ++i;
        }
      }
    }
    // Only a 32-bit wchar_t can hold a value above 0x10FFFF.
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
    // The same eight-byte ASCII test as decoding, with nothing written.
    if (i + 8 <= utf8.size() && IsAsciiWord(utf8.data() + i)) {
      i += 8;
      continue;
    }
    bool valid = true;
    QelDecodeUtf8(utf8, i, valid);
    if (!valid) return false;
  }
  return true;
}
