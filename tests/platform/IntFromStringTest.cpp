/*
 * Checks both integer readers against one table: each text must give its expected value from
 * TryIntFromString, and the same value, or 0 where the table has nullopt, from IntFromString. The
 * rows show that surrounding ASCII blanks and one leading sign are accepted, while values outside
 * int, inner blanks, other bases, fractions, non-ASCII digits and no-break spaces are refused.
 */
#include <QelUtils/StringUtils.h>
#include <gtest/gtest.h>

#include <optional>

namespace {

// TryIntFromString tells the unreadable texts (nullopt) from a real 0;
// IntFromString reads them as 0.
TEST(IntFromStringTest, ReadsOnlyPlainDecimalInts) {
  struct Row {
    const wchar_t* text;
    std::optional<int> expected;
  };
  const Row rows[] = {
      {L"42", 42},
      {L"  42\r\n", 42},
      {L"\t-17 ", -17},
      {L"+8", 8},
      {L"007", 7},
      {L"2147483647", 2147483647},
      {L"-2147483648", -2147483647 - 1},
      {L"0", 0},
      {L" -0 ", 0},
      {L"2147483648", std::nullopt},
      {L"-2147483649", std::nullopt},
      {L"99999999999999999999999999", std::nullopt},
      {L"", std::nullopt},
      {L"   ", std::nullopt},
      {L"-", std::nullopt},
      {L"+-1", std::nullopt},
      {L"- 1", std::nullopt},
      {L"4 2", std::nullopt},
      {L"42abc", std::nullopt},
      {L"0x10", std::nullopt},
      {L"1.5", std::nullopt},
      {L"\u0664\u0662", std::nullopt},  // Arabic-Indic digits
      {L"\u00A042", std::nullopt},      // no-break space is no blank here
  };
  for (const Row& row : rows) {
    // Prints the row's text as UTF-8, so a failing row names itself.
    SCOPED_TRACE(QelToUtf8(QelString(row.text)));
    EXPECT_EQ(QelUtils::String::TryIntFromString(row.text), row.expected);
    EXPECT_EQ(QelUtils::String::IntFromString(row.text), row.expected.value_or(0));
  }
}

}  // namespace
