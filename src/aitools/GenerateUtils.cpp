#include <QelGenAI/GenerateUtils.h>
#include <QelHost/HostQueries.h>

#include "image/AlphaExtraction.h"
#include "image/TempPng.h"

#include <mutex>
#include <utility>

namespace AITools {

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

}  // namespace AITools
