// A private folder for one test, removed with everything in it afterwards.
#pragma once

#include <QelUtils/SystemIO.h>
#include <gtest/gtest.h>

class TempFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_folder = SystemIO::Folder::CreateUnique(nullptr, L"qel-test-");
    ASSERT_FALSE(m_folder.empty());
  }
  void TearDown() override { EXPECT_TRUE(SystemIO::Folder::RemoveAll(m_folder.c_str())); }

  QelString PathOf(const wchar_t* name) const { return m_folder + L"/" + name; }

  QelString m_folder;
};
