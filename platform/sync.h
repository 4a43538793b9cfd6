// Synchronisation objects with the Windows semantics the program relies on.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <shared_mutex>

namespace platform {

constexpr uint32_t INFINITE = 0xFFFFFFFFu;

// Recursive critical section.
class TCriticalSection {
 public:
  void Enter() { m_.lock(); }
  bool TryEnter() { return m_.try_lock(); }
  void Leave() { m_.unlock(); }
  // BasicLockable, for std::lock_guard.
  void lock() { Enter(); }
  void unlock() { Leave(); }

 private:
  std::recursive_mutex m_;
};

// Slim reader-writer lock: not recursive.
class TSRWLock {
 public:
  void AcquireExclusive() { m_.lock(); }
  void ReleaseExclusive() { m_.unlock(); }
  void AcquireShared() { m_.lock_shared(); }
  void ReleaseShared() { m_.unlock_shared(); }
  bool TryAcquireExclusive() { return m_.try_lock(); }
  bool TryAcquireShared() { return m_.try_lock_shared(); }

 private:
  std::shared_mutex m_;
};

}  // namespace platform
