// What the close-down of a process that ends with its main window leaves to the process's end,
// and that a process that does not (every test) frees and closes everything at once.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/process_end.h"

namespace {

struct Counted {
  explicit Counted(int& freed) : freed_(freed) {}
  ~Counted() { ++freed_; }
  int& freed_;
};

// True once the write end of the pipe is closed (its read end reports the hang-up).
bool WriteEndClosed(int readEnd, int waitMs) {
  struct pollfd p = {readEnd, POLLIN, 0};
  return ::poll(&p, 1, waitMs) == 1 && (p.revents & POLLHUP) != 0;
}

}  // namespace

TEST(ProcessEndTest, OnlyTheCloseDownOfAProcessThatEndsWithItKeepsAndClosesLater) {
  struct Case {
    bool endsAtClose;
    bool closeDownBegun;
    bool closingDown;  // expected
  };
  const Case cases[] = {
      {false, false, false},
      {false, true, false},  // a test's window closing: everything goes at once
      {true, false, false},  // the program before its main window closes
      {true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "ends at close " << c.endsAtClose << ", close-down " << c.closeDownBegun);
    platform::SetProcessEndsAtClose(c.endsAtClose);
    if (c.closeDownBegun) platform::BeginProcessCloseDown();
    EXPECT_EQ(platform::ProcessClosingDown(), c.closingDown);

    int freed = 0;
    platform::FreeOrKeepUntilExit(std::make_unique<Counted>(freed));
    EXPECT_EQ(freed, c.closingDown ? 0 : 1);
    platform::FreeOrKeepUntilExit(std::unique_ptr<Counted>());

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    platform::CloseBesideCloseDown(fds[1]);
    if (c.closingDown) {
      EXPECT_TRUE(WriteEndClosed(fds[0], 30000));
    } else {
      EXPECT_TRUE(WriteEndClosed(fds[0], 0)) << "closed at once";
    }
    ::close(fds[0]);
  }
  // A process that no longer ends at close is no longer closing down either.
  platform::SetProcessEndsAtClose(false);
  EXPECT_FALSE(platform::ProcessClosingDown());
}

TEST(ProcessEndTest, CloseDownJobsRunInTheirOrderAndAreAllDoneWhenWaitedFor) {
  const std::thread::id self = std::this_thread::get_id();
  std::vector<int> order;
  std::vector<std::thread::id> where;
  auto job = [&](int n) {
    return [&, n] {
      // The later jobs must wait for this slow one.
      if (n == 1) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      order.push_back(n);
      where.push_back(std::this_thread::get_id());
    };
  };
  // Not closing down: at once, here.
  platform::SetProcessEndsAtClose(false);
  platform::RunBesideCloseDown(job(0));
  ASSERT_EQ(order, std::vector<int>{0});
  EXPECT_EQ(where[0], self);

  platform::SetProcessEndsAtClose(true);
  platform::BeginProcessCloseDown();
  for (int n = 1; n <= 3; ++n) platform::RunBesideCloseDown(job(n));
  platform::FinishCloseDownJobs();
  ASSERT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  for (int n = 1; n <= 3; ++n) EXPECT_NE(where[size_t(n)], self);
  // Given after the wait: at once, here.
  platform::RunBesideCloseDown(job(4));
  ASSERT_EQ(order.size(), 5u);
  EXPECT_EQ(where[4], self);
  platform::SetProcessEndsAtClose(false);
}
