// Decoding: each format's pixels with the top row on top, the target-size
// rule, and hostile input.
#include <gtest/gtest.h>

#include <functional>

#include "ImageFixtures.h"
#include "image/ImageDecoder.h"

using namespace ImageTest;
using AITools::CreateRIMAGEFromImageData;
using AITools::DecodeImageData;

namespace {

// A 4 x 3 picture whose rows differ, so a flipped result shows.
Picture SmallPicture(bool alpha) {
  // The rows are red, green and blue; with alpha the green row is half transparent (128) and the
  // bottom-right pixel is fully clear.
  Picture p{4, 3, std::vector<Rgba>(12)};
  const Rgba rows[3] = {{250, 10, 10, 255}, {10, 250, 10, alpha ? uint8_t{128} : uint8_t{255}}, {10, 10, 250, 255}};
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) p.At(x, y) = rows[y];
  }
  if (alpha) p.At(3, 2) = Rgba{0, 0, 0, 0};
  return p;
}

// Builds a colour-type 0 file whose depth below 8 packs several pixels into each byte, first pixel
// in the highest bits; the rows are white, black, white, as in `grey`.
std::vector<uint8_t> PaletteGreyPng(int bitDepth, bool interlace) {
  // Grey levels from a ramp packed at the given depth (8 or lower).
  PngFile file = MakePngFile(4, 3, 0, bitDepth, interlace);
  // The top sample value at this depth: 1 at 1 bit, 3 at 2 bits, which the decoder must widen to
  // 255.
  const int levels = (1 << bitDepth) - 1;
  for (int y = 0; y < 3; ++y) {
    // Row bytes rounded up to whole bytes: 4 pixels of 1 or 2 bits both fit in one byte.
    std::vector<uint8_t> row((4 * bitDepth + 7) / 8);
    const int value = y == 0 ? levels : y == 1 ? 0 : levels;
    for (int x = 0; x < 4; ++x) {
      const int bit = x * bitDepth;
      // Pixel x starts at bit x * bitDepth and is shifted from the top: at 2 bits, x = 1 sits at
      // bit 2 and shifts by 8 - 2 - 2 = 4.
      row[bit / 8] = static_cast<uint8_t>(row[bit / 8] | (value << (8 - bitDepth - bit % 8)));
    }
    file.rows.push_back(row);
  }
  return WritePngWithLibpng(file);
}

// `make` builds the file bytes on demand, so each test gets fresh bytes; `tolerance` bounds each
// colour channel of the premultiplied comparison, while alpha must match exactly.
struct FormatRow {
  const char* name;
  std::function<std::vector<uint8_t>()> make;
  Picture expected;  // straight colour
  int tolerance;
  // Read by the damage test, which skips its near-the-end cut for such rows.
  bool readsBeyondFirstFrame = true;  // false: damage after frame 1 goes unseen
};

std::vector<FormatRow> FormatRows() {
  const Picture withAlpha = SmallPicture(true);
  const Picture opaque = SmallPicture(false);
  Picture grey{4, 3, std::vector<Rgba>(12)};
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) grey.At(x, y) = y == 1 ? Rgba{0, 0, 0, 255} : Rgba{255, 255, 255, 255};
  }

  // Palette of 4 with index 3 transparent.
  const std::vector<Rgba> palette = {{250, 10, 10, 255}, {10, 250, 10, 255}, {10, 10, 250, 255}, {0, 0, 0, 255}};
  // Index 3 is the transparent entry and appears only at the bottom-right pixel, so the decoded
  // file matches `paletted`.
  std::vector<uint8_t> indexes = {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 3};
  Picture paletted = opaque;
  // From `opaque`, whose green row has alpha 255, so only this pixel is clear.
  paletted.At(3, 2) = Rgba{0, 0, 0, 0};

  return {
      {"png rgba", [withAlpha] { return WritePngWithLibpng(RgbaPngFile(withAlpha)); }, withAlpha, 1},
      {"png rgba interlaced",
       [withAlpha] {
         PngFile file = RgbaPngFile(withAlpha);
         file.interlace = true;
         return WritePngWithLibpng(file);
       },
       withAlpha, 1},
      {"png 16-bit rgba",
       [withAlpha] {
         PngFile file = RgbaPngFile(withAlpha);
         file.bitDepth = 16;
         for (auto& row : file.rows) {
           std::vector<uint8_t> wide;
           for (uint8_t v : row) wide.insert(wide.end(), {v, v});  // v * 257
           row = wide;
         }
         return WritePngWithLibpng(file);
       },
       withAlpha, 1},
      {"png palette with tRNS",
       [palette, indexes] {
         PngFile file = MakePngFile(4, 3, 3, 8);
         for (const Rgba& c : palette) file.palette.insert(file.palette.end(), {c.r, c.g, c.b});
         // One alpha per palette entry: only entry 3 is clear.
         file.transparency = {255, 255, 255, 0};
         for (int y = 0; y < 3; ++y) file.rows.emplace_back(indexes.begin() + 4 * y, indexes.begin() + 4 * y + 4);
         return WritePngWithLibpng(file);
       },
       paletted, 0},
      {"png 1-bit grey", [] { return PaletteGreyPng(1, false); }, grey, 0},
      {"png 2-bit grey interlaced", [] { return PaletteGreyPng(2, true); }, grey, 0},
      {"jpeg colour", [opaque] { return WriteJpeg(opaque, JpegKind::kColour); }, opaque, 6},
      {"jpeg progressive", [opaque] { return WriteJpeg(opaque, JpegKind::kProgressive); }, opaque, 6},
      {"jpeg cmyk, Adobe inverted", [opaque] { return WriteJpeg(opaque, JpegKind::kInvertedCmyk); }, opaque, 6},
      {"jpeg grey", [opaque] { return WriteJpeg(opaque, JpegKind::kGrey); },
       [opaque] {
         Picture p = opaque;
         // Grey JPEG is expected as each pixel's green value in all three channels.
         for (Rgba& px : p.pixels) px = Rgba{px.g, px.g, px.g, 255};
         return p;
       }(),
       3},
      {"webp lossless", [withAlpha] { return WriteWebpLossless(withAlpha); }, withAlpha, 1},
      {"webp animation, first frame",
       [withAlpha, opaque] {
         // Two frames; only the first is expected back.
         return WriteWebpAnimation({withAlpha, opaque});
       },
       withAlpha, 1},
      {"gif with transparency",
       [palette, indexes] {
         // The fourth argument names the transparent palette index.
         return WriteGif(4, 3, palette, 3, {GifFrame{0, 0, 4, 3, false, indexes}});
       },
       paletted, 0},
      {"gif interlaced, first of two frames",
       [palette, indexes] {
         return WriteGif(
             4, 3, palette, 3,
             {GifFrame{0, 0, 4, 3, true, indexes}, GifFrame{0, 0, 4, 3, false, std::vector<uint8_t>(12, 1)}});
       },
       paletted, 0, false},
      {"gif frame smaller than its screen",
       [palette] {
         // A 2 x 1 frame at (1, 1) with no transparent index (-1); screen pixels outside the frame
         // are expected fully clear.
         return WriteGif(4, 3, palette, -1, {GifFrame{1, 1, 2, 1, false, {0, 2}}});
       },
       [] {
         Picture p{4, 3, std::vector<Rgba>(12, Rgba{0, 0, 0, 0})};
         p.At(1, 1) = Rgba{250, 10, 10, 255};
         p.At(2, 1) = Rgba{10, 10, 250, 255};
         return p;
       }(),
       0},
  };
}

// Asserts stop at the first wrong pixel; the expected straight colour is premultiplied with the
// fixture's rounding before comparing, and alpha must be exact.
void ExpectPicture(_RIMAGE* image, const Picture& expected, int tolerance) {
  ASSERT_NE(image, nullptr);
  ASSERT_EQ(RIPGetImageType(image), R_IMG_BGRA_32);
  ASSERT_EQ(RIPGetWidth(image), expected.width);
  ASSERT_EQ(RIPGetHeight(image), expected.height);
  EXPECT_FALSE(RIPAlphaPresent(image));  // transparency stays inline
  for (int y = 0; y < expected.height; ++y) {
    for (int x = 0; x < expected.width; ++x) {
      const Rgba& s = expected.At(x, y);
      const Rgba got = ReadPremultiplied(image, x, y);
      ASSERT_EQ(got.a, s.a) << "x=" << x << " y=" << y;
      ASSERT_NEAR(got.r, Premultiply(s.r, s.a), tolerance) << "x=" << x << " y=" << y;
      ASSERT_NEAR(got.g, Premultiply(s.g, s.a), tolerance) << "x=" << x << " y=" << y;
      ASSERT_NEAR(got.b, Premultiply(s.b, s.a), tolerance) << "x=" << x << " y=" << y;
    }
  }
}

// Each row's three differing rows would show a flipped result, and its clear or half-transparent
// pixels check premultiplication.
TEST(ImageDecoder, EachFormatGivesPremultipliedBgraTopRowOnTop) {
  for (const FormatRow& row : FormatRows()) {
    SCOPED_TRACE(row.name);
    const std::vector<uint8_t> bytes = row.make();
    RImagePtr image = DecodeImageData(bytes);
    ExpectPicture(image.get(), row.expected, row.tolerance);
  }
}

TEST(ImageDecoder, DamagedOrUnknownBytesGiveEmpty) {
  for (const FormatRow& row : FormatRows()) {
    SCOPED_TRACE(row.name);
    const std::vector<uint8_t> bytes = row.make();
    // Cut in the headers, near the end of the data, and to the signature.
    std::vector<size_t> keeps = {bytes.size() / 3, size_t{12}};
    // Dropping the last 20 bytes cuts inside the final frame's data, which only rows that read
    // past frame 1 can notice.
    if (row.readsBeyondFirstFrame) keeps.push_back(bytes.size() - 20);
    for (size_t keep : keeps) {
      const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(keep));
      EXPECT_EQ(DecodeImageData(cut), nullptr) << "kept " << keep << " of " << bytes.size();
    }
  }
  // Empty input, a PNG signature cut short, a run of one repeated byte, and a GIF header with
  // nothing after it.
  const std::vector<std::vector<uint8_t>> kJunk = {
      {}, {0x89, 'P', 'N', 'G'}, std::vector<uint8_t>(100, 0xAB), {'G', 'I', 'F', '8', '9', 'a', 0, 0}};
  for (const auto& junk : kJunk) EXPECT_EQ(DecodeImageData(junk), nullptr) << "junk of " << junk.size();
}

// Damaged files must give a well-formed image or nothing: no crash, no read
// outside the bytes (the sanitizer build watches), no exception.
TEST(ImageDecoder, CorruptedBytesNeverCrash) {
  // A fixed seed for the linear congruential generator makes every run flip the same bits.
  uint32_t state = 99;
  for (const FormatRow& row : FormatRows()) {
    SCOPED_TRACE(row.name);
    const std::vector<uint8_t> original = row.make();
    for (int round = 0; round < 300; ++round) {
      std::vector<uint8_t> bytes = original;
      // One to four flips, cycling with the round.
      const int flips = 1 + round % 4;
      for (int i = 0; i < flips; ++i) {
        state = state * 1664525u + 1013904223u;
        // The byte comes from state >> 8 and the bit from state >> 4; each XOR flips one bit, and
        // two flips can land on the same bit and undo each other.
        bytes[(state >> 8) % bytes.size()] ^= static_cast<uint8_t>(1u << ((state >> 4) % 8));
      }
      RImagePtr image;
      ASSERT_NO_THROW(image = DecodeImageData(bytes));
      // Some flips leave a decodable file; any image returned must still be well formed.
      if (image) {
        EXPECT_GT(RIPGetWidth(image.get()), 0);
        EXPECT_EQ(RIPGetImageType(image.get()), R_IMG_BGRA_32);
      }
    }
  }
}

// A JPEG scan that stops at a marker: libjpeg would make up the rest of the
// picture, so a few bytes could stand for a huge image. It must be refused.
TEST(ImageDecoder, JpegScanEndingAtAMarkerGivesEmpty) {
  // A 256 x 256 noise picture makes the scan long, and decoding the whole file first shows that
  // the refusal below comes from the cut.
  const std::vector<uint8_t> whole = WriteJpeg(MakeNoisePicture(256, 256, false, 11), JpegKind::kColour);
  ASSERT_NE(DecodeImageData(whole), nullptr);
  // Keeps three fifths of the bytes, then appends the end-of-image marker.
  std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(whole.size() * 3 / 5));
  cut.insert(cut.end(), {0xFF, 0xD9});  // end of image, long before the scan is complete
  EXPECT_EQ(DecodeImageData(cut), nullptr);
}

TEST(ImageDecoder, SizeLimitsAreCheckedFromTheHeader) {
  // A real 32,769-pixel-wide PNG is refused; 32,768 is fine.
  for (int width : {32768, 32769}) {
    SCOPED_TRACE(width);
    // One 8-bit grey row; 32,768 matches the side limit that RipTest checks at creation.
    PngFile file = MakePngFile(width, 1, 0, 8);
    file.rows.emplace_back(static_cast<size_t>(width), uint8_t{7});
    RImagePtr image = DecodeImageData(WritePngWithLibpng(file));
    EXPECT_EQ(image != nullptr, width == 32768);
  }
  // GIF screens beyond the pixel or side limits, each with a 1 x 1 frame.
  const std::vector<Rgba> palette = {{1, 2, 3, 255}, {4, 5, 6, 255}};
  // 32768 x 4097 is one row over the pixel limit; 40000 x 1 passes the pixel count but exceeds the
  // side limit.
  for (auto [w, h] : {std::pair{32768, 4097}, std::pair{40000, 1}}) {
    SCOPED_TRACE(w);
    EXPECT_EQ(DecodeImageData(WriteGif(w, h, palette, -1, {GifFrame{0, 0, 1, 1, false, {1}}})), nullptr);
  }
}

TEST(ImageDecoder, TargetSizeAppliesOnlyWhenBothSidesAreGiven) {
  const std::vector<uint8_t> png = WritePngWithLibpng(RgbaPngFile(SmallPicture(false)));
  struct Row {
    int width, height, expectedWidth, expectedHeight;
  };
  // A zero on either side keeps the native 4 x 3; with both sides given, the result takes exactly
  // that size, even at another aspect (8 x 9) or smaller (2 x 3).
  const Row kRows[] = {{0, 0, 4, 3}, {8, 0, 4, 3}, {0, 8, 4, 3}, {8, 9, 8, 9}, {2, 3, 2, 3}, {4, 3, 4, 3}};
  for (const Row& row : kRows) {
    SCOPED_TRACE(testing::Message() << row.width << "x" << row.height);
    RImagePtr image = CreateRIMAGEFromImageData(png, row.width, row.height);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(RIPGetImageType(image.get()), R_IMG_BGRA_32);
    EXPECT_EQ(RIPGetWidth(image.get()), row.expectedWidth);
    EXPECT_EQ(RIPGetHeight(image.get()), row.expectedHeight);
    // Red on top, blue at the bottom, whatever the size.
    EXPECT_EQ(ReadPremultiplied(image.get(), 0, 0).r, 250);
    EXPECT_EQ(ReadPremultiplied(image.get(), 0, row.expectedHeight - 1).b, 250);
  }
  // Unreadable bytes give null even with a target size, as does a negative side.
  EXPECT_EQ(CreateRIMAGEFromImageData({1, 2, 3}, 8, 8), nullptr);
  EXPECT_EQ(CreateRIMAGEFromImageData(png, -8, 8), nullptr);
}

}  // namespace
