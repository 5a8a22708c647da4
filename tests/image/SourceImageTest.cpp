/*
 * Tests how source pictures are read and sized for a model. ReadSourceImage takes PNG, JPEG, WebP
 * and GIF files written into the fixture's temporary folder, turns them upright by their EXIF
 * orientation, reduces them to the limits and reports failures along with the upright original
 * size. FitImageToLimits and RestoreImageSize are checked as stretched copies. Quadrant pictures
 * let the colour at inset points show which stored corner ended up where, and a gradient picture
 * measures how closely a reduced decode agrees with a whole decode that is then fitted.
 */
#include <QelGenAI/ImageFiles.h>
#include <QelGenAI/SourceImage.h>
#include <QelUtils/Stream.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "../platform/TempFolder.h"
#include "ImageFixtures.h"

namespace ImageTest {
namespace {

// Zero for min, max or scaleFactor means no limit, as the "no limits" row of the fitting table
// shows; negative values are treated the same way.
AITools::RefImageConstraints Limits(int min, int max, int scaleFactor) {
  AITools::RefImageConstraints limits;
  limits.min = min;
  limits.max = max;
  limits.scaleFactor = scaleFactor;
  return limits;
}

// The bounds are inclusive on every channel, so a tolerance of 0 asks for an exact match.
bool Near(const Rgba& a, const Rgba& b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance &&
         std::abs(a.a - b.a) <= tolerance;
}

// Formats a colour as "r,g,b,a" for failure messages.
std::string Describe(const Rgba& c) {
  return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + "," + std::to_string(c.a);
}

// Four flat quadrants, so that lossy formats and stretching keep each
// quadrant's colour away from the edges between them.
enum Corner { kTopLeft, kTopRight, kBottomLeft, kBottomRight };
// The entries are in Corner order, so kCornerColours[corner] is the colour of that quadrant; all
// four are opaque.
const Rgba kCornerColours[4] = {{230, 20, 20, 255}, {20, 200, 20, 255}, {20, 20, 230, 255}, {240, 240, 240, 255}};

Picture QuadrantPicture(int width, int height) {
  Picture picture{width, height, std::vector<Rgba>(static_cast<size_t>(width) * static_cast<size_t>(height))};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Picks a quadrant index in Corner order: lower half adds 2, right half adds 1. For 48 x 32,
      // pixel (30, 20) has y >= 16 and x >= 24, so it gets 3, kBottomRight. With odd sizes the
      // lower and right quadrants are one pixel larger.
      const int corner = (y < height / 2 ? 0 : 2) + (x < width / 2 ? 0 : 1);
      picture.At(x, y) = kCornerColours[corner];
    }
  }
  return picture;
}

// The colour near each corner of an upright picture, inset from its edges.
Rgba ColourNear(_RIMAGE* image, Corner corner) {
  const int width = RIPGetWidth(image);
  const int height = RIPGetHeight(image);
  // Samples an eighth of the way in from each edge, for example x = 6 or 41 for width 48. This
  // stays clear of both the picture's edges and the boundaries between quadrants, where resampling
  // and lossy coding blend colours.
  const int x = corner == kTopLeft || corner == kBottomLeft ? width / 8 : width - 1 - width / 8;
  const int y = corner == kTopLeft || corner == kTopRight ? height / 8 : height - 1 - height / 8;
  return ReadPremultiplied(image, x, y);
}

class SourceImageTest : public TempFolderTest {
 protected:
  // Creates the file under the fixture's folder and returns its path. Failure to delete or write
  // is recorded by EXPECT and does not stop the test, so later checks still run against whatever
  // was written.
  QelString Write(const wchar_t* name, const std::vector<uint8_t>& bytes) {
    const QelString path = PathOf(name);
    // Removed rather than truncated: some file systems flush a truncated
    // file to disk when it is closed, which costs tests that rewrite one.
    EXPECT_TRUE(SystemIO::File::Delete(path.c_str()));
    QelUtils::Stream file = QelUtils::FileStream::Create(path.c_str());
    // The stream is tested for having opened before anything is written to it.
    EXPECT_TRUE(file && file.Write(bytes.data(), bytes.size()));
    return path;
  }
};

// A stored picture 48 x 32 whose EXIF orientation says how it is to be
// shown. Each row names the stored corner that shows at each corner once
// upright, as the EXIF standard words it (orientation 6: "the 0th row is the
// visual right-hand side, the 0th column the visual top").
TEST_F(SourceImageTest, AppliesTheExifOrientationOfEachFormat) {
  struct Row {
    int orientation;
    Corner topLeft, topRight, bottomLeft, bottomRight;
  };
  // In each row, the corners of the upright picture are mapped to stored quadrants. For example,
  // orientation 6 shows the stored bottom-left quadrant at the upright top-left.
  const Row rows[] = {
      {1, kTopLeft, kTopRight, kBottomLeft, kBottomRight}, {2, kTopRight, kTopLeft, kBottomRight, kBottomLeft},
      {3, kBottomRight, kBottomLeft, kTopRight, kTopLeft}, {4, kBottomLeft, kBottomRight, kTopLeft, kTopRight},
      {5, kTopLeft, kBottomLeft, kTopRight, kBottomRight}, {6, kBottomLeft, kTopLeft, kBottomRight, kTopRight},
      {7, kBottomRight, kTopRight, kBottomLeft, kTopLeft}, {8, kTopRight, kBottomRight, kTopLeft, kBottomLeft},
  };
  // The picture is wider than it is tall, so a swap of width and height under orientations 5 to 8
  // shows in the reported sizes.
  const Picture stored = QuadrantPicture(48, 32);
  enum Format { kPng, kJpeg, kWebp };
  for (const Format format : {kPng, kJpeg, kWebp}) {
    for (const Row& row : rows) {
      // Even orientations get big-endian EXIF and odd ones get little-endian, so both byte orders
      // are covered across the eight rows.
      const bool bigEndian = row.orientation % 2 == 0;
      const std::vector<uint8_t> exif = MakeExif(row.orientation, bigEndian);
      // MakeExif returns a block that starts with the six-byte JPEG APP1 header. The PNG and WebP
      // branches drop those six bytes.
      ASSERT_EQ(std::string(exif.begin(), exif.begin() + 6), std::string("Exif\0\0", 6));
      std::vector<uint8_t> file;
      if (format == kPng) {
        PngFile png = RgbaPngFile(stored);
        png.exif.assign(exif.begin() + 6, exif.end());  // eXIf has no header
        file = WritePngWithLibpng(png);
      } else if (format == kJpeg) {
        file = WriteJpeg(stored, JpegKind::kColour, exif);
      } else {
        // The WebP chunk gets the EXIF data without its header here; the next test covers a chunk
        // that keeps the header.
        file = AddWebpExif(WriteWebpLossless(stored), std::vector<uint8_t>(exif.begin() + 6, exif.end()));
      }
      const char* formatName = format == kPng ? "PNG" : format == kJpeg ? "JPEG" : "WebP";
      SCOPED_TRACE(std::string(formatName) + " orientation " + std::to_string(row.orientation) +
                   (bigEndian ? " big-endian" : " little-endian"));
      // With no limits, the upright picture keeps its original size, and the checks below compare
      // the image against originalWidth and originalHeight.
      const AITools::FittedSource source = AITools::ReadSourceImage(Write(L"oriented", file), Limits(0, 0, 0));
      ASSERT_NE(source.image, nullptr) << QelToUtf8(source.error);
      EXPECT_TRUE(source.error.empty());
      // Orientations 5 to 8 transpose the picture, so 48 x 32 is reported as 32 x 48.
      const bool sideways = row.orientation >= 5;
      EXPECT_EQ(source.originalWidth, sideways ? 32 : 48);
      EXPECT_EQ(source.originalHeight, sideways ? 48 : 32);
      EXPECT_EQ(RIPGetWidth(source.image.get()), source.originalWidth);
      EXPECT_EQ(RIPGetHeight(source.image.get()), source.originalHeight);
      // Indexed by the upright Corner. A tolerance of 6 leaves room for JPEG loss on the flat
      // quadrants.
      const Corner shown[4] = {row.topLeft, row.topRight, row.bottomLeft, row.bottomRight};
      for (const Corner corner : {kTopLeft, kTopRight, kBottomLeft, kBottomRight}) {
        const Rgba got = ColourNear(source.image.get(), corner);
        EXPECT_TRUE(Near(got, kCornerColours[shown[corner]], 6)) << "corner " << corner << ": " << Describe(got);
      }
    }
  }
}

// A WebP EXIF chunk written with the JPEG-style header is read the same.
TEST_F(SourceImageTest, ReadsAWebpExifChunkWithItsHeader) {
  const Picture stored = QuadrantPicture(48, 32);
  // Unlike the loop above, the EXIF block is passed whole, header included. Orientation 6 makes
  // the picture 32 wide and puts the stored bottom-left quadrant at the upright top-left. Because
  // WebP lossless keeps the colours, the tolerance is 0.
  const std::vector<uint8_t> file = AddWebpExif(WriteWebpLossless(stored), MakeExif(6, false));
  const AITools::FittedSource source = AITools::ReadSourceImage(Write(L"webp", file), Limits(0, 0, 0));
  ASSERT_NE(source.image, nullptr) << QelToUtf8(source.error);
  EXPECT_EQ(RIPGetWidth(source.image.get()), 32);
  EXPECT_TRUE(Near(ColourNear(source.image.get(), kTopLeft), kCornerColours[kBottomLeft], 0));
}

// The sizes a picture takes under a model's limits.
TEST(FitImageToLimitsTest, FitsTheSidesToTheLimits) {
  struct Row {
    const char* name;
    int width, height;
    int min, max, scaleFactor;
    int fittedWidth, fittedHeight;  // 0 x 0: no image
  };
  // Worked rows: for 4000 x 3000 with max 1000, the longest side goes to 1000 and the other to
  // 750. For 100 x 50 with min 256, the shortest side goes to 256, giving 512 x 256. With factor
  // 64 under max 1000, 960 is the largest multiple, and 3000·960/4000 = 720 is listed as 704. "Min
  // and max both bind" gives up the aspect ratio to reach 1024 x 64. The min-12000 row would need
  // 144000000 pixels, more than the 134217728 named in the error messages below.
  const Row rows[] = {
      {"no limits", 300, 200, 0, 0, 0, 300, 200},
      {"negative limits are none", 300, 200, -5, -1, -8, 300, 200},
      {"within the limits", 300, 200, 100, 400, 1, 300, 200},
      {"longest over max", 4000, 3000, 0, 1000, 1, 1000, 750},
      {"portrait over max", 3000, 4000, 0, 1000, 1, 750, 1000},
      {"exactly max", 1000, 10, 0, 1000, 1, 1000, 10},
      {"shortest under min", 100, 50, 256, 0, 1, 512, 256},
      {"small picture enlarged to min", 10, 10, 512, 4096, 8, 512, 512},
      {"rounded to the scale factor", 1001, 999, 0, 0, 2, 1002, 1000},
      {"scale factor below max", 4000, 3000, 0, 1000, 64, 960, 704},
      {"scale factor above min", 30, 20, 100, 0, 64, 192, 128},
      {"min and max both bind", 10000, 10, 64, 1024, 1, 1024, 64},
      {"too thin for any min", 32768, 1, 0, 1024, 1, 1024, 1},
      {"too thin, tall", 1, 32768, 0, 1024, 16, 16, 1024},
      {"the sample catalogue's limits", 4100, 300, 256, 4096, 2, 4096, 300},
      {"min above max", 300, 200, 500, 400, 1, 0, 0},
      {"no multiple of the scale factor under max", 300, 200, 0, 256, 300, 0, 0},
      {"min beyond the raster library", 100, 100, 40000, 0, 1, 0, 0},
      {"area beyond the raster library", 100, 100, 12000, 0, 1, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RImagePtr image = MakeImage(R_IMG_BGRA_32, row.width, row.height);
    ASSERT_NE(image, nullptr);
    RImagePtr fitted = AITools::FitImageToLimits(image.get(), Limits(row.min, row.max, row.scaleFactor));
    // A null result is read as 0 x 0, which is how the rows mark "no image".
    EXPECT_EQ(RIPGetWidth(fitted.get()), row.fittedWidth);
    EXPECT_EQ(RIPGetHeight(fitted.get()), row.fittedHeight);
    // Fitting returns a new image and leaves the caller's image at its own size.
    EXPECT_EQ(RIPGetWidth(image.get()), row.width) << "the caller's image is untouched";
  }
  // A null input gives a null result rather than a failure.
  EXPECT_EQ(AITools::FitImageToLimits(nullptr, Limits(0, 100, 1)), nullptr);
}

// Fitted and restored images are stretched copies: the picture, its type
// and an attached alpha image go along.
TEST(FitImageToLimitsTest, StretchesThePictureAndItsAlpha) {
  const Picture picture = QuadrantPicture(400, 200);
  RImagePtr image = MakeImage(R_IMG_BGRA_32, 400, 200);
  FillImage(image.get(), picture);
  RImagePtr alpha = MakeImage(R_IMG_ALPHA_8, 400, 200);
  // release hands the alpha image over to RIPSetAlpha, so alpha's RImagePtr no longer frees it.
  ASSERT_TRUE(RIPSetAlpha(nullptr, nullptr, image.get(), alpha.release(), nullptr));

  // A 400 x 200 picture with max 100 and factor 1 fits to 100 x 50.
  RImagePtr fitted = AITools::FitImageToLimits(image.get(), Limits(0, 100, 1));
  ASSERT_NE(fitted, nullptr);
  EXPECT_EQ(RIPGetImageType(fitted.get()), R_IMG_BGRA_32);
  EXPECT_EQ(RIPGetWidth(fitted.get()), 100);
  EXPECT_EQ(RIPGetHeight(fitted.get()), 50);
  ASSERT_TRUE(RIPAlphaPresent(fitted.get()));
  EXPECT_EQ(RIPGetWidth(RIPGetAlpha(fitted.get())), 100);
  for (const Corner corner : {kTopLeft, kTopRight, kBottomLeft, kBottomRight}) {
    // These are exact comparisons. The flat quadrants and inset sampling keep the samples away
    // from blended pixels, even after a 4:1 reduction.
    EXPECT_EQ(ColourNear(fitted.get(), corner), kCornerColours[corner]) << corner;
  }

  RImagePtr restored = AITools::RestoreImageSize(fitted.get(), 400, 200);
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(RIPGetWidth(restored.get()), 400);
  EXPECT_EQ(RIPGetHeight(restored.get()), 200);
  EXPECT_TRUE(RIPAlphaPresent(restored.get()));
  for (const Corner corner : {kTopLeft, kTopRight, kBottomLeft, kBottomRight}) {
    EXPECT_EQ(ColourNear(restored.get(), corner), kCornerColours[corner]) << corner;
  }
  // RestoreImageSize returns a new image even when the size does not change. A zero side or a null
  // image gives null.
  RImagePtr same = AITools::RestoreImageSize(restored.get(), 400, 200);
  ASSERT_NE(same, nullptr);
  EXPECT_NE(same.get(), restored.get()) << "a new image even at the same size";
  EXPECT_EQ(AITools::RestoreImageSize(restored.get(), 0, 200), nullptr);
  EXPECT_EQ(AITools::RestoreImageSize(nullptr, 10, 10), nullptr);
}

// A smooth picture with soft transparency, on which reducing while decoding
// and stretching the whole picture must agree closely.
Picture GradientPicture(int width, int height) {
  Picture picture{width, height, std::vector<Rgba>(static_cast<size_t>(width) * static_cast<size_t>(height))};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Red rises with x and green with y, blue stays at 128, and alpha falls from 255 at the left
      // to 95 at the right. Width and height must each be at least 2, or the divisions are by
      // zero.
      picture.At(x, y) = Rgba{static_cast<uint8_t>(x * 255 / (width - 1)), static_cast<uint8_t>(y * 255 / (height - 1)),
                              128, static_cast<uint8_t>(255 - x * 160 / (width - 1))};
    }
  }
  return picture;
}

// The largest difference of any channel of any pixel; -1 for different sizes.
int LargestDifference(_RIMAGE* a, _RIMAGE* b) {
  // A mismatch in size returns -1, which the caller's EXPECT_GE(difference, 0) turns into a
  // failure.
  if (RIPGetWidth(a) != RIPGetWidth(b) || RIPGetHeight(a) != RIPGetHeight(b)) return -1;
  int largest = 0;
  for (int y = 0; y < RIPGetHeight(a); ++y) {
    for (int x = 0; x < RIPGetWidth(a); ++x) {
      // Pixels are compared premultiplied, so colour differences under low alpha count for less.
      const Rgba p = ReadPremultiplied(a, x, y);
      const Rgba q = ReadPremultiplied(b, x, y);
      largest = std::max({largest, std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b), std::abs(p.a - q.a)});
    }
  }
  return largest;
}

// A picture much larger than the limits is reduced while it is decoded (PNG
// and JPEG through a running mean, interlaced PNG from its last pass, JPEG
// after libjpeg's scaling, WebP by libwebp); the result is the size the
// limits give and differs little from the whole picture decoded and fitted.
TEST_F(SourceImageTest, ReducesLargePicturesToTheLimits) {
  const Picture picture = GradientPicture(600, 400);
  PngFile interlaced = RgbaPngFile(picture);
  interlaced.interlace = true;
  struct Row {
    const char* name;
    std::vector<uint8_t> file;
    int tolerance;  // both resample the gradient, each in its own way
  };
  const Row rows[] = {
      {"PNG", WritePngWithLibpng(RgbaPngFile(picture)), 2},
      {"interlaced PNG", WritePngWithLibpng(interlaced), 3},
      {"JPEG", WriteJpeg(picture, JpegKind::kColour), 5},
      {"progressive JPEG", WriteJpeg(picture, JpegKind::kProgressive), 5},
      {"WebP", WriteWebpLossless(picture), 3},
  };
  for (const Row& row : rows) {
    // The whole decode, later fitted with FitImageToLimits, is the reference that the reduced read
    // is measured against.
    RImagePtr whole = AITools::DecodeImageFile(row.file);
    ASSERT_NE(whole, nullptr);
    // 600 x 400 at scale factor 2: the height is 2/3 of max, rounded to even.
    const std::pair<int, int> sizes[] = {{26, 18}, {50, 34}, {120, 80}, {300, 200}};
    for (const auto& [max, height] : sizes) {
      SCOPED_TRACE(std::string(row.name) + " to max " + std::to_string(max));
      // The same file name is rewritten on each pass, which Write allows by deleting the file
      // first.
      const AITools::FittedSource source = AITools::ReadSourceImage(Write(L"large", row.file), Limits(0, max, 2));
      ASSERT_NE(source.image, nullptr) << QelToUtf8(source.error);
      // Even after reduction, the original size reported is the full 600 x 400.
      EXPECT_EQ(source.originalWidth, 600);
      EXPECT_EQ(source.originalHeight, 400);
      EXPECT_EQ(RIPGetWidth(source.image.get()), max);
      EXPECT_EQ(RIPGetHeight(source.image.get()), height);
      RImagePtr reference = AITools::FitImageToLimits(whole.get(), Limits(0, max, 2));
      const int difference = LargestDifference(source.image.get(), reference.get());
      EXPECT_GE(difference, 0);
      EXPECT_LE(difference, row.tolerance);
    }
  }
}

// A GIF has no EXIF and no reduced decoding: its first frame, fitted.
TEST_F(SourceImageTest, ReadsAGifFittedToTheLimits) {
  const std::vector<Rgba> palette = {kCornerColours[kTopLeft], kCornerColours[kTopRight]};
  std::vector<uint8_t> indexes(8 * 6);
  // The index depends only on the column: columns 0 to 3 use palette entry 0 and columns 4 to 7
  // use entry 1.
  for (size_t i = 0; i < indexes.size(); ++i) indexes[i] = (i % 8) < 4 ? 0 : 1;  // left half, right half
  const std::vector<uint8_t> file = WriteGif(8, 6, palette, -1, {GifFrame{0, 0, 8, 6, false, indexes}});
  // With max 4, the 8 x 6 frame is halved to 4 x 3.
  const AITools::FittedSource source = AITools::ReadSourceImage(Write(L"gif", file), Limits(0, 4, 1));
  ASSERT_NE(source.image, nullptr) << QelToUtf8(source.error);
  EXPECT_EQ(source.originalWidth, 8);
  EXPECT_EQ(source.originalHeight, 6);
  EXPECT_EQ(RIPGetWidth(source.image.get()), 4);
  EXPECT_EQ(RIPGetHeight(source.image.get()), 3);
  // After halving, pixel (0, 0) lies in the left half and pixel (3, 2) in the right half, away
  // from the boundary at x = 2.
  EXPECT_EQ(ReadPremultiplied(source.image.get(), 0, 0), kCornerColours[kTopLeft]);
  EXPECT_EQ(ReadPremultiplied(source.image.get(), 3, 2), kCornerColours[kTopRight]);
}

// Every failure says why; a picture past the decoder's limits says so with
// its size, upright.
TEST_F(SourceImageTest, SaysWhyAPictureCannotBeRead) {
  // A PNG that is no more than its IHDR (and eXIf): sizes are judged first.
  const auto pngHeader = [](uint32_t width, uint32_t height, const std::vector<uint8_t>& exif) {
    // The PNG signature is followed by the IHDR length, 13, and the chunk type. Width and height
    // are then appended big-endian.
    std::vector<uint8_t> bytes = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (const uint32_t value : {width, height}) {
      for (const int shift : {24, 16, 8, 0}) bytes.push_back(static_cast<uint8_t>(value >> shift));
    }
    bytes.insert(bytes.end(), {8, 6, 0, 0, 0, 0, 0, 0, 0});  // depth, type, methods, CRC
    if (!exif.empty()) {
      const uint32_t length = static_cast<uint32_t>(exif.size());
      for (const int shift : {24, 16, 8, 0}) bytes.push_back(static_cast<uint8_t>(length >> shift));
      bytes.insert(bytes.end(), {'e', 'X', 'I', 'f'});
      bytes.insert(bytes.end(), exif.begin(), exif.end());
      bytes.insert(bytes.end(), {0, 0, 0, 0});
    }
    return bytes;
  };
  std::vector<uint8_t> exif6 = MakeExif(6, true);
  // PNG's eXIf takes the EXIF data without the six-byte header, so the header is erased.
  exif6.erase(exif6.begin(), exif6.begin() + 6);
  std::vector<uint8_t> truncated = WritePngWithLibpng(RgbaPngFile(QuadrantPicture(64, 64)));
  // Half of a 64 x 64 PNG still holds its header, so the damage error comes with an original size
  // of 64 x 64.
  truncated.resize(truncated.size() / 2);
  const Picture small = QuadrantPicture(8, 8);
  struct Row {
    const char* name;
    const wchar_t* file;  // written from `bytes` unless it names no file of the test's own
    std::vector<uint8_t> bytes;
    AITools::RefImageConstraints limits;
    const char* error;
    int originalWidth, originalHeight;
  };
  // "Too large, told upright" uses orientation 6, so the stored 12000 x 11500 is reported as 11500
  // x 12000. Both sizes give 138000000 pixels, above 134217728. In "wider than a side may be",
  // 40000 is above 32768.
  const Row rows[] = {
      {"missing file", L"missing", {}, Limits(0, 0, 0), "cannot be read: No such file or directory", 0, 0},
      {"a folder", L"", {}, Limits(0, 0, 0), "cannot be read: Is a directory", 0, 0},
      {"not a picture",
       L"text",
       {'h', 'e', 'l', 'l', 'o'},
       Limits(0, 0, 0),
       "cannot be read: not a PNG, JPEG, WebP or GIF picture",
       0,
       0},
      {"empty file", L"empty", {}, Limits(0, 0, 0), "cannot be read: not a PNG, JPEG, WebP or GIF picture", 0, 0},
      {"cut short", L"cut", truncated, Limits(0, 0, 0), "cannot be read: the picture's data is damaged or incomplete",
       64, 64},
      {"PNG cut in its header",
       L"cut-png",
       {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H'},
       Limits(0, 0, 0),
       "cannot be read: the picture's data is damaged or incomplete",
       0,
       0},
      {"JPEG segment past the end",
       L"cut-jpeg",
       {0xFF, 0xD8, 0xFF, 0xE1, 0xFF, 0xF0, 'E', 'x', 'i', 'f', 0, 0},
       Limits(0, 0, 0),
       "cannot be read: the picture's data is damaged or incomplete",
       0,
       0},
      {"JPEG without a frame",
       L"no-frame",
       {0xFF, 0xD8, 0xFF, 0xFE, 0, 4, 'h', 'i', 0xFF, 0xD9},
       Limits(0, 0, 0),
       "cannot be read: the picture's data is damaged or incomplete",
       0,
       0},
      {"WebP that is no more than its name",
       L"cut-webp",
       {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'E', 'B', 'P'},
       Limits(0, 0, 0),
       "cannot be read: the picture's data is damaged or incomplete",
       0,
       0},
      {"GIF cut in its screen",
       L"cut-gif",
       {'G', 'I', 'F', '8', '9', 'a', 1, 0},
       Limits(0, 0, 0),
       "cannot be read: the picture's data is damaged or incomplete",
       0,
       0},
      {"wider than a side may be", L"wide", pngHeader(40000, 10, {}), Limits(0, 1024, 1),
       "too large (40000 x 10; at most 32768 pixels a side)", 40000, 10},
      {"more pixels than allowed", L"many", pngHeader(12000, 11500, {}), Limits(0, 1024, 1),
       "too large (12000 x 11500; at most 134217728 pixels)", 12000, 11500},
      {"too large, told upright", L"sideways", pngHeader(12000, 11500, exif6), Limits(0, 1024, 1),
       "too large (11500 x 12000; at most 134217728 pixels)", 11500, 12000},
      {"no pixels", L"zero", pngHeader(0, 10, {}), Limits(0, 0, 0), "cannot be read: the picture has no pixels", 0, 0},
      {"limits that no size meets", L"small", WritePngWithLibpng(RgbaPngFile(small)), Limits(500, 400, 1),
       "cannot be fitted to the model's limits (min 500, max 400, scale factor 1)", 8, 8},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    QelString path = PathOf(row.file);
    // An empty name stands for the fixture's folder itself. "missing" is never written, so its
    // path names nothing.
    if (std::wstring(row.file) == L"") {
      path = m_folder;
    } else if (std::wstring(row.file) != L"missing") {
      path = Write(row.file, row.bytes);
    }
    const AITools::FittedSource source = AITools::ReadSourceImage(path, row.limits);
    EXPECT_EQ(source.image, nullptr);
    // The error text is compared exactly, in UTF-8.
    EXPECT_EQ(QelToUtf8(source.error), row.error);
    EXPECT_EQ(source.originalWidth, row.originalWidth);
    EXPECT_EQ(source.originalHeight, row.originalHeight);
  }
}

// Every prefix of a file with an EXIF block, reduced or not, is either read
// or refused with a reason; none is read past its end (the sanitizers watch).
TEST_F(SourceImageTest, EveryPrefixOfAFileIsReadOrRefused) {
  const Picture picture = QuadrantPicture(40, 24);
  // Orientation 6 means a complete file is also rotated, so the EXIF path is exercised on every
  // prefix.
  const std::vector<uint8_t> exif = MakeExif(6, false);
  PngFile png = RgbaPngFile(picture);
  png.exif.assign(exif.begin() + 6, exif.end());
  // PNG gets the EXIF data without its header, while JPEG and WebP get the whole block.
  const std::pair<const char*, std::vector<uint8_t>> files[] = {
      {"PNG", WritePngWithLibpng(png)},
      {"JPEG", WriteJpeg(picture, JpegKind::kColour, exif)},
      {"WebP", AddWebpExif(WriteWebpLossless(picture), exif)},
  };
  for (const auto& [name, file] : files) {
    // Max 0 reads the file at full size, while max 8 requires the picture to be reduced.
    for (const int max : {0, 8}) {
      for (size_t length = 0; length <= file.size(); ++length) {
        SCOPED_TRACE(std::string(name) + " cut to " + std::to_string(length) + ", max " + std::to_string(max));
        const AITools::FittedSource source = AITools::ReadSourceImage(
            Write(L"prefix", std::vector<uint8_t>(file.begin(), file.begin() + static_cast<ptrdiff_t>(length))),
            Limits(0, max, 1));
        // Exactly one of the two holds: either an image is returned or an error is given.
        EXPECT_NE(source.image == nullptr, source.error.empty());
        // Only the complete file must be read. A shorter prefix may be read or refused, but always
        // with a reason when refused.
        if (length == file.size()) {
          EXPECT_NE(source.image, nullptr) << QelToUtf8(source.error);
        }
      }
    }
  }
}

}  // namespace
}  // namespace ImageTest
