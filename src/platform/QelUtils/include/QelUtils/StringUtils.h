#pragma once

#include <QelPlatform/QelString.h>
#include <QelUtils/Export.h>

#include <optional>
#include <string_view>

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

// Whether two byte texts are equal when the ASCII letters are taken in
// either case ("Bearer" and "bearer"); every other byte must match exactly.
QELUTILS_API bool EqualsAsciiNoCase(std::string_view a, std::string_view b) noexcept;

}  // namespace String
}  // namespace QelUtils
