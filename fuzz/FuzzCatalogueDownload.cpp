// The catalogue download on a hostile "list" reply: a fresh GenerateUtils per
// input downloads the input (as the reply's body) and answers every query.
// std::bad_cast from a malformed catalogue is the documented outcome of the
// query that ran the download; any other exception is a finding.
#include <QelGenAI/GenerateUtils.h>
#include <QelHost/HostQueries.h>

#include <cstdlib>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

#include "ScriptedTransport.h"

namespace {

using AITools::EModelUseCase;
using AITools::GenerateUtils;
using AITools::Model;
using Singleton = QelUtils::Singleton<GenerateUtils, 0>;

// clang-format off
constexpr EModelUseCase kUseCases[] = {
    EModelUseCase::BackgroundRemoval,      EModelUseCase::Generate,      EModelUseCase::Remix,
    EModelUseCase::BackgroundRemovalDebug, EModelUseCase::GenerateDebug, EModelUseCase::RemixDebug,
    static_cast<EModelUseCase>(6),         static_cast<EModelUseCase>(-1),
};
// clang-format on

void ReadModel(const Model& model) {
  (void)model.GetDisplayName(false);
  (void)model.GetDisplayName(true);
  (void)model.GetCaption();
  (void)model.GetCost();
  (void)model.GetCompInfluenceSupport();
  (void)model.GetRefImgConstraints();
  (void)model.GetDestImgConstraints();
  for (const AITools::AspectRatio& ratio : model.GetAspectRatioList()) {
    (void)ratio.displayName.size();
  }
}

// One query; the first one downloads and may end in std::bad_cast.
template <class Query>
void Ask(Query query) {
  try {
    query();
  } catch (const std::bad_cast&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  QelHost::SetOnlineAIAllowed(true);
  QelHost::SetApplicationId(QelString(L"Marrowby"));
  QelHost::SetUILanguage(0x0407);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The envelope carries UTF-8 text; invalid bytes would only test the
  // envelope reader (fuzzed on its own).
  const std::string body = QelToUtf8(QelFromUtf8(std::string_view(reinterpret_cast<const char*>(data), size)));
  QelTest::ScopedScriptedTransport transport;
  transport->Reply("GenAI", "list", QelTest::Envelope::Success(body));

  GenerateUtils& utils = Singleton::GetInstance();
  std::set<const Model*> seen;
  for (EModelUseCase useCase : kUseCases) {
    Ask([&] {
      for (const Model* model : utils.GetModels(useCase)) {
        if (model == nullptr) std::abort();
        seen.insert(model);
      }
    });
  }
  Ask([&] {
    const std::vector<EModelUseCase> all(std::begin(kUseCases), std::end(kUseCases));
    const std::vector<const Model*> models = utils.GetModels(all);
    // Each model once.
    if (std::set<const Model*>(models.begin(), models.end()).size() != models.size()) std::abort();
  });
  for (const Model* model : seen) {
    ReadModel(*model);
    Ask([&] {
      if (utils.GetModel(model->GetInternalName()) == nullptr) std::abort();
    });
  }
  Ask([&] { (void)utils.GetModel(QelString(L"qel-paint-v2")); });
  Ask([&] { (void)utils.GetModel(QelString()); });
  // Received once: the download is not repeated.
  if (transport->Count("GenAI", "list") > 1) std::abort();

  Singleton::ReleaseInstance(false);
  return 0;
}
