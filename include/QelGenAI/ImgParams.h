// The parameters of one generation, filled by the host and only read by the
// library.
//
//   AITools::ImgParams params;
//   params.model = utils.GetModel(L"brush-v2");
//   params.prompt = L"a lighthouse at dusk";
//   AITools::AIToolsCommandResponse result = utils.ApplyAlgorithm(params, nullptr);
//
// Every field goes to the service as set: nothing is checked, trimmed or
// defaulted. `model` is borrowed and must point at a live catalogue model
// for the whole call.
#pragma once

#include <QelPlatform/QelString.h>

#include <cstdint>

namespace AITools {

class Model;

struct ImgParams {
  const Model* model = nullptr;        // "model": its internal name
  QelStringT<wchar_t> prompt;          // "prompt"
  QelStringT<wchar_t> promptLanguage;  // "prompt_language"
  QelStringT<wchar_t> promptPrefix;    // "prompt_prefix"
  QelStringT<wchar_t> promptSuffix;    // "prompt_suffix"
  QelStringT<wchar_t> negativePrompt;  // "negative_prompt"
  uint64_t seed = 0;                   // "seed", sent as the nearest double
  double strength = 0.0;               // "strength"
  double guidanceScale = 0.0;          // "guidance_scale"
  QelStringT<wchar_t> aspectRatio;     // "aspect_ratio"
};

}  // namespace AITools
