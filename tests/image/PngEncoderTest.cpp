// PNG encoding: what libpng reads back from our files, round trips through
// our decoder, orientation, attached alpha, stretching and grey masks.
#include <QelGenAI/ImageFiles.h>
#include <ResidentMemory.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "ImageFixtures.h"
#include "image/ImageDecoder.h"
#include "image/PngEncoder.h"

using namespace ImageTest;
using AITools::EncodeRIMAGEToPNG;

namespace {

std::vector<uint8_t> Bytes(const AITools::PngData& png) {
  return std::vector<uint8_t>(png.Data(), png.Data() + png.Size());
}

// round(c * 255 / a), the straight colour a premultiplied value stands for.
uint8_t Straight(uint8_t premultiplied, uint8_t a) {
  return a == 0 ? 0 : static_cast<uint8_t>((premultiplied * 255 + a / 2) / a);
}

// What survives premultiplication in 8 bits: the pixel a PNG of it holds.
Rgba AfterPremultiplying(const Rgba& in) {
  if (in.a == 255) return in;
  if (in.a == 0) return Rgba{0, 0, 0, 0};
  return Rgba{Straight(Premultiply(in.r, in.a), in.a), Straight(Premultiply(in.g, in.a), in.a),
              Straight(Premultiply(in.b, in.a), in.a), in.a};
}

TEST(PngEncoder, LibpngReadsTheStraightColourOfEveryType) {
  const Picture opaque = MakeNoisePicture(37, 19, false, 1);
  const Picture soft = MakeNoisePicture(37, 19, true, 2);
  struct Row {
    const char* name;
    R_IMG_ENUM type;
    const Picture* picture;
  };
  const Row kRows[] = {
      {"opaque bgra", R_IMG_BGRA_32, &opaque}, {"opaque rgba", R_IMG_RGBA_32, &opaque}, {"bgr", R_IMG_BGR_24, &opaque},
      {"soft bgra", R_IMG_BGRA_32, &soft},     {"soft rgba", R_IMG_RGBA_32, &soft},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    RImagePtr image = MakeImage(row.type, 37, 19);
    FillImage(image.get(), *row.picture);
    const AITools::PngData png = EncodeRIMAGEToPNG(image.get(), 37, 19);
    ASSERT_FALSE(png.IsEmpty());
    // IHDR: 8-bit (byte 24) RGBA (colour type 6, byte 25) even when opaque.
    EXPECT_EQ(png.Data()[24], 8);
    EXPECT_EQ(png.Data()[25], 6);
    const Picture read = ReadPngWithLibpng(Bytes(png));
    ASSERT_EQ(read.width, 37);
    ASSERT_EQ(read.height, 19);
    for (int y = 0; y < 19; ++y) {
      for (int x = 0; x < 37; ++x) {
        ASSERT_EQ(read.At(x, y), AfterPremultiplying(row.picture->At(x, y))) << "x=" << x << " y=" << y;
      }
    }
  }
}

// Our encoder then our decoder: exact when opaque, within one step of
// premultiplication rounding otherwise; the top row stays on top through the
// bottom-up storage on both sides.
TEST(PngEncoder, RoundTripThroughDecoderKeepsPixelsAndOrientation) {
  for (bool alpha : {false, true}) {
    SCOPED_TRACE(alpha ? "soft alpha" : "opaque");
    Picture picture = MakeNoisePicture(64, 33, alpha, 3);
    picture.At(0, 0) = Rgba{255, 0, 0, 255};  // marks the top-left corner
    RImagePtr image = MakeImage(R_IMG_BGRA_32, 64, 33);
    FillImage(image.get(), picture);
    const std::vector<uint8_t> png = AITools::EncodeImageToPNG(image.get());
    RImagePtr decoded = AITools::DecodeImageFile(png);
    ASSERT_NE(decoded, nullptr);
    ASSERT_EQ(RIPGetImageType(decoded.get()), R_IMG_BGRA_32);
    EXPECT_EQ(ReadPremultiplied(decoded.get(), 0, 0), (Rgba{255, 0, 0, 255}));
    for (int y = 0; y < 33; ++y) {
      for (int x = 0; x < 64; ++x) {
        const Rgba a = ReadPremultiplied(image.get(), x, y);
        const Rgba b = ReadPremultiplied(decoded.get(), x, y);
        ASSERT_EQ(a.a, b.a);
        const int tolerance = alpha ? 1 : 0;
        ASSERT_NEAR(a.r, b.r, tolerance) << "x=" << x << " y=" << y;
        ASSERT_NEAR(a.g, b.g, tolerance);
        ASSERT_NEAR(a.b, b.b, tolerance);
      }
    }
  }
}

// Grain on smooth colour (a photograph), a repeating drawing and noise:
// different compressions win on the first two, the run-length one is given
// up on noise, and either way the file holds the exact pixels and is no
// larger than libpng's own at its usual settings.
TEST(PngEncoder, PhotographsDrawingsAndNoiseAreNoLargerThanLibpngWrites) {
  constexpr int kWidth = 256, kHeight = 128;
  Picture photo{kWidth, kHeight, std::vector<Rgba>(kWidth * kHeight)};
  Picture drawing = photo;
  Picture noise = photo;  // incompressible: the run-length stream is given up
  const Picture tile = MakeNoisePicture(7, 5, false, 4);
  uint32_t state = 99, noiseState = 5;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      auto channel = [&](int base) {
        state = state * 1664525u + 1013904223u;
        return static_cast<uint8_t>(std::clamp(base + static_cast<int>(state >> 29) - 4, 0, 255));
      };
      photo.At(x, y) = Rgba{channel(x), channel(2 * y), channel((x + y) / 2), 255};
      drawing.At(x, y) = tile.At(x % 7, y % 5);
      noiseState = noiseState * 1664525u + 1013904223u;
      noise.At(x, y) = Rgba{static_cast<uint8_t>(noiseState >> 24), static_cast<uint8_t>(noiseState >> 16),
                            static_cast<uint8_t>(noiseState >> 8), 255};
    }
  }
  const struct {
    const char* name;
    const Picture* picture;
  } kRows[] = {{"photograph", &photo}, {"drawing", &drawing}, {"noise", &noise}};
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    RImagePtr image = MakeImage(R_IMG_BGRA_32, kWidth, kHeight);
    FillImage(image.get(), *row.picture);
    const std::vector<uint8_t> png = Bytes(EncodeRIMAGEToPNG(image.get(), kWidth, kHeight));
    const Picture read = ReadPngWithLibpng(png);
    ASSERT_EQ(read.width, kWidth);
    EXPECT_TRUE(read.pixels == row.picture->pixels);
    EXPECT_LE(png.size(), WritePngWithLibpng(RgbaPngFile(*row.picture)).size());
  }
}

// Beside the source, an encoding holds at most one image-sized buffer and one
// compressed stream in memory: the working image becomes the filtered rows in
// place, and the run-length stream is written over them. The picture is a
// large photograph (smooth colour, grain, soft transparency), whose file must
// still hold its exact pixels.
TEST(PngEncoder, EncodingAddsAtMostOneImageAndOneStreamOfMemory) {
  if (QelTest::kAddressSanitizer) GTEST_SKIP() << "the sanitizer's shadow memory and quarantine would be counted";
  constexpr int kSize = 2048;
  Picture picture{kSize, kSize, std::vector<Rgba>(static_cast<size_t>(kSize) * kSize)};
  uint32_t state = 7;
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      auto channel = [&](int base) {
        state = state * 1664525u + 1013904223u;
        return static_cast<uint8_t>(std::clamp(base + static_cast<int>(state >> 29) - 4, 0, 255));
      };
      const int edge = std::min({x, y, kSize - 1 - x, kSize - 1 - y});
      picture.At(x, y) =
          Rgba{channel(x / 8), channel(y / 8), channel((x + y) / 16), static_cast<uint8_t>(std::min(edge, 255))};
    }
  }
  RImagePtr image = MakeImage(R_IMG_BGRA_32, kSize, kSize);
  FillImage(image.get(), picture);

  const std::optional<uint64_t> before = QelTest::ResidentBytes();
  if (!before || !QelTest::ResetPeakResident()) GTEST_SKIP() << "no peak memory figure on this system";
  const AITools::PngData png = EncodeRIMAGEToPNG(image.get(), kSize, kSize);
  const std::optional<uint64_t> peak = QelTest::PeakResidentBytes();
  ASSERT_FALSE(png.IsEmpty());
  ASSERT_TRUE(peak.has_value());
  const uint64_t imageBytes = uint64_t{kSize} * kSize * 4;
  // A quarter image for the rest: rows, zlib's and libdeflate's state.
  EXPECT_LE(*peak - *before, imageBytes + png.Size() + imageBytes / 4)
      << "image " << imageBytes << " bytes, stream " << png.Size() << " bytes";

  const Picture read = ReadPngWithLibpng(Bytes(png));
  ASSERT_EQ(read.width, kSize);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      ASSERT_EQ(read.At(x, y), AfterPremultiplying(picture.At(x, y))) << "x=" << x << " y=" << y;
    }
  }
}

TEST(PngEncoder, AttachedAlphaImageBecomesTheAlphaChannelScaledWithColour) {
  // Opaque red type 1 source; its alpha image is 255 in the top half and 0 in
  // the bottom half. At double size the PNG keeps that split, with a soft
  // step between the halves.
  RImagePtr source = MakeImage(R_IMG_BGR_24, 4, 4);
  FillImage(source.get(), Picture{4, 4, std::vector<Rgba>(16, Rgba{255, 0, 0, 255})});
  RImagePtr alpha = MakeImage(R_IMG_ALPHA_8, 4, 4);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) PixelAt(alpha.get(), x, y)[0] = y < 2 ? 255 : 0;
  }
  ASSERT_TRUE(RIPSetAlpha(nullptr, nullptr, source.get(), alpha.release(), nullptr));

  const Picture own = ReadPngWithLibpng(Bytes(EncodeRIMAGEToPNG(source.get(), 4, 4)));
  ASSERT_EQ(own.width, 4);
  EXPECT_EQ(own.At(2, 1), (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(own.At(2, 2).a, 0);

  const Picture twice = ReadPngWithLibpng(Bytes(EncodeRIMAGEToPNG(source.get(), 8, 8)));
  ASSERT_EQ(twice.width, 8);
  ASSERT_EQ(twice.height, 8);
  for (int x = 0; x < 8; ++x) {
    EXPECT_EQ(twice.At(x, 0), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(twice.At(x, 7).a, 0);
    const int step = twice.At(x, 4).a;
    EXPECT_GT(step, 0);
    EXPECT_LT(step, 255);
    EXPECT_EQ(twice.At(x, 4).r, 255);  // straight colour under partial alpha
  }
}

TEST(PngEncoder, MaskIsAGreyPngOfTheAlphaTopRowFirst) {
  // Every pixel a distinct alpha, so a swapped row or column shows.
  RImagePtr alpha = MakeImage(R_IMG_ALPHA_8, 3, 2);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) PixelAt(alpha.get(), x, y)[0] = static_cast<uint8_t>(y * 200 + x * 20 + 10);
  }
  const std::vector<uint8_t> png = AITools::EncodeMaskToPNG(alpha.get());
  ASSERT_GT(png.size(), 26u);
  EXPECT_EQ(png[24], 8);  // IHDR: 8-bit
  EXPECT_EQ(png[25], 0);  // greyscale
  const Picture read = ReadPngWithLibpng(png);
  ASSERT_EQ(read.width, 3);
  ASSERT_EQ(read.height, 2);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) {
      const uint8_t grey = static_cast<uint8_t>(y * 200 + x * 20 + 10);
      EXPECT_EQ(read.At(x, y), (Rgba{grey, grey, grey, 255})) << "at " << x << "," << y;
    }
  }
}

TEST(PngEncoder, StretchesToTheRequestedSizeWithoutKeepingAspect) {
  RImagePtr source = MakeImage(R_IMG_BGRA_32, 2, 1);
  FillImage(source.get(), Picture{2, 1, {Rgba{0, 0, 255, 255}, Rgba{0, 255, 0, 255}}});
  const Picture read = ReadPngWithLibpng(Bytes(EncodeRIMAGEToPNG(source.get(), 6, 9)));
  ASSERT_EQ(read.width, 6);
  ASSERT_EQ(read.height, 9);
  for (int y = 0; y < 9; ++y) {
    EXPECT_EQ(read.At(0, y), (Rgba{0, 0, 255, 255}));
    EXPECT_EQ(read.At(5, y), (Rgba{0, 255, 0, 255}));
  }
}

TEST(PngEncoder, NothingToEncodeGivesEmpty) {
  RImagePtr source = MakeImage(R_IMG_BGRA_32, 2, 2);
  RImagePtr alphaOnly = MakeImage(R_IMG_ALPHA_8, 2, 2);
  EXPECT_TRUE(EncodeRIMAGEToPNG(nullptr, 2, 2).IsEmpty());
  EXPECT_TRUE(EncodeRIMAGEToPNG(source.get(), 0, 2).IsEmpty());
  EXPECT_TRUE(EncodeRIMAGEToPNG(source.get(), 2, -1).IsEmpty());
  EXPECT_TRUE(EncodeRIMAGEToPNG(alphaOnly.get(), 2, 2).IsEmpty());  // no colour to convert
  EXPECT_TRUE(AITools::EncodeImageToPNG(nullptr).empty());
  EXPECT_TRUE(AITools::EncodeMaskToPNG(nullptr).empty());
  EXPECT_TRUE(AITools::EncodeMaskToPNG(source.get()).empty());  // colour, not an alpha image
}

}  // namespace
