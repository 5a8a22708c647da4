#include <QelHost/HostQueries.h>

#include <QelUtils/MultiLanguageString.h>

namespace QelHost {

namespace {

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }

int DigitValue(wchar_t c, int base) {
  int value = 99;
  if (c >= L'0' && c <= L'9') value = c - L'0';
  if (c >= L'a' && c <= L'f') value = c - L'a' + 10;
  if (c >= L'A' && c <= L'F') value = c - L'A' + 10;
  return value < base ? value : -1;
}

// A LANGID in hex ("0x0407") or decimal ("1031"); 0 when it is not one.
uint16_t NumberFromText(QelStringView digits, int base) {
  if (digits.empty()) return 0;
  uint32_t value = 0;
  for (const wchar_t c : digits) {
    const int digit = DigitValue(c, base);
    if (digit < 0) return 0;
    value = value * static_cast<uint32_t>(base) + static_cast<uint32_t>(digit);
    if (value > 0xFFFF) return 0;
  }
  return static_cast<uint16_t>(value);
}

}  // namespace

uint16_t LangIdFromText(const QelString& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  const QelStringView trimmed = QelStringView(text).substr(begin, end - begin);
  if (trimmed.size() > 2 && trimmed[0] == L'0' && (trimmed[1] == L'x' || trimmed[1] == L'X'))
    return NumberFromText(trimmed.substr(2), 16);
  if (!trimmed.empty() && trimmed[0] >= L'0' && trimmed[0] <= L'9') return NumberFromText(trimmed, 10);
  return QelUtils::MultiLanguageString::GetLANGIDFromLanguage(QelString(trimmed));
}

}  // namespace QelHost
