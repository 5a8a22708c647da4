// credits, accept-terms: the user's credit count and the acceptance of the
// service's legal notice.
#include <QelGenAI/CreditsCommand.h>

#include <cstdio>

#include "Commands.h"
#include "JsonOutput.h"
#include "ProgressBar.h"

namespace QelCli {
namespace {

// Why the reply gives no count; "" when it does.
std::string FailureOf(const KelvoCreditsCommandResponse& reply) {
  // The notice check comes first, so a reply refused for the notice gets the accept-terms hint
  // even when it also carries an error text or a success flag.
  if (!reply.legalNoticeAccepted) {
    return "the legal notice of the service has not been accepted yet; run: qelgenai accept-terms";
  }
  if (!reply.error.empty()) return Narrow(reply.error);
  return reply.success ? std::string() : "the service refused without saying why";
}

// Exit code and output for a credits or accept-terms reply: failures go through Fail with a prefix
// chosen by accept, and successes print either one JSON object or, as text, the bare count for
// credits and a sentence for accept-terms.
int Report(const GlobalOptions& globals, const KelvoCreditsCommandResponse& reply, bool accept) {
  const std::string failure = FailureOf(reply);
  if (!failure.empty()) {
    // Whether the notice is accepted is only known when the service said it is not.
    Json::Object extra;
    if (!reply.legalNoticeAccepted) extra.AddValue(L"legal_notice_accepted", Json(false));
    return Fail(globals, kExitFailed,
                (accept ? "the legal notice cannot be accepted: " : "the credits cannot be read: ") + failure,
                std::move(extra));
  }
  if (globals.json) {
    Json::Object object;
    object.AddValue(L"ok", Json(true));
    object.AddValue(L"count", JsonInt(reply.count));
    // Any reply that gets this far has passed FailureOf, so the notice is accepted.
    object.AddValue(L"legal_notice_accepted", Json(true));
    PrintJson(Json(std::move(object)));
  } else if (accept) {
    std::printf("The legal notice of the service is accepted; credits: %d\n", reply.count);
  } else {
    std::printf("%d\n", reply.count);
  }
  return kExitOk;
}

int Run(const GlobalOptions& globals, bool accept) {
  if (const int refused = CheckOnlineAI(globals); refused != kExitOk) return refused;
  CreditsCommand command;
  KelvoCreditsCommandResponse reply;
  {
    // The braces end the progress bar before Report prints, so its output does not mix with the
    // bar.
    ProgressBar progress(accept ? "Accepting" : "Credits", false);
    reply = accept ? command.AcceptAILegalNotice() : command.GetCount();
  }
  return Report(globals, reply, accept);
}

}  // namespace

// Both lambdas capture globals by reference, so it must outlive the registered commands.
void AddCreditsCommands(CLI::App& root, const GlobalOptions& globals, Commands& commands) {
  CLI::App* credits = root.add_subcommand("credits", "Show the user's credit count");
  commands.push_back({credits, [&globals] { return Run(globals, false); }});
  CLI::App* accept =
      root.add_subcommand("accept-terms", "Accept the legal notice of the service (shows the credit count too)");
  commands.push_back({accept, [&globals] { return Run(globals, true); }});
}

}  // namespace QelCli
