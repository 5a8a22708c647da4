#include <QelUtils/Json.h>

#include <typeinfo>

namespace QelUtils {

namespace {

// Reads alternative T or throws std::bad_cast, the contract of every getter.
template <class T, class V>
auto& Get(V& value) {
  auto* p = std::get_if<T>(&value);
  if (p == nullptr) throw std::bad_cast();
  return *p;
}

}  // namespace

Json::Json() noexcept = default;
Json::Json(std::nullptr_t) noexcept {}
Json::Json(QelString text) : m_value(std::move(text)) {}
// A null pointer gives the null value rather than undefined behaviour.
Json::Json(const wchar_t* text) {
  if (text != nullptr) m_value = QelString(text);
}
Json::Json(Object object) : m_value(std::move(object)) {}
Json::Json(int64_t number) noexcept : m_value(number) {}
Json::Json(uint64_t number) noexcept : m_value(number) {}
Json::Json(double number) noexcept : m_value(number) {}
Json::Json(bool flag) noexcept : m_value(flag) {}
Json::Json(Array array) : m_value(std::move(array)) {}
Json::Json(std::string narrowText) : m_value(std::move(narrowText)) {}
Json::Json(const char* narrowText) {
  if (narrowText != nullptr) m_value = std::string(narrowText);
}

// Copies are deep; an object shares what it can (see Json::Object).
Json::Json(const Json& other) = default;

// A moved-from value is null rather than an emptied alternative.
Json::Json(Json&& other) noexcept : m_value(std::move(other.m_value)) { other.m_value = std::monostate(); }

Json& Json::operator=(const Json& other) {
  if (this != &other) *this = Json(other);
  return *this;
}

Json& Json::operator=(Json&& other) noexcept {
  if (this != &other) {
    // Moving out first keeps a value that contains `other` alive until done.
    Value taken = std::move(other.m_value);
    other.m_value = std::monostate();
    m_value = std::move(taken);
  }
  return *this;
}

Json::~Json() = default;

size_t Json::Index() const noexcept { return m_value.index(); }
bool Json::IsNull() const noexcept { return m_value.index() == 0; }
bool Json::IsString() const noexcept { return m_value.index() == 1; }
bool Json::IsObject() const noexcept { return m_value.index() == 2; }
bool Json::IsInt64() const noexcept { return m_value.index() == 3; }
bool Json::IsUInt64() const noexcept { return m_value.index() == 4; }
bool Json::IsDouble() const noexcept { return m_value.index() == 5; }
bool Json::IsBool() const noexcept { return m_value.index() == 6; }
bool Json::IsArray() const noexcept { return m_value.index() == 7; }
bool Json::IsNarrowString() const noexcept { return m_value.index() == 8; }

const QelString& Json::GetString() const { return Get<QelString>(m_value); }
const Json::Object& Json::GetObject() const { return Get<Object>(m_value); }
Json::Object& Json::GetObject() { return Get<Object>(m_value); }
int64_t Json::GetInt64() const { return Get<int64_t>(m_value); }
uint64_t Json::GetUInt64() const { return Get<uint64_t>(m_value); }
double Json::GetDouble() const { return Get<double>(m_value); }
bool Json::GetBool() const { return Get<bool>(m_value); }
const Json::Array& Json::GetArray() const { return Get<Array>(m_value); }
Json::Array& Json::GetArray() { return Get<Array>(m_value); }
const std::string& Json::GetNarrowString() const { return Get<std::string>(m_value); }

}  // namespace QelUtils
