#include <QelUtils/Json.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>

namespace QelUtils {

namespace {

bool KeyLess(const Json::Object::Member& a, const Json::Object::Member& b) noexcept {
  return a.first.Compare(b.first) < 0;
}

// Below this size an insertion sort beats std::stable_sort's buffer.
constexpr size_t kInsertionSortLimit = 16;

// Stable, so that members with the same key keep their document order.
void SortStable(Json::Object::Members& members) {
  if (std::is_sorted(members.begin(), members.end(), KeyLess)) return;
  if (members.size() > kInsertionSortLimit) {
    std::stable_sort(members.begin(), members.end(), KeyLess);
    return;
  }
  for (size_t i = 1; i < members.size(); ++i) {
    Json::Object::Member moving = std::move(members[i]);
    size_t j = i;
    for (; j > 0 && KeyLess(moving, members[j - 1]); --j) members[j] = std::move(members[j - 1]);
    members[j] = std::move(moving);
  }
}

// First member whose key is not less than `key`.
template <class Members>
auto LowerBound(Members& members, const QelString& key) {
  return std::lower_bound(members.begin(), members.end(), key,
                          [](const Json::Object::Member& member, const QelString& k) { return member.first.Compare(k) < 0; });
}

}  // namespace

Json::Object::Object() = default;

Json::Object::Object(Members members) : m_members(std::move(members)) {
  SortStable(m_members);
  // Of each run of equal keys keep the last.
  size_t kept = 0;
  for (size_t i = 0; i < m_members.size(); ++i) {
    if (i + 1 < m_members.size() && m_members[i].first.Compare(m_members[i + 1].first) == 0) continue;
    if (kept != i) m_members[kept] = std::move(m_members[i]);
    ++kept;
  }
  m_members.erase(m_members.begin() + static_cast<std::ptrdiff_t>(kept), m_members.end());
}

Json::Object::Object(const Object&) = default;
Json::Object::Object(Object&&) noexcept = default;
Json::Object& Json::Object::operator=(const Object&) = default;
Json::Object& Json::Object::operator=(Object&&) noexcept = default;
Json::Object::~Object() = default;

// Up to this many members a scan for an equal key (lengths first, then the
// units as bytes) beats the ordered comparisons of a binary search.
constexpr size_t kLinearLookupLimit = 16;

const Json* Json::Object::GetValue(const QelString& key) const {
  if (m_members.size() <= kLinearLookupLimit) {
    const size_t bytes = key.size() * sizeof(wchar_t);
    for (const Member& member : m_members) {
      if (member.first.size() == key.size() && std::memcmp(member.first.data(), key.data(), bytes) == 0)
        return &member.second;
    }
    return nullptr;
  }
  const auto it = LowerBound(m_members, key);
  return it != m_members.end() && it->first.Compare(key) == 0 ? &it->second : nullptr;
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
  const auto it = LowerBound(m_members, key);
  if (it != m_members.end() && it->first.Compare(key) == 0) {
    it->second = std::move(value);
    return false;
  }
  m_members.emplace(it, key, std::move(value));
  return true;
}

size_t Json::Object::GetSize() const noexcept { return m_members.size(); }
Json::Object::const_iterator Json::Object::begin() const noexcept { return m_members.begin(); }
Json::Object::const_iterator Json::Object::end() const noexcept { return m_members.end(); }

}  // namespace QelUtils
