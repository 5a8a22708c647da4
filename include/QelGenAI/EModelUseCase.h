// The use cases a model can serve, and the service's name of each. The debug
// twins are use cases of their own: the service lists models under them
// separately and a query for one never returns the models of the other.
//
//   std::vector<const AITools::Model*> models =
//       utils.GetModels(AITools::EModelUseCase::Generate);
//   std::optional<AITools::EModelUseCase> useCase = AITools::FromString(L"REMIX");
#pragma once

#include <QelGenAI/Export.h>
#include <QelPlatform/QelString.h>

#include <cstdint>
#include <optional>

namespace AITools {

enum class EModelUseCase : int32_t {
  BackgroundRemoval = 0,
  Generate = 1,
  Remix = 2,
  BackgroundRemovalDebug = 3,
  GenerateDebug = 4,
  RemixDebug = 5,
};

// The service's name of a use case ("GENERATE", "BACKGROUND_REMOVAL_DEBUG",
// ...); "" for a value outside the six. The text is static.
QELGENAI_API const wchar_t* ToString(EModelUseCase useCase);

// The use case a service name stands for: an exact match of the code units
// (no case folding, no trimming, the whole view); nullopt when none.
QELGENAI_API std::optional<EModelUseCase> FromString(QelStringViewT<wchar_t> name);

// All six, in enum order.
inline constexpr EModelUseCase kModelUseCases[] = {
    EModelUseCase::BackgroundRemoval,      EModelUseCase::Generate,      EModelUseCase::Remix,
    EModelUseCase::BackgroundRemovalDebug, EModelUseCase::GenerateDebug, EModelUseCase::RemixDebug,
};

}  // namespace AITools
