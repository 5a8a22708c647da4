// MultiLanguageString on hostile labels: parsing, lookups by tag, and the
// language-identifier conversions.
#include <QelUtils/MultiLanguageString.h>

#include <cstdlib>

#include "FuzzText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QelString text = QelFuzz::WideFromFuzzBytes(data, size);
  QelUtils::MultiLanguageString label;
  const bool isObject = label.Parse(text);
  static const wchar_t* const kTags[] = {L"en-us", L"de-de", L"pt-br", L"zh", L"", L"EN_us"};
  for (const wchar_t* tag : kTags) {
    const QelString shown = label.GetLangString(tag);
    // Plain text reads the same in every language.
    if (!isObject && shown != text) std::abort();
  }
  (void)label.GetLangString(text);
  const uint16_t langId = QelUtils::MultiLanguageString::GetLANGIDFromLanguage(text);
  (void)QelUtils::MultiLanguageString::GetLanguageFromLANGID(langId);
  if (size >= 2) {
    (void)QelUtils::MultiLanguageString::GetLanguageFromLANGID(static_cast<uint16_t>(data[0] | (data[1] << 8)));
  }
  return 0;
}
