#include "aitools/LangString.h"

#include <QelHost/HostQueries.h>
#include <QelUtils/MultiLanguageString.h>

namespace AITools {

QelStringT<wchar_t> GetCurrentLangString(const QelStringT<wchar_t>& text) {
  QelUtils::MultiLanguageString texts;
  texts.Parse(text);  // a plain text is the same in every language
  const CGlbLang language = IGLB_UILanguage::GetInst().GetCurrentUILanguage();
  const QelString key = QelUtils::MultiLanguageString::GetLanguageFromLANGID(language.GetWinLangID());
  return texts.GetLangString(key);
}

}  // namespace AITools
