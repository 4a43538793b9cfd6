// The unattended program as a script author drives it: the real executable, offscreen, its own
// ZELKORA_HOME, a profile saved by the profile store, over a tree of hostile names. Every export
// is read back by an independent reader (script_author_check.py) and compared with jdupes; each
// exit code and stderr line is a case of a table.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "mainwindow/Main.h"
#include "mainwindow/Profiles.h"
#include "places/TreeEx.h"
#include "platform/instance.h"
#include "tests/common/log_reader.h"
#include "tests/mainwindow/main_fixture.h"

namespace fs = std::filesystem;
using mwtest::MainWindowTest;

namespace {

std::string Slurp(const fs::path& p) { return ztest::ReadFileBytes(p); }
std::vector<std::string> Lines(const std::string& text) { return ztest::SplitLines(text); }

// The script sits in a folder beside the test data, so its path starts from the parent of
// ZELKORA_TEST_DATA.
std::string CheckScript() {
  return (fs::path(ZELKORA_TEST_DATA).parent_path() / "mainwindow" / "script_author_check.py").string();
}

// The shell's && gives status 0 only when both commands are found; one missing tool is enough to
// skip the tests.
bool HaveTools() { return ::system("command -v python3 >/dev/null && command -v jdupes >/dev/null") == 0; }

// Exit code of the forked child when it cannot set up its private mounts. It must differ from the
// codes the tests expect of the program (0 to 3), or a machine without the needed rights would
// look like a real result.
constexpr int kNoNamespace = 200;

// Puts a backslash before each special character so that a path matches literally: "dir.csv"
// becomes "dir\.csv" and no longer matches "dirxcsv". The hyphen is not escaped, so use the result
// outside square brackets only.
std::string RegexEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
}

// Each test gets its own installed copy of the program, a tree made by the check script and the
// sets recorded from it. Profiles are saved in this process through the real form, then used by
// the program in a child process.
class ScriptAuthorTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    // A skip in SetUp also keeps the test body from running, so no test has to check for the two
    // tools again.
    if (!HaveTools()) GTEST_SKIP() << "python3 and jdupes are needed";
    install_ = tmp() / "install";
    fs::create_directories(install_);
    fs::copy_file(ZELKORA_BINARY, install_ / "zelkora");
    for (const char* f : {"Lang_x64.lib", "Misc1.lib", "Themes.lib"})
      fs::copy_file(fs::path(ZELKORA_ADDONS_DIR) / f, install_ / f);
    tree_ = tmp() / "tree";
    ASSERT_EQ(Python({"tree", tree_.string()}), 0) << pyOut_;
    // The sets are recorded before the program first runs. A test that sends files to the trash
    // can therefore still compare with the tree as it was.
    ASSERT_EQ(Python({"sets", tree_.string(), Sets()}), 0) << pyOut_;
    fs::create_directories(tmp() / "run");
    // Qt warns about a runtime folder that others can enter, and that warning would be an extra
    // stderr line in tests that expect none.
    fs::permissions(tmp() / "run", fs::perms::owner_all);
    reports_ = tmp() / "reports";
    fs::create_directories(reports_);
  }
  std::string Sets() const { return (tmp() / "sets.json").string(); }
  std::string Report(const std::string& name) const { return (reports_ / name).string(); }

  // Runs the check script through the shell and returns its exit code, or -1 when it could not be
  // started or was ended by a signal. Its stdout and stderr both land in pyOut_, which each
  // started call overwrites.
  int Python(const std::vector<std::string>& args) {
    std::string cmd = "python3 '" + CheckScript() + "'";
    for (const std::string& a : args) {
      // Single quotes for the shell; a quote inside as '\''.
      std::string q;
      // Traced for a'b: the quote closes the string, an escaped quote follows and a new string
      // opens, which gives 'a'\''b' with the outer quotes.
      for (char c : a) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
      cmd += " '" + q + "'";
    }
    cmd += " 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    size_t n;
    pyOut_.clear();
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) pyOut_.append(buf, n);
    const int status = ::pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // A profile of the identical-files search over the places.
  void SaveSearchProfile(const UnicodeString& name, const std::vector<fs::path>& places) {
    TfMain* f = Make();
    // A place must exist at this moment, since CheckPath has to find its row. A test about missing
    // places creates them first and removes them after the profile is saved.
    for (const fs::path& p : places) ASSERT_NE(f->TreeEx->CheckPath(platform::FromNativeName(p.string())), nullptr);
    f->SetScanMode(0);
    f->cbAllFilesCRC->SetChecked(true);
    SaveProfile(name);
    WriteProfileLoadDirs(name, true);
    // The form is dropped so that the next profile of the same test starts from a new one, without
    // the places ticked here.
    form.reset();
  }

  struct Outcome {
    // Stays apart from every real exit code: -1 means the program was ended by a signal, including
    // the kill after a timeout.
    int code = -1;
    std::string out, err;
  };
  struct RunOptions {
    std::vector<std::pair<std::string, std::string>> env;
    fs::path readOnly;  // made read-only for the program, in a private mount namespace
  };
  // Runs the installed program once and waits for its end. Output goes to files, not pipes, so a
  // long text cannot block the child while the parent only waits; both files are truncated first,
  // so the outcome holds this run's text alone.
  Outcome Run(const std::vector<std::string>& args, const RunOptions& o = {}) {
    const fs::path outFile = tmp() / "stdout.txt", errFile = tmp() / "stderr.txt";
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(out, 1);
      ::dup2(err, 2);
      if (!o.readOnly.empty()) {
        const char* dir = o.readOnly.c_str();
        // The order matters. The child first gets its own mount table, then cuts propagation so
        // that nothing below reaches the rest of the machine. The folder is bound onto itself to
        // become a mount point, and only then can a remount make it alone read-only. A bind mount
        // ignores the read-only flag on its first call, hence the second one.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(dir, dir, nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(nullptr, dir, nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
          ::_exit(kNoNamespace);
      }
      // A desktop session's runtime folder, so that the toolkit has nothing to say about it.
      std::vector<std::string> env{"XDG_RUNTIME_DIR=" + (tmp() / "run").string()};
      for (const auto& [k, v] : o.env) env.push_back(k + "=" + v);
      mwtest::ExecInstalledProgram(install_ / "zelkora", args, tmp() / "xdg", env);
    }
    int status = 0;
    const auto start = std::chrono::steady_clock::now();
    // With WNOHANG the call returns 0 while the child runs and its pid once it has ended, so the
    // loop can watch the time limit between naps of 20 ms.
    while (::waitpid(pid, &status, WNOHANG) != pid) {
      if (std::chrono::steady_clock::now() - start > std::chrono::seconds(120)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        // This failure does not leave the function, so the caller still gets the output written up
        // to the kill, for its messages.
        ADD_FAILURE() << "the program did not end in time";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Outcome r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = Slurp(outFile);
    r.err = Slurp(errFile);
    return r;
  }
  // The archived log of the last run, its entries' texts joined.
  std::string LastLog() const {
    // Each entry ends with a newline, so a search for a phrase cannot match across the end of one
    // entry and the start of the next.
    std::string log;
    for (const auto& m : ztest::ReadZipMembers(home() / "data" / "Logs.zip"))
      for (const ztest::LogEntry& e : ztest::ParseLogEntries(m.second)) log += e.text + "\n";
    return log;
  }

  fs::path install_, tree_, reports_;
  // Output of the latest Python call. Tests stream it after the comparison that made the call, so
  // a failure shows the text of that same call.
  std::string pyOut_;
};

// One folder of the tree whose name is not UTF-8, holding members of sets.
fs::path BadFolder(const fs::path& tree) { return tree / "bad\xff"; }

TEST_F(ScriptAuthorTest, EveryExportGivesBackEverySetOfJdupesExactly) {
  SaveSearchProfile(u"Hostile", {tree_});
  // Every item into the four formats.
  Outcome r = Run({"Profile=Hostile", "AutoStart=yes", "Sort=pathfilename", "Export0=" + Report("all.csv"),
                   "SelectCol=all", "Export1=" + Report("all.html"), "Export2=" + Report("all.xml"), "AutoClose=yes"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The folder to select and the report's folder are named by bytes that are not UTF-8.
  fs::create_directories(reports_ / "r\xFE");
  const std::string selected = (reports_ / "r\xFE" / "bad.csv").string();
  // The place of the arguments counts: Export0 stands before SelectDir and is checked against all
  // the sets, while Export1 stands after it and is checked against the selection alone.
  r = Run({"Profile=Hostile", "AutoStart=yes", "Export0=" + Report("all.json"), "SelectDir=" + BadFolder(tree_).string(),
           "Export1=" + selected, "AutoClose=yes"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Python({"exports", Sets(), Report("all.csv"), Report("all.html"), Report("all.xml"), Report("all.json")}), 0)
      << pyOut_;
  // SelectDir named by bytes that are not UTF-8 selects exactly what lies below that folder.
  EXPECT_EQ(Python({"selected", Sets(), BadFolder(tree_).string(), selected}), 0) << pyOut_;
}

TEST_F(ScriptAuthorTest, ExitCodesAndStderrLines) {
  const fs::path gone1 = tmp() / "gone one", gone2 = tmp() / "gone, two";
  fs::create_directories(gone1);
  fs::create_directories(gone2);
  SaveSearchProfile(u"Hostile", {tree_});
  SaveSearchProfile(u"Missing", {tree_, gone1, gone2});
  // Removed only now, after the profile has stored both folders, so the program meets places that
  // it knows but cannot find.
  fs::remove(gone1);
  fs::remove(gone2);
  // A folder without a single file gives the search nothing to compare.
  fs::create_directories(tmp() / "empty" / "inside");
  SaveSearchProfile(u"Empty", {tmp() / "empty"});
  // An earlier report that an impossible search must leave alone.
  {
    std::ofstream(Report("old.csv"), std::ios::binary) << "the old report";
  }
  // A folder already holding the report's name makes opening it for writing fail with "Is a
  // directory".
  fs::create_directories(reports_ / "dir.csv");
  // Chatter of the toolkit: an unknown style makes Qt warn.
  RunOptions readOnly;
  // The folder is read-only just in the mounts of the child that gets these options; this process
  // and the other cases can still write there.
  readOnly.readOnly = reports_ / "ro";
  fs::create_directories(readOnly.readOnly);
  RunOptions chatter;
  chatter.env = {{"QT_STYLE_OVERRIDE", "no-such-style"}};

  struct Case {
    const char* name;
    std::vector<std::string> args;
    RunOptions options;
    int code;
    std::vector<std::string> lines;  // stderr, each a regular expression for a whole line
    std::function<void()> after;
  };
  // One pattern serves both missing folders: after "/gone" it takes anything up to the closing
  // quote, so " one" and ", two" both fit. The case lists it twice, for one line per folder,
  // whichever comes first.
  const std::string missingLine = "zelkora: warning: the place \"" + RegexEscape(tmp().string()) +
                                  "/gone[^\"]*\" of the profile \"Missing\" was not found; it is left out of the search\\.";
  // The cases share one tree and its profiles. They export but delete nothing, so each finds the
  // same sets; a case that deletes belongs in a test of its own.
  const Case cases[] = {
      {"every end action succeeds", {"Profile=Hostile", "AutoStart=yes", "Export0=" + Report("ok.json"), "AutoClose=yes"},
       {}, 0, {}, [&] { EXPECT_TRUE(fs::exists(Report("ok.json"))); }},
      {"bad command line", {"Profile=Hostile", "AutoStart=maybe"}, {}, 2,
       {"zelkora: 'AutoStart=maybe': AutoStart takes yes or no", "Try 'zelkora --help'\\."}, nullptr},
      {"missing profile", {"Profile=Nowhere", "AutoStart=yes", "AutoClose=yes"}, {}, 1,
       {"zelkora: This profile does not exist\\."}, nullptr},
      {"impossible search leaves the old report",
       {"Profile=Empty", "AutoStart=yes", "Export0=" + Report("old.csv"), "AutoClose=yes"}, {}, 1, {"zelkora: .+"},
       [&] { EXPECT_EQ(Slurp(Report("old.csv")), "the old report"); }},
      {"missing places are named, the rest is searched",
       {"Profile=Missing", "AutoStart=yes", "Export0=" + Report("missing.csv"), "AutoClose=yes"}, {}, 0,
       {missingLine, missingLine},
       [&] {
         // Given the whole tree as the selected folder, the check demands every item of the sets,
         // so the missing places must not cost any result.
         EXPECT_EQ(Python({"selected", Sets(), tree_.string(), Report("missing.csv")}), 0) << pyOut_;
         const std::string log = LastLog();
         EXPECT_NE(log.find("of the profile \"Missing\" was not found"), std::string::npos);
       }},
      {"an export onto a folder says why",
       {"Profile=Hostile", "AutoStart=yes", "Export0=" + Report("dir.csv"), "AutoClose=yes"}, {}, 1,
       {"zelkora: The export to " + RegexEscape(Report("dir.csv")) + " failed: Is a directory\\."}, nullptr},
      {"an export onto a read-only file system says why",
       {"Profile=Hostile", "AutoStart=yes", "Export0=" + Report("ro/x.csv"), "AutoClose=yes"}, readOnly, 1,
       {"zelkora: The export to " + RegexEscape(Report("ro/x.csv")) + " failed: Read-only file system\\."}, nullptr},
      {"library chatter goes to the log",
       {"Profile=Hostile", "AutoStart=yes", "AutoClose=yes"}, chatter, 0, {},
       [&] { EXPECT_NE(LastLog().find("no-such-style"), std::string::npos); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome r = Run(c.args, c.options);
    // Both conditions are needed: a case that asked for no read-only folder and still ended with
    // this code is a failure, not a reason to go on.
    if (r.code == kNoNamespace && !c.options.readOnly.empty()) continue;  // no private mount namespace here
    EXPECT_EQ(r.code, c.code) << r.err;
    const std::vector<std::string> got = Lines(r.err);
    EXPECT_EQ(got.size(), c.lines.size()) << r.err;
    // The lines are compared only when their number is right, which keeps the index inside both
    // lists; a wrong number is already reported above with the full text.
    for (size_t i = 0; i < got.size() && got.size() == c.lines.size(); ++i)
      EXPECT_TRUE(std::regex_match(got[i], std::regex(c.lines[i]))) << got[i] << "\n  expected: " << c.lines[i];
    if (c.after) c.after();
  }
}

TEST_F(ScriptAuthorTest, AlreadyRunningIsOneLine) {
  SaveSearchProfile(u"Hostile", {tree_});
  int fd = -1;
  uint32_t error = 0;
  // The test itself plays the running instance. It holds the lock during the whole run and gives
  // it back before the checks.
  ASSERT_EQ(platform::TryTakeInstanceLock(platform::InstanceLockFolder(), fd, error), platform::InstanceLockResult::Taken);
  const Outcome r = Run({"Profile=Hostile", "AutoStart=yes", "Export0=" + Report("never.csv"), "AutoClose=yes"});
  platform::ReleaseInstanceLock(fd);
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.err, "zelkora: Zelkora has already started. Only one instance at a time can be executed.\n");
  EXPECT_FALSE(fs::exists(Report("never.csv")));
}

TEST_F(ScriptAuthorTest, LastCopiesKeptAreNoFailureButARealOneIs) {
  if (::system("command -v trash-list >/dev/null") != 0) GTEST_SKIP() << "trash-cli is needed";
  SaveSearchProfile(u"Hostile", {tree_});
  // Every item asked for: each set keeps one copy, and the run says how many were kept.
  Outcome r = Run({"Profile=Hostile", "AutoStart=yes", "SelectCol=all", "RecycleBin=yes", "AutoClose=yes"});
  EXPECT_EQ(r.code, 0) << r.err;
  std::ifstream sets(Sets());
  const std::string json((std::istreambuf_iterator<char>(sets)), {});
  // Counts opening brackets: one for the outer list and one for each set, so [["a","b"],["c","d"]]
  // gives 3, and 3 - 1 = 2 sets with one kept copy each. This holds while no name in the file
  // contains a bracket.
  size_t count = 0;
  for (size_t p = 0; (p = json.find('[', p)) != std::string::npos; ++p) ++count;
  EXPECT_EQ(r.err, "zelkora: " + std::to_string(count - 1) +
                       " selected items were kept as the last copies of their groups.\n");
  EXPECT_EQ(Python({"kept", Sets(), (tmp() / "xdg").string()}), 0) << pyOut_;
}

TEST_F(ScriptAuthorTest, AFileThatCannotGoToTheTrashStillFails) {
  const fs::path locked = tmp() / "locked";
  fs::create_directories(locked / "a");
  fs::create_directories(locked / "b");
  // Two files with the same 4000 bytes form one group. Selecting all but column 1 leaves one item,
  // so the message below counts 1 and no last copy is involved.
  for (const char* n : {"a/one.bin", "b/two.bin"}) std::ofstream(locked / n, std::ios::binary) << std::string(4000, 'L');
  SaveSearchProfile(u"Locked", {locked});
  RunOptions o;
  // A read-only mount stops even root from moving the file away, which plain permission bits would
  // not.
  o.readOnly = locked;
  const Outcome r = Run({"Profile=Locked", "AutoStart=yes", "SelectCol=all-1", "RecycleBin=yes", "AutoClose=yes"}, o);
  if (r.code == kNoNamespace) GTEST_SKIP() << "no private mount namespace here to make a folder read-only";
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_EQ(r.err, "zelkora: 1 selected items were not deleted.\n");
}

}  // namespace
