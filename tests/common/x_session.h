// Tests of a person's roads: a virtual X server of the test's own with a small window manager
// (openbox), driven by real X input events (xdotool, through the XTest extension).
#pragma once
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>

#include "platform/messages.h"
#include "platform/process.h"
#include "tests/common/xvfb_rerun.h"

namespace ztest {

// Xvfb on a display number it picks itself (-displayfd), and openbox on it. Stopped (by the ids
// of the processes it started) when it goes.
class XSession {
 public:
  XSession() = default;
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;
  ~XSession() { Stop(); }

  static bool HaveXvfb() { return !platform::FindOnPath("Xvfb").empty(); }

  // Empty on success, else what is missing or failed.
  std::string Start(const std::string& screen = "1280x900x24") {
    if (!HaveXvfb()) return "Xvfb is not installed";
    for (const char* tool : {"openbox", "xdotool"})
      if (platform::FindOnPath(tool).empty()) return std::string(tool) + " is not installed (scripts/setup.sh)";
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    xvfb_ = ::fork();
    if (xvfb_ == 0) {
      ::close(fds[0]);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      const std::string fd = std::to_string(fds[1]);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
               "-noreset", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (number.empty()) return "Xvfb did not start";
    display_ = ":" + number;
    wm_ = ::fork();
    if (wm_ == 0) {
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::setenv("DISPLAY", display_.c_str(), 1);
      ::execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // The window manager owns the screen once it answers for the root window.
    for (int i = 0; i < 100; ++i) {
      if (Xdo({"getactivewindow"}) >= 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return {};
  }

  void Stop() {
    for (pid_t* p : {&wm_, &xvfb_}) {
      if (*p <= 0) continue;
      ::kill(*p, SIGTERM);
      int st = 0;
      ::waitpid(*p, &st, 0);
      *p = -1;
    }
  }

  const std::string& Display() const { return display_; }

  // xdotool with these arguments on this display; its exit status.
  int Xdo(const std::vector<std::string>& args) const {
    std::vector<std::string> a{"env", "DISPLAY=" + display_, "xdotool"};
    a.insert(a.end(), args.begin(), args.end());
    return platform::RunProcess(a);
  }

 private:
  pid_t xvfb_ = -1, wm_ = -1;
  std::string display_;
};

// xdotool on the display this process draws on.
inline int Xdo(const std::vector<std::string>& args) {
  std::vector<std::string> a{"xdotool"};
  a.insert(a.end(), args.begin(), args.end());
  return platform::RunProcess(a);
}

// Runs this process's Qt events and posted messages for `ms` milliseconds.
inline void Pump(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    platform::PumpMessagesFor(5);
  }
}

// Asks the window manager to make X window `id` the active one and waits (at most 5 s) until it
// is: a window manager that has just started may not yet give a new window the keyboard.
inline bool ActivateWindow(unsigned long id) {
  const std::string want = std::to_string(id);
  for (int i = 0; i < 50; ++i) {
    Xdo({"windowactivate", want});
    std::string out;
    if (platform::RunProcessOutput({"xdotool", "getactivewindow"}, out) == 0 &&
        out.substr(0, out.find_first_of("\r\n")) == want)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// Runs args (PATH searched) with this process's standard handles; the exit status as
// platform::WaitExitStatus gives it.
inline int RunInheriting(const std::vector<std::string>& args) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  return pid < 0 ? -1 : platform::WaitExitStatus(pid);
}

inline bool InXSessionChild() { return std::getenv("ZELKORA_XSESSION_CHILD") != nullptr; }

}  // namespace ztest

// Opening of a test that needs a person's X session: outside one, it starts Xvfb and openbox,
// runs the current test again on them (QT_QPA_PLATFORM=xcb), expects it to pass and returns;
// inside, the test body goes on. Skipped only where Xvfb is missing (and under the thread
// sanitizer, for which the X client libraries are not built).
#if defined(__SANITIZE_THREAD__)
#define ZTEST_UNDER_X_SESSION(screen) GTEST_SKIP() << "the X client libraries are not built for the thread sanitizer"
#else
#define ZTEST_UNDER_X_SESSION(screen)                                                              \
  if (!::ztest::InXSessionChild()) {                                                               \
    if (!::ztest::XSession::HaveXvfb()) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)"; \
    ::ztest::XSession x_;                                                                          \
    const std::string err_ = x_.Start(screen);                                                     \
    ASSERT_EQ(err_, "");                                                                           \
    const ::testing::TestInfo* t_ = ::testing::UnitTest::GetInstance()->current_test_info();      \
    const std::string self_ = std::filesystem::read_symlink("/proc/self/exe").string();           \
    const int rc_ = ::ztest::RunInheriting({"env", "DISPLAY=" + x_.Display(), "QT_QPA_PLATFORM=xcb",   \
                                          ::ztest::SessionBusForX(), "ZELKORA_XSESSION_CHILD=1", self_, \
                                          std::string("--gtest_filter=") + t_->test_suite_name() + "." + \
                                              t_->name()});                                         \
    ASSERT_EQ(rc_, 0) << "the run on " << x_.Display() << " failed (128 + n: signal n)";          \
    return;                                                                                        \
  }
#endif
