/*
 * Asks the platform's isatty about descriptor 2, so a redirected stderr answers false.
 */
#include "Terminal.h"

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace QelCli {

bool IsStderrTerminal() noexcept {
#if defined(_WIN32)
  return _isatty(2) != 0;
#else
  return isatty(STDERR_FILENO) != 0;
#endif
}

}  // namespace QelCli
