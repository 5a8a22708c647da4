/*
 * Holds a text that is either plain or a JSON object mapping language tags to texts, and picks the
 * best text for a requested language. Parse stores tags lower-cased with underscores turned into
 * hyphens. GetLangString tries the full tag, then its primary part, then "en", then any stored
 * entry. The two LANGID converters translate between Windows identifiers and tags through
 * LanguageTable.
 */
#include <QelUtils/Json.h>
#include <QelUtils/MultiLanguageString.h>

#include "LanguageTable.h"

namespace QelUtils {

namespace {

// The low 10 bits, the primary language: 0x0C0A & 0x03FF is 0x0A.
constexpr uint16_t kPrimaryMask = 0x03FF;

QelString Lower(const QelString& text) {
  QelString out = text;
  for (wchar_t& c : out) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    if (c == L'_') c = L'-';
  }
  return out;
}

// Everything before the first hyphen, or the whole tag when it has none: "zh-tw" gives "zh".
QelString Primary(const QelString& tag) { return tag.substr(0, tag.find(L'-')); }

}  // namespace

MultiLanguageString::MultiLanguageString() = default;

bool MultiLanguageString::Parse(const QelString& text) {
  m_texts.clear();
  m_plain = text;
  m_isObject = false;
  Json value;
  QelString error;
  // On failure the whole input stays as the plain text, returned for every tag.
  if (!Json::Parse(text, value, error) || !value.IsObject()) return false;
  m_isObject = true;
  m_plain.clear();
  // Members that are not texts are ignored. Tags are matched without case;
  // a member spelled in lower case wins over one that only lowers to it.
  for (const auto& [key, member] : value.GetObject()) {
    if (!member.IsString()) continue;
    const QelString tag = Lower(key);
    if (tag == key)
      m_texts.insert_or_assign(tag, member.GetString());
    else
      m_texts.emplace(tag, member.GetString());
  }
  return true;
}

QelString MultiLanguageString::GetLanguageFromLANGID(uint16_t langId) {
  for (const LanguageRow& row : LanguageTable())
    if (row.langId == langId) return row.tag;
  // Second pass for an unknown region: 0x2409 is absent, but its primary 0x09 matches en-us, so
  // "en" is returned.
  for (const LanguageRow& row : LanguageTable())
    if ((row.langId & kPrimaryMask) == (langId & kPrimaryMask)) return Primary(row.tag);
  return L"en";
}

uint16_t MultiLanguageString::GetLANGIDFromLanguage(const QelString& tag) {
  const QelString wanted = Lower(tag);
  if (wanted.empty()) return 0;
  for (const LanguageRow& row : LanguageTable())
    if (wanted == row.tag) return row.langId;
  // Only a bare tag falls back by primary language: "es" gives the first es row, while "de-xx"
  // gives 0.
  if (wanted.find(L'-') == QelString::npos)
    for (const LanguageRow& row : LanguageTable())
      if (Primary(row.tag) == wanted) return row.langId;
  return 0;
}

QelString MultiLanguageString::GetLangString(const QelString& tag) const {
  if (!m_isObject) return m_plain;
  const QelString wanted = Lower(tag);
  for (const QelString& key : {wanted, Primary(wanted), QelString(L"en")}) {
    const auto it = m_texts.find(key);
    if (it != m_texts.end()) return it->second;
  }
  // No candidate found: the first entry in m_texts' own order, or empty when the object held no
  // text members.
  return m_texts.empty() ? QelString() : m_texts.begin()->second;
}

}  // namespace QelUtils
