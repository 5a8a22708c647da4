// The sorted key table behind Json::Object, and the parser's way to build
// objects that share one.
#pragma once

#include <QelUtils/Json.h>

#include <atomic>
#include <vector>

namespace QelUtils {

// Keys in ascending order, each once. A shared table is never changed once
// built and lives while any object refers to it; an unshared one belongs to
// exactly one object, which may change it.
class Json::Object::KeyTable {
 public:
  KeyTable(std::vector<QelString> keys, bool shared) noexcept : m_keys(std::move(keys)), m_shared(shared) {}

  std::vector<QelString> m_keys;
  std::atomic<size_t> m_references{1};
  const bool m_shared;
};

struct Json::Object::Internal {
  using TableHandle = KeyTableHandle;

  // A shared table of `keys`, which must be sorted and unique.
  static TableHandle MakeShared(std::vector<QelString> keys);
  // One more reference to a shared table.
  static TableHandle Share(const TableHandle& table) noexcept;
  // The object of `table`'s keys with `values` in the same order.
  static Object Make(TableHandle table, std::vector<Json> values) noexcept;
};

}  // namespace QelUtils
