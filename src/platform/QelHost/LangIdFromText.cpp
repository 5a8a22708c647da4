/*
 * Turns a language setting into a LANGID. The text is trimmed of blanks, then read as hex after
 * "0x", as decimal when it starts with a digit, or else handed to the language-tag lookup.
 * Anything that is not a number in full gives 0.
 */
#include <QelHost/HostQueries.h>
#include <QelUtils/MultiLanguageString.h>

#include <charconv>
#include <string>

namespace QelHost {

namespace {

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }

// A LANGID in hex ("0x0407") or decimal ("1031"); 0 when it is not one.
uint16_t NumberFromText(QelStringView digits, int base) {
  std::string narrow;
  for (const wchar_t c : digits) {
    // A character outside ASCII cannot be a digit, so the text is refused rather than cut down to
    // a char.
    if (c <= 0 || c >= 0x80) return 0;
    narrow += static_cast<char>(c);
  }
  uint16_t value = 0;
  const char* end = narrow.data() + narrow.size();
  // Parsing into uint16_t makes an out-of-range value such as "70000" an error, and trailing text
  // such as "12ab" fails the end check; both give 0.
  const auto [next, error] = std::from_chars(narrow.data(), end, value, base);
  return error == std::errc() && next == end ? value : 0;
}

}  // namespace

uint16_t LangIdFromText(const QelString& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  const QelStringView trimmed = QelStringView(text).substr(begin, end - begin);
  // Exactly "0x" is too short for this branch; the decimal branch then stops at the x and returns
  // 0.
  if (trimmed.size() > 2 && trimmed[0] == L'0' && (trimmed[1] == L'x' || trimmed[1] == L'X'))
    return NumberFromText(trimmed.substr(2), 16);
  if (!trimmed.empty() && trimmed[0] >= L'0' && trimmed[0] <= L'9') return NumberFromText(trimmed, 10);
  return QelUtils::MultiLanguageString::GetLANGIDFromLanguage(QelString(trimmed));
}

}  // namespace QelHost
