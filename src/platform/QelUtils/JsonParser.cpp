// Json::Parse: RapidJSON's SAX reader over the text as given (UTF-8 bytes
// or wide code units), feeding a builder with its own stacks, so neither the
// reader nor the builder recurses with the document's depth. The text is
// never copied whole: a megabyte document would otherwise cost a buffer of
// four, and its release makes the allocator sweep every small block freed
// before it.
#include <QelUtils/Json.h>

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "JsonKeyTable.h"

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

// True when every byte is ASCII, eight at a time.
bool IsAscii(const char* text, size_t length) noexcept {
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    uint64_t word;
    std::memcpy(&word, text + i, sizeof word);
    if ((word & 0x8080808080808080u) != 0) return false;
  }
  for (; i < length; ++i)
    if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
  return true;
}

// The key sequence of an object as the text spells it, and what an object
// with exactly that sequence is built from: the shared table of its sorted,
// unique keys, and for each of them the position of the member that stays
// (of a repeated key the last).
template <class Unit>
struct Shape {
  std::vector<uint32_t> lengths;
  std::basic_string<Unit> units;
  Json::Object::Internal::TableHandle table;
  std::vector<uint32_t> kept;
};

// Builds values the way the reader reports them. The values of every open
// container wait on one shared scratch stack, the units of their objects'
// keys on a second; a closing bracket moves its own values into one exactly
// sized vector. So each container allocates once, values are constructed
// where they wait, and the scratch stacks serve the whole document.
//
// Keys are decoded only once per distinct key sequence: the objects of a
// document that spell the same keys in the same order share one key table.
template <class Stream>
class JsonBuilder {
 public:
  using Unit = typename Stream::Ch;

  // `stream` reads the text starting at `text`.
  JsonBuilder(const Stream& stream, const Unit* text) : m_stream(stream), m_text(text) {
    m_frames.reserve(16);
    m_values.reserve(64);
    m_keyLengths.reserve(64);
  }

  bool Null() { return Put(); }
  bool Bool(bool flag) { return Put(flag); }
  // The reader has checked the number's grammar. An integer it read whole
  // converts exactly (to the nearest double); its own conversion of other
  // numbers is not always the nearest double, so their digits are read again
  // from the text: they end where the reader stands and begin after the last
  // unit that cannot be part of a number. (Its numbers-as-strings mode is
  // not used: in this RapidJSON release it copies the digits within its own
  // stack and reads freed memory once that stack grows.) A zero is read
  // again too, for the sign of "-0".
  bool Int(int n) { return n != 0 ? Put(static_cast<double>(n)) : PutNumber(); }
  bool Uint(unsigned n) { return n != 0 ? Put(static_cast<double>(n)) : PutNumber(); }
  bool Int64(int64_t n) { return n != 0 ? Put(static_cast<double>(n)) : PutNumber(); }
  bool Uint64(uint64_t n) { return n != 0 ? Put(static_cast<double>(n)) : PutNumber(); }
  bool Double(double) { return PutNumber(); }
  bool RawNumber(const Unit*, rapidjson::SizeType, bool) { return PutNumber(); }

  // UTF-8 text reaches here as UTF-8 (the whole text was validated before,
  // so only a \\u escape of a lone surrogate can make it ill-formed) and is
  // decoded straight into the value's own string; wide text arrives in wide
  // units with the reader's defects still to catch.
  bool String(const Unit* text, rapidjson::SizeType length, bool) {
    if constexpr (std::is_same_v<Unit, char>) {
      if (IsAscii(text, length)) return Put(QelString(text, text + length));
    }
    QelString value;
    if (!Decode(text, length, value)) return Fail(kBadUnit);
    return Put(std::move(value));
  }

  // Checked now, so the error points at the key; decoded when the object
  // ends, and only if no object before had the same keys.
  bool Key(const Unit* text, rapidjson::SizeType length, bool) {
    if (!IsWellFormed(text, length)) return Fail(kBadUnit);
    m_keyUnits.append(text, length);
    m_keyLengths.push_back(length);
    return true;
  }

  bool StartObject() { return Push(); }
  bool StartArray() { return Push(); }

  bool EndObject(rapidjson::SizeType) {
    const Frame frame = m_frames.back();
    m_frames.pop_back();
    if (m_values.size() == frame.valueStart) return Put(Json::Object());
    const Shape<Unit>* shape = FindShape(frame);
    if (shape == nullptr) return false;
    std::vector<Json> values;
    values.reserve(shape->kept.size());
    for (const uint32_t i : shape->kept) values.push_back(std::move(m_values[frame.valueStart + i]));
    m_keyUnits.resize(frame.unitStart);
    m_keyLengths.resize(frame.keyStart);
    Truncate(frame.valueStart);
    return Put(Json::Object::Internal::Make(Json::Object::Internal::Share(shape->table), std::move(values)));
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
  // Below this many members an insertion sort beats std::stable_sort's buffer.
  static constexpr size_t kInsertionSortLimit = 32;
  // Objects with more keys than this are taken for dictionaries, whose key
  // sequences rarely repeat: their tables are built without being kept.
  static constexpr size_t kMaxSharedKeys = 64;
  // Distinct key sequences kept under one hash. More can only come from
  // text made to collide, which then builds tables as if unshared rather
  // than searching ever longer lists.
  static constexpr size_t kMaxShapesPerHash = 4;

  struct Frame {
    size_t valueStart;  // first scratch value of this container
    size_t keyStart;    // first scratch key length (objects)
    size_t unitStart;   // first scratch key unit (objects)
  };

  static bool IsWellFormed(const Unit* text, size_t length) {
    if constexpr (std::is_same_v<Unit, char>) {
      return IsAscii(text, length) || QelIsValidUtf8(std::string_view(text, length));
    } else {
      return QelUtils::IsWellFormed(text, length);
    }
  }

  static bool Decode(const Unit* text, size_t length, QelString& out) {
    if constexpr (std::is_same_v<Unit, char>) {
      return QelTryFromUtf8(std::string_view(text, length), out);
    } else {
      if (!IsWellFormed(text, length)) return false;
      out.assign(text, length);
      return true;
    }
  }

  // The shape of the keys of the object closing at `frame`: one seen before
  // in this document, or a new one. Null after a failure.
  const Shape<Unit>* FindShape(const Frame& frame) {
    const size_t count = m_keyLengths.size() - frame.keyStart;
    const std::basic_string_view<Unit> units(m_keyUnits.data() + frame.unitStart, m_keyUnits.size() - frame.unitStart);
    const uint32_t* lengths = m_keyLengths.data() + frame.keyStart;
    if (count > kMaxSharedKeys) return BuildShape(lengths, count, units, m_unkept) ? &m_unkept : nullptr;
    const size_t hash = HashOf(units.data(), units.size()) * 31 + HashOf(lengths, count);
    const auto [first, last] = m_shapes.equal_range(hash);
    size_t seen = 0;
    for (auto it = first; it != last; ++it, ++seen) {
      const Shape<Unit>& shape = it->second;
      if (shape.units == units && shape.lengths.size() == count &&
          std::equal(shape.lengths.begin(), shape.lengths.end(), lengths))
        return &shape;
    }
    if (seen >= kMaxShapesPerHash) return BuildShape(lengths, count, units, m_unkept) ? &m_unkept : nullptr;
    Shape<Unit> shape;
    if (!BuildShape(lengths, count, units, shape)) return nullptr;
    return &m_shapes.emplace(hash, std::move(shape))->second;
  }

  template <class T>
  static size_t HashOf(const T* items, size_t count) noexcept {
    return std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(items), count * sizeof(T)));
  }

  // Decodes the keys, orders them (stable, so that of a repeated key the
  // last in the text is the one kept) and fills `shape`.
  bool BuildShape(const uint32_t* lengths, size_t count, std::basic_string_view<Unit> units, Shape<Unit>& shape) {
    std::vector<QelString> keys(count);
    for (size_t i = 0, offset = 0; i < count; offset += lengths[i], ++i)
      if (!Decode(units.data() + offset, lengths[i], keys[i])) return Fail(kBadUnit);
    std::vector<uint32_t> order(count);
    for (size_t i = 0; i < count; ++i) order[i] = static_cast<uint32_t>(i);
    const auto less = [&keys](uint32_t a, uint32_t b) { return keys[a].Compare(keys[b]) < 0; };
    if (count > kInsertionSortLimit) {
      std::stable_sort(order.begin(), order.end(), less);
    } else {
      for (size_t i = 1; i < count; ++i) {
        const uint32_t moving = order[i];
        size_t j = i;
        for (; j > 0 && less(moving, order[j - 1]); --j) order[j] = order[j - 1];
        order[j] = moving;
      }
    }
    std::vector<QelString> sorted;
    sorted.reserve(count);
    shape.kept.clear();
    for (size_t i = 0; i < count; ++i) {
      if (i + 1 < count && keys[order[i]] == keys[order[i + 1]]) continue;
      sorted.push_back(std::move(keys[order[i]]));
      shape.kept.push_back(order[i]);
    }
    shape.lengths.assign(lengths, lengths + count);
    shape.units.assign(units);
    shape.table = Json::Object::Internal::MakeShared(std::move(sorted));
    return true;
  }

  bool PutNumber() {
    const Unit* end = m_text + m_stream.Tell();
    const Unit* begin = end;
    while (begin > m_text && IsNumberUnit(begin[-1])) --begin;
    m_number.assign(static_cast<size_t>(end - begin), '\0');
    for (size_t i = 0; begin + i < end; ++i) m_number[i] = static_cast<char>(begin[i]);
    double d = 0;
    if (ToDouble(m_number, d) != NumberResult::kOk) return Fail("number too big for a double");
    return Put(d);
  }

  static bool IsNumberUnit(Unit unit) noexcept {
    return (unit >= '0' && unit <= '9') || unit == '-' || unit == '+' || unit == '.' || unit == 'e' || unit == 'E';
  }

  bool Fail(const char* reason) {
    m_error = reason;
    return false;
  }

  bool Push() {
    if (m_frames.size() >= static_cast<size_t>(Json::kMaxDepth)) return Fail("nesting deeper than 128 levels");
    m_frames.push_back(Frame{m_values.size(), m_keyLengths.size(), m_keyUnits.size()});
    return true;
  }

  template <class... Args>
  bool Put(Args&&... args) {
    m_values.emplace_back(std::forward<Args>(args)...);
    return true;
  }

  void Truncate(size_t size) { m_values.erase(m_values.begin() + static_cast<std::ptrdiff_t>(size), m_values.end()); }

  const Stream& m_stream;
  const Unit* m_text;
  std::vector<Frame> m_frames;
  std::vector<Json> m_values;
  std::basic_string<Unit> m_keyUnits;
  std::vector<uint32_t> m_keyLengths;
  std::unordered_multimap<size_t, Shape<Unit>> m_shapes;
  Shape<Unit> m_unkept;  // the last shape built without being kept
  std::string m_number;
  const char* m_error = nullptr;
};

QelString MakeError(size_t offset, const char* reason) {
  return QelFromUtf8("JSON error at offset " + std::to_string(offset) + ": " + reason);
}

constexpr size_t kMaxTextUnits = 0x7FFFFFFF;

constexpr unsigned kFlags = rapidjson::kParseIterativeFlag;

// Runs the iterative reader (its own heap stack, no recursion) over
// `stream`, in the text's own encoding. Strings reach the builder from the
// reader's scratch stack. On failure `offset` is where the reader stopped,
// in units of the text, and `reason` says why.
template <class Encoding, unsigned kExtraFlags, class Stream>
bool Read(Stream& stream, const typename Stream::Ch* text, Json& value, size_t& offset, const char*& reason) {
  JsonBuilder<Stream> builder(stream, text);
  rapidjson::GenericReader<Encoding, Encoding> reader;
  const rapidjson::ParseResult result = reader.template Parse<kFlags | kExtraFlags>(stream, builder);
  if (result.IsError()) {
    reason = result.Code() == rapidjson::kParseErrorTermination && builder.Error() != nullptr
                 ? builder.Error()
                 : rapidjson::GetParseError_En(result.Code());
    offset = result.Offset();
    return false;
  }
  value = builder.TakeRoot();
  return true;
}

// The same validation as QelIsValidUtf8, with runs of ASCII skipped eight
// bytes at a time. An ASCII byte never continues a sequence, so each
// non-ASCII run is checked on its own.
bool IsValidUtf8(std::string_view utf8) noexcept {
  const char* p = utf8.data();
  const char* const end = p + utf8.size();
  while (p < end) {
    if (end - p >= 8) {
      uint64_t word;
      std::memcpy(&word, p, sizeof word);
      if ((word & 0x8080808080808080u) == 0) {
        p += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(*p) < 0x80) {
      ++p;
      continue;
    }
    const char* runEnd = p + 1;
    while (runEnd < end && static_cast<unsigned char>(*runEnd) >= 0x80) ++runEnd;
    if (!QelIsValidUtf8(std::string_view(p, static_cast<size_t>(runEnd - p)))) return false;
    p = runEnd;
  }
  return true;
}

// NUL-terminated wide text for the reader. Unlike RapidJSON's string
// stream it is not copied into the reader's locals while a value is read,
// so Tell() is current when the builder hears of a number.
struct WideTextStream {
  using Ch = wchar_t;
  explicit WideTextStream(const Ch* text) noexcept : m_head(text), m_next(text) {}
  Ch Peek() const noexcept { return *m_next; }
  Ch Take() noexcept { return *m_next++; }
  size_t Tell() const noexcept { return static_cast<size_t>(m_next - m_head); }
  // Output is never asked of a stream read without kParseInsituFlag.
  Ch* PutBegin() noexcept { return nullptr; }
  void Put(Ch) noexcept {}
  void Flush() noexcept {}
  size_t PutEnd(Ch*) noexcept { return 0; }

  const Ch* m_head;
  const Ch* m_next;
};

// Wide code units of the valid UTF-8 text before `offset`.
size_t WideUnitsBefore(std::string_view utf8, size_t offset) {
  size_t units = 0;
  for (size_t i = 0; i < offset && i < utf8.size(); ++i) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    if ((byte & 0xC0) != 0x80) ++units;
    if (sizeof(wchar_t) == 2 && byte >= 0xF0) ++units;  // a surrogate pair
  }
  return units;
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
  if (!IsValidUtf8(utf8)) {
    error = QelFromUtf8("JSON error: the text is not valid UTF-8");
    return false;
  }
  // Not more wide units than bytes.
  if (utf8.size() > kMaxTextUnits) {
    error = QelFromUtf8("JSON error: the text is larger than 2 GiB code units");
    return false;
  }
  // The view need not be NUL-terminated: the stream ends with it. Like
  // WideTextStream it is read in place, never through a local copy.
  rapidjson::MemoryStream stream(utf8.data(), utf8.size());
  size_t offset = 0;
  const char* reason = nullptr;
  // Validated already: the reader need not check the encoding again.
  if (Read<rapidjson::UTF8<>, 0>(stream, utf8.data(), value, offset, reason)) {
    error.clear();
    return true;
  }
  error = MakeError(WideUnitsBefore(utf8, offset), reason);
  return false;
}

bool Json::Parse(const QelString& text, Json& value, QelString& error) {
  value = Json();
  if (const size_t nul = text.find(L'\0'); nul != QelString::npos) {
    error = MakeError(nul, "NUL character in text");
    return false;
  }
  // The reader counts string lengths in 32 bits.
  if (text.size() > kMaxTextUnits) {
    error = QelFromUtf8("JSON error: the text is larger than 2 GiB code units");
    return false;
  }
  // NUL-terminated, and no NUL inside: the reader stops at the end.
  WideTextStream stream(text.c_str());
  size_t offset = 0;
  const char* reason = nullptr;
  if (Read<WideEncoding, rapidjson::kParseValidateEncodingFlag>(stream, text.c_str(), value, offset, reason)) {
    error.clear();
    return true;
  }
  error = MakeError(offset, reason);
  return false;
}

}  // namespace QelUtils
