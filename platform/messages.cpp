#include "platform/messages.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/errors.h"
#include "platform/exception.h"
#include "platform/sync.h"

namespace platform {

namespace {

struct Entry {
  HWND window = nullptr;  // null for a call
  UINT msg = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  TUndelivered undelivered;
  std::function<void()> call;
};

struct MainQueue {
  std::mutex m;
  std::condition_variable cv;        // something appended, or a waiter's state changed
  std::deque<Entry> entries;
  size_t calls = 0;                  // entries that are calls
  uint64_t generation = 0;           // bumped by NotifyMainWaiters
  std::unordered_map<uintptr_t, std::shared_ptr<TWndProc>> windows;
  uintptr_t nextWindow = 0x10000;    // handles never repeat
  std::mutex hookMutex;
  std::shared_ptr<const std::function<void()>> hook;
  // A wake-up has been signalled and no drain has started since: later posts need none, the
  // coming drain takes them too.
  std::atomic<bool> wakePending{false};
};

// Deliberately never destroyed: threads may still post while the process exits.
MainQueue& Q() {
  static MainQueue* q = new MainQueue;
  return *q;
}

std::atomic<std::thread::id> g_mainThread{std::this_thread::get_id()};

std::shared_ptr<const std::function<void()>> CurrentHook() {
  MainQueue& q = Q();
  std::lock_guard<std::mutex> g(q.hookMutex);
  return q.hook;
}

void Wake() {
  MainQueue& q = Q();
  auto hook = CurrentHook();
  if (!hook) return;  // nobody to wake: the owner of the main thread pumps by itself
  if (q.wakePending.exchange(true)) return;
  (*hook)();
}

void Append(Entry&& e) {
  MainQueue& q = Q();
  {
    std::lock_guard<std::mutex> g(q.m);
    if (e.call) ++q.calls;
    q.entries.push_back(std::move(e));
  }
  q.cv.notify_all();
  Wake();
}

// Takes the front entry; for a message also its window procedure (null when the window is gone).
bool TakeFront(Entry& out, std::shared_ptr<TWndProc>& proc) {
  MainQueue& q = Q();
  std::lock_guard<std::mutex> g(q.m);
  if (q.entries.empty()) return false;
  out = std::move(q.entries.front());
  q.entries.pop_front();
  if (out.call) {
    --q.calls;
    proc.reset();
  } else {
    auto it = q.windows.find(reinterpret_cast<uintptr_t>(out.window));
    proc = it == q.windows.end() ? nullptr : it->second;
  }
  return true;
}

void Dispatch(Entry& e, const std::shared_ptr<TWndProc>& proc) {
  if (e.call) {
    e.call();
  } else if (proc) {
    (*proc)(e.window, e.msg, e.wParam, e.lParam);
  } else if (e.undelivered) {
    e.undelivered();
  }
}

}  // namespace

HWND CreateMessageWindow(TWndProc proc) {
  MainQueue& q = Q();
  std::lock_guard<std::mutex> g(q.m);
  uintptr_t id = q.nextWindow++;
  q.windows.emplace(id, std::make_shared<TWndProc>(std::move(proc)));
  return reinterpret_cast<HWND>(id);
}

bool DestroyWindow(HWND window) {
  MainQueue& q = Q();
  std::vector<TUndelivered> dropped;
  {
    std::lock_guard<std::mutex> g(q.m);
    if (q.windows.erase(reinterpret_cast<uintptr_t>(window)) == 0) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return false;
    }
    auto keep = std::stable_partition(q.entries.begin(), q.entries.end(),
                                      [window](const Entry& e) { return e.call || e.window != window; });
    for (auto it = keep; it != q.entries.end(); ++it)
      if (it->undelivered) dropped.push_back(std::move(it->undelivered));
    q.entries.erase(keep, q.entries.end());
  }
  for (auto& d : dropped) d();
  return true;
}

bool IsWindow(HWND window) {
  if (!window) return false;
  MainQueue& q = Q();
  std::lock_guard<std::mutex> g(q.m);
  return q.windows.count(reinterpret_cast<uintptr_t>(window)) != 0;
}

bool PostMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam, TUndelivered undelivered) {
  MainQueue& q = Q();
  bool queued = false;
  {
    std::lock_guard<std::mutex> g(q.m);
    if (window && q.windows.count(reinterpret_cast<uintptr_t>(window))) {
      Entry e;
      e.window = window;
      e.msg = msg;
      e.wParam = wParam;
      e.lParam = lParam;
      e.undelivered = std::move(undelivered);
      q.entries.push_back(std::move(e));
      queued = true;
    }
  }
  if (!queued) {
    if (undelivered) undelivered();
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  q.cv.notify_all();
  Wake();
  return true;
}

LRESULT SendMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (!IsMainThread()) throw Exception(u"SendMessage called outside the main thread");
  std::shared_ptr<TWndProc> proc;
  {
    MainQueue& q = Q();
    std::lock_guard<std::mutex> g(q.m);
    auto it = q.windows.find(reinterpret_cast<uintptr_t>(window));
    if (it != q.windows.end()) proc = it->second;
  }
  if (!proc) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return (*proc)(window, msg, wParam, lParam);
}

void MarkMainThread() { g_mainThread.store(std::this_thread::get_id()); }

bool IsMainThread() { return g_mainThread.load() == std::this_thread::get_id(); }

int ProcessMessages() {
  if (!IsMainThread()) return 0;
  MainQueue& q = Q();
  // Cleared before the snapshot: whatever is posted after it signals a new wake-up.
  q.wakePending.store(false);
  size_t pending;
  {
    std::lock_guard<std::mutex> g(q.m);
    pending = q.entries.size();
  }
  int done = 0;
  while (pending-- > 0) {
    Entry e;
    std::shared_ptr<TWndProc> proc;
    if (!TakeFront(e, proc)) break;
    ++done;
    try {
      Dispatch(e, proc);
    } catch (...) {
      if (HasPendingMessages()) Wake();  // the rest must not wait for the next post
      throw;
    }
  }
  return done;
}

int ProcessPostedMessages() {
  if (!IsMainThread()) return 0;
  MainQueue& q = Q();
  size_t pending;
  {
    std::lock_guard<std::mutex> g(q.m);
    pending = q.entries.size();
  }
  // Entries skipped so far stay at the front; `skipped` counts them.
  size_t skipped = 0;
  int done = 0;
  while (skipped < pending) {
    Entry e;
    std::shared_ptr<TWndProc> proc;
    {
      std::lock_guard<std::mutex> g(q.m);
      // Entries before `skipped` are calls or closes; what others took meanwhile shortens the run.
      size_t i = skipped;
      while (i < q.entries.size() && i < pending && (q.entries[i].call || q.entries[i].msg == WM_CLOSE)) ++i;
      if (i >= q.entries.size() || i >= pending) break;
      e = std::move(q.entries[i]);
      q.entries.erase(q.entries.begin() + std::ptrdiff_t(i));
      skipped = i;
      --pending;
      auto it = q.windows.find(reinterpret_cast<uintptr_t>(e.window));
      proc = it == q.windows.end() ? nullptr : it->second;
    }
    ++done;
    Dispatch(e, proc);
  }
  return done;
}

int DrainMessageQueue() { return ProcessMessages(); }

bool PumpMessagesUntil(const std::function<bool()>& pred, uint32_t timeoutMs) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + std::chrono::milliseconds(timeoutMs);
  MainQueue& q = Q();
  for (;;) {
    ProcessMessages();
    if (pred && pred()) return true;
    auto now = clock::now();
    if (timeoutMs != INFINITE && now >= deadline) return pred ? pred() : false;
    // Wake on a new entry; look at pred at least every few milliseconds, since it may depend
    // on state that other threads change without posting.
    clock::duration step = std::chrono::milliseconds(5);
    if (timeoutMs != INFINITE) step = std::min<clock::duration>(step, deadline - now);
    std::unique_lock<std::mutex> lock(q.m);
    q.cv.wait_for(lock, step, [&q] { return !q.entries.empty(); });
  }
}

void PumpMessagesFor(uint32_t ms) {
  PumpMessagesUntil([] { return false; }, ms);
}

bool HasPendingMessages() {
  MainQueue& q = Q();
  std::lock_guard<std::mutex> g(q.m);
  return !q.entries.empty();
}

void SetQueueWakeHook(std::function<void()> hook) {
  MainQueue& q = Q();
  {
    std::lock_guard<std::mutex> g(q.hookMutex);
    q.hook = hook ? std::make_shared<const std::function<void()>>(std::move(hook)) : nullptr;
  }
  // A new hook starts with no outstanding wake-up; what was posted before it is drained too.
  q.wakePending.store(false);
  if (HasPendingMessages()) Wake();
}

namespace detail {

void EnqueueCall(std::function<void()> call) {
  Entry e;
  e.call = std::move(call);
  Append(std::move(e));
}

int ProcessPendingCalls() {
  MainQueue& q = Q();
  std::vector<std::function<void()>> calls;
  {
    std::lock_guard<std::mutex> g(q.m);
    if (q.calls == 0) return 0;
    auto keep = std::stable_partition(q.entries.begin(), q.entries.end(),
                                      [](const Entry& e) { return !e.call; });
    for (auto it = keep; it != q.entries.end(); ++it) calls.push_back(std::move(it->call));
    q.entries.erase(keep, q.entries.end());
    q.calls = 0;
  }
  for (auto& c : calls) c();
  return static_cast<int>(calls.size());
}

void WaitRunningCalls(const std::function<bool()>& done) {
  MainQueue& q = Q();
  for (;;) {
    uint64_t seen;
    {
      std::lock_guard<std::mutex> g(q.m);
      seen = q.generation;
    }
    ProcessPendingCalls();
    if (done()) return;
    std::unique_lock<std::mutex> lock(q.m);
    q.cv.wait_for(lock, std::chrono::milliseconds(100),
                  [&q, seen] { return q.calls > 0 || q.generation != seen; });
  }
}

void NotifyMainWaiters() {
  MainQueue& q = Q();
  {
    std::lock_guard<std::mutex> g(q.m);
    ++q.generation;
  }
  q.cv.notify_all();
}

}  // namespace detail

}  // namespace platform
