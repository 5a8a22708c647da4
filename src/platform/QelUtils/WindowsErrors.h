// The errno value closest to a Windows error code, so that callers report
// failures with the same texts on every system. Internal to QelUtils.
#pragma once

#ifdef _WIN32
#include <windows.h>

namespace QelUtils {

int ErrnoFromWindowsError(DWORD error) noexcept;

}  // namespace QelUtils
#endif
