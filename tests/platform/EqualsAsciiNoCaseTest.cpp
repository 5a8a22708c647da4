#include <QelUtils/StringUtils.h>
#include <gtest/gtest.h>

#include <string_view>

namespace {

// Header names and schemes: only A-Z meet a-z; neighbours of the letters
// and bytes past ASCII must match exactly.
TEST(EqualsAsciiNoCaseTest, FoldsOnlyAsciiLetters) {
  struct Row {
    std::string_view a;
    std::string_view b;
    bool equal;
  };
  const Row rows[] = {
      {"Content-Type", "content-type", true},
      {"BEARER", "bearer", true},
      {"", "", true},
      {"Bearer", "Bearer ", false},
      {"bearer", "bearex", false},
      {"@[", "`{", false},
      {"\xC4", "\xE4", false},
      {"\xC4", "\xC4", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.a) + " / " + std::string(row.b));
    EXPECT_EQ(QelUtils::String::EqualsAsciiNoCase(row.a, row.b), row.equal);
    EXPECT_EQ(QelUtils::String::EqualsAsciiNoCase(row.b, row.a), row.equal);
  }
}

}  // namespace
