// The files a command will write, checked before anything is sent: a paid
// result must have somewhere to go, and must not destroy what is there.
//
//   if (auto refusal = CheckOutputPaths({output, mask, source, force, json}))
//     return Fail(globals, refusal->exitCode, refusal->reason);
#pragma once

#include <optional>
#include <string>

namespace QelCli {

struct OutputPaths {
  std::string output;  // "-": standard output
  std::string mask;    // "" when none
  std::string source;  // "" when none
  bool force = false;  // an existing output or mask may be replaced
  bool json = false;   // standard output carries the JSON report
};

struct Refusal {
  int exitCode = 0;
  std::string reason;
};

// Why the outputs cannot be written as asked: a folder, the source itself,
// the output and the mask the same file, a missing or read-only folder, an
// existing file without `force`. nullopt when they can.
std::optional<Refusal> CheckOutputPaths(const OutputPaths& paths);

}  // namespace QelCli
