#include <QelWebService/Progress.h>

namespace QelWebService {
namespace {

// The innermost open scope of this thread.
thread_local const ProgressScope* t_innermost = nullptr;

}  // namespace

ProgressScope::ProgressScope(ProgressCallback callback) : m_callback(std::move(callback)), m_outer(t_innermost) {
  t_innermost = this;
}

ProgressScope::~ProgressScope() { t_innermost = m_outer; }

ProgressCallback ProgressScope::Current() {
  if (t_innermost != nullptr) return t_innermost->m_callback;
  return GetProgressCallback();
}

}  // namespace QelWebService
