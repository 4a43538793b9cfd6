// A whole search without the GUI: a stand-in for the main form, a results recorder in place of
// the grid, a scripted pool on the real worker bookkeeping, and RunSearch that drives one search
// from WM_PrepareDone to its end.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/messages.h"
#include "scan/GroupItems.h"
#include "scan/GroupPool.h"
#include "scan/Scan.h"
#include "scan/ScanResults.h"
#include "startup/CmdLine.h"

namespace ui {
class TForm;
}

namespace ztest {

// One group-update record as a script: each entry is a group (by its number in the script) that
// is new in the record with all its items, or an earlier group that one item joined.
struct sScriptItem {
  UnicodeString Folder;
  UnicodeString Name;
  uint64_t Size = 0;
  bool Searched = false;
};
struct sScriptEntry {
  int32_t Group = 0;
  bool New = false;
  std::vector<sScriptItem> Items;
};
struct sScriptRecord {
  int32_t PoolKind = 0;
  bool HasNewGroups = false;     // the record has a new-group list (maybe empty)
  bool HasUpdatedItems = false;  // the record has a joined-item list (maybe empty)
  std::vector<sScriptEntry> Entries;
};
using TGroupScript = std::vector<sScriptRecord>;

// Keeps the groups as the grid will: a group arrives once as new, later members as updated
// items. Paths are the items' GetPathFilename.
class TGroupUpdateRecorder : public IScanResults {
 public:
  struct sGroup {
    std::vector<UnicodeString> Paths;
    std::vector<int64_t> Sizes;
  };

  void ApplyGroupUpdate(sGroupUpdates& updates) override;
  // The duplicate-folders groups, each as its items' paths.
  void InsertGroups(const std::vector<TGroupItems*>& groups) override;
  std::vector<std::vector<UnicodeString>> FolderGroups;
  void SelectionChanged(bool) override { ++SelectionChanges; }
  void StartAnimationTimer() override {
    AnimationRunning = true;
    if (Tee) Tee->StartAnimationTimer();
  }
  void StopAnimationTimer() override {
    AnimationRunning = false;
    if (Tee) Tee->StopAnimationTimer();
  }
  bool IsJobRunning() override { return JobRunning; }
  int32_t NumberedGroupCount() override { return int32_t(order_.size()); }
  uint32_t GroupCount() override { return uint32_t(order_.size()); }
  uint32_t GroupedFileCount() override;
  int64_t GroupedVolume() override;
  int64_t FirstFilesVolume() override;

  void ToggleFilesFilter() override { Calls.push_back(u"ToggleFilesFilter"); }
  void SelectAll() override;
  void ClearSelection() override;
  void SelectAllExceptFirst() override;
  void InvertSelection() override;
  void SelectInFolder(const UnicodeString& folder, bool subFolders) override;
  void OrderByFileSize(bool a) override { Order(u"OrderByFileSize", a); }
  void OrderByFileDate(bool a) override { Order(u"OrderByFileDate", a); }
  void OrderByFileExtension(bool a) override { Order(u"OrderByFileExtension", a); }
  void OrderByPathFilename(bool a) override { Order(u"OrderByPathFilename", a); }
  void OrderByFilename(bool a) override { Order(u"OrderByFilename", a); }
  void OrderByQuality(bool a) override { Order(u"OrderByQuality", a); }
  void OrderByBitrate(bool a) override { Order(u"OrderByBitrate", a); }
  void OrderByDuration(bool a) override { Order(u"OrderByDuration", a); }
  void OrderByRate(bool a) override { Order(u"OrderByRate", a); }
  void OrderByDimensions(bool a) override { Order(u"OrderByDimensions", a); }
  bool ExportCSV(const UnicodeString& p) override { return Export(u"ExportCSV", p); }
  bool ExportHTML(const UnicodeString& p) override { return Export(u"ExportHTML", p); }
  bool ExportXML(const UnicodeString& p) override { return Export(u"ExportXML", p); }
  bool ExportJSON(const UnicodeString& p) override { return Export(u"ExportJSON", p); }
  // Recorded. With TrashRoot set, the selected files below it go to the Trash through the
  // file operations, keeping the last present item of each group; they count as removed.
  int32_t DeleteSelected(bool recycleBin) override;

  // The groups in order of arrival.
  std::vector<sGroup> Groups() const;
  // Every record in order, replayable.
  TGroupScript Script;
  // Also gets every record and the animation calls (a results grid watching the same search).
  IScanResults* Tee = nullptr;
  // Each group's paths sorted, the groups sorted: for comparing with an oracle.
  std::vector<std::vector<UnicodeString>> SortedGroups() const;

  // The end-of-search calls in order, e.g. "OrderByFileSize(1)", "ExportHTML(/x.HTML)".
  std::vector<UnicodeString> Calls;
  // Paths selected at each export, in order.
  std::vector<std::vector<UnicodeString>> Exported;
  std::set<UnicodeString> Selected;
  UnicodeString TrashRoot;           // empty: nothing is deleted
  UnicodeString FailingExport;       // the export to this path reports a failure
  std::vector<UnicodeString> Trashed;  // in group order
  std::set<UnicodeString> Removed;
  int32_t Records = 0;
  int32_t SelectionChanges = 0;
  bool AnimationRunning = false;
  bool JobRunning = false;
  // Faults seen: a group new twice, an item of an unknown group, an item twice.
  std::vector<std::string> Faults;
  // Set by the stand-in when an end report (4 or 6) arrives; records after it are late.
  bool EndSeen = false;
  int32_t LateRecords = 0;

 private:
  void Order(const char16_t* name, bool ascending);
  bool Export(const char16_t* name, const UnicodeString& path);
  std::map<const TGroupItems*, size_t> index_;
  std::vector<sGroup> order_;
};

// The main form: a message window that starts, follows and closes one search.
class TMainFormStandIn : public IScanHost {
 public:
  TMainFormStandIn();
  ~TMainFormStandIn() override;
  TMainFormStandIn(const TMainFormStandIn&) = delete;
  TMainFormStandIn& operator=(const TMainFormStandIn&) = delete;

  platform::HWND MainWindow() override { return window_; }
  bool ShowHint() override { return Hint; }
  bool AutoHideEmptyGroups() override { return AutoHide; }
  void OnScanStarted(TScan*) override { ++ScanStarted; }
  TCmdLineOptions& CommandLine() override { return Cmd; }
  void SendThreadCrashEventToServer(const UnicodeString& path) override { CrashFiles.push_back(path); }
  int32_t DateFormatIndex() override { return DateFormat; }
  int32_t CellSizeReference() override { return CellSize; }
  bool ShowSimilarityDegree() override { return Degree; }
  UnicodeString CsvSeparator() override { return Csv; }
  bool ShowExif() override { return Exif; }
  void KeepAwakeTick(bool busy) override {
    if (busy) KeepAwakeTicks.fetch_add(1);
  }
  UnicodeString SelectionOpenMaxFiles() override { return OpenMaxFiles; }
  IFullScreenHost* FullScreenHost() override { return Frame; }
  void EndActionFailed(const UnicodeString& reason) override { EndActionFailures.push_back(reason); }

  // Takes the search; its results go to `results` (not owned).
  void Adopt(std::unique_ptr<TScan> search, IScanResults* results);
  TScan* Search() const { return search_.get(); }

  bool Hint = false;
  bool AutoHide = false;
  int32_t DateFormat = 1;
  int32_t CellSize = 2;
  bool Degree = false;
  UnicodeString Csv = u",";
  bool Exif = true;
  UnicodeString OpenMaxFiles = u"0";
  IFullScreenHost* Frame = nullptr;  // not owned
  TCmdLineOptions Cmd;
  // While the stand-in lives, message boxes are answered through the dialog hook with Confirm
  // (6 Yes) and their texts kept.
  int32_t Confirm = 6;
  std::vector<UnicodeString> Boxes;
  int32_t ScanStarted = 0;
  std::vector<UnicodeString> CrashFiles;
  std::atomic<int32_t> KeepAwakeTicks{0};
  std::vector<UnicodeString> EndActionFailures;
  std::vector<int32_t> StatusReports;  // every WM_ScanChangeStatus value, in order
  std::vector<int32_t> EndReports;     // the 4s and 6s
  std::vector<int32_t> Tips;
  int32_t CloseMessages = 0;   // WM_CLOSE
  int32_t Closed = 0;          // searches destroyed on WM_ScanClosed
  int32_t DroppedMessages = 0; // messages for a search that is gone
  int32_t FinalState = -1;     // the state of the search when it was destroyed
  // Destroys the search as soon as its end report has been handled.
  bool DestroyOnEndReport = false;
  TGroupUpdateRecorder* Recorder = nullptr;

 private:
  platform::LRESULT Proc(platform::UINT msg, platform::WPARAM w, platform::LPARAM l);
  platform::HWND window_;
  std::unique_ptr<TScan> search_;
  std::function<void(ui::TForm*)> previousHook_;
};

// The oracle's view of one found file.
struct sHarnessFile {
  UnicodeString Folder;
  UnicodeString Name;
  uint64_t Size = 0;
  int8_t Kind = 0;  // the pool it goes to outside the identical-files mode
  uint64_t Key = 0; // files of equal key (and equal size in the any-file pool) group together
};

// Hooks of the scripted pool's workers.
struct sScriptHooks {
  // Before each item: thread index and item; may sleep.
  std::function<void(int32_t thread, TScanItem* item)> OnItem;
  // On the main thread after each hand-over.
  std::function<void()> OnHandOver;
};

// A pool whose workers take batches (image, video, audio) or size runs (any file) through the
// base's hand-out, pause at a pause point before every item, and group items by the oracle's key:
// batches in the synchronised hand-over on the main thread, runs on the worker under the group
// list's lock. In the folder search it runs one thread that publishes no group.
class TScriptedPool : public nsScan::TGroupPool {
 public:
  TScriptedPool(TScan* search, int8_t kind, bool anyFile);
  ~TScriptedPool() override;
  void StartScan() override;
  void AbortScan() override { AbortThreads(); }
  void PauseScan() override { PauseThreads(); }
  void ResumeScan() override { ResumeThreads(); }
  void OnLastThreadEnded() override {
    if (AnyFile) FreeResources(true);
  }

  bool AnyFile;
  int32_t ThreadsToStart = 0;  // 0: min(GetMaxThreads, capacities of the lists with items)
  sScriptHooks Hooks;
  std::unordered_map<const TScanItem*, uint64_t> Keys;  // read-only while running
  std::atomic<int32_t> ItemsDone{0};
  std::atomic<int32_t> HandOvers{0};

  // Workers' grouping state: key to group. Batches: main thread only; runs: under keysLock_.
  std::mutex KeysLock;
  std::map<uint64_t, TGroupItems*> GroupOfKey;
  std::map<uint64_t, TScanItem*> pendingFirst_;
  void GroupItems(const std::vector<TScanItem*>& items, sGroupUpdates& updates);
};

struct sRunOptions {
  int32_t CapacityPerDevice = 4;  // below 1 the work lists make it 1
  int32_t Threads = 0;  // per pool; 0 the default
  bool StartedEarly = false;
  uint32_t WatchdogMs = 60000;
  // Runs on the main thread once the search is started, and after each pump step until it
  // answers false.
  std::function<bool(TScan&)> Driver;
  sScriptHooks Hooks;
  std::function<void(TMainFormStandIn&)> Configure;
  // Once the search exists, before it starts; and once it is over while it still exists.
  std::function<void(TScan&, TGroupUpdateRecorder&)> AtStart;
  std::function<void(TScan&, TGroupUpdateRecorder&)> AtEnd;
};

struct sRunResult {
  bool TimedOut = false;
  int32_t FinalState = -1;
  std::vector<std::vector<UnicodeString>> Groups;  // sorted, as SortedGroups
  std::vector<int32_t> EndReports;
  TGroupScript Script;
  std::vector<std::string> LogLines;  // entries written during the run (UTF-8)
  std::vector<std::string> Faults;
  int32_t LateRecords = 0;
  int32_t Closed = 0;
  std::vector<UnicodeString> Calls;
  std::vector<UnicodeString> Trashed;
  std::vector<std::vector<UnicodeString>> Exported;
  TCmdLineOptions CommandLine;  // as the run left it
  int32_t CloseMessages = 0;
  std::vector<int32_t> Tips;
  std::vector<UnicodeString> Boxes;
  std::vector<UnicodeString> EndActionFailures;
};

// Scripted pools for every kind.
TPoolFactory ScriptedPoolFactory(const sScriptHooks& hooks = {}, int32_t threads = 0);

// Builds a search over the files (one work list per device in each pool), starts it through
// WM_PrepareDone on a stand-in, pumps until the search is over (and closed when it closes) or
// the watchdog fires. `factory` empty: scripted pools.
sRunResult RunSearch(const sCriteria& criteria, const sScanParams& params,
                     const std::vector<std::vector<sHarnessFile>>& filesPerDevice, const TPoolFactory& factory = {},
                     const sRunOptions& options = {});

// Adds a found file to a work list; the list owns the item.
TScanItem* AddHarnessFile(TGroopPoolDevice& device, const sHarnessFile& f);

}  // namespace ztest
