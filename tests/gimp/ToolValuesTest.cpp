// The remembered values: texts cut to their fields without splitting a
// UTF-8 character.
#include <ToolValues.h>
#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ToolValues, TextsAreCutAtCharacterBoundaries) {
  struct Row {
    const char* name;
    const char* text;
    std::string stored;  // in a field of 6 bytes
  };
  const Row rows[] = {
      {"fits", "abcde", "abcde"},
      {"ASCII cut", "abcdefgh", "abcde"},
      // "abcd" then the two bytes of "é": the 6th byte would split it.
      {"two-byte character at the edge", "abcd\xc3\xa9", "abcd"},
      // "ab" then the three bytes of "€" fit exactly; the next one does not.
      {"three-byte characters", "ab\xe2\x82\xac\xe2\x82\xac", "ab\xe2\x82\xac"},
      {"null", nullptr, ""},
  };
  for (const Row& row : rows) {
    char field[6] = "xxxxx";
    QelGimp::SetText(field, row.text);
    EXPECT_EQ(std::string(field), row.stored) << row.name;
  }
}

}  // namespace
