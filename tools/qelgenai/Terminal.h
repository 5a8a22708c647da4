// Whether the tool's standard error is an interactive terminal; the
// progress bar is drawn only then.
#pragma once

namespace QelCli {

bool IsStderrTerminal() noexcept;

}  // namespace QelCli
