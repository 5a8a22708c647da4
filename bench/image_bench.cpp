// Image exchange against plain baselines, measured in the same run:
//   EncodeRIMAGEToPNG vs libpng (all filters, zlib level 6), with sizes and
//   the encode's peak growth of resident memory;
//   CreateRIMAGEFromImageData vs a libpng decode of the same file into RGBA;
//   ExtractAlphaIntoMaskedRIMAGE vs its floor (the same two new images filled
//   by byte moves), and a 4096-to-2048 stretch vs memcpy.
// The pictures are made here: smooth multi-scale colour with fine grain and a
// soft-edged transparent surround. After the runs the ratios are printed,
// each from the fastest repetition.
#include <ResidentMemory.h>
#include <TovRip/Rip.h>
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "image/AlphaExtraction.h"
#include "image/ImageDecoder.h"
#include "image/PngEncoder.h"

namespace {

constexpr int kRepetitions = 3;
// The extraction, its floor and memcpy take milliseconds: more repetitions
// cost little and steady their fastest on a busy machine.
constexpr int kShortRepetitions = 10;

// ---- the test pictures ------------------------------------------------------

struct Grid {
  int cells;
  std::vector<float> values;
  float At(int x, int y) const { return values[static_cast<size_t>(y) * (cells + 1) + x]; }
};

uint32_t NextRandom(uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  return state;
}

Grid MakeGrid(int cells, uint32_t& state) {
  Grid grid{cells, std::vector<float>(static_cast<size_t>(cells + 1) * (cells + 1))};
  for (float& v : grid.values) v = static_cast<float>(NextRandom(state) >> 8) / 16777216.0f;
  return grid;
}

// Smooth value noise: bilinear between random values on a grid.
float Sample(const Grid& grid, float u, float v) {
  const float gx = u * grid.cells, gy = v * grid.cells;
  const int x = std::min(static_cast<int>(gx), grid.cells - 1), y = std::min(static_cast<int>(gy), grid.cells - 1);
  const float fx = gx - x, fy = gy - y;
  const float top = grid.At(x, y) + (grid.At(x + 1, y) - grid.At(x, y)) * fx;
  const float bottom = grid.At(x, y + 1) + (grid.At(x + 1, y + 1) - grid.At(x, y + 1)) * fx;
  return top + (bottom - top) * fy;
}

// Straight RGBA, rows top-down.
std::vector<uint8_t> MakePhotoLikePicture(int size) {
  uint32_t state = 12345;
  Grid octaves[3][3];
  for (auto& channel : octaves) {
    channel[0] = MakeGrid(4, state);
    channel[1] = MakeGrid(16, state);
    channel[2] = MakeGrid(64, state);
  }
  std::vector<uint8_t> rgba(static_cast<size_t>(size) * size * 4);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const float u = (x + 0.5f) / size, v = (y + 0.5f) / size;
      uint8_t* px = &rgba[(static_cast<size_t>(y) * size + x) * 4];
      for (int c = 0; c < 3; ++c) {
        const float smooth = 0.6f * Sample(octaves[c][0], u, v) + 0.3f * Sample(octaves[c][1], u, v) +
                             0.1f * Sample(octaves[c][2], u, v);
        const int grain = static_cast<int>(NextRandom(state) >> 29) - 4;  // -4..3
        px[c] = static_cast<uint8_t>(std::clamp(static_cast<int>(smooth * 255.0f) + grain, 0, 255));
      }
      // Opaque centre, transparent corners, a wide soft ramp between.
      const float r = std::hypot(u - 0.5f, v - 0.5f) / 0.7072f;
      px[3] = static_cast<uint8_t>(std::clamp((0.85f - r) / 0.35f, 0.0f, 1.0f) * 255.0f + 0.5f);
    }
  }
  return rgba;
}

// ---- plain libpng ------------------------------------------------------------

void AppendToVector(png_structp png, png_bytep data, size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

bool LibpngWrite(png_structp png, png_infop info, int size, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, static_cast<png_uint_32>(size), static_cast<png_uint_32>(size), 8, PNG_COLOR_TYPE_RGBA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_set_compression_level(png, 6);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  return true;
}

std::vector<uint8_t> LibpngEncode(const std::vector<uint8_t>& rgba, int size) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, &AppendToVector, nullptr);
  std::vector<png_bytep> rows(static_cast<size_t>(size));
  for (int y = 0; y < size; ++y) rows[y] = const_cast<png_bytep>(&rgba[static_cast<size_t>(y) * size * 4]);
  const bool ok = LibpngWrite(png, info, size, rows.data());
  png_destroy_write_struct(&png, &info);
  if (!ok) out.clear();
  return out;
}

struct MemoryReader {
  const uint8_t* data;
  size_t size;
  size_t position;
};

void ReadFromMemory(png_structp png, png_bytep out, size_t length) {
  auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
  if (length > reader->size - reader->position) png_error(png, "truncated");
  std::memcpy(out, reader->data + reader->position, length);
  reader->position += length;
}

struct FreeBuffer {
  void operator()(uint8_t* p) const { std::free(p); }
};

// A usual libpng read into 8-bit RGBA, rows top-down.
bool LibpngReadInto(png_structp png, png_infop info, MemoryReader* reader, std::unique_ptr<uint8_t, FreeBuffer>* pixels,
                    std::vector<png_bytep>* rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, reader, &ReadFromMemory);
  png_read_info(png, info);
  png_set_expand(png);
  png_set_scale_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  png_read_update_info(png, info);
  const size_t width = png_get_image_width(png, info), height = png_get_image_height(png, info);
  pixels->reset(static_cast<uint8_t*>(std::malloc(width * height * 4)));
  rows->resize(height);
  for (size_t y = 0; y < height; ++y) (*rows)[y] = pixels->get() + y * width * 4;
  png_read_image(png, rows->data());
  png_read_end(png, nullptr);
  return true;
}

std::unique_ptr<uint8_t, FreeBuffer> LibpngDecode(const std::vector<uint8_t>& file) {
  MemoryReader reader{file.data(), file.size(), 0};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::unique_ptr<uint8_t, FreeBuffer> pixels;
  std::vector<png_bytep> rows;
  if (!LibpngReadInto(png, info, &reader, &pixels, &rows)) pixels.reset();
  png_destroy_read_struct(&png, &info, nullptr);
  return pixels;
}

// ---- shared inputs -----------------------------------------------------------

struct Inputs {
  RImagePtr image;               // the picture as a type-20 raster image (premultiplied)
  std::vector<uint8_t> rgba;     // the straight pixels a PNG of `image` holds, top-down
  std::vector<uint8_t> pngFile;  // written by plain libpng
  size_t generalStream = 0;      // libdeflate's stream of our filtered rows
};

struct FreeCompressor {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// The encoder makes two streams of its filtered rows and keeps the smaller;
// the larger one is whole at its peak of memory. Our file's rows, inflated,
// compressed as the encoder does with libdeflate: that stream's size.
size_t GeneralStreamSize(const AITools::PngData& png, int size) {
  std::vector<uint8_t> stream;
  for (size_t at = 8; at + 12 <= png.Size();) {
    const uint8_t* chunk = png.Data() + at;
    const size_t length = (size_t{chunk[0]} << 24) | (size_t{chunk[1]} << 16) | (size_t{chunk[2]} << 8) | chunk[3];
    if (std::memcmp(chunk + 4, "IDAT", 4) == 0) stream.insert(stream.end(), chunk + 8, chunk + 8 + length);
    at += length + 12;
  }
  uLongf rowsSize = (static_cast<uLongf>(size) * 4 + 1) * static_cast<uLongf>(size);
  std::vector<uint8_t> rows(rowsSize);
  if (uncompress(rows.data(), &rowsSize, stream.data(), static_cast<uLong>(stream.size())) != Z_OK) std::abort();
  std::unique_ptr<libdeflate_compressor, FreeCompressor> compressor(libdeflate_alloc_compressor(6));
  std::vector<uint8_t> out(libdeflate_zlib_compress_bound(compressor.get(), rowsSize));
  return libdeflate_zlib_compress(compressor.get(), rows.data(), rowsSize, out.data(), out.size());
}

const Inputs& InputsFor(int size) {
  static std::map<int, Inputs> cache;
  auto it = cache.find(size);
  if (it != cache.end()) return it->second;
  Inputs inputs;
  const std::vector<uint8_t> picture = MakePhotoLikePicture(size);
  inputs.image.reset(RIPCreateImageEx(R_IMG_BGRA_32, size, size, 0, 0, 2, nullptr, nullptr, nullptr));
  for (int y = 0; y < size; ++y) {
    uint8_t* out = RIPGetImageDataPtr(inputs.image.get(), 0, size - 1 - y);  // bottom-up rows
    const uint8_t* in = &picture[static_cast<size_t>(y) * size * 4];
    for (int x = 0; x < size; ++x, in += 4, out += 4) {
      const uint32_t a = in[3];
      out[0] = static_cast<uint8_t>((in[2] * a + 127) / 255);
      out[1] = static_cast<uint8_t>((in[1] * a + 127) / 255);
      out[2] = static_cast<uint8_t>((in[0] * a + 127) / 255);
      out[3] = static_cast<uint8_t>(a);
    }
  }
  // Premultiplying loses colour where alpha is low and all of it where alpha
  // is 0, so the baseline encodes what our PNG holds, not the picture we
  // started from: the same pixels on both sides.
  const AITools::PngData ours = AITools::EncodeRIMAGEToPNG(inputs.image.get(), size, size);
  inputs.generalStream = GeneralStreamSize(ours, size);
  auto straight = LibpngDecode(std::vector<uint8_t>(ours.Data(), ours.Data() + ours.Size()));
  if (!straight) std::abort();
  inputs.rgba.assign(straight.get(), straight.get() + static_cast<size_t>(size) * size * 4);
  inputs.pngFile = LibpngEncode(inputs.rgba, size);
  return cache.emplace(size, std::move(inputs)).first->second;
}

// ---- benchmarks --------------------------------------------------------------

void BM_EncodeRIMAGEToPNG(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  const Inputs& inputs = InputsFor(size);
  size_t bytes = 0;
  uint64_t growth = 0;  // the largest of the iterations; 0 when not measurable
  for (auto _ : state) {
    state.PauseTiming();
    const std::optional<uint64_t> before = QelTest::ResidentBytes();
    const bool measured = before && QelTest::ResetPeakResident();
    state.ResumeTiming();
    AITools::PngData png = AITools::EncodeRIMAGEToPNG(inputs.image.get(), size, size);
    state.PauseTiming();
    const std::optional<uint64_t> peak = QelTest::PeakResidentBytes();
    if (measured && peak && *peak > *before) growth = std::max(growth, *peak - *before);
    state.ResumeTiming();
    bytes = png.Size();
    benchmark::DoNotOptimize(png.Data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["peak_growth"] = static_cast<double>(growth);
}

void BM_LibpngEncode(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  const Inputs& inputs = InputsFor(size);
  size_t bytes = 0;
  for (auto _ : state) {
    std::vector<uint8_t> png = LibpngEncode(inputs.rgba, size);
    bytes = png.size();
    benchmark::DoNotOptimize(png.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_CreateRIMAGEFromImageData(benchmark::State& state) {
  const Inputs& inputs = InputsFor(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    RImagePtr image = AITools::CreateRIMAGEFromImageData(inputs.pngFile, 0, 0);
    if (!image) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(image.get());
  }
}

void BM_LibpngDecode(benchmark::State& state) {
  const Inputs& inputs = InputsFor(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto pixels = LibpngDecode(inputs.pngFile);
    if (!pixels) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(pixels.get());
  }
}

void BM_ExtractAlphaIntoMaskedRIMAGE(benchmark::State& state) {
  const Inputs& inputs = InputsFor(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    RImagePtr masked = AITools::ExtractAlphaIntoMaskedRIMAGE(inputs.image.get(), 0);
    if (masked.get() == inputs.image.get()) {
      masked.release();  // handed back unconverted: still owned by the inputs
      state.SkipWithError("extraction failed");
      break;
    }
    benchmark::DoNotOptimize(masked.get());
  }
}

// What the extraction cannot go below: the same two new images, filled by
// two passes that only move bytes (no division), compiled as the library's
// own loops are (whole words, load-time clones for wider vector units).
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__) && defined(__linux__)
#define BENCH_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#else
#define BENCH_VECTOR_CLONES
#endif

BENCH_VECTOR_CLONES void MoveColourBytes(const uint8_t* in, uint8_t* out, int width) {
  for (int x = 0; x < width; ++x) {
    uint32_t p;
    std::memcpy(&p, in + 4 * static_cast<size_t>(x), 4);
    out[3 * static_cast<size_t>(x)] = static_cast<uint8_t>(p);
    out[3 * static_cast<size_t>(x) + 1] = static_cast<uint8_t>(p >> 8);
    out[3 * static_cast<size_t>(x) + 2] = static_cast<uint8_t>(p >> 16);
  }
}

BENCH_VECTOR_CLONES void MoveAlphaBytes(const uint8_t* in, uint8_t* out, int width) {
  for (int x = 0; x < width; ++x) {
    uint32_t p;
    std::memcpy(&p, in + 4 * static_cast<size_t>(x), 4);
    out[x] = static_cast<uint8_t>(p >> 24);
  }
}

void BM_ExtractionFloor(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  const Inputs& inputs = InputsFor(size);
  for (auto _ : state) {
    RImagePtr colour(RIPCreateImageEx2(R_IMG_BGR_24, size, size, 0, 0, 2, nullptr, nullptr, nullptr));
    for (int y = 0; y < size; ++y) {
      MoveColourBytes(RIPGetImageDataPtr(inputs.image.get(), 0, y), RIPGetImageDataPtr(colour.get(), 0, y), size);
    }
    RImagePtr alpha(RIPCreateImageEx2(R_IMG_ALPHA_8, size, size, 0, 0, 2, nullptr, nullptr, nullptr));
    for (int y = 0; y < size; ++y) {
      MoveAlphaBytes(RIPGetImageDataPtr(inputs.image.get(), 0, y), RIPGetImageDataPtr(alpha.get(), 0, y), size);
    }
    benchmark::DoNotOptimize(colour.get());
    benchmark::DoNotOptimize(alpha.get());
  }
}

void BM_Stretch(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  const int target = size / 2;
  const Inputs& inputs = InputsFor(size);
  RImagePtr destination(RIPCreateImageEx(R_IMG_BGRA_32, target, target, 0, 0, 2, nullptr, nullptr, nullptr));
  for (auto _ : state) {
    if (!RIPStretchBlitInContext(nullptr, destination.get(), 0, 0, target, target, nullptr, inputs.image.get(), 0, 0,
                                 size, size, nullptr, RIPROP_COPY)) {
      state.SkipWithError("stretch failed");
    }
    benchmark::DoNotOptimize(RIPGetImageDataPtr(destination.get(), 0, 0));
  }
}

void BM_Memcpy(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  const Inputs& inputs = InputsFor(size);
  const size_t bytes = static_cast<size_t>(RIPGetBytesPerLine(inputs.image.get())) * static_cast<size_t>(size);
  std::vector<uint8_t> copy(bytes, 1);
  for (auto _ : state) {
    std::memcpy(copy.data(), RIPGetImageDataPtr(inputs.image.get(), 0, 0), bytes);
    benchmark::ClobberMemory();
  }
}

#define IMAGE_BENCH(fn, repetitions, ...)          \
  BENCHMARK(fn)                                    \
      ->__VA_ARGS__->Unit(benchmark::kMillisecond) \
      ->UseRealTime()                              \
      ->Repetitions(repetitions)                   \
      ->ReportAggregatesOnly(false)

IMAGE_BENCH(BM_EncodeRIMAGEToPNG, kRepetitions, Arg(1024)->Arg(4096));
IMAGE_BENCH(BM_LibpngEncode, kRepetitions, Arg(1024)->Arg(4096));
IMAGE_BENCH(BM_CreateRIMAGEFromImageData, kRepetitions, Arg(1024)->Arg(4096));
IMAGE_BENCH(BM_LibpngDecode, kRepetitions, Arg(1024)->Arg(4096));
IMAGE_BENCH(BM_ExtractAlphaIntoMaskedRIMAGE, kShortRepetitions, Arg(1024)->Arg(4096));
IMAGE_BENCH(BM_ExtractionFloor, kShortRepetitions, Arg(1024)->Arg(4096));
IMAGE_BENCH(BM_Stretch, kRepetitions, Arg(4096));
IMAGE_BENCH(BM_Memcpy, kShortRepetitions, Arg(1024)->Arg(4096));

// ---- ratios ------------------------------------------------------------------

// Console output as usual, plus the fastest repetition of each benchmark and
// its counters, kept for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}

  struct Best {
    double time = 0;  // real
    double cpu = 0;
    double bytes = 0;
    double peakGrowth = 0;  // the largest of the repetitions
  };

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      const std::string key = run.run_name.function_name + "/" + run.run_name.args;
      const double time = run.GetAdjustedRealTime();
      const double cpu = run.GetAdjustedCPUTime();
      Best& best = m_best[key];
      if (best.time == 0 || time < best.time) best.time = time;
      if (best.cpu == 0 || cpu < best.cpu) best.cpu = cpu;
      auto bytes = run.counters.find("bytes");
      if (bytes != run.counters.end()) best.bytes = static_cast<double>(bytes->second);
      auto growth = run.counters.find("peak_growth");
      if (growth != run.counters.end()) {
        best.peakGrowth = std::max(best.peakGrowth, static_cast<double>(growth->second));
      }
    }
  }

  const Best* Find(const std::string& key) const {
    auto it = m_best.find(key);
    return it == m_best.end() ? nullptr : &it->second;
  }

 private:
  std::map<std::string, Best> m_best;
};

void PrintRatio(const RatioReporter& reporter, const char* label, const std::string& ours, const std::string& base,
                const char* target, bool bytes = false) {
  const RatioReporter::Best* a = reporter.Find(ours);
  const RatioReporter::Best* b = reporter.Find(base);
  if (!a || !b) return;  // filtered out
  if (bytes) {
    std::printf("%-36s %8.3f            (target %s)\n", label, a->bytes / b->bytes, target);
  } else {
    std::printf("%-36s %8.3f %8.3f   (target %s)\n", label, a->time / b->time, a->cpu / b->cpu, target);
  }
}

// The encode's peak growth of resident memory beside the picture and the
// larger of its two streams (the kept one is the file's).
void PrintEncodeMemory(const RatioReporter& reporter, int size) {
  const RatioReporter::Best* encode = reporter.Find("BM_EncodeRIMAGEToPNG/" + std::to_string(size));
  if (!encode || encode->peakGrowth == 0) return;
  const double image = 4.0 * size * size;
  const double stream = std::max(static_cast<double>(InputsFor(size).generalStream), encode->bytes);
  std::printf("%-36s %8.1f            MB (image %.1f + larger stream %.1f = %.1f)\n", "encode peak memory growth",
              encode->peakGrowth / 1e6, image / 1e6, stream / 1e6, (image + stream) / 1e6);
  std::printf("%-36s %8.3f            (target <= 1)\n", "  / (1 image + 1 stream)",
              encode->peakGrowth / (image + stream));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;  // plain text: the ratios are meant to be pasted
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Real time is what a user waits; on a busy machine the CPU time of these
  // single-threaded runs is the steadier figure.
  std::printf("\nRatios, fastest of %d repetitions each (%d of the extraction, its floor and memcpy):\n", kRepetitions,
              kShortRepetitions);
  std::printf("%-36s %8s %8s\n", "", "real", "cpu");
  for (const char* size : {"1024", "4096"}) {
    const std::string s = size;
    std::printf("-- %sx%s\n", size, size);
    PrintRatio(reporter, "encode time, ours / libpng", "BM_EncodeRIMAGEToPNG/" + s, "BM_LibpngEncode/" + s,
               "<= 0.333, i.e. 3x faster");
    PrintRatio(reporter, "encoded size, ours / libpng", "BM_EncodeRIMAGEToPNG/" + s, "BM_LibpngEncode/" + s, "<= 1",
               true);
    PrintRatio(reporter, "decode time, ours / libpng", "BM_CreateRIMAGEFromImageData/" + s, "BM_LibpngDecode/" + s,
               "<= 1.05");
    // At 1024 the encode's buffers come from heap memory freed by earlier
    // runs, which hides their growth; at 4096 they are fresh mappings.
    if (s == "4096") PrintEncodeMemory(reporter, 4096);
    PrintRatio(reporter, "alpha extraction / its floor", "BM_ExtractAlphaIntoMaskedRIMAGE/" + s,
               "BM_ExtractionFloor/" + s, "<= 1.5");
    PrintRatio(reporter, "  the floor / memcpy", "BM_ExtractionFloor/" + s, "BM_Memcpy/" + s, "none: for reference");
    PrintRatio(reporter, "stretch to half size / memcpy", "BM_Stretch/" + s, "BM_Memcpy/" + s, "<= 2");
  }
  benchmark::Shutdown();
  return 0;
}
