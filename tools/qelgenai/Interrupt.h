// Ctrl-C for the command-line host: the first interrupt (SIGINT, or SIGTERM)
// only raises a flag that long operations poll, so an exchange in flight is
// cancelled through the web-service layer and the tool still cleans up and
// exits normally; a second interrupt ends the process at once.
//
//   InstallInterruptHandler();
//   while (!InterruptRequested()) Work();
#pragma once

namespace QelCli {

// Installs the handlers (idempotent). Main thread, before other threads start.
void InstallInterruptHandler();
// True once an interrupt arrived. Any thread.
bool InterruptRequested() noexcept;

}  // namespace QelCli
