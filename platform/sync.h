// Synchronisation objects with the Windows semantics the program relies on.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/errors.h"  // WAIT_TIMEOUT
#include "platform/thread_annotations.h"
#include "platform/text.h"

namespace platform {

constexpr uint32_t INFINITE = 0xFFFFFFFFu;

// Wait results, with their Windows values.
constexpr uint32_t WAIT_OBJECT_0 = 0;
constexpr uint32_t WAIT_ABANDONED = 0x80;
constexpr uint32_t WAIT_FAILED = 0xFFFFFFFFu;
// WAIT_TIMEOUT (258) comes from platform/errors.h.

// Recursive critical section. Threads: any; the holder may enter again.
class CAPABILITY("mutex") TCriticalSection {
 public:
  void Enter() ACQUIRE() { m_.lock(); }
  bool TryEnter() TRY_ACQUIRE(true) { return m_.try_lock(); }
  void Leave() RELEASE() { m_.unlock(); }
  // BasicLockable, for std::lock_guard.
  void lock() ACQUIRE() { Enter(); }
  void unlock() RELEASE() { Leave(); }

 private:
  std::recursive_mutex m_;
};

// Holds a critical section for its scope, as std::lock_guard, in a form the thread-safety
// analysis reads. Threads: the thread that made it.
class SCOPED_CAPABILITY TCriticalSectionLock {
 public:
  explicit TCriticalSectionLock(TCriticalSection& cs) ACQUIRE(cs) : cs_(cs) { cs_.Enter(); }
  ~TCriticalSectionLock() RELEASE() { cs_.Leave(); }
  TCriticalSectionLock(const TCriticalSectionLock&) = delete;
  TCriticalSectionLock& operator=(const TCriticalSectionLock&) = delete;

 private:
  TCriticalSection& cs_;
};

// Slim reader-writer lock: not recursive. Threads: any; a holder must not take it again.
class CAPABILITY("mutex") TSRWLock {
 public:
  TSRWLock();
  ~TSRWLock();
  TSRWLock(const TSRWLock&) = delete;
  TSRWLock& operator=(const TSRWLock&) = delete;
  void AcquireExclusive() ACQUIRE();
  void ReleaseExclusive() RELEASE();
  void AcquireShared() ACQUIRE_SHARED();
  void ReleaseShared() RELEASE_SHARED();
  bool TryAcquireExclusive() TRY_ACQUIRE(true);
  bool TryAcquireShared() TRY_ACQUIRE_SHARED(true);

 private:
  // A writer-preferring pthread_rwlock_t, so a steady stream of readers cannot starve a
  // writer. Held in place, so the system header stays out of this one.
  alignas(8) unsigned char storage_[56];
};

// Event object. A manual-reset event stays signalled until ResetEvent and releases every
// waiter; an auto-reset event releases one waiter and returns to non-signalled. Threads: any,
// all members; its own mutex guards the state.
class TEvent {
 public:
  TEvent(bool manualReset, bool initialState) : manual_(manualReset), signalled_(initialState) {}
  TEvent(const TEvent&) = delete;
  TEvent& operator=(const TEvent&) = delete;

  void SetEvent();
  void ResetEvent();
  // WAIT_OBJECT_0 when signalled within timeoutMs (INFINITE waits for ever), else WAIT_TIMEOUT.
  uint32_t WaitFor(uint32_t timeoutMs = INFINITE);
  // Signalled now, without waiting and without consuming an auto-reset signal.
  bool IsSignalled() const;
  bool ManualReset() const { return manual_; }

 private:
  const bool manual_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  bool signalled_;
};

// Counting semaphore with a maximum count. Threads: any, all members; its own mutex guards the
// count.
class TSemaphore {
 public:
  TSemaphore(int32_t initialCount, int32_t maximumCount);
  TSemaphore(const TSemaphore&) = delete;
  TSemaphore& operator=(const TSemaphore&) = delete;

  // WAIT_OBJECT_0 once a unit was taken within timeoutMs, else WAIT_TIMEOUT.
  uint32_t WaitFor(uint32_t timeoutMs = INFINITE);
  // Adds `count` units. False (last error ERROR_TOO_MANY_POSTS, 298) and no change when the
  // count would pass the maximum or count is not positive (ERROR_INVALID_PARAMETER).
  bool Release(int32_t count = 1, int32_t* previousCount = nullptr);
  int32_t Count() const;
  int32_t MaximumCount() const { return max_; }

 private:
  const int32_t max_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  int32_t count_;
};

// Process-wide named semaphore: the first call with a name creates it with the given counts,
// later calls with the same name (case-sensitive) answer the same object and ignore the counts.
// The object lives while any holder keeps a reference.
std::shared_ptr<TSemaphore> CreateNamedSemaphore(const UnicodeString& name, int32_t initialCount,
                                                 int32_t maximumCount);

// One-time initialisation: Execute runs fn once; a run that answers false does not count, so
// the next caller tries again. Concurrent callers wait for the run in progress. Threads: any.
class TInitOnce {
 public:
  // True when the initialisation has succeeded (now or earlier).
  bool Execute(const std::function<bool()>& fn);
  bool Done() const { return done_.load(std::memory_order_acquire); }

 private:
  std::mutex m_;
  std::atomic<bool> done_{false};
};

}  // namespace platform
