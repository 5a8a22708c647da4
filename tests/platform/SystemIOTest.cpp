#include <QelUtils/SystemIO.h>

#include <QelUtils/Stream.h>

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

namespace {

namespace fs = std::filesystem;
using SystemIOTest = TempFolderTest;

fs::path Native(const QelString& path) { return fs::path(QelToUtf8(path)); }

TEST_F(SystemIOTest, TempNamesAreUniqueAndClaimedForTheOwnerOnly) {
  std::set<QelString> names;
  for (int i = 0; i < 200; ++i) {
    const QelString name = SystemIO::Path::GetTempFileNameW(m_folder.c_str(), L"img", L".png");
    ASSERT_FALSE(name.empty());
    EXPECT_TRUE(names.insert(name).second) << QelToUtf8(name);
    EXPECT_EQ(name.rfind(m_folder + L"/img", 0), 0u);
    EXPECT_EQ(name.substr(name.size() - 4), L".png");
    // Created when handed out: an empty regular file, owner read/write only.
    const fs::file_status status = fs::symlink_status(Native(name));
    ASSERT_EQ(status.type(), fs::file_type::regular);
    EXPECT_EQ(status.permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::file_size(Native(name)), 0u);
  }
  // The handed-out file is the caller's to fill.
  QelUtils::Stream out = QelUtils::FileStream::Create(names.begin()->c_str());
  EXPECT_TRUE(out && out.Write("png", 3));
}

TEST_F(SystemIOTest, TempNameDefaultsAndRefusals) {
  const QelString name = SystemIO::Path::GetTempFileNameW(nullptr, nullptr, nullptr);
  ASSERT_FALSE(name.empty());
  EXPECT_EQ(name.rfind(SystemIO::Path::GetTempFolder() + L"/qel", 0), 0u);
  EXPECT_TRUE(SystemIO::File::Exists(name.c_str()));
  EXPECT_TRUE(SystemIO::File::Delete(name.c_str()));
  EXPECT_FALSE(SystemIO::File::Exists(name.c_str()));
  EXPECT_TRUE(SystemIO::File::Delete(name.c_str())) << "already gone counts as deleted";

  const QelString missingFolder = PathOf(L"missing");
  EXPECT_EQ(SystemIO::Path::GetTempFileNameW(missingFolder.c_str(), nullptr, nullptr), L"");
  EXPECT_EQ(SystemIO::Path::GetTempFileNameW(m_folder.c_str(), L"../escape", nullptr), L"");
  EXPECT_EQ(SystemIO::Path::GetTempFileNameW(m_folder.c_str(), nullptr, L"/x"), L"");
}

TEST_F(SystemIOTest, UniqueFolderIsPrivateAndRemoveAllStaysInside) {
  const QelString folder = SystemIO::Folder::CreateUnique(m_folder.c_str(), L"sub");
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(fs::status(Native(folder)).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_NE(SystemIO::Folder::CreateUnique(m_folder.c_str(), L"sub"), folder);

  // Something outside, reachable through a link inside: removal must delete
  // the link, not what it points to.
  const QelString outside = SystemIO::Folder::CreateUnique(m_folder.c_str(), L"outside");
  const QelString keep = SystemIO::Path::GetTempFileNameW(outside.c_str(), L"keep", nullptr);
  ASSERT_FALSE(keep.empty());
  fs::create_directories(Native(folder) / "a" / "b");
  fs::create_directory_symlink(Native(outside), Native(folder) / "a" / "link");
  ASSERT_TRUE(SystemIO::Folder::RemoveAll(folder.c_str()));
  EXPECT_FALSE(SystemIO::File::Exists(folder.c_str()));
  EXPECT_TRUE(SystemIO::File::Exists(keep.c_str()));
  EXPECT_TRUE(SystemIO::Folder::RemoveAll(folder.c_str())) << "already gone";
}

}  // namespace
