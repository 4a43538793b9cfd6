/*
 * Runs a worker thread as an object and supplies the thread ids, tick counts and sleeping that go
 * with it. An object gets its id when constructed; Start launches Run, which registers the id,
 * calls Execute, then OnTerminate, and finally either deletes the object or wakes those waiting
 * for it. The atomic flags started_ and finished_ tell controllers where the thread stands, and
 * threadMutex_ guards the thread handle. Work for the main thread goes through a queue, so the
 * main thread waits for a worker differently from other threads.
 */
#include "platform/thread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <system_error>
#include <unordered_set>

#include "platform/exception.h"
#include "platform/messages.h"

namespace platform {

namespace {

std::atomic<uint32_t> g_nextThreadId{1};

uint32_t NewThreadId() {
  for (;;) {
    // Id 0 is skipped when the counter wraps, since 0 stands for "no id yet" in the thread-local
    // variables.
    uint32_t id = g_nextThreadId.fetch_add(1);
    if (id != 0) return id;
  }
}

thread_local uint32_t t_threadId = 0;

// The ids of the threads running now: an id goes in when its thread takes it and out when the
// thread ends. Never freed, so that threads ending during exit still find it.
std::mutex& LiveIdsLock() {
  static std::mutex* m = new std::mutex;
  return *m;
}
std::unordered_set<uint32_t>& LiveIds() {
  static auto* ids = new std::unordered_set<uint32_t>;
  return *ids;
}

// Takes the id out again when the thread ends.
struct LiveIdRecord {
  uint32_t id = 0;
  ~LiveIdRecord() {
    if (id == 0) return;
    std::lock_guard<std::mutex> g(LiveIdsLock());
    LiveIds().erase(id);
  }
};
thread_local LiveIdRecord t_liveId;

// Replaces an id the thread may already hold, so that one thread never has two live ids. The
// record in t_liveId removes the id when the thread ends.
void AdoptThreadId(uint32_t id) {
  t_threadId = id;
  std::lock_guard<std::mutex> g(LiveIdsLock());
  if (t_liveId.id != 0) LiveIds().erase(t_liveId.id);
  t_liveId.id = id;
  LiveIds().insert(id);
}

int NiceOf(TThreadPriority p) {
  switch (p) {
    case TThreadPriority::tpIdle: return 19;
    case TThreadPriority::tpLowest: return 10;
    case TThreadPriority::tpLower: return 5;
    case TThreadPriority::tpNormal: return 0;
    case TThreadPriority::tpHigher: return -5;
    case TThreadPriority::tpHighest: return -10;
    case TThreadPriority::tpTimeCritical: return -15;
  }
  return 0;
}

}  // namespace

uint32_t GetCurrentThreadId() {
  if (t_threadId == 0) AdoptThreadId(NewThreadId());
  return t_threadId;
}

// The id of a TThread counts as live only once Run has adopted it, not from construction.
bool ThreadIdLive(uint32_t id) {
  std::lock_guard<std::mutex> g(LiveIdsLock());
  return LiveIds().count(id) != 0;
}

// Uses the monotonic clock, so setting the system time does not disturb intervals.
uint64_t GetTickCount64() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// Wraps to 0 after about 49.7 days; unsigned subtraction of two readings still gives the right
// interval across one wrap.
uint32_t GetTickCount() { return static_cast<uint32_t>(GetTickCount64()); }

void Sleep(uint32_t ms) {
  if (ms == 0) {
    std::this_thread::yield();
    return;
  }
  if (ms == INFINITE) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

TThread::TThread(bool createSuspended) : id_(NewThreadId()), createSuspended_(createSuspended) {}

TThread::~TThread() {
  // Last resort: derived classes should already have ended the thread.
  EndThread();
  std::lock_guard<std::mutex> g(threadMutex_);
  if (thread_.joinable()) {
    // A thread cannot join itself; std::thread would throw, and that from a destructor ends the
    // program.
    if (thread_.get_id() == std::this_thread::get_id())
      thread_.detach();
    else
      thread_.join();
  }
}

namespace {
std::atomic<int32_t> g_failedStarts{0};
}  // namespace

void FailThreadStartsForTest(int32_t count) { g_failedStarts.store(count); }

void TThread::Start() {
  std::lock_guard<std::mutex> g(threadMutex_);
  if (started_.load()) return;
  // Set before the launch, so the new thread never runs while the object still reads as not
  // started. It stays set after the end, so an object runs only once.
  started_.store(true, std::memory_order_release);
  try {
    // The first test keeps the counter from sinking on ordinary starts; the second decides between
    // threads that start at the same moment.
    if (g_failedStarts.load() > 0 && g_failedStarts.fetch_sub(1) > 0)
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "thread start");
    thread_ = std::thread([this] { Run(); });
  } catch (...) {
    // Never started: nothing is left to wait for.
    started_.store(false, std::memory_order_release);
    throw;
  }
}

// Starting in TThread's own constructor could let Run reach Execute before the derived class is
// constructed.
void TThread::AfterConstruction() {
  if (!createSuspended_) Start();
}

void TThread::Terminate() {
  // Held through TerminatedSet, because a self-freeing thread takes KeepAlive before deleting
  // itself and so cannot vanish in the middle of this call.
  auto alive = KeepAlive();
  terminated_.store(true, std::memory_order_release);
  TerminatedSet();
}

void TThread::EndThread() {
  terminated_.store(true, std::memory_order_release);
  if (!started_.load() || finished_.load()) return;
  // Called from the thread itself, waiting would never end.
  if (t_threadId == id_) return;
  // If the main thread blocked on the event, a worker inside Synchronize would wait for it in turn
  // and neither would move on.
  if (IsMainThread())
    detail::WaitRunningCalls([this] { return finished_.load(); });
  else
    finishedEvent_.WaitFor(INFINITE);
}

int32_t TThread::WaitFor() {
  // Such an object may be deleted during the wait, leaving ReturnValue unreadable.
  if (freeOnTerminate_.load()) throw Exception(u"Cannot wait for a thread that frees itself");
  if (t_threadId == id_) return ReturnValue.load();
  if (!started_.load()) throw Exception(u"Cannot wait for a thread that was never started");
  if (IsMainThread())
    detail::WaitRunningCalls([this] { return finished_.load(); });
  else
    finishedEvent_.WaitFor(INFINITE);
  return ReturnValue.load();
}

void TThread::SetPriority(TThreadPriority p) {
  // Stores the priority before reading the thread id, while Run stores the id before reading the
  // priority. Whichever comes second sees the other's value, so a change made during startup is
  // not lost.
  priority_.store(p);
  if (systemTid_.load() != 0) ApplyPriority();
}

void TThread::ApplyPriority() {
  int tid = systemTid_.load();
  // setpriority takes 0 as the caller, so it would change the wrong thread.
  if (tid == 0) return;
  // Raising the priority needs rights we may lack; the failure is deliberately ignored.
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(tid), NiceOf(priority_.load()));
}

void TThread::DoTerminate() {
  if (OnTerminate) Synchronize([this] { OnTerminate(this); });
}

void TThread::Run() {
  AdoptThreadId(id_);
  systemTid_.store(static_cast<int>(syscall(SYS_gettid)));
  if (priority_.load() != TThreadPriority::tpNormal) ApplyPriority();
  try {
    Execute();
  } catch (...) {
    FatalException = std::current_exception();
  }
  try {
    DoTerminate();
  } catch (...) {
    // An exception from Execute takes precedence over a later one from OnTerminate.
    if (!FatalException) FatalException = std::current_exception();
  }
  // Read after DoTerminate, so an OnTerminate handler can still change it.
  const bool freeSelf = freeOnTerminate_.load();
  if (freeSelf) {
    {
      // Start holds this lock while assigning thread_, so a thread that finishes at once waits
      // here until there is a handle to detach.
      std::lock_guard<std::mutex> g(threadMutex_);
      thread_.detach();
    }
    finished_.store(true, std::memory_order_release);
    { auto alive = KeepAlive(); }  // wait for a controller still inside a call
    delete this;
    return;
  }
  // Must precede both wakeups: the main thread tests this flag and could otherwise find it false
  // and go on waiting.
  finished_.store(true, std::memory_order_release);
  finishedEvent_.SetEvent();
  detail::NotifyMainWaiters();
}

void TThread::Synchronize(const std::function<void()>& call) {
  if (IsMainThread()) {
    call();
    return;
  }
  // Carries the result back: f.get() blocks until the main thread has run the call and rethrows
  // its exception in the calling thread.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> f = done->get_future();
  detail::EnqueueCall([call, done] {
    try {
      call();
      done->set_value();
    } catch (...) {
      done->set_exception(std::current_exception());
    }
  });
  f.get();
}

// Does not wait, so a worker learns neither completion nor failure. On the main thread the call
// runs at once, ahead of any already queued.
void TThread::Queue(std::function<void()> call) {
  if (IsMainThread()) {
    call();
    return;
  }
  detail::EnqueueCall(std::move(call));
}

}  // namespace platform
