// qelgenai: the command-line host of the library.
#include <CLI/CLI.hpp>
#include <exception>

#include "CliContext.h"
#include "Commands.h"
#include "Interrupt.h"

int main(int argc, char** argv) {
  using namespace QelCli;
  CLI::App app{"Generative-AI image tools on the online service: models, generations, credits.", "qelgenai"};
  app.set_help_all_flag("--help-all", "Show the help of every command");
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

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return app.exit(error) == 0 ? kExitOk : kExitUsage;
  }

  InstallInterruptHandler();
  if (!ApplyGlobalOptions(globals)) return kExitUsage;
  try {
    for (const Command& command : commands) {
      if (command.app->parsed()) return command.run();
    }
  } catch (const std::exception& error) {
    PrintError(error.what());
    return kExitFailed;
  }
  return kExitUsage;
}
