// serve: the reference service in the foreground until Ctrl-C.
#include <GenerationRunHandler.h>
#include <ReferenceService.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "Commands.h"
#include "JsonOutput.h"

namespace QelCli {
namespace {

int RunServe(const GlobalOptions& globals, const QelService::ReferenceService::Options& options) {
  // An empty token leaves the choice to the service, and only in that case is the token printed
  // below.
  const bool tokenGenerated = options.token.empty();
  QelService::ReferenceService service(options);
  service.SetRunHandler(QelService::RunGenerationRequest);
  // Start returns 0 when the service cannot run, and LastError then holds the reason.
  if (service.Start() == 0) {
    // "cannot listen on <address>:<port>: <reason>" and the like.
    return Fail(globals, kExitFailed, service.LastError());
  }
  // The URL always; the token only when it was made here, since whoever
  // gave it knows it already.
  if (globals.json) {
    Json::Object object;
    object.AddValue(L"ok", Json(true));
    object.AddValue(L"url", Wide(service.BaseUrl()));
    if (tokenGenerated) object.AddValue(L"token", Wide(service.Token()));
    PrintJson(Json(std::move(object)));
  } else {
    std::printf("Serving on %s\n", service.BaseUrl().c_str());
    if (tokenGenerated) std::printf("Token: %s\n", service.Token().c_str());
    std::fflush(stdout);
  }
  // The main thread then polls the interrupt flag every 100 ms while the service keeps serving;
  // Stop shuts it down once Ctrl-C has arrived.
  std::fputs("Press Ctrl-C to stop.\n", stderr);
  while (InterruptSignal() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  service.Stop();
  std::fputs("Stopped.\n", stderr);
  return kExitOk;
}

}  // namespace

void AddServeCommand(CLI::App& root, const GlobalOptions& globals, Commands& commands) {
  // The options live in a shared_ptr because CLI11 fills their fields during parsing, after this
  // function has returned, and the runner below keeps its own copy of the pointer.
  auto options = std::make_shared<QelService::ReferenceService::Options>();
  CLI::App* serve = root.add_subcommand("serve", "Run the reference service (for tests and demonstrations)");
  serve->add_option("--host", options->host, "Address to listen on")->capture_default_str();
  serve->add_option("--port", options->port, "Port to listen on; 0 picks a free one")
      ->check(CLI::Range(0, 65535))
      ->capture_default_str();
  serve->add_option("--catalog", options->catalogPath, "Catalogue document (default: the sample catalogue)")
      ->check(ExistingFile());
  serve->add_option("--credits", options->startingCredits, "Credits of a new account")
      ->check(CLI::NonNegativeNumber)
      ->capture_default_str();
  // When --token is absent from the command line, CLI11 takes the value from
  // QELGENAI_SERVICE_TOKEN instead.
  serve
      ->add_option("--token", options->token,
                   "Bearer token the clients must send (default: a random one, printed once; the environment "
                   "variable QELGENAI_SERVICE_TOKEN is safer)")
      ->envname("QELGENAI_SERVICE_TOKEN");
  // globals is captured by reference, so it must outlive the command list, as main's does.
  commands.push_back({serve, [&globals, options] { return RunServe(globals, *options); }});
}

}  // namespace QelCli
