// Shared by the catalogue, JSON and generation benchmarks: a reporter that
// keeps the fastest repetition of each benchmark for the ratios printed after
// the runs, and a catalogue document of any number of models.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace QelBench {

// Console output as usual, plus the fastest repetition of each benchmark.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}

  struct Best {
    double time = 0;  // real, in the benchmark's unit
    double cpu = 0;
  };

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      std::string key = run.run_name.function_name;
      if (!run.run_name.args.empty()) key += "/" + run.run_name.args;
      const double scale = ToNanoseconds(run.time_unit);
      const double time = run.GetAdjustedRealTime() * scale;
      const double cpu = run.GetAdjustedCPUTime() * scale;
      Best& best = m_best[key];
      if (best.time == 0 || time < best.time) best.time = time;
      if (best.cpu == 0 || cpu < best.cpu) best.cpu = cpu;
    }
  }

  // Nanoseconds; null when filtered out.
  const Best* Find(const std::string& key) const {
    auto it = m_best.find(key);
    return it == m_best.end() ? nullptr : &it->second;
  }

  // Prints ours / (sum of the baselines), real and CPU time.
  void PrintRatio(const char* label, const std::string& ours, std::initializer_list<std::string> baselines,
                  const char* target) const {
    const Best* a = Find(ours);
    if (a == nullptr) return;
    Best sum;
    for (const std::string& name : baselines) {
      const Best* b = Find(name);
      if (b == nullptr) return;
      sum.time += b->time;
      sum.cpu += b->cpu;
    }
    std::printf("%-44s %8.3f %8.3f   (target %s)\n", label, a->time / sum.time, a->cpu / sum.cpu, target);
  }

  // Prints one benchmark's fastest time against an absolute target.
  void PrintTime(const char* label, const std::string& name, const char* target) const {
    const Best* a = Find(name);
    if (a == nullptr) return;
    std::printf("%-44s %8.1f %8.1f   ns (target %s)\n", label, a->time, a->cpu, target);
  }

 private:
  static double ToNanoseconds(benchmark::TimeUnit unit) {
    // clang-format off
    switch (unit) {
      case benchmark::kSecond: return 1e9;
      case benchmark::kMillisecond: return 1e6;
      case benchmark::kMicrosecond: return 1e3;
      default: return 1;
    }
    // clang-format on
  }

  std::map<std::string, Best> m_best;
};

// The use cases a catalogue model of index i serves, in turn.
inline const char* TaskOf(int i) {
  static const char* const kTasks[] = {"GENERATE", "REMIX", "BACKGROUND_REMOVAL"};
  return kTasks[i % 3];
}

inline std::string ModelName(int i) { return "bench-model-" + std::to_string(i); }

// A catalogue of `count` models shaped like the service's (about 530 bytes
// a model, so 2,000 models make a document of about 1 MiB). Each of the
// three application families lists `perUseCase` models under each of the
// three use cases and their debug twins.
inline std::string MakeCatalogueDocument(int count, int perUseCase) {
  std::string text =
      R"({"aspect_ratio_dictionary":{)"
      R"("square":{"display_name":"{\"en\": \"Square\", \"de\": \"Quadratisch\"}","numerator":"1","denominator":"1"},)"
      R"("landscape":{"display_name":"{\"en\": \"Widescreen\", \"de\": \"Breitbild\"}","numerator":"16","denominator":"9"},)"
      R"("portrait":{"display_name":"{\"en\": \"Portrait\", \"de\": \"Hochformat\"}","numerator":"9","denominator":"16"}},)"
      "\n\"models\":[";
  text.reserve(static_cast<size_t>(count) * 560 + 4096);
  for (int i = 0; i < count; ++i) {
    const std::string name = ModelName(i);
    if (i > 0) text += ",\n";
    text += R"({"caption":"Model )" + std::to_string(i) + R"(","debug_label":")" + name + " (" + TaskOf(i) +
            R"x()","label":"{\"en\": \"Painterly )x" + std::to_string(i) +
            R"x(\", \"de\": \"Malerisch\", \"fr\": \"Pictural\"}",)x" +
            R"("description":"A model of the benchmark catalogue, number )" + std::to_string(i) + R"(",)" +
            R"("internal_name":")" + name + R"(","aspect_ratios":["square","landscape","portrait"],"cost":)" +
            std::to_string(1 + i % 7) +
            R"(,"ref_img":{"comp_influence":false,"min":0,"max":0,"scale_factor":1},)"
            R"("dest_img":{"aspect_ratio":{"values":3},"min":512,"max":)" +
            std::to_string(1024 + 64 * (i % 4)) + R"(,"scale_factor":1.5},"task":")" + TaskOf(i) +
            R"(","output_format":"png","needs_source":)" + (i % 3 == 0 ? "false" : "true") + "}";
  }
  text += "],\n\"usecase_models\":{";
  const char* const families[] = {"Marrowby", "MarrowbyLive", "Tinselmoor"};
  for (int f = 0; f < 3; ++f) {
    if (f > 0) text += ",";
    text += "\"" + std::string(families[f]) + "\":{";
    for (int u = 0; u < 6; ++u) {
      if (u > 0) text += ",";
      text += "\"" + std::string(TaskOf(u)) + (u >= 3 ? "_DEBUG" : "") + "\":[";
      for (int k = 0; k < perUseCase; ++k) {
        // Models of the use case's task, spread over the catalogue.
        const int index = (u % 3) + 3 * ((k * 97 + f * 31 + u * 7) % (count / 3));
        if (k > 0) text += ",";
        text += "\"" + ModelName(index) + "\"";
      }
      text += "]";
    }
    text += "}";
  }
  text += "}}";
  return text;
}

}  // namespace QelBench
