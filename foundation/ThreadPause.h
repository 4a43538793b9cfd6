// Worker thread base classes: a thread that can be paused, resumed and stopped, and a thread
// that works off a bounded stack of requests.
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/sync.h"
#include "platform/thread.h"

// Paused through one manual-reset event and a pause state: 0 running, 1 pause requested
// (controller), 2 paused (worker, just before it waits); back to 0 when the worker's wait ends,
// unless a new request has set 1 by then.
// Threads: the controller calls Pause, Resume and Stop from any one thread, the worker
// CheckPause from its own; the pause state and event pointer are atomics.
class TThreadPause : public platform::TThread {
 public:
  TThreadPause(bool withEvent, bool createSuspended);
  ~TThreadPause() override;

  // Controller side.
  void Pause();
  void Resume();
  void Stop();
  // Worker side: pauses here when a pause was requested.
  void CheckPause();
  // Asks the system to stay awake, at most once per 15000 ms.
  void KeepAwake();
  // Creates the pause event in the given state when there is none; sets that state otherwise.
  void CreatePauseEvent(bool initiallySignalled);
  void SetVerbose(bool verbose) { verbose_.store(verbose); }
  bool Verbose() const { return verbose_.load(); }
  bool HasPauseEvent() const { return pauseEvent_.load() != nullptr; }

  std::atomic<int32_t> PauseState{0};
  // Tick count of the last keep-awake request; "now" at construction.
  std::atomic<uint32_t> KeepAwakeTick;

 protected:
  // Worker side: waits on the pause event without time limit, then state 0 unless a pause was
  // asked again meanwhile.
  void PauseManual();
  // The pause event, created non-signalled when missing.
  platform::TEvent& PauseEvent();
  // Ends the thread (terminate, wake, wait unless on it); for the most-derived destructor.
  void StopAndWait();

 private:
  std::atomic<bool> verbose_{true};
  std::mutex eventMutex_;                 // guards creation of the event
  std::unique_ptr<platform::TEvent> ownedEvent_;
  std::atomic<platform::TEvent*> pauseEvent_{nullptr};
};

// Works off a bounded list of opaque items, front first, and sleeps on the pause event while
// the list is empty. Construct the most-derived class with platform::NewThread (or call
// AfterConstruction at the end of its constructor); its destructor must call Shutdown(), which
// ends the thread and releases the remaining items through FreeItem.
// Threads: Push and the list queries from any thread, the list guarded by its own mutex; the
// items are worked off on the thread itself.
class TStackTh : public TThreadPause {
 public:
  explicit TStackTh(int32_t capacity);
  ~TStackTh() override;

  // 0 added (front or end) and the worker woken; 1 list full; 2 unique and already listed;
  // 3 stopping. The list owns the item only on 0.
  int32_t Push(void* item, bool front, bool unique);
  void* PopFront();
  void ClearItems();
  int32_t Count();
  int32_t Capacity() const { return capacity_; }
  bool Stopping() const { return stopping_.load(); }

 protected:
  virtual void FreeItem(void* item) = 0;
  // Does the work for one item and releases it through FreeItem.
  virtual void ProcessItem(void* item) = 0;
  virtual void OnEnterRun() {}
  virtual void OnExitRun() {}

  void Run();
  void Execute() override;
  void Shutdown();

 private:
  std::atomic<bool> stopping_{false};
  std::deque<void*> items_;
  const int32_t capacity_;
  platform::TCriticalSection lock_;
};
