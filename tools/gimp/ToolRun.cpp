/*
 * Runs one call of a tool and returns the new layer or a message. It first checks that online AI
 * is allowed and picks a model. For Remix and Remove Background it reads the source pixels and
 * fits them to the model's limits. It then runs the service call through GenerationJob and brings
 * the result back to the source area's size. All pixel conversion happens before the image is
 * changed. The new layer goes above the drawable inside one undo group, and every failure returns
 * layer -1 through Failure.
 */
#include "ToolRun.h"

#include <QelGenAI/GenerateUtils.h>
#include <QelGenAI/SourceImage.h>
#include <QelHost/HostQueries.h>

#include <optional>
#include <random>

#include "GenerationJob.h"
#include "ImageEdit.h"
#include "RasterConversion.h"

namespace QelGimp {
namespace {

// Layer -1 is what Run in main.cpp treats as a failed call, whatever the text.
ToolOutcome Failure(std::string error) { return ToolOutcome{-1, std::move(error)}; }

// The model the values name, or the service's first for the tool.
const AITools::Model* PickModel(const ToolInfo& tool, const ToolValues& values, std::string& error) {
  // The tool's main use case must list at least one model, even when the values name a model of
  // the debug use case.
  const std::vector<const AITools::Model*> models = Utils().GetModels(tool.useCase);
  if (models.empty()) {
    error = NoModelsText(tool);
    return nullptr;
  }
  // An empty name only ever takes the main use case's first model, never a debug one.
  if (values.model[0] == '\0') return models.front();
  const QelStringT<wchar_t> name = QelFromUtf8(values.model);
  for (const AITools::Model* model : Utils().GetModels({tool.useCase, tool.debugUseCase})) {
    if (model->GetInternalName() == name) return model;
  }
  // This tells a name the catalogue does not know from one it knows for another use case; for
  // example, a Generate model named for Remix gives "<name> is not a model for Remix".
  error = Utils().GetModel(name) == nullptr ? std::string("Unknown model: ") + values.model
                                            : std::string(values.model) + " is not a model for " + tool.title;
  return nullptr;
}

// The prompt as a layer name, or the tool's title without one.
std::string LayerName(const ToolInfo& tool, const ToolValues& values) {
  // Remove Background never names the layer after a prompt, even one left in the stored values.
  if (tool.tool == Tool::RemoveBackground || values.prompt[0] == '\0') return tool.title;
  return values.prompt;
}

}  // namespace

AITools::GenerateUtils& Utils() { return QelUtils::Singleton<AITools::GenerateUtils, 0>::GetInstance(); }

std::string NoModelsText(const ToolInfo& tool) {
  const QelStringT<wchar_t> why = Utils().GetModelInfoError();
  return why.empty() ? std::string("The service offers no model for ") + tool.title + " to this application"
                     : "Cannot read the service's models: " + QelToUtf8(why);
}

ToolOutcome RunTool(const ToolInfo& tool, gint32 image, gint32 drawable, const ToolValues& values) {
  // This is checked before any catalogue query, so a refused call sends nothing.
  if (!QelUtl::IsUserAllowedToUseOnlineAI()) return Failure("Online AI is turned off (QELGENAI_ONLINE_AI=0)");
  std::string error;
  const AITools::Model* model = PickModel(tool, values, error);
  if (model == nullptr) return Failure(error);

  // What the service reads, fitted to the model's limits.
  Area area{0, 0, gimp_image_width(image), gimp_image_height(image)};
  // Generate keeps `source` null and `area` as the whole image, so its result is sized to the
  // image.
  RImagePtr source;
  if (tool.tool != Tool::Generate) {
    // The call is refused when the selection does not touch the active drawable.
    const std::optional<Area> selected = SourceArea(drawable);
    if (!selected) return Failure("The selection does not touch the active drawable");
    area = *selected;
    const RImagePtr full = ImageFromRgba(ReadRgba(drawable, area), area.width, area.height);
    // When ImageFromRgba yields nothing, `source` stays null and the same failure is reported.
    if (full) source = AITools::FitImageToLimits(full.get(), model->GetRefImgConstraints());
    if (!source) return Failure("The picture cannot be fitted to the model's limits");
  }

  AITools::ImgParams params;
  params.model = model;
  params.prompt = QelFromUtf8(values.prompt);
  params.negativePrompt = QelFromUtf8(values.negativePrompt);
  params.aspectRatio = QelFromUtf8(values.aspectRatio);
  // Without an explicit ratio, Generate and Remix take the model's first listed ratio, and the
  // ratio stays empty when the model lists none; Remove Background sends only what the values
  // give.
  if (params.aspectRatio.empty() && tool.tool != Tool::RemoveBackground) {
    const std::vector<AITools::AspectRatio> ratios = model->GetAspectRatioList();
    if (!ratios.empty()) params.aspectRatio = ratios.front().ratio;
  }
  params.strength = values.strength;
  params.guidanceScale = values.guidance;
  // A non-zero randomSeed ignores `values.seed` and draws a fresh seed; otherwise the stored int32
  // is reinterpreted as uint32.
  params.seed = values.randomSeed != 0 ? std::random_device{}() : static_cast<uint32_t>(values.seed);

  AITools::AIToolsCommandResponse result =
      GenerationJob::Run(tool.title, [&params, &source] { return Utils().ApplyAlgorithm(params, source.get()); });
  // The service's message is preferred and the generic text is used only when it is empty.
  if (!result.image) {
    return Failure(result.message.empty() ? std::string("No image came back from the service")
                                          : QelToUtf8(result.message));
  }

  // Everything the image needs, made before it is touched.
  RImagePtr sized = AITools::RestoreImageSize(result.image.get(), area.width, area.height);
  // The result is restored to the area's width and height, which undoes any shrinking done by
  // FitImageToLimits.
  if (!sized) return Failure("The result cannot be brought to the picture's size");
  std::vector<uint8_t> pixels;
  if (tool.tool == Tool::RemoveBackground) {
    _RIMAGE* raw = sized.get();
    RImagePtr masked = Utils().ExtractAlphaIntoMaskedRIMAGE(raw, 0);
    // Handed back itself, it now belongs to `masked`.
    if (masked.get() == raw) static_cast<void>(sized.release());
    // For Remove Background, only the result's alpha is kept, as grey mask pixels.
    pixels = GreyFromAlphaImage(RIPGetAlpha(masked.get()));
  } else {
    pixels = RgbaFromImage(sized.get());
  }
  // An empty vector is how both conversions report failure.
  if (pixels.empty()) return Failure("The result's pixels cannot be read");

  // Generate places the layer over the whole image; the other tools place it from the drawable and
  // the area that ReadRgba used.
  const Area placement = tool.tool == Tool::Generate ? area : ImagePlacement(drawable, area);
  gimp_image_undo_group_start(image);
  const gint32 layer = InsertLayerAbove(image, drawable, LayerName(tool, values).c_str(), placement);
  bool written = layer != -1;
  if (written && tool.tool == Tool::RemoveBackground) {
    // The layer gets the drawable's original pixels, and the mask made from the result's alpha
    // hides the background.
    CopyPixels(drawable, area, layer);
    written = AddMask(layer, pixels);
  } else if (written) {
    WriteRgba(layer, pixels);
  }
  // A layer that was inserted but could not be written is removed inside the same undo group.
  if (!written && layer != -1) gimp_image_remove_layer(image, layer);
  // The group is always closed, also after a failed write, so GIMP's undo stack stays balanced.
  gimp_image_undo_group_end(image);
  if (!written) return Failure("GIMP refused the new layer");
  return ToolOutcome{layer, {}};
}

}  // namespace QelGimp
