// A callable of no arguments and no result that may be empty.
//
//   QelUtils::basic_safe_function reset([] { Forget(); });
//   reset();   // runs Forget; calling an empty one does nothing
//
// Exceptions of the wrapped function pass out of operator() unchanged. Not
// copyable, so its address can serve as a stable identity (the singleton
// registry keys reset functions by it).
#pragma once

#include <functional>
#include <utility>

namespace QelUtils {

class basic_safe_function {
 public:
  basic_safe_function() = default;
  explicit basic_safe_function(std::function<void()> function) : m_function(std::move(function)) {}
  basic_safe_function(const basic_safe_function&) = delete;
  basic_safe_function& operator=(const basic_safe_function&) = delete;

  void operator()() const {
    if (m_function) m_function();
  }
  explicit operator bool() const noexcept { return static_cast<bool>(m_function); }

 private:
  std::function<void()> m_function;
};

}  // namespace QelUtils
