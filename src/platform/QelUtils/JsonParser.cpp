// Json::Parse: RapidJSON's SAX reader, run in place over a wide copy of the
// text, feeding a builder with its own stacks, so neither the reader nor the
// builder recurses with the document's depth.
#include <QelUtils/Json.h>

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include <charconv>
#include <cstring>
#include <string>
#include <system_error>
#include <type_traits>
#include <vector>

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

// The reader works on wide code units. A \\u escape of a lone low
// surrogate comes through as a surrogate code unit, and the reader's UTF-32
// check passes surrogates and (wchar_t being signed) negative units: those
// are the defects left to catch in every string and key.
using WideEncoding = std::conditional_t<sizeof(wchar_t) == 2, rapidjson::UTF16<wchar_t>, rapidjson::UTF32<wchar_t>>;

bool IsWellFormed(const wchar_t* text, size_t length) noexcept {
  using Unit = std::make_unsigned_t<wchar_t>;
  for (size_t i = 0; i < length; ++i) {
    const auto unit = static_cast<uint32_t>(static_cast<Unit>(text[i]));
    if (unit > 0x10FFFF) return false;
    if (unit < 0xD800 || unit > 0xDFFF) continue;
    if constexpr (sizeof(wchar_t) == 2) {
      const bool pairs = unit <= 0xDBFF && i + 1 < length && static_cast<Unit>(text[i + 1]) >= 0xDC00 &&
                         static_cast<Unit>(text[i + 1]) <= 0xDFFF;
      if (pairs) {
        ++i;
        continue;
      }
    }
    return false;
  }
  return true;
}

// Builds values the way the reader reports them. The values of every open
// container wait on one shared scratch stack (object keys on a second); a
// closing bracket moves its own into one exactly sized vector. So each
// container allocates once, values are constructed where they wait, and the
// scratch stacks serve the whole document.
class JsonBuilder {
 public:
  JsonBuilder() { m_frames.reserve(16); }

  bool Null() { return Put(); }
  bool Bool(bool flag) { return Put(flag); }
  // The reader reports every number through RawNumber; these keep the
  // handler complete and still give the double alternative.
  bool Int(int n) { return Put(static_cast<double>(n)); }
  bool Uint(unsigned n) { return Put(static_cast<double>(n)); }
  bool Int64(int64_t n) { return Put(static_cast<double>(n)); }
  bool Uint64(uint64_t n) { return Put(static_cast<double>(n)); }
  bool Double(double d) { return Put(d); }

  // The reader has checked the number's grammar, so every unit is ASCII.
  // In place, the text is not NUL-terminated: only `length` units count.
  bool RawNumber(const wchar_t* text, rapidjson::SizeType length, bool) {
    m_number.assign(length, '\0');
    for (rapidjson::SizeType i = 0; i < length; ++i) m_number[i] = static_cast<char>(text[i]);
    double d = 0;
    if (ToDouble(m_number, d) != NumberResult::kOk) return Fail("number too big for a double");
    return Put(d);
  }

  bool String(const wchar_t* text, rapidjson::SizeType length, bool) {
    if (!IsWellFormed(text, length)) return Fail(kBadUnit);
    return Put(QelString(text, length));
  }

  bool Key(const wchar_t* text, rapidjson::SizeType length, bool) {
    if (!IsWellFormed(text, length)) return Fail(kBadUnit);
    m_keys.emplace_back(text, length);
    return true;
  }

  bool StartObject() { return Push(); }
  bool StartArray() { return Push(); }

  bool EndObject(rapidjson::SizeType) {
    const Frame frame = m_frames.back();
    m_frames.pop_back();
    Json::Object::Members members;
    members.reserve(m_values.size() - frame.valueStart);
    for (size_t i = frame.valueStart, k = frame.keyStart; i < m_values.size(); ++i, ++k)
      members.emplace_back(std::move(m_keys[k]), std::move(m_values[i]));
    m_keys.erase(m_keys.begin() + static_cast<std::ptrdiff_t>(frame.keyStart), m_keys.end());
    Truncate(frame.valueStart);
    return Put(Json::Object(std::move(members)));
  }

  bool EndArray(rapidjson::SizeType) {
    const Frame frame = m_frames.back();
    m_frames.pop_back();
    const auto first = m_values.begin() + static_cast<std::ptrdiff_t>(frame.valueStart);
    Json::Array::Vector elements(std::make_move_iterator(first), std::make_move_iterator(m_values.end()));
    Truncate(frame.valueStart);
    return Put(Json::Array(std::move(elements)));
  }

  // After a successful parse the root is the one value left.
  Json TakeRoot() { return std::move(m_values.front()); }
  const char* Error() const { return m_error; }

 private:
  static constexpr const char* kBadUnit = "invalid surrogate or code unit in a string";

  struct Frame {
    size_t valueStart;  // first scratch value of this container
    size_t keyStart;    // first scratch key (objects)
  };

  bool Fail(const char* reason) {
    m_error = reason;
    return false;
  }

  bool Push() {
    if (m_frames.size() >= static_cast<size_t>(Json::kMaxDepth)) return Fail("nesting deeper than 128 levels");
    m_frames.push_back(Frame{m_values.size(), m_keys.size()});
    return true;
  }

  template <class... Args>
  bool Put(Args&&... args) {
    m_values.emplace_back(std::forward<Args>(args)...);
    return true;
  }

  void Truncate(size_t size) { m_values.erase(m_values.begin() + static_cast<std::ptrdiff_t>(size), m_values.end()); }

  std::vector<Frame> m_frames;
  std::vector<Json> m_values;
  std::vector<QelString> m_keys;
  std::string m_number;
  const char* m_error = nullptr;
};

QelString MakeError(size_t offset, const char* reason) {
  return QelFromUtf8("JSON error at offset " + std::to_string(offset) + ": " + reason);
}

constexpr size_t kMaxTextUnits = 0x7FFFFFFF;

// Parses wide text in place with RapidJSON's iterative reader (its own heap
// stack, no recursion). In place, the reader hands over strings and
// numbers as pointers into the buffer instead of copying them to its stack.
bool ParseInPlace(QelString& buffer, Json& value, QelString& error) {
  // The reader counts string lengths in 32 bits.
  if (buffer.size() > kMaxTextUnits) {
    error = QelFromUtf8("JSON error: the text is larger than 2 GiB code units");
    return false;
  }
  constexpr unsigned kFlags = rapidjson::kParseInsituFlag | rapidjson::kParseValidateEncodingFlag |
                              rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;
  rapidjson::GenericInsituStringStream<WideEncoding> stream(buffer.data());
  JsonBuilder builder;
  rapidjson::GenericReader<WideEncoding, WideEncoding> reader;
  const rapidjson::ParseResult result = reader.Parse<kFlags>(stream, builder);
  if (result.IsError()) {
    const char* reason = result.Code() == rapidjson::kParseErrorTermination && builder.Error() != nullptr
                             ? builder.Error()
                             : rapidjson::GetParseError_En(result.Code());
    error = MakeError(result.Offset(), reason);
    return false;
  }
  value = builder.TakeRoot();
  error.clear();
  return true;
}

}  // namespace

// The reader takes NUL for the end of its input; both entry points reject
// it up front so that text after one is never silently ignored. Offsets in
// errors count the wide code units of the text.

bool Json::ParseUtf8(std::string_view utf8, Json& value, QelString& error) {
  value = Json();
  if (const void* nul = std::memchr(utf8.data(), 0, utf8.size()); nul != nullptr) {
    error = MakeError(static_cast<size_t>(static_cast<const char*>(nul) - utf8.data()), "NUL character in text");
    return false;
  }
  // The strict conversion is the validation of the UTF-8 bytes.
  QelString buffer;
  if (!QelTryFromUtf8(utf8, buffer)) {
    error = QelFromUtf8("JSON error: the text is not valid UTF-8");
    return false;
  }
  return ParseInPlace(buffer, value, error);
}

bool Json::Parse(const QelString& text, Json& value, QelString& error) {
  value = Json();
  if (const size_t nul = text.find(L'\0'); nul != QelString::npos) {
    error = MakeError(nul, "NUL character in text");
    return false;
  }
  QelString buffer = text;
  return ParseInPlace(buffer, value, error);
}

}  // namespace QelUtils
