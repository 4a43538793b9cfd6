// The taskbar progress on a session bus the test starts itself: the launcher entry's signals as
// a bus monitor sees them, in order; without a bus nothing is sent; the desktop file they name.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "mainwindow/TaskbarProgress.h"
#include "platform/launcher.h"
#include "tests/common/session_bus.h"
#include "tests/common/test_env.h"

namespace fs = std::filesystem;

namespace {

std::string Slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

bool OnPath(const char* tool) { return ::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }

// Lets the bus connection write what was queued.
void Drain(QCoreApplication& app) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (std::chrono::steady_clock::now() < until) {
    app.processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

// On the test's bus: the values a search's progress goes through, then the close.
ZTEST_CHILD(LauncherSignals) {
  int argc = 1;
  char a0[] = "launcher";
  char* argv[] = {a0, nullptr};
  QCoreApplication app(argc, argv);
  TTaskbarProgress bar(true);
  if (!bar.HasInterface()) return 3;
  bar.SetPercent(0);
  bar.SetPercent(37);
  bar.SetPercent(140);  // held at 100
  bar.Close();
  bar.SetPercent(50);  // closed: nothing more
  Drain(app);
  return 0;
}

// Without any session bus: no interface, nothing sent.
ZTEST_CHILD(LauncherWithoutBus) {
  int argc = 1;
  char a0[] = "launcher";
  char* argv[] = {a0, nullptr};
  QCoreApplication app(argc, argv);
  TTaskbarProgress bar(true);
  if (bar.HasInterface()) return 3;
  bar.SetPercent(50);
  if (platform::SendLauncherEntry(0.5, true)) return 4;
  return 0;
}

namespace {

class LauncherBusTest : public ztest::HermeticTest {
 protected:
  void TearDown() override {
    if (monitor_ > 0) {
      ::kill(monitor_, SIGTERM);
      ::waitpid(monitor_, nullptr, 0);
    }
    ztest::HermeticTest::TearDown();
  }
  // A session bus of the test's own; its address, empty when it could not be started.
  std::string StartBus() { return bus_.Start() ? bus_.Address() : std::string(); }
  // A monitor of the entry's signals writing into `out`; true once it listens.
  bool StartMonitor(const std::string& address, const fs::path& out) {
    monitor_ = ::fork();
    if (monitor_ == 0) {
      const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, 1);
      ::execlp("dbus-monitor", "dbus-monitor", "--address", address.c_str(),
               "type='signal',interface='com.canonical.Unity.LauncherEntry'", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // It reports its own name first.
    for (int i = 0; i < 500; ++i) {
      if (Slurp(out).find("NameAcquired") != std::string::npos || Slurp(out).find("member=") != std::string::npos)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  int RunChild(const char* name, const std::vector<std::string>& env) {
    const int pid = ztest::SpawnChild(name, env);
    if (pid < 0) return -1;
    int status = 0;
    ::waitpid(pid_t(pid), &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  ztest::TPrivateSessionBus bus_;  // ended after TearDown, so after the processes on it
  pid_t monitor_ = -1;
};

struct Update {
  std::string uri;
  double progress = -1;
  bool visible = false;
};

// The Update signals of a dbus-monitor text, in order.
std::vector<Update> Updates(const std::string& text) {
  std::vector<Update> out;
  size_t at = 0;
  while ((at = text.find("member=Update", at)) != std::string::npos) {
    size_t end = text.find("\nsignal ", at);
    const std::string block = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    std::smatch m;
    Update u;
    if (std::regex_search(block, m, std::regex("string \"(application://[^\"]*)\""))) u.uri = m[1];
    if (std::regex_search(block, m, std::regex("string \"progress\"\\s+variant\\s+double ([0-9.eE+-]+)")))
      u.progress = std::stod(m[1]);
    if (std::regex_search(block, m, std::regex("string \"progress-visible\"\\s+variant\\s+boolean (true|false)")))
      u.visible = m[1] == "true";
    out.push_back(u);
    at += 13;
  }
  return out;
}

TEST_F(LauncherBusTest, SignalsInOrderOnTheTestsOwnBus) {
  if (!OnPath("dbus-daemon") || !OnPath("dbus-monitor")) GTEST_SKIP() << "dbus-daemon and dbus-monitor (dbus) are needed";
  const std::string address = StartBus();
  ASSERT_FALSE(address.empty()) << "dbus-daemon --session did not start";
  const fs::path seen = tmp() / "monitor.txt";
  ASSERT_TRUE(StartMonitor(address, seen));
  ASSERT_EQ(RunChild("LauncherSignals", {"DBUS_SESSION_BUS_ADDRESS=" + address}), 0);
  std::vector<Update> updates;
  for (int i = 0; i < 300 && updates.size() < 4; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    updates = Updates(Slurp(seen));
  }
  ASSERT_EQ(updates.size(), 4u) << Slurp(seen);
  const double progress[] = {0.0, 0.37, 1.0, 0.0};
  const bool visible[] = {true, true, true, false};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(updates[i].uri, "application://zelkora.desktop");
    EXPECT_NEAR(updates[i].progress, progress[i], 1e-9);
    EXPECT_EQ(updates[i].visible, visible[i]);
  }
}

TEST_F(LauncherBusTest, NoBusSendsNothing) {
  const fs::path run = tmp() / "run";
  fs::create_directories(run);
  EXPECT_EQ(RunChild("LauncherWithoutBus", {"DBUS_SESSION_BUS_ADDRESS=", "XDG_RUNTIME_DIR=" + run.string()}), 0);
}

TEST(DesktopFileTest, TheEntryTheSignalsNameIsValid) {
  const fs::path file = fs::path(ZELKORA_TEST_DATA).parent_path().parent_path() / "assets" / "zelkora.desktop";
  ASSERT_TRUE(fs::exists(file));
  EXPECT_NE(Slurp(file).find("Exec=zelkora"), std::string::npos);
  if (!OnPath("desktop-file-validate")) GTEST_SKIP() << "desktop-file-validate (desktop-file-utils) is not installed";
  EXPECT_EQ(::system(("desktop-file-validate '" + file.string() + "'").c_str()), 0);
}

}  // namespace
