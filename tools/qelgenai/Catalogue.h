// The tool's view of the catalogue: the use cases by their service names,
// and a check that the catalogue can be had before the library is asked
// (the library answers an unreachable service with an empty catalogue; the
// tool wants to say why).
#pragma once

#include <QelGenAI/EModelUseCase.h>
#include <QelGenAI/GenerateUtils.h>

#include <optional>
#include <string>
#include <vector>

namespace QelCli {

// "GENERATE", "REMIX", "BACKGROUND_REMOVAL" and their "_DEBUG" twins.
std::optional<AITools::EModelUseCase> UseCaseFromName(const std::string& name);
std::vector<std::string> UseCaseNames();

// The process's GenerateUtils.
AITools::GenerateUtils& Utils();

// Fetches the catalogue once through the command layer. On failure prints
// the layer's reason and returns false. A successful reply is cached by the
// layer, so the library's own download that follows costs no second trip
// (unless the cache is turned off).
bool CheckCatalogue();

}  // namespace QelCli
