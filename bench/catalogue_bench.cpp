// Catalogue queries on a downloaded catalogue of 2,000 models: GetModels for
// one and for two use cases and GetModel by name, against the same lookups
// done directly on a std::map of the models (what the data structure itself
// costs). The catalogue comes through a scripted transport, so the download
// happens once, before the timing, and no network is involved.
#include <QelGenAI/GenerateUtils.h>
#include <QelHost/HostQueries.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "ScriptedTransport.h"

namespace {

using AITools::EModelUseCase;
using AITools::GenerateUtils;
using Singleton = QelUtils::Singleton<GenerateUtils, 0>;

constexpr int kModels = 2000;
constexpr int kPerUseCase = 8;
constexpr int kRepetitions = 3;

// The downloaded catalogue, shared by every benchmark of the run.
struct Catalogue {
  Catalogue() {
    QelHost::SetOnlineAIAllowed(true);
    QelHost::SetApplicationId(QelString(L"Marrowby"));
    transport->Reply("GenAI", "list",
                     QelTest::Envelope::Success(QelBench::MakeCatalogueDocument(kModels, kPerUseCase)));
    Singleton::ReleaseInstance(false);
    if (GenerateUtils::GetInstance().GetModels(EModelUseCase::Generate).size() != kPerUseCase)
      std::fprintf(stderr, "the catalogue did not load as expected\n");
  }
  QelTest::ScopedScriptedTransport transport;
};

Catalogue& Downloaded() {
  static Catalogue catalogue;
  return catalogue;
}

void BM_GetModelsOneUseCase(benchmark::State& state) {
  Downloaded();
  GenerateUtils& utils = GenerateUtils::GetInstance();
  for (auto _ : state) benchmark::DoNotOptimize(utils.GetModels(EModelUseCase::Generate));
}

void BM_GetModelsTwoUseCases(benchmark::State& state) {
  Downloaded();
  GenerateUtils& utils = GenerateUtils::GetInstance();
  const std::vector<EModelUseCase> useCases{EModelUseCase::Generate, EModelUseCase::Remix};
  for (auto _ : state) benchmark::DoNotOptimize(utils.GetModels(useCases));
}

void BM_GetModel(benchmark::State& state) {
  Downloaded();
  GenerateUtils& utils = GenerateUtils::GetInstance();
  const QelString name = QelFromUtf8(QelBench::ModelName(kModels / 2 + 1));
  for (auto _ : state) benchmark::DoNotOptimize(utils.GetModel(name));
}

// Baseline: a find in a std::map of 2,000 entries keyed by the same names.
void BM_MapFind(benchmark::State& state) {
  std::map<QelString, int> names;
  for (int i = 0; i < kModels; ++i) names.emplace(QelFromUtf8(QelBench::ModelName(i)), i);
  const QelString name = QelFromUtf8(QelBench::ModelName(kModels / 2 + 1));
  for (auto _ : state) benchmark::DoNotOptimize(names.find(name));
}

// The whole download and reading of the catalogue, for scale.
void BM_DownloadCatalogue(benchmark::State& state) {
  Downloaded();
  for (auto _ : state) {
    Singleton::ReleaseInstance(false);
    benchmark::DoNotOptimize(GenerateUtils::GetInstance().GetModel(L"bench-model-0"));
  }
}

BENCHMARK(BM_GetModelsOneUseCase)->Repetitions(kRepetitions);
BENCHMARK(BM_GetModelsTwoUseCases)->Repetitions(kRepetitions);
BENCHMARK(BM_GetModel)->Repetitions(kRepetitions);
BENCHMARK(BM_MapFind)->Repetitions(kRepetitions);
BENCHMARK(BM_DownloadCatalogue)->Repetitions(kRepetitions)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  QelBench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nCatalogue of %d models, fastest of %d repetitions:  real      cpu\n", kModels, kRepetitions);
  reporter.PrintTime("GetModels, one use case", "BM_GetModelsOneUseCase", "well under 1000");
  reporter.PrintTime("GetModels, two use cases", "BM_GetModelsTwoUseCases", "well under 1000");
  reporter.PrintTime("GetModel", "BM_GetModel", "well under 1000");
  reporter.PrintRatio("GetModel / std::map find", "BM_GetModel", {"BM_MapFind"}, "none, for scale");
  benchmark::Shutdown();
  Singleton::ReleaseInstance(false);
  return 0;
}
