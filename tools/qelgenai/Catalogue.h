// The tool's view of the catalogue: the use cases by their service names,
// the models that serve them for the running application, and why there
// are none.
#pragma once

#include <QelGenAI/EModelUseCase.h>
#include <QelGenAI/GenerateUtils.h>

#include <optional>
#include <string>
#include <vector>

namespace QelCli {

// The library's names of the use cases ("GENERATE", "REMIX_DEBUG", ...) as
// the command line spells them.
std::optional<AITools::EModelUseCase> UseCaseFromName(const std::string& name);
std::string UseCaseName(AITools::EModelUseCase useCase);
std::vector<std::string> UseCaseNames();

// The process's GenerateUtils.
AITools::GenerateUtils& Utils();

// Why the catalogue is empty after a query found nothing: the download's
// failure as the library kept it, or "" when the catalogue was read (it just
// lists nothing). Sends nothing.
std::string CatalogueError();

// The use cases that `model` serves for the running application.
std::vector<AITools::EModelUseCase> UseCasesOf(const AITools::Model& model);

// "GENERATE, REMIX" ("none" when empty).
std::string UseCaseList(const std::vector<AITools::EModelUseCase>& useCases);

}  // namespace QelCli
