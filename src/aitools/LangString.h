// Resolving a multi-language text for the current user-interface language.
//
//   QelString shown = AITools::GetCurrentLangString(L"{\"en\": \"Wide\", \"de\": \"Breit\"}");
#pragma once

#include <QelPlatform/QelString.h>

namespace AITools {

// Parses `text` as a multi-language text and returns its text for the
// language the host reports now; the fallback for a missing language is the
// utility library's. Asks the host at every call.
QelStringT<wchar_t> GetCurrentLangString(const QelStringT<wchar_t>& text);

}  // namespace AITools
