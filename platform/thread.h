// Threads, thread ids, tick counts and Sleep.
//
// TThread runs Execute on a thread of its own. A thread created suspended starts with Start().
// A thread created running starts once its most-derived constructor has finished: C++ cannot
// run that hook by itself, so either construct it through NewThread<T>(...) or call
// AfterConstruction() at the end of the most-derived constructor (a final class may do so in
// its own constructor). Until then Execute never runs on a half-built object.
//
// Destruction: a class whose Execute uses its own members must end the thread in its own
// destructor (Terminate, wake it, WaitFor) before those members go; ~TThread does the same as
// a last resort. A FreeOnTerminate thread deletes itself after Execute and must not be deleted
// or waited for by anyone else.
#pragma once
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/sync.h"

namespace platform {

// This system's thread ids: 32-bit, never 0, never reused within the process (a thread that
// ends does not hand its id to a later one). Threads not made by TThread get one on first ask.
uint32_t GetCurrentThreadId();
// True while the thread that holds this id runs: from its first GetCurrentThreadId (a TThread:
// from the start of its run) until it ends.
bool ThreadIdLive(uint32_t id);

// Milliseconds since an arbitrary start; the 32-bit form wraps after about 49.7 days.
uint32_t GetTickCount();
uint64_t GetTickCount64();
// Sleep(0) yields; INFINITE sleeps for ever.
void Sleep(uint32_t ms);

enum class TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// Threads: made and controlled (Start, Terminate, WaitFor) from one thread, usually the main
// thread; Execute runs on its own; Terminated and the flags are atomics, safe from any thread.
class TThread {
 public:
  explicit TThread(bool createSuspended);
  virtual ~TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  // Starts a thread created suspended (or not yet started); no effect once started. Throws
  // std::system_error when the system cannot start a thread; the object stays not started.
  void Start();
  // Starts the thread unless it was created suspended; see the header comment.
  void AfterConstruction();

  // Sets Terminated; Execute is expected to look at it and return. Safe on a thread that frees
  // itself while it has not ended yet.
  void Terminate();
  bool Terminated() const { return terminated_.load(std::memory_order_acquire); }
  // Waits until Execute has returned and answers ReturnValue. On the main thread, Synchronize
  // and Queue calls of other threads keep running meanwhile. Not for FreeOnTerminate threads
  // (throws platform::Exception), nor from the thread itself (answers at once).
  int32_t WaitFor();
  bool Finished() const { return finished_.load(std::memory_order_acquire); }
  bool Started() const { return started_.load(std::memory_order_acquire); }

  bool FreeOnTerminate() const { return freeOnTerminate_.load(); }
  void SetFreeOnTerminate(bool value) { freeOnTerminate_.store(value); }

  uint32_t ThreadID() const { return id_; }

  // Best effort with nice values; never fails for lack of rights (the request is then kept
  // but has no effect).
  TThreadPriority Priority() const { return priority_.load(); }
  void SetPriority(TThreadPriority p);

  // Runs `call` on the main thread; the caller blocks until it has run. An exception it throws
  // is raised again in the caller. Called on the main thread, it runs at once.
  static void Synchronize(const std::function<void()>& call);
  // Runs `call` on the main thread later, without waiting; on the main thread, at once.
  static void Queue(std::function<void()> call);

  // Called on the main thread (through Synchronize) after Execute returned, when set.
  std::function<void(TThread*)> OnTerminate;
  // The exception that escaped Execute, if any.
  std::exception_ptr FatalException;
  std::atomic<int32_t> ReturnValue{0};

 protected:
  // The thread's work; runs once on the thread.
  virtual void DoTerminate();
  virtual void Execute() = 0;
  // Called by Terminate after Terminated was set (on the terminating thread).
  virtual void TerminatedSet() {}
  // Terminate and wait for the thread unless called on it; for destructors of derived classes.
  void EndThread();
  // Held by a controlling thread for the length of a call on a FreeOnTerminate thread: the
  // thread does not free itself while a controller is inside such a call (say, still setting
  // the event whose signal let the thread end). Once the call has returned, a thread that
  // may have ended must not be touched again.
  std::unique_lock<std::recursive_mutex> KeepAlive() { return std::unique_lock<std::recursive_mutex>(lifeMutex_); }

 private:
  void Run();
  void ApplyPriority();

  const uint32_t id_;
  const bool createSuspended_;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> started_{false};
  std::atomic<bool> finished_{false};
  std::atomic<bool> freeOnTerminate_{false};
  std::atomic<TThreadPriority> priority_{TThreadPriority::tpNormal};
  std::atomic<int> systemTid_{0};
  std::mutex threadMutex_;  // guards thread_
  std::recursive_mutex lifeMutex_;  // see KeepAlive
  std::thread thread_;
  TEvent finishedEvent_{true, false};
};

// Makes the next `count` thread starts of the process fail as when the system has no thread
// to give.
void FailThreadStartsForTest(int32_t count);

// Constructs T and starts it unless it was created suspended. When the start fails the object
// is freed and the std::system_error passed on.
template <class T, class... Args>
T* NewThread(Args&&... args) {
  T* t = new T(std::forward<Args>(args)...);
  try {
    t->AfterConstruction();
  } catch (...) {
    delete t;
    throw;
  }
  return t;
}

}  // namespace platform
