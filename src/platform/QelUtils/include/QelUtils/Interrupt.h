// Interrupts of the process (SIGINT, SIGTERM, SIGHUP) for a host that stops
// cleanly, and the temporary files that even an abrupt end removes.
//
//   SystemIO::Interrupt::Install();
//   while (SystemIO::Interrupt::Received() == 0) Work();
//   return Cleanup(), 128 + SystemIO::Interrupt::Received();
#pragma once

#include <QelUtils/Export.h>

#include <string>

namespace SystemIO {
namespace Interrupt {

// Catches SIGINT, SIGTERM and SIGHUP. The first one only records its signal
// for the host to poll (Received), so the host cancels what it does and
// cleans up. Any further one removes the files and folders registered with
// RemoveOnAbort and ends the process at once with exit code 128 + the first
// signal's number. Idempotent; call on the main thread before other threads
// start. On Windows, Ctrl-C and Ctrl-Break count as SIGINT; closing the
// console, logging off and shutting down (SIGTERM) end the process at once,
// after removing those files, since Windows ends it right after anyway.
QELUTILS_API void Install() noexcept;

// The first signal caught since Install; 0 when none. Any thread.
QELUTILS_API int Received() noexcept;

// Registers a temporary file, or a folder (removed after the files, and only
// when it is empty by then), for removal by that abrupt end. Holds a limited
// number at a time; beyond it a path is not registered. File::Delete and
// Folder::RemoveAll forget a path themselves. Any thread, never in a signal
// handler.
QELUTILS_API void RemoveOnAbort(const std::string& nativePath, bool folder) noexcept;
QELUTILS_API void ForgetOnAbort(const std::string& nativePath) noexcept;

}  // namespace Interrupt
}  // namespace SystemIO
