/*
 * Tests MultiLanguageString, which reads either a JSON object of language tags to texts or plain
 * text, and the two static maps between numeric language identifiers and tags. Parse reports
 * whether the text was an object and replaces earlier content; GetLangString then picks a text for
 * a tag.
 */
#include <QelUtils/MultiLanguageString.h>
#include <gtest/gtest.h>

namespace {

using QelUtils::MultiLanguageString;

TEST(MultiLanguageStringTest, LooksUpFullTagThenPrimaryThenEnglishThenFirstKey) {
  const wchar_t* kLabel = LR"({"en": "Wide", "de": "Breit", "pt-br": "Largo", "pt": "Largo PT", "FR": "Large"})";
  const wchar_t* kNoEnglish = LR"({"fr": "Large", "de": "Breit", "_n": 5})";
  struct Row {
    const wchar_t* text;
    const wchar_t* tag;
    const wchar_t* expected;
    bool isObject;
  };
  // Tag lookup ignores case and treats _ as -; pt-pt falls back to the primary tag pt, and ja-jp
  // to en. With no en, it takes the first key holding text in sorted order: de comes before fr,
  // and _n holds a number. Text that is no object, including arrays and broken JSON, is returned
  // as given.
  const Row rows[] = {
      {kLabel, L"pt-br", L"Largo", true},
      {kLabel, L"PT_BR", L"Largo", true},
      {kLabel, L"pt-pt", L"Largo PT", true},
      {kLabel, L"de-at", L"Breit", true},
      {kLabel, L"fr-fr", L"Large", true},
      {kLabel, L"ja-jp", L"Wide", true},
      {kLabel, L"", L"Wide", true},
      {kNoEnglish, L"ja-jp", L"Breit", true},
      {LR"({"en": 5, "de": "Breit"})", L"en-us", L"Breit", true},
      {L"{}", L"en-us", L"", true},
      {L"", L"de-de", L"", false},
      {L"Wide", L"de-de", L"Wide", false},
      {L"[\"Wide\"]", L"en-us", L"[\"Wide\"]", false},
      {L"{\"en\": \"broken\"", L"en-us", L"{\"en\": \"broken\"", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(QelToUtf8(QelString(row.text)) + " for " + QelToUtf8(QelString(row.tag)));
    MultiLanguageString text;
    EXPECT_EQ(text.Parse(row.text), row.isObject);
    EXPECT_EQ(text.GetLangString(row.tag), row.expected);
  }
}

TEST(MultiLanguageStringTest, ParseReplacesEarlierContent) {
  MultiLanguageString text;
  text.Parse(LR"({"de": "Breit"})");
  text.Parse(L"Plain");
  EXPECT_EQ(text.GetLangString(L"de-de"), L"Plain");
  text.Parse(LR"({"en": "Wide"})");
  EXPECT_EQ(text.GetLangString(L"de-de"), L"Wide");
}

TEST(MultiLanguageStringTest, MapsLanguageIdentifiersToTagsAndBack) {
  struct Row {
    uint16_t langId;
    const wchar_t* tag;
  };
  const Row rows[] = {
      {0x0409, L"en-us"}, {0x0809, L"en-gb"}, {0x0407, L"de-de"}, {0x040C, L"fr-fr"}, {0x0410, L"it-it"},
      {0x0C0A, L"es-es"}, {0x0416, L"pt-br"}, {0x0816, L"pt-pt"}, {0x0413, L"nl-nl"}, {0x0411, L"ja-jp"},
      {0x0412, L"ko-kr"}, {0x0804, L"zh-cn"}, {0x0404, L"zh-tw"}, {0x0419, L"ru-ru"}, {0x0415, L"pl-pl"},
      {0x0405, L"cs-cz"}, {0x041D, L"sv-se"}, {0x0406, L"da-dk"}, {0x040B, L"fi-fi"}, {0x0414, L"nb-no"},
      {0x041F, L"tr-tr"}, {0x040E, L"hu-hu"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(QelToUtf8(QelString(row.tag)));
    EXPECT_EQ(MultiLanguageString::GetLanguageFromLANGID(row.langId), row.tag);
    EXPECT_EQ(MultiLanguageString::GetLANGIDFromLanguage(row.tag), row.langId);
  }
  // Unknown region: the primary language; unknown language: English.
  EXPECT_EQ(MultiLanguageString::GetLanguageFromLANGID(0x1407), L"de");
  // Not every identifier missing from the table falls back to its primary language: this one still
  // gives a full tag.
  EXPECT_EQ(MultiLanguageString::GetLanguageFromLANGID(0x040A), L"es-es");
  EXPECT_EQ(MultiLanguageString::GetLanguageFromLANGID(0x0000), L"en");
  EXPECT_EQ(MultiLanguageString::GetLanguageFromLANGID(0x03FF), L"en");
  // A bare primary tag maps to the identifier of its table entry, here the one for de-de, while an
  // unknown region or an empty tag gives 0.
  EXPECT_EQ(MultiLanguageString::GetLANGIDFromLanguage(L"de"), 0x0407);
  EXPECT_EQ(MultiLanguageString::GetLANGIDFromLanguage(L"de-xx"), 0);
  EXPECT_EQ(MultiLanguageString::GetLANGIDFromLanguage(L""), 0);
}

}  // namespace
