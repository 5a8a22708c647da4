#include <QelUtils/Json.h>

#include <cmath>
#include <limits>

namespace QelUtils {

Json::Object::Object() = default;
Json::Object::Object(Map members) noexcept : m_members(std::move(members)) {}
Json::Object::Object(const Object&) = default;
Json::Object::Object(Object&&) noexcept = default;
Json::Object& Json::Object::operator=(const Object&) = default;
Json::Object& Json::Object::operator=(Object&&) noexcept = default;
Json::Object::~Object() = default;

const Json* Json::Object::GetValue(const QelString& key) const {
  const auto it = m_members.find(key);
  return it == m_members.end() ? nullptr : &it->second;
}

int Json::Object::GetValue(const QelString& key, int defaultValue) const {
  constexpr int64_t kMin = std::numeric_limits<int>::min();
  constexpr int64_t kMax = std::numeric_limits<int>::max();
  const Json* value = GetValue(key);
  if (value == nullptr) return defaultValue;
  if (value->IsInt64()) {
    const int64_t n = value->GetInt64();
    return n >= kMin && n <= kMax ? static_cast<int>(n) : defaultValue;
  }
  if (value->IsUInt64()) {
    const uint64_t n = value->GetUInt64();
    return n <= static_cast<uint64_t>(kMax) ? static_cast<int>(n) : defaultValue;
  }
  if (value->IsDouble()) {
    // Compared before converting: NaN fails both tests and a value out of
    // range never reaches the cast.
    const double t = std::trunc(value->GetDouble());
    if (t >= static_cast<double>(kMin) && t <= static_cast<double>(kMax)) return static_cast<int>(t);
  }
  return defaultValue;
}

bool Json::Object::AddValue(const QelString& key, const QelString& value) { return AddValue(key, Json(value)); }

bool Json::Object::AddValue(const QelString& key, const wchar_t* value) { return AddValue(key, Json(value)); }

bool Json::Object::AddValue(const QelString& key, double value) { return AddValue(key, Json(value)); }

bool Json::Object::AddValue(const QelString& key, Json value) {
  return m_members.insert_or_assign(key, std::move(value)).second;
}

size_t Json::Object::GetSize() const noexcept { return m_members.size(); }
Json::Object::const_iterator Json::Object::begin() const noexcept { return m_members.begin(); }
Json::Object::const_iterator Json::Object::end() const noexcept { return m_members.end(); }

}  // namespace QelUtils
