// The real program under a virtual X server: a profile's search started from the command line,
// left open; a screenshot of its results once the search has ended, then SIGTERM closes it.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "mainwindow/Profiles.h"
#include "places/TreeEx.h"
#include "tests/common/xvfb_rerun.h"
#include "tests/mainwindow/main_fixture.h"

using namespace mwtest;
namespace fs = std::filesystem;

namespace {

// A file that can't be opened gives an empty string, so the output can be polled before the child
// has created it.
std::string Slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

void WriteFile(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Counts distinct colours on every fifth pixel in both directions, at most 256 by 160 samples for
// a 1280 by 800 screen.
size_t Colours(const QImage& shot) {
  std::set<QRgb> colours;
  for (int y = 0; y < shot.height(); y += 5)
    for (int x = 0; x < shot.width(); x += 5) colours.insert(shot.pixel(x, y));
  return colours.size();
}

class ResultsScreenTest : public MainWindowTest {};

TEST_F(ResultsScreenTest, TheResultsOfAnUnattendedStartUnderXvfb) {
  const fs::path artifacts = fs::path(ZELKORA_TEST_ARTIFACTS) / "mainwindow";
  ZTEST_SCREENSHOT_UNDER_XVFB(artifacts / "xvfb_results.png", "1280x800x24");
  // Sets of copies to show.
  const fs::path tree = tmp() / "photos";
  // Set n has n % 3 + 2 copies, so the six sets have 2, 3, 4, 2, 3 and 4 files, 18 in all. Length
  // and letter differ between sets, so files match only within their own set.
  for (int set = 0; set < 6; ++set)
    for (int copy = 0; copy <= set % 3 + 1; ++copy)
      WriteFile(tree / ("folder" + std::to_string(copy)) / ("file" + std::to_string(set) + ".bin"),
                std::string(2000 + set * 100, char('a' + set)));
  {
    TfMain* f = MakeIdenticalSearch(tree);
    ASSERT_NE(f, nullptr);
    SaveProfile(u"Shot");
    // The started program gets no folder on its command line; it takes the tree from the places
    // stored in the profile.
    WriteProfileLoadDirs(u"Shot", true);
    form.reset();
  }
  const fs::path install = tmp() / "install";
  fs::create_directories(install);
  fs::copy_file(ZELKORA_BINARY, install / "zelkora");
  for (const char* f : {"Lang_x64.lib", "Misc1.lib", "Themes.lib"})
    fs::copy_file(fs::path(ZELKORA_ADDONS_DIR) / f, install / f);
  const fs::path out = tmp() / "zelkora.txt";
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Both output streams go to this file, which the parent searches for the end of the scan.
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::setenv("ZELKORA_REPORT_MILESTONES", "1", 1);
    ::setenv("ZELKORA_TEST", "1", 1);
    ::setenv("LC_ALL", "C.UTF-8", 1);
    ::setenv("XDG_DATA_HOME", (tmp() / "xdg").c_str(), 1);
    // execl returns only on failure. _exit then ends the child without running the parent's exit
    // handlers or the rest of the test.
    const std::string exe = (install / "zelkora").string();
    ::execl(exe.c_str(), exe.c_str(), "Profile=Shot", "AutoStart=yes", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);
  bool ended = false;
  // A failed ASSERT leaves the test early; this guard then kills and reaps the program. It holds a
  // pointer to ended because the value counts at destruction.
  struct Stop {
    pid_t pid;
    bool* ended;
    ~Stop() {
      if (*ended) return;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } stop{pid, &ended};
  ASSERT_TRUE(ztest::WaitUntil([&] { return Slurp(out).find("scan completed") != std::string::npos; }, 60000))
      << Slurp(out);
  // The results page paints a moment after the end.
  ui::Application->Initialize();
  QImage shot;
  // Up to 30 shots, 200 ms apart. The first five are never accepted, so the page has at least 1.2
  // seconds to paint.
  for (int attempt = 0; attempt < 30; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    shot = screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    if (attempt >= 5 && Colours(shot) > 20) break;
  }
  ASSERT_FALSE(shot.isNull());
  EXPECT_GT(Colours(shot), 20u) << "a real picture, not one background";
  EXPECT_TRUE(shot.save(QString::fromStdString((artifacts / "xvfb_results.png").string()), "PNG"));
  // A user's close: the search had ended, so the run is a success.
  ::kill(pid, SIGTERM);
  int status = 0;
  // With WNOHANG, waitpid gives 0 while the program runs and its pid once it has ended and been
  // reaped.
  ASSERT_TRUE(ztest::WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 30000));
  // Set after the reaping, since the pid may then belong to another process and the guard must not
  // signal it.
  ended = true;
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << Slurp(out);
}

}  // namespace
