// The real program run unattended: a profile saved by the profile store, started from the
// command line, closing itself, its exit code and its one reason line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "mainwindow/Main.h"
#include "mainwindow/Profiles.h"
#include "places/TreeEx.h"
#include "tests/common/log_reader.h"
#include "tests/mainwindow/main_fixture.h"

namespace fs = std::filesystem;
using mwtest::MainWindowTest;

namespace {

std::string Slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

void WriteFile(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

class UnattendedTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    install_ = tmp() / "install";
    fs::create_directories(install_);
    fs::copy_file(ZELKORA_BINARY, install_ / "zelkora");
    for (const char* f : {"Lang_x64.lib", "Misc1.lib", "Themes.lib"})
      fs::copy_file(fs::path(ZELKORA_ADDONS_DIR) / f, install_ / f);
  }
  // A profile of the identical-files search over `folder` (none: no place), with its places.
  void SaveSearchProfile(const UnicodeString& name, const fs::path& folder) {
    TfMain* f = Make();
    if (!folder.empty()) {
      ASSERT_NE(f->TreeEx->CheckPath(platform::FromUtf8(folder.string())), nullptr);
    }
    f->SetScanMode(0);
    f->cbAllFilesCRC->SetChecked(true);
    SaveProfile(name);
    WriteProfileLoadDirs(name, true);
    form.reset();
  }
  // Runs the program with the arguments; the exit code (-1 for a signal), its output in `out`.
  int Run(const std::vector<std::string>& args, std::string& out) {
    const fs::path file = tmp() / "out.txt";
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::setenv("LC_ALL", "C.UTF-8", 1);
      ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
      ::setenv("ZELKORA_TEST", "1", 1);
      ::setenv("XDG_DATA_HOME", (tmp() / "xdg").c_str(), 1);
      const std::string exe = (install_ / "zelkora").string();
      std::vector<std::string> copy = args;
      std::vector<char*> argv{const_cast<char*>(exe.c_str())};
      for (std::string& a : copy) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(exe.c_str(), argv.data());
      ::_exit(127);
    }
    int status = 0;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
      if (::waitpid(pid, &status, WNOHANG) == pid) break;
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      if (ms.count() > 120000) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ADD_FAILURE() << "the program did not end in time";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    out = Slurp(file);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // The lines of the output that the program wrote about itself.
  static std::vector<std::string> ReasonLines(const std::string& out) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < out.size()) {
      size_t end = out.find('\n', pos);
      if (end == std::string::npos) end = out.size();
      const std::string line = out.substr(pos, end - pos);
      if (line.rfind("zelkora: ", 0) == 0) lines.push_back(line);
      pos = end + 1;
    }
    return lines;
  }
  fs::path install_;
};

TEST_F(UnattendedTest, AProfileStartedFromTheCommandLineEndsByItselfWithZero) {
  const fs::path tree = tmp() / "tree";
  WriteFile(tree / "a" / "x1.bin", std::string(5000, 'x'));
  WriteFile(tree / "b" / "deep" / "x2.bin", std::string(5000, 'x'));
  WriteFile(tree / "b" / "y.bin", std::string(5000, 'y'));
  SaveSearchProfile(u"E2E", tree);
  std::string out;
  EXPECT_EQ(Run({"Profile=E2E", "AutoStart=yes", "AutoClose=yes"}, out), 0) << out;
  EXPECT_TRUE(ReasonLines(out).empty()) << out;
  // The search ran to its end: its banner is in the archived log.
  std::string log;
  for (const auto& m : ztest::ReadZipMembers(home() / "data" / "Logs.zip"))
    for (const ztest::LogEntry& e : ztest::ParseLogEntries(m.second)) log += e.text;
  EXPECT_NE(log.find("SCAN   COMPLETED  (1)"), std::string::npos);
  EXPECT_NE(log.find("Starting new scan"), std::string::npos);
}

TEST_F(UnattendedTest, RunsThatCannotEndWellExitWithOneAndOneLine) {
  SaveSearchProfile(u"Empty", {});  // no place checked
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"missing profile", {"Profile=Nowhere", "AutoStart=yes", "AutoClose=yes"}},
      {"nothing to search", {"Profile=Empty", "AutoStart=yes", "AutoClose=yes"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::string out;
    EXPECT_EQ(Run(k.args, out), 1) << out;
    EXPECT_EQ(ReasonLines(out).size(), 1u) << out;
  }
}

}  // namespace
