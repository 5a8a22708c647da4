/*
 * Holds the fixed list of Windows language identifiers, each paired with its lower-case tag, and
 * hands it out as a read-only span. Row order matters because lookups stop at the first match. A
 * bare "en" resolves to 0x0409 because en-us comes first. "es-es" appears twice, so looking it up
 * by tag yields 0x0C0A, the earlier row, while both 0x0C0A and 0x040A map back to "es-es".
 */
#include "LanguageTable.h"

namespace QelUtils {

namespace {

// clang-format off
constexpr LanguageRow kLanguages[] = {
    {0x0409, L"en-us"}, {0x0809, L"en-gb"}, {0x0C09, L"en-au"}, {0x1009, L"en-ca"}, {0x1409, L"en-nz"},
    {0x1809, L"en-ie"}, {0x1C09, L"en-za"}, {0x4009, L"en-in"}, {0x0407, L"de-de"}, {0x0807, L"de-ch"},
    {0x0C07, L"de-at"}, {0x1007, L"de-lu"}, {0x040C, L"fr-fr"}, {0x080C, L"fr-be"}, {0x0C0C, L"fr-ca"},
    {0x100C, L"fr-ch"}, {0x0410, L"it-it"}, {0x0810, L"it-ch"}, {0x0C0A, L"es-es"}, {0x040A, L"es-es"},
    {0x080A, L"es-mx"}, {0x2C0A, L"es-ar"}, {0x0416, L"pt-br"}, {0x0816, L"pt-pt"}, {0x0413, L"nl-nl"},
    {0x0813, L"nl-be"}, {0x0411, L"ja-jp"}, {0x0412, L"ko-kr"}, {0x0804, L"zh-cn"}, {0x0404, L"zh-tw"},
    {0x0C04, L"zh-hk"}, {0x1004, L"zh-sg"}, {0x0419, L"ru-ru"}, {0x0415, L"pl-pl"}, {0x0405, L"cs-cz"},
    {0x041D, L"sv-se"}, {0x0406, L"da-dk"}, {0x040B, L"fi-fi"}, {0x0414, L"nb-no"}, {0x0814, L"nn-no"},
    {0x041F, L"tr-tr"}, {0x040E, L"hu-hu"}, {0x0408, L"el-gr"}, {0x0401, L"ar-sa"}, {0x040D, L"he-il"},
    {0x0402, L"bg-bg"}, {0x0403, L"ca-es"}, {0x040F, L"is-is"}, {0x0418, L"ro-ro"}, {0x041A, L"hr-hr"},
    {0x041B, L"sk-sk"}, {0x041E, L"th-th"}, {0x0421, L"id-id"}, {0x0422, L"uk-ua"}, {0x0424, L"sl-si"},
    {0x0425, L"et-ee"}, {0x0426, L"lv-lv"}, {0x0427, L"lt-lt"}, {0x042A, L"vi-vn"}, {0x043E, L"ms-my"},
    {0x081A, L"sr-latn-rs"}, {0x0439, L"hi-in"},
};
// clang-format on

}  // namespace

// The span views static storage, so callers may keep it for the life of the program.
std::span<const LanguageRow> LanguageTable() noexcept { return kLanguages; }

}  // namespace QelUtils
