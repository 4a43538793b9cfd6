/*
 * Exercises the message queue from the main thread, which is where window procedures and queued
 * calls run, while other threads post into it. Posted messages and TThread calls share one queue,
 * so what one test leaves behind could be counted by the next; the wake-up tests therefore empty
 * it first. Hooks and window procedures capture locals of the test, so hooks are removed and
 * windows destroyed before those locals go.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/errors.h"
#include "platform/messages.h"
#include "platform/thread.h"

using namespace platform;

namespace {

// The procedure captures this, so a Recorder must stay where it was built; got is declared before
// w and thus exists before the window does. Returning twice wp lets a test see that a sent
// message's result comes back: 21 gives 42.
struct Recorder {
  std::vector<std::pair<UINT, WPARAM>> got;
  HWND w = CreateMessageWindow([this](HWND, UINT m, WPARAM wp, LPARAM) -> LRESULT {
    got.emplace_back(m, wp);
    return static_cast<LRESULT>(wp) * 2;
  });
  ~Recorder() { DestroyWindow(w); }
};

}  // namespace

TEST(MessagesTest, PostsFromManyThreadsKeepPerThreadOrder) {
  Recorder r;
  const int kThreads = 4, kEach = 200;
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t)
    ts.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) EXPECT_TRUE(PostMessage(r.w, WM_USER + t, static_cast<WPARAM>(i), 0));
    });
  for (auto& t : ts) t.join();
  ASSERT_TRUE(PumpMessagesUntil([&] { return r.got.size() == kThreads * kEach; }, 10000));
  std::vector<WPARAM> next(kThreads, 0);
  for (auto& [m, wp] : r.got) {
    int t = static_cast<int>(m - WM_USER);
    // Threads may interleave freely; next[t] counts up for each thread alone, so a lost, doubled
    // or swapped message shows as a mismatch.
    EXPECT_EQ(wp, next[t]++);
  }
}

TEST(MessagesTest, WindowLifetimeAndUndeliveredHandler) {
  int freed = 0;
  HWND w;
  {
    Recorder r;
    w = r.w;
    EXPECT_TRUE(IsWindow(w));
    EXPECT_EQ(SendMessage(w, WM_USER, 21, 0), 42);
    // Queued, then the window goes: the record is released, not delivered.
    EXPECT_TRUE(PostMessage(w, WM_USER + 48, 1, 0, [&] { ++freed; }));
    EXPECT_TRUE(PostMessage(w, WM_USER + 48, 2, 0, [&] { ++freed; }));
    EXPECT_EQ(freed, 0);
  }
  // Destroying the window at the end of the block ran both handlers, with no pump needed.
  EXPECT_EQ(freed, 2);
  EXPECT_FALSE(IsWindow(w));
  EXPECT_FALSE(IsWindow(nullptr));
  // Posting to a gone window fails and releases at once.
  EXPECT_FALSE(PostMessage(w, WM_USER + 48, 3, 0, [&] { ++freed; }));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_EQ(freed, 3);
  EXPECT_FALSE(PostMessage(nullptr, WM_USER, 0, 0));
  EXPECT_EQ(SendMessage(w, WM_USER, 1, 0), 0);
  EXPECT_FALSE(DestroyWindow(w));
  // A later pump must not release the same records again, so the count stays at 3.
  ProcessMessages();
  EXPECT_EQ(freed, 3);
  // A delivered record is the receiver's: the handler does not run.
  Recorder r2;
  EXPECT_TRUE(PostMessage(r2.w, WM_USER, 5, 0, [&] { ++freed; }));
  ProcessMessages();
  ASSERT_EQ(r2.got.size(), 1u);
  EXPECT_EQ(freed, 3);
}

TEST(MessagesTest, HandlesAreNotReused) {
  HWND a = CreateMessageWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
  DestroyWindow(a);
  HWND b = CreateMessageWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
  EXPECT_NE(a, b);
  EXPECT_FALSE(IsWindow(a));
  DestroyWindow(b);
}

TEST(MessagesTest, ProcessMessagesLeavesWhatHandlersPostForTheNextRound) {
  int count = 0;
  HWND w = nullptr;
  w = CreateMessageWindow([&](HWND, UINT, WPARAM, LPARAM) -> LRESULT {
    ++count;
    PostMessage(w, WM_USER, 0, 0);  // reposts for ever
    return 0;
  });
  PostMessage(w, WM_USER, 0, 0);
  // One per round although the procedure reposts each time; a pump that also took new entries
  // would never return.
  EXPECT_EQ(ProcessMessages(), 1);
  EXPECT_EQ(ProcessMessages(), 1);
  EXPECT_EQ(count, 2);
  DestroyWindow(w);
  // Destroying the window also dropped the third message, which the second round had posted.
  EXPECT_FALSE(HasPendingMessages());
}

TEST(MessagesTest, DestroyWindowInsideItsOwnProcedure) {
  int count = 0;
  HWND w = nullptr;
  w = CreateMessageWindow([&](HWND self, UINT, WPARAM, LPARAM) -> LRESULT {
    ++count;
    DestroyWindow(self);
    return 0;
  });
  PostMessage(w, WM_USER, 0, 0);
  PostMessage(w, WM_USER, 0, 0);
  ProcessMessages();
  // The first message destroys the window, and the second, already queued, is dropped instead of
  // calling the procedure again.
  EXPECT_EQ(count, 1);
  EXPECT_FALSE(IsWindow(w));
}

TEST(MessagesTest, WakeHookFiresFromPostingThreadOncePerDrain) {
  Recorder r;
  ProcessMessages();  // nothing outstanding
  std::atomic<int> wakes{0};
  SetQueueWakeHook([&] { ++wakes; });
  std::thread([&] {
    PostMessage(r.w, WM_USER, 1, 0);
    TThread::Queue([] {});  // shares the outstanding wake-up
  }).join();
  // The thread was joined, so both entries are in the queue: the first signalled and the second
  // found a wake-up still outstanding.
  EXPECT_EQ(wakes.load(), 1);
  EXPECT_EQ(DrainMessageQueue(), 2);
  // After a drain started, the next post signals again; entries that a handler posts do too.
  PostMessage(r.w, WM_USER, 2, 0);
  EXPECT_EQ(wakes.load(), 2);
  SetQueueWakeHook({});
  EXPECT_EQ(DrainMessageQueue(), 1);
  PostMessage(r.w, WM_USER, 3, 0);
  EXPECT_EQ(wakes.load(), 2);  // hook removed
  EXPECT_EQ(DrainMessageQueue(), 1);
  EXPECT_EQ(r.got.size(), 3u);
}

TEST(MessagesTest, HookInstalledAfterPostsSchedulesTheirDrain) {
  Recorder r;
  ProcessMessages();
  PostMessage(r.w, WM_USER, 1, 0);  // no hook yet
  int wakes = 0;
  SetQueueWakeHook([&] { ++wakes; });
  // Installing the hook with an entry waiting calls it at once; without that, the earlier post
  // would have no drain scheduled. The second post then shares this signal.
  EXPECT_EQ(wakes, 1);
  PostMessage(r.w, WM_USER, 2, 0);
  EXPECT_EQ(wakes, 1);
  SetQueueWakeHook({});
  EXPECT_EQ(DrainMessageQueue(), 2);
}

TEST(MessagesTest, ThrowingProcedureLeavesTheRestQueuedAndSignalled) {
  int wakes = 0;
  HWND bad = CreateMessageWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { throw std::runtime_error("x"); });
  Recorder good;
  ProcessMessages();
  SetQueueWakeHook([&] { ++wakes; });
  PostMessage(bad, WM_USER, 0, 0);
  PostMessage(good.w, WM_USER, 1, 0);
  EXPECT_EQ(wakes, 1);
  // The throwing message is used up, since the next drain finds 1 entry and not 2.
  EXPECT_THROW(DrainMessageQueue(), std::runtime_error);
  SetQueueWakeHook({});
  EXPECT_EQ(wakes, 2);  // signalled again: the remaining message is not stranded
  EXPECT_EQ(DrainMessageQueue(), 1);
  EXPECT_EQ(good.got.size(), 1u);
  DestroyWindow(bad);
}

TEST(MessagesTest, OffMainThreadPumpDoesNothingAndSendThrows) {
  Recorder r;
  PostMessage(r.w, WM_USER, 1, 0);
  int dispatched = -1;
  bool threw = false;
  std::thread([&] {
    dispatched = ProcessMessages();
    // Caught inside the thread, because an exception leaving a std::thread ends the process.
    try {
      SendMessage(r.w, WM_USER, 1, 0);
    } catch (const std::exception&) {
      threw = true;
    }
  }).join();
  EXPECT_EQ(dispatched, 0);
  EXPECT_TRUE(threw);
  EXPECT_TRUE(r.got.empty());
  ProcessMessages();
  EXPECT_EQ(r.got.size(), 1u);
}

TEST(MessagesTest, PumpUntilTimesOutWithFalse) {
  EXPECT_FALSE(PumpMessagesUntil([] { return false; }, 20));
  // The condition is tested even with a timeout of 0.
  EXPECT_TRUE(PumpMessagesUntil([] { return true; }, 0));
}

TEST(MessagesTest, NestedPumpRunsPostedMessagesOnlyAndKeepsTheRestInOrder) {
  std::vector<std::string> seen;
  HWND w = CreateMessageWindow([&](HWND, UINT m, WPARAM wp, LPARAM) -> LRESULT {
    seen.push_back(m == WM_CLOSE ? "close" : "msg" + std::to_string(wp));
    return 0;
  });
  // A worker blocks in a synchronised call while the queue also holds messages and a close.
  PostMessage(w, WM_USER, 1, 0);
  std::atomic<bool> queued{false};
  std::thread worker([&] {
    TThread::Queue([&] { seen.push_back("queued"); });
    queued = true;
    TThread::Synchronize([&] { seen.push_back("sync"); });
  });
  while (!queued.load()) std::this_thread::yield();
  // Gives the worker time to enter Synchronize; if it is late, the checks still hold, as they do
  // not compare sync with close.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  PostMessage(w, WM_CLOSE, 0, 0);
  PostMessage(w, WM_USER, 2, 0, [] {});
  // The nested pump delivers the two messages; a message it causes waits for the next round.
  HWND inner = CreateMessageWindow([&](HWND, UINT, WPARAM, LPARAM) -> LRESULT {
    seen.push_back("inner");
    return 0;
  });
  EXPECT_EQ(ProcessPostedMessages(), 2);
  EXPECT_EQ((std::vector<std::string>{"msg1", "msg2"}), seen);
  PostMessage(inner, WM_USER, 0, 0);
  // The outer pump then finds the calls and the close where they were.
  PumpMessagesUntil([&] { return seen.size() == 6; }, 5000);
  // Joined after the pump, since the worker stays blocked until the main thread has run its
  // synchronised call.
  worker.join();
  ASSERT_EQ(seen.size(), 6u);
  auto at = [&](const char* what) { return std::find(seen.begin(), seen.end(), what) - seen.begin(); };
  // msg1 and msg2 take places 0 and 1, so the queued call comes next; inner was posted after the
  // close and must follow it.
  EXPECT_EQ(at("queued"), 2);
  EXPECT_LT(at("close"), at("inner"));
  EXPECT_LT(at("queued"), at("sync"));
  DestroyWindow(inner);
  DestroyWindow(w);
  // Off the main thread it does nothing.
  int off = -1;
  std::thread([&] { off = ProcessPostedMessages(); }).join();
  EXPECT_EQ(off, 0);
}
