/*
 * Runs a timer as a thread that sleeps on an event for the current wait time: a timeout is a tick,
 * a signal means that the wait time or the end flag has changed. Start, Stop and Finish store
 * their change first and signal afterwards, so the woken loop reads the new value. A tick copies
 * its targets under targetMutex_, then calls the callback and posts with the lock released.
 * PostMessageDelayed uses such a timer for a single post.
 */
#include "foundation/TimerEx.h"

#include "platform/errors.h"

using namespace platform;

TTimerEx::TTimerEx(int32_t mode, uint32_t interval, bool freeOnTerminate)
    : TThread(false), mode_(mode), interval_(interval) {
  SetFreeOnTerminate(freeOnTerminate);
  AfterConstruction();
}

TTimerEx::~TTimerEx() {
  Terminate();
  event_.SetEvent();
  EndThread();
  // Taken only after the thread has ended, so no tick can still be posting with it, and run
  // outside the lock.
  TUndelivered left;
  {
    std::lock_guard<std::mutex> g(targetMutex_);
    left = std::move(undelivered_);
  }
  if (left) left();
}

void TTimerEx::SetPostWindow(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
  SetPostWindow(window, msg, wParam, lParam, {});
}

void TTimerEx::SetPostWindow(HWND window, UINT msg, WPARAM wParam, LPARAM lParam, TUndelivered undelivered) {
  TUndelivered replaced;
  {
    std::lock_guard<std::mutex> g(targetMutex_);
    window_ = window;
    msg_ = msg;
    wParam_ = wParam;
    lParam_ = lParam;
    replaced = std::move(undelivered_);
    undelivered_ = std::move(undelivered);
  }
  if (replaced) replaced();
}

void TTimerEx::SetPostControl(std::function<HWND()> handleOf, UINT msg, WPARAM wParam, LPARAM lParam) {
  std::lock_guard<std::mutex> g(targetMutex_);
  controlHandle_ = std::move(handleOf);
  msg_ = msg;
  wParam_ = wParam;
  lParam_ = lParam;
}

void TTimerEx::SetCallback(TTimerExCallback callback, int32_t tag, void* data) {
  std::lock_guard<std::mutex> g(targetMutex_);
  callback_ = std::move(callback);
  callbackTag_ = tag;
  callbackData_ = data;
}

void TTimerEx::Start(int32_t startValue) {
  auto alive = KeepAlive();
  startValue_.store(startValue);
  uint32_t interval = interval_.load();
  // An unchanged wait time sends no signal, because a wake-up would begin the running interval
  // again. With 500 running, Start after SetInterval(200) stores 200 and wakes the thread for a
  // fresh 200 ms wait.
  if (waitTime_.load() != interval) {
    waitTime_.store(interval);
    event_.SetEvent();
  }
}

void TTimerEx::Stop() {
  auto alive = KeepAlive();
  if (waitTime_.load() != INFINITE) {
    waitTime_.store(INFINITE);
    event_.SetEvent();
  }
}

void TTimerEx::Finish() {
  auto alive = KeepAlive();
  Terminate();
  event_.SetEvent();
}

void TTimerEx::Execute() {
  while (!Terminated()) {
    uint32_t r = event_.WaitFor(waitTime_.load());
    if (r == WAIT_OBJECT_0) {
      // Woken to re-read the wait time (or to end); the store came before the signal.
      event_.ResetEvent();
      wakes_.fetch_add(1);
    } else if (r == WAIT_TIMEOUT) {
      Tick();
    } else {
      // A failed wait ends the thread; looping on would spin without pause.
      Terminate();
    }
  }
}

void TTimerEx::Tick() {
  const int32_t mode = mode_.load();
  // Done before the callback, so that a Start made inside it re-arms a mode 1 timer and is not
  // overwritten here.
  if (mode == 1)
    waitTime_.store(INFINITE);
  else if (mode == 0)
    Terminate();
  // The counter begins at -1, so the first tick reports 0.
  const int32_t tick = tickCounter_.fetch_add(1) + 1;

  TTimerExCallback callback;
  int32_t tag;
  void* data;
  std::function<HWND()> controlHandle;
  HWND window;
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
  TUndelivered undelivered;
  {
    std::lock_guard<std::mutex> g(targetMutex_);
    callback = callback_;
    tag = callbackTag_;
    data = callbackData_;
    controlHandle = controlHandle_;
    window = window_;
    msg = msg_;
    wParam = wParam_;
    lParam = lParam_;
    // The handler goes with this one post; without a window it stays for the destructor to run.
    if (window) undelivered = std::move(undelivered_);
  }
  if (callback) {
    const int32_t start = startValue_.load();
    Synchronize([&] { callback(this, tag, start, tick, data); });
  }
  if (window) PostMessage(window, msg, wParam, lParam, std::move(undelivered));
  if (controlHandle) {
    HWND h = controlHandle();
    if (h) PostMessage(h, msg, wParam, lParam);
  }
}

bool PostMessageDelayed(HWND window, UINT msg, WPARAM wParam, LPARAM lParam, uint32_t delayMs,
                        TUndelivered undelivered) {
  if (delayMs == 0) return PostMessage(window, msg, wParam, lParam, std::move(undelivered));
  if (!IsWindow(window)) {
    if (undelivered) undelivered();
    // Set after the handler has run, so that the handler cannot overwrite the error code.
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  auto* timer = new TTimerEx(0, delayMs, true);
  timer->SetPostWindow(window, msg, wParam, lParam, std::move(undelivered));
  // The timer is created stopped, so it cannot tick before its target is set. Once started it may
  // free itself, so the pointer must not be used after this call.
  timer->Start(0);
  return true;
}
