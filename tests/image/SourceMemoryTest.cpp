// A huge source picture costs little memory: read for a model's limits, it is
// reduced while it is decoded and never held at its own size. A program of
// its own, so the peak it measures is only this test's.
#include <QelGenAI/ImageFiles.h>
#include <QelGenAI/SourceImage.h>
#include <QelUtils/Stream.h>
#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "../platform/TempFolder.h"
#include "ImageFixtures.h"
#include "ResidentMemory.h"

namespace ImageTest {
namespace {

constexpr int kSide = 11000;
constexpr int kSquare = 1000;  // a checkerboard of black and white squares
constexpr int64_t kMiB = 1 << 20;

uint8_t Grey(int x, int y) { return ((x / kSquare + y / kSquare) % 2) != 0 ? 255 : 0; }

void FillRow(int y, uint8_t* row) {
  for (int x = 0; x < kSide; ++x) row[x] = Grey(x, y);
}

// The growth of the peak resident memory while `work` runs; nullopt when
// the system gives no figure.
std::optional<int64_t> PeakGrowth(const std::function<void()>& work) {
  const std::optional<uint64_t> before = QelTest::ResidentBytes();
  const bool reset = before && QelTest::ResetPeakResident();
  work();
  const std::optional<uint64_t> peak = QelTest::PeakResidentBytes();
  if (!reset || !peak) return std::nullopt;
  return static_cast<int64_t>(*peak) - static_cast<int64_t>(*before);
}

void AppendToStream(png_structp png, png_bytep data, size_t length) {
  if (!static_cast<QelUtils::Stream*>(png_get_io_ptr(png))->Write(data, length)) png_error(png, "write");
}
void NoFlush(png_structp) {}

// Only trivially destructible locals: libpng may long-jump out.
bool WriteHugePngRows(png_structp png, png_infop info, std::vector<uint8_t>& row) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, kSide, kSide, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png, 0, PNG_FILTER_NONE);
  png_set_compression_level(png, 1);
  png_write_info(png, info);
  for (int y = 0; y < kSide; ++y) {
    FillRow(y, row.data());
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  return true;
}

// Written a row at a time, so the test itself never holds the picture.
bool WriteHugePng(const QelString& path) {
  QelUtils::Stream file = QelUtils::FileStream::Create(path.c_str());
  if (!file) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &file, &AppendToStream, &NoFlush);
  std::vector<uint8_t> row(kSide);
  const bool ok = WriteHugePngRows(png, info, row);
  png_destroy_write_struct(&png, &info);
  return ok;
}

bool WriteHugeJpeg(const QelString& path) {
  JpegSettings settings;
  settings.width = kSide;
  settings.height = kSide;
  settings.components = 1;
  settings.quality = 50;
  const std::vector<uint8_t> bytes = WriteJpegRows(settings, &FillRow);
  QelUtils::Stream file = QelUtils::FileStream::Create(path.c_str());
  return file && file.Write(bytes.data(), bytes.size());
}

using SourceMemoryTest = TempFolderTest;

TEST_F(SourceMemoryTest, HugePictureIsReadWithBoundedMemory) {
  struct Row {
    const char* name;
    const wchar_t* file;
    bool (*write)(const QelString&);
  };
  const Row rows[] = {{"PNG", L"huge.png", &WriteHugePng}, {"JPEG", L"huge.jpg", &WriteHugeJpeg}};
  AITools::RefImageConstraints limits;
  limits.max = 1024;
  limits.scaleFactor = 8;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const QelString path = PathOf(row.file);
    ASSERT_TRUE(row.write(path));
    AITools::FittedSource source;
    const std::optional<int64_t> growth = PeakGrowth([&] { source = AITools::ReadSourceImage(path, limits); });
    ASSERT_NE(source.image, nullptr) << QelToUtf8(source.error);
    EXPECT_EQ(source.originalWidth, kSide);
    EXPECT_EQ(RIPGetWidth(source.image.get()), 1024);
    EXPECT_EQ(RIPGetHeight(source.image.get()), 1024);
    // The picture at its own size would take 11000 * 11000 * 4 bytes, 462 MiB.
    if (growth && !QelTest::kAddressSanitizer) {
      std::printf("%s %d x %d read for max 1024: peak memory grew by %lld MiB\n", row.name, kSide, kSide,
                  static_cast<long long>(*growth / kMiB));
      EXPECT_LT(*growth, 48 * kMiB);
    }
    // The first square is black, the next one white.
    const int square = 1024 * kSquare / kSide;
    EXPECT_EQ(ReadPremultiplied(source.image.get(), square / 2, square / 2), (Rgba{0, 0, 0, 255}));
    EXPECT_NEAR(ReadPremultiplied(source.image.get(), square + square / 2, square / 2).g, 255, 3);

    if (std::getenv("QELGENAI_MEMORY_BASELINE") != nullptr) {
      // For comparison, the same file decoded whole.
      QelUtils::Stream file = QelUtils::FileStream::OpenForRead(path.c_str());
      std::vector<uint8_t> bytes(file.GetSize());
      ASSERT_TRUE(file.Read(bytes.data(), bytes.size()));
      const std::optional<int64_t> whole = PeakGrowth([&] { RImagePtr image = AITools::DecodeImageFile(bytes); });
      std::printf("%s decoded whole: peak memory grew by %lld MiB\n", row.name,
                  static_cast<long long>(whole.value_or(-kMiB) / kMiB));
    }
  }
}

}  // namespace
}  // namespace ImageTest
