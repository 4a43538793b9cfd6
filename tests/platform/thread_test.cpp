/*
 * Exercises the thread, event, semaphore, run-once, lock, tick and power wrappers with real
 * threads. Work meant for the main thread runs only while that thread serves it, so the tests
 * either call WaitFor on the worker or pump messages until a condition holds. Results that cross
 * threads are mostly kept in atomics or read after a join. Power actions are only recorded here.
 */
#include <gtest/gtest.h>

#include <string>

#include <atomic>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/messages.h"
#include "platform/power.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "tests/common/test_env.h"

using namespace platform;

namespace {

// A thread whose body is a function that receives the thread itself, so it can poll Terminated or
// set ReturnValue. The destructor calls EndThread while fn_ still exists; left to the base
// destructor, that would come after fn_ was destroyed. Objects on the stack are created suspended
// and started later, and threads that should run at once are made with NewThread.
class FnThread : public TThread {
 public:
  FnThread(bool suspended, std::function<void(FnThread*)> fn) : TThread(suspended), fn_(std::move(fn)) {}
  ~FnThread() override { EndThread(); }
  using TThread::Terminated;

 protected:
  void Execute() override { fn_(this); }

 private:
  std::function<void(FnThread*)> fn_;
};

}  // namespace

TEST(EventTest, ManualResetReleasesAllUntilReset) {
  // The first argument selects manual reset, the second the initial state.
  TEvent ev(true, false);
  EXPECT_EQ(ev.WaitFor(0), WAIT_TIMEOUT);
  EXPECT_EQ(ev.WaitFor(20), WAIT_TIMEOUT);
  std::atomic<int> woke{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i)
    ts.emplace_back([&] {
      if (ev.WaitFor(INFINITE) == WAIT_OBJECT_0) ++woke;
    });
  // Some threads may not be waiting yet. They still get through, because a manual-reset event
  // stays set until ResetEvent.
  ev.SetEvent();
  for (auto& t : ts) t.join();
  EXPECT_EQ(woke.load(), 4);
  EXPECT_EQ(ev.WaitFor(0), WAIT_OBJECT_0);  // stays signalled
  ev.ResetEvent();
  EXPECT_EQ(ev.WaitFor(0), WAIT_TIMEOUT);
}

TEST(EventTest, AutoResetReleasesOneWaiterPerSet) {
  TEvent ev(false, true);
  EXPECT_EQ(ev.WaitFor(0), WAIT_OBJECT_0);
  EXPECT_EQ(ev.WaitFor(0), WAIT_TIMEOUT);  // consumed
  std::atomic<int> woke{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 3; ++i)
    ts.emplace_back([&] {
      if (ev.WaitFor(5000) == WAIT_OBJECT_0) ++woke;
    });
  for (int i = 0; i < 3; ++i) {
    // An auto-reset event holds one signal at most. A second SetEvent before the first is consumed
    // would be lost and leave a waiter to time out, so each round spins until the signal is taken.
    ev.SetEvent();
    while (ev.IsSignalled()) std::this_thread::yield();
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(woke.load(), 3);
  EXPECT_FALSE(ev.IsSignalled());
}

TEST(SemaphoreTest, CountsAndRefusesPastMaximum) {
  // Starts with one of at most two permits.
  TSemaphore s(1, 2);
  EXPECT_EQ(s.WaitFor(0), WAIT_OBJECT_0);
  EXPECT_EQ(s.WaitFor(10), WAIT_TIMEOUT);
  int32_t prev = -1;
  EXPECT_TRUE(s.Release(2, &prev));
  EXPECT_EQ(prev, 0);
  // A release that would pass the maximum is refused as a whole: the count stays at 2.
  EXPECT_FALSE(s.Release(1, &prev));
  EXPECT_EQ(GetLastError(), 298u);
  EXPECT_EQ(s.Count(), 2);
  EXPECT_FALSE(s.Release(0));
  auto a = CreateNamedSemaphore(u"ZKW test sem", 3, 3);
  auto b = CreateNamedSemaphore(u"ZKW test sem", 1, 1);
  // The second call finds the existing semaphore by name, and its own counts of 1 are ignored.
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(b->MaximumCount(), 3);
}

TEST(InitOnceTest, FailedRunIsRetriedSucceededRunIsNot) {
  TInitOnce once;
  int runs = 0;
  EXPECT_FALSE(once.Execute([&] { ++runs; return false; }));
  EXPECT_TRUE(once.Execute([&] { ++runs; return true; }));
  EXPECT_TRUE(once.Execute([&] { ++runs; return true; }));
  // The first run returned false and did not count as done, the second did, and the third call
  // reported success without running its function.
  EXPECT_EQ(runs, 2);
  TInitOnce shared;
  std::atomic<int> sharedRuns{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i) ts.emplace_back([&] { shared.Execute([&] { ++sharedRuns; return true; }); });
  for (auto& t : ts) t.join();
  EXPECT_EQ(sharedRuns.load(), 1);
}

// Readers that take the shared lock back to back must not keep a writer out.
TEST(SRWLockTest, WriterIsNotStarvedByOverlappingReaders) {
  platform::TSRWLock lock;
  std::atomic<bool> stop{false};
  std::atomic<int> inside{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i)
    readers.emplace_back([&] {
      while (!stop) {
        lock.AcquireShared();
        inside++;
        std::this_thread::yield();
        inside--;
        lock.ReleaseShared();
      }
    });
  while (inside.load() == 0) std::this_thread::yield();
  platform::TEvent got(true, false);
  std::thread writer([&] {
    lock.AcquireExclusive();
    // Readers change the counter only while holding the shared lock, so under the exclusive lock
    // it must be zero.
    EXPECT_EQ(inside.load(), 0);
    lock.ReleaseExclusive();
    got.SetEvent();
  });
  // A generous bound: only a starved writer misses it.
  const bool acquired = got.WaitFor(30000) == platform::WAIT_OBJECT_0;
  // Stopping the readers also lets a starved writer finish, so the joins return and the failure is
  // reported at the end instead of hanging the test.
  stop = true;
  for (auto& t : readers) t.join();
  writer.join();
  EXPECT_TRUE(acquired);
}

TEST(SRWLockTest, TryAcquireRespectsHolders) {
  platform::TSRWLock lock;
  lock.AcquireShared();
  EXPECT_TRUE(lock.TryAcquireShared());
  EXPECT_FALSE(lock.TryAcquireExclusive());
  lock.ReleaseShared();
  lock.ReleaseShared();
  EXPECT_TRUE(lock.TryAcquireExclusive());
  EXPECT_FALSE(lock.TryAcquireShared());
  lock.ReleaseExclusive();
}

TEST(ThreadIdTest, NonZeroUniqueAndNeverReused) {
  std::set<uint32_t> ids;
  ids.insert(GetCurrentThreadId());
  EXPECT_EQ(GetCurrentThreadId(), *ids.begin());  // stable
  for (int i = 0; i < 50; ++i) {
    uint32_t inner = 0;
    std::thread([&] { inner = GetCurrentThreadId(); }).join();  // system ids get reused; ours not
    EXPECT_NE(inner, 0u);
    EXPECT_TRUE(ids.insert(inner).second);
  }
  // Never started, yet it must already have an ID of its own.
  FnThread t(true, [](FnThread*) {});
  uint32_t seen = 0;
  FnThread t2(true, [&](FnThread*) { seen = GetCurrentThreadId(); });
  t2.Start();
  t2.WaitFor();
  EXPECT_EQ(seen, t2.ThreadID());
  EXPECT_NE(t.ThreadID(), t2.ThreadID());
  EXPECT_TRUE(ids.insert(t.ThreadID()).second);
}

TEST(TickTest, Monotonic32And64Agree) {
  uint64_t a = GetTickCount64();
  Sleep(15);
  uint64_t b = GetTickCount64();
  EXPECT_GE(b - a, 10u);
  // The unsigned 32-bit subtraction survives a wrap of the short counter: from 0xFFFFFFFF to 4 it
  // gives 5. A short counter behind the long one would give a huge number and fail.
  EXPECT_LE(static_cast<uint32_t>(GetTickCount() - static_cast<uint32_t>(b)), 60000u);
}

TEST(ThreadTest, SuspendedThreadRunsOnlyAfterStart) {
  std::atomic<bool> ran{false};
  FnThread t(true, [&](FnThread*) { ran = true; });
  // Gives a thread that wrongly started early the time to show itself.
  Sleep(20);
  EXPECT_FALSE(ran.load());
  EXPECT_FALSE(t.Started());
  t.Start();
  t.WaitFor();
  EXPECT_TRUE(ran.load());
  EXPECT_TRUE(t.Finished());
}

TEST(ThreadTest, TerminateEndsLoopAndReturnValueIsKept) {
  auto* t = NewThread<FnThread>(false, [](FnThread* self) {
    while (!self->Terminated()) Sleep(1);
    self->ReturnValue = 7;
  });
  Sleep(5);
  t->Terminate();
  EXPECT_EQ(t->WaitFor(), 7);
  delete t;
}

TEST(ThreadTest, SynchronizeRunsOnMainThreadWhileWorkerWaits) {
  ASSERT_TRUE(IsMainThread());
  std::atomic<bool> inMain{false}, after{false};
  auto* t = NewThread<FnThread>(false, [&](FnThread*) {
    TThread::Synchronize([&] { inMain = IsMainThread(); });
    // Can only become true if Synchronize returned after the call had run on the main thread.
    after = inMain.load();
  });
  // WaitFor on the main thread keeps serving Synchronize: no deadlock.
  t->WaitFor();
  EXPECT_TRUE(inMain.load());
  EXPECT_TRUE(after.load());
  delete t;
  // On the main thread it runs at once.
  bool now = false;
  TThread::Synchronize([&] { now = true; });
  EXPECT_TRUE(now);
}

TEST(ThreadTest, SynchronizeRaisesTheCallsExceptionInTheWorker) {
  std::atomic<bool> caught{false};
  auto* t = NewThread<FnThread>(false, [&](FnThread*) {
    try {
      // The exception is thrown on the main thread but has to surface in the worker, with its type
      // kept.
      TThread::Synchronize([] { throw std::runtime_error("boom"); });
    } catch (const std::runtime_error&) {
      caught = true;
    }
  });
  t->WaitFor();
  EXPECT_TRUE(caught.load());
  delete t;
}

TEST(ThreadTest, QueueDoesNotWaitAndRunsInOrderWithMessages) {
  // Needs no lock: the window procedure and the queued call both run on the main thread while it
  // pumps.
  std::vector<int> order;
  HWND w = CreateMessageWindow([&](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
    order.push_back(static_cast<int>(msg));
    return 0;
  });
  std::thread worker([&] {
    PostMessage(w, WM_USER + 1, 0, 0);
    TThread::Queue([&] { order.push_back(-1); });
    PostMessage(w, WM_USER + 2, 0, 0);
  });
  worker.join();  // Queue did not block
  EXPECT_TRUE(PumpMessagesUntil([&] { return order.size() == 3; }, 10000));
  // Queued calls and posted messages share one order, so -1 lands between the two messages.
  EXPECT_EQ(order, (std::vector<int>{WM_USER + 1, -1, WM_USER + 2}));
  DestroyWindow(w);
}

TEST(ThreadTest, FreeOnTerminateDeletesItselfAndExceptionIsCaught) {
  // Static because a local class cannot use the function's automatic variables, and because the
  // results must outlive an object that deletes itself.
  static std::atomic<int> destroyed{0};
  static std::string caught;
  struct Self : TThread {
    Self() : TThread(true) {}
    // The destructor is the last place that sees the thread: the escaped exception is kept.
    ~Self() override {
      try {
        if (FatalException) std::rethrow_exception(FatalException);
      } catch (const std::runtime_error& e) {
        caught = e.what();
      }
      // Counted last, so that the text is already stored when the main thread sees the count.
      ++destroyed;
    }
    void Execute() override { throw std::runtime_error("escaped"); }
  };
  destroyed = 0;
  caught.clear();
  auto* t = new Self;
  t->SetFreeOnTerminate(true);
  // From here on the thread owns itself, and t must not be used again.
  t->Start();
  EXPECT_TRUE(PumpMessagesUntil([] { return destroyed.load() == 1; }, 10000));
  EXPECT_EQ(caught, "escaped");
}

TEST(ThreadTest, OnTerminateRunsOnMainThread) {
  std::atomic<bool> onMain{false};
  FnThread t2(true, [](FnThread*) {});
  t2.OnTerminate = [&](TThread*) { onMain = IsMainThread(); };
  t2.Start();
  t2.WaitFor();
  EXPECT_TRUE(onMain.load());
}

TEST(ThreadTest, PriorityChangesNeverFail) {
  std::atomic<bool> go{false};
  FnThread t(true, [&](FnThread*) {
    while (!go) Sleep(1);
  });
  t.SetPriority(TThreadPriority::tpLower);
  t.Start();
  for (auto p : {TThreadPriority::tpIdle, TThreadPriority::tpTimeCritical, TThreadPriority::tpNormal}) {
    // Priority() must report the requested level, whatever the system makes of it.
    t.SetPriority(p);
    EXPECT_EQ(t.Priority(), p);
  }
  go = true;
  t.WaitFor();
}

// Hermetic: sets ZELKORA_TEST itself, so no power action ever reaches the system.
class PowerTest : public ztest::HermeticTest {};

TEST_F(PowerTest, RefusedAndRecordedUnderTests) {
  ASSERT_TRUE(PowerActionsRefused());
  // The record is shared state, so it is emptied before and after the test.
  ClearRecordedPowerActions();
  EXPECT_FALSE(SuspendSystem(false));
  EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(SuspendSystem(true));
  EXPECT_FALSE(ShutdownSystem());
  // Changes only what a refused call returns; the call is still recorded, as the list below shows.
  SetRefusedPowerResult(true);
  EXPECT_TRUE(KeepSystemAwake());
  SetRefusedPowerResult(false);
  EXPECT_EQ(RecordedPowerActions(), (std::vector<TPowerAction>{TPowerAction::Sleep, TPowerAction::Hibernate,
                                                               TPowerAction::Shutdown, TPowerAction::KeepAwake}));
  ClearRecordedPowerActions();
}
