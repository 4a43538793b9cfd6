/*
 * Runs one search from its creation to its end and keeps its tab, its pools of workers and its
 * timing in step. Pools report to OnGroupPoolChangeStatus, which picks the next pool or posts an
 * outcome to the host's window. OnChangeStatus takes such an outcome and moves the search on
 * through SetScanStatus, which sets the buttons and starts what follows. A folder search reuses
 * the first pool for a second run inside the same search. Pools are started by messages to a
 * hidden window, which must exist before them and is destroyed before they are freed.
 */
#include "scan/Scan.h"

#include <algorithm>

#include "foundation/ExceptionEx.h"
#include "foundation/Format.h"
#include "foundation/Lang.h"
#include "foundation/Logs.h"
#include "foundation/MsgDlg.h"
#include "foundation/Sound.h"
#include "foundation/SysInfo.h"
#include "foundation/TimerEx.h"
#include "platform/instance.h"
#include "platform/thread.h"
#include "scan/GroupItems.h"
#include "scan/DuplicateFolders.h"
#include "scan/ExtHistogram.h"
#include "scan/GroupPool.h"
#include "scan/ScanList.h"
#include "scan/ScanTab.h"
#include "scan/ScanTabUi.h"
#include "ui/ComCtrls.h"
#include "ui/Forms.h"
#include "startup/CmdLine.h"
#include "ui/ExtCtrls.h"
#include "ui/StdCtrls.h"

using platform::LPARAM;
using platform::LRESULT;
using platform::WPARAM;

namespace {

const UnicodeString kSrc = u"Scan";

// Keeps a text readable when the language data has no entry for the id.
UnicodeString TextOr(int32_t id, const char16_t* fallback) {
  UnicodeString t = LangText(id);
  return t.empty() ? UnicodeString(fallback) : t;
}

// A pool that cannot run: a kind the factory left without a pool class.
class TNoPool final : public nsScan::TGroupPool {
 public:
  using TGroupPool::TGroupPool;
  // Reports its end as soon as it is started, so a search that reaches this pool goes on and does
  // not wait for workers that do not exist.
  void StartScan() override { OnGroupPoolTerminated(); }
  void AbortScan() override { AbortThreads(); }
  void PauseScan() override {}
  void ResumeScan() override {}
};

}  // namespace

UnicodeString FormatCount(int64_t n, int32_t width) {
  const UnicodeString digits = IntToStr(n);
  // `width` is a limit, not a padding: with 6, the number 42 becomes " 42", while 1234567 comes
  // back without the space.
  if (int32_t(digits.size()) > width) return digits;
  return u" " + digits;
}

// Builds the search without starting it. Bad numbers are corrected in the search's own `Params`
// and `Criteria` before the pools are made from them. Without a factory there are no pools, and
// GetNextPool then finds nothing to run.
TScan::TScan(const sScanParams& params, const sCriteria& criteria, IScanHost* host,
             const std::vector<UnicodeString>& sources, bool unattended, const TPoolFactory* factory)
    : TabUi(std::make_unique<sScanTabUi>()),
      Params(params),
      Criteria(criteria),
      Sources(sources),
      Unattended(unattended),
      Host(host) {
  LogIfPresent(kSrc, __LINE__, u"TScan", u"Create scan", LOG_INFO, u"Search Id:" + IntToStr(Params.SearchId));
  // A damaged profile: numbers a search cannot run with are brought into range.
  if (Params.NumMaxThread < 0) {
    LogIfPresent(kSrc, __LINE__, u"TScan", u"NumMaxThread out of range", LOG_WARNING,
                 u"NumMaxThread=" + IntToStr(Params.NumMaxThread));
    Params.NumMaxThread = 0;
  }
  if (Criteria.Sensibility < 0 || Criteria.Sensibility > 6) {
    LogIfPresent(kSrc, __LINE__, u"TScan", u"Sensibility out of range", LOG_WARNING,
                 u"Sensibility=" + IntToStr(Criteria.Sensibility));
    // The nearest limit is taken: 9 becomes 6 and -2 becomes 0.
    Criteria.Sensibility = std::clamp(Criteria.Sensibility, 0, 6);
  }
  if (Criteria.Mode < 0 || Criteria.Mode > 2) {
    LogIfPresent(kSrc, __LINE__, u"TScan", u"Mode out of range", LOG_WARNING, u"Mode=" + IntToStr(Criteria.Mode));
    // Unlike the sensibility, a bad mode falls back to 0 and not to the nearest limit, as its
    // values name choices and not degrees.
    Criteria.Mode = 0;
  }
  // The callback captures `this`, so the window must be destroyed before the members it uses.
  // Messages posted here are handled on the thread that created the window.
  HiddenWindow = platform::CreateMessageWindow(
      [this](platform::HWND, platform::UINT msg, WPARAM w, LPARAM l) { return DispatcherProc(msg, w, l); });
  if (host) ForceSimilarity = std::make_unique<TForceSimilarityList>(true);
  CreationTick = platform::GetTickCount64();
  if (factory) {
    for (int8_t kind = 0; kind < 4; ++kind) {
      const bool anyFile = kind == 0 || Criteria.bModeMediaInModeFileX;
      std::unique_ptr<nsScan::TGroupPool> pool = (*factory)(this, kind, anyFile);
      if (!pool) pool = std::make_unique<TNoPool>(this, kind);
      Pools.push_back(std::move(pool));
    }
    if (Criteria.bFolderSearchAvailable && !Params.CompareFilesMode)
      DuplicateFolders = std::make_unique<TDuplicateFolders>(this, Params.DuplicateFoldersFastMode != 0);
  }
}

TScan::~TScan() {
  LogIfPresent(kSrc, __LINE__, u"~TScan", u"Delete scan", LOG_INFO, u"Search Id:" + IntToStr(Params.SearchId));
  if (IsSoundPlaying()) StopSound();
  // The tab's controls, children before their parents: all of them hang below the results panel.
  Histograms[0].reset();
  // The pointers in `TabUi` refer to controls below the panel, so they are cleared once the panel
  // has been deleted.
  Histograms[1].reset();
  delete pResults;
  pResults = nullptr;
  *TabUi = sScanTabUi{};
  Tab.reset();
  // Later messages to this search are dropped from here on.
  platform::DestroyWindow(HiddenWindow);
  // Workers still alive (a search destroyed while running) are stopped; every one must be gone
  // before the pools, the records and this lock go.
  for (auto& p : Pools)
    if (p->GetThreadCount() > 0) p->AbortScan();
  // Waiting is a second loop so that the pools all get their abort first and wind down side by
  // side.
  for (auto& p : Pools) p->WaitForWorkers();
  // The folder tree's items stand on the any-file pool's first work list.
  DuplicateFolders.reset();
  Pools.clear();
}

int32_t TScan::GetMaxThreads() const {
  // 0, which also replaces a negative setting, means one thread per logical processor and at least
  // one.
  if (Params.NumMaxThread > 0) return Params.NumMaxThread;
  return int32_t(std::max<uint32_t>(1, GetLogicalProcessorCount()));
}

int32_t TScan::GetCurrentPoolThreadCount() {
  // The pointer is read once, so the test and the call use the same pool even if the current pool
  // changes in between.
  nsScan::TGroupPool* p = CurrentPool.load();
  return p ? p->GetThreadCount() : 0;
}

void TScan::NotifyCrashFile(const UnicodeString& path) {
  // The host is copied out because the queued call may run after this search has been destroyed.
  // It must not capture `this`.
  IScanHost* host = Host;
  if (!host) return;
  platform::TThread::Queue([host, path] { host->SendThreadCrashEventToServer(path); });
}

// Takes ownership of `updates`: it is freed and deleted here, even with no results to apply it to.
// Null is allowed and just refreshes the counters.
void TScan::ApplyGroupUpdates(sGroupUpdates* updates) {
  if (updates) {
    if (Results) Results->ApplyGroupUpdate(*updates);
    updates->Free();
    delete updates;
  }
  ShowGroupCounters();
}

void TScan::AddFreedVolume(uint64_t bytes) {
  FreedVolume += int64_t(bytes);
  ShowFreedVolume();
}

void TScan::CollectWorkableItems(std::vector<TScanItem*>& items) const {
  for (const auto& p : Pools) p->CollectWorkableItems(items, false);
}

UnicodeString& TScan::DumpSettings(UnicodeString& text, bool shortForm) const {
  text = u"sCriteria:\r\n=========\r\n";
  Criteria.Dump(text, shortForm);
  text += u"\r\nsScanParams:\r\n===========\r\n";
  UnicodeString params;
  Params.Dump(params, shortForm);
  text += params;
  return text;
}

// ---- States and pools in turn ----

void TScan::PrepareTab() {
  const uint64_t now = platform::GetTickCount64();
  // Preparation runs from the constructor to this call, without pauses: created at 1000, now 5000
  // and 500 paused gives 3500 ms. The pause total then restarts at 0, so that later pauses count
  // against the search alone.
  PreparationDuration = int64_t(now - CreationTick) - PausedTotal;
  SearchStart = now;
  PausedTotal = 0;
  // Enters the present status once more, so that controls built after it was set take on the right
  // state.
  SetScanStatus(Status.load());
  FilesToScan = 0;
  for (auto& p : Pools) FilesToScan += p->GetFileCount();
  TabBuilt = true;
}

void TScan::StartPools(bool startedEarly) {
  StartedEarly = startedEarly;
  // Must be cleared before a run, or PostChangeStatus would drop this run's end report as a repeat
  // of an earlier one.
  endPosted_ = false;
  SetScanStatus(ssRun);
  // With the status already at ssRun this call selects the first pool, or ends the search at once
  // when no pool has work.
  OnGroupPoolChangeStatus(ssWaitingRun);
}

void TScan::PauseAccounting() {
  // A `PauseStart` of 0 means that no pause is open. It is reset after being added, so a second
  // call adds nothing.
  if (PauseStart != 0) {
    PausedTotal += int64_t(platform::GetTickCount64() - PauseStart);
    PauseStart = 0;
  }
}

void TScan::ApplyControls() {
  // `Controls` is the record and the widgets just mirror it, so a search without a tab keeps a
  // correct state too. Each widget may be absent and is tested by itself.
  sScanTabUi& u = *TabUi;
  if (u.sbStop) {
    u.sbStop->SetEnabled(Controls.StopEnabled);
    u.sbStop->SetDown(Controls.StopDown);
  }
  if (u.sbPauseContinue) {
    u.sbPauseContinue->SetEnabled(Controls.PauseEnabled);
    u.sbPauseContinue->SetDown(Controls.PauseDown);
  }
  if (u.sbFilterFolders) u.sbFilterFolders->SetEnabled(Controls.FoldersEnabled);
  if (u.pbPausing) {
    u.pbPausing->SetVisible(Controls.PausingBarVisible);
    u.pbPausing->SetMax(Controls.PausingBarMax);
    u.pbPausing->SetPosition(Controls.PausingBarPosition);
  }
  if (pResults && ui::Screen) ui::Screen->SetCursor(Controls.Cursor);
  if (OnControlsChanged) OnControlsChanged(Controls);
}

// Changes `Status` and does what belongs to the new state. A value outside the known range, and
// ssEnding, is logged and leaves the state as it was. Some cases go on to close the search or run
// the end actions, so callers must have their figures ready before the call.
void TScan::SetScanStatus(int32_t s) {
  const int32_t old = Status.load();
  LogIfPresent(kSrc, __LINE__, u"SetScanStatus", u"Scan Change Status", LOG_INFO,
               u"Scan Status: " + ScanStatusText(old) + u"=>" + ScanStatusText(s));
  if (s < ssWaitingRun || s > ssEnded || s == ssEnding) {
    LogIfPresent(kSrc, __LINE__, u"SetScanStatus", u"Unexpected case", LOG_ERROR, u"eScanSStatus=" + IntToStr(s));
    return;
  }
  // Stored before the switch because RequestClose, called from two of its cases, reads it to see
  // that the search is over.
  Status = s;
  sScanControls& c = Controls;
  switch (s) {
    case ssWaitingRun:
      c.Cursor = 0;
      c.StopEnabled = c.StopDown = false;
      c.PauseEnabled = c.PauseDown = false;
      c.FoldersEnabled = c.FoldersDown = false;
      ApplyControls();
      break;
    case ssRun:
      c.Cursor = 0;
      c.StopEnabled = true, c.StopDown = false;
      c.PauseEnabled = true, c.PauseDown = false;
      c.FoldersEnabled = false;
      ApplyControls();
      // The animation runs while there is no numbered group to show yet.
      if (Results && Results->NumberedGroupCount() == 0) Results->StartAnimationTimer();
      // Closes the pause when the search resumes. On a first start no pause is open and nothing is
      // added.
      PauseAccounting();
      break;
    case ssPausing:
      c.Cursor = -11;
      c.StopEnabled = true;
      // The button stays down but locked until the workers have halted, so a second click cannot
      // resume a pause that is still forming. Stop remains possible.
      c.PauseEnabled = false, c.PauseDown = true;
      c.FoldersEnabled = false;
      c.PausingBarVisible = true, c.PausingBarPosition = 0;
      ApplyControls();
      break;
    case ssPause:
      c.Cursor = 0;
      c.StopEnabled = true;
      c.PauseEnabled = true, c.PauseDown = true;
      c.FoldersEnabled = false;
      if (Results) Results->StopAnimationTimer();
      UpdateProgress(false);
      if (Results) Results->SelectionChanged(true);
      c.PausingBarVisible = false;
      ApplyControls();
      // The pause clock starts when the pause is reached, not at the click, so the time the
      // workers take to halt counts as search time.
      PauseStart = platform::GetTickCount64();
      break;
    case ssAborting:
      c.Cursor = -11;
      c.StopEnabled = false;
      c.PauseEnabled = false, c.PauseDown = false;
      c.FoldersEnabled = false;
      c.PausingBarVisible = false;
      ApplyControls();
      break;
    case ssAboarted:
      c.Cursor = 0;
      c.StopEnabled = false;
      c.PauseEnabled = false, c.PauseDown = false;
      c.FoldersEnabled = false;
      ApplyControls();
      if (Results) {
        Results->StopAnimationTimer();
        Results->SelectionChanged(true);
      }
      // Stop may be pressed during a pause, which then ends here and not through ssRun.
      PauseAccounting();
      // The close was asked for while the search ran. Now that it is over, RequestClose posts
      // WM_ScanClosed without a question, unless a job on the results still runs.
      if (CloseRequested) RequestClose();
      break;
    case ssEnded:
      c.Cursor = 0;
      c.StopEnabled = false;
      c.PauseEnabled = false, c.PauseDown = false;
      // Set before the end actions below, which read it to decide whether the folder search can
      // still be started.
      c.FoldersEnabled = !Params.CompareFilesMode && !StartedEarly;
      ApplyControls();
      if (Results) {
        Results->StopAnimationTimer();
        Results->SelectionChanged(true);
      }
      if (CloseRequested) {
        RequestClose();
      } else {
        if (Host && Host->ShowHint())
          for (WPARAM tip : {2, 4, 5}) PostMessageDelayed(Host->MainWindow(), WM_ShowTip, tip, 0, 500);
        RunEndOfSearchActions();
      }
      break;
  }
}

void TScan::PostChangeStatus(LPARAM value) {
  // One end report per run of the pools, whoever finds the end first.
  if ((value == 4 || value == 6) && endPosted_.exchange(true)) return;
  // The value is one that OnChangeStatus understands: 2 for a pause reached, 4 for an abort and 6
  // for an end. It is posted, not called, so that a report from a worker thread does not touch the
  // controls on that thread. Without a host it goes nowhere.
  if (Host) platform::PostMessage(Host->MainWindow(), WM_ScanChangeStatus, WPARAM(this), value);
}

// Decides by the state of the search, not of the pool. The pool's status matters just while
// pausing, and is otherwise logged.
void TScan::OnGroupPoolChangeStatus(int32_t poolStatus) {
  const int32_t s = Status.load();
  LogIfPresent(kSrc, __LINE__, u"OnGroupPoolChangeStatus", u"GroupPool change status", LOG_INFO,
               u"ScanId=" + IntToStr(Params.SearchId) + u" ScanSStatus=" + ScanStatusText(s) +
                   u" GroupPoolSStatus=" + ScanStatusText(poolStatus) +
                   (FolderSearchRunning.load() ? u" Search4DuplicateFolders=On" : u" Search4DuplicateFolders=Off"));
  switch (s) {
    case ssRun: {
      nsScan::TGroupPool* next = GetNextPool();
      // Becomes null when no pool is left, so GetCurrentPoolThreadCount then answers 0.
      CurrentPool = next;
      if (next)
        PostToDispatcher(WM_StartPool, WPARAM(next->Kind), 0);
      else
        PostChangeStatus(6);
      break;
    }
    case ssPausing: {
      LPARAM value = 2;
      // The pool finished before it could pause. If another one waits, the search pauses between
      // the two; if none does, it has ended and there is nothing left to pause.
      if (poolStatus == ssEnded) value = GetNextPool() ? 2 : 6;
      PostChangeStatus(value);
      break;
    }
    case ssAborting:
      // Several pools may report after a stop. PostChangeStatus lets the first 4 through and drops
      // the others.
      PostChangeStatus(4);
      break;
    // A late report after the end is expected and ignored.
    case ssEnded:
      break;
    default:
      LogIfPresent(kSrc, __LINE__, u"OnGroupPoolChangeStatus", u"Unexpected case", LOG_ERROR,
                   u"eScanSStatus=" + ScanStatusText(s));
      break;
  }
}

// Null means that the search is finished. A pool qualifies when its kind is enabled, it still
// waits and it has files.
nsScan::TGroupPool* TScan::GetNextPool() const {
  if (Pools.size() < 4) return nullptr;
  // Kind 0 stands alone: when it is enabled the other kinds are not looked at, even if its pool
  // has nothing to do.
  if (Criteria.IsKindEnabled(0)) {
    nsScan::TGroupPool* p = Pools[0].get();
    // A folder search may run this pool without files, so an empty pool is accepted while
    // `FolderSearchRunning` is set.
    if (p->Status.load() == ssWaitingRun && (p->GetFileCount() != 0 || FolderSearchRunning.load())) return p;
    return nullptr;
  }
  // Kinds run one after another in this order. With 1 and 3 enabled and pool 1 ended, pool 3 is
  // returned, and after that null.
  for (int32_t kind = 1; kind <= 3; ++kind) {
    nsScan::TGroupPool* p = Pools[size_t(kind)].get();
    if (Criteria.IsKindEnabled(kind) && p->Status.load() == ssWaitingRun && p->GetFileCount() != 0) return p;
  }
  return nullptr;
}

// Handles the outcomes sent by PostChangeStatus. Times are taken from `now`, read on entry, so the
// work below does not lengthen the durations.
void TScan::OnChangeStatus(int32_t value) {
  const uint64_t now = platform::GetTickCount64();
  switch (value) {
    case 2:
      // A pause report that arrives after Stop was pressed changes nothing.
      if (Status.load() == ssPausing) SetScanStatus(ssPause);
      break;
    case 4: {
      EndTick = now;
      const int64_t p = PreparationDuration;
      const int64_t t = int64_t(EndTick - SearchStart);
      LogIfPresent(kSrc, __LINE__, u"OnChangeStatus", u"Aborting Scan.", LOG_INFO,
                   GetCaption() + u" Duration: " + IntToStr(p) + u" + " + IntToStr(t - p) + u" = " + IntToStr(t) +
                       u" ms");
      SetScanStatus(ssAboarted);
      UpdateProgress(false);
      break;
    }
    case 6: {
      UnicodeString dump;
      // The end of a folder search and that of a file search arrive as the same value, and this
      // flag tells them apart. A folder search leaves `EndTick` and the file figures alone.
      if (FolderSearchRunning.load()) {
        FolderSearchEnd = now;
        dump = GetCaption() + u" DuplicateFolders search duration: " +
               IntToStr(int64_t(FolderSearchEnd - FolderSearchStart)) + u" ms";
      } else {
        EndTick = now;
        const int64_t p = PreparationDuration;
        // Pauses are taken out: start 10000, end 70000 and 15000 paused gives 45000 ms. With 2000
        // ms of preparation the log reads 2000 + 45000 = 47000 ms.
        const int64_t sDur = int64_t(EndTick - SearchStart) - PausedTotal;
        const int64_t numbered = Results ? Results->NumberedGroupCount() : 0;
        const int64_t groups = Results ? Results->GroupCount() : 0;
        const int64_t files = Results ? Results->GroupedFileCount() : 0;
        dump = GetCaption() + u" Files search duration: " + IntToStr(p) + u" + " + IntToStr(sDur) + u" = " +
               IntToStr(p + sDur) + u" ms";
        dump += u"\r\nNumber of files to scan:" + FormatCount(FilesToScan, 6);
        dump += u"\r\nNumber of groups:" + FormatCount(numbered, 6);
        if (Criteria.Mode == 2)
          dump += u"\r\nNumber of files:" + FormatCount(files, 5);
        else
          dump += u"\r\nNumber of groups:" + FormatCount(groups, 5);
        if (Criteria.bCompareContent)
          dump += u"\r\nVolume:" + SizeToStr(Results ? Results->GroupedVolume() : 0, 2, u" ") + TextOr(11041, u"B");
      }
      LogIfPresent(kSrc, __LINE__, u"OnChangeStatus", u"Ending Scan.", LOG_INFO, dump);
      SetScanStatus(ssEnded);
      FolderSearchRunning = false;
      UpdateProgress(true);
      break;
    }
    default:
      LogIfPresent(kSrc, __LINE__, u"OnChangeStatus", u"Unexpected case", LOG_ERROR,
                   u"eSStatus=" + ScanStatusText(value));
      break;
  }
}

void TScan::PauseContinueClick() {
  if (Status.load() == ssPause) {
    // The status goes first, as OnGroupPoolChangeStatus starts a pool only when it finds ssRun,
    // and a resumed pool may report soon.
    SetScanStatus(ssRun);
    bool resumed = false;
    for (auto& p : Pools)
      if (p->Status.load() == ssPause) {
        p->ResumeScan();
        resumed = true;
      }
    // The pause fell between two pools: the next one starts, or the search ends.
    if (!resumed) OnGroupPoolChangeStatus(ssRun);
  } else {
    // Set before the pools are told, so that a pool pausing at once finds the search in ssPausing
    // and its report is turned into a pause.
    SetScanStatus(ssPausing);
    for (auto& p : Pools) p->PauseScan();
  }
  UpdateProgress(false);
}

void TScan::StopClick() {
  // Must precede the aborts: a pool that ends while the search is still in ssRun would make it
  // start the next pool.
  SetScanStatus(ssAborting);
  for (auto& p : Pools) p->AbortScan();
  // No pool has a thread that will report the end (a pause between pools, or a pool that ended
  // meanwhile): the search reports it itself, once.
  platform::TCriticalSectionLock hold(Lock);
  for (auto& p : Pools)
    if (!p->Threads.empty() || p->AbortPending.load() || p->EndReportPending.load()) return;
  // The search is in ssAborting, so this turns into outcome 4. If a pool has posted its own report
  // in the meantime, `endPosted_` drops this one.
  OnGroupPoolChangeStatus(ssEnded);
}

void TScan::RequestClose() {
  // A search that is over closes without a question, but not while a job on its results, such as a
  // deletion, is running.
  if (IsScanOver(true)) {
    if (Host) platform::PostMessage(Host->MainWindow(), WM_ScanClosed, WPARAM(this), 0);
    return;
  }
  const UnicodeString text = TextOr(11210, u"Do you really want to stop searching?");
  // Any answer but 6 leaves the search as it is.
  if (ShowMsgDlg(text, 3) != 6) return;
  CloseRequested = true;
  // Read after the dialog, since the search may have moved on while the question was open.
  const int32_t s = Status.load();
  if (s == ssRun || s == ssPausing || s == ssPause) StopClick();
}

// Stops without asking. The close itself is left to SetScanStatus, which sees `CloseRequested`
// once the abort is complete.
void TScan::Stop(bool closeAfterStop) {
  CloseRequested = closeAfterStop;
  const int32_t s = Status.load();
  if (s == ssRun || s == ssPausing || s == ssPause) StopClick();
}

void TScan::TogglePause() {
  const int32_t s = Status.load();
  // While the search is pausing or aborting the call does nothing, so a shortcut cannot disturb a
  // change under way.
  if (s == ssRun || s == ssPause) PauseContinueClick();
}

bool TScan::IsScanOver(bool withJob) {
  const int32_t s = Status.load();
  if (s != ssAboarted && s != ssEnded) return false;
  return !(withJob && Results && Results->IsJobRunning());
}

bool TScan::PostToDispatcher(platform::UINT msg, WPARAM wParam, LPARAM lParam) {
  return platform::PostMessage(HiddenWindow, msg, wParam, lParam);
}

void TScan::FilterFoldersClick() {
  // The button's own state when it exists (a click has already flipped it), else the record's.
  ui::TSpeedButton* b = TabUi ? TabUi->sbFilterFolders : nullptr;
  if (b)
    Controls.FoldersDown = b->Down();
  else
    Controls.FoldersDown = !Controls.FoldersDown;
  // First click: the folder search starts.
  if (Criteria.bFolderSearchAvailable && !FolderGroupsPublished.load() && !FolderSearchRunning.load())
    StartFolderSearch();
  // Every click: the folder groups shown or hidden once they are published.
  const bool hide = FolderGroupsPublished.load() && !Controls.FoldersDown;
  // Bit 2 alone is replaced and the other reasons for hiding groups survive: 5 becomes 7 when
  // hiding and returns to 5 when showing.
  if (!Pools.empty()) Pools[0]->HiddenGroups = (Pools[0]->HiddenGroups & ~2) | (hide ? 2 : 0);
  if (Results) Results->ApplyKindFilter(0, hide, true);
}

void TScan::ShowFolderStatistics(const sFolderStatistics& figures) {
  FolderStatistics = figures;
  if (Host) Host->ShowFolderStatistics(this, figures);
  ShowFolderStatistics();
}

// Runs the first pool again within the same search. The steps depend on one another: the flag lets
// GetNextPool accept the pool without files, and the last call needs both ssRun and a pool that
// waits again.
void TScan::StartFolderSearch() {
  if (Pools.empty()) return;
  FolderSearchStart = platform::GetTickCount64();
  FolderSearchRunning = true;
  if (Host) Host->OnScanStarted(this);
  // The file search has already set this at its end. Left so, the end of the folder search would
  // not be reported.
  endPosted_ = false;
  SetScanStatus(ssRun);
  Pools[0]->ResetStatus();
  OnGroupPoolChangeStatus(ssWaitingRun);
}

LRESULT TScan::DispatcherProc(platform::UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_PauseProgress: {
      const int32_t threads = int32_t(wParam), paused = int32_t(lParam);
      // The figures come from a message, so they are checked before they become the bar's range
      // and position.
      if (threads <= 0 || paused < 0 || paused > threads) {
        LogIfPresent(kSrc, __LINE__, u"WM_PauseProgress", u"Pause progress out of range", LOG_WARNING,
                     u"Threads=" + IntToStr(threads) + u" Paused=" + IntToStr(paused));
        break;
      }
      // With 4 threads the bar shows 1, 2 and 3 of 4 and disappears at 4, when there is nothing
      // more to wait for.
      if (paused == threads) {
        Controls.PausingBarVisible = false;
      } else {
        if (paused == 1) Controls.PausingBarVisible = true;
        Controls.PausingBarMax = threads;
        Controls.PausingBarPosition = paused;
      }
      ApplyControls();
      break;
    }
    case WM_StartPool: {
      // The index arrives as a message parameter and is tested before it is used on `Pools`.
      if (wParam >= Pools.size()) {
        LogIfPresent(kSrc, __LINE__, u"WM_StartPool", u"No such pool", LOG_WARNING, u"Pool=" + UIntToStr(wParam));
        break;
      }
      nsScan::TGroupPool* pool = Pools[wParam].get();
      const int32_t s = Status.load();
      // A repeated or late message finds the pool already started or aborted. Starting it again
      // would run the same work twice.
      if (pool->Status.load() != ssWaitingRun) break;
      if (s == ssRun) {
        pool->StartScan();
      } else if (s == ssPausing) {
        // Pause was pressed before the next pool started: the search pauses between pools.
        PostChangeStatus(2);
      }
      break;
    }
    case WM_PressDuplFoldersButton:
      if (!Criteria.bFolderSearchAvailable || !Controls.FoldersEnabled) break;
      if (ui::TSpeedButton* b = TabUi->sbFilterFolders) {
        // Inverted, then clicked as by the user.
        b->SetDown(!b->Down());
        if (b->OnClick) b->OnClick(b);
      } else {
        FilterFoldersClick();
      }
      break;
  }
  return 0;
}

UnicodeString TScan::GetCaption() const {
  // The tab's caption wins. Before the tab exists the provider supplies one, and without either
  // the caption is empty, which the log lines above tolerate.
  if (Tab) return Tab->GetCaption();
  return CaptionProvider ? CaptionProvider() : UnicodeString();
}

// ---- The tab ----

void TScan::ShowResults() {
  if (pResults) {
    pResults->Show();
    if (Tab) Tab->Select();
  }
  if (Results) {
    Results->ShowSelectItemsForm();
    Results->FocusGrid();
  }
}

void TScan::HideResults() {
  if (pResults) {
    pResults->Hide();
    if (Tab) Tab->Unselect();
  }
  if (Results) Results->HideSelectItemsForm();
}

// ---- End-of-search actions ----

bool TScan::ExportTo(const UnicodeString& path) {
  // C interfaces end a string at a NUL, so such a path could name another file than the one shown.
  // It is refused before anything is written.
  if (path.find(u'\0') != UnicodeString::npos)
    throw ExceptionEx(kSrc, __LINE__, u"ExportTo", u"Invalid characters in the export path", LOG_ERROR, path);
  const size_t slash = path.rfind(u'/');
  const size_t nameStart = slash == UnicodeString::npos ? 0 : slash + 1;
  const size_t dot = path.rfind(u'.');
  // A dot counts only within the file name: in "/out.d/report" the dot at 4 lies before the name's
  // start at 7, so there is no extension. The case is ignored, so "Report.CSV" is written as CSV.
  UnicodeString ext = dot == UnicodeString::npos || dot < nameStart ? UnicodeString() : LowerCase(path.substr(dot));
  if (!Results) return false;
  if (ext == u".csv") return Results->ExportCSV(path);
  if (ext == u".html") return Results->ExportHTML(path);
  if (ext == u".xml") return Results->ExportXML(path);
  if (ext == u".json") return Results->ExportJSON(path);
  LogIfPresent(kSrc, __LINE__, u"ExportTo", u"Unknown export extension", LOG_WARNING, path);
  return false;
}

void TScan::RunEndOfSearchActions() {
  // Carries out the command line's actions when a profile was given. `AutomationDone` keeps them
  // to one round, though a folder search puts that round off to its own end.
  if (!Host) return;
  TCmdLineOptions& o = Host->CommandLine();
  if (o.Profile.empty() || o.AutomationDone) return;
  // The folder search first, when its button can be pressed; the actions run again at its end.
  if (Criteria.bFolderSearchAvailable && o.SearchDuplFolders && !FolderGroupsPublished.load() &&
      Controls.FoldersEnabled) {
    // Posted, not called, because this runs inside SetScanStatus(ssEnded). The press starts a new
    // run and so must wait until the present change of state is complete.
    PostToDispatcher(WM_PressDuplFoldersButton, 0, 0);
    return;
  }
  IScanHost* host = Host;
  const auto failed = [host](const UnicodeString& reason) {
    LogIfPresent(kSrc, __LINE__, u"RunEndOfSearchActions", u"End action failed", LOG_ERROR, reason);
    host->EndActionFailed(reason);
  };
  // A search that had no file to look at did not run: no report replaces an earlier one.
  int64_t searched = 0;
  // Files are summed over all pools. A sum of 0 makes each export below a logged skip, which does
  // not count as a failed export.
  for (auto& p : Pools) searched += p->GetFileCount();
  bool exportFailed = false;
  const auto exportTo = [&](const UnicodeString& path) {
    if (searched == 0) {
      LogIfPresent(kSrc, __LINE__, u"RunEndOfSearchActions", u"Nothing was searched: no export written", LOG_WARNING, path);
      return;
    }
    if (ExportTo(path)) return;
    exportFailed = true;
    const UnicodeString cause = Results ? Results->LastExportFailure() : UnicodeString();
    failed(u"The export to " + platform::DisplayName(path) + u" failed" + (cause.empty() ? u"" : u": " + cause) + u".");
  };
  try {
    if (Results) {
      // The order matters: filter and sort shape the list, the first export takes all of it, the
      // selection options then build on one another, the second export records the selection, the
      // deletion acts on it and the last export shows what remains.
      IScanResults& r = *Results;
      if (o.HideFilesAll) {
        // The side panel's files filter, pressed as by the user when it can be.
        ui::TSpeedButton* b = TabUi ? TabUi->sbFilterFiles : nullptr;
        if (!b) {
          // Without a side panel the filter is switched directly. A button that exists but is
          // disabled leaves it alone.
          r.ToggleFilesFilter();
        } else if (b->Enabled()) {
          b->SetDown(!b->Down());
          if (b->OnClick) b->OnClick(b);
        }
      }
      if (!o.Sort.empty()) {
        const bool asc = !o.SortDesc;
        using TOrder = void (IScanResults::*)(bool);
        static const std::pair<const char16_t*, TOrder> orders[] = {
            {u"filesize", &IScanResults::OrderByFileSize},       {u"filedate", &IScanResults::OrderByFileDate},
            {u"fileext", &IScanResults::OrderByFileExtension},   {u"pathfilename", &IScanResults::OrderByPathFilename},
            {u"filename", &IScanResults::OrderByFilename},       {u"quality", &IScanResults::OrderByQuality},
            {u"bitrate", &IScanResults::OrderByBitrate},         {u"duration", &IScanResults::OrderByDuration},
            {u"rate", &IScanResults::OrderByRate},               {u"dimension", &IScanResults::OrderByDimensions},
        };
        bool found = false;
        for (const auto& [key, order] : orders)
          if (o.Sort == key) {
            (r.*order)(asc);
            found = true;
            break;
          }
        // An unknown key is logged and the list keeps its order; the remaining actions still run.
        if (!found) LogIfPresent(kSrc, __LINE__, u"RunEndOfSearchActions", u"Unknown sort key", LOG_WARNING, o.Sort);
      }
      if (!o.Export0.empty()) {
        r.SelectAll();
        exportTo(o.Export0);
        // Leaves no selection behind, or the options below would start with everything selected.
        r.ClearSelection();
      }
      if (!o.SelectDir.empty()) r.SelectInFolder(o.SelectDir, true);
      if (o.SelectCol == -1) {
        // Drops what the folder option has just selected, so that each group's first file is left
        // out whatever came before.
        r.ClearSelection();
        r.SelectAllExceptFirst();
      } else if (o.SelectCol == kSelectColAll) {
        r.SelectAll();
      }
      // Comes after the other options, so it turns their combined result around.
      if (o.SelectInv) r.InvertSelection();
      if (!o.Export1.empty()) exportTo(o.Export1);
      // Nothing goes to the Trash that a report could not record.
      if (o.DeleteSelected && exportFailed) {
        LogIfPresent(kSrc, __LINE__, u"RunEndOfSearchActions", u"Nothing deleted after a failed export", LOG_WARNING);
      } else if (o.DeleteSelected) {
        // Counted before the deletion, as the selection may shrink while files go.
        const int32_t asked = r.SelectedItemCount();
        const int32_t left = r.DeleteSelected(true);
        // A termination signal stops the job between two files; the run ends there.
        if (platform::TerminationRequested()) {
          // Failed files and kept last copies are both taken off: 10 selected, 3 left and 2 kept
          // gives 5 moved. The lower limit keeps the report from showing a negative number.
          const int32_t done = std::max(0, asked - left - r.LastCopiesKept());
          failed(u"Stopped by a termination signal: " + IntToStr(done) + u" of " +
                 IntToStr(asked) + u" selected files were moved to the Trash; the later exports were not written.");
          if (o.AutoClose && Host) PostMessageDelayed(Host->MainWindow(), platform::WM_CLOSE, 0, 0, 0);
          // The round is marked as finished here too, as this return skips the lines at the end of
          // the function.
          o.AutomationDone = true;
          return;
        }
        if (left > 0) failed(IntToStr(left) + u" selected items were not deleted.");
        // Keeping each group's last copy is the rule, not a failure.
        if (const int32_t kept = r.LastCopiesKept(); kept > 0) {
          const UnicodeString note = IntToStr(kept) + u" selected items were kept as the last copies of their groups.";
          LogIfPresent(kSrc, __LINE__, u"RunEndOfSearchActions", u"Last copies kept", LOG_INFO, note);
          host->EndActionNote(note);
        }
      }
      // Runs even when a deletion left items behind, so the report shows the state that was really
      // reached.
      if (!o.Export2.empty()) exportTo(o.Export2);
    }
  } catch (const ExceptionEx& e) {
    // An exception ends the remaining actions but not the program. It is reported to the host, and
    // the closing steps below still run.
    if (Logs) Logs->LogException(e);
    failed(u"An end action failed: " + e.Message);
  } catch (const std::exception& e) {
    failed(u"An end action failed: " + platform::FromUtf8(e.what()));
  }
  // The close is posted, so this function and the status change around it finish before the window
  // handles it.
  if (o.AutoClose && Host) PostMessageDelayed(Host->MainWindow(), platform::WM_CLOSE, 0, 0, 0);
  o.AutomationDone = true;
}
