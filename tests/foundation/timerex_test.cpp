#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "foundation/TimerEx.h"
#include "platform/messages.h"
#include "platform/thread.h"
#include "tests/common/test_env.h"

using namespace platform;

namespace {

constexpr uint32_t kNoTick = 60000;  // an interval no test waits for

struct Target {
  std::vector<std::pair<UINT, WPARAM>> got;
  HWND w = CreateMessageWindow([this](HWND, UINT m, WPARAM wp, LPARAM) -> LRESULT {
    got.emplace_back(m, wp);
    return 0;
  });
  ~Target() { DestroyWindow(w); }
};

// Pumps until the thread has been woken `n` times (it re-reads its wait time each time).
bool WaitWakes(TTimerEx& t, uint32_t n) {
  return PumpMessagesUntil([&] { return t.WakeCount() >= n; }, 10000);
}

}  // namespace

TEST(TimerExTest, ModeZeroTicksOnceThenItsThreadEnds) {
  Target target;
  TTimerEx t(0, 20, false);
  t.SetPostWindow(target.w, WM_USER + 39, 5, 0);
  EXPECT_FALSE(t.IsRunning());
  EXPECT_EQ(t.TickCounter(), -1);
  const uint64_t started = GetTickCount64();
  t.Start(0);
  EXPECT_TRUE(t.IsRunning());
  ASSERT_TRUE(PumpMessagesUntil([&] { return !target.got.empty(); }, 10000));
  EXPECT_GE(GetTickCount64() - started, 15u);  // not before one interval (small clock slack)
  t.WaitFor();
  EXPECT_TRUE(t.Finished());
  PumpMessagesFor(60);
  ASSERT_EQ(target.got.size(), 1u);
  EXPECT_EQ(target.got[0], (std::pair<UINT, WPARAM>{WM_USER + 39, 5}));
  EXPECT_EQ(t.TickCounter(), 0);
}

TEST(TimerExTest, ModeOneTicksOncePerStartAndCallsBackOnMainThread) {
  struct Call {
    bool onMain;
    int32_t tag, start, tick;
    void* data;
  };
  std::vector<Call> calls;
  int marker = 0;
  TTimerEx t(1, 10, false);
  t.SetCallback(
      [&](TTimerEx* timer, int32_t tag, int32_t start, int32_t tick, void* data) {
        EXPECT_EQ(timer, &t);
        calls.push_back({IsMainThread(), tag, start, tick, data});
      },
      77, &marker);
  for (int round = 0; round < 3; ++round) {
    t.Start(round);
    ASSERT_TRUE(PumpMessagesUntil([&] { return calls.size() == static_cast<size_t>(round + 1); }, 10000));
    ASSERT_TRUE(PumpMessagesUntil([&] { return !t.IsRunning(); }, 10000));
    PumpMessagesFor(30);  // stopped: no further tick
    ASSERT_EQ(calls.size(), static_cast<size_t>(round + 1));
  }
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(calls[i].onMain);
    EXPECT_EQ(calls[i].tag, 77);
    EXPECT_EQ(calls[i].start, i);
    EXPECT_EQ(calls[i].tick, i);  // the first tick makes the counter 0
    EXPECT_EQ(calls[i].data, &marker);
  }
  EXPECT_FALSE(t.Finished());
}

TEST(TimerExTest, PeriodicTicksUntilStoppedAndCanRestart) {
  Target target;
  TTimerEx t(2, 5, false);
  t.SetPostWindow(target.w, WM_USER + 35, 0, 0);
  t.Start(0);
  ASSERT_TRUE(PumpMessagesUntil([&] { return target.got.size() >= 3; }, 10000));
  const uint32_t wakes = t.WakeCount();
  t.Stop();
  EXPECT_FALSE(t.IsRunning());
  // The thread takes the stop's wake-up only after a tick that was under way; from then on
  // it waits without end.
  ASSERT_TRUE(WaitWakes(t, wakes + 1));
  ProcessMessages();
  const size_t afterStop = target.got.size();
  PumpMessagesFor(60);
  EXPECT_EQ(target.got.size(), afterStop);
  t.Start(0);
  ASSERT_TRUE(PumpMessagesUntil([&] { return target.got.size() >= afterStop + 2; }, 10000));
  t.Finish();
  t.WaitFor();
  EXPECT_GE(t.TickCounter() + 1, static_cast<int32_t>(afterStop + 2));
}

TEST(TimerExTest, RepeatedStartAndStopOnStoppedDoNotWakeTheThread) {
  TTimerEx t(2, kNoTick, false);
  t.Stop();  // stopped already: nothing
  t.Start(0);
  ASSERT_TRUE(WaitWakes(t, 1));
  t.Start(0);  // same interval: keeps its period
  PumpMessagesFor(30);
  EXPECT_EQ(t.WakeCount(), 1u);
  t.SetInterval(kNoTick + 1);  // a running timer keeps its wait time until the next Start
  PumpMessagesFor(10);
  EXPECT_EQ(t.WakeCount(), 1u);
  t.Start(0);
  ASSERT_TRUE(WaitWakes(t, 2));
  t.Stop();
  ASSERT_TRUE(WaitWakes(t, 3));
  t.Stop();
  PumpMessagesFor(30);
  EXPECT_EQ(t.WakeCount(), 3u);
  EXPECT_EQ(t.TickCounter(), -1);
}

TEST(TimerExTest, ControlHandleIsFetchedAtEachPost) {
  Target a, b;
  std::atomic<HWND> current{a.w};
  TTimerEx t(1, 5, false);
  t.SetPostControl([&] { return current.load(); }, WM_USER + 39, 1, 0);
  t.Start(0);
  ASSERT_TRUE(PumpMessagesUntil([&] { return a.got.size() == 1; }, 10000));
  ASSERT_TRUE(PumpMessagesUntil([&] { return !t.IsRunning(); }, 10000));
  current = b.w;
  t.Start(0);
  ASSERT_TRUE(PumpMessagesUntil([&] { return b.got.size() == 1; }, 10000));
  EXPECT_EQ(a.got.size(), 1u);
}

TEST(TimerExTest, SelfFreeingTimerEndsByFinish) {
  // A periodic timer ticks until Finish, then ends; a one-shot timer ends after its tick. Both
  // free themselves (the sanitizer builds see a leak or a use after free).
  std::atomic<int> ticks{0}, onceTicks{0}, ended{0};
  auto* t = new TTimerEx(2, 5, true);
  t->SetCallback([&](TTimerEx*, int32_t, int32_t, int32_t, void*) { ++ticks; }, 0, nullptr);
  t->OnTerminate = [&](platform::TThread*) { ++ended; };
  t->Start(0);
  ASSERT_TRUE(PumpMessagesUntil([&] { return ticks.load() >= 2; }, 10000));
  t->Finish();
  ASSERT_TRUE(PumpMessagesUntil([&] { return ended.load() == 1; }, 10000));
  auto* once = new TTimerEx(0, 5, true);
  once->SetCallback([&](TTimerEx*, int32_t, int32_t, int32_t, void*) { ++onceTicks; }, 0, nullptr);
  once->OnTerminate = [&](platform::TThread*) { ++ended; };
  once->Start(0);
  ASSERT_TRUE(PumpMessagesUntil([&] { return ended.load() == 2; }, 10000));
  EXPECT_EQ(onceTicks.load(), 1);
}

namespace {
struct Record {
  static inline std::atomic<int> alive{0};
  int value;
  explicit Record(int v) : value(v) { ++alive; }
  ~Record() { --alive; }
};
}  // namespace

TEST(PostMessageDelayedTest, OutcomesAndRecordOwnership) {
  Record::alive = 0;
  std::vector<int> delivered;
  HWND w = CreateMessageWindow([&](HWND, UINT, WPARAM wp, LPARAM) -> LRESULT {
    auto* r = reinterpret_cast<Record*>(wp);
    delivered.push_back(r->value);
    delete r;  // the receiver owns a delivered record
    return 0;
  });
  auto post = [&](int v, uint32_t delay) {
    auto* r = new Record(v);
    return PostMessageDelayed(w, WM_USER + 48, reinterpret_cast<WPARAM>(r), 0, delay, [r] { delete r; });
  };
  EXPECT_TRUE(post(1, 0));
  EXPECT_TRUE(post(2, 15));
  ASSERT_TRUE(PumpMessagesUntil([&] { return delivered.size() == 2; }, 10000));
  EXPECT_EQ(delivered, (std::vector<int>{1, 2}));

  // Window gone before the delayed post: not delivered, the record is released.
  EXPECT_TRUE(post(3, 15));
  DestroyWindow(w);
  ASSERT_TRUE(PumpMessagesUntil([] { return Record::alive.load() == 0; }, 10000));
  // Window already gone: both forms report failure and release at once.
  EXPECT_FALSE(post(4, 0));
  EXPECT_FALSE(post(5, 15));
  EXPECT_EQ(Record::alive.load(), 0);
  EXPECT_EQ(delivered.size(), 2u);
}

TEST(PostMessageDelayedTest, RecordQueuedWhenWindowIsDestroyedIsReleased) {
  Record::alive = 0;
  HWND w = CreateMessageWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
  auto* r = new Record(9);
  ASSERT_TRUE(PostMessageDelayed(w, WM_USER + 48, reinterpret_cast<WPARAM>(r), 0, 5, [r] { delete r; }));
  // Wait for the timer's post without pumping, so the message stays queued.
  ASSERT_TRUE(ztest::WaitUntil([] { return HasPendingMessages(); }));
  DestroyWindow(w);  // drops the queued message and releases its record
  EXPECT_EQ(Record::alive.load(), 0);
  EXPECT_FALSE(HasPendingMessages());
}
