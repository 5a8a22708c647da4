// The host's catalogue queries.
#include <QelGenAI/GenerateUtils.h>

#include <set>

namespace AITools {

// GetModels(A) gives the same result as GetModels({A}).
std::vector<const Model*> GenerateUtils::GetModels(EModelUseCase useCase) {
  return GetModels(std::vector<EModelUseCase>{useCase});
}

// An empty result comes back when the download cannot be had. Use cases without a table entry are
// skipped. A model is kept only at its first place: for A {m1, m2} and B {m2, m3}, the result is
// m1, m2, m3.
std::vector<const Model*> GenerateUtils::GetModels(const std::vector<EModelUseCase>& useCases) {
  std::vector<const Model*> result;
  if (!DownloadModelInfo()) return result;
  std::set<const Model*> taken;
  for (EModelUseCase useCase : useCases) {
    auto entry = m_useCaseModels.find(useCase);
    if (entry == m_useCaseModels.end()) continue;
    for (const Model* model : entry->second) {
      if (taken.insert(model).second) result.push_back(model);
    }
  }
  return result;
}

// The pointer points into m_models, which Deserialize clears and refills.
const Model* GenerateUtils::GetModel(const QelStringT<wchar_t>& internalName) {
  if (!DownloadModelInfo()) return nullptr;
  auto found = m_models.find(internalName);
  return found != m_models.end() ? &found->second : nullptr;
}

}  // namespace AITools
