// The language identifiers MultiLanguageString knows, with their tags.
// Internal to QelUtils.
#pragma once

#include <cstdint>
#include <span>

namespace QelUtils {

struct LanguageRow {
  uint16_t langId;
  const wchar_t* tag;  // lower case, "en-us"
};

// Windows language identifiers: primary language in the low 10 bits, region
// above. Where a primary language has several rows, the first is the one a
// bare primary tag maps to.
std::span<const LanguageRow> LanguageTable() noexcept;

}  // namespace QelUtils
