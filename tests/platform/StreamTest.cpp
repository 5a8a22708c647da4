/*
 * Tests Stream, a value type that is either open or closed and converts to bool accordingly, over
 * files made by FileStream and memory borrowed by MemStream. Copies of a stream share one
 * underlying file, position and open state. Reads succeed only when all requested bytes are there,
 * and failures to open or close report the system's reason.
 */
#include <QelUtils/FileFaults.h>
#include <QelUtils/Stream.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "TempFolder.h"

namespace {

using QelUtils::FileStream;
using QelUtils::MemStream;
using QelUtils::Stream;

using StreamTest = TempFolderTest;

// Reads the whole stream from the start; a failed seek or read returns a marker text, so the
// comparison shows the failure.
std::string ReadAll(Stream& stream) {
  std::string bytes(stream.GetSize(), '\0');
  if (!stream.SetPosition(0) || !stream.Read(bytes.data(), bytes.size())) return "<read failed>";
  return bytes;
}

TEST_F(StreamTest, FileWritesReadsBackAndTruncatesOnCreate) {
  const QelString path = PathOf(L"data.bin");
  {
    Stream out = FileStream::Create(path.c_str());
    ASSERT_TRUE(out);
    ASSERT_TRUE(out.Write("hello world", 11));
    EXPECT_EQ(out.GetSize(), 11u);
    EXPECT_EQ(ReadAll(out), "hello world");
  }
  Stream in = FileStream::OpenForRead(path.c_str());
  ASSERT_TRUE(in);
  EXPECT_EQ(ReadAll(in), "hello world");
  EXPECT_FALSE(in.Write("x", 1)) << "opened for reading only";
  char buffer[4];
  ASSERT_TRUE(in.SetPosition(9));
  // Position 9 of 11 bytes leaves two, and a read of four fails as a whole rather than returning
  // part.
  EXPECT_FALSE(in.Read(buffer, 4)) << "only two bytes are left";

  // Creating over an existing file empties it.
  Stream again = FileStream::Create(path.c_str());
  ASSERT_TRUE(again);
  EXPECT_EQ(again.GetSize(), 0u);
}

TEST_F(StreamTest, CopiesSharePositionAndClose) {
  const QelString path = PathOf(L"shared.bin");
  Stream first = FileStream::Create(path.c_str());
  ASSERT_TRUE(first.Write("abcdef", 6));
  Stream second = first;
  ASSERT_TRUE(second.SetPosition(2));
  char c = 0;
  ASSERT_TRUE(first.Read(&c, 1));
  EXPECT_EQ(c, 'c');
  second.Close();
  // Closing through the copy closes the shared file for both.
  EXPECT_FALSE(first);
  EXPECT_FALSE(first.Read(&c, 1));
  EXPECT_EQ(first.GetSize(), 0u);
}

TEST_F(StreamTest, CloseReportsItsFailureAndReleasesTheFileAnyway) {
  Stream out = FileStream::Create(PathOf(L"lost.bin").c_str());
  ASSERT_TRUE(out.Write("abc", 3));
  Stream copy = out;
  // Arranges for the next single close to fail, so the copy's Close reports failure yet the shared
  // file is still released.
  QelUtils::FileFaults::FailNextCloses(1);
  EXPECT_FALSE(copy.Close());
  EXPECT_FALSE(out) << "released all the same";
  EXPECT_TRUE(out.Close()) << "closing a closed stream";
  Stream next = FileStream::Create(PathOf(L"kept.bin").c_str());
  ASSERT_TRUE(next.Write("abc", 3));
  EXPECT_TRUE(next.Close()) << "only one failure was asked for";
}

TEST_F(StreamTest, OpeningWhatIsNoReadableFileGivesAClosedStream) {
  const QelString missing = PathOf(L"missing.bin");
  const QelString inMissingFolder = PathOf(L"no/such/file");
  struct Row {
    const wchar_t* path;
    const char* reason;  // the system's words
  };
  const Row rows[] = {
      {missing.c_str(), "No such file or directory"},
      {m_folder.c_str(), "Is a directory"},
      {L"", "No such file or directory"},
      {nullptr, "No such file or directory"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path == nullptr ? "null" : QelToUtf8(row.path));
    EXPECT_FALSE(FileStream::OpenForRead(row.path));
    QelString reason;
    EXPECT_FALSE(FileStream::OpenForRead(row.path, reason));
    EXPECT_EQ(QelToUtf8(reason), row.reason);
  }
  // Seeded with a value, so the success case shows that reason is cleared.
  QelString reason = L"stale";
  ASSERT_TRUE(FileStream::Create(missing.c_str()));
  EXPECT_TRUE(FileStream::OpenForRead(missing.c_str(), reason));
  EXPECT_EQ(reason, L"") << "no reason for a success";
  EXPECT_FALSE(FileStream::Create(inMissingFolder.c_str()));
  EXPECT_FALSE(FileStream::Create(nullptr));
  Stream closed;
  EXPECT_FALSE(closed.Write("x", 1));
}

TEST(MemStreamTest, ReadsTheCallersBytesWithoutCopying) {
  char bytes[] = "0123456789";
  Stream stream = MemStream::OpenOnRef(bytes, 10);
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream.GetSize(), 10u);
  bytes[0] = 'X';  // visible through the stream: it refers, not copies
  char buffer[10];
  ASSERT_TRUE(stream.Read(buffer, 4));
  EXPECT_EQ(std::string(buffer, 4), "X123");
  EXPECT_FALSE(stream.Read(buffer, 7)) << "six bytes are left";
  EXPECT_FALSE(stream.Write("y", 1)) << "borrowed memory is read-only";
  EXPECT_TRUE(stream.SetPosition(10));
  // Seeking to the size is allowed and one past it is not; a zero-byte read at the end succeeds.
  EXPECT_FALSE(stream.SetPosition(11));
  EXPECT_TRUE(stream.Read(buffer, 0));
  // A null buffer is accepted only with length 0.
  EXPECT_TRUE(MemStream::OpenOnRef(nullptr, 0));
  EXPECT_FALSE(MemStream::OpenOnRef(nullptr, 1));
}

}  // namespace
