#pragma once

#include <QelPlatform/QelString.h>
#include <QelUtils/Export.h>

#include <optional>

namespace QelUtils {
namespace String {

// Reads a decimal int: optional blanks (space, tab, CR, LF) around it, an
// optional '+' or '-', then one or more digits 0-9. Anything else -- empty
// text, other characters, digits of another script, a value outside the
// range of int -- gives 0.
QELUTILS_API int IntFromString(const QelString& text) noexcept;
// The same reading; nullopt where IntFromString gives 0 for text that is not
// such an int.
QELUTILS_API std::optional<int> TryIntFromString(const QelString& text) noexcept;

}  // namespace String
}  // namespace QelUtils
