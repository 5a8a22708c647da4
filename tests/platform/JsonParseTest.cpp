/*
 * Exercises the JSON reader through its UTF-8 and wide entry points. One table pairs texts with
 * whether they parse and, when they do, the compact text the parsed value writes back. That text
 * shows objects written with keys sorted and only the last of a repeated key kept. Failures must
 * leave the output null and give an error text containing JSON error. Separate tests feed wide
 * text holding units that are no Unicode scalar, and check that every number is read as the
 * nearest double, sign of zero included.
 */
#include <QelUtils/Json.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using QelUtils::Json;

// Two objects of `count` keys each, in key order, as compact text.
std::string TwoObjectsOfManyKeys(int count) {
  // Keys run from k100 upward so all have the same length and text order matches number order; for
  // count 2 the result is [{"k100":0,"k101":1},{"k100":0,"k101":1}], already sorted, so the writer
  // must give it back unchanged.
  std::string object = "{";
  for (int k = 0; k < count; ++k)
    object += (k > 0 ? ",\"k" : "\"k") + std::to_string(100 + k) + "\":" + std::to_string(k);
  object += "}";
  return "[" + object + "," + object + "]";
}

// Wraps the literal 1 in depth copies of open and close: depth 2 with brackets gives [[1]], and
// with {"k": and } it gives {"k":{"k":1}}.
std::string Nested(int depth, const std::string& open, const std::string& close) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += open;
  text += "1";
  for (int i = 0; i < depth; ++i) text += close;
  return text;
}

TEST(JsonParseTest, AcceptsDocumentsAndRejectsBadOnes) {
  struct Row {
    const char* name;
    std::string text;
    bool ok;
    const char* written;  // compact form of the parsed value; nullptr: the text itself
  };
  // Rows built with Nested sit exactly at kMaxDepth and one past it, so the depth limit is checked
  // on both sides for arrays and for objects; rows with no written form must write back exactly as
  // given.
  const Row rows[] = {
      {"object, keys reordered", R"( {"b": [true, false, null], "a": {"x": "y"}} )", true,
       R"({"a":{"x":"y"},"b":[true,false,null]})"},
      {"scalar root", "\"text\"", true, "\"text\""},
      {"escapes and a surrogate pair", R"(["\u00e9\ud83d\ude00\n\/"])", true, "[\"\xC3\xA9\xF0\x9F\x98\x80\\n/\"]"},
      {"escaped NUL stays in the string", R"(["a\u0000b"])", true, "[\"a\\u0000b\"]"},
      {"repeated key keeps the last", R"({"k":1,"k":2})", true, R"({"k":2})"},
      {"highest scalar", "[\"\xF4\x8F\xBF\xBF\"]", true, "[\"\xF4\x8F\xBF\xBF\"]"},
      // Objects that spell the same keys in the same order share their keys.
      {"objects of the same keys", R"([{"b":1,"a":2},{"b":3,"a":4}])", true, R"([{"a":2,"b":1},{"a":4,"b":3}])"},
      {"the same keys in another order", R"([{"a":1,"b":2},{"b":3,"a":4}])", true, R"([{"a":1,"b":2},{"a":4,"b":3}])"},
      {"the same letters split otherwise", R"([{"ab":1,"c":2},{"a":3,"bc":4}])", true,
       R"([{"ab":1,"c":2},{"a":3,"bc":4}])"},
      {"repeated key in shared keys", R"([{"k":1,"k":2},{"k":3,"k":4}])", true, R"([{"k":2},{"k":4}])"},
      {"a key spelled with an escape", R"([{"a":1},{"\u0061":2}])", true, R"([{"a":1},{"a":2}])"},
      {"an object within one of its own keys", R"({"a":{"a":{"a":1}}})", true, R"({"a":{"a":{"a":1}}})"},
      {"empty key and empty objects", R"([{"":1},{},{"":{}}])", true, R"([{"":1},{},{"":{}}])"},
      {"keys beyond ASCII order by code unit", "{\"\xC3\xA9\":1,\"e\":2}", true, "{\"e\":2,\"\xC3\xA9\":1}"},
      {"more key sequences than one depth recalls", R"([{"a":1},{"b":2},{"c":3},{"d":4},{"a":5},{"c":6},{"b":7}])",
       true, R"([{"a":1},{"b":2},{"c":3},{"d":4},{"a":5},{"c":6},{"b":7}])"},
      {"many keys", TwoObjectsOfManyKeys(70), true, nullptr},
      {"deepest allowed arrays", Nested(Json::kMaxDepth, "[", "]"), true, nullptr},
      {"one array too deep", Nested(Json::kMaxDepth + 1, "[", "]"), false, nullptr},
      {"deepest allowed objects", Nested(Json::kMaxDepth, "{\"k\":", "}"), true, nullptr},
      {"one object too deep", Nested(Json::kMaxDepth + 1, "{\"k\":", "}"), false, nullptr},
      {"far too deep", std::string(200000, '['), false, nullptr},
      {"empty", "", false, nullptr},
      {"blank", "  \n", false, nullptr},
      {"trailing comma", "[1,]", false, nullptr},
      {"missing comma", "[1 2]", false, nullptr},
      {"unquoted key", "{a:1}", false, nullptr},
      {"single quotes", "['a']", false, nullptr},
      {"two roots", "[1][2]", false, nullptr},
      {"NUL between roots", std::string("[1]\0[2]", 7), false, nullptr},
      {"raw control character", "[\"a\tb\"]", false, nullptr},
      {"lone high surrogate", R"(["\ud800"])", false, nullptr},
      {"high surrogate then letter", R"(["\ud800\u0041"])", false, nullptr},
      {"lone low surrogate", R"(["\udc00"])", false, nullptr},
      {"lone low surrogate as key", R"({"\udfff":1})", false, nullptr},
      {"invalid UTF-8", "[\"\x80\"]", false, nullptr},
      {"encoded surrogate bytes", "[\"\xED\xA0\x80\"]", false, nullptr},
      {"NaN", "[NaN]", false, nullptr},
      {"number too big", "1e400", false, nullptr},
      {"integer too big", "-" + std::string(400, '9'), false, nullptr},
      {"comment", "[1] // no", false, nullptr},
      {"missing colon", R"({"a" 1})", false, nullptr},
      {"missing comma between members", R"({"a":1 "b":2})", false, nullptr},
      {"trailing comma in an object", R"({"a":1,})", false, nullptr},
      {"unclosed string", R"(["abc)", false, nullptr},
      {"unclosed array", "[1", false, nullptr},
      {"unknown escape", R"(["\x"])", false, nullptr},
      {"short unicode escape", R"(["\u12"])", false, nullptr},
      {"minus alone", "[-]", false, nullptr},
      {"fraction without digits", "[1.]", false, nullptr},
      {"exponent without digits", "[1e+]", false, nullptr},
      {"leading zero", "[01]", false, nullptr},
      {"cut literal", "[tru]", false, nullptr},
      {"overlong two bytes", "[\"\xC0\x80\"]", false, nullptr},
      {"overlong three bytes", "[\"\xE0\x80\x80\"]", false, nullptr},
      {"past the highest scalar", "[\"\xF4\x90\x80\x80\"]", false, nullptr},
      {"cut sequence at the end", "[\"\xE2\x82", false, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Starting from a bool rather than null lets the failure branch show that a failed parse
    // resets the output to null.
    Json value(true);
    QelString error;
    const bool ok = Json::ParseUtf8(row.text, value, error);
    EXPECT_EQ(ok, row.ok) << QelToUtf8(error);
    if (ok) {
      EXPECT_EQ(value.ToUtf8(), row.written != nullptr ? row.written : row.text);
    } else if (!ok) {
      EXPECT_TRUE(value.IsNull());
      // Every failure message is expected to carry the words JSON error, whatever the cause.
      EXPECT_NE(QelToUtf8(error).find("JSON error"), std::string::npos);
    }
    // The wide entry point agrees with the UTF-8 one on valid UTF-8.
    if (QelIsValidUtf8(row.text) && row.text.find('\0') == std::string::npos) {
      // Limited to valid UTF-8 without a NUL byte; for those the wide reader must agree on success
      // or failure, though its value and error text are not compared.
      Json wide;
      EXPECT_EQ(Json::Parse(QelFromUtf8(row.text), wide, error), ok);
    }
  }
}

// Surrogate units, and with a four-byte wchar_t also values past the Unicode range, are put in a
// string, in a key and between array tokens; each placement must fail with a non-empty error and a
// null output.
TEST(JsonParseTest, WideTextWithUnitsThatAreNoScalarFails) {
  std::vector<wchar_t> units = {static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0xDC00)};
  // Only a four-byte wchar_t can hold 0x110000 or the all-ones value from -1; with a two-byte
  // wchar_t the two surrogates are all that is tried.
  if constexpr (sizeof(wchar_t) == 4) {
    units.push_back(static_cast<wchar_t>(0x110000));
    units.push_back(static_cast<wchar_t>(-1));
  }
  for (const wchar_t unit : units) {
    SCOPED_TRACE(static_cast<uint32_t>(unit));
    for (const QelString& where : {QelString(L"[\"a?\"]"), QelString(L"{\"?\":1}"), QelString(L"[1?]")}) {
      QelString text = where;
      // Each template has exactly one ?, replaced here by the unit under test.
      text[text.find(L'?')] = unit;
      Json value(true);
      QelString error;
      EXPECT_FALSE(Json::Parse(text, value, error));
      EXPECT_FALSE(error.empty());
      EXPECT_TRUE(value.IsNull());
    }
  }
}

// Each number is read as the sole element of an array by both entry points and compared exactly,
// including the sign of zero, since EXPECT_EQ treats -0.0 and 0.0 as equal and std::signbit does
// not.
TEST(JsonParseTest, EveryNumberIsTheNearestDouble) {
  struct Row {
    const char* text;
    double expected;
  };
  // Long numbers once made the reader read freed memory.
  static const std::string kLongInteger = "1" + std::string(119, '0');
  // Static strings own the text whose c_str pointers the rows hold, so those pointers stay valid
  // for the whole loop.
  static const std::string kLongFraction = "0." + std::string(300, '0') + "5";
  // Integers are expected as doubles too; 9007199254740993 is 2^53 + 1, halfway between the
  // doubles 2^53 and 2^53 + 2, and goes to the even one, 2^53. Values below the smallest subnormal
  // round to zero and keep their sign.
  const Row rows[] = {
      {kLongInteger.c_str(), 1e119},
      {kLongFraction.c_str(), 5e-301},
      {"0", 0.0},
      {"-0", -0.0},
      {"-0.0", -0.0},
      {"1E+2", 100.0},
      {"999999999999999", 999999999999999.0},
      {"-123456789012345", -123456789012345.0},
      {"1234567890123456789", 1234567890123456789.0},
      {"42", 42.0},
      {"-7", -7.0},
      {"2.75", 2.75},
      {"1.5e3", 1500.0},
      {"0.1", 0.1},
      {"4294967296", 4294967296.0},
      {"9007199254740993", 9007199254740992.0},  // ties to even
      {"18446744073709551615", 18446744073709551616.0},
      {"18446744073709551616", 18446744073709551616.0},
      {"-9223372036854775809", -9223372036854775808.0},
      {"123456789012345678901234567890", 1.2345678901234568e29},
      {"2.2250738585072011e-308", 2.2250738585072011e-308},
      {"1.7976931348623157e308", std::numeric_limits<double>::max()},
      {"4.9e-324", std::numeric_limits<double>::denorm_min()},
      {"1e-400", 0.0},
      {"-1e-400", -0.0},
      {"0.000000000000000000000000000001e-99999999999", 0.0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const std::string text = std::string("[") + row.text + "]";
    // Both entry points: the wide one reads numbers on a path of its own.
    Json fromUtf8;
    Json fromWide;
    QelString error;
    ASSERT_TRUE(Json::ParseUtf8(text, fromUtf8, error)) << QelToUtf8(error);
    ASSERT_TRUE(Json::Parse(QelFromUtf8(text), fromWide, error)) << QelToUtf8(error);
    for (const Json* value : {&fromUtf8, &fromWide}) {
      const Json& number = *value->GetArray().begin();
      // Every number, integer-looking or not, must come back as a double.
      ASSERT_TRUE(number.IsDouble());
      EXPECT_EQ(number.GetDouble(), row.expected);
      EXPECT_EQ(std::signbit(number.GetDouble()), std::signbit(row.expected));
    }
  }
}

}  // namespace
