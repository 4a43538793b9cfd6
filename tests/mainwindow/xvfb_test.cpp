// The real program under a virtual X server: its main window shown and photographed.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/process.h"
#include "tests/common/test_env.h"

namespace fs = std::filesystem;

namespace {

// The picture is kept in the artifacts folder, not in the test's temporary folder, so it can be
// looked at after the run.
const char* kShot = "zelkora_main_xvfb.png";

fs::path ShotPath() { return fs::path(ZELKORA_TEST_ARTIFACTS) / kShot; }

}  // namespace

// Runs inside xvfb-run: starts the installed program, waits for its first painted frame, takes
// the screen and closes the program as a user would.
ZTEST_CHILD(ZelkoraUnderXvfb) {
  // Each nonzero return names the stage that failed: 2 no folder given, 3 no pipe, 4 no first
  // frame, 5 no screenshot, 6 no clean exit. xvfb-run hands the number back to the test.
  const char* install = std::getenv("ZELKORA_XVFB_INSTALL");
  if (!install) return 2;
  int out[2];
  if (::pipe(out) != 0) return 3;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 2);
    ::close(out[0]);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("ZELKORA_REPORT_MILESTONES", "1", 1);
    const std::string exe = std::string(install) + "/zelkora";
    ::execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  ::fcntl(out[0], F_SETFL, O_NONBLOCK);
  // The text is gathered across reads because one read may end in the middle of the milestone
  // line.
  std::string seen;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The parent has closed its write end, so a read of 0 means the program is gone, also after a
  // failed exec. A negative result means no output yet, and the loop sleeps 20 ms.
  while (seen.find("zelkora: first frame painted") == std::string::npos) {
    char buf[4096];
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n > 0) seen.append(buf, size_t(n));
    else if (n == 0 || std::chrono::steady_clock::now() > until) break;
    else std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  int rc = seen.find("zelkora: first frame painted") == std::string::npos ? 4 : 0;
  if (rc == 0) {
    // Let the window manager-less server settle the mapped window.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    if (platform::RunProcess({"import", "-window", "root", ShotPath().string()}) != 0) rc = 5;
  }
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(out[0]);
  // SIGTERM has to lead to an ordinary exit with status 0. A program killed by the signal itself
  // fails WIFEXITED and gives 6.
  if (rc == 0 && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) rc = 6;
  return rc;
}

class ZelkoraXvfbTest : public ztest::HermeticTest {};

TEST_F(ZelkoraXvfbTest, MainWindowScreenshot) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the program itself is not run under the sanitizers";
#endif
  const std::string xvfb = platform::FindOnPath("xvfb-run");
  if (xvfb.empty()) GTEST_SKIP() << "xvfb-run is not installed";
  if (platform::FindOnPath("import").empty()) GTEST_SKIP() << "ImageMagick's import is not installed";
  const fs::path install = tmp() / "install";
  fs::create_directories(install);
  fs::copy_file(ZELKORA_BINARY, install / "zelkora");
  for (const char* lib : {"Lang_x64.lib", "Misc1.lib", "Themes.lib"})
    fs::copy_file(fs::path(ZELKORA_ADDONS_DIR) / lib, install / lib);
  fs::create_directories(ShotPath().parent_path());
  // An old picture is removed first, otherwise the exists check below could pass on the result of
  // an earlier run.
  fs::remove(ShotPath());
  ::setenv("ZELKORA_XVFB_INSTALL", install.c_str(), 1);
  // The link is resolved here because inside xvfb-run /proc/self/exe would name another process's
  // program.
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const int rc = platform::RunProcess(
      {xvfb, "-a", "-s", "-screen 0 1280x800x24", self, "--zelkora-child=ZelkoraUnderXvfb"});
  ::unsetenv("ZELKORA_XVFB_INSTALL");
  ASSERT_EQ(rc, 0);
  ASSERT_TRUE(fs::exists(ShotPath()));
  EXPECT_GT(fs::file_size(ShotPath()), 10000u);
}
