#include "tests/common/scan_harness.h"

#include <algorithm>

#include "foundation/LibGenFiles.h"
#include "foundation/Logs.h"
#include "foundation/MsgDlg.h"
#include "ui/Forms.h"
#include "platform/fsutil.h"
#include "platform/thread.h"
#include "platform/time.h"
#include "scan/ScanItem.h"
#include "tests/common/log_reader.h"
#include "tests/common/test_env.h"

namespace ztest {

// ---- TGroupUpdateRecorder ----

namespace {
// Copies the values out, so a script stays usable after the search and its items are gone. A null
// Folder or Name leaves that string empty.
sScriptItem ScriptItemOf(const TScanItem* i) {
  sScriptItem s;
  if (i->Folder) s.Folder = *i->Folder;
  if (i->Name) s.Name = *i->Name;
  s.Size = i->Size;
  s.Searched = i->Searched != 0;
  return s;
}
}  // namespace

void TGroupUpdateRecorder::InsertGroups(const std::vector<TGroupItems*>& groups) {
  for (const TGroupItems* g : groups) {
    std::vector<UnicodeString> paths;
    for (const TScanItem* i : g->Items) paths.push_back(i->GetPathFilename());
    FolderGroups.push_back(std::move(paths));
  }
}

// Goes through the updates twice: first to write the script record, with the group numbers as they
// stood before this record, then to bring index_ and order_ up to date and note faults. Merging
// the passes would change which groups count as known while the script is written.
void TGroupUpdateRecorder::ApplyGroupUpdate(sGroupUpdates& updates) {
  ++Records;
  if (EndSeen) ++LateRecords;
  sScriptRecord rec;
  rec.PoolKind = updates.PoolKind;
  rec.HasNewGroups = updates.NewGroups != nullptr;
  rec.HasUpdatedItems = updates.UpdatedItems != nullptr;
  if (updates.NewGroups)
    for (TGroupItems* g : *updates.NewGroups) {
      sScriptEntry e;
      e.New = true;
      // Predicts the place the group takes in order_ further down. With 5 groups known and two new
      // ones in this record, Entries holds 0 and then 1 entries, giving the numbers 5 and 6. A
      // group that is already known keeps its old number.
      e.Group = index_.count(g) ? int32_t(index_[g]) : int32_t(order_.size() + rec.Entries.size());
      for (TScanItem* i : g->Items) e.Items.push_back(ScriptItemOf(i));
      rec.Entries.push_back(std::move(e));
    }
  if (updates.UpdatedItems)
    for (TScanItem* i : *updates.UpdatedItems) {
      TGroupItems* g = i->View ? i->View->Group : nullptr;
      auto it = g ? index_.find(g) : index_.end();
      // A group that first arrives in this same record is not in index_ yet, so its item gets no
      // entry here; the new-group entry above already lists all the items the group holds.
      if (it == index_.end()) continue;
      sScriptEntry e;
      e.Group = int32_t(it->second);
      e.Items.push_back(ScriptItemOf(i));
      rec.Entries.push_back(std::move(e));
    }
  Script.push_back(std::move(rec));
  if (Tee) Tee->ApplyGroupUpdate(updates);
  if (updates.NewGroups)
    for (TGroupItems* g : *updates.NewGroups) {
      // A repeated group is noted and skipped, so its first copy in order_ and its number stay as
      // they were.
      if (index_.count(g)) {
        Faults.push_back("group new twice");
        continue;
      }
      sGroup rec;
      for (TScanItem* i : g->Items) {
        rec.Paths.push_back(i->GetPathFilename());
        rec.Sizes.push_back(int64_t(i->Size));
      }
      index_[g] = order_.size();
      order_.push_back(std::move(rec));
    }
  if (updates.UpdatedItems)
    for (TScanItem* i : *updates.UpdatedItems) {
      TGroupItems* g = i->View ? i->View->Group : nullptr;
      auto it = g ? index_.find(g) : index_.end();
      if (it == index_.end()) {
        Faults.push_back("item of an unknown group");
        continue;
      }
      sGroup& rec = order_[it->second];
      const UnicodeString path = i->GetPathFilename();
      // Items are told apart by path, not by pointer, so two items with the same path in one group
      // count as a repeat.
      if (std::find(rec.Paths.begin(), rec.Paths.end(), path) != rec.Paths.end()) {
        Faults.push_back("item added twice");
        continue;
      }
      rec.Paths.push_back(path);
      rec.Sizes.push_back(int64_t(i->Size));
    }
}

// Files moved to the Trash stay in order_, so this count and the volumes below do not shrink after
// DeleteSelected.
uint32_t TGroupUpdateRecorder::GroupedFileCount() {
  uint32_t n = 0;
  for (const auto& g : order_) n += uint32_t(g.Paths.size());
  return n;
}

int64_t TGroupUpdateRecorder::GroupedVolume() {
  int64_t v = 0;
  for (const auto& g : order_)
    for (int64_t s : g.Sizes) v += s;
  return v;
}

// Counts one file per group: for a group of three files of 10 bytes this adds 10 where
// GroupedVolume adds 30. A group with no items adds nothing.
int64_t TGroupUpdateRecorder::FirstFilesVolume() {
  int64_t v = 0;
  for (const auto& g : order_)
    if (!g.Sizes.empty()) v += g.Sizes[0];
  return v;
}

void TGroupUpdateRecorder::SelectAll() {
  Calls.push_back(u"SelectAll");
  for (const auto& g : order_) Selected.insert(g.Paths.begin(), g.Paths.end());
}

void TGroupUpdateRecorder::ClearSelection() {
  Calls.push_back(u"ClearSelection");
  Selected.clear();
}

// Adds to the current selection without clearing it, so a first file that was selected before
// stays selected.
void TGroupUpdateRecorder::SelectAllExceptFirst() {
  Calls.push_back(u"SelectAllExceptFirst");
  for (const auto& g : order_)
    for (size_t k = 1; k < g.Paths.size(); ++k) Selected.insert(g.Paths[k]);
}

// Built from the grouped paths alone, so a selected path that is in no group drops out instead of
// being carried over.
void TGroupUpdateRecorder::InvertSelection() {
  Calls.push_back(u"InvertSelection");
  std::set<UnicodeString> inverted;
  for (const auto& g : order_)
    for (const auto& p : g.Paths)
      if (!Selected.count(p)) inverted.insert(p);
  Selected = std::move(inverted);
}

void TGroupUpdateRecorder::SelectInFolder(const UnicodeString& folder, bool subFolders) {
  Calls.push_back(u"SelectInFolder(" + folder + (subFolders ? u",1)" : u",0)"));
  // The closing slash keeps "/a" from matching "/ab/x". An empty folder gives an empty prefix,
  // which every path matches.
  const UnicodeString prefix = folder.empty() || folder.back() == u'/' ? folder : folder + u"/";
  for (const auto& g : order_)
    for (const auto& p : g.Paths) {
      if (p.compare(0, prefix.size(), prefix) != 0) continue;
      // A further slash after the prefix means a subfolder: for "/a" the prefix is 3 characters
      // long, and "/a/b/c.txt" has its next slash at index 4, so it is passed over.
      if (!subFolders && p.find(u'/', prefix.size()) != UnicodeString::npos) continue;
      Selected.insert(p);
    }
}

// Returns how many paths are still selected after the deletion, or 0 when it does nothing because
// TrashRoot is empty or the recycle bin is not asked for.
int32_t TGroupUpdateRecorder::DeleteSelected(bool recycleBin) {
  Calls.push_back(UnicodeString(u"DeleteSelected(") + (recycleBin ? u"1" : u"0") + u")");
  if (TrashRoot.empty() || !recycleBin) return 0;
  const UnicodeString root = TrashRoot.back() == u'/' ? TrashRoot : TrashRoot + u"/";
  std::vector<UnicodeString> paths;
  for (const auto& g : order_) {
    // Files removed by an earlier call do not count as present; otherwise a group's last remaining
    // file could be chosen because its removed siblings seemed to be there still.
    std::vector<UnicodeString> present, chosen;
    for (const auto& p : g.Paths)
      if (!Removed.count(p)) present.push_back(p);
    for (const auto& p : present)
      if (Selected.count(p) && p.compare(0, root.size(), root) == 0) chosen.push_back(p);
    // Never the last present item of a group.
    if (!chosen.empty() && chosen.size() == present.size()) chosen.erase(chosen.begin());
    paths.insert(paths.end(), chosen.begin(), chosen.end());
  }
  if (!paths.empty()) ShellDeleteFiles(paths, true, true, 0);
  // The disk decides what was deleted, not the result of the call: a file that still exists stays
  // selected and is counted in the return value.
  for (const auto& p : paths)
    if (!platform::EntryExists(p)) {
      Removed.insert(p);
      Selected.erase(p);
      Trashed.push_back(p);
    }
  return int32_t(Selected.size());
}

void TGroupUpdateRecorder::Order(const char16_t* name, bool ascending) {
  Calls.push_back(UnicodeString(name) + (ascending ? u"(1)" : u"(0)"));
}

// The call is recorded even when it is made to fail, but a failed export leaves no entry in
// Exported, so the two lists can differ in length.
bool TGroupUpdateRecorder::Export(const char16_t* name, const UnicodeString& path) {
  Calls.push_back(UnicodeString(name) + u"(" + path + u")");
  if (FailingExport == path) return false;
  Exported.emplace_back(Selected.begin(), Selected.end());
  return true;
}

std::vector<TGroupUpdateRecorder::sGroup> TGroupUpdateRecorder::Groups() const { return order_; }

// Arrival order depends on how the workers are scheduled; sorting within and between groups makes
// results of different runs comparable. It works on copies, so order_ keeps the arrival order that
// the script numbers refer to.
std::vector<std::vector<UnicodeString>> TGroupUpdateRecorder::SortedGroups() const {
  std::vector<std::vector<UnicodeString>> out;
  for (const auto& g : order_) {
    auto paths = g.Paths;
    std::sort(paths.begin(), paths.end());
    out.push_back(std::move(paths));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// ---- TMainFormStandIn ----

TMainFormStandIn::TMainFormStandIn() {
  window_ = platform::CreateMessageWindow(
      [this](platform::HWND, platform::UINT msg, platform::WPARAM w, platform::LPARAM l) { return Proc(msg, w, l); });
  previousHook_ = ui::Application->OnModalShown;
  ui::Application->OnModalShown = [this](ui::TForm* form) {
    // Other kinds of forms get no answer here. A message box has its text kept and its result set
    // as soon as it is shown, so the test does not wait for a user.
    if (auto* box = dynamic_cast<TfMsgDlg*>(form)) {
      Boxes.push_back(box->lMessage->Caption());
      box->SetModalResult(Confirm);
    }
  };
}

// The hook is put back last, so a message box shown while the search is being destroyed is still
// answered.
TMainFormStandIn::~TMainFormStandIn() {
  platform::DestroyWindow(window_);
  search_.reset();
  ui::Application->OnModalShown = previousHook_;
}

// Must happen before WM_PrepareDone is handled, since that message is ignored without a search. A
// search held from before is destroyed, and `results` has to outlive the new one.
void TMainFormStandIn::Adopt(std::unique_ptr<TScan> search, IScanResults* results) {
  search_ = std::move(search);
  search_->Results = results;
}

platform::LRESULT TMainFormStandIn::Proc(platform::UINT msg, platform::WPARAM w, platform::LPARAM l) {
  TScan* s = search_.get();
  switch (msg) {
    case WM_PrepareDone:
      // The last parameter tells whether the pools were started early (1) or not (0); any other
      // value is ignored.
      if (!s || (l != 0 && l != 1)) break;
      s->PrepareTab();
      OnScanStarted(s);
      s->StartPools(l == 1);
      break;
    case WM_ScanChangeStatus: {
      // The message carries the address of its search, which is only compared and not followed,
      // because a message still queued may name a search that has already been destroyed.
      if (!s || reinterpret_cast<TScan*>(w) != s) {
        ++DroppedMessages;
        break;
      }
      LogIfPresent(u"Main", __LINE__, u"WM_ScanChangeStatus",
                   u"ScanId=" + IntToStr(s->Params.SearchId) + u" eSStatus=" + IntToStr(int64_t(l)), LOG_INFO);
      StatusReports.push_back(int32_t(l));
      if (l == 4 || l == 6) {
        EndReports.push_back(int32_t(l));
        if (Recorder) Recorder->EndSeen = true;
      }
      s->OnChangeStatus(int32_t(l));
      // The test goes through search_ again rather than s, as handling the status may have
      // destroyed the search. Its state is read before the reset, after which it could not be
      // asked.
      if ((l == 4 || l == 6) && DestroyOnEndReport && search_) {
        FinalState = search_->GetScanStatus();
        search_.reset();
        ++Closed;
      }
      break;
    }
    case WM_ScanClosed:
      if (!s || reinterpret_cast<TScan*>(w) != s) {
        ++DroppedMessages;
        break;
      }
      FinalState = s->GetScanStatus();
      search_.reset();
      ++Closed;
      break;
    case WM_ShowTip:
      Tips.push_back(int32_t(w));
      break;
    case platform::WM_CLOSE:
      ++CloseMessages;
      break;
  }
  return 0;
}

// ---- TScriptedPool ----

namespace {

class TScriptedThread final : public nsScan::TPoolThread {
 public:
  TScriptedThread(TScriptedPool* pool, int32_t index) : TPoolThread(pool), pool_(pool), index_(index) {}

 protected:
  void Execute() override {
    // In the folder search the worker touches no items: it sets the published flag on the main
    // thread and ends.
    if (pool_->Search->FolderSearchRunning.load()) {
      platform::TThread::Synchronize([this] { pool_->Search->FolderGroupsPublished = true; });
      return;
    }
    if (pool_->AnyFile)
      RunSizeRuns();
    else
      RunBatches();
  }

 private:
  // Returns false when the worker has to stop. The pause comes before the hook, so a paused worker
  // does not report the item; an item during which the thread is terminated is still counted in
  // ItemsDone, though the caller then leaves it ungrouped.
  bool Item(TScanItem* item) {
    if (!PausePoint()) return false;
    if (pool_->Hooks.OnItem) pool_->Hooks.OnItem(index_, item);
    pool_->ItemsDone.fetch_add(1);
    return !Terminated();
  }

  // Takes over `updates`: an empty one is deleted without a hand-over or hook call, any other goes
  // to the search and is not touched here again.
  void HandOver(sGroupUpdates* updates) {
    if (updates->IsEmpty()) {
      delete updates;
      return;
    }
    platform::TThread::Synchronize([this, updates] {
      pool_->ProcessMessagesThrottled();
      pool_->Search->ApplyGroupUpdates(updates);
      pool_->HandOvers.fetch_add(1);
      if (pool_->Hooks.OnHandOver) pool_->Hooks.OnHandOver();
    });
  }

  void RunBatches() {
    sPoolBatch batch;
    for (;;) {
      pool_->AssignBatch(batch);
      if (!batch.Items) return;
      std::vector<TScanItem*> done;
      for (int32_t k = batch.First; k <= batch.Last; ++k) {
        TScanItem* item = (*batch.Items)[size_t(k)];
        if (!Item(item)) {
          // A worker leaving in the middle of a batch does not come back for another, so it gives
          // up its place on the device itself. The items it had finished in this batch are not
          // grouped.
          batch.Device->ReleaseThread();
          return;
        }
        done.push_back(item);
      }
      // Batches are grouped on the main thread, in the hand-over itself.
      platform::TThread::Synchronize([this, &done] {
        pool_->ProcessMessagesThrottled();
        auto* updates = new sGroupUpdates(pool_->Kind);
        pool_->GroupItems(done, *updates);
        if (updates->IsEmpty()) {
          delete updates;
        } else {
          pool_->Search->ApplyGroupUpdates(updates);
          pool_->HandOvers.fetch_add(1);
        }
        // Called for each finished batch, even one that produced no group; HandOvers counts only
        // the batches that did.
        if (pool_->Hooks.OnHandOver) pool_->Hooks.OnHandOver();
      });
    }
  }

  void RunSizeRuns() {
    sSizeRuns runs;
    while (pool_->AssignSizeRun(runs)) {
      // One update collects all the runs of an assignment, so they reach the results as a single
      // record.
      auto* updates = new sGroupUpdates(pool_->Kind);
      for (const auto& [first, last] : runs.Runs) {
        std::vector<TScanItem*> run;
        for (int32_t k = first; k <= last; ++k) {
          TScanItem* item = (*runs.Items)[size_t(k)];
          if (!Item(item)) {
            runs.Device->ReleaseThread();
            // Runs completed before the stop are still handed over; only the run that was cut
            // short is dropped.
            HandOver(updates);
            return;
          }
          run.push_back(item);
        }
        pool_->GroupItems(run, *updates);
      }
      HandOver(updates);
    }
  }

  TScriptedPool* pool_;
  int32_t index_;
};

}  // namespace

TScriptedPool::TScriptedPool(TScan* search, int8_t kind, bool anyFile) : TGroupPool(search, kind), AnyFile(anyFile) {
  EqualityKey = search->Criteria.GetEqualityKey(kind);
  HasTolerance = search->Criteria.HasCriteriaForKind(kind);
  MetadataExtensions = search->Criteria.GetExtensionList(kind);
  // Size runs are grouped on several workers at once, so the group list has to lock; batches are
  // grouped on the main thread alone.
  if (AnyFile) Groups.SetLocking(true);
}

// The workers use members of this class, such as Keys and Hooks, so they must have ended before
// those are destroyed.
TScriptedPool::~TScriptedPool() { WaitForWorkers(); }

// The maps last as long as the pool, so equal keys meet across batches. For items A, B and C of
// one key, A is only remembered, B makes the new group of A and B, and C joins it as an updated
// item. An item without a key is left ungrouped.
void TScriptedPool::GroupItems(const std::vector<TScanItem*>& items, sGroupUpdates& updates) {
  std::lock_guard<std::mutex> hold(KeysLock);
  for (TScanItem* i : items) {
    auto k = Keys.find(i);
    if (k == Keys.end()) continue;
    // Equal keys of different sizes never meet in one run; in batches the key alone decides.
    const uint64_t key = AnyFile ? (k->second ^ (i->Size * 0x9E3779B97F4A7C15ull)) : k->second;
    auto g = GroupOfKey.find(key);
    if (g == GroupOfKey.end()) {
      GroupOfKey[key] = nullptr;
      pendingFirst_[key] = i;
      continue;
    }
    if (!g->second) {
      TGroupItems* group = NewGroup(pendingFirst_[key], i);
      g->second = group;
      updates.AddNewGroup(group);
    } else {
      g->second->AddItem(i);
      updates.AddUpdatedItem(i);
    }
  }
}

void TScriptedPool::StartScan() {
  platform::TCriticalSectionLock hold(Search->Lock);
  if (Search->FolderSearchRunning.load()) {
    platform::NewThread<TScriptedThread>(this, 0);
    StartThreads();
    return;
  }
  if (AnyFile)
    MergeDevices();
  else
    BuildItemMap();
  int32_t n = ThreadsToStart;
  if (n <= 0) {
    int32_t capacity = 0;
    for (auto& d : Devices)
      if (!d->Items.empty()) capacity += d->Capacity;
    // The sum over devices applies to batches only; the any-file pool takes the capacity of the
    // last list that has items. With two lists of capacity 4 and a limit of 6 threads, a batch
    // pool starts 6 workers, while an any-file pool with one filled list of capacity 4 starts 4.
    if (AnyFile) capacity = 0;
    for (auto& d : Devices)
      if (AnyFile && !d->Items.empty()) capacity = d->Capacity;
    // At least one worker starts even when no list has items, so an empty pool also goes through
    // the normal start and end of its threads.
    n = std::max(1, std::min(Search->GetMaxThreads(), capacity));
  }
  for (int32_t k = 0; k < n; ++k) new TScriptedThread(this, k);
  StartThreads();
}

TPoolFactory ScriptedPoolFactory(const sScriptHooks& hooks, int32_t threads) {
  // Hooks and thread count are captured by value, so the factory may outlive the caller's
  // variables. Pools get copies of the same hooks, so state a hook refers to is shared between
  // their workers.
  return [hooks, threads](TScan* search, int8_t kind, bool anyFile) -> std::unique_ptr<nsScan::TGroupPool> {
    auto pool = std::make_unique<TScriptedPool>(search, kind, anyFile);
    pool->Hooks = hooks;
    pool->ThreadsToStart = threads;
    return pool;
  };
}

// All files get the same three times, so they differ only in folder, name and size. The size is
// split into two 32-bit halves: 0x100000005 becomes 1 high and 5 low.
TScanItem* AddHarnessFile(TGroopPoolDevice& device, const sHarnessFile& f) {
  sFindData d;
  d.Attributes = 0x20;
  const FILETIME t = platform::UInt64ToFileTime(1);
  d.CreationTime = t;
  d.LastAccessTime = t;
  d.LastWriteTime = t;
  d.SizeHigh = uint32_t(f.Size >> 32);
  d.SizeLow = uint32_t(f.Size);
  d.FileName = f.Name;
  sFoundFile found;
  found.Folder = f.Folder;
  found.FindData = &d;
  return device.AddItem(found, 0);
}

sRunResult RunSearch(const sCriteria& criteria, const sScanParams& params,
                     const std::vector<std::vector<sHarnessFile>>& filesPerDevice, const TPoolFactory& factory,
                     const sRunOptions& options) {
  sRunResult result;
  // The number of log entries before the run marks where this run's own lines begin.
  const size_t logStart = [] {
    if (!Logs) return size_t(0);
    return ParseLogEntries(ReadFileBytes(platform::ToUtf8(Logs->GetPath(0)))).size();
  }();
  {
    TGroupUpdateRecorder recorder;  // outlives the search
    TMainFormStandIn form;
    form.Recorder = &recorder;
    if (options.Configure) options.Configure(form);
    const TPoolFactory f = factory ? factory : ScriptedPoolFactory(options.Hooks, options.Threads);
    auto search = std::make_unique<TScan>(params, criteria, &form, std::vector<UnicodeString>{}, false, &f);
    TScan* s = search.get();
    // Every pool gets every device, even one without files for it, so that the index d below means
    // the same device in each pool.
    for (auto& pool : s->Pools)
      for (size_t d = 0; d < filesPerDevice.size(); ++d)
        pool->AddDevice(IntToStr(int64_t(d)) + u"-/dev" + IntToStr(int64_t(d)),
                        std::min(s->GetMaxThreads(), options.CapacityPerDevice), false);
    for (size_t d = 0; d < filesPerDevice.size(); ++d)
      for (const sHarnessFile& file : filesPerDevice[d]) {
        // When kind 0 is enabled it takes all files whatever their own kind; otherwise a file goes
        // to the pool of its kind, and one outside 0 to 3 is left out.
        const int8_t kind = criteria.IsKindEnabled(0) ? 0 : file.Kind;
        if (kind < 0 || kind > 3) continue;
        nsScan::TGroupPool* pool = s->Pools[size_t(kind)].get();
        TScanItem* item = AddHarnessFile(*pool->Devices[d], file);
        if (auto* scripted = dynamic_cast<TScriptedPool*>(pool)) scripted->Keys[item] = file.Key;
      }
    // Runs before Adopt, so the search has not been given the recorder as its results yet.
    if (options.AtStart) options.AtStart(*s, recorder);
    form.Adopt(std::move(search), &recorder);
    // Posted rather than called, so the search starts from inside the pump, through the same
    // window procedure as its later messages.
    platform::PostMessage(form.MainWindow(), WM_PrepareDone, 0, options.StartedEarly ? 1 : 0);
    bool driving = bool(options.Driver);
    const bool done = platform::PumpMessagesUntil(
        [&] {
          TScan* cur = form.Search();
          if (driving && cur) driving = options.Driver(*cur);
          // No search left means that it was destroyed, by its close message or on its end report,
          // so the run is complete.
          if (!cur) return true;
          // Over, with no close on its way.
          return cur->IsScanOver() && !cur->CloseRequested && !platform::HasPendingMessages();
        },
        options.WatchdogMs);
    result.TimedOut = !done;
    // Also called after a timeout if the search still exists, so the hook cannot take it for
    // granted that the search is over.
    if (form.Search() && options.AtEnd) options.AtEnd(*form.Search(), recorder);
    if (form.Search()) {
      // Read before StopClick, so after a timeout it shows the state in which the search got
      // stuck.
      result.FinalState = form.Search()->GetScanStatus();
      if (result.TimedOut) {
        // Let the workers go before the search is destroyed.
        form.Search()->StopClick();
      }
    } else {
      result.FinalState = form.FinalState;
    }
    result.Groups = recorder.SortedGroups();
    result.EndReports = form.EndReports;
    result.Script = recorder.Script;
    result.Faults = recorder.Faults;
    result.LateRecords = recorder.LateRecords;
    result.Closed = form.Closed;
    result.Calls = recorder.Calls;
    result.Trashed = recorder.Trashed;
    result.Exported = recorder.Exported;
    result.CommandLine = form.Cmd;
    result.CloseMessages = form.CloseMessages;
    result.Tips = form.Tips;
    result.Boxes = form.Boxes;
    result.EndActionFailures = form.EndActionFailures;
  }
  // Read after the block has destroyed the search and the form, so entries logged during their
  // destruction are included.
  if (Logs) {
    auto entries = ParseLogEntries(ReadFileBytes(platform::ToUtf8(Logs->GetPath(0))));
    for (size_t k = logStart; k < entries.size(); ++k) result.LogLines.push_back(entries[k].text);
  }
  return result;
}

}  // namespace ztest
