#include <QelUtils/StringUtils.h>

#include <gtest/gtest.h>

namespace {

TEST(IntFromStringTest, ReadsOnlyPlainDecimalInts) {
  struct Row {
    const wchar_t* text;
    int expected;
  };
  const Row rows[] = {
      {L"42", 42},
      {L"  42\r\n", 42},
      {L"\t-17 ", -17},
      {L"+8", 8},
      {L"007", 7},
      {L"2147483647", 2147483647},
      {L"-2147483648", -2147483647 - 1},
      {L"2147483648", 0},
      {L"-2147483649", 0},
      {L"99999999999999999999999999", 0},
      {L"", 0},
      {L"   ", 0},
      {L"-", 0},
      {L"+-1", 0},
      {L"- 1", 0},
      {L"4 2", 0},
      {L"42abc", 0},
      {L"0x10", 0},
      {L"1.5", 0},
      {L"\u0664\u0662", 0},  // Arabic-Indic digits
      {L"\u00A042", 0},       // no-break space is no blank here
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(QelToUtf8(QelString(row.text)));
    EXPECT_EQ(QelUtils::String::IntFromString(row.text), row.expected);
  }
}

}  // namespace
