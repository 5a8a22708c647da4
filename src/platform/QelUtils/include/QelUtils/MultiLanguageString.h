// A text in several languages: a JSON object text mapping lower-case
// language tags to texts, {"en": "Wide", "de": "Breit"}. Any other text is
// the same text in every language.
//
//   QelUtils::MultiLanguageString m; m.Parse(label);
//   QelString shown = m.GetLangString(
//       QelUtils::MultiLanguageString::GetLanguageFromLANGID(0x0407));
#pragma once

#include <QelPlatform/QelString.h>
#include <QelUtils/Export.h>

#include <cstdint>
#include <map>

namespace QelUtils {

class QELUTILS_API MultiLanguageString {
 public:
  MultiLanguageString();
  // Replaces the content. True when the text was a language object.
  bool Parse(const QelString& text);
  // "en-us" for 0x0409, "de-de" for 0x0407, "pt-br" for 0x0416 ...; an
  // unknown identifier gives the tag of its primary language, else "en".
  static QelString GetLanguageFromLANGID(uint16_t langId);
  // The reverse: "de-de" or "DE_de" gives 0x0407, a bare primary language
  // ("de") its main region's identifier; 0 for a tag it does not know.
  static uint16_t GetLANGIDFromLanguage(const QelString& tag);
  // The text for `tag`, then for its primary language ("en" of "en-us"),
  // then for "en", then the first member in key order; "" when empty.
  QelString GetLangString(const QelString& tag) const;

 private:
  std::map<QelString, QelString> m_texts;
  QelString m_plain;
  bool m_isObject = false;
};

}  // namespace QelUtils
