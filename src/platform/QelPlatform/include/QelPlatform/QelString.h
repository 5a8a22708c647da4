// Wide strings of the suite: QelStringT<wchar_t> and its view.
//
// wchar_t is 32 bits on Linux (UTF-32 code units) and 16 bits on Windows
// (UTF-16 code units); the UTF-8 conversions handle both.
//
//   QelStringT<wchar_t> s = QelFromUtf8("Wide");
//   if (s.Compare(L"Wide", CompareCase::Ordinal) == 0) { ... }
//   std::string bytes = QelToUtf8(s);
#pragma once

#include <QelPlatform/Export.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

// How Compare treats letters. Ordinal (value 0) compares code units exactly,
// case-sensitive; it is what std::less and every map of the library use.
enum class CompareCase : int { Ordinal = 0 };

template <class C>
class QelStringViewT : public std::basic_string_view<C> {
 public:
  using Base = std::basic_string_view<C>;
  using Base::Base;
  QelStringViewT(Base view) noexcept : Base(view) {}                   // NOLINT: implicit on purpose
  QelStringViewT(const std::basic_string<C>& s) noexcept : Base(s) {}  // NOLINT

  // Negative when *this orders first, 0 when equal, positive otherwise.
  int Compare(QelStringViewT other, CompareCase = CompareCase::Ordinal) const noexcept {
    // Code units compared as unsigned so that UTF-16 and UTF-32 agree on order
    // within the Basic Multilingual Plane and wchar_t's sign never matters.
    using U = std::make_unsigned_t<C>;
    const size_t n = this->size() < other.size() ? this->size() : other.size();
    for (size_t i = 0; i < n; ++i) {
      const U a = static_cast<U>((*this)[i]);
      const U b = static_cast<U>(other[i]);
      if (a != b) return a < b ? -1 : 1;
    }
    if (this->size() == other.size()) return 0;
    return this->size() < other.size() ? -1 : 1;
  }
};

template <class C>
class QelStringT : public std::basic_string<C> {
 public:
  using Base = std::basic_string<C>;
  using Base::Base;
  QelStringT() = default;
  QelStringT(const Base& s) : Base(s) {}                 // NOLINT: implicit on purpose
  QelStringT(Base&& s) noexcept : Base(std::move(s)) {}  // NOLINT
  explicit QelStringT(QelStringViewT<C> view) : Base(view.data(), view.size()) {}

  QelStringViewT<C> View() const noexcept { return QelStringViewT<C>(this->data(), this->size()); }
  operator QelStringViewT<C>() const noexcept { return View(); }  // NOLINT

  int Compare(QelStringViewT<C> other, CompareCase cc = CompareCase::Ordinal) const noexcept {
    return View().Compare(other, cc);
  }
};

template <class C>
struct std::less<QelStringT<C>> {
  bool operator()(const QelStringT<C>& a, const QelStringT<C>& b) const noexcept {
    return a.Compare(b, CompareCase::Ordinal) < 0;
  }
};

template <class C>
struct std::hash<QelStringT<C>> {
  size_t operator()(const QelStringT<C>& s) const noexcept { return std::hash<std::basic_string<C>>()(s); }
};

using QelString = QelStringT<wchar_t>;
using QelStringView = QelStringViewT<wchar_t>;

// UTF-8 <-> wide conversions. Invalid input (bad bytes, overlong forms,
// surrogates, values past U+10FFFF, lone UTF-16 surrogates) becomes U+FFFD;
// they never throw except for allocation failure.
QELPLATFORM_API QelStringT<wchar_t> QelFromUtf8(std::string_view utf8);
QELPLATFORM_API std::string QelToUtf8(QelStringViewT<wchar_t> wide);
// True when the bytes are well-formed UTF-8.
QELPLATFORM_API bool QelIsValidUtf8(std::string_view utf8) noexcept;
// Strict conversions for callers that must reject bad input rather than
// repair it: false on any invalid sequence or lone surrogate, with `out`
// unspecified. They throw only for allocation failure.
QELPLATFORM_API bool QelTryFromUtf8(std::string_view utf8, QelStringT<wchar_t>& out);
QELPLATFORM_API bool QelTryToUtf8(QelStringViewT<wchar_t> wide, std::string& out);
