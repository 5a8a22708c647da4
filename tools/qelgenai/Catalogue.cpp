#include "Catalogue.h"

#include <QelGenAI/AIToolsCommand.h>

#include <algorithm>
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

std::string UseCaseName(AITools::EModelUseCase useCase) {
  for (const auto& [text, value] : kUseCases) {
    if (value == useCase) return text;
  }
  return {};
}

std::vector<std::string> UseCaseNames() {
  std::vector<std::string> names;
  for (const auto& entry : kUseCases) names.emplace_back(entry.first);
  return names;
}

AITools::GenerateUtils& Utils() { return QelUtils::Singleton<AITools::GenerateUtils, 0>::GetInstance(); }

std::string CatalogueError() {
  AITools::AIToolsCommand command;
  QelWebService::KelvoCommandRequest request = command.CreateRequest(L"list");
  request.SetSafeToRepeat(true);
  QelWebService::KelvoCommandResponse reply;
  {
    ProgressBar progress("Catalogue", false);
    reply = command.SendCommand(request);
  }
  return reply.m_bSuccess ? std::string() : Narrow(reply.m_error);
}

std::vector<AITools::EModelUseCase> UseCasesOf(const AITools::Model& model) {
  std::vector<AITools::EModelUseCase> serves;
  for (const auto& entry : kUseCases) {
    const std::vector<const AITools::Model*> models = Utils().GetModels(entry.second);
    if (std::find(models.begin(), models.end(), &model) != models.end()) serves.push_back(entry.second);
  }
  return serves;
}

std::string UseCaseList(const std::vector<AITools::EModelUseCase>& useCases) {
  std::string list;
  for (AITools::EModelUseCase useCase : useCases) list += (list.empty() ? "" : ", ") + UseCaseName(useCase);
  return list.empty() ? "none" : list;
}

}  // namespace QelCli
