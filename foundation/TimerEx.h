// Thread timer: after a delay, once or repeatedly, posts a message to a window and/or a
// windowed control and can call a callback on the main thread. PostMessageDelayed uses a
// one-shot timer that frees itself.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/messages.h"
#include "platform/sync.h"
#include "platform/thread.h"

class TTimerEx;

// Called on the main thread with (timer, tag, start value, tick counter, data).
using TTimerExCallback = std::function<void(TTimerEx*, int32_t, int32_t, int32_t, void*)>;

// Modes: 0 one tick, then the thread ends; 1 one tick, then stopped (can be started again);
// any other value periodic. The thread runs from construction; the timer is created stopped.
// The class is final so that its constructor can start the thread.
// Threads: Start, Stop, Finish and the setters from any thread (targetMutex_ guards the post
// targets and the callback, the rest are atomics); callbacks run on the main thread.
class TTimerEx final : public platform::TThread {
 public:
  TTimerEx(int32_t mode, uint32_t interval, bool freeOnTerminate);
  ~TTimerEx() override;

  void SetPostWindow(platform::HWND window, platform::UINT msg, platform::WPARAM wParam, platform::LPARAM lParam);
  // As above; `undelivered` runs when the window is gone at the post or the timer ends without
  // having posted (see platform::PostMessage). It serves one post only: for one-shot timers.
  void SetPostWindow(platform::HWND window, platform::UINT msg, platform::WPARAM wParam, platform::LPARAM lParam,
                     platform::TUndelivered undelivered);
  // The control's window handle is asked for at each post; `handleOf` is called on the timer
  // thread. The message triple is shared with the window target.
  void SetPostControl(std::function<platform::HWND()> handleOf, platform::UINT msg, platform::WPARAM wParam,
                      platform::LPARAM lParam);
  void SetCallback(TTimerExCallback callback, int32_t tag, void* data);
  // A running timer keeps its current wait time until the next Start.
  void SetInterval(uint32_t ms) { interval_.store(ms); }
  uint32_t Interval() const { return interval_.load(); }
  // Runs the timer; the first tick comes one interval later. A timer already running with the
  // current interval keeps its period.
  void Start(int32_t startValue);
  // Stops the timer; a stopped timer is left alone (its thread is not woken).
  void Stop();
  bool IsRunning() const { return waitTime_.load() != platform::INFINITE; }
  // Ends the thread; a FreeOnTerminate timer then frees itself.
  void Finish();

  int32_t TickCounter() const { return tickCounter_.load(); }
  int32_t Mode() const { return mode_.load(); }
  // How many times the thread was woken through its event (for tests of the wake rules).
  uint32_t WakeCount() const { return wakes_.load(); }

 protected:
  void Execute() override;

 private:
  void Tick();

  platform::TEvent event_{true, false};
  std::atomic<int32_t> mode_;
  std::atomic<uint32_t> interval_;
  std::atomic<uint32_t> waitTime_{platform::INFINITE};
  std::atomic<int32_t> startValue_{0};
  std::atomic<int32_t> tickCounter_{-1};
  std::atomic<uint32_t> wakes_{0};

  std::mutex targetMutex_;  // guards the fields below
  TTimerExCallback callback_;
  int32_t callbackTag_ = 0;
  void* callbackData_ = nullptr;
  std::function<platform::HWND()> controlHandle_;
  platform::HWND window_ = nullptr;
  platform::UINT msg_ = 0;
  platform::WPARAM wParam_ = 0;
  platform::LPARAM lParam_ = 0;
  platform::TUndelivered undelivered_;
};

// Delay 0: posts at once and answers the post's success. Otherwise schedules the post on a
// one-shot, self-freeing TTimerEx and answers true, or answers false when the window is already
// gone. `undelivered` runs exactly once when the message never reaches the window procedure
// (window gone now, gone at the delayed post, or destroyed before dispatch), so that a heap
// record carried in a parameter is released; the caller never frees the record itself.
bool PostMessageDelayed(platform::HWND window, platform::UINT msg, platform::WPARAM wParam, platform::LPARAM lParam,
                        uint32_t delayMs, platform::TUndelivered undelivered = {});
