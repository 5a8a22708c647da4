/*
 * Tests the host queries for online-AI permission, UI language and application id. Each query
 * reads an environment variable unless a setter override is in force. The file also covers
 * LangIdFromText's parsing of language tags and numbers. The fixture clears the overrides and the
 * variables before and after every test, so each test starts from the defaults.
 */
#include <QelHost/HostQueries.h>
#include <QelUtils/SystemIO.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

namespace {

// A null value removes the variable instead of setting it to an empty string, which the online
// rows treat as a separate case.
void SetEnv(const char* name, const char* value) {
  SystemIO::Environment::Set(name, value == nullptr ? std::nullopt : std::optional<std::string>(value));
}

class HostQueriesTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  static void Reset() {
    QelHost::SetOnlineAIAllowed(std::nullopt);
    QelHost::SetUILanguage(std::nullopt);
    QelHost::SetApplicationId(std::nullopt);
    for (const char* name : {"QELGENAI_ONLINE_AI", "QELGENAI_LANG", "QELGENAI_APP"}) SetEnv(name, nullptr);
  }
  // The language is read through the singleton on every call, so an environment change made
  // mid-test shows up at once.
  static uint16_t Language() { return IGLB_UILanguage::GetInst().GetCurrentUILanguage().GetWinLangID(); }
};

TEST_F(HostQueriesTest, EnvironmentGivesTheDefaults) {
  EXPECT_TRUE(QelUtl::IsUserAllowedToUseOnlineAI());
  EXPECT_EQ(Language(), 0x0409);
  EXPECT_EQ(ApplicationInfo::Settings().GetApplicationId(), L"Marrowby");

  struct Row {
    const char* online;
    bool allowed;
  };
  // Only "0" disables online AI; an empty value or "no" still allows it.
  for (const Row& row : {Row{"0", false}, Row{"1", true}, Row{"", true}, Row{"no", true}}) {
    SCOPED_TRACE(row.online);
    SetEnv("QELGENAI_ONLINE_AI", row.online);
    EXPECT_EQ(QelUtl::IsUserAllowedToUseOnlineAI(), row.allowed);
  }

  struct LangRow {
    const char* text;
    uint16_t langId;
  };
  // Tags, hex and decimal are all read. An unreadable value falls back to 0x0409, the same result
  // as having no variable set.
  for (const LangRow& row :
       {LangRow{"de-de", 0x0407}, LangRow{"0x0416", 0x0416}, LangRow{"1031", 0x0407}, LangRow{"klingon", 0x0409}}) {
    SCOPED_TRACE(row.text);
    SetEnv("QELGENAI_LANG", row.text);
    EXPECT_EQ(Language(), row.langId);
  }

  SetEnv("QELGENAI_APP", "Tinselmoor");
  EXPECT_EQ(ApplicationInfo::Settings().GetApplicationId(), L"Tinselmoor");
}

// Setters win over the environment. Clearing them falls back to the variables' "0" and "fr-fr",
// which give false and 0x040C.
TEST_F(HostQueriesTest, SettersOverrideTheEnvironmentUntilReset) {
  SetEnv("QELGENAI_ONLINE_AI", "0");
  SetEnv("QELGENAI_LANG", "fr-fr");
  QelHost::SetOnlineAIAllowed(true);
  QelHost::SetUILanguage(0x0411);
  QelHost::SetApplicationId(QelString(L"Tinselmoor"));
  EXPECT_TRUE(QelUtl::IsUserAllowedToUseOnlineAI());
  EXPECT_EQ(Language(), 0x0411);
  EXPECT_EQ(ApplicationInfo::Settings().GetApplicationId(), L"Tinselmoor");

  QelHost::SetOnlineAIAllowed(std::nullopt);
  QelHost::SetUILanguage(std::nullopt);
  EXPECT_FALSE(QelUtl::IsUserAllowedToUseOnlineAI());
  EXPECT_EQ(Language(), 0x040C);
}

// Writers and readers race; every read must return one of the two whole ids, never a mixture of
// them.
TEST_F(HostQueriesTest, SettersAndQueriesFromManyThreads) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 2000; ++i) {
        QelHost::SetApplicationId(QelString(t % 2 ? L"Tinselmoor" : L"Marrowby"));
        const QelString app = ApplicationInfo::Settings().GetApplicationId();
        EXPECT_TRUE(app == L"Tinselmoor" || app == L"Marrowby");
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
}

// Spaces are trimmed, case and underscores are accepted, and leading hex zeros are allowed.
// Anything unreadable gives 0, including values past 16 bits (65536, 0x10000), a bare "0x",
// trailing junk, and signs.
TEST(LangIdFromTextTest, ReadsTagsAndNumbers) {
  struct Row {
    const wchar_t* text;
    uint16_t langId;
  };
  // clang-format off
  const Row rows[] = {
      {L"de-de", 0x0407}, {L"pt-BR", 0x0416}, {L"EN_gb", 0x0809}, {L" ja-jp ", 0x0411}, {L"de", 0x0407},
      {L"0x0407", 0x0407}, {L"0X0c0a", 0x0C0A}, {L"1031", 0x0407}, {L"65535", 0xFFFF}, {L"65536", 0},
      {L"0x10000", 0},     {L"0x", 0},          {L"12ab", 0},       {L"", 0},          {L"xx-yy", 0},
      {L"0x-1", 0},        {L"0x+1", 0},        {L"0x00000407", 0x0407},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(QelToUtf8(QelString(row.text)));
    EXPECT_EQ(QelHost::LangIdFromText(row.text), row.langId);
  }
}

}  // namespace
