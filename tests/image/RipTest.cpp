// The raster library: creation limits, layouts, conversions, alpha
// operations, scaling, flips and ownership.
#include <gtest/gtest.h>

#include <cstring>

#include "ImageFixtures.h"

using namespace ImageTest;

namespace {

// Each row goes through both creation functions, which must agree on success and failure.
TEST(RipCreate, SizesTypesAndCreationValues) {
  struct Row {
    const char* name;
    R_IMG_ENUM type;
    int width, height, creation;
    bool created;
    int bytesPerLine;
  };
  // Line lengths are padded to a multiple of 4 bytes: 3 BGR pixels take 9 bytes and get 12, and 5
  // alpha bytes get 8. The limits are 32,768 on a side and 32768 x 4096 pixels in all.
  const Row kRows[] = {
      {"bgra 3 wide", R_IMG_BGRA_32, 3, 2, 2, true, 12},
      {"rgba 3 wide", R_IMG_RGBA_32, 3, 2, 2, true, 12},
      {"bgr padded to 4", R_IMG_BGR_24, 3, 2, 2, true, 12},
      {"bgr 4 wide", R_IMG_BGR_24, 4, 1, 2, true, 12},
      {"alpha padded to 4", R_IMG_ALPHA_8, 5, 1, 2, true, 8},
      {"widest and tallest at the pixel limit", R_IMG_ALPHA_8, 32768, 4096, 2, true, 32768},
      {"one row over the pixel limit", R_IMG_ALPHA_8, 32768, 4097, 2, false, 0},
      {"wider than the side limit", R_IMG_ALPHA_8, 32769, 1, 2, false, 0},
      {"taller than the side limit", R_IMG_ALPHA_8, 1, 32769, 2, false, 0},
      {"zero width", R_IMG_BGRA_32, 0, 5, 2, false, 0},
      {"negative height", R_IMG_BGRA_32, 5, -1, 2, false, 0},
      {"overflowing product", R_IMG_BGRA_32, 0x7FFFFFFF, 0x7FFFFFFF, 2, false, 0},
      {"unknown type", static_cast<R_IMG_ENUM>(5), 4, 4, 2, false, 0},
      {"uncleared pixels", R_IMG_BGRA_32, 4, 4, 0, true, 16},
      {"unknown creation value", R_IMG_BGRA_32, 4, 4, 1, false, 0},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    RImagePtr image(RIPCreateImageEx(row.type, row.width, row.height, 0, 0, row.creation, nullptr, nullptr, nullptr));
    RImagePtr image2(RIPCreateImageEx2(row.type, row.width, row.height, 0, 0, row.creation, nullptr, nullptr, nullptr));
    ASSERT_EQ(image != nullptr, row.created);
    ASSERT_EQ(image2 != nullptr, row.created);
    // A refused image leaves nothing to inspect.
    if (!row.created) continue;
    EXPECT_EQ(RIPGetWidth(image.get()), row.width);
    EXPECT_EQ(RIPGetHeight(image.get()), row.height);
    EXPECT_EQ(RIPGetImageType(image.get()), row.type);
    EXPECT_EQ(RIPGetBytesPerLine(image.get()), row.bytesPerLine);
    // The last pixel is addressable, and zero unless left uncleared.
    const uint8_t* last = RIPGetImageDataPtr(image.get(), row.width - 1, row.height - 1);
    // Creation value 0 leaves the pixels uncleared, so the zero check is made only for value 2.
    ASSERT_NE(last, nullptr);
    if (row.creation == 2) {
      EXPECT_EQ(last[0], 0);
    }
    // One past the last column or row gives null rather than an address.
    EXPECT_EQ(RIPGetImageDataPtr(image.get(), row.width, 0), nullptr);
    EXPECT_EQ(RIPGetImageDataPtr(image.get(), 0, row.height), nullptr);
  }
}

TEST(RipCreate, HeaderUsesCallerMemoryAndLeavesIt) {
  // Caller memory filled with 7, so the check after reset shows whether the memory was freed or
  // cleared.
  std::vector<uint8_t> memory(4 * 3 * 2, 7);
  RImagePtr header(RIPCreateImageHeader(R_IMG_BGRA_32, 3, 2, 0, 0, memory.data()));
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(RIPGetImageDataPtr(header.get(), 0, 0), memory.data());
  // Row 1 starts 12 bytes on: 3 BGRA pixels with no padding, and y here counts buffer rows
  // directly.
  EXPECT_EQ(RIPGetImageDataPtr(header.get(), 0, 1), memory.data() + 12);
  header.reset();  // ASan reports a free of memory it does not own
  // Destroying the header leaves the caller's bytes as they were.
  EXPECT_EQ(memory[0], 7);
  // A header without memory is refused.
  EXPECT_EQ(RIPCreateImageHeader(R_IMG_BGRA_32, 3, 2, 0, 0, nullptr), nullptr);
}

TEST(RipCreate, ResolutionIsKept) {
  RImagePtr image = MakeImage(R_IMG_BGR_24, 2, 2, 300);
  int x = 0, y = 0;
  ASSERT_TRUE(RIPGetResolution(image.get(), &x, &y));
  EXPECT_EQ(x, 300);
  EXPECT_EQ(y, 300);
}

// Every premultiplied value divides back to round(c * 255 / a), from both
// 32-bit orders; rows of 256 go through the vector path, and the 259-wide
// image puts the last pixels through the scalar tail.
TEST(RipConvert, DividingOutAlphaIsExactForEveryPair) {
  // Red sits at byte 0 for RGBA and at byte 2 for BGRA; blue takes the other end, at 2 - red.
  for (R_IMG_ENUM type : {R_IMG_BGRA_32, R_IMG_RGBA_32}) {
    SCOPED_TRACE(type);
    const int red = type == R_IMG_RGBA_32 ? 0 : 2;
    // The row number is the alpha, so each row holds one alpha; columns 0-255 sweep every colour
    // value, and columns 256-258 use c = a.
    RImagePtr source = MakeImage(type, 259, 256);
    for (int a = 0; a < 256; ++a) {
      for (int x = 0; x < 259; ++x) {
        const int c = x < 256 ? x : a;
        uint8_t* p = RIPGetImageDataPtr(source.get(), x, a);
        p[red] = static_cast<uint8_t>(c);
        p[1] = static_cast<uint8_t>(255 - c);
        // Three unrelated channels, so a swapped channel shows.
        p[2 - red] = static_cast<uint8_t>(c / 2);
        p[3] = static_cast<uint8_t>(a);
      }
    }
    RImagePtr straight = MakeImage(R_IMG_BGR_24, 259, 256);
    // A copy into BGR_24 divides the alpha out.
    ASSERT_TRUE(RIPStretchBlitInContext(nullptr, straight.get(), 0, 0, 259, 256, nullptr, source.get(), 0, 0, 259, 256,
                                        nullptr, RIPROP_COPY));
    // Colour above alpha is taken as alpha before dividing, which keeps results at most 255: c =
    // 200, a = 100 gives (25500 + 50) / 100 = 255, and c = 50 gives (12750 + 50) / 100 = 128.
    auto expected = [](int c, int a) { return a == 0 ? 0 : ((c < a ? c : a) * 255 + a / 2) / a; };
    for (int a = 0; a < 256; ++a) {
      for (int x = 0; x < 259; ++x) {
        const int c = x < 256 ? x : a;
        const uint8_t* p = RIPGetImageDataPtr(straight.get(), x, a);
        ASSERT_EQ(p[2], expected(c, a)) << "c=" << c << " a=" << a;
        ASSERT_EQ(p[1], expected(255 - c, a)) << "c=" << c << " a=" << a;
        ASSERT_EQ(p[0], expected(c / 2, a)) << "c=" << c << " a=" << a;
      }
    }
  }
}

// Runs of opaque or clear pixels may be moved without dividing; a run with
// a single other pixel must still divide that pixel by its own alpha, and a
// clear pixel gives black whatever its colour bytes hold.
TEST(RipConvert, MixedRunsDivideEachPixelByItsOwnAlpha) {
  // Wide enough to hold long runs on both sides of each odd pixel.
  constexpr int kWidth = 160;
  const struct {
    const char* name;
    int (*alpha)(int x);
  } kRows[] = {
      {"opaque with one soft pixel", [](int x) { return x == 37 ? 128 : 255; }},
      {"clear with one soft pixel", [](int x) { return x == 70 ? 77 : 0; }},
      {"opaque with one clear pixel", [](int x) { return x == 100 ? 0 : 255; }},
      {"half opaque, half clear", [](int x) { return x % 64 < 32 ? 255 : 0; }},
      {"all opaque", [](int) { return 255; }},
      {"all clear", [](int) { return 0; }},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    RImagePtr source = MakeImage(R_IMG_BGRA_32, kWidth, 1);
    for (int x = 0; x < kWidth; ++x) {
      uint8_t* p = RIPGetImageDataPtr(source.get(), x, 0);
      p[0] = static_cast<uint8_t>(x);
      p[1] = static_cast<uint8_t>(3 * x);
      p[2] = static_cast<uint8_t>(200 - x);
      // The colour bytes are not limited by alpha, so values above it reach the division and are
      // expected clamped.
      p[3] = static_cast<uint8_t>(row.alpha(x));
    }
    RImagePtr straight = MakeImage(R_IMG_BGR_24, kWidth, 1);
    ASSERT_TRUE(RIPStretchBlitInContext(nullptr, straight.get(), 0, 0, kWidth, 1, nullptr, source.get(), 0, 0, kWidth,
                                        1, nullptr, RIPROP_COPY));
    auto expected = [](int c, int a) { return a == 0 ? 0 : ((c < a ? c : a) * 255 + a / 2) / a; };
    for (int x = 0; x < kWidth; ++x) {
      const uint8_t* in = RIPGetImageDataPtr(source.get(), x, 0);
      const uint8_t* out = RIPGetImageDataPtr(straight.get(), x, 0);
      // Every channel is checked against its own pixel's alpha, which catches a run that divided
      // by a neighbour's alpha.
      for (int c = 0; c < 3; ++c) ASSERT_EQ(out[c], expected(in[c], in[3])) << "x=" << x << " channel " << c;
    }
  }
}

TEST(RipConvert, CopyBetweenColourTypesAtEqualSize) {
  // One straight pixel with partial alpha and its premultiplied form.
  const Rgba straight{200, 100, 50, 51};  // 51 = 255 / 5 divides back exactly
  // Each channel of `straight` premultiplied: 200 * 51 / 255 = 40, 100 gives 20, and 50 gives 10.
  const Rgba premultiplied{40, 20, 10, 51};
  struct Row {
    const char* name;
    R_IMG_ENUM from, to;
    Rgba expected;  // read back as straight for type 1, premultiplied otherwise
  };
  const Row kRows[] = {
      {"bgra to rgba keeps premultiplied colour", R_IMG_BGRA_32, R_IMG_RGBA_32, premultiplied},
      {"rgba to bgra", R_IMG_RGBA_32, R_IMG_BGRA_32, premultiplied},
      {"bgra to bgra", R_IMG_BGRA_32, R_IMG_BGRA_32, premultiplied},
      {"bgra to bgr divides alpha out", R_IMG_BGRA_32, R_IMG_BGR_24, Rgba{200, 100, 50, 255}},
      {"rgba to bgr divides alpha out", R_IMG_RGBA_32, R_IMG_BGR_24, Rgba{200, 100, 50, 255}},
      {"bgr to bgra is opaque", R_IMG_BGR_24, R_IMG_BGRA_32, Rgba{200, 100, 50, 255}},
      {"bgr to rgba is opaque", R_IMG_BGR_24, R_IMG_RGBA_32, Rgba{200, 100, 50, 255}},
      {"bgr to bgr", R_IMG_BGR_24, R_IMG_BGR_24, Rgba{200, 100, 50, 255}},
  };
  Picture picture{3, 2, std::vector<Rgba>(6, straight)};
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    RImagePtr from = MakeImage(row.from, 3, 2);
    RImagePtr to = MakeImage(row.to, 3, 2);
    FillImage(from.get(), picture);
    ASSERT_TRUE(
        RIPStretchBlitInContext(nullptr, to.get(), 0, 0, 3, 2, nullptr, from.get(), 0, 0, 3, 2, nullptr, RIPROP_COPY));
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < 3; ++x) {
        // BGR_24 has no alpha byte, so its three bytes are read directly and compared as opaque.
        if (row.to == R_IMG_BGR_24) {
          const uint8_t* p = PixelAt(to.get(), x, y);
          EXPECT_EQ((Rgba{p[2], p[1], p[0], 255}), row.expected);
        } else {
          EXPECT_EQ(ReadPremultiplied(to.get(), x, y), row.expected);
        }
      }
    }
  }
}

TEST(RipAlphaOps, AlphaImageIntoAlphaByteAndBack) {
  // Destination starts with straight colour 200 at alpha 255 and at alpha 100.
  RImagePtr colour = MakeImage(R_IMG_BGRA_32, 2, 1);
  // FillImage stores the second pixel premultiplied: (200 * 100 + 127) / 255 = 78.
  FillImage(colour.get(), Picture{2, 1, {Rgba{200, 200, 200, 255}, Rgba{200, 200, 200, 100}}});
  RImagePtr alpha = MakeImage(R_IMG_ALPHA_8, 2, 1);
  PixelAt(alpha.get(), 0, 0)[0] = 64;
  PixelAt(alpha.get(), 1, 0)[0] = 0;
  // The straight colour is kept and premultiplied again by the new alpha: 200 at alpha 64 becomes
  // 50, and alpha 0 clears the pixel to all zero.
  ASSERT_TRUE(RIPStretchBlitInContext(nullptr, colour.get(), 0, 0, 2, 1, nullptr, alpha.get(), 0, 0, 2, 1, nullptr,
                                      RIPROP_ALPHA_INTO_ALPHA_BYTE));
  EXPECT_EQ(ReadPremultiplied(colour.get(), 0, 0),
            (Rgba{Premultiply(200, 64), Premultiply(200, 64), Premultiply(200, 64), 64}));
  EXPECT_EQ(ReadPremultiplied(colour.get(), 1, 0), (Rgba{0, 0, 0, 0}));

  // And the alpha byte back out, from both 32-bit types.
  for (R_IMG_ENUM type : {R_IMG_BGRA_32, R_IMG_RGBA_32}) {
    RImagePtr source = MakeImage(type, 2, 1);
    FillImage(source.get(), Picture{2, 1, {Rgba{1, 2, 3, 77}, Rgba{4, 5, 6, 255}}});
    RImagePtr extracted = MakeImage(R_IMG_ALPHA_8, 2, 1);
    ASSERT_TRUE(RIPStretchBlitInContext(nullptr, extracted.get(), 0, 0, 2, 1, nullptr, source.get(), 0, 0, 2, 1,
                                        nullptr, RIPROP_ALPHA_BYTE_INTO_ALPHA));
    EXPECT_EQ(PixelAt(extracted.get(), 0, 0)[0], 77);
    // An opaque source pixel gives 255.
    EXPECT_EQ(PixelAt(extracted.get(), 1, 0)[0], 255);
  }
}

// The destination starts zeroed and the source is filled with 0x55, so any byte written before a
// refusal shows; each refusal must return 0.
TEST(RipBlit, UnsupportedRequestsReturnZeroAndChangeNothing) {
  struct Row {
    const char* name;
    R_IMG_ENUM to, from;
    RIPROP op;
    int dx, dw, sw;
  };
  // A value outside the known operations.
  const RIPROP kUnknown = static_cast<RIPROP>(0x12345678);
  const Row kRows[] = {
      {"unknown operation", R_IMG_BGRA_32, R_IMG_BGRA_32, kUnknown, 0, 4, 4},
      {"alpha image copied into colour", R_IMG_BGRA_32, R_IMG_ALPHA_8, RIPROP_COPY, 0, 4, 4},
      {"colour copied into alpha image", R_IMG_ALPHA_8, R_IMG_BGRA_32, RIPROP_COPY, 0, 4, 4},
      {"alpha byte from a type without one", R_IMG_ALPHA_8, R_IMG_BGR_24, RIPROP_ALPHA_BYTE_INTO_ALPHA, 0, 4, 4},
      {"alpha byte into an alpha image", R_IMG_ALPHA_8, R_IMG_ALPHA_8, RIPROP_ALPHA_INTO_ALPHA_BYTE, 0, 4, 4},
      {"alpha byte into type 1", R_IMG_BGR_24, R_IMG_ALPHA_8, RIPROP_ALPHA_INTO_ALPHA_BYTE, 0, 4, 4},
      {"destination rectangle past the edge", R_IMG_BGRA_32, R_IMG_BGRA_32, RIPROP_COPY, 1, 4, 4},
      {"empty destination rectangle", R_IMG_BGRA_32, R_IMG_BGRA_32, RIPROP_COPY, 0, 0, 4},
      {"source rectangle past the edge", R_IMG_BGRA_32, R_IMG_BGRA_32, RIPROP_COPY, 0, 4, 5},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    RImagePtr to = MakeImage(row.to, 4, 4);
    RImagePtr from = MakeImage(row.from, 4, 4);
    std::memset(RIPGetImageDataPtr(from.get(), 0, 0), 0x55, static_cast<size_t>(RIPGetBytesPerLine(from.get())) * 4);
    // Rows that differ only in dx, dw or sw test rectangle checks, with types that would otherwise
    // be accepted.
    EXPECT_EQ(RIPStretchBlitInContext(nullptr, to.get(), row.dx, 0, row.dw, 4, nullptr, from.get(), 0, 0, row.sw, 4,
                                      nullptr, row.op),
              0);
    const uint8_t* p = RIPGetImageDataPtr(to.get(), 0, 0);
    for (int i = 0; i < RIPGetBytesPerLine(to.get()) * 4; ++i) {
      ASSERT_EQ(p[i], 0) << "byte " << i;
    }
  }
  // The same image as source and destination is refused.
  RImagePtr image = MakeImage(R_IMG_BGRA_32, 4, 4);
  EXPECT_EQ(
      RIPStretchBlitInContext(nullptr, image.get(), 0, 0, 4, 4, nullptr, image.get(), 0, 0, 4, 4, nullptr, RIPROP_COPY),
      0);
}

// A column pattern with one white column in every `period`, reduced by
// `period`, must average to 255 / period everywhere: sampling would give
// black or white.
TEST(RipScale, ReducingAveragesEveryCoveredPixel) {
  struct Row {
    const char* name;
    R_IMG_ENUM type;
    int period;
  };
  const Row kRows[] = {
      {"bgra by 2", R_IMG_BGRA_32, 2}, {"bgra by 3", R_IMG_BGRA_32, 3}, {"bgra by 4", R_IMG_BGRA_32, 4},
      {"bgr by 4", R_IMG_BGR_24, 4},   {"rgba by 5", R_IMG_RGBA_32, 5}, {"alpha by 4", R_IMG_ALPHA_8, 4},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    // The size is 12 times the period, so each of the 12 output pixels covers exactly one white
    // column per row.
    const int size = 12 * row.period;
    Picture picture{size, size, std::vector<Rgba>(static_cast<size_t>(size) * size)};
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        const uint8_t v = x % row.period == 0 ? 255 : 0;
        picture.At(x, y) = row.type == R_IMG_ALPHA_8 ? Rgba{0, 0, 0, v} : Rgba{v, v, v, 255};
      }
    }
    RImagePtr source = MakeImage(row.type, size, size);
    FillImage(source.get(), picture);
    RImagePtr reduced = MakeImage(row.type, 12, 12);
    ASSERT_TRUE(RIPStretchBlitInContext(nullptr, reduced.get(), 0, 0, 12, 12, nullptr, source.get(), 0, 0, size, size,
                                        nullptr, RIPROP_COPY));
    // For example, a period of 3 gives 85; a tolerance of 2 allows for rounding in the averaging.
    const int expected = 255 / row.period;
    for (int y = 0; y < 12; ++y) {
      for (int x = 0; x < 12; ++x) {
        const uint8_t* p = PixelAt(reduced.get(), x, y);
        ASSERT_NEAR(p[0], expected, 2) << "x=" << x << " y=" << y;
        if (row.type != R_IMG_ALPHA_8) {
          ASSERT_NEAR(p[1], expected, 2);
          ASSERT_NEAR(p[2], expected, 2);
        }
        // Averaging opaque pixels must keep the alpha byte at 255.
        if (row.type == R_IMG_BGRA_32 || row.type == R_IMG_RGBA_32) {
          ASSERT_EQ(p[3], 255);
        }
      }
    }
  }
}

TEST(RipScale, ExtremeReductionsAreAveragedUpToTheLimit) {
  // 8192 -> 1 is the largest reduction: it averages the whole row.
  for (int width : {8192, 8193}) {
    SCOPED_TRACE(width);
    RImagePtr row = MakeImage(R_IMG_ALPHA_8, width, 1);
    // Even columns are white: 4096 of 8192 at 255.
    for (int x = 0; x < width; x += 2) RIPGetImageDataPtr(row.get(), x, 0)[0] = 255;
    RImagePtr dot = MakeImage(R_IMG_ALPHA_8, 1, 1);
    const int done = RIPStretchBlitInContext(nullptr, dot.get(), 0, 0, 1, 1, nullptr, row.get(), 0, 0, width, 1,
                                             nullptr, RIPROP_COPY);
    EXPECT_EQ(done != 0, width == 8192);
    EXPECT_NEAR(RIPGetImageDataPtr(dot.get(), 0, 0)[0], width == 8192 ? 127 : 0, 2);
  }
}

TEST(RipScale, EnlargingInterpolatesAndKeepsEdges) {
  // Two pixels, black and white, stretched to 8 wide and 3 high: a ramp that
  // starts black and ends white, the same on every row.
  RImagePtr source = MakeImage(R_IMG_BGRA_32, 2, 1);
  FillImage(source.get(), Picture{2, 1, {Rgba{0, 0, 0, 255}, Rgba{255, 255, 255, 255}}});
  // A BGRA_32 source goes into both a 32-bit and a 24-bit destination.
  for (R_IMG_ENUM type : {R_IMG_BGRA_32, R_IMG_BGR_24}) {
    SCOPED_TRACE(type);
    RImagePtr wide = MakeImage(type, 8, 3);
    ASSERT_TRUE(RIPStretchBlitInContext(nullptr, wide.get(), 0, 0, 8, 3, nullptr, source.get(), 0, 0, 2, 1, nullptr,
                                        RIPROP_COPY));
    for (int y = 0; y < 3; ++y) {
      SCOPED_TRACE(y);
      // Byte 1 is green in both BGR_24 and BGRA_32, so one index serves both types.
      EXPECT_EQ(PixelAt(wide.get(), 0, y)[1], 0);
      EXPECT_EQ(PixelAt(wide.get(), 7, y)[1], 255);
      for (int x = 1; x < 8; ++x) {
        // Values never fall from left to right, so the ramp runs one way.
        EXPECT_GE(PixelAt(wide.get(), x, y)[1], PixelAt(wide.get(), x - 1, y)[1]);
      }
      // A middle column strictly between the ends shows interpolation rather than nearest-pixel
      // copying.
      const int middle = PixelAt(wide.get(), 3, y)[1];
      EXPECT_GT(middle, 0);
      EXPECT_LT(middle, 255);
    }
  }
}

TEST(RipScale, StretchToTypeOneDividesOutAlpha) {
  // Premultiplied half-transparent red scaled into type 1 comes out full red.
  RImagePtr source = MakeImage(R_IMG_BGRA_32, 4, 4);
  // Premultiplied red is (255 * 128 + 127) / 255 = 128, and dividing gives (128 * 255 + 64) / 128
  // = 255 again.
  FillImage(source.get(), Picture{4, 4, std::vector<Rgba>(16, Rgba{255, 0, 0, 128})});
  RImagePtr straight = MakeImage(R_IMG_BGR_24, 7, 2);
  ASSERT_TRUE(RIPStretchBlitInContext(nullptr, straight.get(), 0, 0, 7, 2, nullptr, source.get(), 0, 0, 4, 4, nullptr,
                                      RIPROP_COPY));
  for (int x = 0; x < 7; ++x) {
    // Checks the bottom output row.
    const uint8_t* p = PixelAt(straight.get(), x, 1);
    EXPECT_EQ(p[2], 255);
    EXPECT_EQ(p[0], 0);
  }
}

TEST(RipFlip, ReversesRowsOfImageAndAttachedAlpha) {
  RImagePtr image = MakeImage(R_IMG_BGR_24, 2, 3);
  RImagePtr alpha = MakeImage(R_IMG_ALPHA_8, 2, 3);
  for (int y = 0; y < 3; ++y) {
    // Raw buffer rows get 10, 11 and 12 in the image and 20 to 22 in the alpha, so after the flip
    // row y holds 12 - y and 22 - y.
    RIPGetImageDataPtr(image.get(), 0, y)[0] = static_cast<uint8_t>(10 + y);
    RIPGetImageDataPtr(alpha.get(), 1, y)[0] = static_cast<uint8_t>(20 + y);
  }
  // After a successful set, the image owns the alpha image.
  ASSERT_TRUE(RIPSetAlpha(nullptr, nullptr, image.get(), alpha.release(), nullptr));
  ASSERT_TRUE(RIPFlipImage(nullptr, image.get(), nullptr));
  for (int y = 0; y < 3; ++y) {
    EXPECT_EQ(RIPGetImageDataPtr(image.get(), 0, y)[0], 12 - y);
    EXPECT_EQ(RIPGetImageDataPtr(RIPGetAlpha(image.get()), 1, y)[0], 22 - y);
  }
}

TEST(RipAlpha, AttachReplaceDetachAndRejects) {
  RImagePtr image = MakeImage(R_IMG_BGR_24, 4, 4);
  EXPECT_FALSE(RIPAlphaPresent(image.get()));
  _RIMAGE* first = MakeImage(R_IMG_ALPHA_8, 4, 4).release();
  ASSERT_TRUE(RIPSetAlpha(nullptr, nullptr, image.get(), first, nullptr));
  EXPECT_TRUE(RIPAlphaPresent(image.get()));
  EXPECT_EQ(RIPGetAlpha(image.get()), first);

  // Rejected alpha images are destroyed by the call (ASan checks for leaks)
  // and leave the attached one in place.
  EXPECT_FALSE(RIPSetAlpha(nullptr, nullptr, image.get(), MakeImage(R_IMG_ALPHA_8, 3, 4).release(), nullptr));
  // Wrong type and null target are both refused, as is the 3 x 4 size mismatch before them.
  EXPECT_FALSE(RIPSetAlpha(nullptr, nullptr, image.get(), MakeImage(R_IMG_BGRA_32, 4, 4).release(), nullptr));
  EXPECT_FALSE(RIPSetAlpha(nullptr, nullptr, nullptr, MakeImage(R_IMG_ALPHA_8, 4, 4).release(), nullptr));
  EXPECT_EQ(RIPGetAlpha(image.get()), first);
  // Neither the image itself nor the attached alpha image is freed by a
  // repeated or self attach (ASan would report the use after free).
  EXPECT_FALSE(RIPSetAlpha(nullptr, nullptr, image.get(), image.get(), nullptr));
  // Attaching the alpha image that is already attached succeeds and keeps it usable.
  EXPECT_TRUE(RIPSetAlpha(nullptr, nullptr, image.get(), first, nullptr));
  EXPECT_EQ(RIPGetWidth(RIPGetAlpha(image.get())), 4);

  // Replacing hands the old one back when asked.
  _RIMAGE* previous = nullptr;
  // `previous` receives the detached image, which the caller then owns.
  ASSERT_TRUE(RIPSetAlpha(&previous, nullptr, image.get(), MakeImage(R_IMG_ALPHA_8, 4, 4).release(), nullptr));
  EXPECT_EQ(previous, first);
  RImagePtr ownedPrevious(previous);
  // A null alpha detaches the current one.
  ASSERT_TRUE(RIPSetAlpha(nullptr, nullptr, image.get(), nullptr, nullptr));
  EXPECT_FALSE(RIPAlphaPresent(image.get()));
}

TEST(RipDuplicate, DeepCopyIsIndependentAndHeaderShares) {
  RImagePtr image = MakeImage(R_IMG_BGRA_32, 3, 3);
  RIPGetImageDataPtr(image.get(), 1, 1)[0] = 9;
  ASSERT_TRUE(RIPSetAlpha(nullptr, nullptr, image.get(), MakeImage(R_IMG_ALPHA_8, 3, 3).release(), nullptr));
  // false makes a deep copy with its own pixels and its own alpha image; true makes a header over
  // the same pixels.
  RImagePtr copy(RIPDuplicateImage(image.get(), false));
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(RIPGetImageDataPtr(copy.get(), 0, 0), RIPGetImageDataPtr(image.get(), 0, 0));
  EXPECT_EQ(RIPGetImageDataPtr(copy.get(), 1, 1)[0], 9);
  ASSERT_TRUE(RIPAlphaPresent(copy.get()));
  EXPECT_NE(RIPGetAlpha(copy.get()), RIPGetAlpha(image.get()));
  RImagePtr header(RIPDuplicateImage(image.get(), true));
  EXPECT_EQ(RIPGetImageDataPtr(header.get(), 0, 0), RIPGetImageDataPtr(image.get(), 0, 0));
  // Destroying the source leaves the deep copy's pixels readable.
  image.reset();
  EXPECT_EQ(RIPGetImageDataPtr(copy.get(), 1, 1)[0], 9);
}

}  // namespace
