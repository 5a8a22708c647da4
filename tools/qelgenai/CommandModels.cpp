// models: the catalogue's models per use case; model NAME: one model.
#include <QelHost/HostQueries.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Catalogue.h"
#include "Commands.h"
#include "JsonOutput.h"
#include "ProgressBar.h"

namespace QelCli {
namespace {

// What `models` lists when no --usecase is given.
const std::vector<AITools::EModelUseCase> kDefaultUseCases = {
    AITools::EModelUseCase::Generate, AITools::EModelUseCase::Remix, AITools::EModelUseCase::BackgroundRemoval};

// The options of models: the --usecase names as given and in their order, and whether the second
// column shows debug labels.
struct ModelsOptions {
  std::vector<std::string> useCases;
  bool debugNames = false;
};

// Aspect ratios joined by commas without spaces, such as 1:1,16:9 for two, or - for none, so the
// tab-separated column is never empty.
std::string RatioList(const AITools::Model& model) {
  std::string list;
  for (const AITools::AspectRatio& ratio : model.GetAspectRatioList()) {
    if (!list.empty()) list += ",";
    list += Visible(ratio.ratio);
  }
  return list.empty() ? "-" : list;
}

// Lists the models of the requested use cases, or of kDefaultUseCases when none were given, as
// JSON or as tab-separated lines under a header.
int RunModels(const GlobalOptions& globals, const ModelsOptions& options) {
  std::vector<AITools::EModelUseCase> useCases;
  // The dereference relies on --usecase having admitted only names from UseCaseNames(), each of
  // which UseCaseFromName must then map.
  for (const std::string& name : options.useCases) useCases.push_back(*UseCaseFromName(name));
  if (useCases.empty()) useCases = kDefaultUseCases;
  // The online check comes after the names are turned into use cases and before the catalogue is
  // asked.
  if (const int refused = CheckOnlineAI(globals); refused != kExitOk) return refused;
  std::vector<const AITools::Model*> models;
  {
    ProgressBar progress("Catalogue", false);
    models = Utils().GetModels(useCases);
  }
  // An empty list is an error either way; CatalogueError tells a catalogue that could not be read
  // from one that has no such models.
  if (models.empty()) {
    const std::string error = CatalogueError();
    if (!error.empty()) return Fail(globals, kExitFailed, "cannot read the catalogue: " + error);
    return Fail(globals, kExitFailed,
                "the service offers no " + UseCaseList(useCases) + " models to the application " +
                    Narrow(ApplicationInfo::Settings().GetApplicationId()));
  }
  if (globals.json) {
    Json::Array array;
    for (const AITools::Model* model : models) array.Add(ModelToJson(*model));
    Json::Object object;
    object.AddValue(L"ok", Json(true));
    object.AddValue(L"models", Json(std::move(array)));
    PrintJson(Json(std::move(object)));
    return kExitOk;
  }
  // One line per model: internal name, display name, cost, aspect ratios.
  std::printf("MODEL\t%s\tCOST\tASPECT RATIOS\n", options.debugNames ? "DEBUG LABEL" : "NAME");
  for (const AITools::Model* model : models) {
    std::printf("%s\t%s\t%d\t%s\n", Visible(model->GetInternalName()).c_str(),
                Visible(model->GetDisplayName(options.debugNames)).c_str(), model->GetCost(),
                RatioList(*model).c_str());
  }
  return kExitOk;
}

// Shows one model found by its internal name; a null model means either a catalogue that could not
// be read or an unknown name.
int RunModel(const GlobalOptions& globals, const std::string& name) {
  if (const int refused = CheckOnlineAI(globals); refused != kExitOk) return refused;
  const AITools::Model* model = nullptr;
  {
    ProgressBar progress("Catalogue", false);
    model = Utils().GetModel(Wide(name));
  }
  if (model == nullptr) {
    const std::string error = CatalogueError();
    if (!error.empty()) return Fail(globals, kExitFailed, "cannot read the catalogue: " + error);
    return Fail(globals, kExitFailed, "No model named " + name);
  }
  if (globals.json) {
    Json::Object object;
    object.AddValue(L"ok", Json(true));
    object.AddValue(L"model", ModelToJson(*model));
    PrintJson(Json(std::move(object)));
    return kExitOk;
  }
  const AITools::RefImageConstraints& ref = model->GetRefImgConstraints();
  const AITools::DestImageConstraints& dest = model->GetDestImgConstraints();
  std::printf("internal name:  %s\n", Visible(model->GetInternalName()).c_str());
  std::printf("display name:   %s\n", Visible(model->GetDisplayName(false)).c_str());
  std::printf("debug label:    %s\n", Visible(model->GetDisplayName(true)).c_str());
  std::printf("caption:        %s\n", Visible(model->GetCaption()).c_str());
  std::printf("use cases:      %s\n", UseCaseList(UseCasesOf(*model)).c_str());
  std::printf("cost:           %d\n", model->GetCost());
  std::printf("aspect ratios:  %s\n", RatioList(*model).c_str());
  std::printf("source image:   min %d, max %d, scale factor %d, composition influence %s\n", ref.min, ref.max,
              ref.scaleFactor, ref.compInfluence ? "yes" : "no");
  // aspectRatioValues is cast to unsigned to match %u.
  std::printf("result image:   min %d, max %d, scale factor %d, aspect ratio values %u\n", dest.min, dest.max,
              dest.scaleFactor, static_cast<unsigned>(dest.aspectRatioValues));
  return kExitOk;
}

}  // namespace

void AddModelsCommands(CLI::App& root, const GlobalOptions& globals, Commands& commands) {
  // The options are shared with the lambda, which reads them after parsing has filled them.
  auto options = std::make_shared<ModelsOptions>();
  CLI::App* models =
      root.add_subcommand("models", "List the models the service offers to the application (default use cases: " +
                                        UseCaseList(kDefaultUseCases) + ")");
  models
      ->add_option("--usecase", options->useCases,
                   "Use case by its service name; repeat for several (their order is kept)")
      ->check(CLI::IsMember(UseCaseNames()));
  models->add_flag("--debug-names", options->debugNames, "Show the debug labels instead of the display names");
  commands.push_back({models, [&globals, options] { return RunModels(globals, *options); }});

  auto name = std::make_shared<std::string>();
  CLI::App* model = root.add_subcommand("model", "Show one model of the catalogue by its internal name");
  // NAME is a required positional argument, filled into the shared string that the lambda reads.
  model->add_option("NAME", *name, "Internal name of the model")->required();
  commands.push_back({model, [&globals, name] { return RunModel(globals, *name); }});
}

}  // namespace QelCli
