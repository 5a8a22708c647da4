/*
 * Tests the SystemIO helpers in a temporary test folder: temporary file names, unique private
 * folders, removal of folder trees, atomic writes and the writability check. GetTempFileNameW both
 * names and creates an empty file that only the owner may read and write. A later
 * FileStream::Create of that name must open only that same file, refusing anything put under the
 * name in between. Permission checks run only where kModeBits is set, and symbolic-link cases only
 * where kSymbolicLinks is set.
 */
#include <QelUtils/Stream.h>
#include <QelUtils/SystemIO.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>

#include "FileModes.h"
#include "TempFolder.h"

namespace {

namespace fs = std::filesystem;
using SystemIOTest = TempFolderTest;

// Converts through UTF-8, so std::filesystem sees the path the library was given.
fs::path Native(const QelString& path) { return fs::path(QelToUtf8(path)); }

using QelTest::kModeBits;

#ifdef _WIN32
// mingw's std::filesystem cannot make symbolic links (and Windows allows
// them only with a privilege).
constexpr bool kSymbolicLinks = false;
// The library holds a created file so that it cannot be deleted or renamed
// until its name is opened.
constexpr bool kHeldNamesMayStayTaken = true;
#else
constexpr bool kSymbolicLinks = true;
constexpr bool kHeldNamesMayStayTaken = false;
#endif

// How many files and other handles the process holds open.
std::optional<long> OpenHandles() {
#ifdef _WIN32
  DWORD count = 0;
  if (!GetProcessHandleCount(GetCurrentProcess(), &count)) return std::nullopt;
  return static_cast<long>(count);
#else
  // Elsewhere the count is the number of entries in /proc/self/fd, one per open descriptor; where
  // that folder is missing, no count is given.
  const fs::path descriptors = "/proc/self/fd";
  std::error_code ec;
  if (!fs::is_directory(descriptors, ec)) return std::nullopt;
  return static_cast<long>(std::distance(fs::directory_iterator(descriptors), fs::directory_iterator()));
#endif
}

// Whether `name` is a file directly in `folder` whose name starts with `prefix`.
bool NamedIn(const QelString& name, const QelString& folder, const std::string& prefix) {
  const fs::path path = Native(name);
  // rfind from position 0 matches only at the start, so this tests that the file name begins with
  // prefix.
  return path.parent_path() == Native(folder) && path.filename().string().rfind(prefix, 0) == 0;
}

TEST_F(SystemIOTest, TempNamesAreUniqueAndClaimedForTheOwnerOnly) {
  std::set<QelString> names;
  for (int i = 0; i < 200; ++i) {
    // 200 names in a row must all differ and keep the given prefix and suffix.
    const QelString name = SystemIO::Path::GetTempFileNameW(m_folder.c_str(), L"img", L".png");
    ASSERT_FALSE(name.empty());
    EXPECT_TRUE(names.insert(name).second) << QelToUtf8(name);
    EXPECT_TRUE(NamedIn(name, m_folder, "img")) << QelToUtf8(name);
    EXPECT_EQ(name.substr(name.size() - 4), L".png");
    // Created when handed out: an empty regular file, owner read/write only.
    const fs::file_status status = fs::symlink_status(Native(name));
    // symlink_status does not follow links, so a link put under the name would not pass as a
    // regular file.
    ASSERT_EQ(status.type(), fs::file_type::regular);
    if (kModeBits) {
      EXPECT_EQ(status.permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    }
    EXPECT_EQ(fs::file_size(Native(name)), 0u);
  }
  // The handed-out file is the caller's to fill.
  QelUtils::Stream out = QelUtils::FileStream::Create(names.begin()->c_str());
  EXPECT_TRUE(out && out.Write("png", 3));
}

// The handed-out name lies in a shared folder: whatever is found there when
// the file is opened by name must be the file that was created, or nothing
// is opened and nothing found there is changed.
TEST_F(SystemIOTest, CreateOfATempNameOpensOnlyTheFileThatWasCreated) {
  // Each swap says whether it could put its thing under the name.
  struct Row {
    const char* label;
    // Replaces whatever is under name, leaving victim itself unchanged, and returns whether that
    // succeeded.
    bool (*swap)(const fs::path& name, const fs::path& victim);
    bool opens;
    // Set for rows that need symbolic links, which are skipped where those cannot be made.
    bool symbolicLink = false;
  };
  static const Row kRows[] = {
      {"untouched", [](const fs::path&, const fs::path&) { return true; }, true},
      {"symbolic link to another file",
       [](const fs::path& name, const fs::path& victim) {
         std::error_code ec;
         fs::remove(name, ec);
         fs::create_symlink(victim, name, ec);
         return !ec;
       },
       false, true},
      {"hard link to another file",
       [](const fs::path& name, const fs::path& victim) {
         std::error_code ec;
         fs::remove(name, ec);
         fs::create_hard_link(victim, name, ec);
         return !ec;
       },
       false},
      {"another regular file",
       [](const fs::path& name, const fs::path& victim) {
         std::error_code ec;
         fs::remove(name, ec);
         fs::copy_file(victim, name, ec);
         return !ec;
       },
       false},
      {"a folder",
       [](const fs::path& name, const fs::path&) {
         std::error_code ec;
         fs::remove(name, ec);
         fs::create_directory(name, ec);
         return !ec;
       },
       false},
      {"nothing",
       [](const fs::path& name, const fs::path&) {
         // With the name simply removed, Create must not make a new file there, unlike the last
         // row, where the library itself deleted it.
         std::error_code ec;
         return fs::remove(name, ec);
       },
       false},
      // Deleted through the library, the name is an ordinary path again.
      {"deleted, then made anew",
       [](const fs::path& name, const fs::path&) { return SystemIO::File::Delete(QelFromUtf8(name.string()).c_str()); },
       true},
  };
  const QelString victim = PathOf(L"victim");
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.label);
    if (row.symbolicLink && !kSymbolicLinks) continue;
    {
      // The victim is rewritten to four bytes each round, so the size check below can see any
      // change made through the name.
      QelUtils::Stream keep = QelUtils::FileStream::Create(victim.c_str());
      ASSERT_TRUE(keep && keep.Write("keep", 4) && keep.Close());
    }
    const QelString name = SystemIO::Path::GetTempFileNameW(m_folder.c_str(), L"swap", nullptr);
    ASSERT_FALSE(name.empty());
    const bool swapped = row.swap(Native(name), Native(victim));
    // Where the library holds the created file, a swap may fail; the row then only checks that the
    // original file still opens.
    EXPECT_TRUE(swapped || kHeldNamesMayStayTaken) << "the test could not change the name";
    QelUtils::Stream stream = QelUtils::FileStream::Create(name.c_str());
    EXPECT_EQ(static_cast<bool>(stream), swapped ? row.opens : true) << "the created file is still there";
    if (stream) {
      EXPECT_TRUE(stream.Write("png", 3));
    }
    stream.Close();
    EXPECT_EQ(fs::file_size(Native(victim)), 4u) << "what was found under the name is left alone";
    std::error_code ignored;
    // remove_all because some rows leave a folder under the name; errors are ignored since the
    // name may already be gone.
    fs::remove_all(Native(name), ignored);
  }
}

// Each name holds its file open until the name is opened; names that never
// are must not use up the process's descriptors.
TEST_F(SystemIOTest, TempNamesNeverOpenedHoldFewDescriptors) {
  const std::optional<long> before = OpenHandles();
  if (!before) GTEST_SKIP() << "no count of open descriptors here";
  for (int i = 0; i < 300; ++i)
    ASSERT_FALSE(SystemIO::Path::GetTempFileNameW(m_folder.c_str(), L"idle", nullptr).empty());
  // Three hundred names are created but never opened; the handle count may grow by fewer than 100,
  // so those files cannot all stay open.
  EXPECT_LT(*OpenHandles() - *before, 100);
}

TEST_F(SystemIOTest, TempNameDefaultsAndRefusals) {
  // With no folder, prefix or suffix, the name lies in GetTempFolder and starts with qel.
  const QelString name = SystemIO::Path::GetTempFileNameW(nullptr, nullptr, nullptr);
  ASSERT_FALSE(name.empty());
  EXPECT_TRUE(NamedIn(name, SystemIO::Path::GetTempFolder(), "qel")) << QelToUtf8(name);
  EXPECT_TRUE(SystemIO::File::Exists(name.c_str()));
  EXPECT_TRUE(SystemIO::File::Delete(name.c_str()));
  EXPECT_FALSE(SystemIO::File::Exists(name.c_str()));
  EXPECT_TRUE(SystemIO::File::Delete(name.c_str())) << "already gone counts as deleted";

  const QelString missingFolder = PathOf(L"missing");
  // Refusals give an empty name: a missing folder, a prefix that climbs out with ../, and a suffix
  // holding a separator.
  EXPECT_EQ(SystemIO::Path::GetTempFileNameW(missingFolder.c_str(), nullptr, nullptr), L"");
  EXPECT_EQ(SystemIO::Path::GetTempFileNameW(m_folder.c_str(), L"../escape", nullptr), L"");
  EXPECT_EQ(SystemIO::Path::GetTempFileNameW(m_folder.c_str(), nullptr, L"/x"), L"");
}

TEST_F(SystemIOTest, UniqueFolderIsPrivateAndRemoveAllStaysInside) {
  const QelString folder = SystemIO::Folder::CreateUnique(m_folder.c_str(), L"sub");
  ASSERT_FALSE(folder.empty());
  if (kModeBits) {
    // The unique folder is private: owner_all is read, write and search for the owner alone.
    EXPECT_EQ(fs::status(Native(folder)).permissions() & fs::perms::all, fs::perms::owner_all);
  }
  EXPECT_NE(SystemIO::Folder::CreateUnique(m_folder.c_str(), L"sub"), folder);

  // Something outside, reachable through a link inside: removal must delete
  // the link, not what it points to.
  const QelString outside = SystemIO::Folder::CreateUnique(m_folder.c_str(), L"outside");
  // The outside folder is a sibling of folder inside the test folder, holding a file that must
  // survive removal of folder.
  const QelString keep = SystemIO::Path::GetTempFileNameW(outside.c_str(), L"keep", nullptr);
  ASSERT_FALSE(keep.empty());
  fs::create_directories(Native(folder) / "a" / "b");
  // Where links can be made, folder/a/link points at outside; removal must delete the link and not
  // follow it.
  if (kSymbolicLinks) fs::create_directory_symlink(Native(outside), Native(folder) / "a" / "link");
  ASSERT_TRUE(SystemIO::Folder::RemoveAll(folder.c_str()));
  EXPECT_FALSE(SystemIO::File::Exists(folder.c_str()));
  EXPECT_TRUE(SystemIO::File::Exists(keep.c_str()));
  EXPECT_TRUE(SystemIO::Folder::RemoveAll(folder.c_str())) << "already gone";
}

std::string Contents(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  // Reads the whole file in binary mode into a string; a file that cannot be opened gives an empty
  // one.
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

TEST_F(SystemIOTest, AtomicWriteReplacesOnlyWhenAllowedAndLeavesNoTemporaryFile) {
  fs::create_directory(Native(PathOf(L"folder")));
  struct Row {
    const char* name;
    const wchar_t* target;
    const char* before;  // nullptr: no file there
    bool replace;
    bool written;
    const char* error;  // the system's reason when not written
  };
  const Row rows[] = {
      {"new file", L"new.png", nullptr, false, true, ""},
      {"replaced", L"old.png", "old", true, true, ""},
      {"kept without replace", L"kept.png", "old", false, false, "File exists"},
      {"missing folder", L"missing/x.png", nullptr, true, false, "No such file or directory"},
      {"onto a folder", L"folder", nullptr, true, false, "Is a directory"},
  };
  // umask 027 clears group write and every bit for others, so the expected permissions, owner read
  // and write plus group read, are 0666 with this mask applied; the old mask is restored after the
  // loop.
  const mode_t mask = ::umask(027);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const QelString target = PathOf(row.target);
    if (row.before != nullptr) std::ofstream(Native(target)) << row.before;
    QelString error;
    EXPECT_EQ(SystemIO::File::WriteAtomically(target.c_str(), "new", 3, row.replace, error), row.written);
    EXPECT_EQ(QelToUtf8(error), row.error);
    if (row.written) {
      EXPECT_EQ(Contents(Native(target)), "new");
      if (kModeBits) {
        EXPECT_EQ(fs::status(Native(target)).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read)
            << "the umask's permissions, not the temporary file's";
      }
    } else if (row.before != nullptr) {
      // A refused write must leave the earlier contents in place.
      EXPECT_EQ(Contents(Native(target)), row.before);
    }
  }
  ::umask(mask);
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(Native(m_folder))) {
    names.insert(entry.path().filename().string());
  }
  // Only the four names the rows made may remain, so no temporary file from the writes is left
  // behind.
  EXPECT_EQ(names, (std::set<std::string>{"folder", "kept.png", "new.png", "old.png"}));
}

TEST_F(SystemIOTest, WritableFolderOrTheReasonWhyNot) {
  std::ofstream(Native(PathOf(L"file"))) << "x";
  struct Row {
    const wchar_t* name;  // "" for the test's folder itself
    const char* error;    // "" when writable
  };
  const Row rows[] = {{L"", ""}, {L"file", "Not a directory"}, {L"missing", "No such file or directory"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(QelToUtf8(row.name));
    const QelString path = *row.name == L'\0' ? m_folder : PathOf(row.name);
    QelString error;
    // The result must be true exactly when no reason is expected, and the reason must be the
    // system's words.
    EXPECT_EQ(SystemIO::Folder::IsWritable(path.c_str(), error), *row.error == '\0');
    EXPECT_EQ(QelToUtf8(error), row.error);
  }
}

}  // namespace
