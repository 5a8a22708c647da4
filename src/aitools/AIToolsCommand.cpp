// The command of generations. RunGeneration is one generation: the request
// "run" made from ImgParams and the source image, and the reading of the
// service's reply.
#include <QelGenAI/AIToolsCommand.h>
#include <QelGenAI/Model.h>
#include <QelUtils/Json.h>
#include <QelUtils/Stream.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "image/ImageDecoder.h"
#include "image/PngEncoder.h"

namespace AITools {
namespace {

// Built when the module loads.
const QelStringT<wchar_t> kSuccessMessage(L"Success");

// Built for each run.
QelStringT<wchar_t> GenericErrorMessage() {
  return QelStringT<wchar_t>(L"Generic Error: No error code from server available");
}

// The nearest double, halfway cases to the even one, the value always read
// as unsigned. Done by hand so the result does not depend on the compiler's
// conversion or the floating-point rounding mode.
double SeedToDouble(uint64_t seed) {
  constexpr int kMantissaBits = 53;
  const int width = std::bit_width(seed);
  if (width <= kMantissaBits) return static_cast<double>(seed);
  const int shift = width - kMantissaBits;
  uint64_t kept = seed >> shift;
  const uint64_t rest = seed & ((uint64_t{1} << shift) - 1);
  const uint64_t half = uint64_t{1} << (shift - 1);
  if (rest > half || (rest == half && (kept & 1) != 0)) ++kept;  // may carry to 2^53: still exact
  return std::ldexp(static_cast<double>(kept), shift);
}

AIToolsCommandResponse Result(std::unique_ptr<_RIMAGE, CleanupRImage> image, int credits, QelStringT<wchar_t> message) {
  AIToolsCommandResponse result;
  result.image = std::move(image);
  result.credits = credits;
  result.message = std::move(message);
  return result;
}

}  // namespace

QelStringT<wchar_t> AIToolsCommand::GetCommandName() const { return QelStringT<wchar_t>(L"GenAI"); }

bool AIToolsCommand::Process(const QelWebService::KelvoCommandRequest&, QelWebService::KelvoCommandResponse&) {
  return false;
}

AIToolsCommandResponse AIToolsCommand::RunGeneration(ImgParams& params, _RIMAGE* sourceImage) {
  // The encoded source outlives the request and the streams that refer to it.
  PngData encodedSource;
  QelWebService::KelvoCommandRequest request = CreateRequest(QelStringT<wchar_t>(L"run"));
  Json::Object body;
  // A missing model would be a host bug; it goes out as an empty name, which
  // the service refuses, rather than crashing here.
  body.AddValue(L"model", params.model != nullptr ? params.model->GetInternalName() : QelStringT<wchar_t>());
  body.AddValue(L"negative_prompt", params.negativePrompt);
  body.AddValue(L"prompt", params.prompt);
  body.AddValue(L"prompt_language", params.promptLanguage);
  body.AddValue(L"prompt_prefix", params.promptPrefix);
  body.AddValue(L"prompt_suffix", params.promptSuffix);
  body.AddValue(L"seed", SeedToDouble(params.seed));
  body.AddValue(L"strength", params.strength);
  body.AddValue(L"guidance_scale", params.guidanceScale);

  int sourceWidth = 0;
  int sourceHeight = 0;
  QelUtils::Stream stream;
  if (sourceImage != nullptr) {
    sourceWidth = RIPGetWidth(sourceImage);
    sourceHeight = RIPGetHeight(sourceImage);
    encodedSource = EncodeRIMAGEToPNG(sourceImage, sourceWidth, sourceHeight);
    // Without the image the service could only refuse or answer something
    // else than was asked: nothing is sent.
    if (encodedSource.IsEmpty()) return Result(nullptr, 0, GenericErrorMessage());
    stream = QelUtils::MemStream::OpenOnRef(encodedSource.Data(), encodedSource.Size());
    std::shared_ptr<QelWebService::IKelvoCommandFiles> files = request.GetFiles();
    files->AddFile(L"src_image", stream);
  }
  body.AddValue(L"aspect_ratio", params.aspectRatio);
  request.SetBody(body);
  QelWebService::KelvoCommandResponse reply = SendCommand(request);

  // The credits come from every reply, refusals included.
  int credits = -1;
  {
    Json parsed;
    QelStringT<wchar_t> parseError;
    Json::Parse(reply.m_body, parsed, parseError);
    if (parsed.IsObject()) credits = parsed.GetObject().GetValue(L"credits", -1);
  }
  if (!reply.m_bSuccess) return Result(nullptr, credits, reply.m_error);

  QelStringT<wchar_t> path;
  bool found = false;
  {
    std::shared_ptr<QelWebService::IKelvoCommandFiles> files = reply.m_files.GetFiles();
    found = files->GetFilePath(L"dst_image", path);
  }
  if (!found) return Result(nullptr, credits, GenericErrorMessage());
  stream = QelUtils::FileStream::OpenForRead(path.c_str());
  if (!stream) return Result(nullptr, credits, GenericErrorMessage());
  std::vector<uint8_t> bytes(stream.GetSize());
  if (!stream.Read(bytes.data(), bytes.size())) return Result(nullptr, credits, GenericErrorMessage());
  std::unique_ptr<_RIMAGE, CleanupRImage> image = CreateRIMAGEFromImageData(bytes, sourceWidth, sourceHeight);
  // A file that does not decode is no success, whatever the reply said.
  if (!image) return Result(nullptr, credits, GenericErrorMessage());
  return Result(std::move(image), credits, kSuccessMessage);
}

}  // namespace AITools
