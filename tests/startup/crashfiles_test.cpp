/*
 * Checks the guard that notes running searches, files in work and blocked files in the registry,
 * so that the next start can tell how the last one ended. Each TCrashFilesDefense built in a test
 * plays one program start: its constructor reads and updates what the earlier object or a child
 * process left behind. The fixture supplies two clocks the tests can set, and the registry store
 * is the state shared by all guards of a test. Real kills and crashes happen in child processes,
 * after which the store is reset before the parent looks at it.
 */
#include "startup/CrashFiles.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "foundation/ProgramFolders.h"
#include "platform/registry.h"
#include "tests/common/test_env.h"

namespace fs = std::filesystem;
using platform::Registry;

namespace {

constexpr uint32_t T0 = 1700000000;  // 2023-11-14 22:13:20 UTC

class CrashFilesTest : public ztest::HermeticTest {
 protected:
  void TearDown() override {
    platform::ResetRegistryStoreForTest();
    ztest::HermeticTest::TearDown();
  }
  // The functions read the atomics at each call, so a test moves time by assigning utc_ or local_.
  // They hold a pointer to the fixture, which outlives the guards because those are local to the
  // test body.
  TCrashClock Clock() {
    TCrashClock c;
    c.Local = [this] { return local_.load(); };
    c.Utc = [this] { return utc_.load(); };
    return c;
  }
  // With no argument this is the Crash key itself, which holds the numbers; with one it is the
  // subkey of that list.
  static UnicodeString Key(const UnicodeString& sub = {}) {
    return u"\\" + GetRegistryKey() + u"\\Crash" + (sub.empty() ? UnicodeString() : u"\\" + sub);
  }
  static std::vector<UnicodeString> Names(const UnicodeString& list) {
    Registry reg;
    // Opened without creating it, so a missing key gives the same empty result as an empty list.
    return reg.OpenKey(Key(list), false) ? reg.GetValueNames() : std::vector<UnicodeString>{};
  }
  static int32_t Int(const UnicodeString& name) {
    Registry reg;
    EXPECT_TRUE(reg.OpenKey(Key(), false));
    return reg.ReadInteger(name);
  }
  // The size matters because a black list entry carries it; the content does not.
  UnicodeString File(const std::string& name, size_t size) {
    const fs::path p = tmp() / name;
    ztest::WriteFileBytes(p, std::string(size, 'z'));
    return platform::FromUtf8(p.string());
  }
  // Local time runs one hour ahead of UTC so that a result shows which clock it came from: crash
  // mode ends at a UTC time, while list entries carry the local one.
  std::atomic<uint32_t> local_{T0 + 3600};
  std::atomic<uint32_t> utc_{T0};
};

TEST_F(CrashFilesTest, FirstRunMakesTheKeysAndEmptyReports) {
  TCrashFilesDefense guard(Clock());
  EXPECT_FALSE(guard.CrashMode());
  EXPECT_FALSE(guard.ScanWasRunning());
  EXPECT_EQ(Int(u"CrashModeUntil"), 0);
  EXPECT_EQ(Int(u"ScanRunning"), 0);
  Registry reg;
  ASSERT_TRUE(reg.OpenKey(Key(), false));
  // The value must exist as a string even before the first search.
  EXPECT_EQ(reg.GetDataType(u"LastScanParams"), platform::REG_SZ);
  EXPECT_EQ(reg.GetKeyNames(), (std::vector<UnicodeString>{u"CrashFiles", u"ProcessingFiles", u"BlackList"}));
  // The second argument picks the form: 0 underlines the headings, 1 leaves the lines out, and 2
  // gives an empty text. Lines end in CR LF.
  EXPECT_EQ(guard.GetReport(false, 0),
            u"CrashFiles:\r\n==========\r\n\r\nProcessingFiles:\r\n===============\r\n\r\nBlackList:\r\n==========\r\n");
  EXPECT_EQ(guard.GetReport(false, 1), u"CrashFiles:\r\n\r\nProcessingFiles:\r\n\r\nBlackList:\r\n");
  EXPECT_EQ(guard.GetReport(false, 2), u"");
}

TEST_F(CrashFilesTest, InterruptedSearchTurnsCrashModeOnForTwoHours) {
  {
    // The guard goes out of scope without ScanEnd. Its destructor leaves the running mark in
    // place, so to the next start this looks like a search that was cut off.
    TCrashFilesDefense guard(Clock());
    guard.ScanBegin(u"Mode=2 Dirs=/photos");
  }
  TCrashFilesDefense after(Clock());
  EXPECT_TRUE(after.ScanWasRunning());
  EXPECT_TRUE(after.CrashMode());
  // The end time is the UTC clock plus 7200 seconds, with the local hour not counted in.
  EXPECT_EQ(uint32_t(Int(u"CrashModeUntil")), T0 + 7200);
  // The constructor uses up the running mark. Otherwise each later start would report an
  // interrupted search again and push the end time further.
  EXPECT_EQ(Int(u"ScanRunning"), 0);
  EXPECT_EQ(after.GetLastScanParams(), u"Mode=2 Dirs=/photos");

  struct Restart {
    uint32_t at;
    bool crashMode;
  };
  // The end time itself is already outside: at T0 + 7199 crash mode is on, at T0 + 7200 it is off.
  for (const Restart& r : {Restart{T0 + 1, true}, Restart{T0 + 7199, true}, Restart{T0 + 7200, false},
                           Restart{T0 + 9000, false}}) {
    SCOPED_TRACE(r.at - T0);
    utc_ = r.at;
    TCrashFilesDefense again(Clock());
    EXPECT_EQ(again.CrashMode(), r.crashMode);
    EXPECT_FALSE(again.ScanWasRunning());
  }
  // Switching off clears the end time for later runs too.
  utc_ = T0 + 10;
  {
    TCrashFilesDefense g(Clock());
    // Crash mode is on again with the clock set back, which shows that the expired starts above
    // did not erase the stored end time. Only SetCrashMode(false) below does.
    ASSERT_TRUE(g.CrashMode());
    g.SetCrashMode(false);
  }
  EXPECT_EQ(Int(u"CrashModeUntil"), 0);
  TCrashFilesDefense g(Clock());
  EXPECT_FALSE(g.CrashMode());
  // A finished search leaves nothing behind.
  g.ScanBegin(u"x");
  g.ScanEnd();
  EXPECT_EQ(Int(u"ScanRunning"), 0);
  // ScanEnd empties the parameters as well, so a text found at a start belongs to a search that
  // did not finish.
  EXPECT_EQ(g.GetLastScanParams(), u"");
}

TEST_F(CrashFilesTest, BlackListKeepsExactPathsAndTheSize) {
  const UnicodeString photo = File("IMG_1.JPG", 2048);
  // The name imitates the stored form, path plus "\tsize=N". Only the last such part may be taken
  // as the size: the entry ends in "\tsize=10", and "size=7 name.png" stays in the path.
  const UnicodeString tabbed = File("odd\tsize=7 name.png", 10);
  TCrashFilesDefense guard(Clock());
  guard.AddBlackListFile(photo);
  guard.AddBlackListFile(tabbed);
  guard.AddBlackListFile(photo + u".missing");  // no size: nothing happens
  EXPECT_EQ(Names(u"BlackList"), (std::vector<UnicodeString>{photo + u"\tsize=2048", tabbed + u"\tsize=10"}));
  EXPECT_TRUE(guard.IsListed(photo));
  // A path in another case is another file and must not match.
  EXPECT_FALSE(guard.IsListed(AnsiLowerCase(photo)));
  EXPECT_TRUE(guard.IsListed(tabbed));
  EXPECT_FALSE(guard.IsListed(photo + u".missing"));
  // After a reload the paths come from the registry names, so this tests that path and size are
  // split correctly again.
  guard.ReloadLists();
  EXPECT_TRUE(guard.IsListed(photo));
  EXPECT_TRUE(guard.IsListed(tabbed));
  // The time text is the guard time (local wall clock read as UTC): T0 + 3600.
  const UnicodeString report1 = guard.GetReport(false, 1);
  // Form 1 prints the file name without its folder, then the size and the time.
  EXPECT_NE(report1.find(u"\r\nBlackList:\r\n\u21D2IMG_1.JPG\tsize=2048\t2023/11/14 23:13:20\r\n"), UnicodeString::npos)
      << platform::ToUtf8(report1);
  EXPECT_NE(report1.find(u"\u21D2odd\tsize=7 name.png\tsize=10\t"), UnicodeString::npos);
  // Form 0 prints the full path.
  const UnicodeString report0 = guard.GetReport(false, 0);
  EXPECT_NE(report0.find(u"==========\r\n\u21D2" + photo + u"\tsize=2048\t2023/11/14 23:13:20\r\n"),
            UnicodeString::npos);
}

TEST_F(CrashFilesTest, ProcessingEntriesOnlyInCrashModeAndListedOnlyAfterAReload) {
  const UnicodeString a = u"/media/A\tb.mkv";  // a tab inside the name is part of the path
  TCrashFilesDefense guard(Clock());
  // The second argument forces an entry. Without it, and with crash mode off, nothing is written.
  guard.AddProcessingFile(a, false);
  EXPECT_TRUE(Names(u"ProcessingFiles").empty());
  guard.AddProcessingFile(a, true);
  EXPECT_EQ(Names(u"ProcessingFiles"), (std::vector<UnicodeString>{a}));
  guard.RemoveProcessingFile(a, false);  // crash mode off: left alone
  EXPECT_EQ(Names(u"ProcessingFiles").size(), 1u);
  guard.SetCrashMode(true);
  guard.AddProcessingFile(u"/media/c.mkv", false);
  // Adding a processing entry changes the registry only. IsListed answers from the lists loaded
  // earlier, so a file in work is not blocked by its own entry.
  EXPECT_FALSE(guard.IsListed(a));
  EXPECT_FALSE(guard.IsListed(u"/media/c.mkv"));
  // Passing true reloads the lists before the report is made, which is why both files are listed
  // from here on.
  EXPECT_NE(guard.GetReport(true, 1).find(u"\u21D2A\tb.mkv\t"), UnicodeString::npos);
  EXPECT_TRUE(guard.IsListed(a));
  EXPECT_TRUE(guard.IsListed(u"/media/c.mkv"));
  guard.RemoveProcessingFile(u"/media/c.mkv", false);
  EXPECT_EQ(Names(u"ProcessingFiles"), (std::vector<UnicodeString>{a}));
  // A crash entry is listed at once.
  guard.AddCrashFile(u"/media/Crash.avi");
  EXPECT_TRUE(guard.IsListed(u"/media/Crash.avi"));
  EXPECT_FALSE(guard.IsListed(u"/media/crash.avi"));
}

// Linux paths that differ in case only are different files, each with its own entry.
TEST_F(CrashFilesTest, PathsDifferingInCaseOnlyAreTwoEntries) {
  // Different sizes, 5 and 7, make a mixed-up pair of black list entries visible.
  const UnicodeString upper = File("A.jpg", 5);
  const UnicodeString lower = File("a.jpg", 7);
  TCrashFilesDefense guard(Clock());
  guard.SetCrashMode(true);
  guard.AddProcessingFile(upper, false);
  guard.AddProcessingFile(lower, false);
  EXPECT_EQ(Names(u"ProcessingFiles"), (std::vector<UnicodeString>{upper, lower}));
  guard.RemoveProcessingFile(lower, false);
  EXPECT_EQ(Names(u"ProcessingFiles"), (std::vector<UnicodeString>{upper}));
  guard.AddCrashFile(upper);
  guard.AddCrashFile(lower);
  EXPECT_EQ(Names(u"CrashFiles"), (std::vector<UnicodeString>{upper, lower}));
  guard.AddBlackListFile(upper);
  guard.AddBlackListFile(lower);
  EXPECT_EQ(Names(u"BlackList"), (std::vector<UnicodeString>{upper + u"\tsize=5", lower + u"\tsize=7"}));
  // Both other lists are emptied so that the answers below can come from the black list alone.
  guard.ClearLists(kCrashListCrash | kCrashListProcessing);
  // The black list alone now blocks both, also after a reload and in the next run.
  EXPECT_TRUE(guard.IsListed(upper));
  EXPECT_TRUE(guard.IsListed(lower));
  // The entries must survive a reset of the store, so the next guard finds them by reading what
  // was saved.
  platform::ResetRegistryStoreForTest();
  TCrashFilesDefense next(Clock());
  EXPECT_TRUE(next.IsListed(upper));
  EXPECT_TRUE(next.IsListed(lower));
  // A third spelling matches neither entry, although such a file exists.
  EXPECT_FALSE(next.IsListed(File("A.JPG", 1)));
}

TEST_F(CrashFilesTest, ClearListsEmptiesTheChosenListsOnly) {
  const UnicodeString photo = File("p.jpg", 3);
  TCrashFilesDefense guard(Clock());
  guard.AddCrashFile(u"/c1");
  guard.AddProcessingFile(u"/p1", true);
  guard.AddBlackListFile(photo);
  // The lists are chosen by bits that can be combined. Clearing also reloads what remains, so /p1,
  // which was only in the registry until now, becomes listed.
  guard.ClearLists(kCrashListCrash | kCrashListBlack);
  EXPECT_TRUE(Names(u"CrashFiles").empty());
  EXPECT_TRUE(Names(u"BlackList").empty());
  EXPECT_EQ(Names(u"ProcessingFiles"), (std::vector<UnicodeString>{u"/p1"}));
  EXPECT_FALSE(guard.IsListed(u"/c1"));
  EXPECT_FALSE(guard.IsListed(photo));
  EXPECT_TRUE(guard.IsListed(u"/p1"));  // reloaded
  // The lists still take entries after being cleared.
  guard.AddCrashFile(u"/c2");
  EXPECT_EQ(Names(u"CrashFiles"), (std::vector<UnicodeString>{u"/c2"}));
  // The low three bits together; the processing list and the crash list, which still hold entries,
  // must both end up empty.
  guard.ClearLists(7);
  EXPECT_TRUE(Names(u"ProcessingFiles").empty());
  EXPECT_TRUE(Names(u"CrashFiles").empty());
}

TEST_F(CrashFilesTest, HandEditedNumbersReadAsZero) {
  { TCrashFilesDefense guard(Clock()); }
  {
    Registry reg;
    ASSERT_TRUE(reg.OpenKey(Key(), false));
    // A string where a number belongs counts as 0. Read as 1, it would look like an interrupted
    // search and turn crash mode on.
    reg.WriteString(u"ScanRunning", u"1");
    reg.DeleteValue(u"CrashModeUntil");
    ASSERT_TRUE(reg.OpenKey(Key(u"CrashFiles"), false));
    // A time that cannot be read becomes 0, which prints as the start of 1970, but the path still
    // counts as listed.
    reg.WriteString(u"/x", u"not a time");
  }
  TCrashFilesDefense guard(Clock());
  EXPECT_FALSE(guard.CrashMode());
  EXPECT_TRUE(guard.IsListed(u"/x"));
  EXPECT_NE(guard.GetReport(false, 0).find(u"\u21D2/x\t1970/01/01 00:00:00\r\n"), UnicodeString::npos);
}

// A run killed in the middle of a search.
ZTEST_CHILD(CrashFilesDiesDuringASearch) {
  const char* file = std::getenv("ZELKORA_CRASH_GUARD_FILE");
  // The exit codes tell the failures apart: 2 for a missing variable, 4 for a failed signal to the
  // parent.
  if (!file) return 2;
  TCrashFilesDefense guard;
  // Needed before the entry below, which is not forced and would be dropped with crash mode off.
  guard.SetCrashMode(true);
  guard.ScanBegin(u"killed search");
  guard.AddProcessingFile(platform::FromUtf8(file), false);
  const char ack = 1;
  // One byte on descriptor 3 tells the parent that the entries are written. The child then waits
  // to be killed, so the kill cannot come before there is something to find.
  if (::write(3, &ack, 1) != 1) return 4;
  for (;;) ::pause();
}

// A kill from outside says nothing about the file in work: crash mode comes on, but the file is
// neither listed nor kept on the processing list. A crash of its own lists it.
TEST_F(CrashFilesTest, KilledSearchLeavesCrashModeButBlamesNoFile) {
  const std::string file = (tmp() / "Decoder Killer.MKV").string();
  ASSERT_TRUE(ztest::SpawnChildAndKillAtItsSignal("CrashFilesDiesDuringASearch",
                                       {"ZELKORA_HOME=" + home().string(), "ZELKORA_CRASH_GUARD_FILE=" + file}));
  platform::ResetRegistryStoreForTest();
  // Checked before the next guard is built: the child did leave its entry, so the empty list
  // further down is the work of the constructor.
  ASSERT_EQ(Names(u"ProcessingFiles"), (std::vector<UnicodeString>{platform::FromUtf8(file)}));
  TCrashFilesDefense next(Clock());
  EXPECT_TRUE(next.ScanWasRunning());
  EXPECT_TRUE(next.CrashMode());
  EXPECT_FALSE(next.PreviousRunCrashed());
  // Counted from the clock of this guard, in place of the end time the child stored.
  EXPECT_EQ(uint32_t(Int(u"CrashModeUntil")), T0 + 7200);
  EXPECT_FALSE(next.IsListed(platform::FromUtf8(file)));
  EXPECT_TRUE(Names(u"ProcessingFiles").empty());
  EXPECT_TRUE(Names(u"CrashFiles").empty());
  EXPECT_EQ(next.GetLastScanParams(), u"killed search");
}

// The same run crashing by itself (a fatal signal) while the file is in work.
ZTEST_CHILD(CrashFilesCrashesDuringASearch) {
  const char* file = std::getenv("ZELKORA_CRASH_GUARD_FILE");
  if (!file) return 2;
  TCrashFilesDefense guard;
  guard.SetCrashMode(true);
  guard.ScanBegin(u"crashed search");
  guard.AddProcessingFile(platform::FromUtf8(file), false);
  ::raise(SIGSEGV);
  // Reached only if raise returns, that is, if the signal did not end the process.
  return 3;
}

TEST_F(CrashFilesTest, ACrashOfItsOwnMovesTheFilesInWorkToTheCrashList) {
  const std::string file = (tmp() / "Decoder Killer.MKV").string();
  const int pid = ztest::SpawnChild("CrashFilesCrashesDuringASearch",
                                    ztest::EnvForFatalSignalChild({"ZELKORA_HOME=" + home().string(),
                                                                   "ZELKORA_CRASH_GUARD_FILE=" + file}));
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // The child must really die of SIGSEGV; a normal exit with 2 or 3 fails here. That distinguishes
  // this case from the kill above and is what puts the blame on the file.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status;
  platform::ResetRegistryStoreForTest();
  TCrashFilesDefense next(Clock());
  EXPECT_TRUE(next.PreviousRunCrashed());
  // One file was in work, so one entry moves; the processing list is empty afterwards.
  EXPECT_EQ(next.MovedToCrashList(), 1);
  EXPECT_TRUE(next.IsListed(platform::FromUtf8(file)));
  EXPECT_EQ(Names(u"CrashFiles"), (std::vector<UnicodeString>{platform::FromUtf8(file)}));
  EXPECT_TRUE(Names(u"ProcessingFiles").empty());
  // The mark is used up: the start after this one blames nothing more.
  next.AddProcessingFile(u"/later.mkv", true);
  TCrashFilesDefense after(Clock());
  EXPECT_FALSE(after.PreviousRunCrashed());
  EXPECT_FALSE(after.IsListed(u"/later.mkv"));
  EXPECT_TRUE(after.IsListed(platform::FromUtf8(file)));
}

TEST_F(CrashFilesTest, ThreadsAddRemoveAndTestWhileTheListsReload) {
  TCrashFilesDefense guard(Clock());
  guard.SetCrashMode(true);
  std::atomic<bool> stop{false};
  std::vector<std::thread> workers;
  // Every thread uses paths of its own, so the final content is known however the calls
  // interleave.
  for (int t = 0; t < 8; ++t)
    workers.emplace_back([&, t] {
      for (int i = 0; i < 150; ++i) {
        const UnicodeString p = u"/w" + IntToStr(t) + u"/f" + IntToStr(i);
        guard.AddProcessingFile(p, false);
        // The answer is ignored because it depends on timing; the call is there to read the lists
        // while others change them.
        guard.IsListed(p);
        if (i % 10 == 0) guard.AddCrashFile(p + u".crash");
        guard.RemoveProcessingFile(p, false);
      }
    });
  std::thread reader([&] {
    // Reloads and reports run against the workers the whole time, with a short pause so they get
    // their turn.
    while (!stop) {
      guard.ReloadLists();
      guard.GetReport(false, 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  // The workers are joined before stop is set, which keeps the reader active until the last change
  // is made.
  for (auto& w : workers) w.join();
  stop = true;
  reader.join();
  EXPECT_TRUE(Names(u"ProcessingFiles").empty());
  // Each thread adds a crash entry for i = 0, 10, ... 140, which is 15 entries, and 8 threads make
  // 120. A lost update would show as a smaller number.
  EXPECT_EQ(Names(u"CrashFiles").size(), 8u * 15u);
  guard.ReloadLists();
  // The path with 140 is the last crash entry of each thread.
  for (int t = 0; t < 8; ++t) EXPECT_TRUE(guard.IsListed(u"/w" + IntToStr(t) + u"/f140.crash"));
}

}  // namespace
