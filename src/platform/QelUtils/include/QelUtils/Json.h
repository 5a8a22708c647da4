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

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

// <windows.h> defines GetObject as GetObjectA or GetObjectW; the names here
// stay as written whatever a host included before.
#pragma push_macro("GetObject")
#undef GetObject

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
#ifdef _WIN32
  // What a call of GetObject becomes in a host that includes <windows.h>.
  const Object& GetObjectA() const { return GetObject(); }
  Object& GetObjectA() { return GetObject(); }
  const Object& GetObjectW() const { return GetObject(); }
  Object& GetObjectW() { return GetObject(); }
#endif
  int64_t GetInt64() const;
  uint64_t GetUInt64() const;
  double GetDouble() const;
  bool GetBool() const;
  const Array& GetArray() const;
  Array& GetArray();
  const std::string& GetNarrowString() const;

  // Members in ascending key order by QelString::Compare (CompareCase 0),
  // each key once. The keys sit in a sorted key table and the values, in the
  // same order, in one vector: lookups are scans or binary searches.
  //
  // The objects of one parsed document that spell the same keys in the same
  // order share one immutable key table (reference counted, so copies share
  // it too): such an object costs one allocation for its values and none for
  // its keys. Adding a new key to an object first gives it a key table of
  // its own, which is never shared: copies of such an object copy its keys.
  // Replacing the value of a key that is there leaves the table alone. Const
  // access (lookups, iteration, copying) is safe from many threads at once;
  // a non-const call needs the caller's exclusive access to that object, as
  // usual.
  //
  // Iteration yields (key, value) pairs of references into the object,
  // valid while it is not changed: `for (const auto& [key, value] : object)`
  // and `member.first` / `member.second` both work.
  class QELUTILS_API Object {
   public:
    using Member = std::pair<QelString, Json>;
    using Members = std::vector<Member>;
    class const_iterator;

    Object() noexcept;
    // Takes members in any order; of a repeated key the last one stays.
    explicit Object(Members members);
    Object(const Object& other);
    Object(Object&& other) noexcept;
    Object& operator=(const Object& other);
    Object& operator=(Object&& other) noexcept;
    ~Object();

    // The member's value, or null when the key is absent (or `key` is null).
    const Json* GetValue(const QelString& key) const;
    const Json* GetValue(const wchar_t* key) const;
    // The member as an int: a signed or unsigned integer alternative in
    // range, or a finite double truncated toward zero when in range; else
    // the default.
    int GetValue(const QelString& key, int defaultValue) const;
    int GetValue(const wchar_t* key, int defaultValue) const;
    // The member's text when it holds a wide string, else "" (absent, or of
    // another type).
    QelString GetStringOrEmpty(const QelString& key) const;
    QelString GetStringOrEmpty(const wchar_t* key) const;

    // Add or replace a member (a document's repeated key keeps its last
    // value). True when the key was new.
    bool AddValue(const QelString& key, const QelString& value);
    bool AddValue(const QelString& key, const wchar_t* value);
    bool AddValue(const QelString& key, double value);
    bool AddValue(const QelString& key, Json value);

    size_t GetSize() const noexcept;
    const_iterator begin() const noexcept;
    const_iterator end() const noexcept;

    // The library's own access for its parser; defined out of sight.
    struct Internal;

   private:
    class KeyTable;
    // Exported: a host's inline code may destroy the handle.
    struct QELUTILS_API KeyTableRelease {
      void operator()(KeyTable* table) const noexcept;
    };
    using KeyTableHandle = std::unique_ptr<KeyTable, KeyTableRelease>;

    const Json* Find(const wchar_t* key, size_t length) const noexcept;
    // Gives the object a key table that it alone holds, ready to change.
    void OwnKeys();

    KeyTableHandle m_keys;  // null while the object is empty
    std::vector<Json> m_values;
  };

  class QELUTILS_API Array {
   public:
    using Vector = std::vector<Json>;
    using const_iterator = Vector::const_iterator;

    Array() noexcept;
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

 private:
  // Containers are held in place: each costs the one allocation of its
  // vector. Copies are deep, except for the shared key tables above.
  using Value = std::variant<std::monostate, QelString, Object, int64_t, uint64_t, double, bool, Array, std::string>;
  Value m_value;
};

// Walks an object's members in key order; dereferencing gives a pair of
// references to the key and the value.
class Json::Object::const_iterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = std::pair<const QelString&, const Json&>;
  using difference_type = std::ptrdiff_t;
  using reference = value_type;
  struct pointer {
    value_type member;
    const value_type* operator->() const noexcept { return &member; }
  };

  const_iterator() noexcept = default;
  reference operator*() const noexcept { return {*m_key, *m_value}; }
  pointer operator->() const noexcept { return pointer{**this}; }
  const_iterator& operator++() noexcept {
    ++m_key;
    ++m_value;
    return *this;
  }
  const_iterator operator++(int) noexcept {
    const_iterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const const_iterator& other) const noexcept { return m_value == other.m_value; }

 private:
  friend class Object;
  const_iterator(const QelString* key, const Json* value) noexcept : m_key(key), m_value(value) {}

  const QelString* m_key = nullptr;
  const Json* m_value = nullptr;
};

}  // namespace QelUtils

// The suite's code names the type without its namespace.
using QelUtils::Json;

#pragma pop_macro("GetObject")
