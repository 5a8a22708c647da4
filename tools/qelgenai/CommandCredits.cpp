// credits, accept-terms: the user's credit count and the acceptance of the
// service's legal notice.
#include <QelGenAI/CreditsCommand.h>

#include <cstdio>

#include "Commands.h"
#include "JsonOutput.h"
#include "ProgressBar.h"

namespace QelCli {
namespace {

int Report(const GlobalOptions& globals, const KelvoCreditsCommandResponse& reply) {
  if (globals.json) {
    Json::Object object;
    object.AddValue(L"count", JsonInt(reply.count));
    object.AddValue(L"legal_notice_accepted", Json(reply.legalNoticeAccepted));
    object.AddValue(L"success", Json(reply.success));
    PrintJson(Json(std::move(object)));
  } else if (reply.success) {
    std::printf("%d\n", reply.count);
  }
  if (!reply.success) {
    PrintError(reply.legalNoticeAccepted
                   ? "the service did not answer with the credits (is it reachable, is the token right?)"
                   : "the legal notice of the service has not been accepted yet; run: qelgenai accept-terms");
  }
  return reply.success ? kExitOk : kExitFailed;
}

int Run(const GlobalOptions& globals, bool accept) {
  CreditsCommand command;
  KelvoCreditsCommandResponse reply;
  {
    ProgressBar progress(accept ? "Accepting" : "Credits", false);
    reply = accept ? command.AcceptAILegalNotice() : command.GetCount();
  }
  return Report(globals, reply);
}

}  // namespace

void AddCreditsCommands(CLI::App& root, const GlobalOptions& globals, Commands& commands) {
  CLI::App* credits = root.add_subcommand("credits", "Show the user's credit count");
  commands.push_back({credits, [&globals] { return Run(globals, false); }});
  CLI::App* accept =
      root.add_subcommand("accept-terms", "Accept the legal notice of the service (shows the credit count too)");
  commands.push_back({accept, [&globals] { return Run(globals, true); }});
}

}  // namespace QelCli
