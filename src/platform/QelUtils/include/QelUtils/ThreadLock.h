// A lock and its scoped exclusive holder.
//
//   QelUtils::ThreadLock lock;
//   { QelUtils::WriteLock hold(lock); ... }   // exclusive until the scope ends
//
// Not recursive: a thread that already holds the lock must not take it again.
// Neither type can be copied or moved; a ThreadLock must not be destroyed while
// it is held.
#pragma once

#include <mutex>

namespace QelUtils {

class ThreadLock {
 public:
  ThreadLock() = default;
  ThreadLock(const ThreadLock&) = delete;
  ThreadLock& operator=(const ThreadLock&) = delete;

  void LockExclusive() { m_mutex.lock(); }
  void UnlockExclusive() noexcept { m_mutex.unlock(); }

 private:
  std::mutex m_mutex;
};

// Holds `lock` exclusively for the life of the object. The lock must outlive it.
class WriteLock {
 public:
  explicit WriteLock(ThreadLock& lock) : m_lock(lock) { m_lock.LockExclusive(); }
  ~WriteLock() { m_lock.UnlockExclusive(); }
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;

 private:
  ThreadLock& m_lock;
};

}  // namespace QelUtils
