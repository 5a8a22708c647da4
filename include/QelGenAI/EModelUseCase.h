// The use cases a model can serve. The debug twins are use cases of their
// own: the service lists models under them separately and a query for one
// never returns the models of the other.
//
//   std::vector<const AITools::Model*> models =
//       utils.GetModels(AITools::EModelUseCase::Generate);
#pragma once

#include <cstdint>

namespace AITools {

enum class EModelUseCase : int32_t {
  BackgroundRemoval = 0,       // "BACKGROUND_REMOVAL"
  Generate = 1,                // "GENERATE"
  Remix = 2,                   // "REMIX"
  BackgroundRemovalDebug = 3,  // "BACKGROUND_REMOVAL_DEBUG"
  GenerateDebug = 4,           // "GENERATE_DEBUG"
  RemixDebug = 5,              // "REMIX_DEBUG"
};

}  // namespace AITools
