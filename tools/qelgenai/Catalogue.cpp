#include "Catalogue.h"

#include <QelGenAI/AIToolsCommand.h>

#include <array>
#include <utility>

#include "CliContext.h"
#include "ProgressBar.h"

namespace QelCli {
namespace {

constexpr std::array<std::pair<const char*, AITools::EModelUseCase>, 6> kUseCases{{
    {"GENERATE", AITools::EModelUseCase::Generate},
    {"REMIX", AITools::EModelUseCase::Remix},
    {"BACKGROUND_REMOVAL", AITools::EModelUseCase::BackgroundRemoval},
    {"GENERATE_DEBUG", AITools::EModelUseCase::GenerateDebug},
    {"REMIX_DEBUG", AITools::EModelUseCase::RemixDebug},
    {"BACKGROUND_REMOVAL_DEBUG", AITools::EModelUseCase::BackgroundRemovalDebug},
}};

}  // namespace

std::optional<AITools::EModelUseCase> UseCaseFromName(const std::string& name) {
  for (const auto& [text, useCase] : kUseCases) {
    if (name == text) return useCase;
  }
  return std::nullopt;
}

std::vector<std::string> UseCaseNames() {
  std::vector<std::string> names;
  for (const auto& entry : kUseCases) names.emplace_back(entry.first);
  return names;
}

AITools::GenerateUtils& Utils() { return QelUtils::Singleton<AITools::GenerateUtils, 0>::GetInstance(); }

bool CheckCatalogue() {
  // The instance first: a reply cached after it was made answers its own
  // download, so the catalogue is fetched once.
  Utils();
  AITools::AIToolsCommand command;
  QelWebService::KelvoCommandRequest request = command.CreateRequest(L"list");
  request.SetSafeToRepeat(true);
  QelWebService::KelvoCommandResponse reply;
  {
    ProgressBar progress("Catalogue", false);
    reply = command.SendCommand(request);
  }
  if (reply.m_bSuccess) return true;
  PrintError("cannot read the catalogue: " + Narrow(reply.m_error));
  return false;
}

}  // namespace QelCli
