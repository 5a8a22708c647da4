// demo: the whole flow of a user against a reference service started inside
// this process, on a free loopback port with a fresh random token and a
// fresh account. The token is never shown.
#include <GenerationRunHandler.h>
#include <QelGenAI/CreditsCommand.h>
#include <QelGenAI/GenerateUtils.h>
#include <QelHost/HostQueries.h>
#include <QelUtils/SystemIO.h>
#include <QelWebService/ServiceSettings.h>
#include <ReferenceService.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "Catalogue.h"
#include "Commands.h"
#include "ImageFileIO.h"
#include "JsonOutput.h"
#include "ProgressBar.h"

namespace QelCli {
namespace {

// The demo's steps in order: a picture is generated, remixed, then cut out.
constexpr AITools::EModelUseCase kUseCases[] = {
    AITools::EModelUseCase::Generate,
    AITools::EModelUseCase::Remix,
    AITools::EModelUseCase::BackgroundRemoval,
};

// An exchange without a drawn progress bar, still cancelled by Ctrl-C.
template <class F>
auto Quietly(F&& exchange) {
  // The bar object spans exactly the exchange and is destroyed as the exchange's result is
  // returned.
  ProgressBar progress("", false);
  return exchange();
}

// Runs the whole demo from one call to Run: it starts the in-process service, points the global
// service settings at it, runs Steps in order and stops the service; m_written collects the
// picture names for the final listing and the JSON report.
class Demo {
 public:
  // With --json the story goes to stderr and stdout carries one JSON report.
  Demo(const GlobalOptions& globals, std::filesystem::path folder)
      : m_globals(globals), m_folder(std::move(folder)), m_out(globals.json ? stderr : stdout) {}

  int Run() {
    QelService::ReferenceService service(QelService::ReferenceService::Options{});
    service.SetRunHandler(QelService::RunGenerationRequest);
    // Start returns 0 on failure, and the reason is read from LastError.
    if (service.Start() == 0) return Fail("cannot start the reference service: " + service.LastError());
    // Copies the current settings and replaces only the address and the token, so every later call
    // in this process, credits and generations included, goes to the in-process service.
    QelWebService::ServiceSettings settings = QelWebService::GetServiceSettings();
    settings.baseUrl = service.BaseUrl();
    settings.token = service.Token();
    QelWebService::SetServiceSettings(settings);
    // Cached replies would belong to whatever service the settings named before.
    QelWebService::ClearReplyCache();
    // The service is our own, in this process: online AI is fine for it.
    QelHost::SetOnlineAIAllowed(true);
    std::fprintf(m_out, "QelGenAI demo: a reference service runs inside this process at %s\n",
                 service.BaseUrl().c_str());
    std::fprintf(m_out, "with a fresh account (random token, not shown) for the application %s.\n\n",
                 Narrow(ApplicationInfo::Settings().GetApplicationId()).c_str());

    std::error_code error;
    // Creates the whole chain of folders; a folder that already exists is no error.
    std::filesystem::create_directories(m_folder, error);
    if (error) return Fail("cannot create " + Utf8FromPath(m_folder) + ": " + error.message());

    // Steps runs while the service is up, and Stop follows whatever it returns.
    const int result = Steps();
    service.Stop();
    // On failure Fail has already reported; the JSON report is printed only for a full run and
    // lists picture names relative to the folder.
    if (result == kExitOk && m_globals.json) {
      Json::Array pictures;
      for (const std::string& name : m_written) pictures.Add(Json(Wide(name)));
      Json::Object object;
      object.AddValue(L"ok", Json(true));
      object.AddValue(L"folder", Json(Wide(Absolute())));
      object.AddValue(L"pictures", Json(std::move(pictures)));
      PrintJson(Json(std::move(object)));
    }
    return result;
  }

 private:
  int Steps() {
    CreditsCommand credits;
    Step("Asking for the credits before the legal notice is accepted");
    // On the fresh account the first credits request must be refused for the notice alone.
    KelvoCreditsCommandResponse count = Quietly([&] { return credits.GetCount(); });
    if (count.success) return Fail("the service gave the credits although the legal notice is not accepted");
    // A reply that failed while the notice counts as accepted is a refusal for some other reason,
    // taken here as no answer from the service.
    if (count.legalNoticeAccepted) return Fail("the service cannot be reached");
    std::fprintf(m_out, "   refused: the legal notice has not been accepted yet\n");

    Step("Accepting the legal notice");
    count = Quietly([&] { return credits.AcceptAILegalNotice(); });
    if (!count.success) return Fail("the acceptance was refused");
    std::fprintf(m_out, "   accepted; credits: %d\n", count.count);

    Step("The models for each use case");
    AITools::GenerateUtils& utils = Utils();
    std::vector<const AITools::Model*> first;
    // first ends up with one model per use case in kUseCases order, so first[0] generates,
    // first[1] remixes and first[2] removes the background; the steps below index it by position.
    for (const AITools::EModelUseCase useCase : kUseCases) {
      const std::string name = Narrow(AITools::ToString(useCase));
      const std::vector<const AITools::Model*> models = Quietly([&] { return utils.GetModels(useCase); });
      std::fprintf(m_out, "   %s:\n", name.c_str());
      for (const AITools::Model* model : models) {
        std::string ratios;
        for (const AITools::AspectRatio& ratio : model->GetAspectRatioList()) ratios += " " + Narrow(ratio.ratio);
        std::fprintf(m_out, "     %-18s %-22s cost %d, aspect ratios:%s\n", Narrow(model->GetInternalName()).c_str(),
                     Narrow(model->GetDisplayName(false)).c_str(), model->GetCost(), ratios.c_str());
      }
      // The check comes after the listing, so the use case's heading is still printed before the
      // failure.
      if (models.empty()) return Fail("the service offers no " + name + " model");
      first.push_back(models.front());
    }

    AITools::ImgParams generate;
    generate.model = first[0];
    generate.prompt = L"a red ball on a blue background";
    generate.seed = 42;
    generate.guidanceScale = 7.5;
    const std::vector<AITools::AspectRatio> ratios = first[0]->GetAspectRatioList();
    // Takes the model's second aspect ratio when it has two or more, else its only one, else 1:1;
    // with the list 1:1, 16:9 the picture is made at 16:9.
    generate.aspectRatio = ratios.size() > 1 ? ratios[1].ratio : (ratios.empty() ? QelString(L"1:1") : ratios[0].ratio);
    Step("Generating \"" + Narrow(generate.prompt) + "\" with " + Narrow(generate.model->GetInternalName()) + " at " +
         Narrow(generate.aspectRatio) + ", seed 42");
    AITools::AIToolsCommandResponse generated = Generate(generate, nullptr, "generated.png");
    // Generate has already reported the failure, so only the exit code is left to return.
    if (!generated.image) return kExitFailed;

    AITools::ImgParams remix;
    remix.model = first[1];
    remix.prompt = L"a yellow box on a green background";
    remix.seed = 7;
    remix.strength = 0.6;
    remix.guidanceScale = 7.5;
    Step("Remixing it with " + Narrow(remix.model->GetInternalName()) + ": \"" + Narrow(remix.prompt) +
         "\", strength 0.6");
    // The remix starts from the generated picture, which the model is handed as its source.
    if (!Generate(remix, generated.image.get(), "remixed.png").image) return kExitFailed;

    AITools::ImgParams cutout;
    cutout.model = first[2];
    Step("Removing the background of the generated picture with " + Narrow(cutout.model->GetInternalName()));
    // The cutout is made from the generated picture as well, not from the remix.
    AITools::AIToolsCommandResponse removed = Generate(cutout, generated.image.get(), "cutout.png");
    if (!removed.image) return kExitFailed;
    std::string error;
    // The mask is made from the transparency of the cutout.
    if (!WriteMaskOfImage(removed.image.get(), Path("cutout-mask.png"), true, error)) {
      return Fail("cannot write " + Path("cutout-mask.png") + ": " + error);
    }
    Wrote("cutout-mask.png", removed.image.get(), "the mask of its transparency");

    Step("Credits left");
    count = Quietly([&] { return credits.GetCount(); });
    if (!count.success) return Fail("the credits cannot be read");
    std::fprintf(m_out, "   %d\n\n", count.count);

    std::fprintf(m_out, "The pictures are in %s:\n", Absolute().c_str());
    for (const std::string& name : m_written) std::fprintf(m_out, "  %s\n", name.c_str());
    return kExitOk;
  }

  // One paid call: the result is written under name in the folder and recorded; on a service
  // refusal or a write failure the failure is reported and an empty image is returned, so callers
  // test only image.
  AITools::AIToolsCommandResponse Generate(AITools::ImgParams& params, _RIMAGE* source, const std::string& name) {
    AITools::AIToolsCommandResponse result;
    {
      ProgressBar progress("   working", IsErrorTerminal());
      result = Utils().ApplyAlgorithm(params, source);
    }
    if (!result.image) {
      Fail("the service answered: " + Narrow(result.message));
      return result;
    }
    std::string error;
    if (!WriteImagePng(result.image.get(), Path(name), true, error)) {
      Fail("cannot write " + Path(name) + ": " + error);
      // Dropping the image marks the step as failed for the caller even though the service
      // answered.
      result.image.reset();
      return result;
    }
    Wrote(name, result.image.get(), "credits left " + std::to_string(result.credits));
    return result;
  }

  // m_step is incremented before use, so the first step is numbered 1.
  void Step(const std::string& text) { std::fprintf(m_out, "%d. %s\n", ++m_step, text.c_str()); }

  void Wrote(const std::string& name, _RIMAGE* image, const std::string& note) {
    std::fprintf(m_out, "   wrote %s (%dx%d); %s\n", Path(name).c_str(), RIPGetWidth(image), RIPGetHeight(image),
                 note.c_str());
    // Only the name is kept; the listing and the JSON report give names relative to the folder.
    m_written.push_back(name);
  }

  std::string Path(const std::string& name) const { return Utf8FromPath(m_folder / name); }

  std::string Absolute() const {
    std::error_code error;
    // If absolute fails, the folder is shown as given; lexically_normal then removes . and ..
    // parts, so out/./a/.. becomes out/.
    const std::filesystem::path absolute = std::filesystem::absolute(m_folder, error);
    return Utf8FromPath((error ? m_folder : absolute).lexically_normal());
  }

  // Every demo failure exits with kExitFailed and carries the demo: prefix.
  int Fail(const std::string& text) { return QelCli::Fail(m_globals, kExitFailed, "demo: " + text); }

  const GlobalOptions& m_globals;
  std::filesystem::path m_folder;
  FILE* m_out;
  int m_step = 0;
  std::vector<std::string> m_written;
};

}  // namespace

void AddDemoCommand(CLI::App& root, const GlobalOptions& globals, Commands& commands) {
  // The folder lives in a shared_ptr so that the parser can write the --output value into it and
  // the lambda can still read it after this function returns.
  auto folder = std::make_shared<std::string>("demo-output");
  CLI::App* demo = root.add_subcommand(
      "demo", "Show the whole flow against a reference service started inside this process, writing the pictures");
  demo->add_option("--output", *folder, "Folder for the pictures")->capture_default_str();
  commands.push_back({demo, [&globals, folder] { return Demo(globals, PathFromUtf8(*folder)).Run(); }});
}

}  // namespace QelCli
