// generate, remix, remove-background: one generation on the service, its
// result written as PNG and, on request, its transparency as a mask.
// Everything that can be checked is checked before anything is sent: a
// generation costs the user credits.
#include <QelGenAI/GenerateUtils.h>
#include <QelGenAI/SourceImage.h>
#include <QelHost/HostQueries.h>
#include <QelUtils/SystemIO.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cwctype>
#include <memory>
#include <random>
#include <string>

#include "Catalogue.h"
#include "Commands.h"
#include "ImageFileIO.h"
#include "JsonOutput.h"
#include "OutputPaths.h"
#include "ProgressBar.h"

namespace QelCli {
namespace {

using AITools::EModelUseCase;

// Seeds travel as JSON numbers (doubles): larger ones would arrive changed.
constexpr uint64_t kLargestSeed = uint64_t{1} << 53;

// Every option of one job as the parser fills it; the job reads them only after parsing, so the
// strength of 0.5 and the guidance of 7.5 hold unless an option replaces them.
struct JobOptions {
  std::string model;
  std::string prompt;
  std::string negative;
  std::string promptLanguage;
  std::string prefix;
  std::string suffix;
  std::string seed;  // text, so that its range is ours to explain
  double strength = 0.5;
  double guidance = 7.5;
  std::string aspectRatio;
  std::string source;
  std::string output;
  std::string mask;
  bool force = false;
};

// What was written, the file and the picture's size, for the report; a mask has the same size as
// its picture.
struct WrittenImage {
  std::string path;
  int width = 0;
  int height = 0;
};

// The debug use case that matches useCase; every use case other than Generate and Remix,
// BackgroundRemoval included, maps to BackgroundRemovalDebug.
EModelUseCase DebugTwin(EModelUseCase useCase) {
  switch (useCase) {
    case EModelUseCase::Generate:
      return EModelUseCase::GenerateDebug;
    case EModelUseCase::Remix:
      return EModelUseCase::RemixDebug;
    default:
      return EModelUseCase::BackgroundRemovalDebug;
  }
}

// True for an empty text and for a text of spaces, tabs and line ends only.
bool IsBlank(const std::string& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }

// The option that is wrong and what it allows; "" when all are fine.
std::string CheckOptions(const JobOptions& options, EModelUseCase useCase, std::optional<uint64_t>& seed) {
  // Background removal takes no prompt, so the check is skipped for it; --prompt is required by
  // the parser but may still be given as spaces.
  if (useCase != EModelUseCase::BackgroundRemoval && IsBlank(options.prompt)) {
    return "--prompt must not be empty: say what the picture shows";
  }
  // Written as a negation so that NaN, for which both comparisons are false, is refused too.
  if (!(options.strength >= 0.0 && options.strength <= 1.0)) return "--strength must be from 0 to 1";
  if (!std::isfinite(options.guidance) || options.guidance <= 0.0) {
    return "--guidance must be a finite number greater than 0";
  }
  if (!options.seed.empty()) {
    uint64_t value = 0;
    const char* end = options.seed.data() + options.seed.size();
    // from_chars reads digits only: -1, +1, a leading space and 12a are refused by the error or by
    // stop falling short of end, and values past the uint64 range by result_out_of_range;
    // 9007199254740993 is refused by the limit, while 9007199254740992 itself passes.
    const auto [stop, error] = std::from_chars(options.seed.data(), end, value);
    if (error != std::errc() || stop != end || value > kLargestSeed) {
      return "--seed must be a whole number from 0 to " + std::to_string(kLargestSeed) +
             " (larger seeds cannot travel exactly)";
    }
    seed = value;
  }
  return {};
}

// Lowers each wide character on its own with towlower, which follows the current C locale.
QelString Lower(QelString text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return text;
}

// The ratio text of the model's aspect ratio named by `given` (its ratio
// text or its display name); nullopt when the model has none such.
std::optional<QelString> FindAspectRatio(const AITools::Model& model, const std::string& given) {
  // The ratio text is compared exactly and the display name without regard to case, so 16:9
  // matches the ratio 16:9 and WIDE matches a display name Wide.
  const QelString wanted = Lower(Wide(given));
  for (const AITools::AspectRatio& ratio : model.GetAspectRatioList()) {
    if (ratio.ratio == Wide(given) || Lower(ratio.displayName) == wanted) return ratio.ratio;
  }
  return std::nullopt;
}

std::string AspectRatioChoices(const AITools::Model& model) {
  std::string list;
  for (const AITools::AspectRatio& ratio : model.GetAspectRatioList()) {
    // Each entry reads ratio (display name), with entries joined by commas, for the usage message.
    list += (list.empty() ? "" : ", ") + Visible(ratio.ratio) + " (" + Visible(ratio.displayName) + ")";
  }
  return list.empty() ? "none" : list;
}

// One generate, remix or remove-background run: Run checks everything that costs nothing, picks
// the model and the aspect ratio, reads the source, makes the paid call and hands the result to
// Write, which passes it on to Report; m_model is set by ChooseModel and used by every later step.
class Job {
 public:
  Job(const GlobalOptions& globals, const JobOptions& options, EModelUseCase useCase)
      : m_globals(globals), m_options(options), m_useCase(useCase) {}

  int Run() {
    std::optional<uint64_t> seed;
    // The checks run from the cheapest up to the first one that asks the service: options, then
    // output paths, then whether online AI is allowed, then the catalogue.
    if (const std::string wrong = CheckOptions(m_options, m_useCase, seed); !wrong.empty()) {
      return Fail(m_globals, kExitUsage, wrong);
    }
    if (std::optional<Refusal> refusal =
            CheckOutputPaths({m_options.output, m_options.mask, m_options.source, m_options.force, m_globals.json})) {
      return Fail(m_globals, refusal->exitCode, refusal->reason);
    }
    if (const int refused = CheckOnlineAI(m_globals); refused != kExitOk) return refused;
    if (const int failed = ChooseModel(); failed != kExitOk) return failed;

    AITools::ImgParams params;
    params.model = m_model;
    params.prompt = Wide(m_options.prompt);
    params.promptLanguage = Wide(m_options.promptLanguage);
    params.promptPrefix = Wide(m_options.prefix);
    params.promptSuffix = Wide(m_options.suffix);
    params.negativePrompt = Wide(m_options.negative);
    // Without --seed a fresh seed comes from random_device, whose unsigned int result stays within
    // kLargestSeed; the seed actually used is reported afterwards.
    params.seed = seed ? *seed : std::random_device{}();
    params.strength = m_options.strength;
    params.guidanceScale = m_options.guidance;
    // For background removal aspectRatio is left unset.
    if (m_useCase != EModelUseCase::BackgroundRemoval) {
      if (const int failed = ChooseAspectRatio(params.aspectRatio); failed != kExitOk) return failed;
    }

    // Read upright and fitted to the model's limits: a huge picture costs
    // little memory, and the service gets what the model takes.
    AITools::FittedSource source;
    if (!m_options.source.empty()) {
      // The model's source constraints decide the fitting, while originalWidth and originalHeight
      // keep the size from before it.
      source = AITools::ReadSourceImage(Wide(m_options.source), m_model->GetRefImgConstraints());
      if (!source.image) return Fail(m_globals, kExitFailed, m_options.source + " " + Narrow(source.error));
    }
    // A Ctrl-C during the reading stops the run here, before the paid call.
    if (InterruptSignal() != 0) return Interrupted("nothing was sent");

    AITools::AIToolsCommandResponse result;
    {
      ProgressBar progress(m_useCase == EModelUseCase::BackgroundRemoval ? "Removing the background" : "Generating",
                           IsErrorTerminal());
      result = Utils().ApplyAlgorithm(params, source.image.get());
    }
    if (!result.image) {
      // An interruption during the call is reported as such rather than as the service's answer.
      if (InterruptSignal() != 0) return Interrupted("nothing was written");
      Json::Object extra;
      // The credit count is reported even on a failure.
      extra.AddValue(L"credits", JsonInt(result.credits));
      const std::string message = result.message.empty() ? "no image came back" : Narrow(result.message);
      return Fail(m_globals, kExitFailed, "the service answered: " + message, std::move(extra));
    }
    // Only a run with a source was fitted, so only such a run has its size restored.
    if (source.image) {
      // Back to the picture's own size; should that fail, the paid result
      // is still written at the size it came in.
      if (RImagePtr full = AITools::RestoreImageSize(result.image.get(), source.originalWidth, source.originalHeight)) {
        result.image = std::move(full);
      } else {
        PrintError("the result cannot be brought back to the picture's size; it is written as it came");
      }
    }
    // The seed goes to Write even for background removal; Report leaves it out there.
    return Write(result, params.seed);
  }

 private:
  // m_model: the one asked for or the first of the use case; it must serve
  // the use case (or its debug twin) for the running application.
  int ChooseModel() {
    // The application id is read only for the messages below.
    const std::string application = Narrow(ApplicationInfo::Settings().GetApplicationId());
    {
      ProgressBar progress("Catalogue", false);
      // Without --model the first model the catalogue lists for the use case is taken; with
      // --model the model is looked up by its internal name, whatever its use case.
      if (m_options.model.empty()) {
        const std::vector<const AITools::Model*> models = Utils().GetModels(m_useCase);
        if (!models.empty()) m_model = models.front();
      } else {
        m_model = Utils().GetModel(Wide(m_options.model));
      }
    }
    if (m_model == nullptr) {
      // A null model has two causes, a catalogue that could not be read and a catalogue without
      // the wanted model, and CatalogueError tells them apart.
      const std::string error = CatalogueError();
      if (!error.empty()) return Fail(m_globals, kExitFailed, "cannot read the catalogue: " + error);
      if (m_options.model.empty()) {
        return Fail(m_globals, kExitFailed,
                    "the service offers no " + UseCaseName(m_useCase) + " model to the application " + application);
      }
      return Fail(m_globals, kExitFailed, "No model named " + m_options.model);
    }
    const std::vector<EModelUseCase> serves = UseCasesOf(*m_model);
    for (EModelUseCase useCase : serves) {
      // A model that serves only the debug twin is accepted too; a model of another use case is a
      // usage error that lists what it does serve.
      if (useCase == m_useCase || useCase == DebugTwin(m_useCase)) return kExitOk;
    }
    return Fail(m_globals, kExitUsage,
                "the model " + m_options.model + " does not serve " + UseCaseName(m_useCase) + " for the application " +
                    application + "; it serves: " + UseCaseList(serves));
  }

  int ChooseAspectRatio(QelString& ratio) {
    // Without --aspect-ratio the model's first ratio is taken, and a model without ratios leaves
    // ratio as it was; a given ratio the model lacks is a usage error that lists the model's
    // choices.
    if (m_options.aspectRatio.empty()) {
      const std::vector<AITools::AspectRatio> ratios = m_model->GetAspectRatioList();
      if (!ratios.empty()) ratio = ratios.front().ratio;
      return kExitOk;
    }
    if (std::optional<QelString> found = FindAspectRatio(*m_model, m_options.aspectRatio)) {
      ratio = *found;
      return kExitOk;
    }
    return Fail(
        m_globals, kExitUsage,
        "--aspect-ratio " + m_options.aspectRatio + " is not one of the model's: " + AspectRatioChoices(*m_model));
  }

  int Interrupted(const std::string& what) {
    // The exit code is kExitSignalBase plus the number of the signal that was caught.
    return Fail(m_globals, kExitSignalBase + InterruptSignal(), "interrupted; " + what);
  }

  // The paid result first, then its mask; a result that cannot be written
  // is kept in a temporary file rather than lost.
  int Write(const AITools::AIToolsCommandResponse& result, uint64_t seed) {
    // The size is taken before writing, for the report and for the mask, which has the same size.
    const WrittenImage image{m_options.output, RIPGetWidth(result.image.get()), RIPGetHeight(result.image.get())};
    const std::vector<uint8_t> png = EncodePng(result.image.get());
    std::string error;
    // The PNG bytes are encoded once and reused for the temporary copy.
    if (!WriteFileBytes(m_options.output, png, m_options.force, error)) {
      Json::Object extra;
      extra.AddValue(L"credits", JsonInt(result.credits));
      std::string keptError;
      // Empty bytes cannot be kept, and then no note about keeping them is added.
      const std::string kept = png.empty() ? std::string() : KeepInTemporaryFile(png, keptError);
      std::string reason = "cannot write " + m_options.output + ": " + error;
      if (!kept.empty()) {
        reason += "; the result is kept in " + kept;
        extra.AddValue(L"kept", Json(Wide(kept)));
      } else if (!png.empty()) {
        reason += "; the result could not be kept elsewhere either: " + keptError;
      }
      return Fail(m_globals, kExitFailed, reason, std::move(extra));
    }
    std::optional<WrittenImage> mask;
    if (!m_options.mask.empty()) {
      if (!WriteMaskOfImage(result.image.get(), m_options.mask, m_options.force, error)) {
        Json::Object extra;
        extra.AddValue(L"credits", JsonInt(result.credits));
        // The picture is already written when the mask fails, so the failure names it along with
        // the credits.
        extra.AddValue(L"image", ImageFileJson(image.path, image.width, image.height));
        return Fail(m_globals, kExitFailed, "cannot write the mask " + m_options.mask + ": " + error, std::move(extra));
      }
      mask = WrittenImage{m_options.mask, image.width, image.height};
    }
    Report(result, image, mask, seed);
    return kExitOk;
  }

  void Report(const AITools::AIToolsCommandResponse& result, const WrittenImage& image,
              const std::optional<WrittenImage>& mask, uint64_t seed) const {
    const bool seeded = m_useCase != EModelUseCase::BackgroundRemoval;
    if (m_globals.json) {
      Json::Object object;
      object.AddValue(L"ok", Json(true));
      object.AddValue(L"message", result.message);
      object.AddValue(L"credits", JsonInt(result.credits));
      object.AddValue(L"image", ImageFileJson(image.path, image.width, image.height));
      // mask is null in the JSON when none was asked for, and seed appears only for use cases that
      // take one.
      object.AddValue(L"mask", mask ? ImageFileJson(mask->path, mask->width, mask->height) : Json());
      if (seeded) object.AddValue(L"seed", Json(seed));
      PrintJson(Json(std::move(object)));
      return;
    }
    // Standard output may carry the picture itself.
    FILE* lines = m_options.output == kStandardOutput ? stderr : stdout;
    // Each line is the path, a tab and width x height, and the mask's line ends in a mask field;
    // the seed and credits always go to stderr.
    std::fprintf(lines, "%s\t%dx%d\n", Visible(image.path).c_str(), image.width, image.height);
    if (mask) std::fprintf(lines, "%s\t%dx%d\tmask\n", Visible(mask->path).c_str(), mask->width, mask->height);
    if (seeded) std::fprintf(stderr, "seed %llu, ", static_cast<unsigned long long>(seed));
    std::fprintf(stderr, "credits left: %d\n", result.credits);
  }

  const GlobalOptions& m_globals;
  const JobOptions& m_options;
  const EModelUseCase m_useCase;
  const AITools::Model* m_model = nullptr;
};

void AddModelOption(CLI::App* command, JobOptions& options, EModelUseCase useCase) {
  command->add_option("--model", options.model,
                      "Internal name of the model (default: the first " + UseCaseName(useCase) + " model)");
}

void AddPromptOptions(CLI::App* command, JobOptions& options) {
  command->add_option("--prompt", options.prompt, "What the picture shows")->required();
  command->add_option("--negative", options.negative, "What the picture must not show");
  command->add_option("--prompt-language", options.promptLanguage, "Language of the prompt");
  command->add_option("--prefix", options.prefix, "Text before the prompt");
  command->add_option("--suffix", options.suffix, "Text after the prompt");
  // The text is checked in CheckOptions, not by the parser.
  command->add_option("--seed", options.seed, "Seed, 0 to 2^53 (default: a random one)");
  command->add_option("--guidance", options.guidance, "Guidance scale, greater than 0")->capture_default_str();
  command->add_option("--aspect-ratio", options.aspectRatio,
                      "One of the model's aspect ratios, by its ratio (16:9) or its name (default: the model's "
                      "first)");
}

void AddOutputOptions(CLI::App* command, JobOptions& options) {
  command->add_option("--output", options.output, "PNG file for the result; - for standard output")->required();
  command->add_option("--mask", options.mask, "PNG file for the result's transparency as a grey mask");
  command->add_flag("--force", options.force, "Replace an existing output or mask file");
}

}  // namespace

void AddGenerateCommands(CLI::App& root, const GlobalOptions& globals, Commands& commands) {
  // Each command gets its own options in a shared_ptr: the parser writes into them, and the
  // command's lambda reads them after this function returns.
  auto generate = std::make_shared<JobOptions>();
  CLI::App* generateCommand = root.add_subcommand("generate", "Generate a picture from a prompt");
  AddModelOption(generateCommand, *generate, EModelUseCase::Generate);
  AddPromptOptions(generateCommand, *generate);
  generateCommand->add_option("--strength", generate->strength, "Strength of a remix, 0 to 1")->capture_default_str();
  generateCommand
      ->add_option("--source", generate->source, "Source picture: makes this a remix (the same as qelgenai remix)")
      ->check(ExistingFile());
  AddOutputOptions(generateCommand, *generate);
  // The use case is picked only when the command runs, after parsing, so generate with --source is
  // a remix.
  commands.push_back({generateCommand, [&globals, generate] {
                        return Job(globals, *generate,
                                   generate->source.empty() ? EModelUseCase::Generate : EModelUseCase::Remix)
                            .Run();
                      }});

  auto remix = std::make_shared<JobOptions>();
  CLI::App* remixCommand = root.add_subcommand("remix", "Remix a picture after a prompt");
  remixCommand->add_option("IMAGE", remix->source, "The picture (PNG, JPEG, WebP or GIF)")
      ->required()
      ->check(ExistingFile());
  AddModelOption(remixCommand, *remix, EModelUseCase::Remix);
  AddPromptOptions(remixCommand, *remix);
  remixCommand->add_option("--strength", remix->strength, "How far the result may depart from the picture, 0 to 1")
      ->capture_default_str();
  AddOutputOptions(remixCommand, *remix);
  commands.push_back({remixCommand, [&globals, remix] { return Job(globals, *remix, EModelUseCase::Remix).Run(); }});

  auto removal = std::make_shared<JobOptions>();
  CLI::App* removalCommand = root.add_subcommand("remove-background", "Remove the background of a picture");
  removalCommand->add_option("IMAGE", removal->source, "The picture (PNG, JPEG, WebP or GIF)")
      ->required()
      ->check(ExistingFile());
  AddModelOption(removalCommand, *removal, EModelUseCase::BackgroundRemoval);
  // remove-background gets no prompt options, so its prompt stays empty, and its strength and
  // guidance keep their defaults, which pass CheckOptions.
  AddOutputOptions(removalCommand, *removal);
  commands.push_back(
      {removalCommand, [&globals, removal] { return Job(globals, *removal, EModelUseCase::BackgroundRemoval).Run(); }});
}

}  // namespace QelCli
