// The separators of file paths in UTF-8. Internal to QelUtils.
#pragma once

namespace QelUtils {

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
inline constexpr bool IsPathSeparator(char c) noexcept { return c == '/' || c == '\\'; }
#else
inline constexpr char kPathSeparator = '/';
inline constexpr bool IsPathSeparator(char c) noexcept { return c == '/'; }
#endif

}  // namespace QelUtils
