#include <QelUtils/Json.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <limits>

#include "JsonKeyTable.h"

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

// Position of the first key not less than `key`.
size_t LowerBound(const std::vector<QelString>& keys, QelStringView key) noexcept {
  const auto it = std::lower_bound(keys.begin(), keys.end(), key,
                                   [](const QelString& k, QelStringView wanted) { return k.Compare(wanted) < 0; });
  return static_cast<size_t>(it - keys.begin());
}

// Up to this many members a scan for an equal key (lengths first, then the
// units as bytes) beats the ordered comparisons of a binary search.
constexpr size_t kLinearLookupLimit = 16;

}  // namespace

void Json::Object::KeyTableRelease::operator()(KeyTable* table) const noexcept {
  // The last reference deletes; acquire-release so that whatever a thread
  // did with the table happens before its deletion on another.
  if (table->m_references.fetch_sub(1, std::memory_order_acq_rel) == 1) std::default_delete<KeyTable>()(table);
}

Json::Object::Internal::TableHandle Json::Object::Internal::MakeShared(std::vector<QelString> keys) {
  return TableHandle(std::make_unique<KeyTable>(std::move(keys), true).release());
}

Json::Object::Internal::TableHandle Json::Object::Internal::Share(const TableHandle& table) noexcept {
  // Relaxed suffices: the caller already holds a reference.
  table->m_references.fetch_add(1, std::memory_order_relaxed);
  return TableHandle(table.get());
}

Json::Object Json::Object::Internal::Make(TableHandle table, std::vector<Json> values) noexcept {
  Object object;
  object.m_keys = std::move(table);
  object.m_values = std::move(values);
  return object;
}

Json::Object::Object() noexcept = default;

Json::Object::Object(Members members) {
  SortStable(members);
  std::vector<QelString> keys;
  keys.reserve(members.size());
  m_values.reserve(members.size());
  // Of each run of equal keys keep the last.
  for (size_t i = 0; i < members.size(); ++i) {
    if (i + 1 < members.size() && members[i].first.Compare(members[i + 1].first) == 0) continue;
    keys.push_back(std::move(members[i].first));
    m_values.push_back(std::move(members[i].second));
  }
  if (!keys.empty()) m_keys = KeyTableHandle(std::make_unique<KeyTable>(std::move(keys), false).release());
}

// A shared table is shared once more; an unshared one is copied, so that it
// keeps a single owner and AddValue never has to ask who else holds it.
Json::Object::Object(const Object& other) : m_values(other.m_values) {
  if (!other.m_keys) return;
  if (other.m_keys->m_shared)
    m_keys = Internal::Share(other.m_keys);
  else
    m_keys = KeyTableHandle(std::make_unique<KeyTable>(other.m_keys->m_keys, false).release());
}

Json::Object::Object(Object&& other) noexcept = default;

Json::Object& Json::Object::operator=(const Object& other) {
  if (this != &other) *this = Object(other);
  return *this;
}

Json::Object& Json::Object::operator=(Object&& other) noexcept = default;
Json::Object::~Object() = default;

const Json* Json::Object::Find(const wchar_t* key, size_t length) const noexcept {
  if (!m_keys) return nullptr;
  const std::vector<QelString>& keys = m_keys->m_keys;
  if (keys.size() <= kLinearLookupLimit) {
    for (size_t i = 0; i < keys.size(); ++i) {
      if (keys[i].size() == length && std::memcmp(keys[i].data(), key, length * sizeof(wchar_t)) == 0)
        return &m_values[i];
    }
    return nullptr;
  }
  const QelStringView wanted(key, length);
  const size_t index = LowerBound(keys, wanted);
  return index < keys.size() && keys[index].Compare(wanted) == 0 ? &m_values[index] : nullptr;
}

const Json* Json::Object::GetValue(const QelString& key) const { return Find(key.data(), key.size()); }

const Json* Json::Object::GetValue(const wchar_t* key) const {
  return key != nullptr ? Find(key, std::wcslen(key)) : nullptr;
}

namespace {

int ToInt(const Json* value, int defaultValue) noexcept {
  constexpr int64_t kMin = std::numeric_limits<int>::min();
  constexpr int64_t kMax = std::numeric_limits<int>::max();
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

}  // namespace

int Json::Object::GetValue(const QelString& key, int defaultValue) const { return ToInt(GetValue(key), defaultValue); }

int Json::Object::GetValue(const wchar_t* key, int defaultValue) const { return ToInt(GetValue(key), defaultValue); }

namespace {

QelString StringOrEmpty(const Json* value) {
  return value != nullptr && value->IsString() ? value->GetString() : QelString();
}

}  // namespace

QelString Json::Object::GetStringOrEmpty(const QelString& key) const { return StringOrEmpty(GetValue(key)); }

QelString Json::Object::GetStringOrEmpty(const wchar_t* key) const { return StringOrEmpty(GetValue(key)); }

bool Json::Object::AddValue(const QelString& key, const QelString& value) { return AddValue(key, Json(value)); }

bool Json::Object::AddValue(const QelString& key, const wchar_t* value) { return AddValue(key, Json(value)); }

bool Json::Object::AddValue(const QelString& key, double value) { return AddValue(key, Json(value)); }

void Json::Object::OwnKeys() {
  if (!m_keys)
    m_keys = KeyTableHandle(std::make_unique<KeyTable>(std::vector<QelString>(), false).release());
  else if (m_keys->m_shared)
    m_keys = KeyTableHandle(std::make_unique<KeyTable>(m_keys->m_keys, false).release());
}

bool Json::Object::AddValue(const QelString& key, Json value) {
  const size_t index = m_keys ? LowerBound(m_keys->m_keys, key) : 0;
  if (m_keys && index < m_keys->m_keys.size() && m_keys->m_keys[index].Compare(key) == 0) {
    // Only the value changes: a shared table stays shared.
    m_values[index] = std::move(value);
    return false;
  }
  // `key` may be a string held by one of the values, which the room made
  // below can move: copied first.
  QelString newKey = key;
  // Room first, so that once the key is in, the value's insertion (a move)
  // cannot fail and leave keys and values apart.
  m_values.reserve(m_values.size() + 1);
  OwnKeys();
  std::vector<QelString>& keys = m_keys->m_keys;
  keys.insert(keys.begin() + static_cast<std::ptrdiff_t>(index), std::move(newKey));
  m_values.insert(m_values.begin() + static_cast<std::ptrdiff_t>(index), std::move(value));
  return true;
}

size_t Json::Object::GetSize() const noexcept { return m_values.size(); }

Json::Object::const_iterator Json::Object::begin() const noexcept {
  return m_keys ? const_iterator(m_keys->m_keys.data(), m_values.data()) : const_iterator();
}

Json::Object::const_iterator Json::Object::end() const noexcept {
  const size_t n = m_values.size();
  return m_keys ? const_iterator(m_keys->m_keys.data() + n, m_values.data() + n) : const_iterator();
}

}  // namespace QelUtils
