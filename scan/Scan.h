// One search run: its records, its four pools run in turn, its states and the end-of-search
// actions.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "foundation/WindowMessages.h"
#include "platform/messages.h"
#include "platform/sync.h"
#include "scan/Criteria.h"
#include "scan/ForceSimilarity.h"
#include "scan/ScanParams.h"
#include "scan/ScanResults.h"
#include "scan/ScanTabView.h"
#include "ui/Types.h"

namespace nsScan {
class TGroupPool;
}
namespace ui {
class TComponent;
class TControl;
class TImage;
class TImageList;
class TWinControl;
class TPanel;
}  // namespace ui
class TExtHistogram;
class TScanTab;
class TScanList;
struct sScanTabUi;

// The remaining-time estimator: the last ten samples of the remaining time.
struct sRemainingEstimator {
  int32_t Capacity = 10;
  int32_t Position = 0;
  int32_t Count = 0;
  int32_t Samples[10] = {};
  uint32_t LastTick = 0;  // GetTickCount of the last sample
  int32_t MinCount = 5;
};
struct sGroupUpdates;
class TWpd;
class TDuplicateFolders;

// Makes the pool of a kind (0 any file, 1 image, 2 video, 3 audio); `anyFile` asks for the
// any-file pool class whatever the kind. Null leaves the kind without a pool that can run.
using TPoolFactory = std::function<std::unique_ptr<nsScan::TGroupPool>(TScan* search, int8_t kind, bool anyFile)>;

// The states of the tab's controls that the search state decides; the tab applies them.
struct sScanControls {
  int32_t Cursor = 0;  // 0 default, -11 hourglass
  bool StopEnabled = false;
  bool StopDown = false;
  bool PauseEnabled = false;
  bool PauseDown = false;
  bool FoldersEnabled = false;
  bool FoldersDown = false;
  bool PausingBarVisible = false;
  int32_t PausingBarMax = 100;
  int32_t PausingBarPosition = 0;
};

// Threads: everything on the main thread, except OnGroupPoolChangeStatus (also from a pool's
// worker holding Lock), PostToDispatcher (any thread) and NotifyCrashFile (any thread). The
// records, the pool list and the sources are written only by the constructor.
class TScan : public IScanTabView {
 public:
  // Without a host the search has no pools unless a factory is given, loads no forced pairs and
  // posts to no main window: the form the item and group tests use.
  TScan(const sScanParams& params, const sCriteria& criteria, IScanHost* host = nullptr,
        const std::vector<UnicodeString>& sources = {}, bool unattended = false,
        const TPoolFactory* factory = nullptr);
  // Waits until no pool worker is alive (running queued calls meanwhile), then frees the pools.
  ~TScan() override;
  TScan(const TScan&) = delete;
  TScan& operator=(const TScan&) = delete;

  // NumMaxThread when not 0, else the logical processor count.
  int32_t GetMaxThreads() const;
  int32_t GetCurrentPoolThreadCount();
  // Queued to the host's crash report (main thread).
  void NotifyCrashFile(const UnicodeString& path);
  // Hands the record to the results and frees it; null only refreshes the counters.
  void ApplyGroupUpdates(sGroupUpdates* updates);
  void AddFreedVolume(uint64_t bytes);
  void CollectWorkableItems(std::vector<TScanItem*>& items) const;
  UnicodeString& DumpSettings(UnicodeString& text, bool shortForm) const;

  // ---- States and pools in turn.
  // Fixes the preparation duration and the search start, re-applies the state and sums the
  // files to scan (the headless part of building the tab).
  void PrepareTab();
  void StartPools(bool startedEarly);
  void SetScanStatus(int32_t status);
  void OnGroupPoolChangeStatus(int32_t poolStatus);
  nsScan::TGroupPool* GetNextPool() const;
  void OnChangeStatus(int32_t value);
  void PauseContinueClick();
  void StopClick();
  void RequestClose();
  void Stop(bool closeAfterStop);
  void TogglePause();
  bool IsScanOver(bool withJob = false);
  bool PostToDispatcher(platform::UINT msg, platform::WPARAM wParam, platform::LPARAM lParam);
  // The folders button: the first click starts the duplicate-folders search; later clicks
  // only toggle its pressed state.
  void FilterFoldersClick();
  void StartFolderSearch();
  // Keeps the figures of the finished folder search and hands them to the host.
  void ShowFolderStatistics(const sFolderStatistics& figures);
  // The kept figures on the folders page, whose tab appears once the groups are published.
  void ShowFolderStatistics();
  int32_t GetScanStatus() const { return Status.load(); }

  // ---- End-of-search actions.
  void RunEndOfSearchActions();
  // False when the file could not be written (or the extension is none of the four).
  bool ExportTo(const UnicodeString& path);

  // ---- The tab (main thread).
  // Fixes the timing, builds the header and the results panel with their controls (when the
  // search has a tab bar and a results area), applies texts, looks and the state, and sums
  // the files to scan.
  void CreateTab();
  void ShowResults();
  void HideResults();
  void RefreshAppearance();
  void RefreshLanguage();
  ui::TWinControl* TabBar = nullptr;       // not owned
  ui::TWinControl* ResultsArea = nullptr;  // not owned
  TScanList* List = nullptr;               // the list that owns the search
  // The owner of the main window's template controls, found by name; null: plain controls.
  ui::TComponent* Templates = nullptr;
  IScanGridFactory* GridFactory = nullptr;
  ui::TImageList* PopupMenuImages = nullptr;  // the images of the side-panel menu
  std::unique_ptr<TScanTab> Tab;
  ui::TPanel* pResults = nullptr;  // owned; every other control of the tab is its descendant
  std::unique_ptr<sScanTabUi> TabUi;  // the tab's controls (all null before the tab is built)

  // ---- The side panel.
  void UpdateProgress(bool finished);
  void ShowDuration(float percent);
  void RefreshStatistics();
  void ShowFilesToScan();
  void ShowGroupCounters();
  void ShowFreedVolume();
  void DurationValueClick();
  void SetDurationMode(int32_t mode);
  void DuplFilesValueClick();
  void DuplVolumeValueClick();
  void FilterImagesClick();
  void FilterVideosClick();
  void FilterAudioClick();
  void FilterFilesClick();
  void ToggleSidePanel();
  void ExpandSidePanel();
  void ReduceSidePanel();
  bool IsSidePanelReduced() const;
  void tbCellsSizeChange();
  void StepCellSize(int32_t step);
  // The remaining time at `percent` after `elapsed` ms, at the 32-bit tick `now`: the waiting
  // mark until five samples exist, then "-" and the weighted mean.
  UnicodeString EstimateRemaining(int64_t elapsed, float percent, uint32_t now);
  // Elapsed time of the search in ms, pauses left out.
  int64_t ElapsedMs() const;
  sRemainingEstimator Estimator;
  float LastPercent = 0;

  // ---- The histogram pages (0 the analysed files, 1 the duplicates) and the summary.
  void HistoFilesShow() { HistoShow(0); }
  void HistoDuplShow() { HistoShow(1); }
  void HistoFilesPopup() { HistoPopup(0); }
  void HistoDuplPopup() { HistoPopup(1); }
  void HistoFilesByVolumeClick() { HistoByVolume(0, true); }
  void HistoDuplByVolumeClick() { HistoByVolume(1, true); }
  void HistoFilesByCountClick() { HistoByVolume(0, false); }
  void HistoDuplByCountClick() { HistoByVolume(1, false); }
  void HistoFilesCopyClick() { HistoCopy(0); }
  void HistoDuplCopyClick() { HistoCopy(1); }
  // The grid showed or hid its one-item groups: the duplicates' histogram counts again.
  void RecomputeHistogram();
  // Each made on the first showing of its page; freed before the tab's controls.
  std::unique_ptr<TExtHistogram> Histograms[2];
  // The summary of the search's set-up, kept as the hint of the summary picture; returned.
  UnicodeString BuildSearchSummary();
  // The summary in the program's hint window while the mouse is over the summary picture.
  void ShowSummaryHint();
  void HideSummaryHint();

  // ---- The status bar, the cell hint and the item panels (asked for by the results grid).
  // Panel 0: the selection's volume and count, empty for none.
  void ShowSelectionInStatusBar(int32_t count, uint64_t bytes) override;
  // Panel 1: the item's path, its link target and its last error.
  void ShowItemInStatusBar(TScanItem* item) override;
  // Fills, sizes and places the hint of the item by its cell (both rectangles in the right
  // panel's client coordinates); `size` is not used.
  void ShowCellHint(const ui::TRect& area, const ui::TRect& cell, int32_t size, TScanItem* item) override;
  // Places the hint above the cell near the area's bottom, pushed left near its right edge.
  void PlaceCellHint(const ui::TRect& area, const ui::TRect& cell, int32_t mouseX);
  void HideCellHint() override;
  void PaintCellHintIcon();
  void ShowExifPanel(const std::vector<UnicodeString>& labels, const std::vector<UnicodeString>& values,
                     const UnicodeString* latitude, const UnicodeString* longitude,
                     const UnicodeString* altitude) override;
  void HideExifPanel() override;
  // Shows or hides the file-job panel, centred over the grid; showing it gives its Cancel
  // button back.
  void ShowBusyIndicator(bool visible) override;
  // Status-bar panel 0 while a file job runs: "done / total" (the selection's text comes back
  // at the job's end).
  void ShowJobProgress(int32_t done, int32_t total) override;
  void ShowJobFileProgress(int32_t done, int32_t total, int32_t percent) override;
  // The file-job panel's Cancel: the grid's job stops between two items.
  void JobCancelClick();
  // The item under the mouse that the cell hint shows; null before the first.
  TScanItem* HoveredItem = nullptr;
  // The pictures of the cell hint by index (not owned); null: the indexes only.
  ui::TImageList* CellHintImages = nullptr;

  // The header's caption.
  UnicodeString GetCaption() const;
  std::function<UnicodeString()> CaptionProvider;
  std::function<void(bool finished)> OnUpdateProgress;
  std::function<void(const sScanControls&)> OnControlsChanged;

  // Read-only once the search exists.
  sScanParams Params;
  sCriteria Criteria;
  std::unique_ptr<TForceSimilarityList> ForceSimilarity;
  // The search's own portable-device manager, where its device objects are found; none while
  // the search has not made it.
  std::shared_ptr<TWpd> Wpd;
  std::vector<std::unique_ptr<nsScan::TGroupPool>> Pools;  // index = kind
  std::vector<UnicodeString> Sources;
  bool Unattended = false;

  IScanHost* Host = nullptr;
  IScanResults* Results = nullptr;  // the grid, not owned
  platform::HWND HiddenWindow = nullptr;
  platform::TCriticalSection Lock;  // taken by the pools, never by the search itself
  std::atomic<int32_t> Status{0};
  std::atomic<nsScan::TGroupPool*> CurrentPool{nullptr};
  sScanControls Controls;
  bool TabBuilt = false;
  bool CloseRequested = false;
  std::atomic<bool> FolderSearchRunning{false};
  // Set by the duplicate-folders search once it published its groups.
  std::atomic<bool> FolderGroupsPublished{false};
  // The duplicate-folders search, in mode 0 unless files are compared against a list.
  std::unique_ptr<TDuplicateFolders> DuplicateFolders;
  sFolderStatistics FolderStatistics;
  bool StartedEarly = false;
  // The order of items inside a group (-17 to 17, the sign the direction) and of groups.
  int32_t ItemOrder = 0;
  int32_t GroupOrder = -4;
  uint64_t CreationTick = 0;
  int64_t PreparationDuration = 0;
  uint64_t PauseStart = 0;
  int64_t PausedTotal = 0;
  uint64_t SearchStart = 0;
  uint64_t EndTick = 0;
  uint64_t FolderSearchStart = 0;
  uint64_t FolderSearchEnd = 0;
  int64_t FreedVolume = 0;
  int32_t FoldersFound = 0;
  // Files the crash guard's lists kept out of this search (set when the collection ends).
  int32_t FilesLeftOut = 0;
  int64_t FilesToScan = 0;

 private:
  void BuildTabControls();
  template <class T>
  T* CopyRef(const char16_t* name, ui::TComponent* owner, ui::TWinControl* parent);
  void CopyLook(ui::TControl* control, const char16_t* name);
  int32_t ReadDisplayMode(const char16_t* name) const;
  void GetProgressCounts(int32_t& done, int32_t& total);
  void FilterKindClick(int32_t kind);
  void HistoShow(int32_t h);
  void HistoPopup(int32_t h);
  void HistoByVolume(int32_t h, bool byVolume);
  void HistoCopy(int32_t h);
  void RefreshDuplicateHistogram();
  // Shows the picture with image `index` of the cell-hint list (kept as its tag), or hides it.
  void SetCellHintImage(ui::TImage* image, int32_t index, bool visible);
  void ShowStripePictures(const TScanItem& item);
  void ApplyHintBorder();
  void PauseAccounting();
  void ApplyControls();
  void PostChangeStatus(platform::LPARAM value);
  platform::LRESULT DispatcherProc(platform::UINT msg, platform::WPARAM wParam, platform::LPARAM lParam);

  // An end report (4 or 6) has been posted for the current run of pools.
  std::atomic<bool> endPosted_{false};
};

// The search summary without its folders part: mode, sensitivity, criteria by kind, file
// properties and filters; dates in the layout `dateLayout`.
UnicodeString SearchSummaryText(const sCriteria& criteria, const sScanParams& params, int32_t dateLayout);

// " " and the decimal digits of n; without the space when n has more than `width` digits.
UnicodeString FormatCount(int64_t n, int32_t width);

// The side panel's duration text of `ms` (theme value StatsDurationFormat picks the layout).
UnicodeString FormatDurationMs(int32_t ms);
// One decimal and "%".
UnicodeString FormatPercent(float percent);
// The text of a unit code ("" for codes without one).
UnicodeString CriterionUnitText(int32_t code);
// The entered value (or the compared one) in decimal digits, then its unit, with a blank
// between them when `space` and the unit has a text.
UnicodeString CriterionValueText(const sCriterionValue& c, bool entered, bool space);
UnicodeString CriterionValueText(const sCriterionValue64& c, bool entered, bool space);
