// The host's entry to the catalogue and to generation: the catalogue
// download and its aspect-ratio dictionary, the table of models per use case
// for the running application's family, and the host's catalogue queries.
#include <QelGenAI/GenerateUtils.h>
#include <QelHost/HostQueries.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "image/AlphaExtraction.h"
#include "image/TempPng.h"

namespace AITools {
namespace {

// Marks the download done on every way out once a reply has been received,
// the exception of a malformed body included.
class DownloadDone {
 public:
  explicit DownloadDone(std::atomic<bool>& pending) noexcept : m_pending(pending) {}
  ~DownloadDone() { m_pending.store(false, std::memory_order_release); }
  DownloadDone(const DownloadDone&) = delete;
  DownloadDone& operator=(const DownloadDone&) = delete;

 private:
  std::atomic<bool>& m_pending;
};

// Why a catalogue reply gave no catalogue.
const wchar_t* const kNoCatalogueSent = L"The service did not send the catalogue";
const wchar_t* const kCatalogueNotJson = L"The service's catalogue could not be read: the reply is not JSON";
const wchar_t* const kCatalogueMalformed =
    L"The service's catalogue could not be read: the reply does not have the catalogue's shape";

struct ApplicationFamily {
  const wchar_t* key;                          // the family's member name in "usecase_models"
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

GenerateUtils::GenerateUtils()
    : m_bDownloadPending(true), m_bOnlineAIBlocked(false), m_created(std::chrono::steady_clock::now()) {
  // Asked once: a later change of the permission needs a new instance.
  m_bOnlineAIBlocked = !QelUtl::IsUserAllowedToUseOnlineAI();
}

GenerateUtils::~GenerateUtils() = default;

AIToolsCommandResponse GenerateUtils::ApplyAlgorithm(ImgParams& params, _RIMAGE* sourceImage) {
  if (m_bOnlineAIBlocked) return AIToolsCommandResponse{};
  return m_command.RunGeneration(params, sourceImage);
}

QelStringT<wchar_t> GenerateUtils::SaveImageToTempPNG(_RIMAGE* image) { return SaveRIMAGEToTempPNG(image); }

std::unique_ptr<_RIMAGE, CleanupRImage> GenerateUtils::ExtractAlphaIntoMaskedRIMAGE(_RIMAGE* image, int resolution) {
  return AITools::ExtractAlphaIntoMaskedRIMAGE(image, resolution);
}

QelStringT<wchar_t> GenerateUtils::GetModelInfoError() {
  std::lock_guard<std::mutex> hold(m_modelInfoErrorLock);
  return m_modelInfoError;
}

void GenerateUtils::SetModelInfoError(QelStringT<wchar_t> error) {
  std::lock_guard<std::mutex> hold(m_modelInfoErrorLock);
  m_modelInfoError = std::move(error);
}

bool GenerateUtils::DownloadModelInfo() {
  if (m_bOnlineAIBlocked) return false;
  if (!m_bDownloadPending.load(std::memory_order_acquire)) return true;

  // Concurrent first queries: one runs the download, the others wait here
  // and find it done (or, after a failed send, make their own try).
  std::lock_guard<std::mutex> hold(m_downloadLock);
  if (!m_bDownloadPending.load(std::memory_order_relaxed)) return true;

  QelWebService::KelvoCommandResponse response = [this] {
    QelWebService::KelvoCommandRequest request = m_command.CreateRequest(QelStringT<wchar_t>(L"list"));
    request.SetSafeToRepeat(true);  // a listing changes nothing on the service
    request.SetCachedAfter(m_created);
    return m_command.SendCommand(request);
  }();
  // A failed send leaves the download pending: the next query tries again.
  if (!response.m_bSuccess) {
    SetModelInfoError(response.m_error.empty() ? QelStringT<wchar_t>(kNoCatalogueSent) : response.m_error);
    return false;
  }

  DownloadDone done(m_bDownloadPending);
  Json document;
  QelStringT<wchar_t> parseError;
  if (!Json::Parse(response.m_body, document, parseError)) {
    SetModelInfoError(kCatalogueNotJson);
    return true;
  }
  // Stays when a member of the wrong type throws out of the reading below.
  SetModelInfoError(kCatalogueMalformed);
  const Json::Object& top = document.GetObject();

  // Order matters: the models resolve their aspect ratios in the dictionary,
  // and the use-case table points at the models. An absent member leaves its
  // table as it is.
  if (const Json* dictionary = top.GetValue(QelStringT<wchar_t>(L"aspect_ratio_dictionary"))) {
    ReadAspectRatioDictionary(dictionary->GetObject());
  }
  if (const Json* models = top.GetValue(QelStringT<wchar_t>(L"models"))) {
    Model::Deserialize(models->GetArray(), m_models, m_aspectRatioDictionary);
  }
  if (const Json* useCaseModels = top.GetValue(QelStringT<wchar_t>(L"usecase_models"))) {
    ReadUseCaseModels(useCaseModels->GetObject());
  }
  SetModelInfoError({});
  return true;
}

void GenerateUtils::ReadAspectRatioDictionary(const Json::Object& dictionary) {
  static const QelStringT<wchar_t> kDisplayName(L"display_name");
  static const QelStringT<wchar_t> kNumerator(L"numerator");
  static const QelStringT<wchar_t> kDenominator(L"denominator");

  m_aspectRatioDictionary.clear();
  for (const auto& [identifier, value] : dictionary) {
    const Json::Object& entry = value.GetObject();
    QelStringT<wchar_t> displayName = entry.GetStringOrEmpty(kDisplayName);
    const QelStringT<wchar_t> denominator = entry.GetStringOrEmpty(kDenominator);
    QelStringT<wchar_t> ratio = entry.GetStringOrEmpty(kNumerator);
    ratio += L':';
    ratio += denominator;
    AspectRatio& aspectRatio = m_aspectRatioDictionary[identifier];
    aspectRatio.displayName = std::move(displayName);
    aspectRatio.ratio = std::move(ratio);
  }
}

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

std::vector<const Model*> GenerateUtils::GetModels(EModelUseCase useCase) {
  return GetModels(std::vector<EModelUseCase>{useCase});
}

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

const Model* GenerateUtils::GetModel(const QelStringT<wchar_t>& internalName) {
  if (!DownloadModelInfo()) return nullptr;
  auto found = m_models.find(internalName);
  return found != m_models.end() ? &found->second : nullptr;
}

}  // namespace AITools
