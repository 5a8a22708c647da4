/*
 * Turns one run request into an encoded image: it reads the model description and request body,
 * performs a generate, remix or background-removal task, optionally resizes, and encodes. Helper
 * readers tolerate missing or mistyped JSON fields by returning empty or default values. Source
 * images are size-checked from their PNG header before decoding. Every failure becomes a RunResult
 * with a user-facing error and success left false.
 */
#include "GenerationRunHandler.h"

#include <QelPlatform/QelString.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <string_view>

#include "GenerationImage.h"
#include "GenerationPainter.h"

namespace QelService {
namespace {

constexpr int kDefaultLongSide = 1024;
constexpr double kDefaultStrength = 0.5;
constexpr const char* kUnreadableSource = "The source image cannot be read";
constexpr const char* kSourceTooLarge = "The source image is too large";

enum class Task { Generate, Remix, BackgroundRemoval };

// Wide and narrow JSON strings are both returned as UTF-8. Missing keys and non-string values give
// an empty string.
std::string Text(const Json::Object& object, const wchar_t* key) {
  const Json* value = object.GetValue(key);
  if (value == nullptr) return {};
  if (value->IsString()) return QelToUtf8(value->GetString());
  if (value->IsNarrowString()) return value->GetNarrowString();
  return {};
}

// Accepts the three numeric JSON kinds and rejects non-finite values, so callers never see NaN or
// infinity.
std::optional<double> Number(const Json& value) {
  double number = 0;
  if (value.IsDouble()) {
    number = value.GetDouble();
  } else if (value.IsInt64()) {
    number = static_cast<double>(value.GetInt64());
  } else if (value.IsUInt64()) {
    number = static_cast<double>(value.GetUInt64());
  } else {
    return std::nullopt;
  }
  if (!std::isfinite(number)) return std::nullopt;
  return number;
}

std::optional<double> Number(const Json::Object& object, const wchar_t* key) {
  const Json* value = object.GetValue(key);
  return value == nullptr ? std::nullopt : Number(*value);
}

// Only a literal JSON true counts. Missing keys and values such as "true" or 1 are false.
bool Flag(const Json::Object& object, const wchar_t* key) {
  const Json* value = object.GetValue(key);
  return value != nullptr && value->IsBool() && value->GetBool();
}

// A whole number within [lo, hi], or nullopt.
std::optional<int> Bounded(std::optional<double> number, int lo, int hi) {
  // The range is checked on the double before the cast, so it cannot overflow. The fraction is
  // then dropped: 512.7 gives 512 and 0.5 is rejected because it is below 1.
  if (!number || *number < lo || *number > hi) return std::nullopt;
  return static_cast<int>(*number);
}

Task TaskOf(const Json::Object& model) {
  std::string task = Text(model, L"task");
  constexpr std::string_view kDebug = "_DEBUG";
  // Example: "REMIX_DEBUG" is handled as "REMIX". A task of just "_DEBUG" is left as is.
  if (task.size() > kDebug.size() && task.ends_with(kDebug)) task.resize(task.size() - kDebug.size());
  if (task == "GENERATE") return Task::Generate;
  if (task == "REMIX") return Task::Remix;
  if (task == "BACKGROUND_REMOVAL") return Task::BackgroundRemoval;
  // Unknown or missing task names fall back to the model's needs_source flag.
  return Flag(model, L"needs_source") ? Task::Remix : Task::Generate;
}

// The client sends the seed as a JSON number (a double); negative or
// fractional values are taken as their whole, non-negative part and values
// of 2^64 and beyond saturate.
uint64_t SeedOf(const Json::Object& body) {
  const std::optional<double> seed = Number(body, L"seed");
  if (!seed || *seed <= 0) return 0;
  // This is 2^64, exactly representable as a double. Values below it convert without overflow.
  if (*seed >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<uint64_t>(*seed);
}

GenerationPrompt PromptOf(const Json::Object& body) {
  GenerationPrompt prompt;
  // Non-empty parts are joined with single spaces. Example: prefix "photo" with prompt "red ball"
  // gives "photo red ball".
  for (const wchar_t* key : {L"prompt_prefix", L"prompt", L"prompt_suffix"}) {
    const std::string part = Text(body, key);
    if (part.empty()) continue;
    if (!prompt.prompt.empty()) prompt.prompt.push_back(' ');
    prompt.prompt += part;
  }
  prompt.negativePrompt = Text(body, L"negative_prompt");
  prompt.seed = SeedOf(body);
  return prompt;
}

int LongSideOf(const Json::Object& model) {
  const Json* dest = model.GetValue(L"dest_img");
  if (dest != nullptr && dest->IsObject()) {
    // A dest_img.max outside 1..kMaxGenerationLongSide, or a non-number, is ignored in favour of
    // the default.
    if (const std::optional<int> max = Bounded(Number(dest->GetObject(), L"max"), 1, kMaxGenerationLongSide)) {
      return *max;
    }
  }
  return kDefaultLongSide;
}

// "output_size": [width, height] or one number for a square.
std::optional<GenerationSize> OutputSizeOf(const Json::Object& model) {
  const Json* size = model.GetValue(L"output_size");
  if (size == nullptr) return std::nullopt;
  // A single in-range number is tried first. Any other shape, or an out-of-range element, means no
  // resize.
  if (const std::optional<int> side = Bounded(Number(*size), 1, kMaxGenerationLongSide)) {
    return GenerationSize{*side, *side};
  }
  if (!size->IsArray() || size->GetArray().GetSize() != 2) return std::nullopt;
  const std::optional<int> width = Bounded(Number(size->GetArray()[0]), 1, kMaxGenerationLongSide);
  const std::optional<int> height = Bounded(Number(size->GetArray()[1]), 1, kMaxGenerationLongSide);
  if (!width || !height) return std::nullopt;
  return GenerationSize{*width, *height};
}

RunResult Failure(std::string error) {
  RunResult result;
  result.error = std::move(error);
  return result;
}

// The longest side of a source image the model takes ("ref_img"."max",
// whole pixels); 0 when the model sets no limit of its own.
double RefImageMaxOf(const Json::Object& model) {
  const Json* ref = model.GetValue(L"ref_img");
  if (ref == nullptr || !ref->IsObject()) return 0;
  // The fraction is dropped. A missing, non-numeric, zero or negative value all leave the source
  // unlimited, since the caller applies the limit only when it is above 0.
  return std::trunc(Number(ref->GetObject(), L"max").value_or(0));
}

// The decoded source image, or nullopt with the error to answer.
std::optional<GenerationImage> DecodeSource(const RunRequest& request, const char*& error) {
  // Presetting the error means every early return below reports an unreadable source, unless it is
  // overwritten.
  error = kUnreadableSource;
  if (!request.sourceImage) return std::nullopt;
  const std::string& text = *request.sourceImage;
  const std::span bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  // The header says how large the image is before anything is decoded.
  const std::optional<PngDimensions> dimensions = ReadGenerationPngDimensions(bytes);
  // Anything that is not PNG, and zero-sized PNGs, are refused before any decode work.
  if (!dimensions || dimensions->width == 0 || dimensions->height == 0) return std::nullopt;
  const double refMax = RefImageMaxOf(request.model);
  if (!GenerationSizeAllowed(dimensions->width, dimensions->height) ||
      (refMax > 0 && std::max(dimensions->width, dimensions->height) > refMax)) {
    error = kSourceTooLarge;
    return std::nullopt;
  }
  // The decoder rechecks the real header, so a decode failure here still carries the
  // unreadable-source error.
  return DecodeGenerationPng(bytes);
}

}  // namespace

// Task choice comes from the model and prompt fields from the body. Painting and resizing both
// fail with the same size message, so callers cannot tell them apart.
RunResult RunGenerationRequest(const RunRequest& request) {
  const Task task = TaskOf(request.model);
  const GenerationPrompt prompt = PromptOf(request.body);
  std::optional<GenerationImage> image;
  if (task == Task::Generate) {
    const GenerationSize size = SizeForAspectRatio(Text(request.body, L"aspect_ratio"), LongSideOf(request.model));
    image = PaintGeneration(prompt, size.width, size.height);
  } else {
    const char* error = nullptr;
    std::optional<GenerationImage> source = DecodeSource(request, error);
    if (!source) return Failure(error);
    if (task == Task::Remix) {
      // A missing or non-numeric strength uses 0.5; RemixGeneration then clamps it.
      const double strength = Number(request.body, L"strength").value_or(kDefaultStrength);
      image = RemixGeneration(*source, prompt, strength);
    } else {
      image = RemoveGenerationBackground(*source);
    }
  }
  if (!image) return Failure("The image cannot be made at this size");
  // The resize is skipped when the image already has the requested size.
  if (const std::optional<GenerationSize> size = OutputSizeOf(request.model)) {
    if (size->width != image->width || size->height != image->height) {
      image = ResizeGenerationImage(*image, size->width, size->height);
      if (!image) return Failure("The image cannot be made at this size");
    }
  }
  std::vector<uint8_t> file =
      EncodeGenerationImage(*image, GenerationFormatFromName(Text(request.model, L"output_format")));
  if (file.empty()) return Failure("The result image cannot be encoded");
  RunResult result;
  result.success = true;
  result.image.assign(file.begin(), file.end());
  return result;
}

}  // namespace QelService
