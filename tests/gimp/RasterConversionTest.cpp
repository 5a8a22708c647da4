// Pixels between GIMP's top-down straight RGBA and the library's bottom-up
// premultiplied BGRA: channel order, row order, premultiplication.
#include <RasterConversion.h>
#include <gtest/gtest.h>

#include <array>

namespace {

using QelGimp::GreyFromAlphaImage;
using QelGimp::ImageFromRgba;
using QelGimp::RgbaFromImage;

TEST(RasterConversion, TopRowOfRgbaIsTheLastBufferRowInBgraOrder) {
  // 1 x 2: top pixel opaque red-ish, bottom pixel half-transparent.
  const std::vector<uint8_t> rgba = {200, 100, 50, 255, 255, 0, 0, 128};
  // The arguments are width 1 and height 2. The library stores rows bottom-up, so row 1 is the top
  // pixel.
  RImagePtr image = ImageFromRgba(rgba, 1, 2);
  ASSERT_TRUE(image);
  ASSERT_EQ(RIPGetImageType(image.get()), R_IMG_BGRA_32);
  const uint8_t* top = RIPGetImageDataPtr(image.get(), 0, 1);
  const uint8_t* bottom = RIPGetImageDataPtr(image.get(), 0, 0);
  // The input 200, 100, 50 comes out in BGRA order as 50, 100, 200.
  EXPECT_EQ(std::vector<uint8_t>(top, top + 4), (std::vector<uint8_t>{50, 100, 200, 255}));
  // Premultiplied: 255 * 128 / 255.
  EXPECT_EQ(std::vector<uint8_t>(bottom, bottom + 4), (std::vector<uint8_t>{0, 0, 128, 128}));
}

// A zero alpha premultiplies the colour to zero, so the colour cannot come back. At alpha 128 a
// 255 channel is stored as 128, and 128 * 255 / 128 restores 255.
TEST(RasterConversion, RoundTripKeepsOpaqueAndTransparentPixels) {
  struct Row {
    const char* name;
    std::array<uint8_t, 4> in;
    std::array<uint8_t, 4> out;
  };
  const Row rows[] = {
      {"opaque", {1, 2, 3, 255}, {1, 2, 3, 255}},
      {"transparent loses colour", {9, 9, 9, 0}, {0, 0, 0, 0}},
      {"half alpha, full channel", {255, 0, 255, 128}, {255, 0, 255, 128}},
  };
  for (const Row& row : rows) {
    const std::vector<uint8_t> rgba(row.in.begin(), row.in.end());
    RImagePtr image = ImageFromRgba(rgba, 1, 1);
    ASSERT_TRUE(image) << row.name;
    EXPECT_EQ(RgbaFromImage(image.get()), std::vector<uint8_t>(row.out.begin(), row.out.end())) << row.name;
  }
}

TEST(RasterConversion, RgbaOfAWiderImageComesBackTopDown) {
  std::vector<uint8_t> rgba;
  // Six pixels with distinct values fill a 3 x 2 image, so any row or column swap would show.
  for (uint8_t i = 0; i < 6; ++i) rgba.insert(rgba.end(), {i, static_cast<uint8_t>(i + 10), 0, 255});
  RImagePtr image = ImageFromRgba(rgba, 3, 2);
  ASSERT_TRUE(image);
  EXPECT_EQ(RgbaFromImage(image.get()), rgba);
}

TEST(RasterConversion, ShortInputOrBadSizeGivesNoImage) {
  // Seven bytes fall short of the 8 that a 1 x 2 image needs.
  EXPECT_FALSE(ImageFromRgba(std::vector<uint8_t>(7), 1, 2));
  // A zero-sized image gives no image either.
  EXPECT_FALSE(ImageFromRgba({}, 0, 0));
}

TEST(RasterConversion, AlphaImageRowsComeBackTopDownWithoutPadding) {
  // 3 wide: the library pads its rows to 4 bytes.
  RImagePtr alpha(RIPCreateImageEx(R_IMG_ALPHA_8, 3, 2, 0, 0, 2, nullptr, nullptr, nullptr));
  ASSERT_TRUE(alpha);
  uint8_t* bottom = RIPGetImageDataPtr(alpha.get(), 0, 0);
  uint8_t* top = RIPGetImageDataPtr(alpha.get(), 0, 1);
  for (int x = 0; x < 3; ++x) {
    bottom[x] = static_cast<uint8_t>(x);
    top[x] = static_cast<uint8_t>(100 + x);
  }
  // The top row comes first, and the padding byte after each row is dropped.
  EXPECT_EQ(GreyFromAlphaImage(alpha.get()), (std::vector<uint8_t>{100, 101, 102, 0, 1, 2}));
  RImagePtr colour = ImageFromRgba(std::vector<uint8_t>(4), 1, 1);
  // A colour image is not an alpha image, so it yields no grey bytes.
  EXPECT_TRUE(GreyFromAlphaImage(colour.get()).empty());
}

}  // namespace
