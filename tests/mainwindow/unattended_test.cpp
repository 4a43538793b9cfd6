// The real program run unattended: a profile saved by the profile store, started from the
// command line, closing itself, its exit code and its one reason line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/inotify.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "mainwindow/Main.h"
#include "mainwindow/Profiles.h"
#include "places/TreeEx.h"
#include "platform/registry.h"
#include "startup/CrashFiles.h"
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

// The tree of the whole-run tests: sets of 2 to 5 copies in nested folders, each set's first
// copy (in path order) under "00"; distinct files of one size beside them; names with , & < " and a backslash,
// a line break, one that is not UTF-8.
void WriteRunTree(const fs::path& root) {
  const auto put = [&](const std::string& rel, const std::string& bytes) { WriteFile(root / rel, bytes); };
  const std::string s1(3000, '1'), s2(3000, '2'), s3(3000, '3'), s4(3000, '4');
  put("00/s1/keep.bin", s1);
  put("n1/x/y/c, & <1>.bin", s1);
  put("00/s2/line\nbreak.bin", s2);
  put("n1/s2/q\"uote\\back.bin", s2);
  put("n2/deep/er/s2/copy.bin", s2);
  put("00/s3/keep.bin", s3);
  put("n1/s3/a/b.bin", s3);
  put("n2/s3/bad\xff\xfe.bin", s3);
  put("n3/s3/c.bin", s3);
  put("00/s4/keep.bin", s4);
  for (int k = 1; k <= 4; ++k) put("n" + std::to_string(k) + "/s4/z" + std::to_string(k) + ".bin", s4);
  // Same size, other content: in no set.
  put("uniq/u1.bin", std::string(2999, '1') + "x");
  put("uniq/u2.bin", std::string(2999, '2') + "y");
  put("n4/deep/u3.bin", std::string(3000, 'u'));
}

std::string CheckScript() { return (fs::path(ZELKORA_TEST_DATA).parent_path() / "mainwindow" / "unattended_check.py").string(); }

// Runs the check script; its output in `out`.
int Python(const std::vector<std::string>& args, std::string& out) {
  std::string cmd = "python3 '" + CheckScript() + "'";
  for (const std::string& a : args) cmd += " '" + a + "'";
  cmd += " 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  size_t n;
  out.clear();
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = ::pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool HaveTools() { return ::system("command -v python3 >/dev/null && command -v trash-list >/dev/null") == 0; }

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
  struct RunOptions {
    // Made read-only for the program (a private mount namespace; for others, its mode).
    fs::path readOnly;
    // SIGTERM once the program has a file or folder below this one open (the search runs).
    fs::path terminateWhenOpening;
    // SIGTERM at the first entry that arrives in this folder (made before the start).
    fs::path terminateOnArrivalIn;
    bool terminated = false;
    // More of the program's environment ("NAME=value").
    std::vector<std::string> env;
  };
  static constexpr int kCannotLock = 200;
  // Runs the program with the arguments; the exit code (-1 for a signal), its output in `out`.
  int Run(const std::vector<std::string>& args, std::string& out) {
    RunOptions none;
    return Run(args, out, none);
  }
  int Run(const std::vector<std::string>& args, std::string& out, RunOptions& o) {
    const fs::path file = tmp() / "out.txt";
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      if (!o.readOnly.empty()) {
        const char* dir = o.readOnly.c_str();
        if (::unshare(CLONE_NEWNS) == 0) {
          if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
              ::mount(dir, dir, nullptr, MS_BIND, nullptr) != 0 ||
              ::mount(nullptr, dir, nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            ::_exit(kCannotLock);
        } else if (::geteuid() != 0) {
          ::chmod(dir, 0555);
        } else {
          ::_exit(kCannotLock);
        }
      }
      mwtest::ExecInstalledProgram(install_ / "zelkora", args, tmp() / "xdg", o.env);
    }
    int status = 0;
    const auto start = std::chrono::steady_clock::now();
    int watch = -1;
    if (!o.terminateOnArrivalIn.empty()) {
      watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
      if (watch < 0 || ::inotify_add_watch(watch, o.terminateOnArrivalIn.c_str(), IN_MOVED_TO | IN_CREATE) < 0)
        ADD_FAILURE() << "no inotify watch on " << o.terminateOnArrivalIn;
    }
    for (;;) {
      if (::waitpid(pid, &status, WNOHANG) == pid) break;
      if (watch >= 0 && !o.terminated) {
        pollfd p{watch, POLLIN, 0};
        if (::poll(&p, 1, 20) > 0) {
          ::kill(pid, SIGTERM);
          o.terminated = true;
        }
        continue;
      }
      if (!o.terminateWhenOpening.empty() && !o.terminated && HasOpenBelow(pid, o.terminateWhenOpening)) {
        ::kill(pid, SIGTERM);
        o.terminated = true;
      }
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      if (ms.count() > 120000) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ADD_FAILURE() << "the program did not end in time";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(o.terminateWhenOpening.empty() ? 20 : 1));
    }
    if (watch >= 0) ::close(watch);
    if (!o.readOnly.empty()) ::chmod(o.readOnly.c_str(), 0755);
    out = Slurp(file);
    EXPECT_EQ(ProgramsLeft(), 0) << "no process of the program is left";
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Whether the process has a descriptor open on something below `folder`.
  static bool HasOpenBelow(pid_t pid, const fs::path& folder) {
    const std::string prefix = folder.string() + "/";
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "fd", ec)) {
      std::error_code ec2;
      const std::string target = fs::read_symlink(e.path(), ec2).string();
      if (!ec2 && target.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }
  // Processes running the installed program.
  int ProgramsLeft() const {
    int n = 0;
    const fs::path exe = install_ / "zelkora";
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
      std::error_code ec2;
      const fs::path target = fs::read_symlink(e.path() / "exe", ec2);
      if (!ec2 && target == exe) ++n;
    }
    return n;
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

// An identical-files search maps none of the libraries it does not need: not the media
// decoders (whose versions the start-up log still names), not the HTTP client, the secret
// service's client, the service discovery client or the sound player. The dynamic loader lists
// what it maps.
TEST_F(UnattendedTest, AnIdenticalFilesRunMapsNoMediaNetworkOrSoundLibrary) {
  const fs::path tree = tmp() / "tree";
  WriteFile(tree / "a" / "x1.bin", std::string(5000, 'x'));
  WriteFile(tree / "b" / "x2.bin", std::string(5000, 'x'));
  SaveSearchProfile(u"E2E", tree);
  const fs::path loader = tmp() / "loader";
  fs::create_directories(loader);
  RunOptions o;
  o.env = {"LD_DEBUG=files", "LD_DEBUG_OUTPUT=" + (loader / "ld").string()};
  std::string out;
  const fs::path csv = tmp() / "sets.csv";
  ASSERT_EQ(Run({"Profile=E2E", "AutoStart=yes", "Export0=" + csv.string(), "AutoClose=yes"}, out, o), 0) << out;
  EXPECT_TRUE(fs::exists(csv));
  std::string mapped;
  for (const auto& e : fs::directory_iterator(loader)) mapped += Slurp(e.path());
  ASSERT_NE(mapped.find("libQt6Core.so"), std::string::npos) << "the loader listed nothing";
  for (const char* lib : {"libavcodec.so", "libavformat.so", "libheif.so", "libcurl.so", "libsecret-1.so",
                          "libavahi-client.so", "libQt6Multimedia.so"})
    EXPECT_EQ(mapped.find(lib), std::string::npos) << lib << " was mapped";
  std::string log;
  for (const auto& m : ztest::ReadZipMembers(home() / "data" / "Logs.zip"))
    for (const ztest::LogEntry& e : ztest::ParseLogEntries(m.second)) log += e.text;
  const size_t libs = log.find("Extra_x64.lib installation & load succeed (in default folder)");
  ASSERT_NE(libs, std::string::npos) << log;
  EXPECT_NE(log.find("\r\navcodec ", libs), std::string::npos);
  EXPECT_NE(log.find("SCAN   COMPLETED  (1)"), std::string::npos);
}

// A file the crash guard lists is left out of an unattended search, which says so in one line
// naming the count and the command that clears the list, and names the file in its log.
TEST_F(UnattendedTest, FilesLeftOutByTheCrashGuardAreCountedInOneLine) {
  const fs::path tree = tmp() / "tree";
  for (const char* f : {"x1.bin", "x2.bin", "x3.bin"}) WriteFile(tree / "a" / f, std::string(5000, 'x'));
  SaveSearchProfile(u"E2E", tree);
  {
    TCrashFilesDefense guard;
    guard.AddBlackListFile(platform::FromUtf8((tree / "a" / "x2.bin").string()));
  }
  platform::ResetRegistryStoreForTest();
  std::string out;
  EXPECT_EQ(Run({"Profile=E2E", "AutoStart=yes", "AutoClose=yes"}, out), 0) << out;
  const std::vector<std::string> lines = ReasonLines(out);
  ASSERT_EQ(lines.size(), 1u) << out;
  EXPECT_EQ(lines[0].rfind("zelkora: 1 file(s) left out of the search", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("\"Clear the excluded files\""), std::string::npos) << lines[0];
  std::string log;
  for (const auto& m : ztest::ReadZipMembers(home() / "data" / "Logs.zip"))
    for (const ztest::LogEntry& e : ztest::ParseLogEntries(m.second)) log += e.text;
  const size_t at = log.find("File left out: on a list of the crash guard.");
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_NE(log.find((tree / "a" / "x2.bin").string(), at), std::string::npos);
}

TEST_F(UnattendedTest, RunsThatCannotEndWellExitWithOneAndOneLine) {
  SaveSearchProfile(u"Empty", {});  // no place checked
  fs::create_directories(tmp() / "nothing" / "inside");
  SaveSearchProfile(u"EmptyTree", tmp() / "nothing");
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"missing profile", {"Profile=Nowhere", "AutoStart=yes", "AutoClose=yes"}},
      {"nothing to search", {"Profile=Empty", "AutoStart=yes", "AutoClose=yes"}},
      {"a tree without files", {"Profile=EmptyTree", "AutoStart=yes", "AutoClose=yes"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::string out;
    EXPECT_EQ(Run(k.args, out), 1) << out;
    EXPECT_EQ(ReasonLines(out).size(), 1u) << out;
  }
}

TEST_F(UnattendedTest, TheWholeRunOrdersExportsSelectsAndTrashes) {
  if (!HaveTools()) GTEST_SKIP() << "python3 and trash-list (trash-cli) are needed";
  const fs::path tree = tmp() / "tree", out = tmp() / "reports";
  WriteRunTree(tree);
  fs::create_directories(out);
  std::string text;
  ASSERT_EQ(Python({"snapshot", tree.string(), (tmp() / "sets.json").string()}, text), 0) << text;
  SaveSearchProfile(u"E2E", tree);
  const std::string csv = (out / "all.csv").string(), json = (out / "chosen.json").string(),
                    xml = (out / "after.xml").string();
  EXPECT_EQ(Run({"Profile=E2E", "AutoStart=yes", "Sort=pathfilename", "Export0=" + csv, "SelectCol=all-1",
                 "Export1=" + json, "Export2=" + xml, "RecycleBin=yes", "AutoClose=yes"},
                text),
            0)
      << text;
  EXPECT_TRUE(ReasonLines(text).empty()) << text;
  EXPECT_EQ(Python({"check", (tmp() / "sets.json").string(), tree.string(), (tmp() / "xdg").string(), "first-kept",
                    csv, json, xml},
                   text),
            0)
      << text;
}

TEST_F(UnattendedTest, SelectingEverythingKeepsTheLastCopyOfEachSet) {
  if (!HaveTools()) GTEST_SKIP() << "python3 and trash-list (trash-cli) are needed";
  const fs::path tree = tmp() / "tree";
  WriteRunTree(tree);
  std::string text;
  ASSERT_EQ(Python({"snapshot", tree.string(), (tmp() / "sets.json").string()}, text), 0) << text;
  SaveSearchProfile(u"E2E", tree);
  // A folder that holds none of them, inverted: every item is chosen.
  fs::create_directories(tmp() / "elsewhere");
  const int code = Run({"Profile=E2E", "AutoStart=yes", "SelectDir=" + (tmp() / "elsewhere").string(), "SelectInv=yes",
                        "RecycleBin=yes", "AutoClose=yes"},
                       text);
  // The last copies were asked for and kept by the rule, which is no failure: the run says so.
  EXPECT_EQ(code, 0) << text;
  ASSERT_EQ(ReasonLines(text).size(), 1u) << text;
  EXPECT_NE(ReasonLines(text)[0].find("kept as the last copies"), std::string::npos) << text;
  EXPECT_EQ(Python({"check", (tmp() / "sets.json").string(), tree.string(), (tmp() / "xdg").string(), "last-kept"},
                   text),
            0)
      << text;
}

TEST_F(UnattendedTest, AnExportThatCannotBeWrittenFailsTheRunAndTrashesNothing) {
  if (!HaveTools()) GTEST_SKIP() << "python3 and trash-list (trash-cli) are needed";
  const fs::path tree = tmp() / "tree", locked = tmp() / "locked";
  WriteRunTree(tree);
  fs::create_directories(locked);
  std::string text;
  ASSERT_EQ(Python({"snapshot", tree.string(), (tmp() / "sets.json").string()}, text), 0) << text;
  SaveSearchProfile(u"E2E", tree);
  RunOptions o;
  o.readOnly = locked;
  const int code = Run({"Profile=E2E", "AutoStart=yes", "Export0=" + (locked / "all.csv").string(), "SelectCol=all-1",
                        "Export1=" + (locked / "chosen.json").string(), "RecycleBin=yes", "AutoClose=yes"},
                       text, o);
  if (code == kCannotLock) GTEST_SKIP() << "no private mount namespace here to make a folder read-only";
  EXPECT_EQ(code, 1) << text;
  ASSERT_EQ(ReasonLines(text).size(), 1u) << text;
  EXPECT_NE(ReasonLines(text)[0].find("all.csv"), std::string::npos) << text;
  EXPECT_FALSE(fs::exists(locked / "all.csv"));
  EXPECT_EQ(Python({"check", (tmp() / "sets.json").string(), tree.string(), (tmp() / "xdg").string(), "none-trashed"},
                   text),
            0)
      << text;
}

TEST_F(UnattendedTest, TerminatedMidSearchExitsWithOne) {
  // Enough files that the search is still running when the signal comes.
  const fs::path tree = tmp() / "big";
  for (int d = 0; d < 200; ++d)
    for (int f = 0; f < 100; ++f)
      WriteFile(tree / ("d" + std::to_string(d)) / ("f" + std::to_string(f)), std::string(64, char('a' + f % 20)));
  SaveSearchProfile(u"Big", tree);
  RunOptions o;
  o.terminateWhenOpening = tree;
  std::string text;
  EXPECT_EQ(Run({"Profile=Big", "AutoStart=yes", "AutoClose=yes"}, text, o), 1) << text;
  EXPECT_TRUE(o.terminated) << "the signal came before the program ended";
  ASSERT_EQ(ReasonLines(text).size(), 1u) << text;
}

TEST_F(UnattendedTest, TerminatedWhileTrashingStopsBetweenTwoFilesAndWritesNoLaterExport) {
  // 1,000 sets of three: the job trashes 2,000 files, one of each set kept.
  const fs::path tree = tmp() / "sets", reports = tmp() / "reports";
  std::vector<std::pair<fs::path, std::string>> files;
  for (int set = 0; set < 1000; ++set)
    for (int k = 0; k < 3; ++k) {
      const std::string bytes = "set " + std::to_string(set) + std::string(200, char('a' + set % 26));
      files.emplace_back(tree / ("d" + std::to_string(set / 100)) / ("s" + std::to_string(set) + "_" + std::to_string(k)), bytes);
      WriteFile(files.back().first, bytes);
    }
  fs::create_directories(reports);
  const fs::path trash = tmp() / "xdg" / "Trash";
  fs::create_directories(trash / "files");
  fs::create_directories(trash / "info");
  fs::permissions(trash, fs::perms::owner_all);
  SaveSearchProfile(u"Sets", tree);
  RunOptions o;
  o.terminateOnArrivalIn = trash / "files";
  std::string text;
  const fs::path later = reports / "after.csv";
  EXPECT_EQ(Run({"Profile=Sets", "AutoStart=yes", "SelectCol=all-1", "RecycleBin=yes", "Export2=" + later.string(),
                 "AutoClose=yes"},
                text, o),
            1)
      << text;
  ASSERT_TRUE(o.terminated) << text;
  const std::vector<std::string> lines = ReasonLines(text);
  ASSERT_EQ(lines.size(), 1u) << text;
  EXPECT_FALSE(fs::exists(later)) << "no export after the stopped job";
  // Every file whole in exactly one place: under its own name, or in the trash with its info.
  std::map<std::string, std::string> inTrash;  // original path -> bytes
  size_t trashed = 0;
  for (const auto& e : fs::directory_iterator(trash / "files")) {
    ++trashed;
    const fs::path info = trash / "info" / (e.path().filename().string() + ".trashinfo");
    ASSERT_TRUE(fs::exists(info)) << e.path();
    const std::string body = Slurp(info);
    const size_t at = body.find("Path=");
    ASSERT_NE(at, std::string::npos) << body;
    inTrash[body.substr(at + 5, body.find('\n', at) - at - 5)] = Slurp(e.path());
  }
  size_t inPlace = 0;
  for (const auto& [path, bytes] : files) {
    const bool here = fs::exists(path);
    const auto t = inTrash.find(path.string());
    EXPECT_NE(here, t != inTrash.end()) << path;
    if (here) {
      ++inPlace;
      EXPECT_EQ(Slurp(path), bytes) << path;
    } else if (t != inTrash.end()) {
      EXPECT_EQ(t->second, bytes) << path;
    }
  }
  EXPECT_EQ(inPlace + trashed, files.size());
  EXPECT_GE(trashed, 1u);
  EXPECT_LT(trashed, 2000u) << "the job went on after the signal";
  EXPECT_NE(lines[0].find(" " + std::to_string(trashed) + " of 2000 "), std::string::npos) << lines[0];
}

}  // namespace
