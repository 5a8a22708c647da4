// The catalogue and generation service: the models the online service offers
// to the running application, and the runs of generations. One instance per
// process, reached only through the singleton:
//
//   AITools::GenerateUtils& utils = QelUtils::Singleton<AITools::GenerateUtils, 0>::GetInstance();
//   for (const AITools::Model* model : utils.GetModels(AITools::EModelUseCase::Generate)) Offer(*model);
//
// Catalogue: fetched by the first query (never at construction), once; a
// failed send leaves it pending so the next query tries again; a reply that
// was received counts as the download whatever its body holds. A new instance
// fetches afresh: no reply cached before it was made answers it. Model pointers
// handed out stay valid for the life of the instance and are never to be freed.
//
// Permission: whether the user may use online AI is asked once, at
// construction. When refused, nothing is ever sent: queries answer empty and
// ApplyAlgorithm returns an empty result.
//
// Threads: queries may come from several threads at once. Exactly one download
// runs; queries arriving meanwhile wait for it and then read the finished
// tables. After it a query costs a test of the permission flag and one atomic
// load before it reads. A std::bad_cast from a malformed reply leaves the query
// that ran the download; the download is not tried again.
#pragma once

#include <QelGenAI/AIToolsCommand.h>
#include <QelGenAI/AIToolsCommandResponse.h>
#include <QelGenAI/EModelUseCase.h>
#include <QelGenAI/Export.h>
#include <QelGenAI/ImgParams.h>
#include <QelGenAI/Model.h>
#include <QelGenAI/PictureRatio.h>
#include <QelPlatform/QelString.h>
#include <QelUtils/Json.h>
#include <QelUtils/Singleton.h>
#include <TovRip/Rip.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace AITools {
class GenerateUtils;
}

// The singleton's code lives in this module; other modules use the export.
extern template class QELGENAI_API QelUtils::Singleton<AITools::GenerateUtils, 0>;

namespace AITools {

class QELGENAI_API GenerateUtils : public QelUtils::Singleton<GenerateUtils, 0> {
 public:
  // The models serving the use case(s), in the order of the use cases given
  // and, within one, in the service's order; each model once, at its first
  // place. Unknown or unlisted use cases contribute nothing.
  std::vector<const Model*> GetModels(EModelUseCase useCase);
  std::vector<const Model*> GetModels(const std::vector<EModelUseCase>& useCases);
  // The catalogue model with that internal name, whatever use case it serves;
  // null when there is none.
  const Model* GetModel(const QelStringT<wchar_t>& internalName);

  // Runs one generation (see AIToolsCommand::RunGeneration); `sourceImage`
  // stays the caller's and may be null. With online AI refused, returns no
  // image, credits 0 and an empty message without sending.
  AIToolsCommandResponse ApplyAlgorithm(ImgParams& params, _RIMAGE* sourceImage);
  // Writes `image` (borrowed) as a new temporary PNG file and returns its
  // path, which the caller then owns; empty when nothing was written.
  QelStringT<wchar_t> SaveImageToTempPNG(_RIMAGE* image);
  // A new colour image with `image`'s inline transparency attached as an
  // alpha image, or `image` itself (then owned by the result) when it cannot
  // be converted. Never throws on its own account.
  std::unique_ptr<_RIMAGE, CleanupRImage> ExtractAlphaIntoMaskedRIMAGE(_RIMAGE* image, int resolution);

  // Why the catalogue is empty: the last download's failure text (the
  // service's words or the transport's, e.g. "Cannot reach the service: ...",
  // "Unauthorized", "Invalid reply from the service"), or a text saying the
  // catalogue reply could not be read. Empty when the catalogue was read or no
  // download has been tried (online AI refused included). Does not download
  // by itself. Thread-safe.
  QelStringT<wchar_t> GetModelInfoError();

 private:
  friend class QelUtils::Singleton<GenerateUtils, 0>;

  GenerateUtils();
  ~GenerateUtils();
  GenerateUtils(const GenerateUtils&) = delete;
  GenerateUtils& operator=(const GenerateUtils&) = delete;

  // Fetches the catalogue when it is still pending. True when the download
  // is done and the tables may be read; false when online AI is refused or
  // the send failed (the tables are then not to be read: another thread may
  // be filling them).
  bool DownloadModelInfo();
  void ReadAspectRatioDictionary(const Json::Object& dictionary);
  void ReadUseCaseModels(const Json::Object& useCaseModels);
  void SetModelInfoError(QelStringT<wchar_t> error);

  // True until a download has received a reply. Stored false (release) only
  // after the tables are written, so a reader that loads false (acquire) sees
  // them complete.
  std::atomic<bool> m_bDownloadPending;
  std::map<QelStringT<wchar_t>, Model> m_models;
  std::map<QelStringT<wchar_t>, AspectRatio> m_aspectRatioDictionary;
  // Non-owning pointers into m_models.
  std::map<EModelUseCase, std::vector<const Model*>> m_useCaseModels;
  AIToolsCommand m_command;
  bool m_bOnlineAIBlocked;
  // Serializes downloads; never taken once the catalogue is in.
  std::mutex m_downloadLock;
  // The last download's failure text; guarded by its own lock so that asking
  // for it never waits for a download in progress.
  QelStringT<wchar_t> m_modelInfoError;
  std::mutex m_modelInfoErrorLock;
  // When this instance was made: its catalogue comes from a request sent
  // after it, never from a reply cached for an earlier instance.
  const std::chrono::steady_clock::time_point m_created;
};

}  // namespace AITools
