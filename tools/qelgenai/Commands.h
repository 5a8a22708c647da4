// The tool's commands. Each Add function declares one or two subcommands
// with their options on the root app and appends what runs them; main runs
// the one that was given after the command line parsed and the global
// options were applied. A runner returns the exit code (CliContext.h).
#pragma once

#include <CLI/CLI.hpp>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "CliContext.h"

namespace QelCli {

struct Command {
  CLI::App* app = nullptr;
  std::function<int()> run;
};

using Commands = std::vector<Command>;

// An existing file, its name read as UTF-8 (CLI::ExistingFile reads it in
// the ANSI code page on Windows, where other names are not found).
inline CLI::Validator ExistingFile() {
  return CLI::Validator(
      [](std::string& name) -> std::string {
        std::error_code error;
        const std::filesystem::file_status status = std::filesystem::status(PathFromUtf8(name), error);
        if (!std::filesystem::exists(status)) return "File does not exist: " + name;
        if (std::filesystem::is_directory(status)) return "File is actually a directory: " + name;
        return {};
      },
      "FILE");
}

void AddServeCommand(CLI::App& root, const GlobalOptions& globals, Commands& commands);
void AddModelsCommands(CLI::App& root, const GlobalOptions& globals, Commands& commands);
void AddGenerateCommands(CLI::App& root, const GlobalOptions& globals, Commands& commands);
void AddCreditsCommands(CLI::App& root, const GlobalOptions& globals, Commands& commands);
void AddDemoCommand(CLI::App& root, const GlobalOptions& globals, Commands& commands);

}  // namespace QelCli
