// JSON values of the suite's utility library.
//
// A Json value holds one of nine alternatives, in this order: null, wide
// string, Object, signed 64-bit, unsigned 64-bit, double, bool, Array,
// narrow string. Taking a value as an alternative it does not hold throws
// std::bad_cast. Parse gives every number of a document the double
// alternative.
//
//   Json value; QelString error;
//   if (Json::Parse(text, value, error) && value.IsObject())
//     int n = value.GetObject().GetValue(L"credits", -1);
#pragma once

#include <QelPlatform/QelString.h>
#include <QelUtils/Export.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace QelUtils {

class QELUTILS_API Json {
 public:
  class Object;
  class Array;

  // Parsing stops with an error past this nesting depth.
  static constexpr int kMaxDepth = 128;

  Json() noexcept;  // null
  Json(std::nullptr_t) noexcept;
  Json(QelString text);
  Json(const wchar_t* text);
  Json(Object object);
  Json(int64_t number) noexcept;
  Json(uint64_t number) noexcept;
  Json(double number) noexcept;
  Json(bool flag) noexcept;
  Json(Array array);
  Json(std::string narrowText);
  // Without it a narrow literal would silently become the bool true.
  Json(const char* narrowText);
  Json(const Json& other);
  Json(Json&& other) noexcept;
  Json& operator=(const Json& other);
  Json& operator=(Json&& other) noexcept;
  ~Json();

  // Fills `value` from `text`. On failure returns false, leaves `value`
  // null and puts a readable reason into `error`. Invalid text, invalid
  // surrogates and nesting deeper than kMaxDepth fail; nothing recurses
  // without bound.
  static bool Parse(const QelString& text, Json& value, QelString& error);
  // The same from UTF-8 bytes (invalid UTF-8 fails).
  static bool ParseUtf8(std::string_view utf8, Json& value, QelString& error);

  // Compact UTF-8 JSON text. Doubles use the shortest form that reads back
  // to the same value; non-finite doubles are written as null.
  std::string ToUtf8() const;

  // 0..8, the alternative held, in the order listed above.
  size_t Index() const noexcept;
  bool IsNull() const noexcept;
  bool IsString() const noexcept;
  bool IsObject() const noexcept;
  bool IsInt64() const noexcept;
  bool IsUInt64() const noexcept;
  bool IsDouble() const noexcept;
  bool IsBool() const noexcept;
  bool IsArray() const noexcept;
  bool IsNarrowString() const noexcept;

  // Each throws std::bad_cast when the value holds another alternative.
  const QelString& GetString() const;
  const Object& GetObject() const;
  Object& GetObject();
  int64_t GetInt64() const;
  uint64_t GetUInt64() const;
  double GetDouble() const;
  bool GetBool() const;
  const Array& GetArray() const;
  Array& GetArray();
  const std::string& GetNarrowString() const;

 private:
  // Containers are boxed so the variant can name them before they are
  // complete; copies are deep.
  using Value = std::variant<std::monostate, QelString, std::unique_ptr<Object>, int64_t, uint64_t, double, bool,
                             std::unique_ptr<Array>, std::string>;
  Value m_value;
};

// Members in ascending key order by QelString::Compare (CompareCase 0), each
// key once. They are kept in one sorted vector: a parsed document allocates
// once per object rather than once per member, and lookups are binary
// searches. Adding a member to a large object costs a shift of the others.
class QELUTILS_API Json::Object {
 public:
  using Member = std::pair<QelString, Json>;
  using Members = std::vector<Member>;
  using const_iterator = Members::const_iterator;

  Object();
  // Takes members in any order; of a repeated key the last one stays.
  explicit Object(Members members);
  Object(const Object&);
  Object(Object&&) noexcept;
  Object& operator=(const Object&);
  Object& operator=(Object&&) noexcept;
  ~Object();

  // The member's value, or null when the key is absent.
  const Json* GetValue(const QelString& key) const;
  // The member as an int: a signed or unsigned integer alternative in range,
  // or a finite double truncated toward zero when in range; else the default.
  int GetValue(const QelString& key, int defaultValue) const;

  // Add or replace a member (a document's repeated key keeps its last
  // value). True when the key was new.
  bool AddValue(const QelString& key, const QelString& value);
  bool AddValue(const QelString& key, const wchar_t* value);
  bool AddValue(const QelString& key, double value);
  bool AddValue(const QelString& key, Json value);

  size_t GetSize() const noexcept;
  const_iterator begin() const noexcept;
  const_iterator end() const noexcept;

 private:
  Members m_members;
};

class QELUTILS_API Json::Array {
 public:
  using Vector = std::vector<Json>;
  using const_iterator = Vector::const_iterator;

  Array();
  explicit Array(Vector elements) noexcept;
  Array(const Array&);
  Array(Array&&) noexcept;
  Array& operator=(const Array&);
  Array& operator=(Array&&) noexcept;
  ~Array();

  void Add(Json value);
  size_t GetSize() const noexcept;
  // Throws std::out_of_range past the end.
  const Json& operator[](size_t index) const;
  const_iterator begin() const noexcept;
  const_iterator end() const noexcept;

 private:
  Vector m_elements;
};

}  // namespace QelUtils

// The suite's code names the type without its namespace.
using QelUtils::Json;
