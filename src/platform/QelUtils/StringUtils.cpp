/*
 * Parses decimal integers from wide text and compares byte strings ignoring ASCII case.
 * TryIntFromString trims spaces, tabs, CR and LF at both ends, accepts one sign, and rejects any
 * other character or a value outside int; IntFromString turns every failure into 0.
 */
#include <QelUtils/StringUtils.h>

#include <algorithm>
#include <limits>

namespace QelUtils {
namespace String {

namespace {

bool IsBlank(wchar_t c) noexcept { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }

// Only A to Z are folded; every other byte, UTF-8 sequences included, must match exactly.
char AsciiLower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

int IntFromString(const QelString& text) noexcept { return TryIntFromString(text).value_or(0); }

std::optional<int> TryIntFromString(const QelString& text) noexcept {
  size_t i = 0;
  size_t end = text.size();
  while (i < end && IsBlank(text[i])) ++i;
  while (end > i && IsBlank(text[end - 1])) --end;
  bool negative = false;
  if (i < end && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
  // Empty, blank or a lone sign fails here.
  if (i == end) return std::nullopt;
  // The magnitude is kept in 64 bits and checked at every digit, so no
  // input can overflow it.
  const int64_t limit = negative ? -static_cast<int64_t>(std::numeric_limits<int>::min())
                                 : static_cast<int64_t>(std::numeric_limits<int>::max());
  int64_t magnitude = 0;
  for (; i < end; ++i) {
    if (text[i] < L'0' || text[i] > L'9') return std::nullopt;
    magnitude = magnitude * 10 + (text[i] - L'0');
    // With a 32-bit int the negative limit is 2147483648, one above the positive, so "-2147483648"
    // parses while "2147483648" fails.
    if (magnitude > limit) return std::nullopt;
  }
  return static_cast<int>(negative ? -magnitude : magnitude);
}

bool EqualsAsciiNoCase(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

}  // namespace String
}  // namespace QelUtils
