// The service's names of the use cases.
#include <QelGenAI/EModelUseCase.h>

#include <array>
#include <iterator>

namespace AITools {
namespace {

// Indexed by the enum's value; constant-initialized, so safe to read from any
// thread at any time.
constexpr std::array<const wchar_t*, std::size(kModelUseCases)> kUseCaseNames{
    L"BACKGROUND_REMOVAL", L"GENERATE", L"REMIX", L"BACKGROUND_REMOVAL_DEBUG", L"GENERATE_DEBUG", L"REMIX_DEBUG",
};

}  // namespace

const wchar_t* ToString(EModelUseCase useCase) {
  const auto index = static_cast<size_t>(static_cast<int32_t>(useCase));
  return index < kUseCaseNames.size() ? kUseCaseNames[index] : L"";
}

std::optional<EModelUseCase> FromString(QelStringViewT<wchar_t> name) {
  // The whole view is compared, so a name with an embedded NUL never matches
  // a shorter one.
  for (const EModelUseCase useCase : kModelUseCases) {
    if (name == QelStringViewT<wchar_t>(ToString(useCase))) return useCase;
  }
  return std::nullopt;
}

}  // namespace AITools
