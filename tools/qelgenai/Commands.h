// The tool's commands. Each Add function declares one or two subcommands
// with their options on the root app and appends what runs them; main runs
// the one that was given after the command line parsed and the global
// options were applied. A runner returns the exit code (CliContext.h).
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <vector>

#include "CliContext.h"

namespace QelCli {

struct Command {
  CLI::App* app = nullptr;
  std::function<int()> run;
};

using Commands = std::vector<Command>;

void AddServeCommand(CLI::App& root, const GlobalOptions& globals, Commands& commands);
void AddModelsCommands(CLI::App& root, const GlobalOptions& globals, Commands& commands);
void AddGenerateCommands(CLI::App& root, const GlobalOptions& globals, Commands& commands);
void AddCreditsCommands(CLI::App& root, const GlobalOptions& globals, Commands& commands);
void AddDemoCommand(CLI::App& root, const GlobalOptions& globals, Commands& commands);

}  // namespace QelCli
