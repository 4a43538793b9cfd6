/*
 * Blocking objects built on the standard mutex and condition variable, and a reader-writer lock on
 * pthreads. Event and semaphore waits go through one helper, which sleeps until the object's state
 * allows a pass; the waiter then takes the signal or unit under the same lock, so two waiters
 * cannot take the same one. Setting or releasing changes the state first and then wakes waiters.
 */
#include "platform/sync.h"

#include <chrono>
#include <map>
#include <pthread.h>

#include "platform/errors.h"

namespace platform {

namespace {

// The header reserves raw bytes so that it need not include pthread.h; a platform with a larger or
// more strictly aligned lock stops the build here instead of overrunning the object.
static_assert(sizeof(pthread_rwlock_t) <= 56 && alignof(pthread_rwlock_t) <= 8,
              "TSRWLock's storage must hold a pthread_rwlock_t");

// Waits on cv until pred holds or timeoutMs passed; INFINITE waits without limit.
template <class Pred>
bool WaitWithTimeout(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                     uint32_t timeoutMs, Pred pred) {
  // INFINITE needs its own branch: as a plain number of milliseconds it would end after about 49.7
  // days.
  if (timeoutMs == INFINITE) {
    cv.wait(lock, pred);
    return true;
  }
  // Answers the predicate's value at the deadline, so a signal that arrives just in time still
  // counts. A timeout of 0 polls the state once.
  return cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), pred);
}

}  // namespace

// Waiters are notified under the lock: a woken waiter may destroy the object (a thread that
// frees itself), so nothing may touch it after the unlock.
void TEvent::SetEvent() {
  std::lock_guard<std::mutex> g(m_);
  // The flag is a state, not a count: two calls before an auto-reset wait release one waiter. With
  // nobody waiting it stays set for the next WaitFor.
  signalled_ = true;
  if (manual_)
    cv_.notify_all();
  else
    cv_.notify_one();
}

void TEvent::ResetEvent() {
  std::lock_guard<std::mutex> g(m_);
  signalled_ = false;
}

uint32_t TEvent::WaitFor(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(m_);
  if (!WaitWithTimeout(cv_, lock, timeoutMs, [this] { return signalled_; })) return WAIT_TIMEOUT;
  if (!manual_) signalled_ = false;
  return WAIT_OBJECT_0;
}

bool TEvent::IsSignalled() const {
  std::lock_guard<std::mutex> g(m_);
  return signalled_;
}

// Clamps instead of failing: (5, 3) gives count 3 of 3, and (-1, 0) gives 0 of 1. count_ reads
// max_, so max_ must stay declared before it.
TSemaphore::TSemaphore(int32_t initialCount, int32_t maximumCount)
    : max_(maximumCount < 1 ? 1 : maximumCount),
      count_(initialCount < 0 ? 0 : (initialCount > max_ ? max_ : initialCount)) {}

uint32_t TSemaphore::WaitFor(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(m_);
  if (!WaitWithTimeout(cv_, lock, timeoutMs, [this] { return count_ > 0; })) return WAIT_TIMEOUT;
  --count_;
  return WAIT_OBJECT_0;
}

bool TSemaphore::Release(int32_t count, int32_t* previousCount) {
  if (count <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::lock_guard<std::mutex> g(m_);
  // Written before the limit test, so the caller also learns the count when the release is refused
  // for exceeding the maximum.
  if (previousCount) *previousCount = count_;
  // Subtracting avoids the int32 overflow that count_ + count could cause. With maximum 10 and
  // count 8, releasing 3 fails because 3 > 2.
  if (count > max_ - count_) {
    SetLastError(298);  // ERROR_TOO_MANY_POSTS
    return false;
  }
  count_ += count;
  if (count == 1)
    cv_.notify_one();
  else
    cv_.notify_all();
  return true;
}

int32_t TSemaphore::Count() const {
  std::lock_guard<std::mutex> g(m_);
  return count_;
}

std::shared_ptr<TSemaphore> CreateNamedSemaphore(const UnicodeString& name, int32_t initialCount,
                                                 int32_t maximumCount) {
  static std::mutex m;
  // Weak references let a semaphore die with its last holder. The name's slot stays in the map,
  // and the next call fills it with a new object that uses that call's counts.
  static std::map<UnicodeString, std::weak_ptr<TSemaphore>> named;
  std::lock_guard<std::mutex> g(m);
  auto& slot = named[name];
  if (auto existing = slot.lock()) return existing;
  auto created = std::make_shared<TSemaphore>(initialCount, maximumCount);
  slot = created;
  return created;
}

bool TInitOnce::Execute(const std::function<bool()>& fn) {
  if (done_.load(std::memory_order_acquire)) return true;
  std::lock_guard<std::mutex> g(m_);
  // A caller that waited for the mutex may find the work done meanwhile. Relaxed order is enough
  // because the mutex already orders the two threads.
  if (done_.load(std::memory_order_relaxed)) return true;
  // fn runs with m_ held, so it must not call Execute on the same object.
  if (!fn()) return false;
  done_.store(true, std::memory_order_release);
  return true;
}

}  // namespace platform

namespace platform {

namespace {
pthread_rwlock_t* Rw(unsigned char* storage) { return reinterpret_cast<pthread_rwlock_t*>(storage); }
}  // namespace

TSRWLock::TSRWLock() {
  pthread_rwlockattr_t attr;
  pthread_rwlockattr_init(&attr);
  // The non-recursive kind is the one with which glibc really prefers writers. The price is that a
  // reader taking the lock again while a writer waits can deadlock.
  pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
  pthread_rwlock_init(Rw(storage_), &attr);
  pthread_rwlockattr_destroy(&attr);
}

TSRWLock::~TSRWLock() { pthread_rwlock_destroy(Rw(storage_)); }
void TSRWLock::AcquireExclusive() { pthread_rwlock_wrlock(Rw(storage_)); }
void TSRWLock::ReleaseExclusive() { pthread_rwlock_unlock(Rw(storage_)); }
void TSRWLock::AcquireShared() { pthread_rwlock_rdlock(Rw(storage_)); }
void TSRWLock::ReleaseShared() { pthread_rwlock_unlock(Rw(storage_)); }
bool TSRWLock::TryAcquireExclusive() { return pthread_rwlock_trywrlock(Rw(storage_)) == 0; }
bool TSRWLock::TryAcquireShared() { return pthread_rwlock_tryrdlock(Rw(storage_)) == 0; }

}  // namespace platform
