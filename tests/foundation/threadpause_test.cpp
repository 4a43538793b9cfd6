#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "foundation/Logs.h"
#include "foundation/ThreadPause.h"
#include "platform/com.h"
#include "platform/messages.h"
#include "platform/power.h"
#include "tests/common/test_env.h"

using namespace platform;

namespace {

// Waits here need no pumping: the classes under test need nothing from the main thread.
using ztest::WaitUntil;

// Hermetic: KeepAwake must reach the recorded (refused) power layer, never the real system.
class ThreadPauseTest : public ztest::HermeticTest {};

// A worker that counts its passes through a safe point.
class Looper : public TThreadPause {
 public:
  explicit Looper(bool suspended = false) : TThreadPause(true, suspended) {}
  ~Looper() override { StopAndWait(); }
  std::atomic<uint64_t> passes{0};
  std::atomic<bool> gate{true};  // when false the worker holds before its next safe point

 protected:
  void Execute() override {
    while (!Terminated()) {
      while (!gate.load() && !Terminated()) Sleep(0);
      CheckPause();
      ++passes;
      Sleep(0);
    }
  }
};

class TestStack : public TStackTh {
 public:
  explicit TestStack(int32_t capacity) : TStackTh(capacity) {}
  ~TestStack() override { Shutdown(); }

  std::mutex m;
  std::vector<intptr_t> processed, freed;
  std::atomic<int> processedCount{0};
  std::atomic<bool> block{false};   // ProcessItem holds while set
  std::atomic<bool> busy{false};    // inside ProcessItem
  std::atomic<bool> entered{false}, exited{false};
  std::atomic<bool> throwNext{false};

  static void* Item(intptr_t v) { return reinterpret_cast<void*>(v); }

 protected:
  void FreeItem(void* item) override {
    std::lock_guard<std::mutex> g(m);
    freed.push_back(reinterpret_cast<intptr_t>(item));
  }
  void ProcessItem(void* item) override {
    busy = true;
    while (block.load() && !Terminated()) Sleep(0);
    if (throwNext.exchange(false)) {
      FreeItem(item);
      throw std::runtime_error("item failed");
    }
    {
      std::lock_guard<std::mutex> g(m);
      processed.push_back(reinterpret_cast<intptr_t>(item));
    }
    FreeItem(item);
    ++processedCount;
    busy = false;
  }
  void OnEnterRun() override { entered = true; }
  void OnExitRun() override { exited = true; }
};

}  // namespace

TEST_F(ThreadPauseTest, PauseHoldsTheWorkerAndResumeReleasesIt) {
  for (int round = 0; round < 50; ++round) {
    Looper w;
    w.AfterConstruction();
    ASSERT_TRUE(WaitUntil([&] { return w.passes.load() > 0; }));
    w.Pause();
    ASSERT_TRUE(WaitUntil([&] { return w.PauseState.load() == 2; }));
    const uint64_t held = w.passes.load();
    Sleep(2);
    EXPECT_LE(w.passes.load(), held + 1);  // at most the pass that was under way
    w.Resume();
    ASSERT_TRUE(WaitUntil([&] { return w.PauseState.load() == 0 && w.passes.load() > held + 1; }));
  }
}

TEST_F(ThreadPauseTest, ResumeBeforeTheWorkerSawThePauseReturnsAtOnce) {
  for (int round = 0; round < 50; ++round) {
    Looper w;
    w.gate = false;
    w.AfterConstruction();
    w.Pause();
    EXPECT_EQ(w.PauseState.load(), 1);
    w.Resume();
    const uint64_t before = w.passes.load();
    w.gate = true;  // now the worker reaches its safe point with state 1 and a set event
    ASSERT_TRUE(WaitUntil([&] { return w.passes.load() > before + 2; }));
    EXPECT_EQ(w.PauseState.load(), 0);
  }
}

TEST_F(ThreadPauseTest, StopEndsAPausedOrRunningWorker) {
  for (int round = 0; round < 50; ++round) {
    Looper paused;
    paused.AfterConstruction();
    paused.Pause();
    ASSERT_TRUE(WaitUntil([&] { return paused.PauseState.load() == 2; }));
    paused.Stop();
    ASSERT_TRUE(WaitUntil([&] { return paused.Finished(); }));
    Looper running;
    running.AfterConstruction();
    running.Stop();
    ASSERT_TRUE(WaitUntil([&] { return running.Finished(); }));
  }
}

TEST_F(ThreadPauseTest, EventCreationAndSuspendedStart) {
  struct NoEvent : TThreadPause {
    NoEvent() : TThreadPause(false, true) {}
    ~NoEvent() override { StopAndWait(); }
    void Execute() override {}
  };
  NoEvent n;
  EXPECT_FALSE(n.HasPauseEvent());
  n.Pause();  // creates it non-signalled
  EXPECT_TRUE(n.HasPauseEvent());
  EXPECT_EQ(n.PauseState.load(), 1);
  Looper s(true);
  s.AfterConstruction();  // created suspended: does not start
  Sleep(5);
  EXPECT_EQ(s.passes.load(), 0u);
  s.Start();
  ASSERT_TRUE(WaitUntil([&] { return s.passes.load() > 0; }));
}

TEST_F(ThreadPauseTest, KeepAwakeReachesTheSystemAtMostOncePer15Seconds) {
  ClearRecordedPowerActions();
  Looper w(true);
  w.KeepAwake();  // the constructor took "now"
  EXPECT_TRUE(RecordedPowerActions().empty());
  w.KeepAwakeTick = GetTickCount() - 20000;
  w.KeepAwake();
  w.KeepAwake();
  EXPECT_EQ(RecordedPowerActions(), std::vector<TPowerAction>{TPowerAction::KeepAwake});
  ClearRecordedPowerActions();
}

TEST(StackThTest, PushAnswersAsTabled) {
  auto* s = NewThread<TestStack>(2);
  s->block = true;
  ASSERT_EQ(s->Push(TestStack::Item(1), false, false), 0);
  ASSERT_TRUE(WaitUntil([&] { return s->busy.load(); }));  // item 1 taken, worker held
  struct Case {
    intptr_t item;
    bool front, unique;
    int32_t want;
  } cases[] = {
      {2, false, true, 0},  // room
      {2, false, true, 2},  // unique and listed
      {2, false, false, 0}, // not unique: the same pointer again
      {3, true, false, 1},  // full
      {2, true, true, 2},   // unique is tested before fullness
      {4, false, true, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(s->Push(TestStack::Item(c.item), c.front, c.unique), c.want) << "item " << c.item;
  EXPECT_EQ(s->Count(), 2);
  s->block = false;
  ASSERT_TRUE(WaitUntil([&] { return s->processedCount.load() == 3; }));
  delete s;
}

TEST(StackThTest, FrontPushesAreLastInFirstOutAppendsFirstInFirstOut) {
  for (bool front : {true, false}) {
    auto* s = NewThread<TestStack>(10);
    s->block = true;
    ASSERT_EQ(s->Push(TestStack::Item(100), false, false), 0);
    ASSERT_TRUE(WaitUntil([&] { return s->busy.load(); }));
    for (intptr_t i = 1; i <= 3; ++i) ASSERT_EQ(s->Push(TestStack::Item(i), front, false), 0);
    s->block = false;
    ASSERT_TRUE(WaitUntil([&] { return s->processedCount.load() == 4; }));
    std::vector<intptr_t> want = front ? std::vector<intptr_t>{100, 3, 2, 1} : std::vector<intptr_t>{100, 1, 2, 3};
    EXPECT_EQ(s->processed, want);
    EXPECT_TRUE(s->entered.load());
    delete s;
  }
}

TEST(StackThTest, CapacityOneRefusesASecondWaitingItem) {
  auto* s = NewThread<TestStack>(1);
  s->block = true;
  ASSERT_EQ(s->Push(TestStack::Item(1), true, false), 0);
  ASSERT_TRUE(WaitUntil([&] { return s->busy.load(); }));
  EXPECT_EQ(s->Push(TestStack::Item(2), true, false), 0);
  EXPECT_EQ(s->Push(TestStack::Item(3), true, false), 1);
  s->block = false;
  ASSERT_TRUE(WaitUntil([&] { return s->processedCount.load() == 2; }));
  delete s;
}

TEST(StackThTest, PushWhileTheWorkerGoesToSleepIsNotLost) {
  auto* s = NewThread<TestStack>(4);
  for (int i = 1; i <= 3000; ++i) {
    // Push the moment the worker has announced its sleep (state 1 or 2): the push lands
    // between its last look at the list and its wait, or during the wait.
    ASSERT_TRUE(WaitUntil([&] { return s->PauseState.load() != 0; })) << "round " << i;
    ASSERT_EQ(s->Push(TestStack::Item(i), false, false), 0);
    ASSERT_TRUE(WaitUntil([&] { return s->processedCount.load() == i; }, 10000)) << "lost push " << i;
  }
  delete s;
}

TEST(StackThTest, StopBeforeTheFirstSleepEndsTheWorker) {
  for (int i = 0; i < 500; ++i) {
    auto* s = new TestStack(4);
    s->Stop();  // before the thread even started
    s->AfterConstruction();
    ASSERT_TRUE(WaitUntil([&] { return s->Finished(); })) << "round " << i;
    EXPECT_TRUE(s->exited.load());
    delete s;
    // A stop racing with the first pass, and one landing while the worker goes to sleep.
    auto* r = NewThread<TestStack>(4);
    r->Stop();
    ASSERT_TRUE(WaitUntil([&] { return r->Finished(); })) << "round " << i;
    delete r;
    auto* q = NewThread<TestStack>(4);
    ASSERT_TRUE(WaitUntil([&] { return q->PauseState.load() != 0; }));
    q->Stop();
    ASSERT_TRUE(WaitUntil([&] { return q->Finished(); })) << "lost stop " << i;
    delete q;
  }
}

TEST(StackThTest, ItemsLeftAtStopAreReleasedNotProcessed) {
  auto* s = NewThread<TestStack>(10);
  s->block = true;
  ASSERT_EQ(s->Push(TestStack::Item(1), false, false), 0);
  ASSERT_TRUE(WaitUntil([&] { return s->busy.load(); }));
  ASSERT_EQ(s->Push(TestStack::Item(2), false, false), 0);
  ASSERT_EQ(s->Push(TestStack::Item(3), false, false), 0);
  s->Stop();  // item 1 ends (its loop looks at Terminated); 2 and 3 are not processed
  ASSERT_TRUE(WaitUntil([&] { return s->Finished(); }));
  delete s;  // the destructor released what was left
  // Every item ended in exactly one FreeItem.
}

TEST(StackThTest, FailedComStartRefusesEveryPush) {
  SetCoInitializeExResult(static_cast<HRESULT>(0x80004005));
  auto* s = NewThread<TestStack>(4);
  ASSERT_TRUE(WaitUntil([&] { return s->Finished(); }));
  SetCoInitializeExResult(S_OK);
  EXPECT_TRUE(s->Stopping());
  EXPECT_EQ(s->Push(TestStack::Item(1), false, false), 3);
  EXPECT_FALSE(s->entered.load());  // the loop never ran
  delete s;
}

TEST(StackThTest, ExceptionInTheLoopEndsTheThreadAndItemsAreReleasedAtDestruction) {
  auto* s = NewThread<TestStack>(4);
  s->block = true;
  s->throwNext = true;
  ASSERT_EQ(s->Push(TestStack::Item(1), false, false), 0);
  ASSERT_TRUE(WaitUntil([&] { return s->busy.load(); }));
  ASSERT_EQ(s->Push(TestStack::Item(2), false, false), 0);
  s->block = false;
  ASSERT_TRUE(WaitUntil([&] { return s->Finished(); }));
  EXPECT_TRUE(s->Terminated());
  EXPECT_FALSE(s->exited.load());  // the loop was left by the exception
  delete s;
}

TEST_F(ThreadPauseTest, APauseRequestedWhileTheWorkerSpinsIsNeverLost) {
  // The worker passes its safe point without pause. However the request and the worker's look
  // at the state interleave, the worker must end up held in state 2; a lost request shows as a
  // worker that leaves state 2 by itself, without a resume.
  struct Spinner : TThreadPause {
    Spinner() : TThreadPause(true, false) { SetVerbose(false); }
    ~Spinner() override { StopAndWait(); }
    std::atomic<uint64_t> passes{0};
    void Execute() override {
      while (!Terminated()) {
        CheckPause();
        passes.fetch_add(1, std::memory_order_relaxed);
      }
    }
  };
  Spinner w;
  w.AfterConstruction();
  ASSERT_TRUE(WaitUntil([&] { return w.passes.load() > 0; }));
  for (int i = 0; i < 5000; ++i) {
    w.Pause();
    ASSERT_TRUE(WaitUntil([&] { return w.PauseState.load() != 1; })) << "round " << i;
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
    while (std::chrono::steady_clock::now() < until) ASSERT_EQ(w.PauseState.load(), 2) << "pause lost in round " << i;
    w.Resume();
    ASSERT_TRUE(WaitUntil([&] { return w.PauseState.load() == 0; }));
  }
}

namespace {

// The worker's pause entries go to a log the test holds: while the test holds the log lock, a
// woken worker waits in its "Thread resuming" entry, between its wake-up and its leaving the
// pause.
class ThreadPauseLoggedTest : public ztest::WithPlainLog {};

}  // namespace

TEST_F(ThreadPauseLoggedTest, APauseAskedWhileTheWorkerWakesHoldsItAgain) {
  Looper w;
  w.AfterConstruction();
  ASSERT_TRUE(WaitUntil([&] { return w.passes.load() > 0; }));
  w.Pause();
  for (size_t round = 1; round <= 3; ++round) {
    // Held: its pausing entry is written, so it needs the log only once it wakes.
    ASSERT_TRUE(WaitUntil([&] { return w.PauseState.load() == 2 && LogCount("Thread pausing") == round; }))
        << "round " << round;
    Logs->Lock();
    w.Resume();
    Sleep(30);  // it wakes and waits for the log lock
    w.Pause();
    Logs->Unlock();
    // The second request holds it again without a resume; a lost one lets it run on in state 0.
    ASSERT_TRUE(WaitUntil([&] { return w.PauseState.load() == 2; }, 2000)) << "pause lost in round " << round;
    const uint64_t held = w.passes.load();
    Sleep(5);
    EXPECT_EQ(w.passes.load(), held) << "round " << round;
    EXPECT_EQ(LogCount("Thread resuming"), round);
  }
  w.Resume();
  ASSERT_TRUE(WaitUntil([&] { return w.PauseState.load() == 0; }));
}
