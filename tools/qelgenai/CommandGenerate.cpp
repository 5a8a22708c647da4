// generate, remove-background: one generation on the service, its result
// written as PNG and, on request, its transparency as a mask.
#include <QelGenAI/GenerateUtils.h>
#include <QelUtils/SystemIO.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>

#include "Catalogue.h"
#include "Commands.h"
#include "ImageFileIO.h"
#include "JsonOutput.h"
#include "ProgressBar.h"

namespace QelCli {
namespace {

struct GenerateOptions {
  std::string model;
  std::string prompt;
  std::string negative;
  std::string promptLanguage;
  std::string prefix;
  std::string suffix;
  uint64_t seed = 0;
  CLI::Option* seedOption = nullptr;
  double strength = 0.5;
  double guidance = 7.5;
  std::string aspectRatio;
  std::string source;
  std::string output;
  std::string mask;
};

struct WrittenImage {
  std::string path;
  int width = 0;
  int height = 0;
};

void Report(const GlobalOptions& globals, const AITools::AIToolsCommandResponse& result,
            const std::optional<WrittenImage>& image, const std::optional<WrittenImage>& mask, uint64_t seed) {
  if (globals.json) {
    Json::Object object;
    object.AddValue(L"message", result.message);
    object.AddValue(L"credits", JsonInt(result.credits));
    object.AddValue(L"image", image ? ImageFileJson(image->path, image->width, image->height) : Json());
    object.AddValue(L"mask", mask ? ImageFileJson(mask->path, mask->width, mask->height) : Json());
    PrintJson(Json(std::move(object)));
    return;
  }
  if (image) {
    std::printf("%s\t%dx%d\n", image->path.c_str(), image->width, image->height);
    if (mask) std::printf("%s\t%dx%d\tmask\n", mask->path.c_str(), mask->width, mask->height);
    std::fprintf(stderr, "seed %llu, credits left: %d\n", static_cast<unsigned long long>(seed), result.credits);
  }
}

int RunJob(const GlobalOptions& globals, const GenerateOptions& options, bool backgroundRemoval) {
  if (!CheckCatalogue()) return kExitFailed;
  const AITools::Model* model = nullptr;
  if (!options.model.empty()) {
    model = Utils().GetModel(Wide(options.model));
    if (model == nullptr) {
      PrintError("No model named " + options.model);
      return kExitFailed;
    }
  } else {
    const std::vector<const AITools::Model*> models = Utils().GetModels(AITools::EModelUseCase::BackgroundRemoval);
    if (models.empty()) {
      PrintError("the service offers no background removal model to this application");
      return kExitFailed;
    }
    model = models.front();
  }
  RImagePtr source;
  if (!options.source.empty()) {
    std::string error;
    source = ReadImageFile(options.source, error);
    if (!source) {
      PrintError(error);
      return kExitFailed;
    }
  }

  AITools::ImgParams params;
  params.model = model;
  params.prompt = Wide(options.prompt);
  params.promptLanguage = Wide(options.promptLanguage);
  params.promptPrefix = Wide(options.prefix);
  params.promptSuffix = Wide(options.suffix);
  params.negativePrompt = Wide(options.negative);
  params.seed =
      options.seedOption != nullptr && options.seedOption->count() > 0 ? options.seed : std::random_device{}();
  params.strength = options.strength;
  params.guidanceScale = options.guidance;
  params.aspectRatio = Wide(options.aspectRatio);
  if (params.aspectRatio.empty() && !backgroundRemoval) {
    const std::vector<AITools::AspectRatio> ratios = model->GetAspectRatioList();
    if (!ratios.empty()) params.aspectRatio = ratios.front().ratio;
  }

  AITools::AIToolsCommandResponse result;
  {
    ProgressBar progress(backgroundRemoval ? "Removing the background" : "Generating",
                         SystemIO::Console::IsErrorTerminal());
    result = Utils().ApplyAlgorithm(params, source.get());
  }
  if (!result.image) {
    if (!globals.json) PrintError(result.message.empty() ? QelString(L"no image came back") : result.message);
    Report(globals, result, std::nullopt, std::nullopt, params.seed);
    return kExitFailed;
  }
  if (!WriteImagePng(result.image.get(), options.output)) {
    PrintError("cannot write " + options.output);
    Report(globals, result, std::nullopt, std::nullopt, params.seed);
    return kExitFailed;
  }
  const WrittenImage image{options.output, RIPGetWidth(result.image.get()), RIPGetHeight(result.image.get())};
  std::optional<WrittenImage> mask;
  if (!options.mask.empty()) {
    if (WriteMaskOfImage(result.image.get(), options.mask))
      mask = WrittenImage{options.mask, image.width, image.height};
    if (!mask) {
      PrintError("cannot make the mask " + options.mask);
      Report(globals, result, image, std::nullopt, params.seed);
      return kExitFailed;
    }
  }
  Report(globals, result, image, mask, params.seed);
  return kExitOk;
}

void AddOutputOptions(CLI::App* command, GenerateOptions& options) {
  command->add_option("--output", options.output, "PNG file for the result")->required();
  command->add_option("--mask", options.mask, "PNG file for the result's transparency as a grey mask");
}

}  // namespace

void AddGenerateCommands(CLI::App& root, const GlobalOptions& globals, Commands& commands) {
  auto generate = std::make_shared<GenerateOptions>();
  CLI::App* generateCommand = root.add_subcommand("generate", "Generate or remix a picture with a model");
  generateCommand->add_option("--model", generate->model, "Internal name of the model")->required();
  generateCommand->add_option("--prompt", generate->prompt, "What the picture shows")->required();
  generateCommand->add_option("--negative", generate->negative, "What the picture must not show");
  generateCommand->add_option("--prompt-language", generate->promptLanguage, "Language of the prompt");
  generateCommand->add_option("--prefix", generate->prefix, "Text before the prompt");
  generateCommand->add_option("--suffix", generate->suffix, "Text after the prompt");
  generate->seedOption = generateCommand->add_option("--seed", generate->seed, "Seed (default: a random one)");
  generateCommand->add_option("--strength", generate->strength, "Strength of a remix")->capture_default_str();
  generateCommand->add_option("--guidance", generate->guidance, "Guidance scale")->capture_default_str();
  generateCommand->add_option("--aspect-ratio", generate->aspectRatio,
                              "Aspect ratio such as 16:9 (default: the model's first)");
  generateCommand->add_option("--source", generate->source, "Source picture (PNG, JPEG, WebP or GIF)")
      ->check(CLI::ExistingFile);
  AddOutputOptions(generateCommand, *generate);
  commands.push_back({generateCommand, [&globals, generate] { return RunJob(globals, *generate, false); }});

  auto removal = std::make_shared<GenerateOptions>();
  CLI::App* removalCommand = root.add_subcommand("remove-background", "Remove the background of a picture");
  removalCommand->add_option("IMAGE", removal->source, "The picture (PNG, JPEG, WebP or GIF)")
      ->required()
      ->check(CLI::ExistingFile);
  removalCommand->add_option("--model", removal->model,
                             "Internal name of the model (default: the first background removal model)");
  AddOutputOptions(removalCommand, *removal);
  commands.push_back({removalCommand, [&globals, removal] { return RunJob(globals, *removal, true); }});
}

}  // namespace QelCli
