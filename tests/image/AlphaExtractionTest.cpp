// Inline transparency into a type-1 image with an attached alpha image.
#include <gtest/gtest.h>

#include <cstring>

#include "ImageFixtures.h"
#include "image/AlphaExtraction.h"

using namespace ImageTest;
using AITools::ExtractAlphaIntoMaskedRIMAGE;

namespace {

// The source picture has soft alpha, so its premultiplied bytes differ from straight colour and
// the per-pixel division check below has something to catch; the resolution 150 passed to the call
// must appear on both created images.
TEST(AlphaExtraction, InlineAlphaBecomesAttachedAlphaImage) {
  const Picture picture = MakeNoisePicture(9, 5, true, 7);
  for (R_IMG_ENUM type : {R_IMG_BGRA_32, R_IMG_RGBA_32}) {
    SCOPED_TRACE(type);
    RImagePtr input = MakeImage(type, 9, 5);
    FillImage(input.get(), picture);
    // A deep copy taken before the call, so the final memcmp can show that extraction left the
    // input's bytes as they were.
    RImagePtr before(RIPDuplicateImage(input.get(), false));

    RImagePtr masked = ExtractAlphaIntoMaskedRIMAGE(input.get(), 150);
    ASSERT_NE(masked, nullptr);
    // A 32-bit input comes back as a new image, while the second test shows that other types come
    // back as the very same pointer.
    ASSERT_NE(masked.get(), input.get());
    EXPECT_EQ(RIPGetImageType(masked.get()), R_IMG_BGR_24);
    EXPECT_EQ(RIPGetWidth(masked.get()), 9);
    EXPECT_EQ(RIPGetHeight(masked.get()), 5);
    _RIMAGE* alpha = RIPGetAlpha(masked.get());
    ASSERT_NE(alpha, nullptr);
    EXPECT_EQ(RIPGetImageType(alpha), R_IMG_ALPHA_8);
    for (_RIMAGE* created : {masked.get(), alpha}) {
      int x = 0, y = 0;
      RIPGetResolution(created, &x, &y);
      EXPECT_EQ(x, 150);
      EXPECT_EQ(y, 150);
    }
    for (int y = 0; y < 5; ++y) {
      for (int x = 0; x < 9; ++x) {
        const Rgba premultiplied = ReadPremultiplied(input.get(), x, y);
        EXPECT_EQ(PixelAt(alpha, x, y)[0], premultiplied.a);
        // Straight colour, as premultiplied colour divided by alpha.
        const uint8_t* colour = PixelAt(masked.get(), x, y);
        const int a = premultiplied.a;
        // Straight red is round(r * 255 / a), e.g. premultiplied 40 at alpha 51 gives (10200 + 25)
        // / 51 = 200; a clear pixel is expected black.
        const int red = a == 0 ? 0 : (premultiplied.r * 255 + a / 2) / a;
        // Index 2 is red in the BGR_24 byte order.
        EXPECT_EQ(colour[2], red) << "x=" << x << " y=" << y;
      }
    }
    // The input is untouched and still the caller's.
    EXPECT_EQ(std::memcmp(RIPGetImageDataPtr(input.get(), 0, 0), RIPGetImageDataPtr(before.get(), 0, 0),
                          static_cast<size_t>(RIPGetBytesPerLine(input.get())) * 5),
              0);
  }
}

TEST(AlphaExtraction, OtherTypesComeBackAsTheSamePointer) {
  for (R_IMG_ENUM type : {R_IMG_BGR_24, R_IMG_ALPHA_8}) {
    SCOPED_TRACE(type);
    // Released from its RImagePtr because the call takes the image over; keeping both owners would
    // free it twice.
    _RIMAGE* input = MakeImage(type, 3, 3).release();
    RImagePtr result = ExtractAlphaIntoMaskedRIMAGE(input, 72);
    EXPECT_EQ(result.get(), input);  // and `result` now owns it
    EXPECT_FALSE(RIPAlphaPresent(result.get()));
  }
  // A null input gives null, not an empty image.
  EXPECT_EQ(ExtractAlphaIntoMaskedRIMAGE(nullptr, 72), nullptr);
}

}  // namespace
