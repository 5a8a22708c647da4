// qelgenai: the command-line host of the library.
#include <QelUtils/CommandLine.h>
#include <QelUtils/Interrupt.h>
#include <QelUtils/SystemIO.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CliContext.h"
#include "Commands.h"

namespace {

using namespace QelCli;

// Global options that take a value, which is then no command name.
constexpr std::string_view kValueOptions[] = {"--service", "--token", "--app", "--lang"};

// Levenshtein distance kept in one row: row[j] holds the cost of a's first i characters against
// b's first j, and diagonal carries the previous row's row[j-1]. Example: "modles" against
// "models" is 2, two substitutions.
size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// "unknown command ..." naming the closest command, when the first word
// that is no option is no command.
std::optional<std::string> UnknownCommand(int argc, char** argv, const Commands& commands) {
  // Value options are skipped together with their value, and other options and empty words are
  // skipped too, so the first remaining word is taken as the command name. Example: in "qelgenai
  // --lang de-de modles", de-de is skipped and modles is judged.
  for (int at = 1; at < argc; ++at) {
    const std::string_view arg = argv[at];
    if (std::find(std::begin(kValueOptions), std::end(kValueOptions), arg) != std::end(kValueOptions)) {
      ++at;
      continue;
    }
    if (arg.empty() || arg.front() == '-') continue;
    std::string closest;
    size_t best = std::string::npos;
    for (const Command& command : commands) {
      if (command.app->get_name() == arg) return std::nullopt;
      const size_t distance = EditDistance(arg, command.app->get_name());
      // The strict comparison keeps the first of equally close names, in registration order.
      if (distance < best) {
        best = distance;
        closest = command.app->get_name();
      }
    }
    // Only the first candidate word is judged; everything after it is left to the parser.
    return "unknown command '" + std::string(arg) + "'; the closest is '" + closest + "' (see qelgenai --help)";
  }
  return std::nullopt;
}

bool HasJsonFlag(int argc, char** argv) {
  for (int at = 1; at < argc; ++at) {
    // Matches the exact word anywhere, before or after the command name, since global options may
    // follow the command.
    if (std::string_view(argv[at]) == "--json") return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** nativeArgv) {
  // Before anything is printed: a PNG may go to standard output.
  SystemIO::CommandLine::UseBinaryStandardStreams();
  // args owns the UTF-8 strings that argvUtf8 points into, so it must stay alive and unchanged
  // while argv is in use; the trailing nullptr ends the array the way a C argv is ended.
  std::vector<std::string> args = SystemIO::CommandLine::Arguments(argc, nativeArgv);
  std::vector<char*> argvUtf8;
  for (std::string& arg : args) argvUtf8.push_back(arg.data());
  argvUtf8.push_back(nullptr);
  argc = static_cast<int>(args.size());
  char** const argv = argvUtf8.data();

  CLI::App app{"Generative-AI image tools on the online service: models, generations, credits.", "qelgenai"};
  app.set_help_all_flag("--help-all", "Show the help of every command");
  app.set_version_flag("--version", "qelgenai " QELGENAI_VERSION);
  GlobalOptions globals;
  app.add_option("--service", globals.service, "Base URL of the service")->envname("QELGENAI_SERVICE_URL");
  app.add_option("--token", globals.token,
                 "Bearer token of the service (the environment variable QELGENAI_TOKEN is safer: command lines "
                 "are visible to other users)")
      ->envname("QELGENAI_TOKEN");
  app.add_option("--app", globals.app, "Application identifier whose models are offered")->envname("QELGENAI_APP");
  app.add_option("--lang", globals.lang, "User-interface language, a tag like de-de or an identifier like 0x0407")
      ->envname("QELGENAI_LANG");
  app.add_flag("--json", globals.json, "Machine-readable output on stdout");
  // Global options are accepted after the command name too.
  app.fallthrough();
  // Exactly one command must be given; the runner loop below relies on finding the one that was
  // parsed.
  app.require_subcommand(1);

  Commands commands;
  AddServeCommand(app, globals, commands);
  AddModelsCommands(app, globals, commands);
  AddGenerateCommands(app, globals, commands);
  AddCreditsCommands(app, globals, commands);
  AddDemoCommand(app, globals, commands);
  for (const Command& command : commands) {
    command.app->footer(
        "Global options (--service, --token, --app, --lang, --json) may come here too; see qelgenai --help.");
  }

  // Before parsing, --json is only known from the words themselves.
  GlobalOptions early;
  early.json = HasJsonFlag(argc, argv);
  // Checked before parsing so that a misspelt command gets a suggestion; early.json lets this
  // error come out as JSON when --json was typed.
  if (std::optional<std::string> unknown = UnknownCommand(argc, argv, commands)) {
    return Fail(early, kExitUsage, *unknown);
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // --help and --version end the parse too, successfully.
    if (error.get_exit_code() == 0) return app.exit(error);
    return Fail(early, kExitUsage, std::string(error.what()) + " (see qelgenai --help)");
  }

  // Interrupt handling and console setup start only after a successful parse, so help and parse
  // errors above run without them.
  SystemIO::Interrupt::Install();
  SystemIO::Console::PrepareOutput();
  // A false result ends the tool as a usage error before any command runs.
  if (!ApplyGlobalOptions(globals)) return kExitUsage;
  // Stays kExitUsage if no registered command was parsed.
  int exitCode = kExitUsage;
  try {
    for (const Command& command : commands) {
      // The parsed subcommand is the one given, and its runner's exit code is kept; an exception
      // it throws becomes kExitFailed in the handler below.
      if (command.app->parsed()) {
        exitCode = command.run();
        break;
      }
    }
  } catch (const std::exception& error) {
    exitCode = Fail(globals, kExitFailed, error.what());
  }
  // Whatever an interrupt cut short ends as interrupted.
  if (exitCode != kExitOk && InterruptSignal() != 0) return kExitSignalBase + InterruptSignal();
  return exitCode;
}
