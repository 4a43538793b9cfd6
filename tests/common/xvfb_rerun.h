// Screenshot tests run themselves again under a virtual X server.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/process.h"

namespace ztest {

// True inside the run under the virtual X server.
inline bool InXvfbChild() { return std::getenv("ZELKORA_XVFB_CHILD") != nullptr; }

constexpr int kNoXvfb = -1;

// The session bus of the runs under an X server, as an `env` argument: the caller's, or one that
// refuses at once. With none set, the accessibility bridge of Qt's X platform has libdbus
// autolaunch a bus, which forks the multithreaded program; under AddressSanitizer that child
// can hang before its exec, and the program waits on it for ever.
inline std::string SessionBusForX() {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return std::string("DBUS_SESSION_BUS_ADDRESS=") +
         (bus && *bus ? bus : "unix:path=/nonexistent/zelkora-no-session-bus");
}

// Runs this test program again under xvfb-run on a screen of the given geometry ("WxHxD"),
// with only the current test; gives its exit code, or kNoXvfb when xvfb-run is missing.
inline int RerunCurrentTestUnderXvfb(const std::string& screen) {
  const std::string xvfb = platform::FindOnPath("xvfb-run");
  if (xvfb.empty()) return kNoXvfb;
  const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  return platform::RunProcess({xvfb, "-a", "-s", "-screen 0 " + screen, "env", "QT_QPA_PLATFORM=xcb",
                               SessionBusForX(), "ZELKORA_XVFB_CHILD=1", self,
                               std::string("--gtest_filter=") + t->test_suite_name() + "." + t->name()});
}

}  // namespace ztest

// Skips the test under the thread sanitizer, for which the X client libraries are not built (their
// threads' hand-overs are invisible to it); elsewhere nothing.
#if defined(__SANITIZE_THREAD__)
#define ZTEST_SKIP_X_UNDER_THREAD_SANITIZER() \
  GTEST_SKIP() << "the X client libraries are not built for the thread sanitizer"
#else
#define ZTEST_SKIP_X_UNDER_THREAD_SANITIZER() \
  do {                                        \
  } while (false)
#endif

// Opening of a screenshot test that writes `shot`: outside the virtual X server it runs the test
// again under one (`screen` as "WxHxD"), expects it to pass and to have written `shot`, and returns;
// inside it the test body goes on. Skipped under the thread sanitizer (the X client libraries are
// not built for it) and where xvfb-run is missing.
#if defined(__SANITIZE_THREAD__)
#define ZTEST_SCREENSHOT_UNDER_XVFB(shot, screen) \
  GTEST_SKIP() << "the X client libraries are not built for the thread sanitizer"
#else
#define ZTEST_SCREENSHOT_UNDER_XVFB(shot, screen)                                                   \
  if (!::ztest::InXvfbChild()) {                                                                    \
    const std::filesystem::path shot_ = (shot);                                                     \
    std::filesystem::create_directories(shot_.parent_path());                                      \
    std::filesystem::remove(shot_);                                                                 \
    const int rc_ = ::ztest::RerunCurrentTestUnderXvfb(screen);                                     \
    if (rc_ == ::ztest::kNoXvfb)                                                                    \
      GTEST_SKIP() << "xvfb-run is not installed (Debian package xvfb): no " << shot_.filename();   \
    ASSERT_EQ(rc_, 0);                                                                              \
    EXPECT_TRUE(std::filesystem::exists(shot_)) << shot_;                                           \
    return;                                                                                         \
  }
#endif
