// Json::Parse: RapidJSON's SAX reader feeding a builder with its own stack,
// so neither the reader nor the builder recurses with the document's depth.
#include <QelUtils/Json.h>

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <charconv>
#include <cstring>
#include <string>
#include <system_error>

namespace QelUtils {

namespace {

enum class NumberResult { kOk, kTooBig };

// Decimal exponent of the leading digit of a JSON number already checked by
// the reader's grammar, e.g. 2 for "123.4" and -3 for "0.00123e0".
int64_t LeadingDigitExponent(std::string_view number) {
  size_t i = number[0] == '-' ? 1 : 0;
  int64_t intDigits = 0;
  int64_t firstNonZero = -1;
  int64_t digitIndex = 0;
  for (; i < number.size() && number[i] >= '0' && number[i] <= '9'; ++i, ++intDigits, ++digitIndex)
    if (firstNonZero < 0 && number[i] != '0') firstNonZero = digitIndex;
  if (i < number.size() && number[i] == '.') {
    for (++i; i < number.size() && number[i] >= '0' && number[i] <= '9'; ++i, ++digitIndex)
      if (firstNonZero < 0 && number[i] != '0') firstNonZero = digitIndex;
  }
  int64_t exponent = 0;
  if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
    ++i;
    const bool negative = i < number.size() && number[i] == '-';
    if (i < number.size() && (number[i] == '-' || number[i] == '+')) ++i;
    // Saturates: anything past a million is far outside every double.
    for (; i < number.size() && number[i] >= '0' && number[i] <= '9'; ++i)
      if (exponent < 1000000) exponent = exponent * 10 + (number[i] - '0');
    if (negative) exponent = -exponent;
  }
  if (firstNonZero < 0) return INT64_MIN;
  return intDigits - 1 - firstNonZero + exponent;
}

// Converts the exact decimal text to the nearest double. Magnitudes below
// the smallest subnormal become a signed zero; beyond the largest double
// the number is rejected.
NumberResult ToDouble(std::string_view number, double& out) {
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), out);
  (void)end;
  if (ec == std::errc()) return NumberResult::kOk;
  if (LeadingDigitExponent(number) >= 0) return NumberResult::kTooBig;
  out = number[0] == '-' ? -0.0 : 0.0;
  return NumberResult::kOk;
}

class JsonBuilder {
 public:
  JsonBuilder() { m_stack.reserve(8); }

  bool Null() { return Put(Json()); }
  bool Bool(bool flag) { return Put(Json(flag)); }
  // The reader reports every number through RawNumber; these keep the
  // handler complete and still give the double alternative.
  bool Int(int n) { return Put(Json(static_cast<double>(n))); }
  bool Uint(unsigned n) { return Put(Json(static_cast<double>(n))); }
  bool Int64(int64_t n) { return Put(Json(static_cast<double>(n))); }
  bool Uint64(uint64_t n) { return Put(Json(static_cast<double>(n))); }
  bool Double(double d) { return Put(Json(d)); }

  bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
    double d = 0;
    if (ToDouble(std::string_view(text, length), d) != NumberResult::kOk) return Fail("number too big for a double");
    return Put(Json(d));
  }

  bool String(const char* text, rapidjson::SizeType length, bool) {
    QelString wide;
    if (!QelTryFromUtf8(std::string_view(text, length), wide)) return Fail(kBadSurrogate);
    return Put(Json(std::move(wide)));
  }

  bool StartObject() { return Push(true); }
  bool Key(const char* text, rapidjson::SizeType length, bool) {
    if (!QelTryFromUtf8(std::string_view(text, length), m_stack.back().key)) return Fail(kBadSurrogate);
    return true;
  }
  bool EndObject(rapidjson::SizeType) {
    Json value(Json::Object(std::move(m_stack.back().members)));
    m_stack.pop_back();
    return Put(std::move(value));
  }

  bool StartArray() { return Push(false); }
  bool EndArray(rapidjson::SizeType) {
    Json value(Json::Array(std::move(m_stack.back().elements)));
    m_stack.pop_back();
    return Put(std::move(value));
  }

  Json& Root() { return m_root; }
  const char* Error() const { return m_error; }

 private:
  static constexpr const char* kBadSurrogate = "invalid surrogate in a \\u escape";

  struct Frame {
    bool isObject = false;
    Json::Object::Map members;
    Json::Array::Vector elements;
    QelString key;
  };

  bool Fail(const char* reason) {
    m_error = reason;
    return false;
  }

  bool Push(bool isObject) {
    if (m_stack.size() >= static_cast<size_t>(Json::kMaxDepth)) return Fail("nesting deeper than 128 levels");
    m_stack.emplace_back().isObject = isObject;
    return true;
  }

  bool Put(Json&& value) {
    if (m_stack.empty()) {
      m_root = std::move(value);
      return true;
    }
    Frame& top = m_stack.back();
    if (top.isObject)
      top.members.insert_or_assign(std::move(top.key), std::move(value));
    else
      top.elements.push_back(std::move(value));
    return true;
  }

  std::vector<Frame> m_stack;
  Json m_root;
  const char* m_error = nullptr;
};

QelString MakeError(size_t offset, const char* reason) {
  return QelFromUtf8("JSON error at offset " + std::to_string(offset) + ": " + reason);
}

}  // namespace

bool Json::ParseUtf8(std::string_view utf8, Json& value, QelString& error) {
  value = Json();
  // The reader takes NUL for the end of its input; reject it up front so
  // that text after one is never silently ignored.
  if (const void* nul = std::memchr(utf8.data(), 0, utf8.size()); nul != nullptr) {
    error = MakeError(static_cast<size_t>(static_cast<const char*>(nul) - utf8.data()), "NUL character in text");
    return false;
  }
  constexpr unsigned kFlags =
      rapidjson::kParseValidateEncodingFlag | rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;
  rapidjson::MemoryStream stream(utf8.data(), utf8.size());
  JsonBuilder builder;
  rapidjson::Reader reader;
  const rapidjson::ParseResult result = reader.Parse<kFlags>(stream, builder);
  if (result.IsError()) {
    const char* reason = result.Code() == rapidjson::kParseErrorTermination && builder.Error() != nullptr
                             ? builder.Error()
                             : rapidjson::GetParseError_En(result.Code());
    error = MakeError(result.Offset(), reason);
    return false;
  }
  value = std::move(builder.Root());
  return true;
}

bool Json::Parse(const QelString& text, Json& value, QelString& error) {
  std::string utf8;
  if (!QelTryToUtf8(text, utf8)) {
    value = Json();
    error = QelFromUtf8("JSON error: the text holds an invalid code unit or a lone surrogate");
    return false;
  }
  return ParseUtf8(utf8, value, error);
}

}  // namespace QelUtils
