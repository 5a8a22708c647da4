/*
 * Validates the output and mask paths before any request is made. CheckOutputPaths handles the
 * standard-output cases and the pairing of output and mask. CheckOne applies the per-file checks
 * in a fixed order: empty, folder, source picture, writable folder, existing file. The first check
 * that fails wins, so a folder given as the output is reported as a folder even without --force.
 * Usage errors carry kExitUsage; an unwritable folder carries kExitFailed.
 */
#include "OutputPaths.h"

#include <QelUtils/SystemIO.h>

#include <filesystem>
#include <system_error>

#include "CliContext.h"
#include "ImageFileIO.h"

namespace QelCli {
namespace {

namespace fs = std::filesystem;

// The same file whether or not it exists yet, through links and "..".
bool SameFile(const std::string& a, const std::string& b) {
  std::error_code error;
  // equivalent succeeds only when both files exist; otherwise the paths are made absolute and
  // normalized and then compared, so out.png and ./tmp/../out.png match even before out.png
  // exists.
  if (fs::equivalent(PathFromUtf8(a), PathFromUtf8(b), error)) return true;
  const fs::path first = fs::weakly_canonical(fs::absolute(PathFromUtf8(a), error), error);
  const fs::path second = fs::weakly_canonical(fs::absolute(PathFromUtf8(b), error), error);
  return !error && first == second;
}

std::optional<Refusal> CheckOne(const std::string& option, const std::string& path, const OutputPaths& paths) {
  const std::string named = option + " " + path;
  if (path.empty()) return Refusal{kExitUsage, option + " is empty"};
  std::error_code error;
  const fs::path file = PathFromUtf8(path);
  const fs::file_status status = fs::status(file, error);
  if (fs::is_directory(status)) return Refusal{kExitUsage, named + " is a folder; give a file name"};
  if (!paths.source.empty() && SameFile(path, paths.source)) {
    return Refusal{kExitUsage, named + " is the source picture; write the result to another file"};
  }
  // A bare name such as out.png has no parent path, so the current folder is checked instead.
  const fs::path parent = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  QelString reason;
  if (!SystemIO::Folder::IsWritable(Wide(Utf8FromPath(parent)).c_str(), reason)) {
    return Refusal{kExitFailed, "cannot write " + path + ": " + Narrow(reason)};
  }
  // symlink_status looks at a link itself, so a link whose target is gone still counts as an
  // existing file.
  if (fs::exists(fs::symlink_status(file, error)) && !paths.force) {
    return Refusal{kExitUsage, path + " exists; give --force to replace it"};
  }
  return std::nullopt;
}

}  // namespace

std::optional<Refusal> CheckOutputPaths(const OutputPaths& paths) {
  // Standard output skips the per-file checks, and is refused only when the JSON report would
  // share it.
  if (paths.output == kStandardOutput) {
    if (paths.json) {
      return Refusal{kExitUsage, "--output - and --json would both go to standard output; give a file name"};
    }
  } else if (std::optional<Refusal> refusal = CheckOne("--output", paths.output, paths)) {
    return refusal;
  }
  if (paths.mask.empty()) return std::nullopt;
  if (paths.mask == kStandardOutput)
    return Refusal{kExitUsage, "--mask cannot go to standard output; give a file name"};
  if (std::optional<Refusal> refusal = CheckOne("--mask", paths.mask, paths)) return refusal;
  // Compared only when the output is a file; CheckOne has already compared the mask with the
  // source.
  if (paths.output != kStandardOutput && SameFile(paths.output, paths.mask)) {
    return Refusal{kExitUsage, "--output and --mask are the same file " + paths.output};
  }
  return std::nullopt;
}

}  // namespace QelCli
