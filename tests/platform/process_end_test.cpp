// What the close-down of a process that ends with its main window leaves to the process's end,
// and that a process that does not (every test) frees and closes everything at once.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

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
