// Parsing and reading a catalogue document of about 1 MiB: Json::ParseUtf8
// and Json::Parse (from wide text) against RapidJSON's own DOM parse of the
// same UTF-8 text, each followed by the same reading of every model.
#include <QelUtils/Json.h>
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <cstdio>
#include <string>

#include "BenchSupport.h"

namespace {

constexpr int kModels = 2000;
constexpr int kRepetitions = 3;

const std::string& Document() {
  static const std::string text = QelBench::MakeCatalogueDocument(kModels, 8);
  return text;
}

// What a reader of the catalogue looks at in each model: its name, cost,
// one nested limit and its aspect ratios.
size_t ReadModels(const Json& root) {
  size_t sum = 0;
  const Json* models = root.GetObject().GetValue(L"models");
  for (const Json& model : models->GetArray()) {
    const Json::Object& object = model.GetObject();
    sum += object.GetValue(L"internal_name")->GetString().size();
    sum += static_cast<size_t>(object.GetValue(L"cost", 0));
    sum += static_cast<size_t>(object.GetValue(L"dest_img")->GetObject().GetValue(L"max", 0));
    sum += object.GetValue(L"aspect_ratios")->GetArray().GetSize();
  }
  return sum;
}

size_t ReadModels(const rapidjson::Document& root) {
  size_t sum = 0;
  for (const rapidjson::Value& model : root["models"].GetArray()) {
    sum += model["internal_name"].GetStringLength();
    sum += static_cast<size_t>(model["cost"].GetInt());
    sum += static_cast<size_t>(model["dest_img"]["max"].GetInt());
    sum += model["aspect_ratios"].Size();
  }
  return sum;
}

void BM_JsonParseUtf8(benchmark::State& state) {
  const std::string& text = Document();
  for (auto _ : state) {
    Json root;
    QelString error;
    if (!Json::ParseUtf8(text, root, error)) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(ReadModels(root));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_JsonParseWide(benchmark::State& state) {
  const QelString text = QelFromUtf8(Document());
  for (auto _ : state) {
    Json root;
    QelString error;
    if (!Json::Parse(text, root, error)) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(ReadModels(root));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Document().size()));
}

// RapidJSON's usual DOM parse (copying strings, full precision numbers off).
void BM_RapidJsonParse(benchmark::State& state) {
  const std::string& text = Document();
  for (auto _ : state) {
    rapidjson::Document root;
    root.Parse(text.data(), text.size());
    if (root.HasParseError()) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(ReadModels(root));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_JsonParseUtf8)->Repetitions(kRepetitions)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonParseWide)->Repetitions(kRepetitions)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RapidJsonParse)->Repetitions(kRepetitions)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  QelBench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nDocument of %zu bytes, fastest of %d repetitions:  real      cpu\n", Document().size(), kRepetitions);
  reporter.PrintRatio("Json::ParseUtf8 + read / RapidJSON", "BM_JsonParseUtf8", {"BM_RapidJsonParse"}, "<= 2");
  reporter.PrintRatio("Json::Parse (wide) + read / RapidJSON", "BM_JsonParseWide", {"BM_RapidJsonParse"}, "<= 2");
  benchmark::Shutdown();
  return 0;
}
