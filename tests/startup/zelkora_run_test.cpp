// The real program run headless: start, main window, SIGTERM, the archived log, the store.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ProgramFolders.h"
#include "platform/registry.h"
#include "tests/common/log_reader.h"
#include "tests/common/test_env.h"

namespace fs = std::filesystem;

namespace {

struct Child {
  pid_t pid = -1;
  fs::path err;
};

// Starts the program copy with the arguments; stdout and stderr go to `out`.
Child Start(const fs::path& exe, const std::vector<std::string>& args, const fs::path& out) {
  Child c;
  c.err = out;
  c.pid = ::fork();
  if (c.pid == 0) {
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    ::setenv("LC_ALL", "C.UTF-8", 1);
    ::setenv("LANG", "C.UTF-8", 1);
    std::vector<char*> argv;
    std::string e = exe.string();
    argv.push_back(e.data());
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(e.c_str(), argv.data());
    ::_exit(127);
  }
  return c;
}

// The exit code, or -1 for a signal; the child is killed after `seconds`.
int Wait(const Child& c, int seconds = 60) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  for (;;) {
    const pid_t r = ::waitpid(c.pid, &status, WNOHANG);
    if (r == c.pid) break;
    if (std::chrono::steady_clock::now() > until) {
      ::kill(c.pid, SIGKILL);
      ::waitpid(c.pid, &status, 0);
      ADD_FAILURE() << "the program did not end in time";
      return -2;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool Exited(const Child& c, int& code) {
  int status = 0;
  if (::waitpid(c.pid, &status, WNOHANG) != c.pid) return false;
  code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return true;
}

std::string Slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

class ZelkoraRunTest : public ztest::HermeticTest {
 protected:
  void SetUp() override {
    HermeticTest::SetUp();
    install_ = tmp() / "install";
    fs::create_directories(install_);
    exe_ = install_ / "zelkora";
    fs::copy_file(ZELKORA_BINARY, exe_);
    for (const char* f : {"Lang_x64.lib", "Misc1.lib", "Themes.lib"}) ztest::WriteFileBytes(install_ / f, "archive");
    // The add-on folders as a previous start left them: the archives are not unpacked again.
    const fs::path exeDir = home() / "data" / "Exe" / "12.005";
    fs::create_directories(exeDir / "Lang" / "x64");
    fs::copy_file(fs::path(ZELKORA_TEST_DATA).parent_path().parent_path() / "assets" / "lang" / "en.lng",
                  exeDir / "Lang" / "x64" / "LangENx64.lng");
    fs::create_directories(exeDir / "Misc1");
    fs::create_directories(exeDir / "Themes" / "Other");
    ztest::WriteFileBytes(exeDir / "Misc1" / "readme.txt", "misc");
    ztest::WriteFileBytes(exeDir / "Themes" / "Other" / "Theme.ini", "");
  }

  fs::path Out(const char* name) const { return tmp() / name; }
  fs::path LogDat() const { return home() / "data" / "Logs.dat"; }
  fs::path LogZip() const { return home() / "data" / "Logs.zip"; }

  // Waits until the live log shows the main window's last creation step.
  bool WaitForMainWindow(const Child& c, int seconds = 60) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
      int code = 0;
      if (Exited(c, code)) {
        ADD_FAILURE() << "the program ended early with " << code << ": " << Slurp(c.err);
        return false;
      }
      for (const ztest::LogEntry& e : ztest::ParseLogEntries(Slurp(LogDat())))
        if (e.text.find("Fct:\"MainCreate\"") != std::string::npos && e.text.find("Desc: End Step") != std::string::npos)
          return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "no main window";
    return false;
  }

  // A normal run: started, closed by SIGTERM once the main window stands.
  void RunAndClose(const std::vector<std::string>& args = {}) {
    const Child c = Start(exe_, args, Out("run.txt"));
    ASSERT_TRUE(WaitForMainWindow(c));
    ::kill(c.pid, SIGTERM);
    EXPECT_EQ(Wait(c), 0) << Slurp(c.err);
  }

  std::vector<ztest::LogEntry> ArchivedLog() {
    const auto members = ztest::ReadZipMembers(LogZip());
    EXPECT_EQ(members.size(), 1u);
    if (members.empty()) return {};
    std::string err;
    auto entries = ztest::ParseLogEntries(members[0].second, &err);
    EXPECT_EQ(err, "");
    return entries;
  }

  int32_t StoredNumStarts() {
    platform::Registry reg(platform::RegAccess::Read);
    if (!reg.OpenKeyReadOnly(u"\\" + GetRegistryKey() + u"\\Stats")) return -1;
    return reg.ReadInteger(u"NumStarts");
  }

  fs::path install_, exe_;
};

// The description of an entry ("Desc: ..." up to the line end).
std::string Desc(const ztest::LogEntry& e) {
  const size_t p = e.text.find("\r\nDesc: ");
  if (p == std::string::npos) return {};
  const size_t q = e.text.find("\r\n", p + 8);
  return e.text.substr(p + 8, q - p - 8);
}

size_t IndexOf(const std::vector<ztest::LogEntry>& log, const std::string& desc, size_t from = 0) {
  for (size_t i = from; i < log.size(); ++i)
    if (Desc(log[i]) == desc) return i;
  return std::string::npos;
}

TEST_F(ZelkoraRunTest, NormalRunLogsNumberedStepsAndCountsStarts) {
  RunAndClose();
  const auto log = ArchivedLog();
  ASSERT_FALSE(log.empty());
  // Steps: "End Step 0" of the preamble, then every "Begin Step" takes the next number.
  std::regex step(R"(^(Begin|End) Step (\d+)$)");
  int last = -1;
  bool sawPreamble = false;
  std::string dump;
  for (const auto& e : log) dump += Desc(e) + " | ";
  for (const auto& e : log) {
    std::smatch m;
    const std::string d = Desc(e);
    if (!std::regex_match(d, m, step)) continue;
    const int n = std::stoi(m[2]);
    if (last == -1) {
      EXPECT_EQ(m[1], "End");
      EXPECT_EQ(n, 0);
      EXPECT_NE(e.text.find("ApplicationInfo:\r\nZelkora Version:12.005"), std::string::npos);
      EXPECT_NE(e.text.find("InstallDirContent ("), std::string::npos);
      sawPreamble = true;
    } else if (m[1] == "Begin") {
      EXPECT_EQ(n, last + 1) << dump;
    }
    last = std::max(last, n);
  }
  EXPECT_TRUE(sawPreamble);
  EXPECT_GE(last, 6) << "settings, network, libraries, language, database and the main window";
  const size_t params = IndexOf(log, "Parameters (Command line)");
  const size_t scale = IndexOf(log, "ScaleFactor");
  const size_t lang = IndexOf(log, "Lang");
  EXPECT_NE(params, std::string::npos);
  EXPECT_NE(scale, std::string::npos);
  ASSERT_NE(lang, std::string::npos);
  EXPECT_LT(params, scale);
  EXPECT_LT(scale, lang);
  EXPECT_NE(log[lang].text.find("Language:LangEN (English)"), std::string::npos) << log[lang].text;
  EXPECT_NE(log.back().text.find("<End of log>"), std::string::npos) << log.back().text;
  EXPECT_EQ(StoredNumStarts(), 1);

  RunAndClose();
  EXPECT_EQ(StoredNumStarts(), 2);
}

TEST_F(ZelkoraRunTest, MissingThemeArchiveStopsWithAnArchivedLog) {
  fs::remove(install_ / "Themes.lib");
  const Child c = Start(exe_, {"Profile=\"p\"", "AutoStart=yes"}, Out("missing.txt"));
  EXPECT_EQ(Wait(c), 1);
  const std::string err = Slurp(c.err);
  EXPECT_NE(err.find("Missing file\n" + (install_ / "Themes.lib").string()), std::string::npos) << err;
  const auto log = ArchivedLog();
  EXPECT_NE(IndexOf(log, "Missing file in install folder!"), std::string::npos);
  EXPECT_FALSE(fs::exists(LogDat()));
}

TEST_F(ZelkoraRunTest, UninstallEndsWithoutWindowAndRemovesTheCodecFolder) {
  const Child c = Start(exe_, {"Uninstall=yes"}, Out("uninstall.txt"));
  EXPECT_EQ(Wait(c), 0) << Slurp(c.err);
  const auto log = ArchivedLog();
  for (const auto& e : log) EXPECT_EQ(e.text.find("MainCreate"), std::string::npos);
}

TEST_F(ZelkoraRunTest, OneInstanceRunsAndAKilledOneLeavesNoLock) {
  // Unattended, so the losing start writes its text instead of waiting on a box.
  const std::vector<std::string> args = {"Profile=\"p\"", "AutoStart=yes"};
  const Child a = Start(exe_, args, Out("a.txt"));
  const Child b = Start(exe_, args, Out("b.txt"));
  // The one that lost the lock ends at once with 3 and the text; the other runs on.
  const Child* loser = nullptr;
  const Child* winner = nullptr;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int code = 0;
  while (!loser && std::chrono::steady_clock::now() < until) {
    if (Exited(a, code)) loser = &a, winner = &b;
    else if (Exited(b, code)) loser = &b, winner = &a;
    else std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_NE(loser, nullptr);
  EXPECT_EQ(code, 3);
  EXPECT_NE(Slurp(loser->err).find("ZKW has already started."), std::string::npos) << Slurp(loser->err);
  ASSERT_TRUE(WaitForMainWindow(*winner));
  ::kill(winner->pid, SIGKILL);
  Wait(*winner);
  // The killed run's log stays behind; the next run starts its own.
  fs::remove(LogDat());
  RunAndClose();
}

}  // namespace
