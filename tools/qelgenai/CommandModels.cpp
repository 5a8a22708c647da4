// models: the catalogue's models per use case; model NAME: one model.
#include <cstdio>
#include <memory>
#include <string>

#include "Catalogue.h"
#include "Commands.h"
#include "JsonOutput.h"

namespace QelCli {
namespace {

struct ModelsOptions {
  std::vector<std::string> useCases;
  bool debugNames = false;
};

std::string RatioList(const AITools::Model& model) {
  std::string list;
  for (const AITools::AspectRatio& ratio : model.GetAspectRatioList()) {
    if (!list.empty()) list += ",";
    list += Narrow(ratio.ratio);
  }
  return list.empty() ? "-" : list;
}

int RunModels(const GlobalOptions& globals, const ModelsOptions& options) {
  std::vector<AITools::EModelUseCase> useCases;
  for (const std::string& name : options.useCases) useCases.push_back(*UseCaseFromName(name));
  if (useCases.empty()) {
    useCases = {AITools::EModelUseCase::Generate, AITools::EModelUseCase::Remix,
                AITools::EModelUseCase::BackgroundRemoval};
  }
  if (!CheckCatalogue()) return kExitFailed;
  const std::vector<const AITools::Model*> models = Utils().GetModels(useCases);
  if (globals.json) {
    Json::Array array;
    for (const AITools::Model* model : models) array.Add(ModelToJson(*model));
    PrintJson(Json(std::move(array)));
    return kExitOk;
  }
  // One line per model: internal name, display name, cost, aspect ratios.
  for (const AITools::Model* model : models) {
    std::printf("%s\t%s\t%d\t%s\n", Narrow(model->GetInternalName()).c_str(),
                Narrow(model->GetDisplayName(options.debugNames)).c_str(), model->GetCost(), RatioList(*model).c_str());
  }
  if (models.empty()) PrintError("the service offers no models for these use cases to this application");
  return kExitOk;
}

int RunModel(const GlobalOptions& globals, const std::string& name) {
  if (!CheckCatalogue()) return kExitFailed;
  const AITools::Model* model = Utils().GetModel(Wide(name));
  if (model == nullptr) {
    PrintError("No model named " + name);
    return kExitFailed;
  }
  if (globals.json) {
    PrintJson(ModelToJson(*model));
    return kExitOk;
  }
  const AITools::RefImageConstraints& ref = model->GetRefImgConstraints();
  const AITools::DestImageConstraints& dest = model->GetDestImgConstraints();
  std::printf("internal name:  %s\n", Narrow(model->GetInternalName()).c_str());
  std::printf("display name:   %s\n", Narrow(model->GetDisplayName(false)).c_str());
  std::printf("debug label:    %s\n", Narrow(model->GetDisplayName(true)).c_str());
  std::printf("caption:        %s\n", Narrow(model->GetCaption()).c_str());
  std::printf("cost:           %d\n", model->GetCost());
  std::printf("aspect ratios:  %s\n", RatioList(*model).c_str());
  std::printf("source image:   min %d, max %d, scale factor %d, composition influence %s\n", ref.min, ref.max,
              ref.scaleFactor, ref.compInfluence ? "yes" : "no");
  std::printf("result image:   min %d, max %d, scale factor %d, aspect ratio values %u\n", dest.min, dest.max,
              dest.scaleFactor, static_cast<unsigned>(dest.aspectRatioValues));
  return kExitOk;
}

}  // namespace

void AddModelsCommands(CLI::App& root, const GlobalOptions& globals, Commands& commands) {
  auto options = std::make_shared<ModelsOptions>();
  CLI::App* models =
      root.add_subcommand("models",
                          "List the models the service offers to the application (default use cases: GENERATE, REMIX, "
                          "BACKGROUND_REMOVAL)");
  models
      ->add_option("--usecase", options->useCases,
                   "Use case by its service name; repeat for several (their order is kept)")
      ->check(CLI::IsMember(UseCaseNames()));
  models->add_flag("--debug-names", options->debugNames, "Show the debug labels instead of the display names");
  commands.push_back({models, [&globals, options] { return RunModels(globals, *options); }});

  auto name = std::make_shared<std::string>();
  CLI::App* model = root.add_subcommand("model", "Show one model of the catalogue by its internal name");
  model->add_option("NAME", *name, "Internal name of the model")->required();
  commands.push_back({model, [&globals, name] { return RunModel(globals, *name); }});
}

}  // namespace QelCli
