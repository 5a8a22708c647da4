// The table of models per use case for the running application's family.
#include <QelGenAI/GenerateUtils.h>
#include <QelHost/HostQueries.h>

#include <algorithm>
#include <array>
#include <optional>

namespace AITools {
namespace {

struct ApplicationFamily {
  const wchar_t* key;  // the family's member name in "usecase_models"
  std::array<const wchar_t*, 4> applications;  // unused slots are null
};

constexpr std::array<ApplicationFamily, 3> kApplicationFamilies{{
    {L"Marrowby", {L"Plumwick", L"Marrowby", L"MarrowbyEco", L"MarrowbyBasic"}},
    {L"MarrowbyLive", {L"MarrowbyLive", nullptr, nullptr, nullptr}},
    {L"Tinselmoor", {L"Tinselmoor", nullptr, nullptr, nullptr}},
}};

bool Equal(QelStringViewT<wchar_t> a, const wchar_t* b) {
  return a.Compare(QelStringViewT<wchar_t>(b), CompareCase::Ordinal) == 0;
}

const ApplicationFamily* FindFamily(QelStringViewT<wchar_t> key) {
  for (const ApplicationFamily& family : kApplicationFamilies) {
    if (Equal(key, family.key)) return &family;
  }
  return nullptr;
}

bool FamilyHolds(const ApplicationFamily& family, QelStringViewT<wchar_t> application) {
  return std::any_of(family.applications.begin(), family.applications.end(),
                     [&](const wchar_t* id) { return id != nullptr && Equal(application, id); });
}

}  // namespace

void GenerateUtils::ReadUseCaseModels(const Json::Object& useCaseModels) {
  m_useCaseModels.clear();
  for (const auto& [familyKey, familyValue] : useCaseModels) {
    const ApplicationFamily* family = FindFamily(familyKey);
    if (family == nullptr) continue;
    if (!FamilyHolds(*family, ApplicationInfo::Settings().GetApplicationId())) continue;

    for (const auto& [useCaseName, list] : familyValue.GetObject()) {
      const std::optional<EModelUseCase> useCase = FromString(useCaseName);
      if (!useCase) continue;
      const Json::Array& names = list.GetArray();

      // Filled with found models only, so an element that throws midway
      // leaves the models found before it and no empty slots.
      std::vector<const Model*>& models = m_useCaseModels[*useCase];
      models.clear();
      models.reserve(names.GetSize());
      for (const Json& name : names) {
        auto found = m_models.find(name.GetString());
        if (found != m_models.end()) models.push_back(&found->second);
      }
    }
  }
}

}  // namespace AITools
