// Tests of permission bits run themselves again as the user nobody when the suite runs as root
// (root passes over them).
#pragma once
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/appdirs.h"
#include "platform/process.h"
#include "platform/text.h"

namespace ztest {

constexpr const char* kUnprivilegedChild = "ZELKORA_TEST_UNPRIVILEGED";

// Runs the current test again as the user nobody, its temporary folders in `scratch` (made and
// given to nobody), and checks that it passed there. True in that child, and when the tests
// already run without root: the caller goes on with the test. False otherwise; then `skip`
// tells why the test cannot run here, or is empty when the child ran it.
inline bool UnprivilegedOrRerun(const std::filesystem::path& scratch, std::string& skip) {
  if (std::getenv(kUnprivilegedChild) || ::geteuid() != 0) return true;
  const struct passwd* pw = ::getpwnam("nobody");
  if (!pw) return skip = "running as root and there is no user nobody to drop privileges to", false;
  const std::string uid = std::to_string(pw->pw_uid), gid = std::to_string(pw->pw_gid);
  std::vector<std::string> drop;
  if (!platform::FindOnPath("setpriv").empty())
    drop = {"setpriv", "--reuid=" + uid, "--regid=" + gid, "--clear-groups"};
  else if (!platform::FindOnPath("runuser").empty())
    drop = {"runuser", "-m", "-u", "nobody", "--"};
  else
    return skip = "running as root without setpriv or runuser to drop privileges", false;
  std::filesystem::create_directories(scratch);
  if (::chown(scratch.c_str(), pw->pw_uid, pw->pw_gid) != 0 || ::chmod(scratch.c_str(), 0700) != 0)
    return skip = "cannot give a temporary folder to nobody", false;
  const std::string exe = platform::ToUtf8(platform::ExecutablePath());
  std::vector<std::string> probe = drop;
  probe.insert(probe.end(), {"test", "-x", exe});
  if (platform::RunProcess(probe) != 0) return skip = "the test program cannot be run as nobody here", false;
  const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(t->test_suite_name()) + "." + t->name();
  const char* oldTmp = std::getenv("TMPDIR");
  const std::string savedTmp = oldTmp ? oldTmp : "";
  setenv(kUnprivilegedChild, "1", 1);
  setenv("TMPDIR", scratch.c_str(), 1);
  std::vector<std::string> run = drop;
  run.insert(run.end(), {exe, "--gtest_filter=" + name});
  std::string output;
  const int status = platform::RunProcessOutput(run, output);
  unsetenv(kUnprivilegedChild);
  if (oldTmp)
    setenv("TMPDIR", savedTmp.c_str(), 1);
  else
    unsetenv("TMPDIR");
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
  return false;
}

}  // namespace ztest
