// The reference service's image work: what a client of "run" relies on to
// tell results apart (size, colours, transparency, determinism).
#include <GenerationImage.h>
#include <GenerationPainter.h>
#include <GenerationRunHandler.h>
#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace {

using QelService::GenerationImage;
using QelService::GenerationPrompt;

struct Pixel {
  int r, g, b, a;
};

Pixel At(const GenerationImage& image, int x, int y) {
  const uint8_t* p = image.At(x, y);
  return {p[0], p[1], p[2], p[3]};
}

// SizeForAspectRatio makes the longer side equal longSide and scales the other side by the ratio.
// For example, 16:9 at 1024 gives 1024 x 1024 * 9 / 16 = 576, and 9:16 swaps the two. Empty,
// non-numeric, zero-term and trailing-junk texts all expect a square. So do extreme ratios (17:1,
// 1000:1) and a long side of 1, where 2:1 would need a half-pixel side.
TEST(GenerationPainterTest, SizeFollowsTheAspectRatioText) {
  struct Row {
    const char* ratio;
    int longSide;
    int width;
    int height;
  };
  const Row kRows[] = {
      {"16:9", 1024, 1024, 576}, {"9:16", 1024, 576, 1024}, {"1:1", 512, 512, 512}, {"4:3", 800, 800, 600},
      {"", 640, 640, 640},       {"wide", 640, 640, 640},   {"0:1", 640, 640, 640}, {"17:1", 640, 640, 640},
      {"3:2x", 600, 600, 600},   {"1000:1", 100, 100, 100}, {"2:1", 1, 1, 1},
  };
  // SCOPED_TRACE names the ratio and long side in any failure, since every row runs in this one
  // test.
  for (const Row& row : kRows) {
    SCOPED_TRACE(std::string(row.ratio) + " at " + std::to_string(row.longSide));
    const QelService::GenerationSize size = QelService::SizeForAspectRatio(row.ratio, row.longSide);
    EXPECT_EQ(size.width, row.width);
    EXPECT_EQ(size.height, row.height);
  }
}

// Painting depends only on prompt, seed and size. Equal inputs must give identical bytes, and
// changing only the seed (42 to 43) or only the prompt must change them.
TEST(GenerationPainterTest, SameInputsSamePixelsAndSeedOrPromptChangeThem) {
  const GenerationPrompt base{"a ball", "", 42};
  const auto first = QelService::PaintGeneration(base, 96, 64);
  const auto again = QelService::PaintGeneration(base, 96, 64);
  ASSERT_TRUE(first && again);
  EXPECT_EQ(first->rgba, again->rgba);
  const auto otherSeed = QelService::PaintGeneration({"a ball", "", 43}, 96, 64);
  const auto otherPrompt = QelService::PaintGeneration({"a box", "", 42}, 96, 64);
  EXPECT_NE(first->rgba, otherSeed->rgba);
  EXPECT_NE(first->rgba, otherPrompt->rgba);
}

// The upper-case RED is expected to colour the object just like a lower-case word would, and
// "blue" is expected to colour the ground.
TEST(GenerationPainterTest, ColourWordsSteerObjectAndBackground) {
  const auto image = QelService::PaintGeneration({"a RED ball on a blue ground", "", 7}, 200, 200);
  ASSERT_TRUE(image);
  // The corner is background, the object covers the middle of the picture
  // (it sits within the central fifth whatever the seed).
  const Pixel corner = At(*image, 2, 2);
  // Blue ground: at the corner, blue must beat red by more than 80.
  EXPECT_GT(corner.b, corner.r + 80);
  // In a 200 x 200 picture the central fifth spans 80 to 120 on each axis, so (100, 95) lies on
  // the object for any seed.
  const Pixel middle = At(*image, 100, 95);
  EXPECT_GT(middle.r, middle.b + 80);
  // The object itself is fully opaque.
  EXPECT_EQ(middle.a, 255);
}

// Strength 0 must give back the source unchanged. Strength 1 must give exactly what
// PaintGeneration paints for the prompt at the source's 40 x 30. Strength 0.5 must differ from
// both.
TEST(GenerationPainterTest, RemixStrengthBlendsBetweenSourceAndVariation) {
  const auto source = QelService::PaintGeneration({"green", "", 1}, 40, 30);
  ASSERT_TRUE(source);
  const GenerationPrompt prompt{"purple box", "", 9};
  const auto keep = QelService::RemixGeneration(*source, prompt, 0.0);
  const auto full = QelService::RemixGeneration(*source, prompt, 1.0);
  const auto half = QelService::RemixGeneration(*source, prompt, 0.5);
  // The variation is painted at the source's size so that it can be compared byte for byte with
  // the full-strength remix.
  const auto variation = QelService::PaintGeneration(prompt, 40, 30);
  ASSERT_TRUE(keep && full && half && variation);
  EXPECT_EQ(keep->rgba, source->rgba);
  EXPECT_EQ(full->rgba, variation->rgba);
  EXPECT_NE(half->rgba, source->rgba);
  EXPECT_NE(half->rgba, variation->rgba);
}

// The ground colour found at the border becomes transparent, while the object in the middle stays
// opaque.
TEST(GenerationPainterTest, BackgroundRemovalClearsTheBorderColourAndKeepsTheObject) {
  const auto image = QelService::PaintGeneration({"yellow ball on black", "", 3}, 160, 120);
  ASSERT_TRUE(image);
  const GenerationImage cut = QelService::RemoveGenerationBackground(*image);
  // The cut image keeps the source's dimensions, so the same coordinates address the same pixel in
  // both.
  ASSERT_EQ(cut.rgba.size(), image->rgba.size());
  // (0, 0) and (159, 119) are opposite corners of the 160 x 120 picture, both on the black ground.
  EXPECT_EQ(At(cut, 0, 0).a, 0);
  EXPECT_EQ(At(cut, 159, 119).a, 0);
  // (80, 58) is near the centre, on the yellow object.
  EXPECT_EQ(At(cut, 80, 58).a, 255);
  // Colour is kept as it was; only the alpha changes.
  EXPECT_EQ(At(cut, 80, 58).r, At(*image, 80, 58).r);
}

// A PNG of any size, straight from libpng (the service's own encoder keeps
// to the limits).
std::vector<uint8_t> PngOfSize(int width, int height) {
  // Every byte is 0x80, which gives a flat half-transparent grey; only the dimensions matter to
  // the callers.
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4, 0x80);
  png_image info{};
  info.version = PNG_IMAGE_VERSION;
  info.width = static_cast<png_uint_32>(width);
  info.height = static_cast<png_uint_32>(height);
  info.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // libpng reports the encoded size here without writing anything, and the buffer below is
  // allocated to exactly that size.
  png_image_write_get_memory_size(info, size, 0, pixels.data(), 0, nullptr);
  std::vector<uint8_t> file(size);
  // A failed encode returns an empty vector, which the caller asserts against before decoding.
  if (!png_image_write_to_memory(&info, file.data(), &size, 0, pixels.data(), 0, nullptr)) return {};
  // libpng updates size to the bytes it actually wrote.
  file.resize(size);
  return file;
}

// A side of exactly kMaxGenerationSide still decodes. One pixel more on either the width or the
// height is refused.
TEST(GenerationPainterTest, UploadsPastTheLimitsAreRefused) {
  struct Row {
    int width;
    int height;
    bool readable;
  };
  const Row kRows[] = {
      {3, 2, true},
      {QelService::kMaxGenerationSide, 1, true},
      {QelService::kMaxGenerationSide + 1, 1, false},
      {1, QelService::kMaxGenerationSide + 1, false},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(std::to_string(row.width) + "x" + std::to_string(row.height));
    const std::vector<uint8_t> png = PngOfSize(row.width, row.height);
    ASSERT_FALSE(png.empty());
    const auto image = QelService::DecodeGenerationPng(png);
    ASSERT_EQ(image.has_value(), row.readable);
    if (image) {
      EXPECT_EQ(image->width, row.width);
    }
  }
  // A GIF header is not accepted as PNG.
  const uint8_t kNotPng[] = {'G', 'I', 'F', '8', '9', 'a', 0, 0};
  EXPECT_FALSE(QelService::DecodeGenerationPng(kNotPng));
  // An empty span is refused as well.
  EXPECT_FALSE(QelService::DecodeGenerationPng({}));
}

// A parse failure is recorded as a test failure. Both that and a non-object value yield an empty
// object, so the caller still gets a usable request.
Json::Object Object(const std::string& utf8) {
  Json value;
  QelString error;
  EXPECT_TRUE(Json::ParseUtf8(utf8, value, error)) << utf8;
  return value.IsObject() ? value.GetObject() : Json::Object();
}

// output_format chooses the encoder, and the result is identified by its leading signature bytes.
// The tiff row and the empty row both expect the PNG signature, so an unknown or missing format
// falls back to PNG.
TEST(GenerationRunHandlerTest, ResultComesInTheModelsFormatAndSize) {
  struct Row {
    const char* format;
    std::string magic;
  };
  const Row rows[] = {
      {"png", "\x89PNG"}, {"jpeg", "\xFF\xD8\xFF"}, {"webp", "RIFF"}, {"tiff", "\x89PNG"}, {"", "\x89PNG"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.format);
    QelService::RunRequest request;
    request.model =
        Object(std::string(R"({"task": "GENERATE", "dest_img": {"max": 64}, "output_format": ")") + row.format + "\"}");
    request.body = Object(R"({"prompt": "red", "seed": 5, "aspect_ratio": "16:9"})");
    const QelService::RunResult result = QelService::RunGenerationRequest(request);
    ASSERT_TRUE(result.success) << result.error;
    EXPECT_EQ(result.image.substr(0, row.magic.size()), row.magic);
  }
  // With no dest_img and no aspect ratio, output_size alone fixes the result at 40 x 30; decoding
  // the returned bytes checks this.
  QelService::RunRequest sized;
  sized.model = Object(R"({"task": "GENERATE", "output_size": [40, 30]})");
  const QelService::RunResult result = QelService::RunGenerationRequest(sized);
  ASSERT_TRUE(result.success);
  const auto image = QelService::DecodeGenerationPng(
      std::span(reinterpret_cast<const uint8_t*>(result.image.data()), result.image.size()));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 40);
  EXPECT_EQ(image->height, 30);
}

// An empty expected error means success. Each row pairs a model record with an optional source
// file.
TEST(GenerationRunHandlerTest, SourceTasksNeedAReadablePngWithinTheModelsLimit) {
  struct Row {
    const char* model;
    std::optional<std::string> source;
    const char* error;  // "": success
  };
  const auto text = [](const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); };
  const std::string png = text(PngOfSize(8, 8));
  const std::string wide = text(PngOfSize(QelService::kMaxGenerationSide + 1, 1));
  // Only the header of a picture past every limit: it is refused before
  // anything would be decoded.
  std::string huge = png.substr(0, 33);
  // Bytes 16 to 23 hold the header's width and height, the same fields PngSize reads. Overwriting
  // them makes the header alone claim an oversized picture, so it has to be refused from the
  // header alone.
  huge.replace(16, 8, std::string("\x00\x01\x00\x00\x00\x01\x00\x00", 8));
  constexpr const char* kUnreadable = "The source image cannot be read";
  constexpr const char* kTooLarge = "The source image is too large";
  // ref_img max 8 admits the 8 x 8 file, but 7.9 refuses it, so the limit compares fractions.
  // needs_source without a source counts as unreadable.
  const Row rows[] = {
      {R"({"task": "REMIX"})", png, ""},
      {R"({"task": "BACKGROUND_REMOVAL_DEBUG"})", png, ""},
      {R"({"task": "REMIX"})", std::string("GIF89a"), kUnreadable},
      {R"({"task": "BACKGROUND_REMOVAL"})", png.substr(0, png.size() / 2), kUnreadable},
      {R"({"needs_source": true})", std::nullopt, kUnreadable},
      {R"({"needs_source": false})", std::nullopt, ""},
      {R"({"task": "REMIX", "ref_img": {"max": 8}})", png, ""},
      {R"({"task": "REMIX", "ref_img": {"max": 7.9}})", png, kTooLarge},
      {R"({"task": "BACKGROUND_REMOVAL", "ref_img": {"max": 4}})", png, kTooLarge},
      {R"({"task": "REMIX", "ref_img": {"max": 0}})", wide, kTooLarge},
      {R"({"task": "REMIX"})", huge, kTooLarge},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.model) + " with " + std::to_string(row.source ? row.source->size() : 0) + " bytes");
    QelService::RunRequest request;
    request.model = Object(row.model);
    request.sourceImage = row.source;
    const QelService::RunResult result = QelService::RunGenerationRequest(request);
    // Both fields are checked, so a success must also leave the error empty.
    EXPECT_EQ(result.success, *row.error == '\0');
    EXPECT_EQ(result.error, row.error);
  }
}

}  // namespace
