/*
 * Keeps the process-wide progress callback in a function-local static guarded by a mutex, so it is
 * created on first use.
 */
#include <QelWebService/Progress.h>

#include <mutex>

namespace QelWebService {
namespace {

struct DefaultProgress {
  std::mutex mutex;
  ProgressCallback callback;
};

DefaultProgress& Default() {
  static DefaultProgress state;
  return state;
}

}  // namespace

void SetProgressCallback(ProgressCallback callback) {
  DefaultProgress& state = Default();
  std::lock_guard lock(state.mutex);
  state.callback = std::move(callback);
}

ProgressCallback GetProgressCallback() {
  DefaultProgress& state = Default();
  std::lock_guard lock(state.mutex);
  // Returns a copy, so the caller may invoke it without holding the lock.
  return state.callback;
}

}  // namespace QelWebService
