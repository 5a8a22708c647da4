/*
 * Checks the conversions between UTF-8 bytes and QelString. A table of valid and invalid inputs
 * runs through the lenient decoder, the validator and the strict decoder, and valid rows must
 * convert back to the same bytes. A second test goes the other way: wide code units that are no
 * scalar value become U+FFFD, or make the strict encoder fail. Scalars turns a wide string into
 * scalar values, so the expectations hold whether wchar_t is 16 or 32 bits wide. A last test pins
 * ordinal comparison and the order std::map gets from it.
 */
#include <QelPlatform/QelString.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// Scalar values of a wide string, whatever the width of wchar_t.
std::u32string Scalars(const QelString& wide) {
  std::u32string out;
  for (size_t i = 0; i < wide.size(); ++i) {
    // The cast to the unsigned type comes first, so that a signed wchar_t cannot sign-extend into
    // a huge char32_t.
    auto c = static_cast<char32_t>(static_cast<std::make_unsigned_t<wchar_t>>(wide[i]));
    if (sizeof(wchar_t) == 2 && c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size()) {
      const auto lo = static_cast<char32_t>(static_cast<std::make_unsigned_t<wchar_t>>(wide[i + 1]));
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        // A high and low surrogate pair is combined into one scalar. For example, 0xD83D then
        // 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A high surrogate that is
        // unpaired, or last in the string, is pushed as it is.
        c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
        ++i;
      }
    }
    out.push_back(c);
  }
  return out;
}

TEST(Utf8Test, DecodesValidAndReplacesInvalidInput) {
  struct Row {
    const char* name;
    std::string utf8;
    std::u32string scalars;
    bool valid;
  };
  // clang-format off
  const Row rows[] = {
      {"empty", "", U"", true},
      {"ascii longer than a word", "Wide 16:9 ratio!", U"Wide 16:9 ratio!", true},
      {"two three four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", U"\u00E9\u20AC\U0001F600", true},
      {"highest scalar", "\xF4\x8F\xBF\xBF", U"\U0010FFFF", true},
      {"genuine replacement char", "\xEF\xBF\xBD", U"\uFFFD", true},
      {"stray continuation", "a\x80z", U"a\uFFFDz", false},
      {"overlong slash", "\xC0\xAF", U"\uFFFD\uFFFD", false},
      {"overlong three bytes", "\xE0\x80\xAF", U"\uFFFD", false},
      {"encoded surrogate", "\xED\xA0\x80", U"\uFFFD", false},
      {"past U+10FFFF", "\xF4\x90\x80\x80", U"\uFFFD", false},
      {"truncated at end", "ab\xE2\x82", U"ab\uFFFD", false},
      {"lead byte then ascii", "\xE2" "A", U"\uFFFDA", false},
      {"invalid byte in an ascii run", "abcdefg\xFFhijklmnop", U"abcdefg\uFFFDhijklmnop", false},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Scalars(QelFromUtf8(row.utf8)), row.scalars);
    EXPECT_EQ(QelIsValidUtf8(row.utf8), row.valid);
    QelString strict;
    // The strict decoder's return value must agree with the validator. Only on valid rows is its
    // output looked at.
    EXPECT_EQ(QelTryFromUtf8(row.utf8, strict), row.valid);
    if (row.valid) {
      // Only valid rows can round-trip: invalid bytes came back as U+FFFD, which encodes to
      // different bytes.
      EXPECT_EQ(QelToUtf8(strict), row.utf8) << "round trip";
    }
  }
}

TEST(Utf8Test, WideCodeUnitsThatAreNoScalarBecomeReplacement) {
  QelString lone;
  lone.push_back(L'a');
  lone.push_back(static_cast<wchar_t>(0xDC00));
  lone.push_back(L'b');
  EXPECT_EQ(QelToUtf8(lone),
            "a\xEF\xBF\xBD"
            "b");
  std::string strict;
  EXPECT_FALSE(QelTryToUtf8(lone, strict));

  QelString astral = QelFromUtf8("\xF0\x9F\x98\x80");
  // The scalar outside the basic plane takes a surrogate pair where wchar_t is 2 bytes wide, and
  // one unit where it is 4.
  EXPECT_EQ(astral.size(), sizeof(wchar_t) == 2 ? 2u : 1u);
  EXPECT_TRUE(QelTryToUtf8(astral, strict));
  EXPECT_EQ(strict, "\xF0\x9F\x98\x80");
  if constexpr (sizeof(wchar_t) == 4) {
    QelString tooHigh(1, static_cast<wchar_t>(0x110000));
    EXPECT_EQ(QelToUtf8(tooHigh), "\xEF\xBF\xBD");
    EXPECT_FALSE(QelTryToUtf8(tooHigh, strict));
  }
}

TEST(QelStringTest, CompareIsOrdinalOnCodeUnits) {
  struct Row {
    const wchar_t* a;
    const wchar_t* b;
    int sign;
  };
  // clang-format off
  const Row rows[] = {
      {L"", L"", 0},          {L"a", L"a", 0},   {L"", L"a", -1},           {L"a", L"ab", -1},
      {L"B", L"a", -1},       {L"a", L"B", 1},   {L"\u00E9", L"f", 1},     {L"\uFFFF", L"\u00E9", 1},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(QelToUtf8(QelString(row.a)) + " vs " + QelToUtf8(QelString(row.b)));
    const int result = QelString(row.a).Compare(QelString(row.b), CompareCase::Ordinal);
    // Only the sign of Compare is checked, folded to -1, 0 or 1.
    EXPECT_EQ((result > 0) - (result < 0), row.sign);
    EXPECT_EQ(std::less<QelString>()(row.a, row.b), row.sign < 0);
  }
  std::map<QelString, int> ordered{{L"b", 2}, {L"B", 1}, {L"a", 3}};
  // Ordinal order puts uppercase 'B' (0x42) before 'a' (0x61) and 'b' (0x62).
  EXPECT_EQ(ordered.begin()->first, L"B");
}

}  // namespace
