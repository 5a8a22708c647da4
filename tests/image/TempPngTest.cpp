// Temporary PNG files: the name handed back, the content, and that a failed
// write or close leaves nothing behind.
#include <QelUtils/FileFaults.h>
#include <QelUtils/Stream.h>
#include <QelUtils/SystemIO.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "ImageFixtures.h"
#include "ScopedVariable.h"
#include "image/PngEncoder.h"
#include "image/TempPng.h"

#if !defined(_WIN32)
#include <sys/resource.h>

#include <csignal>
#endif

using namespace ImageTest;
using AITools::SaveRIMAGEToTempPNG;

namespace {

// Points the temporary folder at a fresh folder of this test for its life.
class PrivateTempFolder {
 public:
  // m_folder is declared before m_variable, so it is built first and the variable's initializer
  // can read it; swapping the two declarations would hand the variable an empty path.
  PrivateTempFolder()
      : m_folder(SystemIO::Folder::CreateUnique(SystemIO::Path::GetTempFolder().c_str(), L"imagetest")),
        m_variable(SystemIO::Environment::TempFolderVariable(), QelToUtf8(m_folder)) {}
  // The body runs before the members are destroyed, so the folder is removed while the
  // temporary-folder variable still points at it.
  ~PrivateTempFolder() { SystemIO::Folder::RemoveAll(m_folder.c_str()); }
  const QelString& Path() const { return m_folder; }
  // Counts the entries directly inside the folder, files and subfolders alike, without descending;
  // it is how each test proves that no stray file was left.
  size_t CountFiles() const {
    return static_cast<size_t>(
        std::distance(std::filesystem::directory_iterator(QelToUtf8(m_folder)), std::filesystem::directory_iterator()));
  }

 private:
  QelString m_folder;
  QelTest::ScopedVariable m_variable;
};

// Gives an empty vector when the stream fails to open or read, so a comparison against the
// expected bytes fails rather than reading garbage.
std::vector<uint8_t> ReadFile(const QelString& path) {
  QelUtils::Stream stream = QelUtils::FileStream::OpenForRead(path.c_str());
  std::vector<uint8_t> bytes(static_cast<size_t>(stream.GetSize()));
  if (!stream || !stream.Read(bytes.data(), bytes.size())) return {};
  return bytes;
}

// The saved file must match a fresh encode of the same image byte for byte, and exactly one file
// may exist, so the save leaves no side files behind.
TEST(TempPng, WritesTheEncodedImageUnderTheGivenName) {
  PrivateTempFolder folder;
  ASSERT_FALSE(folder.Path().empty());
  RImagePtr image = MakeImage(R_IMG_BGRA_32, 20, 10);
  FillImage(image.get(), MakeNoisePicture(20, 10, true, 4));
  const QelString name = SaveRIMAGEToTempPNG(image.get());
  ASSERT_FALSE(name.empty());
  // In the temporary folder, with no extension added to the utility's name.
  EXPECT_EQ(name.rfind(folder.Path(), 0), 0u);
  EXPECT_EQ(name.find(L".png"), QelString::npos);
  const AITools::PngData png = AITools::EncodeRIMAGEToPNG(image.get(), 20, 10);
  EXPECT_EQ(ReadFile(name), std::vector<uint8_t>(png.Data(), png.Data() + png.Size()));
  EXPECT_EQ(folder.CountFiles(), 1u);
}

// A null image and an alpha-only image both count as nothing to encode; no file may be created
// before that is known.
TEST(TempPng, NothingToEncodeCreatesNoFile) {
  PrivateTempFolder folder;
  RImagePtr alphaOnly = MakeImage(R_IMG_ALPHA_8, 4, 4);
  EXPECT_TRUE(SaveRIMAGEToTempPNG(nullptr).empty());
  EXPECT_TRUE(SaveRIMAGEToTempPNG(alphaOnly.get()).empty());
  EXPECT_EQ(folder.CountFiles(), 0u);
}

TEST(TempPng, FailedWriteLeavesNothingBehind) {
#if defined(_WIN32)
  GTEST_SKIP() << "needs a file size limit";
#else
  PrivateTempFolder folder;
  RImagePtr image = MakeImage(R_IMG_BGRA_32, 64, 64);
  FillImage(image.get(), MakeNoisePicture(64, 64, false, 5));
  // Files may not grow past 100 bytes: the name's file is created, the PNG
  // write fails part-way.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of ending the
  // process.
  const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 100;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const QelString name = SaveRIMAGEToTempPNG(image.get());
  // The limit and the handler are restored straight after the call, before anything else in the
  // process writes a file.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previousHandler);
  EXPECT_TRUE(name.empty());
  EXPECT_EQ(folder.CountFiles(), 0u);
#endif
}

TEST(TempPng, FailedCloseLeavesNothingBehind) {
  PrivateTempFolder folder;
  RImagePtr image = MakeImage(R_IMG_BGRA_32, 8, 8);
  FillImage(image.get(), MakeNoisePicture(8, 8, false, 6));
  // Every write succeeds; the file system reports the loss only at close.
  QelUtils::FileFaults::FailNextCloses(1);
  const QelString name = SaveRIMAGEToTempPNG(image.get());
  QelUtils::FileFaults::FailNextCloses(0);
  EXPECT_TRUE(name.empty());
  EXPECT_EQ(folder.CountFiles(), 0u);
}

// The variable now names a subfolder that is never created, so the save has nowhere to put its
// file; the count shows nothing landed in the parent either.
TEST(TempPng, UnusableTemporaryFolderGivesEmpty) {
  PrivateTempFolder folder;
  const std::string missing = QelToUtf8(folder.Path()) + "/missing";
  SystemIO::Environment::Set(SystemIO::Environment::TempFolderVariable(), missing);
  RImagePtr image = MakeImage(R_IMG_BGRA_32, 4, 4);
  EXPECT_TRUE(SaveRIMAGEToTempPNG(image.get()).empty());
  EXPECT_EQ(folder.CountFiles(), 0u);
}

}  // namespace
