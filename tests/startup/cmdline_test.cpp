/*
 * Feeds argument lists to ParseCommandLine and compares the exit code, the filled record and the
 * output texts with the expected ones, then starts the real program to see that the same texts and
 * codes leave the process. The fixture makes its temporary folder the working directory, so
 * relative paths in the arguments turn into absolute paths the tests can predict. Describe
 * flattens the record into one line, which lets one table cover accepted, refused and help cases
 * alike.
 */
#include "startup/CmdLine.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/common/test_env.h"

namespace fs = std::filesystem;

namespace {

// The fields that differ from a cleared record, in record order.
std::string Describe(const TCmdLineOptions& o) {
  // The order is that of the record and not of the arguments: "SortDesc=yes" followed by
  // "Sort=filesize" reads back as "Sort=filesize SortDesc=1". CommandLine is not listed here and
  // has its own test.
  std::string out;
  auto add = [&](const char* name, const std::string& v) { out += (out.empty() ? "" : " ") + std::string(name) + "=" + v; };
  // Converted with ToNativeName, so bytes that are not valid UTF-8 come back unchanged and can be
  // compared with the argument.
  auto text = [&](const char* name, const UnicodeString& v) { if (!v.empty()) add(name, platform::ToNativeName(v)); };
  auto flag = [&](const char* name, bool v) { if (v) add(name, "1"); };
  // Only zero counts as unset, so the negative values of SelectCol and WindowState are shown.
  auto num = [&](const char* name, int32_t v) { if (v) add(name, std::to_string(v)); };
  flag("Uninstall", o.Uninstall);
  text("Profile", o.Profile);
  text("Export0", o.Export0);
  text("Export1", o.Export1);
  text("Export2", o.Export2);
  text("Sort", o.Sort);
  flag("SearchDuplFolders", o.SearchDuplFolders);
  flag("SortDesc", o.SortDesc);
  text("SelectDir", o.SelectDir);
  num("SelectCol", o.SelectCol);
  flag("HideFilesAll", o.HideFilesAll);
  flag("SelectInv", o.SelectInv);
  flag("DeleteSelected", o.DeleteSelected);
  flag("RecycleBin", o.RecycleBin);
  flag("AutoStart", o.AutoStart);
  flag("AutoClose", o.AutoClose);
  num("WindowState", o.WindowState);
  return out;
}

class CmdLineTest : public ztest::HermeticTest {
 protected:
  void SetUp() override {
    ztest::HermeticTest::SetUp();
    oldCwd_ = fs::current_path();
    // These folders are the valid targets of the table: "out" for exports, "Photos" for SelectDir,
    // and a name that is not UTF-8 for the byte-exact rows. "nowhere" and "out/none" are left out
    // on purpose, because their rows expect a refusal.
    fs::create_directories(tmp() / "out");
    fs::create_directories(tmp() / "Photos");
    fs::create_directories(tmp() / "b\xFF\xFEz");
    fs::current_path(tmp());
  }
  void TearDown() override {
    // The working directory belongs to the whole process, so it is put back before the base class
    // tears down, and later tests start where this one did.
    fs::current_path(oldCwd_);
    ztest::HermeticTest::TearDown();
  }
  fs::path oldCwd_;
};

// One row of the table. The fields text has the format of Describe and is empty in each help and
// error row, which requires the parser to hand back a cleared record there and not a half-filled
// one.
struct Case {
  std::vector<std::string> args;
  std::string fields;  // on success
  int exitCode;        // -1 go on, 0 help, 2 error
  std::string err;     // the first line on stderr ("" for none)
};

// Covers accepted values first, then refusals, then arguments that are not UTF-8, and last the
// help switches. Option names and fixed values are matched by case, while the ending .CSV is
// accepted as written. A repeated option keeps its first value and only warns, so its exit code
// stays -1. Help wins over an unknown option given before it.
TEST_F(CmdLineTest, ArgumentTable) {
  const std::string t = tmp().string();
  const std::string jp = "\xE5\x86\x99\xE7\x9C\x9F \xE2\x80\x94 \xF0\x9F\x93\xB7";  // 写真 — 📷
  // Values worth knowing: an argument is split at its first '=', so "Profile=Uninstall=yes" is a
  // profile named "Uninstall=yes". One outer pair of quotes is removed and inner quotes stay.
  // SelectCol=all becomes 2147483647, the largest 32-bit integer, and all-1 becomes -1.
  // RecycleBin=yes also sets DeleteSelected. Paths are made absolute and tidied, so
  // "./out/../out/c.json" ends as "/out/c.json" below the temporary folder.
  const Case cases[] = {
      {{}, "", -1, ""},
      {{"Profile=\"Photos\"", "AutoStart=yes", "AutoClose=yes"}, "Profile=Photos AutoStart=1 AutoClose=1", -1, ""},
      {{"Profile=Photos"}, "Profile=Photos", -1, ""},
      {{"Profile=Uninstall=yes"}, "Profile=Uninstall=yes", -1, ""},
      {{"Profile=\"a \"quoted\" name\""}, "Profile=a \"quoted\" name", -1, ""},
      {{"Profile=" + jp}, "Profile=" + jp, -1, ""},
      {{"Profile=P", "SortDesc=yes", "Sort=filesize"}, "Profile=P Sort=filesize SortDesc=1", -1, ""},
      {{"Profile=P", "SelectCol=all"}, "Profile=P SelectCol=2147483647", -1, ""},
      {{"Profile=P", "SelectCol=all-1", "RecycleBin=yes"},
       "Profile=P SelectCol=-1 DeleteSelected=1 RecycleBin=1", -1, ""},
      {{"Profile=P", "SelectInv=yes", "RecycleBin=no"}, "Profile=P SelectInv=1", -1, ""},
      {{"WindowState=maximized"}, "WindowState=1", -1, ""},
      {{"WindowState=minimized", "Uninstall=yes"}, "Uninstall=1 WindowState=-1", -1, ""},
      {{"AutoStart=no"}, "", -1, ""},
      {{"Profile=P", "Export0=out/a.CSV", "Export1=" + t + "/out/b.html", "Export2=./out/../out/c.json"},
       "Profile=P Export0=" + t + "/out/a.CSV Export1=" + t + "/out/b.html Export2=" + t + "/out/c.json", -1, ""},
      {{"Profile=P", "Export0=out/first.csv", "Export0=out/second.xml"}, "Profile=P Export0=" + t + "/out/first.csv",
       -1, "zelkora: warning: 'Export0=out/second.xml' ignored; the first Export0 holds ('Export0=out/first.csv')"},
      {{"Profile=P", "SelectDir=Photos", "SelectInv=yes"}, "Profile=P SelectDir=" + t + "/Photos SelectInv=1", -1, ""},
      {{"-platform", "offscreen", "Profile=P", "-style=Fusion", "-reverse"}, "Profile=P", -1, ""},
      {{"Bogus=1"}, "", 2, "zelkora: unknown option 'Bogus=1'"},
      {{"Photos"}, "", 2, "zelkora: unknown option 'Photos'"},
      {{"Profile=P", "autostart=yes"}, "", 2,
       "zelkora: unknown option 'autostart=yes'; did you mean 'AutoStart=yes'?"},
      {{"Profile=P", "AutoStart=yesterday"}, "", 2, "zelkora: 'AutoStart=yesterday': AutoStart takes yes or no"},
      {{"Profile=P", "AutoStart=Yes"}, "", 2, "zelkora: 'AutoStart=Yes': AutoStart takes yes or no"},
      {{"Profile=\"\""}, "", 2, "zelkora: 'Profile=\"\"': Profile needs a value"},
      {{"Profile=P", "Export1="}, "", 2, "zelkora: 'Export1=': Export1 needs a file"},
      {{"Profile=P", "SelectDir="}, "", 2, "zelkora: 'SelectDir=': SelectDir needs a folder"},
      {{"Profile=P", "Sort=FileSize"}, "", 2,
       "zelkora: 'Sort=FileSize': the sort key must be one of filesize, filedate, fileext, pathfilename, "
       "filename, quality, bitrate, duration, rate, dimension"},
      {{"Profile=P", "SelectCol=ALL"}, "", 2, "zelkora: 'SelectCol=ALL': SelectCol takes all or all-1"},
      {{"WindowState=Maximized"}, "", 2, "zelkora: 'WindowState=Maximized': WindowState takes minimized or maximized"},
      {{"Profile=P", "Export0=out/a.htm"}, "", 2,
       "zelkora: 'Export0=out/a.htm': the export file must end in .csv, .html, .xml or .json"},
      {{"Profile=P", "Export0=nowhere/a.csv"}, "", 2,
       "zelkora: 'Export0=nowhere/a.csv': the folder '" + t + "/nowhere' does not exist"},
      {{"Profile=P", "SelectDir=out/none"}, "", 2, "zelkora: 'SelectDir=out/none': '" + t + "/out/none' is not a folder"},
      {{"AutoStart=yes"}, "", 2, "zelkora: 'AutoStart=yes' needs a Profile"},
      {{"SelectCol=all", "AutoClose=yes"}, "", 2, "zelkora: 'SelectCol=all' needs a Profile"},
      {{"Uninstall=yes", "Profile=P"}, "", 2,
       "zelkora: 'Uninstall=yes' takes no other option but WindowState ('Profile=P' given)"},
      {{"Profile=P", "RecycleBin=yes"}, "", 2,
       "zelkora: 'RecycleBin=yes' needs SelectCol, SelectDir or SelectInv to choose what goes to the Trash"},
      // Arguments are bytes: names that are not UTF-8 come through exactly.
      {{"Profile=\xFF\xFEx"}, "Profile=\xFF\xFEx", -1, ""},
      {{"Profile=\xC0\xAF", "SelectDir=b\xFF\xFEz", "SelectInv=yes"},
       "Profile=\xC0\xAF SelectDir=" + t + "/b\xFF\xFEz SelectInv=1", -1, ""},
      {{"Profile=\xED\xA0\x80", "Export1=b\xFF\xFEz/\xE5\x86.csv"},
       "Profile=\xED\xA0\x80 Export1=" + t + "/b\xFF\xFEz/\xE5\x86.csv", -1, ""},
      // Messages show those bytes escaped.
      {{"Profile=P", "SelectDir=\xE5\x86"}, "", 2, "zelkora: 'SelectDir=\\xE5\\x86': '" + t + "/\\xE5\\x86' is not a folder"},
      {{"Bogus=1", "--help"}, "", 0, ""},
      {{"-h"}, "", 0, ""},
  };
  for (const Case& c : cases) {
    // The brackets show in a failure message where one argument ends and the next begins.
    std::string joined;
    for (const std::string& a : c.args) joined += "[" + a + "]";
    SCOPED_TRACE(joined);
    TCmdLineOptions o;
    // Planted so that a parser which does not clear the record shows up as "Profile=stale" in
    // Describe.
    o.Profile = u"stale";
    const sCmdLineResult r = ParseCommandLine(c.args, o);
    EXPECT_EQ(r.ExitCode, c.exitCode);
    EXPECT_EQ(Describe(o), c.fields);
    // With no newline, find gives npos and substr returns the whole text, so an empty Err compares
    // equal to "".
    const std::string firstErr = r.Err.substr(0, r.Err.find('\n'));
    EXPECT_EQ(firstErr, c.err);
    if (c.exitCode == 2) {
      // What follows the first line must be exactly the hint, so a refusal prints two lines and
      // nothing on stdout.
      EXPECT_EQ(r.Err.substr(r.Err.find('\n') + 1), "Try 'zelkora --help'.\n");
      EXPECT_TRUE(r.Out.empty());
    }
    if (c.exitCode == 0) {
      EXPECT_EQ(r.Out, CommandLineUsage());
    }
  }
}

TEST_F(CmdLineTest, CommandLineTextAndToolkitArguments) {
  TCmdLineOptions o;
  const sCmdLineResult r =
      ParseCommandLine({"-platform", "offscreen", "Profile=My Photos", "Export0=out/say \"hi\".csv"}, o);
  ASSERT_EQ(r.ExitCode, -1) << r.Err;
  // An argument with a space is put in quotes as a whole, and quotes inside it get a backslash;
  // "-platform" and "offscreen" stay bare.
  EXPECT_EQ(platform::ToUtf8(o.CommandLine),
            "-platform offscreen \"Profile=My Photos\" \"Export0=out/say \\\"hi\\\".csv\"");
  // Both the switch and its separate value are handed on, in their original order.
  EXPECT_EQ(r.ToolkitArgs, (std::vector<std::string>{"-platform", "offscreen"}));
}

TEST_F(CmdLineTest, UsageNamesEveryOptionAndTheExitCodes) {
  const std::string u = CommandLineUsage();
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test.
  EXPECT_EQ(u.rfind("Usage: zelkora [Name=value]...\n", 0), 0u);
  // End-of-search options in running order.
  size_t at = u.find("At the end of the search");
  // Each search begins at the previous hit, so the names must appear in this order. If the heading
  // is missing, the start is npos and the first search already fails.
  for (const char* name : {"SearchDuplFolders=", "HideFilesAll=", "Sort=", "SortDesc=", "Export0=", "SelectDir=",
                           "SelectCol=", "SelectInv=", "Export1=", "RecycleBin=", "Export2=", "AutoClose="}) {
    // The two leading spaces pick the indented entry and not a mention in running text, such as
    // the sample command, where one space separates the options.
    const size_t next = u.find(std::string("  ") + name, at);
    ASSERT_NE(next, std::string::npos) << name;
    at = next;
  }
  for (const char* code : {"\n  0  done: ", "\n  1  failed: ", "\n  2  bad command line: ", "\n  3  already running: "})
    EXPECT_NE(u.find(code), std::string::npos) << code;
  EXPECT_NE(u.find("zelkora Profile=\"Photos\" AutoStart=yes SelectCol=all-1 Export1=\"$HOME/dupes.csv\" "
                   "RecycleBin=yes AutoClose=yes"),
            std::string::npos);
}

// The real program.
struct ProgramRun {
  // The exit status, or -1 when the program did not exit normally, for instance because a signal
  // ended it.
  int code;
  std::string out;
  std::string err;
};

ProgramRun RunProgram(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {ZELKORA_BINARY};
  for (const std::string& a : args) argv.push_back(a);
  // Two pipes keep stdout and stderr apart, since the tests check which of them a text goes to.
  int outPipe[2], errPipe[2];
  EXPECT_EQ(::pipe(outPipe), 0);
  EXPECT_EQ(::pipe(errPipe), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(outPipe[1], 1);
    ::dup2(errPipe[1], 2);
    // The pointers refer to the strings in argv, which stay alive until execv has replaced the
    // process image.
    std::vector<char*> cargv;
    for (std::string& a : argv) cargv.push_back(a.data());
    // execv needs a null pointer at the end of the list. It returns only on failure, and
    // _exit(127) then ends the child at once, so it cannot go on running the tests as a second
    // copy.
    cargv.push_back(nullptr);
    ::execv(cargv[0], cargv.data());
    ::_exit(127);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  // Reads until end of file, which comes only when no process holds the write end open. That is
  // why the parent closes its own copies first.
  auto drain = [](int fd) {
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) s.append(buf, size_t(n));
    ::close(fd);
    return s;
  };
  ProgramRun r;
  // Both pipes are read before waitpid, because a child blocked on a full pipe would not exit
  // while the parent waits for it.
  r.out = drain(outPipe[0]);
  r.err = drain(errPipe[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

TEST_F(CmdLineTest, ProgramPrintsHelpAndRefusesBadOptionsBeforeTouchingDisk) {
  const ProgramRun help = RunProgram({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.out, CommandLineUsage());
  EXPECT_TRUE(help.err.empty());

  const ProgramRun bad = RunProgram({"Bogus=1"});
  EXPECT_EQ(bad.code, 2);
  // The full text is compared here, hint line included, since the table test checks the parser's
  // strings but not what the process prints.
  EXPECT_EQ(bad.err, "zelkora: unknown option 'Bogus=1'\nTry 'zelkora --help'.\n");
  EXPECT_TRUE(bad.out.empty());
  // Parsing must be settled before the program creates anything in its home folder, for help as
  // well as for a refused option.
  EXPECT_TRUE(fs::is_empty(home())) << "the program left files in ZELKORA_HOME";
}

}  // namespace
