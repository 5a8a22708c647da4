/*
 * Checks the writer's text for doubles, strings, integers and empty containers, and that a parsed
 * compact document writes back byte for byte. Doubles must use the shortest digits that read back
 * to the same bits. Non-finite doubles are written as null. Control characters are escaped while
 * other text is kept as UTF-8.
 */
#include <QelUtils/Json.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

using QelUtils::Json;

TEST(JsonWriterTest, DoublesUseTheShortestFormThatReadsBack) {
  struct Row {
    double value;
    const char* text;
  };
  // 100 is written as 100 but 1e21 as 1e+21, so large whole values switch to exponent form.
  const Row rows[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {2.75, "2.75"},
      {0.1, "0.1"},
      {1.0 / 3.0, "0.3333333333333333"},
      {100.0, "100"},
      {1e21, "1e+21"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const std::string text = Json(row.value).ToUtf8();
    EXPECT_EQ(text, row.text);
    // NaN and infinity are written as null, which cannot read back as a number, so they skip the
    // round trip.
    if (!std::isfinite(row.value)) continue;
    Json back;
    QelString error;
    ASSERT_TRUE(Json::ParseUtf8(text, back, error));
    const double readBack = back.GetDouble();
    // memcmp compares the bits, so 0 and -0 would differ even though == treats them as equal.
    EXPECT_EQ(std::memcmp(&row.value, &readBack, sizeof(double)), 0) << "bit-exact round trip";
  }
}

TEST(JsonWriterTest, EscapesStringsAndKeepsOtherTextAsUtf8) {
  QelString control = L"a\"b\\c/\n\t\b\f\r";
  control.push_back(static_cast<wchar_t>(0x01));
  control.push_back(static_cast<wchar_t>(0x1F));
  control += QelFromUtf8("\xC3\xA9\xF0\x9F\x98\x80");
  struct Row {
    const char* name;
    Json value;
    std::string text;
  };
  const Row rows[] = {
      {"escapes", Json(control), "\"a\\\"b\\\\c/\\n\\t\\b\\f\\r\\u0001\\u001f\xC3\xA9\xF0\x9F\x98\x80\""},
      {"narrow text with a bad byte", Json(std::string("x\xFFy")), "\"x\xEF\xBF\xBDy\""},
      {"integers", Json(int64_t{-9223372036854775807 - 1}), "-9223372036854775808"},
      {"unsigned", Json(uint64_t{18446744073709551615u}), "18446744073709551615"},
      {"empty containers", Json(Json::Array()), "[]"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.value.ToUtf8(), row.text);
  }
}

TEST(JsonWriterTest, ParsedDocumentRoundTrips) {
  const std::string text = R"({"a":[1,2.5,"x\"y",{"k":null}],"b":true,"c":{}})";
  Json value;
  QelString error;
  ASSERT_TRUE(Json::ParseUtf8(text, value, error));
  EXPECT_EQ(value.ToUtf8(), text);
}

}  // namespace
