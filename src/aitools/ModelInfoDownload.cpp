// The catalogue download and the aspect-ratio dictionary.
#include <QelGenAI/GenerateUtils.h>

#include <atomic>
#include <mutex>
#include <utility>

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

}  // namespace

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

}  // namespace AITools
