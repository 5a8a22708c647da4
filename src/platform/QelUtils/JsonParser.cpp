// Json::Parse: one reader for UTF-8 bytes and for wide code units. It
// decodes each string straight from the text into the value's own wide
// string and each number straight from its digits, and keeps the open
// containers on stacks of its own, so nothing recurses with the document's
// depth. The text is never copied whole: a megabyte document would otherwise
// cost a buffer of four, and its release makes the allocator sweep every
// small block freed before it.
#include <QelPlatform/Utf8.h>
#include <QelUtils/Json.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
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

constexpr const char* kBadUnit = "invalid surrogate or code unit in a string";
constexpr const char* kBadUtf8 = "invalid UTF-8 in a string";

// Reads a whole JSON text of UTF-8 bytes or of wide code units. The values
// of every open container wait on one scratch stack, the keys of the open
// objects (as spelled) on a second; a closing bracket moves its own values
// into one exactly sized vector. So each container allocates once and the
// scratch stacks serve the whole document.
//
// Keys become strings only once per distinct key sequence: the objects of a
// document that spell the same keys in the same order share one key table.
template <class Unit>
class Reader {
 public:
  Reader(const Unit* text, size_t length) : m_begin(text), m_p(text), m_end(text + length) {
    m_frames.reserve(16);
    m_values.reserve(64);
    m_keyLengths.reserve(64);
  }

  // The document's value into `root`; on failure Error() says why and
  // ErrorOffset() where, in units of the text.
  bool Read(Json& root) {
    for (;;) {
      SkipSpace();
      const Step step = ReadValue();
      if (step == Step::kFailed) return false;
      if (step == Step::kOpened) continue;
      // A value is complete: close what ends after it, up to the next value.
      for (;;) {
        SkipSpace();
        if (m_frames.empty()) {
          if (m_p != m_end) return Fail("text after the root value");
          root = std::move(m_values.front());
          return true;
        }
        const bool inObject = m_frames.back().isObject;
        const char* const kNoEnd =
            inObject ? "a ',' or '}' was expected after a member" : "a ',' or ']' was expected after an element";
        if (m_p == m_end) return Fail(kNoEnd);
        if (*m_p == ',') {
          ++m_p;
          if (inObject && !ReadKey()) return false;
          break;
        }
        if (*m_p != (inObject ? '}' : ']')) return Fail(kNoEnd);
        ++m_p;
        if (inObject)
          CloseObject();
        else
          CloseArray();
      }
    }
  }

  const char* Error() const noexcept { return m_error; }
  size_t ErrorOffset() const noexcept { return static_cast<size_t>(m_p - m_begin); }

 private:
  using Code = std::make_unsigned_t<Unit>;
  using Spelling = std::basic_string_view<Unit>;
  enum class Step { kFailed, kValue, kOpened };

  // Objects with more keys than this are taken for dictionaries, whose key
  // sequences rarely repeat: their tables are built without being kept.
  static constexpr size_t kMaxSharedKeys = 64;
  // Distinct key sequences kept under one hash. More can only come from
  // text made to collide, which then builds tables as if unshared rather
  // than searching ever longer lists.
  static constexpr size_t kMaxShapesPerHash = 4;
  // Below this many members an insertion sort beats std::stable_sort's buffer.
  static constexpr size_t kInsertionSortLimit = 32;
  // Up to this many digits an integer is exact in a double as it is read.
  static constexpr int kExactDigits = 15;

  struct Frame {
    size_t valueStart;  // first scratch value of this container
    size_t keyStart;    // first scratch key length (objects)
    size_t unitStart;   // first scratch key unit (objects)
    bool isObject;
  };

  static bool IsDigit(Unit unit) noexcept { return unit >= '0' && unit <= '9'; }

  void SkipSpace() noexcept {
    while (m_p != m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t')) ++m_p;
  }

  // Reads the value at m_p: a scalar, an empty container, or the opening of
  // one (with an object's first key), after which its first value follows.
  Step ReadValue() {
    if (m_p == m_end) {
      Fail(m_values.empty() && m_frames.empty() ? "the text holds no value" : "a value was expected");
      return Step::kFailed;
    }
    bool ok = true;
    switch (*m_p) {
      case '{':
        if (!Push(true)) return Step::kFailed;
        ++m_p;
        SkipSpace();
        if (m_p != m_end && *m_p == '}') {
          ++m_p;
          m_frames.pop_back();
          m_values.emplace_back(Json::Object());
          return Step::kValue;
        }
        return ReadKey() ? Step::kOpened : Step::kFailed;
      case '[':
        if (!Push(false)) return Step::kFailed;
        ++m_p;
        SkipSpace();
        if (m_p != m_end && *m_p == ']') {
          ++m_p;
          m_frames.pop_back();
          m_values.emplace_back(Json::Array());
          return Step::kValue;
        }
        return Step::kOpened;
      case '"':
        ok = ReadStringValue();
        break;
      case 't':
        ok = ReadWord("true", Json(true));
        break;
      case 'f':
        ok = ReadWord("false", Json(false));
        break;
      case 'n':
        ok = ReadWord("null", Json());
        break;
      default:
        ok = ReadNumber();
    }
    return ok ? Step::kValue : Step::kFailed;
  }

  bool ReadWord(std::string_view word, Json value) {
    if (static_cast<size_t>(m_end - m_p) < word.size()) return Fail("invalid value");
    for (size_t i = 0; i < word.size(); ++i)
      if (m_p[i] != static_cast<Unit>(word[i])) return Fail("invalid value");
    m_p += word.size();
    m_values.push_back(std::move(value));
    return true;
  }

  // A string value, its opening quote at m_p. Plain text is widened
  // straight into a string of its exact size.
  bool ReadStringValue() {
    const Unit* const first = ++m_p;
    bool plain = true;
    const Unit* const last = ScanString(plain);
    if (last == nullptr) return false;
    if (plain) {
      m_values.emplace_back(QelString(first, last));
    } else {
      QelString text;
      if (!Decode(first, last, text)) return false;
      m_values.emplace_back(std::move(text));
    }
    m_p = last + 1;
    return true;
  }

  // A key, its ':' and the space after it. The key is kept as the text
  // spells it (each spelling decodes to one key) and checked now, so that
  // an error points into it; it is decoded when the object ends, and only
  // if no object before spelled the same keys.
  bool ReadKey() {
    SkipSpace();
    if (m_p == m_end || *m_p != '"') return Fail("a key in quotation marks was expected");
    const Unit* const first = ++m_p;
    bool plain = true;
    const Unit* const last = ScanString(plain);
    if (last == nullptr) return false;
    if (!plain && !Decode(first, last, m_decoded)) return false;
    const auto length = static_cast<size_t>(last - first);
    m_keyUnits.append(first, length);
    m_keyLengths.push_back(static_cast<uint32_t>(length));
    m_p = last + 1;
    SkipSpace();
    if (m_p == m_end || *m_p != ':') return Fail("a ':' was expected after a key");
    ++m_p;
    return true;
  }

  // Units that stand for themselves in a string; anything else needs a
  // closer look (the quote, an escape, a control character, UTF-8 beyond
  // ASCII, wide units from the surrogates up).
  static bool IsPlain(Unit unit) noexcept {
    const auto code = static_cast<Code>(unit);
    if constexpr (std::is_same_v<Unit, char>)
      return code >= 0x20 && code < 0x80 && code != '"' && code != '\\';
    else
      return code >= 0x20 && code < 0xD800 && code != '"' && code != '\\';
  }

  // The first unit from `p` on that is not plain, or `limit`. UTF-8 text
  // goes eight bytes at a time in one 64-bit word: the lowest flagged byte
  // of each test below is exact (a borrow only runs upward from a true hit),
  // so the lowest of all is the first unit to stop at. 32-bit wide text goes
  // the same way two units at a time, other wide text four units at a time
  // with the tests combined without branches.
  static const Unit* SkipPlain(const Unit* p, const Unit* limit) noexcept {
    if constexpr (sizeof(Unit) == 1 && std::endian::native == std::endian::little) {
      constexpr uint64_t kOnes = 0x0101010101010101u;
      constexpr uint64_t kHigh = 0x8080808080808080u;
      for (; limit - p >= 8; p += 8) {
        uint64_t word;
        std::memcpy(&word, p, sizeof word);
        const uint64_t quote = word ^ (kOnes * '"');
        const uint64_t backslash = word ^ (kOnes * '\\');
        // Below 0x20, equal to '"' or '\\', or from 0x80 up.
        const uint64_t special =
            ((word - kOnes * 0x20) & ~word) | ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) | word;
        const uint64_t mask = special & kHigh;
        if (mask != 0) return p + std::countr_zero(mask) / 8;
      }
    } else if constexpr (sizeof(Unit) == 4 && std::endian::native == std::endian::little) {
      // Two units per word. A unit from 0x8000 up leaves the loop first, so
      // in the tests each lane is below 2^15 and only a hit wraps into its
      // top bit.
      constexpr uint64_t kOnes = 0x0000000100000001u;
      constexpr uint64_t kHigh = 0x8000000080000000u;
      constexpr uint64_t kLarge = 0xFFFF8000FFFF8000u;
      for (; limit - p >= 2; p += 2) {
        uint64_t word;
        std::memcpy(&word, p, sizeof word);
        if ((word & kLarge) != 0) break;
        const uint64_t quote = word ^ (kOnes * '"');
        const uint64_t backslash = word ^ (kOnes * '\\');
        const uint64_t mask = ((word - kOnes * 0x20) | (quote - kOnes) | (backslash - kOnes)) & kHigh;
        if (mask != 0) return p + std::countr_zero(mask) / 32;
      }
    } else {
      for (; limit - p >= 4; p += 4) {
        if (!(IsPlain(p[0]) & IsPlain(p[1]) & IsPlain(p[2]) & IsPlain(p[3]))) break;
      }
    }
    while (p != limit && IsPlain(*p)) ++p;
    return p;
  }

  // Finds the closing quote of the string that starts at m_p; an escaped
  // unit is passed over. `plain` turns false unless every unit stands for
  // itself. Null on a control character or the end of the text, with m_p
  // where it stopped.
  const Unit* ScanString(bool& plain) {
    const Unit* p = m_p;
    for (;;) {
      p = SkipPlain(p, m_end);
      if (p == m_end) break;
      const auto code = static_cast<Code>(*p);
      if (code == '"') return p;
      if (code < 0x20) {
        m_p = p;
        Fail("a control character in a string");
        return nullptr;
      }
      plain = false;
      p += code == '\\' && m_end - p >= 2 ? 2 : 1;
    }
    m_p = p;
    Fail("a string is not closed");
    return nullptr;
  }

  // Decodes the string between `first` and its closing quote at `last`
  // into `out`. No unit gives more than one wide unit (a UTF-8 sequence of
  // four bytes gives two wide units of 16 bits at most), so `out` is sized
  // once for the most and cut to what was written. On failure m_p points at
  // the fault.
  bool Decode(const Unit* first, const Unit* last, QelString& out) {
    out.resize(static_cast<size_t>(last - first));
    wchar_t* const begin = out.data();
    wchar_t* put = begin;
    const Unit* p = first;
    for (;;) {
      const Unit* run = SkipPlain(p, last);
      for (; p != run; ++p) *put++ = static_cast<wchar_t>(*p);
      if (p == last) break;
      const bool ok = *p == '\\' ? DecodeEscape(p, last, put) : DecodeBeyondAscii(p, last, put);
      if (!ok) {
        m_p = p;
        return false;
      }
    }
    out.resize(static_cast<size_t>(put - begin));
    return true;
  }

  // One character past ASCII at `p`: a UTF-8 sequence or a wide unit from
  // the surrogates up. Overlong forms, surrogates and values past U+10FFFF
  // fail.
  bool DecodeBeyondAscii(const Unit*& p, const Unit* last, wchar_t*& put) {
    if constexpr (std::is_same_v<Unit, char>) {
      size_t length = 0;
      bool valid = true;
      const char32_t code = QelDecodeUtf8(std::string_view(p, static_cast<size_t>(last - p)), length, valid);
      if (!valid) return Fail(kBadUtf8);
      put += QelPutWide(put, code);
      p += length;
      return true;
    } else {
      const auto lead = static_cast<uint32_t>(static_cast<Code>(*p));
      if (lead > 0x10FFFF) return Fail(kBadUnit);
      if (lead >= 0xD800 && lead <= 0xDFFF) {
        // UTF-16 text may pair them; UTF-32 text never holds one.
        if (sizeof(wchar_t) != 2 || lead > 0xDBFF || last - p < 2) return Fail(kBadUnit);
        const auto low = static_cast<uint32_t>(static_cast<Code>(p[1]));
        if (low < 0xDC00 || low > 0xDFFF) return Fail(kBadUnit);
        *put++ = *p++;
      }
      *put++ = *p++;
      return true;
    }
  }

  bool ReadHex4(const Unit*& p, const Unit* last, uint32_t& code) {
    if (last - p < 4) return Fail("a \\u escape needs four hex digits");
    code = 0;
    for (int i = 0; i < 4; ++i) {
      const auto c = static_cast<Code>(p[i]);
      uint32_t digit;
      if (c >= '0' && c <= '9')
        digit = c - '0';
      else if (c >= 'a' && c <= 'f')
        digit = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        digit = c - 'A' + 10;
      else
        return Fail("a \\u escape needs four hex digits");
      code = code << 4 | digit;
    }
    p += 4;
    return true;
  }

  // The escape at `p`; a \\u escape of a high surrogate must be followed by
  // one of a low surrogate.
  bool DecodeEscape(const Unit*& p, const Unit* last, wchar_t*& put) {
    const Unit* q = p + 1;  // the scan saw a unit after every backslash
    const auto code = static_cast<Code>(*q++);
    wchar_t unit = 0;
    switch (code) {
      case '"':
      case '\\':
      case '/':
        unit = static_cast<wchar_t>(code);
        break;
      case 'b':
        unit = L'\b';
        break;
      case 'f':
        unit = L'\f';
        break;
      case 'n':
        unit = L'\n';
        break;
      case 'r':
        unit = L'\r';
        break;
      case 't':
        unit = L'\t';
        break;
      case 'u': {
        uint32_t scalar = 0;
        if (!ReadHex4(q, last, scalar)) return false;
        if (scalar >= 0xDC00 && scalar <= 0xDFFF) return Fail(kBadUnit);
        if (scalar >= 0xD800 && scalar <= 0xDBFF) {
          uint32_t low = 0;
          if (last - q < 2 || q[0] != '\\' || q[1] != 'u') return Fail(kBadUnit);
          q += 2;
          if (!ReadHex4(q, last, low)) return false;
          if (low < 0xDC00 || low > 0xDFFF) return Fail(kBadUnit);
          scalar = 0x10000 + ((scalar - 0xD800) << 10) + (low - 0xDC00);
        }
        put += QelPutWide(put, scalar);
        p = q;
        return true;
      }
      default:
        return Fail("invalid escape in a string");
    }
    *put++ = unit;
    p = q;
    return true;
  }

  // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?, to the nearest double.
  bool ReadNumber() {
    const Unit* const start = m_p;
    const Unit* p = m_p;
    const bool negative = *p == '-';
    if (negative) ++p;
    if (p == m_end || !IsDigit(*p)) {
      m_p = p;
      return Fail("invalid value");
    }
    uint64_t integer = 0;
    int digits = 0;
    if (*p == '0') {
      ++p;
      digits = 1;
    } else {
      for (; p != m_end && IsDigit(*p); ++p, ++digits)
        if (digits < kExactDigits) integer = integer * 10 + static_cast<uint64_t>(*p - '0');
    }
    bool whole = true;
    if (p != m_end && *p == '.') {
      ++p;
      if (p == m_end || !IsDigit(*p)) {
        m_p = p;
        return Fail("a fraction needs digits");
      }
      while (p != m_end && IsDigit(*p)) ++p;
      whole = false;
    }
    if (p != m_end && (*p == 'e' || *p == 'E')) {
      ++p;
      if (p != m_end && (*p == '+' || *p == '-')) ++p;
      if (p == m_end || !IsDigit(*p)) {
        m_p = p;
        return Fail("an exponent needs digits");
      }
      while (p != m_end && IsDigit(*p)) ++p;
      whole = false;
    }
    m_p = p;
    if (whole && digits <= kExactDigits) {
      const auto magnitude = static_cast<double>(integer);
      m_values.emplace_back(negative ? -magnitude : magnitude);
      return true;
    }
    std::string_view text;
    if constexpr (std::is_same_v<Unit, char>) {
      text = std::string_view(start, static_cast<size_t>(p - start));
    } else {
      m_number.assign(static_cast<size_t>(p - start), '\0');
      for (size_t i = 0; start + i != p; ++i) m_number[i] = static_cast<char>(start[i]);
      text = m_number;
    }
    double d = 0;
    if (ToDouble(text, d) != NumberResult::kOk) {
      m_p = start;
      return Fail("number too big for a double");
    }
    m_values.emplace_back(d);
    return true;
  }

  bool Fail(const char* reason) {
    m_error = reason;
    return false;
  }

  bool Push(bool isObject) {
    if (m_frames.size() >= static_cast<size_t>(Json::kMaxDepth)) return Fail("nesting deeper than 128 levels");
    m_frames.push_back(Frame{m_values.size(), m_keyLengths.size(), m_keyUnits.size(), isObject});
    return true;
  }

  void CloseArray() {
    const Frame frame = m_frames.back();
    m_frames.pop_back();
    const auto first = m_values.begin() + static_cast<std::ptrdiff_t>(frame.valueStart);
    Json::Array::Vector elements(std::make_move_iterator(first), std::make_move_iterator(m_values.end()));
    m_values.erase(first, m_values.end());
    m_values.emplace_back(Json::Array(std::move(elements)));
  }

  void CloseObject() {
    const Frame frame = m_frames.back();
    m_frames.pop_back();
    const Shape<Unit>& shape = ShapeOf(frame);
    std::vector<Json> values;
    values.reserve(shape.kept.size());
    for (const uint32_t i : shape.kept) values.push_back(std::move(m_values[frame.valueStart + i]));
    m_keyUnits.resize(frame.unitStart);
    m_keyLengths.resize(frame.keyStart);
    m_values.erase(m_values.begin() + static_cast<std::ptrdiff_t>(frame.valueStart), m_values.end());
    m_values.emplace_back(Json::Object::Internal::Make(Json::Object::Internal::Share(shape.table), std::move(values)));
  }

  template <class T>
  static size_t HashOf(const T* items, size_t count) noexcept {
    return std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(items), count * sizeof(T)));
  }

  static bool Matches(const Shape<Unit>& shape, const uint32_t* lengths, size_t count, Spelling units) noexcept {
    return shape.lengths.size() == count && std::equal(shape.lengths.begin(), shape.lengths.end(), lengths) &&
           Spelling(shape.units) == units;
  }

  // The shape of the keys of the object closing at `frame`: one seen before
  // in this document, or a new one. The objects of an array are mostly
  // alike, so the shapes last met at the same depth are tried before the
  // hash of all the keys.
  const Shape<Unit>& ShapeOf(const Frame& frame) {
    const size_t count = m_keyLengths.size() - frame.keyStart;
    const Spelling units(m_keyUnits.data() + frame.unitStart, m_keyUnits.size() - frame.unitStart);
    const uint32_t* lengths = m_keyLengths.data() + frame.keyStart;
    if (count > kMaxSharedKeys) return BuildShape(lengths, count, units, m_unkept);
    Recent& recent = m_recent[m_frames.size()];
    for (size_t i = 0; i < recent.size(); ++i) {
      const Shape<Unit>* shape = recent[i];
      if (shape == nullptr || !Matches(*shape, lengths, count, units)) continue;
      std::rotate(recent.begin(), recent.begin() + static_cast<std::ptrdiff_t>(i),
                  recent.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      return *shape;
    }
    const size_t hash = HashOf(units.data(), units.size()) * 31 + HashOf(lengths, count);
    const auto [first, last] = m_shapes.equal_range(hash);
    size_t seen = 0;
    const Shape<Unit>* found = nullptr;
    for (auto it = first; it != last && found == nullptr; ++it, ++seen)
      if (Matches(it->second, lengths, count, units)) found = &it->second;
    if (found == nullptr) {
      if (seen >= kMaxShapesPerHash) return BuildShape(lengths, count, units, m_unkept);
      Shape<Unit> shape;
      BuildShape(lengths, count, units, shape);
      found = &m_shapes.emplace(hash, std::move(shape))->second;
    }
    std::rotate(recent.begin(), recent.end() - 1, recent.end());
    recent[0] = found;
    return *found;
  }

  // Decodes the keys (checked when read: this cannot fail), orders them
  // (stable, so that of a repeated key the last in the text is the one
  // kept) and fills `shape`.
  const Shape<Unit>& BuildShape(const uint32_t* lengths, size_t count, Spelling units, Shape<Unit>& shape) {
    std::vector<QelString> keys(count);
    for (size_t i = 0, offset = 0; i < count; offset += lengths[i], ++i)
      Decode(units.data() + offset, units.data() + offset + lengths[i], keys[i]);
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
    shape.units.assign(units.data(), units.size());
    shape.table = Json::Object::Internal::MakeShared(std::move(sorted));
    return shape;
  }

  const Unit* const m_begin;
  const Unit* m_p;
  const Unit* const m_end;
  std::vector<Frame> m_frames;
  std::vector<Json> m_values;
  std::basic_string<Unit> m_keyUnits;  // the open objects' keys as spelled
  QelString m_decoded;                 // scratch for checking a key
  std::vector<uint32_t> m_keyLengths;
  std::unordered_multimap<size_t, Shape<Unit>> m_shapes;
  // Kept shapes last met at each depth (of the object's parent), the most
  // recent first.
  using Recent = std::array<const Shape<Unit>*, 3>;
  std::array<Recent, Json::kMaxDepth> m_recent{};
  Shape<Unit> m_unkept;  // the last shape built without being kept
  std::string m_number;
  const char* m_error = nullptr;
};

QelString MakeError(size_t offset, const char* reason) {
  return QelFromUtf8("JSON error at offset " + std::to_string(offset) + ": " + reason);
}

constexpr size_t kMaxTextUnits = 0x7FFFFFFF;

// The reader fails on a NUL (outside strings it is no JSON, inside a
// control character) and on ill-formed UTF-8 (outside strings no JSON,
// inside checked), so the text is searched for them only after a failure:
// they are reported first, wherever the reader stopped. Offsets in errors
// count the wide code units of the text.

QelString Utf8Failure(std::string_view utf8, const char* reason, size_t offset) {
  if (const void* nul = std::memchr(utf8.data(), 0, utf8.size()); nul != nullptr)
    return MakeError(static_cast<size_t>(static_cast<const char*>(nul) - utf8.data()), "NUL character in text");
  if (!QelIsValidUtf8(utf8)) return QelFromUtf8("JSON error: the text is not valid UTF-8");
  if (reason == nullptr) return QelFromUtf8("JSON error: the text is larger than 2 GiB code units");
  return MakeError(WideUnitsBefore(utf8, offset), reason);
}

QelString WideFailure(const QelString& text, const char* reason, size_t offset) {
  if (const size_t nul = text.find(L'\0'); nul != QelString::npos) return MakeError(nul, "NUL character in text");
  if (reason == nullptr) return QelFromUtf8("JSON error: the text is larger than 2 GiB code units");
  return MakeError(offset, reason);
}

}  // namespace

bool Json::ParseUtf8(std::string_view utf8, Json& value, QelString& error) {
  value = Json();
  // Not more wide units than bytes; key lengths are counted in 32 bits.
  if (utf8.size() > kMaxTextUnits) {
    error = Utf8Failure(utf8, nullptr, 0);
    return false;
  }
  Reader<char> reader(utf8.data(), utf8.size());
  if (reader.Read(value)) {
    error.clear();
    return true;
  }
  error = Utf8Failure(utf8, reader.Error(), reader.ErrorOffset());
  return false;
}

bool Json::Parse(const QelString& text, Json& value, QelString& error) {
  value = Json();
  if (text.size() > kMaxTextUnits) {
    error = WideFailure(text, nullptr, 0);
    return false;
  }
  Reader<wchar_t> reader(text.data(), text.size());
  if (reader.Read(value)) {
    error.clear();
    return true;
  }
  error = WideFailure(text, reader.Error(), reader.ErrorOffset());
  return false;
}

}  // namespace QelUtils
