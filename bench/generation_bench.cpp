// One full generation over loopback with a 1024 x 1024 source, against the
// sum of its two image conversions measured on their own: encoding the
// source to PNG and decoding the returned file. The reference service runs
// in-process and answers with the uploaded file itself, so its own work is
// as small as it can be; what the ratio shows above 1 is the library's
// overhead (request building, multipart upload, download to a file, reading
// it back) plus the loopback HTTP exchange.
#include <GenerationImage.h>
#include <QelGenAI/GenerateUtils.h>
#include <QelHost/HostQueries.h>
#include <QelUtils/Stream.h>
#include <QelUtils/SystemIO.h>
#include <QelWebService/ServiceSettings.h>
#include <ReferenceService.h>
#include <TovRip/Rip.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "image/ImageDecoder.h"
#include "image/PngEncoder.h"

namespace {

using AITools::GenerateUtils;
using Singleton = QelUtils::Singleton<GenerateUtils, 0>;

constexpr int kSize = 1024;
constexpr int kRepetitions = 3;

constexpr const char* kCatalog = R"({"models":[
  {"internal_name":"bench-remix","cost":1,"task":"REMIX","needs_source":true,"output_format":"png"}],
  "usecase_models":{"Marrowby":{"REMIX":["bench-remix"]}}})";

// An opaque picture with smooth colour and a fine grain, so that PNG
// compression has about as much to do as on a photograph.
RImagePtr MakeSource() {
  RImagePtr image(RIPCreateImageEx(R_IMG_BGRA_32, kSize, kSize, 0, 0, 2, nullptr, nullptr, nullptr));
  uint32_t state = 12345;
  for (int y = 0; y < kSize; ++y) {
    uint8_t* row = RIPGetImageDataPtr(image.get(), 0, y);
    for (int x = 0; x < kSize; ++x) {
      state = state * 1664525u + 1013904223u;
      const int grain = static_cast<int>(state >> 29) - 4;
      row[4 * x + 0] = static_cast<uint8_t>(std::clamp(x * 255 / kSize + grain, 0, 255));
      row[4 * x + 1] = static_cast<uint8_t>(std::clamp(y * 255 / kSize + grain, 0, 255));
      row[4 * x + 2] = static_cast<uint8_t>(std::clamp((x + y) * 255 / (2 * kSize) + grain, 0, 255));
      row[4 * x + 3] = 0xFF;
    }
  }
  return image;
}

// The service, the connection settings and the source, for the whole run.
struct Setup {
  Setup() : source(MakeSource()) {
    catalogPath = QelToUtf8(SystemIO::Path::GetTempFileNameW(nullptr, L"qelbench", L".json"));
    QelUtils::Stream file = QelUtils::FileStream::Create(QelFromUtf8(catalogPath).c_str());
    file.Write(kCatalog, std::char_traits<char>::length(kCatalog));
    file.Close();
    QelService::ReferenceService::Options options;
    options.catalogPath = catalogPath;
    options.startingCredits = int64_t{1} << 40;
    options.legalNoticeAccepted = true;
    service = std::make_unique<QelService::ReferenceService>(options);
    service->SetRunHandler([](const QelService::RunRequest& request) {
      QelService::RunResult result;
      result.success = request.sourceImage.has_value();
      if (result.success) result.image = *request.sourceImage;
      return result;
    });
    if (service->Start() == 0) std::fprintf(stderr, "service: %s\n", service->LastError().c_str());
    QelWebService::ServiceSettings settings;
    settings.baseUrl = service->BaseUrl();
    settings.token = service->Token();
    QelWebService::SetServiceSettings(settings);
    QelHost::SetOnlineAIAllowed(true);
    QelHost::SetApplicationId(QelString(L"Marrowby"));
    Singleton::ReleaseInstance(false);
    const AITools::PngData png = AITools::EncodeRIMAGEToPNG(source.get(), kSize, kSize);
    encoded.assign(png.Data(), png.Data() + png.Size());
  }
  ~Setup() {
    Singleton::ReleaseInstance(false);
    service.reset();
    SystemIO::File::Delete(QelFromUtf8(catalogPath).c_str());
  }

  RImagePtr source;
  std::vector<uint8_t> encoded;  // the source as our encoder writes it, i.e. the returned file
  std::string catalogPath;
  std::unique_ptr<QelService::ReferenceService> service;
};

Setup& Shared() {
  static Setup setup;
  return setup;
}

void BM_Generation(benchmark::State& state) {
  Setup& setup = Shared();
  GenerateUtils& utils = GenerateUtils::GetInstance();
  const AITools::Model* model = utils.GetModel(L"bench-remix");
  if (model == nullptr) {
    state.SkipWithError("the catalogue did not load");
    return;
  }
  AITools::ImgParams params;
  params.model = model;
  params.prompt = L"a red boat";
  params.strength = 0.5;
  for (auto _ : state) {
    AITools::AIToolsCommandResponse result = utils.ApplyAlgorithm(params, setup.source.get());
    if (!result.image) {
      state.SkipWithError(QelToUtf8(result.message).c_str());
      break;
    }
  }
}

void BM_EncodeSource(benchmark::State& state) {
  Setup& setup = Shared();
  for (auto _ : state) benchmark::DoNotOptimize(AITools::EncodeRIMAGEToPNG(setup.source.get(), kSize, kSize));
}

void BM_DecodeResult(benchmark::State& state) {
  Setup& setup = Shared();
  for (auto _ : state) benchmark::DoNotOptimize(AITools::CreateRIMAGEFromImageData(setup.encoded, kSize, kSize));
}

BENCHMARK(BM_Generation)->Repetitions(kRepetitions)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EncodeSource)->Repetitions(kRepetitions)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeResult)->Repetitions(kRepetitions)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  QelBench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n%dx%d source, fastest of %d repetitions:  real      cpu\n", kSize, kSize, kRepetitions);
  std::printf("(cpu of the generation leaves out the service's threads)\n");
  reporter.PrintRatio("generation / (encode + decode)", "BM_Generation", {"BM_EncodeSource", "BM_DecodeResult"},
                      "<= 1.3");
  benchmark::Shutdown();
  return 0;
}
