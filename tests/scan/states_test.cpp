// The search's state machine as tables: control records, log lines, decisions and messages.
#include <map>
#include <cstdlib>
#include <string>
#include <thread>

#include "foundation/Logs.h"
#include "foundation/SysInfo.h"
#include "platform/messages.h"
#include "platform/thread.h"
#include "scan/GroupPool.h"
#include "scan/Scan.h"
#include "tests/common/scan_harness.h"
#include "tests/common/test_env.h"

namespace {

using platform::LPARAM;
using platform::WPARAM;

// A pool that only records its starts; its status and files are set by the test.
class TProbePool : public nsScan::TGroupPool {
 public:
  using TGroupPool::TGroupPool;
  // Counts the call and leaves Status alone, so a started pool still looks as the test left it: at
  // status 0 it can be picked again.
  void StartScan() override {
    ++Starts;
    ++AllStarts;
  }
  // Shared by all probe pools and kept after they are destroyed, so a test can still read it once
  // the search is gone. A test that relies on it has to reset it first.
  static inline int AllStarts = 0;
  void AbortScan() override { ++Aborts; AbortThreads(); }
  void PauseScan() override { ++Pauses; }
  void ResumeScan() override { ++Resumes; }
  int Starts = 0, Aborts = 0, Pauses = 0, Resumes = 0;
};

// A main window that records what reaches it and reacts to nothing.
class TRecordingHost : public IScanHost {
 public:
  TRecordingHost() {
    // The callback holds this, so the host must stay at its address until the destructor has
    // destroyed the window. Message number and LPARAM are kept in order of arrival; the WPARAM is
    // dropped.
    window_ = platform::CreateMessageWindow([this](platform::HWND, platform::UINT m, WPARAM w, LPARAM l) {
      Messages.push_back({m, l});
      (void)w;
      return platform::LRESULT(0);
    });
  }
  ~TRecordingHost() override { platform::DestroyWindow(window_); }
  platform::HWND MainWindow() override { return window_; }
  bool ShowHint() override { return Hint; }
  bool AutoHideEmptyGroups() override { return false; }
  void OnScanStarted(TScan*) override { ++Started; }
  TCmdLineOptions& CommandLine() override { return Cmd; }
  void SendThreadCrashEventToServer(const UnicodeString& path) override { Crashes.push_back(path); }

  std::vector<std::pair<platform::UINT, LPARAM>> Messages;
  TCmdLineOptions Cmd;
  bool Hint = false;
  int Started = 0;
  std::vector<UnicodeString> Crashes;

 private:
  platform::HWND window_;
};

// CalculateConstants comes last so that whatever it derives is based on the final field values; a
// caller that changes a field afterwards has to call it again.
sCriteria Mode(int32_t m, bool images = true, bool videos = true, bool audios = true) {
  sCriteria c;
  c.Mode = m;
  c.Images = images;
  c.Videos = videos;
  c.Audios = audios;
  c.CalculateConstants();
  return c;
}

TPoolFactory ProbeFactory() {
  return [](TScan* s, int8_t kind, bool) -> std::unique_ptr<nsScan::TGroupPool> {
    return std::make_unique<TProbePool>(s, kind);
  };
}

// Member order matters: the search holds pointers to host and results, and being declared last it
// is destroyed first, while both still exist.
struct TRig {
  TRecordingHost host;
  ztest::TGroupUpdateRecorder results;
  std::unique_ptr<TScan> search;
  explicit TRig(const sCriteria& c, const sScanParams& p = {}) {
    // The factory is a local whose address is handed over, so it is valid for the search only
    // until this constructor returns. All pools must be made by then.
    const TPoolFactory f = ProbeFactory();
    search = std::make_unique<TScan>(p, c, &host, std::vector<UnicodeString>{}, false, &f);
    search->Results = &results;
  }
  // The cast holds because each pool of this search came from ProbeFactory, which makes TProbePool
  // objects.
  TProbePool& Pool(int k) { return static_cast<TProbePool&>(*search->Pools[size_t(k)]); }
  // Reuses the first device of the pool, so repeated calls add to the same one, with names
  // starting again at f0. With n = 0 a missing device is still added, which gives a pool that has
  // a device but no files.
  void Files(int k, int n) {
    auto* d = Pool(k).Devices.empty() ? Pool(k).AddDevice(u"0-/", 2, false) : Pool(k).Devices[0].get();
    for (int i = 0; i < n; ++i) {
      ztest::sHarnessFile f;
      f.Folder = u"/p";
      f.Name = u"f" + IntToStr(i);
      f.Size = 10;
      ztest::AddHarnessFile(*d, f);
    }
  }
  // What reached the main window: WM_ScanChangeStatus values, WM_ScanClosed as 100, tips as 200 + kind.
  std::vector<int64_t> Drain() {
    // Reports are posted, not sent, so the queue has to be pumped before the recorded messages say
    // anything.
    platform::PumpMessagesFor(5);
    std::vector<int64_t> out;
    for (auto [m, l] : host.Messages) {
      if (m == WM_ScanChangeStatus) out.push_back(l);
      if (m == WM_ScanClosed) out.push_back(100);
    }
    // Emptying the record makes the next call return only what arrived since this one.
    host.Messages.clear();
    return out;
  }
};

class States : public ztest::WithPlainLog {
 protected:
  // Counts over the whole log of the test so far, so an expected number is the sum over all rows
  // and rigs that ran before the call.
  int Count(const std::string& needle) {
    const std::string t = LogText();
    int n = 0;
    for (size_t at = t.find(needle); at != std::string::npos; at = t.find(needle, at + 1)) ++n;
    return n;
  }
};

// Each row gets a new search, set to 0 and then to the value under test. A real state is stored as
// itself; for 6, 8 and -1 the stored value stays 0 and the controls stay those of state 0.
TEST_F(States, SetScanStatusGivesTheControlRecord) {
  struct sRow {
    int32_t s;
    int32_t cursor;
    bool stopEnabled, pauseEnabled, pauseDown, foldersEnabled, barVisible;
    int32_t stored;
  } rows[] = {
      {0, 0, false, false, false, false, false, 0},  {1, 0, true, true, false, false, false, 1},
      {2, -11, true, false, true, false, true, 2},   {3, 0, true, true, true, false, false, 3},
      {4, -11, false, false, false, false, false, 4}, {5, 0, false, false, false, false, false, 5},
      {7, 0, false, false, false, true, false, 7},
      // Not a state of a search: nothing changes.
      {6, 0, false, false, false, false, false, 0},  {8, 0, false, false, false, false, false, 0},
      {-1, 0, false, false, false, false, false, 0},
  };
  for (const auto& r : rows) {
    TRig rig(Mode(1));
    std::vector<sScanControls> applied;
    rig.search->OnControlsChanged = [&](const sScanControls& c) { applied.push_back(c); };
    rig.search->SetScanStatus(0);
    // Drops what the preparing call to 0 reported, so that applied holds just the reaction to the
    // row's value.
    applied.clear();
    rig.search->SetScanStatus(r.s);
    SCOPED_TRACE(r.s);
    const sScanControls& c = rig.search->Controls;
    EXPECT_EQ(rig.search->GetScanStatus(), r.stored);
    EXPECT_EQ(c.Cursor, r.cursor);
    EXPECT_EQ(c.StopEnabled, r.stopEnabled);
    EXPECT_FALSE(c.StopDown);
    EXPECT_EQ(c.PauseEnabled, r.pauseEnabled);
    EXPECT_EQ(c.PauseDown, r.pauseDown);
    EXPECT_EQ(c.FoldersEnabled, r.foldersEnabled);
    EXPECT_EQ(c.PausingBarVisible, r.barVisible);
    // A state that is accepted reports its controls exactly once, even when it is already the
    // current one, as in the first row (0 to 0). A refused value reports nothing.
    EXPECT_EQ(applied.size(), r.stored == r.s ? 1u : 0u);
  }
  EXPECT_EQ(Count("Scan Status: WaitingRun=>Pausing"), 1);
  EXPECT_EQ(Count("Scan Status: WaitingRun=>Ended"), 1);
  EXPECT_EQ(Count("Scan Status: WaitingRun=>Ending"), 1);
  // Three values are refused but only two print as unexpected: 6 has a name in the log, Ending,
  // although it is not stored as a state, while 8 and -1 have none.
  EXPECT_EQ(Count("Scan Status: WaitingRun=>Unexpected case"), 2);
  EXPECT_EQ(Count("eScanSStatus=6"), 1);
  EXPECT_EQ(Count("eScanSStatus=8"), 1);
  EXPECT_EQ(Count("eScanSStatus=-1"), 1);
}

TEST_F(States, EffectsOfTheStates) {
  // Ended: the folders button only for a search that neither compares files nor started early.
  for (int variant = 0; variant < 3; ++variant) {
    sScanParams p;
    p.CompareFilesMode = variant == 1;
    TRig rig(Mode(0), p);
    rig.search->StartedEarly = variant == 2;
    rig.search->SetScanStatus(7);
    EXPECT_EQ(rig.search->Controls.FoldersEnabled, variant == 0) << variant;
  }
  TRig rig(Mode(1));
  int progress = 0;
  // The two kinds of call weigh differently, so the sum tells them apart: the 1 expected below
  // means one call with finished = false and none with true.
  rig.search->OnUpdateProgress = [&](bool finished) { progress += finished ? 100 : 1; };
  // Run: the animation starts only while no group is numbered.
  rig.search->SetScanStatus(1);
  EXPECT_TRUE(rig.results.AnimationRunning);
  rig.search->SetScanStatus(2);
  EXPECT_EQ(rig.search->Controls.PausingBarPosition, 0);
  rig.search->SetScanStatus(3);
  EXPECT_FALSE(rig.results.AnimationRunning);
  EXPECT_EQ(progress, 1);
  EXPECT_NE(rig.search->PauseStart, 0u);
  // Gives the pause a measurable length. The check below asks for 15 rather than 20, which leaves
  // room for a coarse tick counter.
  platform::Sleep(20);
  // Going back to Run closes the pause: its length is added to PausedTotal and PauseStart returns
  // to 0, the value for no pause in progress.
  rig.search->SetScanStatus(1);
  EXPECT_EQ(rig.search->PauseStart, 0u);
  EXPECT_GE(rig.search->PausedTotal, 15);
  // With a numbered group the animation stays off.
  sGroupUpdates u(1);
  rig.Files(1, 2);
  TGroupItems* g = rig.Pool(1).NewGroup(rig.Pool(1).Devices[0]->Items[0], rig.Pool(1).Devices[0]->Items[1]);
  u.AddNewGroup(g);
  // The group has to be in the results before the next pause and resume, because the Run state
  // looks there when it decides about the animation.
  rig.results.ApplyGroupUpdate(u);
  rig.search->SetScanStatus(3);
  rig.search->SetScanStatus(1);
  EXPECT_FALSE(rig.results.AnimationRunning);

  // Aboarted with a close requested: the search asks to be closed.
  rig.search->CloseRequested = true;
  rig.search->SetScanStatus(5);
  // One WM_ScanClosed and nothing else: the earlier changes through Run, Pausing and Pause posted
  // no WM_ScanChangeStatus to the main window.
  EXPECT_EQ(rig.Drain(), (std::vector<int64_t>{100}));
  // Ended: tips 2, 4 and 5 after 500 ms with the hint box ticked.
  TRig tips(Mode(1));
  tips.host.Hint = true;
  tips.search->SetScanStatus(7);
  // Must outlast the 500 ms delay of the tips; a shorter pump would end before they are posted.
  platform::PumpMessagesFor(700);
  std::vector<LPARAM> kinds;
  for (auto [m, l] : tips.host.Messages)
    if (m == WM_ShowTip) kinds.push_back(l);
  EXPECT_EQ(kinds.size(), 3u);
}

// While running, a pool's report starts the next waiting pool, or posts 6 when there is none.
// While pausing, 6 is posted only if the pool ended and none is waiting, otherwise 2. Aborting
// answers 4, Ended ignores the report, and states 0, 3 and 5 log an error without posting.
TEST_F(States, PoolChangeDecisions) {
  // state, pool status reported, whether a waiting pool with files exists, expected main-window
  // values, expected starts of that pool.
  struct sRow {
    int32_t state, pool;
    bool next;
    std::vector<int64_t> reports;
    int starts;
    bool error;
  } rows[] = {
      {1, 7, true, {}, 1, false},   {1, 7, false, {6}, 0, false}, {1, 0, false, {6}, 0, false},
      {2, 3, true, {2}, 0, false},  {2, 3, false, {2}, 0, false}, {2, 7, true, {2}, 0, false},
      {2, 7, false, {6}, 0, false}, {4, 7, true, {4}, 0, false},  {7, 7, true, {}, 0, false},
      {0, 7, true, {}, 0, true},    {3, 7, true, {}, 0, true},    {5, 7, true, {}, 0, true},
  };
  int errors = 0;
  for (const auto& r : rows) {
    TRig rig(Mode(1));
    // Pool 1 has no files in any row, so the waiting pool can only be that of kind 2.
    if (r.next) rig.Files(2, 3);
    // Written directly instead of through SetScanStatus, so the row begins without that call's log
    // line and control changes, which would disturb the counts below.
    rig.search->Status = r.state;
    rig.search->OnGroupPoolChangeStatus(r.pool);
    SCOPED_TRACE(std::to_string(r.state) + "/" + std::to_string(r.pool));
    EXPECT_EQ(rig.Drain(), r.reports);
    // Has to follow Drain: the start of a pool is queued as a message, and the pumping in Drain is
    // what delivers it.
    EXPECT_EQ(rig.Pool(2).Starts, r.starts);
    if (r.state == 1) {
      EXPECT_EQ(rig.search->CurrentPool.load(), r.next ? &rig.Pool(2) : nullptr);
    }
    errors += r.error;
  }
  // One line for each of the twelve rows, including those that end in an error. The next count is
  // 2 because two rows pair Pausing with an ended pool.
  EXPECT_EQ(Count("GroupPool change status"), 12);
  EXPECT_EQ(Count("ScanSStatus=Pausing GroupPoolSStatus=Ended Search4DuplicateFolders=Off"), 2);
  EXPECT_EQ(Count("eScanSStatus=WaitingRun") + Count("eScanSStatus=Pause]") + Count("eScanSStatus=Aboarted"), errors)
      << LogText().substr(LogText().find("eScanSStatus=Pause"), 100);
}

// The pool chosen is the lowest kind that the mode allows, that is ticked, has status 0 and has
// files. In the row with statuses {0, 7, 1, 0} in mode 1, kind 1 has ended and kind 2 is running,
// so kind 3 is next.
TEST_F(States, NextPoolOverModesKindsAndEmptyPools) {
  struct sRow {
    sCriteria c;
    std::vector<int> filesPerKind;  // kinds 0..3
    std::vector<int> statusPerKind;
    bool folderSearch;
    int expected;  // -1 none
  } rows[] = {
      {Mode(0), {3, 3, 3, 3}, {0, 0, 0, 0}, false, 0},
      {Mode(0), {0, 3, 3, 3}, {0, 0, 0, 0}, false, -1},  // other kinds never in mode 0
      {Mode(0), {0, 0, 0, 0}, {0, 0, 0, 0}, true, 0},    // the folder search needs no files
      {Mode(0), {3, 0, 0, 0}, {7, 0, 0, 0}, false, -1},
      {Mode(1), {3, 3, 3, 3}, {0, 0, 0, 0}, false, 1},
      {Mode(1, false, true, true), {3, 3, 0, 3}, {0, 0, 0, 0}, false, 3},
      {Mode(1), {0, 3, 3, 3}, {0, 7, 1, 0}, false, 3},
      {Mode(1), {0, 3, 3, 0}, {0, 7, 7, 0}, false, -1},
      {Mode(2), {0, 0, 4, 4}, {0, 0, 0, 0}, false, 2},
      {Mode(2, false, false, false), {0, 3, 3, 3}, {0, 0, 0, 0}, false, -1},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    auto& r = rows[i];
    TRig rig(r.c);
    for (int k = 0; k < 4; ++k) {
      rig.Files(k, r.filesPerKind[size_t(k)]);
      // Set after the files are added and without going through the pool's own status handling, so
      // a pool can look ended or running with no worker behind it.
      rig.Pool(k).Status = r.statusPerKind[size_t(k)];
    }
    rig.search->FolderSearchRunning = r.folderSearch;
    nsScan::TGroupPool* next = rig.search->GetNextPool();
    EXPECT_EQ(next ? next->Kind : -1, r.expected) << "row " << i;
  }
  // Mode 2 searches have four any-file pools; mode 1 searches media pools.
  std::vector<bool> anyFile;
  const TPoolFactory f = [&](TScan* s, int8_t k, bool any) -> std::unique_ptr<nsScan::TGroupPool> {
    anyFile.push_back(any);
    return std::make_unique<TProbePool>(s, k);
  };
  TRecordingHost h;
  // Both searches are temporaries, destroyed at the end of their statement; only the factory calls
  // made during construction count. The host is declared before them because they take its
  // address.
  TScan(sScanParams{}, Mode(2), &h, {}, false, &f);
  TScan(sScanParams{}, Mode(1), &h, {}, false, &f);
  // The first four flags come from the mode 2 search, the last four from mode 1, where only the
  // first pool built takes any file.
  EXPECT_EQ(anyFile, (std::vector<bool>{true, true, true, true, true, false, false, false}));
}

TEST_F(States, ChangeStatusRowsAndTheirLogLines) {
  TRig rig(Mode(0));
  rig.search->CaptionProvider = [] { return UnicodeString(u"Search 1"); };
  // 2 only pauses a pausing search.
  rig.search->Status = ssPausing;
  rig.search->OnChangeStatus(2);
  EXPECT_EQ(rig.search->GetScanStatus(), ssPause);
  rig.search->Status = ssAborting;
  // A late pause report must not undo an abort that has begun in the meantime, so the status stays
  // as it is.
  rig.search->OnChangeStatus(2);
  EXPECT_EQ(rig.search->GetScanStatus(), ssAborting);
  // 4: P + (T - P) = T, signed.
  rig.search->PreparationDuration = 2000;
  // With the start set 5000 ms back and 2000 ms of preparation, T is at least 5000 and the middle
  // figure M = T - P at least 3000.
  rig.search->SearchStart = platform::GetTickCount64() - 5000;
  rig.search->OnChangeStatus(4);
  EXPECT_EQ(rig.search->GetScanStatus(), ssAboarted);
  // Preparation longer than the total makes M about 5000 - 900000 = -895000. It has to print as a
  // negative number; an unsigned subtraction would give a huge positive one.
  rig.search->PreparationDuration = 900000;
  rig.search->OnChangeStatus(4);
  const std::string log = LogText();
  // "<caption> Duration: P + M = T ms": the three numbers after a prefix.
  auto figures = [&log](const std::string& start) {
    std::vector<long long> n;
    size_t at = log.find(start);
    if (at == std::string::npos) return n;
    // Ten is the length of "Duration: ", so p points at the first digit. Each later strtoll starts
    // three characters after the end of the previous number, past the sign and its spaces.
    at = log.find("Duration: ", at) + 10;
    char* end = nullptr;
    const char* p = log.c_str() + at;
    n.push_back(std::strtoll(p, &end, 10));
    n.push_back(std::strtoll(end + 3, &end, 10));  // " + "
    n.push_back(std::strtoll(end + 3, &end, 10));  // " = "
    return n;
  };
  const auto a = figures("Search 1 Duration: ");
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(a[0], 2000);
  EXPECT_EQ(a[2] - a[1], 2000);
  EXPECT_GE(a[2], 5000);
  // A search by caption alone finds the first of the two lines, so the second is told apart by its
  // preparation time.
  const auto b = figures("Search 1 Duration: 900000");
  ASSERT_EQ(b.size(), 3u);
  EXPECT_LT(b[1], 0);  // T smaller than P
  EXPECT_EQ(b[1] + 900000, b[2]);
  // 6: the counts of the results.
  sCriteria withContent = Mode(0);
  withContent.SameContent = 1;
  withContent.CalculateConstants();
  TRig end(withContent);
  end.Files(0, 12);
  end.search->PrepareTab();
  end.search->OnChangeStatus(6);
  EXPECT_EQ(end.search->GetScanStatus(), ssEnded);
  EXPECT_NE(LogText().find("Number of files to scan: 12\r\nNumber of groups: 0\r\nNumber of groups: 0\r\nVolume:0"),
            std::string::npos)
      << LogText().substr(LogText().find("Ending Scan"), 300);
  // 6 of a folder search: its own duration, and the flag goes.
  end.search->FolderSearchRunning = true;
  end.search->OnChangeStatus(6);
  EXPECT_FALSE(end.search->FolderSearchRunning.load());
  // One line in all: the earlier 6, sent while FolderSearchRunning was off, wrote none.
  EXPECT_EQ(Count("DuplicateFolders search duration: "), 1);
  // Anything else.
  end.search->OnChangeStatus(3);
  EXPECT_EQ(Count("eSStatus=Pause"), 1);
  EXPECT_EQ(end.search->GetScanStatus(), ssEnded);
  // The second argument is a number of digits, not a padded width: up to six digits get one
  // leading space, and the seven digits of 1234567 get none.
  EXPECT_EQ(FormatCount(5, 6), u" 5");
  EXPECT_EQ(FormatCount(123456, 6), u" 123456");
  EXPECT_EQ(FormatCount(1234567, 6), u"1234567");
}

// Three messages are queued before any is handled: a close, a pool start and a second close. The
// first close makes the form give up the search, so the other two concern an object that is gone.
TEST_F(States, MessagesForAClosedSearchAreDropped) {
  ztest::TMainFormStandIn form;
  const TPoolFactory f = ProbeFactory();
  auto search = std::make_unique<TScan>(sScanParams{}, Mode(0), &form, std::vector<UnicodeString>{}, false, &f);
  // The raw pointer stays usable after Adopt takes ownership, but only until the messages are
  // pumped; from then on it dangles. In the messages it serves to identify the search.
  TScan* s = search.get();
  static_cast<TProbePool&>(*s->Pools[0]).AddDevice(u"0-/", 1, false);
  ztest::sHarnessFile file{u"/a", u"b", 1, 0, 0};
  // The pool needs a file to be picked in mode 0. Without one no start would be queued, and the
  // check on AllStarts would prove nothing.
  ztest::AddHarnessFile(*s->Pools[0]->Devices[0], file);
  ztest::TGroupUpdateRecorder rec;
  form.Adopt(std::move(search), &rec);
  s->Status = ssRun;
  TProbePool::AllStarts = 0;
  platform::PostMessage(form.MainWindow(), WM_ScanClosed, WPARAM(s), 0);
  s->OnGroupPoolChangeStatus(0);  // a WM_StartPool queued behind the close
  platform::PostMessage(form.MainWindow(), WM_ScanClosed, WPARAM(s), 0);
  platform::PumpMessagesFor(10);
  EXPECT_EQ(TProbePool::AllStarts, 0);
  EXPECT_EQ(form.Closed, 1);
  EXPECT_EQ(form.DroppedMessages, 1);
  EXPECT_EQ(form.Search(), nullptr);
}

// An end from 1, 2 or 3 leaves the pool Ended (7), and one from 4 leaves it at 5. From 0 or 7 the
// status stays and an error is logged, yet the pool is still cleaned up and its end reported.
TEST_F(States, PoolEndByStatus) {
  // The pool's status when its end runs, the status after, and whether it is unexpected.
  struct {
    int32_t before, after;
    bool unexpected;
    int starts;  // a pool still waiting is picked again
  } rows[] = {{1, 7, false, 0}, {2, 7, false, 0}, {3, 7, false, 0},
              {4, 5, false, 0}, {0, 0, true, 1},  {7, 7, true, 0}};
  for (const auto& r : rows) {
    TRig rig(Mode(1));
    rig.Files(1, 2);
    rig.Pool(1).BuildItemMap();
    rig.search->Status = ssRun;
    rig.Pool(1).Status = r.before;
    rig.Pool(1).OnGroupPoolTerminated();
    EXPECT_EQ(rig.Pool(1).GetStatus(), r.after) << r.before;
    EXPECT_FALSE(rig.Pool(1).ItemIndex);
    EXPECT_FALSE(rig.Pool(1).EndReportPending.load());
    // Every end reaches the search: with no other pool waiting, the search ends.
    EXPECT_EQ(rig.Drain(), r.starts ? std::vector<int64_t>{} : std::vector<int64_t>{6});
    // In the row with status 0 the pool still has its files and still counts as waiting, so the
    // search picks it again and posts no 6.
    EXPECT_EQ(rig.Pool(1).Starts, r.starts);
  }
  EXPECT_EQ(Count("eGroupPoolSStatus=0"), 1);
  EXPECT_EQ(Count("eGroupPoolSStatus=7"), 1);
}

TEST_F(States, RecordsCrashReportsAndDumps) {
  sScanParams p;
  p.SearchId = 42;
  p.NumMaxThread = -3;
  sCriteria c = Mode(0);
  c.Sensibility = 9;
  TRig rig(c, p);
  // A damaged profile is brought into range and logged.
  EXPECT_EQ(rig.search->Params.NumMaxThread, 0);
  EXPECT_EQ(rig.search->Criteria.Sensibility, 6);
  EXPECT_EQ(Count("NumMaxThread=-3"), 1);
  EXPECT_EQ(Count("Sensibility=9"), 1);
  EXPECT_EQ(Count("Create scan"), 1);
  EXPECT_EQ(rig.search->GetMaxThreads(), int32_t(GetLogicalProcessorCount()));
  rig.search->Params.NumMaxThread = 3;
  EXPECT_EQ(rig.search->GetMaxThreads(), 3);
  EXPECT_EQ(rig.search->GetCurrentPoolThreadCount(), 0);
  // A worker's crash report reaches the host on the main thread.
  std::thread([&] { rig.search->NotifyCrashFile(u"/data/bad.jpg"); }).join();
  EXPECT_TRUE(rig.host.Crashes.empty());
  platform::PumpMessagesFor(5);
  EXPECT_EQ(rig.host.Crashes, std::vector<UnicodeString>{u"/data/bad.jpg"});
  UnicodeString shortText, longText;
  rig.search->DumpSettings(shortText, true);
  rig.search->DumpSettings(longText, false);
  // rfind with position 0 can match only at the very start, so this checks that the text begins
  // with these lines.
  EXPECT_EQ(shortText.rfind(u"sCriteria:\r\n=========\r\nMode: Identical", 0), 0u);
  EXPECT_NE(shortText.find(u"\r\nsScanParams:\r\n===========\r\nSearch Id:42"), UnicodeString::npos);
  EXPECT_EQ(shortText.find(u"Filter FileName:"), UnicodeString::npos);
  EXPECT_NE(longText.find(u"Filter FileName:"), UnicodeString::npos);
  // The search must be destroyed here, because the rig itself goes away only after the last check.
  rig.search.reset();
  EXPECT_EQ(Count("Delete scan"), 1);
}

// The bar shows only while some threads are still running, that is paused < threads. Once all are
// paused it is hidden and keeps its last figures; as the rows share one rig, the row {1, 1} still
// finds 4 and 3.
TEST_F(States, PauseProgressDrivesThePausingBar) {
  TRig rig(Mode(1));
  struct {
    WPARAM threads;
    LPARAM paused;
    bool visible;
    int32_t max, position;
  } rows[] = {{4, 1, true, 4, 1}, {4, 3, true, 4, 3}, {4, 4, false, 4, 3}, {1, 1, false, 4, 3}};
  for (const auto& r : rows) {
    rig.search->PostToDispatcher(WM_PauseProgress, r.threads, r.paused);
    platform::PumpMessagesFor(2);
    EXPECT_EQ(rig.search->Controls.PausingBarVisible, r.visible) << r.paused;
    EXPECT_EQ(rig.search->Controls.PausingBarMax, r.max);
    EXPECT_EQ(rig.search->Controls.PausingBarPosition, r.position);
  }
}

}  // namespace
