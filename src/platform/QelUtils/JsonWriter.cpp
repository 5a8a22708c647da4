// Json::ToUtf8: compact JSON text.
#include <QelUtils/Json.h>

#include <charconv>
#include <cmath>

namespace QelUtils {

namespace {

// Appends compact JSON to the caller's string; Write picks the form by the value's index and
// recurses through WriteObject and WriteArray, so nesting depth becomes call depth.
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : m_out(out) {}

  void Write(const Json& value) {
    // Each index from 0 to 7 has its own case; any other index is written as a narrow string.
    switch (value.Index()) {
      case 0:
        m_out += "null";
        break;
      case 1:
        WriteString(QelToUtf8(value.GetString()));
        break;
      case 2:
        WriteObject(value.GetObject());
        break;
      case 3:
        WriteNumber(value.GetInt64());
        break;
      case 4:
        WriteNumber(value.GetUInt64());
        break;
      case 5:
        WriteDouble(value.GetDouble());
        break;
      case 6:
        m_out += value.GetBool() ? "true" : "false";
        break;
      case 7:
        WriteArray(value.GetArray());
        break;
      default: {
        const std::string& narrow = value.GetNarrowString();
        // Narrow text is taken as UTF-8; bad bytes become U+FFFD so the
        // output is always valid UTF-8.
        if (QelIsValidUtf8(narrow))
          WriteString(narrow);
        else
          WriteString(QelToUtf8(QelFromUtf8(narrow)));
      }
    }
  }

 private:
  void WriteObject(const Json::Object& object) {
    m_out += '{';
    bool first = true;
    for (const auto& [key, member] : object) {
      if (!first) m_out += ',';
      first = false;
      // Keys are wide strings, converted to UTF-8 before WriteString escapes them, in the order
      // the object iterates them.
      WriteString(QelToUtf8(key));
      m_out += ':';
      Write(member);
    }
    m_out += '}';
  }

  void WriteArray(const Json::Array& array) {
    m_out += '[';
    bool first = true;
    for (const Json& element : array) {
      if (!first) m_out += ',';
      first = false;
      Write(element);
    }
    m_out += ']';
  }

  template <class N>
  void WriteNumber(N n) {
    // 32 bytes fit the longest 64-bit integer (20 characters with a minus sign) and the shortest
    // round-trip form of any double (at most 24).
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, n);
    m_out.append(buffer, result.ptr);
  }

  // Shortest text that reads back to the same double; JSON has no NaN or
  // infinity, so those become null.
  void WriteDouble(double d) {
    if (!std::isfinite(d)) {
      m_out += "null";
      return;
    }
    // std::to_chars without a format gives the shortest form, e.g. 1.0 as "1" and 1e21 as "1e+21",
    // both valid JSON numbers.
    WriteNumber(d);
  }

  void WriteString(std::string_view utf8) {
    static constexpr char kHex[] = "0123456789abcdef";
    m_out += '"';
    size_t runStart = 0;
    for (size_t i = 0; i < utf8.size(); ++i) {
      const auto c = static_cast<unsigned char>(utf8[i]);
      // Bytes from 0x80 up pass through untouched, since the text is valid UTF-8; only control
      // bytes, the quote and the backslash end the current run, which is then copied in one
      // append.
      if (c >= 0x20 && c != '"' && c != '\\') continue;
      m_out.append(utf8.data() + runStart, i - runStart);
      runStart = i + 1;
      switch (c) {
        case '"':
          m_out += "\\\"";
          break;
        case '\\':
          m_out += "\\\\";
          break;
        case '\b':
          m_out += "\\b";
          break;
        case '\f':
          m_out += "\\f";
          break;
        case '\n':
          m_out += "\\n";
          break;
        case '\r':
          m_out += "\\r";
          break;
        case '\t':
          m_out += "\\t";
          break;
        default: {
          const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
          m_out.append(escape, sizeof escape);
        }
      }
    }
    // Copies the run after the last escaped byte; with no escapes this is the whole string in one
    // append.
    m_out.append(utf8.data() + runStart, utf8.size() - runStart);
    m_out += '"';
  }

  std::string& m_out;
};

}  // namespace

std::string Json::ToUtf8() const {
  std::string out;
  JsonWriter(out).Write(*this);
  return out;
}

}  // namespace QelUtils
