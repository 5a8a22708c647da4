/*
 * Translates use cases to and from the library's names and returns the process's shared
 * GenerateUtils. It finds the use cases a model serves by querying every use case in
 * kModelUseCases and checking whether the model's address is in the list. It also joins use-case
 * names for display.
 */
#include "Catalogue.h"

#include <algorithm>

#include "CliContext.h"

namespace QelCli {

std::optional<AITools::EModelUseCase> UseCaseFromName(const std::string& name) {
  return AITools::FromString(Wide(name));
}

std::string UseCaseName(AITools::EModelUseCase useCase) { return Narrow(AITools::ToString(useCase)); }

std::vector<std::string> UseCaseNames() {
  std::vector<std::string> names;
  for (AITools::EModelUseCase useCase : AITools::kModelUseCases) names.push_back(UseCaseName(useCase));
  return names;
}

AITools::GenerateUtils& Utils() { return QelUtils::Singleton<AITools::GenerateUtils, 0>::GetInstance(); }

std::string CatalogueError() { return Narrow(Utils().GetModelInfoError()); }

std::vector<AITools::EModelUseCase> UseCasesOf(const AITools::Model& model) {
  std::vector<AITools::EModelUseCase> serves;
  for (AITools::EModelUseCase useCase : AITools::kModelUseCases) {
    const std::vector<const AITools::Model*> models = Utils().GetModels(useCase);
    // The match is by address, so `model` must be the catalogue's own object and not a copy.
    if (std::find(models.begin(), models.end(), &model) != models.end()) serves.push_back(useCase);
  }
  return serves;
}

std::string UseCaseList(const std::vector<AITools::EModelUseCase>& useCases) {
  std::string list;
  // The separator goes in only before the second and later names.
  for (AITools::EModelUseCase useCase : useCases) list += (list.empty() ? "" : ", ") + UseCaseName(useCase);
  return list.empty() ? "none" : list;
}

}  // namespace QelCli
