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

// Runs this test program again under xvfb-run on a screen of the given geometry ("WxHxD"),
// with only the current test; gives its exit code, or kNoXvfb when xvfb-run is missing.
inline int RerunCurrentTestUnderXvfb(const std::string& screen) {
  const std::string xvfb = platform::FindOnPath("xvfb-run");
  if (xvfb.empty()) return kNoXvfb;
  const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  return platform::RunProcess({xvfb, "-a", "-s", "-screen 0 " + screen, "env", "QT_QPA_PLATFORM=xcb",
                               "ZELKORA_XVFB_CHILD=1", self,
                               std::string("--gtest_filter=") + t->test_suite_name() + "." + t->name()});
}

}  // namespace ztest
