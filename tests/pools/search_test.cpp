// Whole identical-files searches over generated trees, against a content oracle of the test's
// own and against jdupes; pause, stop and a worker that dies.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>

#include "foundation/ProgramFolders.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/thread.h"
#include "pools/ScanFileX.h"
#include "scan/GroupPool.h"
#include "scan/ScanItem.h"
#include "tests/common/folder_search.h"
#include "cachedb/DBLite.h"
#include "mainwindow/Main.h"
#include "startup/CrashFiles.h"
#include "cachedb/DBLiteFormat.h"
#include "media/IdCards.h"
#include "tests/pools/pools_fixture.h"
#include "tests/scan/scan_fixture.h"

using namespace pooltest;
namespace fs = std::filesystem;

namespace {

using TInode = std::pair<uint64_t, uint64_t>;
using TInodeGroups = std::set<std::set<TInode>>;

TInode InodeOf(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return {0, 0};
  return {uint64_t(st.st_dev), uint64_t(st.st_ino)};
}

bool HiddenBelow(const fs::path& p, const fs::path& root) {
  for (const auto& part : p.lexically_relative(root))
    if (!part.empty() && part.string()[0] == '.' && part != "." && part != "..") return true;
  return false;
}

// Files of equal bytes, as sets of files (a file is its inode): regular files reached without
// following links, not empty, readable, hidden ones only when asked, minus `without`.
TInodeGroups Oracle(const fs::path& root, bool hidden, const std::set<std::string>& without = {}) {
  std::map<std::string, std::set<TInode>> byContent;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied);
       it != fs::recursive_directory_iterator(); ++it) {
    const fs::path p = it->path();
    if (!hidden && HiddenBelow(p, root)) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file() || it->is_symlink() || fs::file_size(p) == 0) continue;
    if (without.count(p.filename().string())) continue;
    if (::access(p.c_str(), R_OK) != 0) continue;
    byContent[ReadBytes(p)].insert(InodeOf(p));
  }
  TInodeGroups out;
  for (auto& [bytes, files] : byContent)
    if (files.size() >= 2) out.insert(files);
  return out;
}

// The result's groups as sets of files; a group holding one file twice is a fault.
TInodeGroups AsInodes(const std::vector<std::vector<UnicodeString>>& groups, bool* twice = nullptr) {
  TInodeGroups out;
  for (const auto& g : groups) {
    std::set<TInode> files;
    for (const UnicodeString& p : g)
      if (!files.insert(InodeOf(platform::ToUtf8(p))).second && twice) *twice = true;
    out.insert(files);
  }
  return out;
}

// A tree with every class of near and true duplicates, and `random` more files of log-spread
// sizes, a quarter of them in sets of two to five copies.
void MakeTree(const fs::path& t, int32_t random, uint32_t seed, bool hardLinks) {
  const std::string base = Pattern(5000, 1);
  std::string other = base;
  other[0] = char(other[0] ^ 1);
  WriteBytes(t / "sizes" / "a1", base);
  WriteBytes(t / "sizes" / "a2", other);  // same size, another head
  std::string tail = base;
  tail[4500] = char(tail[4500] ^ 1);
  WriteBytes(t / "head" / "b1", base);
  WriteBytes(t / "head" / "b2", tail);  // same head, differs after it
  WriteBytes(t / "head" / "b3", base);
  const std::string c = Pattern(70000, 2);
  std::string lastByte = c;
  lastByte.back() = char(lastByte.back() ^ 1);
  WriteBytes(t / "last" / "c1", c);
  WriteBytes(t / "last" / "c2", lastByte);
  WriteBytes(t / "last" / "c3", c);
  WriteBytes(t / "edge" / "d4096_1", Pattern(4096, 3));
  WriteBytes(t / "edge" / "d4096_2", Pattern(4096, 3));
  WriteBytes(t / "edge" / "d4097_1", Pattern(4097, 4));
  WriteBytes(t / "edge" / "d4097_2", Pattern(4097, 4));
  std::string e4097 = Pattern(4097, 4);
  e4097[4096] = char(e4097[4096] ^ 1);
  WriteBytes(t / "edge" / "d4097_3", e4097);
  WriteBytes(t / "zero" / "z1", "");
  WriteBytes(t / "zero" / "z2", "");
  const std::string big = Pattern(3 * 1048576 + 4097, 5);
  std::string bigEdge = big;
  bigEdge[1048576] = char(bigEdge[1048576] ^ 1);
  WriteBytes(t / "big" / "f1", big);
  WriteBytes(t / "big" / "f2", big);
  WriteBytes(t / "big" / "f3", bigEdge);
  WriteBytes(t / ".hid" / "e1", base);
  WriteBytes(t / "sizes" / ".e2", other);
  fs::create_symlink(t / "last" / "c1", t / "last" / "link_to_c1");
  fs::create_directory_symlink(t / "head", t / "linkdir");
  mkfifo((t / "last" / "fifo").c_str(), 0600);
  if (hardLinks) {
    WriteBytes(t / "hl" / "h1", Pattern(777, 6));
    fs::create_hard_link(t / "hl" / "h1", t / "hl" / "h2");
    // Linked content with a further copy.
    WriteBytes(t / "hl" / "g1", Pattern(9999, 7));
    fs::create_hard_link(t / "hl" / "g1", t / "hl" / "g2");
    WriteBytes(t / "hl" / "g3", Pattern(9999, 7));
  }
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> logSize(0.0, std::log(200000.0));
  int32_t made = 0;
  for (int32_t n = 0; made < random; ++n) {
    const size_t size = size_t(std::exp(logSize(rng)));
    const bool set = rng() % 4 == 0;
    const int32_t copies = set ? 2 + int32_t(rng() % 4) : 1;
    const std::string bytes = Pattern(size, seed * 100000 + uint32_t(n));
    for (int32_t k = 0; k < copies && made < random; ++k, ++made)
      WriteBytes(t / ("r" + std::to_string(rng() % 20)) / ("s" + std::to_string(rng() % 5)) /
                     ("f" + std::to_string(n) + "_" + std::to_string(k) + ".bin"),
                 bytes);
  }
}

sScanParams Params(int32_t threads, bool hidden) {
  sScanParams p;
  p.NumMaxThread = threads;
  p.ScanHiddenFiles = p.ScanHiddenFolders = hidden ? 1 : 0;
  return p;
}

}  // namespace

class IdenticalSearch : public WithDb {
 protected:
  fs::path Root() const { return tmp() / "tree"; }
  ztest::sFolderSearchResult Run(const sScanParams& p, const ztest::sFolderSearchOptions& o = {}) {
    return ztest::RunFolderSearch(ztest::IdenticalFilesCriteria(), p, {U(Root())}, o);
  }
  void ExpectEnded(const ztest::sFolderSearchResult& r) {
    EXPECT_FALSE(r.TimedOut);
    EXPECT_EQ(r.PrepareStatus, 0);
    EXPECT_EQ(r.FinalState, ssEnded);
    EXPECT_EQ(r.EndReports, (std::vector<int32_t>{6}));
    EXPECT_TRUE(r.Faults.empty());
    EXPECT_EQ(r.Done, r.Total);
  }
};

TEST_F(IdenticalSearch, GroupsMatchTheOracleForEveryAlgorithmAndThreadCount) {
  MakeTree(Root(), 200, 11, true);
  WriteBytes(Root() / "locked" / "n1", Pattern(3000, 8));
  WriteBytes(Root() / "locked" / "n2", Pattern(3000, 8));
  WriteBytes(Root() / "locked" / "n3", Pattern(3000, 8));
  fs::permissions(Root() / "locked" / "n2", fs::perms::none);
  for (const bool hidden : {false, true}) {
    const TInodeGroups expected = Oracle(Root(), hidden);
    for (int32_t algo = 1; algo <= 4; ++algo) {
      OpenDb(algo);
      for (int32_t threads : {1, 8}) {
        SCOPED_TRACE(testing::Message() << "hidden " << hidden << " algorithm " << algo << " threads " << threads);
        const auto r = Run(Params(threads, hidden));
        ExpectEnded(r);
        bool twice = false;
        EXPECT_EQ(AsInodes(r.Groups, &twice), expected);
        EXPECT_FALSE(twice);
      }
    }
  }
  fs::permissions(Root() / "locked" / "n2", fs::perms::owner_all);
}

TEST_F(IdenticalSearch, AStaleCachedChecksumNeverGroupsDifferentFiles) {
  const std::string bytes = Pattern(50000, 3);
  WriteBytes(Root() / "x1", bytes);
  WriteBytes(Root() / "x2", bytes);
  WriteBytes(Root() / "x3", Pattern(100, 1));
  auto r = Run(Params(2, false));
  ExpectEnded(r);
  EXPECT_EQ(AsInodes(r.Groups), Oracle(Root(), false));

  // x2 rewritten with the same size and its date put back: the cache still holds the old
  // checksums, the bytes decide.
  struct stat st {};
  ASSERT_EQ(::stat((Root() / "x2").c_str(), &st), 0);
  std::string changed = bytes;
  changed[30000] = char(changed[30000] ^ 0x40);
  WriteBytes(Root() / "x2", changed);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, (Root() / "x2").c_str(), times, 0), 0);
  r = Run(Params(2, false));
  ExpectEnded(r);
  EXPECT_TRUE(r.Groups.empty());
  // The row was corrected: a copy of the new content now groups with it at once.
  WriteBytes(Root() / "x4", changed);
  r = Run(Params(2, false));
  ExpectEnded(r);
  EXPECT_EQ(AsInodes(r.Groups), Oracle(Root(), false));
  EXPECT_EQ(r.Collisions, 0);
}

// A set of runs large enough that its byte comparisons are shared out among the workers: the
// bytes still decide, a stale cached checksum included, with any number of threads.
TEST_F(IdenticalSearch, TheBytesOfALargeSetDecideWhoeverComparesThem) {
  for (uint32_t f = 0; f < 12; ++f) {
    const std::string bytes = Pattern(900000 + 100 * f, 40 + f);
    WriteBytes(Root() / "a" / ("p" + std::to_string(f)), bytes);
    WriteBytes(Root() / "b" / ("p" + std::to_string(f)), bytes);
    if (f % 3 == 0) WriteBytes(Root() / "c" / ("p" + std::to_string(f)), bytes);
    // Same size and head, other bytes further on: another class.
    std::string near = bytes;
    near[near.size() - 7] = char(near[near.size() - 7] + 1);
    WriteBytes(Root() / "d" / ("p" + std::to_string(f)), near);
  }
  const std::string x = Pattern(950000, 77);
  WriteBytes(Root() / "a" / "x", x);
  WriteBytes(Root() / "b" / "x", x);
  for (const int32_t threads : {1, 4, 0}) {
    SCOPED_TRACE(testing::Message() << "threads " << threads);
    const auto r = Run(Params(threads, false));
    ExpectEnded(r);
    EXPECT_EQ(AsInodes(r.Groups), Oracle(Root(), false));
    EXPECT_EQ(r.Collisions, 0);
  }
  // b/x rewritten with its size and date kept: the cached checksums still match a/x's.
  struct stat st {};
  ASSERT_EQ(::stat((Root() / "b" / "x").c_str(), &st), 0);
  std::string changed = x;
  changed[600000] = char(changed[600000] ^ 0x20);
  WriteBytes(Root() / "b" / "x", changed);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, (Root() / "b" / "x").c_str(), times, 0), 0);
  const auto r = Run(Params(0, false));
  ExpectEnded(r);
  EXPECT_EQ(AsInodes(r.Groups), Oracle(Root(), false));
}

TEST_F(IdenticalSearch, PauseThenResumeKeepsTheGroups) {
  MakeTree(Root(), 150, 5, false);
  ztest::sFolderSearchOptions o;
  o.ConfigurePool = [](nsScan::TScanFileX& p) {
    p.BeforeFileHook = [](TScanItem*) { platform::Sleep(1); };
  };
  int32_t phase = 0;
  bool paused = false;
  o.Driver = [&](TScan& s) {
    if (phase == 0 && s.GetScanStatus() == ssRun) {
      s.PauseContinueClick();
      phase = 1;
    } else if (phase == 1 && s.GetScanStatus() == ssPause) {
      paused = true;
      EXPECT_EQ(s.Pools[0]->GetPausedThreadCount(), s.Pools[0]->GetThreadCount());
      s.PauseContinueClick();
      return false;
    }
    return true;
  };
  const auto r = Run(Params(4, false), o);
  EXPECT_TRUE(paused);
  ExpectEnded(r);
  EXPECT_EQ(AsInodes(r.Groups), Oracle(Root(), false));
}

TEST_F(IdenticalSearch, StopMidRunReportsOnce) {
  MakeTree(Root(), 150, 6, false);
  ztest::sFolderSearchOptions o;
  o.ConfigurePool = [](nsScan::TScanFileX& p) {
    p.BeforeFileHook = [](TScanItem*) { platform::Sleep(1); };
  };
  o.Driver = [&](TScan& s) {
    if (s.GetScanStatus() != ssRun) return true;
    s.StopClick();
    return false;
  };
  const auto r = Run(Params(4, false), o);
  EXPECT_FALSE(r.TimedOut);
  EXPECT_EQ(r.FinalState, ssAboarted);
  EXPECT_EQ(r.EndReports, (std::vector<int32_t>{4}));
  EXPECT_EQ(r.LateRecords, 0);
}

TEST_F(IdenticalSearch, StopsAtRandomMomentsNeverHang) {
  MakeTree(Root(), 40, 9, false);
  std::mt19937 rng(3);
  for (int32_t round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    const uint32_t delay = rng() % 40;
    uint64_t started = 0;
    ztest::sFolderSearchOptions o;
    o.WatchdogMs = 30000;
    o.Driver = [&](TScan& s) {
      if (started == 0) started = platform::GetTickCount64();
      if (platform::GetTickCount64() - started < delay) return true;
      // As the tab's button: Stop is offered only while the search runs.
      if (s.Controls.StopEnabled) s.StopClick();
      return false;
    };
    const auto r = Run(Params(1 + int32_t(rng() % 8), false), o);
    std::string reports;
    for (int32_t v : r.StatusReports) reports += std::to_string(v) + " ";
    ASSERT_FALSE(r.TimedOut) << "round " << round << " delay " << delay << " prepare " << r.PrepareStatus
                             << " state " << r.FinalState << " reports " << reports;
    EXPECT_TRUE(r.FinalState == ssAboarted || r.FinalState == ssEnded);
    EXPECT_EQ(r.EndReports.size(), 1u);
  }
}

TEST_F(IdenticalSearch, AWorkerThatDiesIsReplacedAndItsFileLeftOut) {
  MakeTree(Root(), 60, 7, false);
  WriteBytes(Root() / "crash" / "k1", Pattern(6000, 9));
  WriteBytes(Root() / "crash" / "k2", Pattern(6000, 9));
  WriteBytes(Root() / "crash" / "k3", Pattern(6000, 9));
  // A first search makes the rows; the worker then dies on a file whose row exists.
  ExpectEnded(Run(Params(3, false)));
  std::atomic<bool> thrown{false};
  ztest::sFolderSearchOptions o;
  o.ConfigurePool = [&](nsScan::TScanFileX& p) {
    p.BeforeFileHook = [&](TScanItem* i) {
      if (*i->Name == u"k2" && !thrown.exchange(true)) throw std::runtime_error("test crash");
    };
  };
  const auto r = Run(Params(3, false), o);
  ExpectEnded(r);
  EXPECT_EQ(r.Replacements, 1);
  ASSERT_EQ(r.CrashFiles.size(), 1u);
  EXPECT_EQ(r.CrashFiles[0], U(Root() / "crash" / "k2"));
  EXPECT_EQ(AsInodes(r.Groups), Oracle(Root(), false, {"k2"}));
  // The row of the file it held is free again.
  scantest::TWorld w(0);
  TScanItem* k2 = w.Add(U(Root() / "crash"), u"k2", 6000, 1);
  ASSERT_NE(k2->RowIdent, 0u);
  TDBLiteShared s(*Db().TF);
  EXPECT_EQ(dbl::RowLockHolder(Db().TF->RowAt(k2->RowIdent)), 0u);
}

// ---- the crash guard across runs that end in the middle of their files ----

// A search in a child process that stops in the middle of the file ZELKORA_GUARD_FILE: with
// ZELKORA_GUARD_END=kill it tells the parent (descriptor 3) and waits to be killed, once the
// file is in work (its processing entry written) when crash mode is on, else as it is taken;
// with ZELKORA_GUARD_END=crash it crashes by itself (SIGSEGV) once the file is in work.
ZTEST_CHILD(GuardedSearchEndsMidFile) {
  const char* tree = std::getenv("ZELKORA_GUARD_TREE");
  const char* file = std::getenv("ZELKORA_GUARD_FILE");
  const char* end = std::getenv("ZELKORA_GUARD_END");
  if (!tree || !file || !end) return 2;
  const bool crash = std::string(end) == "crash";
  const UnicodeString target = platform::FromUtf8(file);
  TCrashFilesDefense guard;
  if (crash) guard.SetCrashMode(true);
  CrashFilesDefense = &guard;
  guard.ScanBegin(u"guarded search");
  const auto stop = [crash] {
    if (crash) ::raise(SIGSEGV);
    const char ack = 1;
    if (::write(3, &ack, 1) != 1) std::_Exit(4);
    for (;;) ::pause();
  };
  TCrashFilesDefense::FileInWorkHookForTest = [&](const UnicodeString& path) {
    if (path == target) stop();
  };
  ztest::sFolderSearchOptions o;
  o.CrashGuard = &guard;
  const bool inWorkStop = crash || guard.CrashMode();
  o.ConfigurePool = [&](nsScan::TScanFileX& p) {
    p.BeforeFileHook = [&](TScanItem* i) {
      if (!inWorkStop && i->GetPathFilename() == target) stop();
    };
  };
  sScanParams p;
  p.NumMaxThread = 3;
  ztest::RunFolderSearch(ztest::IdenticalFilesCriteria(), p, {platform::FromUtf8(tree)}, o);
  return 3;  // the search ended: the file was never reached
}

class GuardedSearch : public IdenticalSearch {
 protected:
  void TearDown() override {
    CrashFilesDefense = nullptr;
    platform::ResetRegistryStoreForTest();
    IdenticalSearch::TearDown();
  }
  // Runs the child to its end; answers its wait status.
  int RunChild(const char* end) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    const int pid = ztest::SpawnChild("GuardedSearchEndsMidFile",
                                      ztest::EnvForFatalSignalChild({"ZELKORA_GUARD_TREE=" + Root().string(),
                                                                     "ZELKORA_GUARD_FILE=" + Target().string(),
                                                                     std::string("ZELKORA_GUARD_END=") + end}),
                                      fds[1]);
    ::close(fds[1]);
    EXPECT_GT(pid, 0);
    char ack = 0;
    if (std::string(end) == "kill") {
      EXPECT_EQ(::read(fds[0], &ack, 1), 1);
      ::kill(pid, SIGKILL);
    }
    ::close(fds[0]);
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    platform::ResetRegistryStoreForTest();
    return status;
  }
  fs::path Target() const { return Root() / "crash" / "k2"; }
  void MakeSets() {
    MakeTree(Root(), 60, 11, false);
    for (const char* k : {"k1", "k2", "k3"}) WriteBytes(Root() / "crash" / k, Pattern(6000, 9));
  }
};

// Killed from outside twice in the middle of a file, the second time in crash mode with the
// file on the processing list: nothing blames the file, and the next search finds every set.
TEST_F(GuardedSearch, OutsideKillsLeaveEveryFileInTheSearch) {
  MakeSets();
  for (int run = 0; run < 2; ++run) {
    const int status = RunChild("kill");
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  }
  {
    // The second run, in crash mode, had the file on its processing list.
    platform::Registry reg;
    ASSERT_TRUE(reg.OpenKey(u"\\" + GetRegistryKey() + u"\\Crash\\ProcessingFiles", false));
    const std::vector<UnicodeString> inWork = reg.GetValueNames();
    EXPECT_NE(std::find(inWork.begin(), inWork.end(), U(Target())), inWork.end());
  }
  TCrashFilesDefense guard;
  CrashFilesDefense = &guard;
  EXPECT_TRUE(guard.ScanWasRunning());
  EXPECT_FALSE(guard.PreviousRunCrashed());
  EXPECT_FALSE(guard.IsListed(U(Target())));
  ztest::sFolderSearchOptions o;
  o.CrashGuard = &guard;
  const auto r = Run(Params(3, false), o);
  ExpectEnded(r);
  EXPECT_EQ(r.FilesLeftOut, 0);
  EXPECT_EQ(AsInodes(r.Groups), Oracle(Root(), false));
}

// A crash of the program's own while the file is in work: the file is listed, left out of the
// next search, and the summary counts it.
TEST_F(GuardedSearch, ACrashOfItsOwnBlamesTheFileInWork) {
  MakeSets();
  const int status = RunChild("crash");
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status;
  TCrashFilesDefense guard;
  CrashFilesDefense = &guard;
  EXPECT_TRUE(guard.PreviousRunCrashed());
  // Every file in work at the crash is blamed (another thread's, or one of the same batch).
  std::set<std::string> listed;
  for (const auto& e : fs::recursive_directory_iterator(Root()))
    if (e.is_regular_file() && guard.IsListed(U(e.path()))) listed.insert(e.path().filename().string());
  EXPECT_EQ(listed.count("k2"), 1u);
  EXPECT_EQ(int32_t(listed.size()), guard.MovedToCrashList());
  ztest::sFolderSearchOptions o;
  o.CrashGuard = &guard;
  const auto r = Run(Params(3, false), o);
  ExpectEnded(r);
  EXPECT_EQ(r.FilesLeftOut, int32_t(listed.size()));
  EXPECT_NE(r.Summary.find(u"Files left out by the crash guard: " + IntToStr(int64_t(listed.size()))), UnicodeString::npos)
      << platform::ToUtf8(r.Summary);
  EXPECT_EQ(AsInodes(r.Groups), Oracle(Root(), false, listed));
  // A run that ends well leaves no mark: the start after it blames nothing new.
  guard.ScanEnd();
  CrashFilesDefense = nullptr;
}

TEST_F(IdenticalSearch, OneThreadAndTheLogicalCountBothEnd) {
  MakeTree(Root(), 50, 8, false);
  for (int32_t threads : {0, 1}) {
    const auto r = Run(Params(threads, false));
    ExpectEnded(r);
    EXPECT_EQ(AsInodes(r.Groups), Oracle(Root(), false));
  }
}

TEST_F(IdenticalSearch, SameGroupsAsJdupes) {
  std::string found;
  if (platform::RunProcessOutput({"sh", "-c", "command -v jdupes"}, found) != 0 || found.empty())
    GTEST_SKIP() << "jdupes is not installed";
  MakeTree(Root(), 3000, 21, false);
  std::string out;
  ASSERT_EQ(platform::RunProcessOutput({"jdupes", "-r", "-q", Root().string()}, out), 0);
  std::set<std::set<std::string>> peer;
  std::set<std::string> current;
  size_t at = 0;
  while (at <= out.size()) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(at, end - at);
    if (line.empty()) {
      if (!current.empty()) peer.insert(current);
      current.clear();
    } else {
      current.insert(line);
    }
    at = end + 1;
  }
  if (!current.empty()) peer.insert(current);
  ASSERT_FALSE(peer.empty());
  const TInodeGroups oracle = Oracle(Root(), true);
  for (int32_t threads : {1, 8}) {
    const auto r = Run(Params(threads, true));
    ExpectEnded(r);
    std::set<std::set<std::string>> ours;
    for (const auto& g : r.Groups) {
      std::set<std::string> s;
      for (const UnicodeString& p : g) s.insert(platform::ToUtf8(p));
      ours.insert(s);
    }
    EXPECT_EQ(ours, peer) << "threads " << threads;
    EXPECT_EQ(AsInodes(r.Groups), oracle);
  }
}

namespace {

// Holds the worker at its `last`-th file until opened; the count is found by a first search
// over a copy of the tree, so the gate sits on the pool's last file.
struct sLastFileGate {
  int32_t Last = 0;
  std::atomic<int32_t> Seen{0};
  std::atomic<bool> Reached{false}, Open{false};
  void operator()(TScanItem*) {
    if (++Seen != Last) return;
    Reached = true;
    while (!Open.load()) platform::Sleep(1);
  }
};

}  // namespace

TEST_F(IdenticalSearch, PauseAskedAsTheLastThreadFinishesEndsTheSearch) {
  MakeTree(tmp() / "dry", 30, 12, false);
  MakeTree(Root(), 30, 12, false);
  std::atomic<int32_t> files{0};
  ztest::sFolderSearchOptions dry;
  dry.ConfigurePool = [&](nsScan::TScanFileX& p) { p.BeforeFileHook = [&](TScanItem*) { ++files; }; };
  ExpectEnded(ztest::RunFolderSearch(ztest::IdenticalFilesCriteria(), Params(1, false), {U(tmp() / "dry")}, dry));
  ASSERT_GT(files.load(), 2);

  sLastFileGate gate;
  gate.Last = files.load();
  ztest::sFolderSearchOptions o;
  o.ConfigurePool = [&](nsScan::TScanFileX& p) { p.BeforeFileHook = [&](TScanItem* i) { gate(i); }; };
  bool pausing = false;
  o.Driver = [&](TScan& s) {
    if (!gate.Reached.load()) return true;
    s.PauseContinueClick();
    pausing = s.GetScanStatus() == ssPausing;
    gate.Open = true;
    return false;
  };
  const auto r = Run(Params(1, false), o);
  EXPECT_TRUE(pausing);
  ExpectEnded(r);
  EXPECT_EQ(AsInodes(r.Groups), Oracle(Root(), false));
}

TEST_F(IdenticalSearch, StopWhilePausedBetweenTwoPoolsEndsWithNoThreads) {
  // Identical media: one any-file pool per media kind, run in turn.
  auto twoKinds = [](const fs::path& root) {
    for (int32_t n = 0; n < 6; ++n) {
      WriteBytes(root / "img" / ("p" + std::to_string(n) + ".jpg"), Pattern(3000 + 10 * (n / 2), 20 + uint32_t(n / 2)));
      WriteBytes(root / "vid" / ("v" + std::to_string(n) + ".mp4"), Pattern(5000 + 10 * (n / 2), 40 + uint32_t(n / 2)));
    }
  };
  TIdCardsSources sources = TIdCardsSources::Defaults();
  sources.GlobFiles.clear();
  TIdCards cards(sources);
  IdCards = &cards;
  struct sClear {
    ~sClear() { IdCards = nullptr; }
  } clear;
  sCriteria c = ztest::IdenticalFilesCriteria();
  c.Mode = 1;
  c.Sensibility = 6;
  c.Images = c.Videos = 1;
  c.CalculateConstants();
  ASSERT_TRUE(c.bModeMediaInModeFileX);
  twoKinds(tmp() / "dry");
  twoKinds(Root());
  std::map<int32_t, int32_t> perKind;
  std::mutex m;
  ztest::sFolderSearchOptions dry;
  dry.ConfigurePool = [&](nsScan::TScanFileX& p) {
    const int32_t kind = p.Kind;
    p.BeforeFileHook = [&, kind](TScanItem*) {
      std::lock_guard<std::mutex> l(m);
      ++perKind[kind];
    };
  };
  const auto d = ztest::RunFolderSearch(c, Params(1, false), {U(tmp() / "dry")}, dry);
  ASSERT_EQ(d.FinalState, ssEnded);
  std::string dump;
  for (const auto& g : d.Groups) { for (const auto& f : g) dump += platform::ToUtf8(f) + " "; dump += "| "; }
  ASSERT_EQ(d.Groups.size(), 6u) << d.FilesCollected << " files, " << perKind.size() << " kinds " << dump;
  ASSERT_EQ(perKind.size(), 2u);
  const int32_t firstKind = perKind.begin()->first;

  sLastFileGate gate;
  gate.Last = perKind.begin()->second;
  ztest::sFolderSearchOptions o;
  o.ConfigurePool = [&](nsScan::TScanFileX& p) {
    if (p.Kind == firstKind) p.BeforeFileHook = [&](TScanItem* i) { gate(i); };
  };
  int32_t phase = 0;
  bool pausedBetween = false;
  size_t threadsLeft = 99;
  o.Driver = [&](TScan& s) {
    if (phase == 0 && gate.Reached.load()) {
      s.PauseContinueClick();
      gate.Open = true;
      phase = 1;
    } else if (phase == 1 && s.GetScanStatus() == ssPause) {
      pausedBetween = s.Pools[size_t(firstKind)]->GetStatus() == ssEnded;
      for (size_t k = size_t(firstKind) + 1; k < s.Pools.size(); ++k)
        if (s.Pools[k]->GetThreadCount() != 0) pausedBetween = false;
      s.StopClick();
      phase = 2;
    } else if (phase == 2 && s.GetScanStatus() == ssAboarted) {
      threadsLeft = 0;
      for (const auto& p : s.Pools) threadsLeft += size_t(p->GetThreadCount());
      return false;
    }
    return true;
  };
  const auto r = ztest::RunFolderSearch(c, Params(1, false), {U(Root())}, o);
  ASSERT_FALSE(r.TimedOut);
  EXPECT_TRUE(pausedBetween);
  EXPECT_EQ(r.FinalState, ssAboarted);
  EXPECT_EQ(r.EndReports, (std::vector<int32_t>{4}));
  EXPECT_EQ(threadsLeft, 0u);
  // The first kind's groups are kept; the second kind's pool never ran.
  EXPECT_EQ(r.Groups.size(), 3u);
}
