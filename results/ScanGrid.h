// The results grid of one search: rows are the shown groups, columns their visible items.
// Row 0 is the header row, column 0 the group column; row r shows shown group r-1 and column c
// its c-th visible item. A cell packs the row in the high 32 bits and the column in the low
// 32 bits; all bits set is no cell.
// Threads: main thread only. Worker threads reach the grid only by messages posted to Handle().
#pragma once
#include <array>
#include <functional>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "foundation/WindowMessages.h"
#include "platform/messages.h"
#include "scan/ScanResults.h"
#include "scan/ScanTabView.h"
#include "ui/Grids.h"

class TScan;
class TScanItem;
class TShellIconCache;
class TTimerEx;
struct TGroupItems;
struct sGroupUpdates;
struct sGridMenu;
enum class eItemAction : int32_t;
class IScanTabView;
class TBitmapEx;
class TStackExtractThumbnailTh;
class TStackExtractInfoTh;
class TStackExtractSGExifTh;
struct sGridThumb;
struct sGridThumbs;
class TJobTh;
class TfSelectItems;
struct sJobRequest;
struct sJobResult;
namespace ui {
class TTimer;
class TBitmap;
}  // namespace ui

constexpr uint64_t kNoCell = ~uint64_t(0);
inline uint64_t PackCell(int32_t row, int32_t col) { return (uint64_t(uint32_t(row)) << 32) | uint32_t(col); }
inline int32_t CellRow(uint64_t cell) { return int32_t(uint32_t(cell >> 32)); }
inline int32_t CellCol(uint64_t cell) { return int32_t(uint32_t(cell)); }

// The per-size tables.
struct sGridSizeRow {
  int32_t ItemWidth[2];  // plain files, media
  int32_t RowHeight[4];  // by pool kind
  int32_t GroupWidth;
  int32_t HeaderHeight;
};
struct sCellLayoutRow {
  bool AnomalyMark;
  int32_t ThumbnailBox, TextMargin, FontDelta, LineSpacing, TextIndent, CellInset;
};
struct sTextLines {
  bool Picture;
  int32_t Lines;
};
extern const sGridSizeRow kGridSizes[5];
extern const sCellLayoutRow kCellLayout[5];
extern const sTextLines kTextLines[5][4];

struct sHoverRecord {
  int32_t State = 0;
  ui::TTimer* Timer = nullptr;
  uint64_t Cell = kNoCell;
  TScanItem* Item = nullptr;
};

// Reads the main window through its search's host (IScanHost): the hint option, the date
// format, the reference cell size and the similarity-degree check.
class TScanDrawGrid : public ui::TDrawGrid, public IScanResults {
 public:
  // Built inside the parent window (a windowed control's handle).
  TScanDrawGrid(TScan* scan, platform::HWND parentWindow);
  ~TScanDrawGrid() override;
  const char* ClassName() const override { return "TScanDrawGrid"; }

  // ---- structure
  void SetDefaultColumnWidth(int32_t column, bool minimumOnly);
  TGroupItems* GetRowGroup(int32_t row) const;
  void SetHeaderSizes();
  // Colour of the reference grid and the measured line heights.
  void ApplyTheme() override;
  void SetTabView(IScanTabView* view) { tabView_ = view; }
  TStackExtractThumbnailTh* ThumbnailThread() const { return thumbTh_; }
  TStackExtractInfoTh* InfoThread() const { return infoTh_; }
  TStackExtractSGExifTh* ExifThread() const { return exifTh_; }
  TShellIconCache* IconCache() const { return iconCache_.get(); }
  ui::TIcon* ItemIcon(const TScanItem& item) override;
  TTimerEx* AnimationTimer() const { return animTimer_; }
  void StartAnimation();
  void StopAnimation();

  // ---- IScanResults
  void ApplyGroupUpdate(sGroupUpdates& update) override;
  // Repaints and reports the selection; unless keepInfo, the information panel follows it.
  void SelectionChanged(bool keepInfo) override;
  void StartAnimationTimer() override { StartAnimation(); }
  void StopAnimationTimer() override { StopAnimation(); }
  bool IsJobRunning() override { return Job != nullptr || SyncJobRunning; }
  int32_t NumberedGroupCount() override { return NextDisplayId; }
  uint32_t GroupCount() override { return GroupCount_; }
  uint32_t GroupedFileCount() override { return ItemCount; }
  int64_t GroupedVolume() override { return int64_t(TotalVolume); }
  int64_t FirstFilesVolume() override { return int64_t(MastersVolume); }
  const std::vector<TGroupItems*>* ShownGroupList() override { return ShownGroups; }
  void SetAnimationInterval(int32_t ms) override;
  void ToggleFilesFilter() override { Pending(u"ToggleFilesFilter"); }
  void SelectAll() override;
  void ClearSelection() override;
  // Selection commands, orders and writers (ScanGridCommands.cpp, ScanGridOrder.cpp,
  // ScanGridExport.cpp).
  void SelectAllExceptFirst() override;
  void InvertSelection() override;
  void SelectInFolder(const UnicodeString& folder, bool subFolders) override { SelectFolderItems(folder, subFolders); }
  void OrderByFileSize(bool ascending) override;
  void OrderByFileDate(bool ascending) override;
  void OrderByFileExtension(bool ascending) override;
  void OrderByPathFilename(bool ascending) override;
  void OrderByFilename(bool ascending) override;
  void OrderByQuality(bool ascending) override;
  void OrderByBitrate(bool ascending) override;
  void OrderByDuration(bool ascending) override;
  void OrderByRate(bool ascending) override;
  void OrderByDimensions(bool ascending) override;
  bool ExportCSV(const UnicodeString& path) override;
  bool ExportHTML(const UnicodeString& path) override;
  bool ExportXML(const UnicodeString& path) override;
  bool ExportJSON(const UnicodeString& path) override;
  UnicodeString LastExportFailure() override { return lastExportFailure_; }
  void InsertGroups(const std::vector<TGroupItems*>& groups) override;
  void HideEmptyGroups(bool hide) override;
  // Takes the keyboard focus once the posted request arrives (the search's tab is shown first).
  void FocusGrid() override;
  void ApplyKindFilter(int8_t kind, bool hide, bool folderGroups) override;
  // The automation's delete: synchronous, no question asked in a command-line search.
  int32_t DeleteSelected(bool recycleBin) override;
  int32_t SelectedItemCount() override { return int32_t(Selection.size()); }
  int32_t LastCopiesKept() override { return lastCopiesKept_; }
  void CancelJob() override;
  std::vector<UnicodeString> PendingCalls;

  // ---- commands on groups and on the selection (ScanGridCommands.cpp)
  struct sTotals {
    int32_t Groups = 0;
    int64_t Visible = 0, Present = 0, Selected = 0;
    int32_t Widest = 0;
    uint64_t Volume = 0, WastedVolume = 0;
  };
  sTotals GetTotals() const;
  void UpdateGridSize();
  // The number of items it selected.
  int32_t SelectFolderItems(const UnicodeString& folder, bool subFolders);
  void SelectHighlighted(int32_t color);
  void SetHighlight(int32_t mode, int32_t color);
  void HighlightGroups();
  void ClearSelectionCommand();
  void SelectEntireGroups();
  void SelectSearchedFiles();
  void SelectFaultyItems();
  void ReverseColumn(int32_t column);
  void ReverseLine(int32_t row);
  void HideSelectedItems();
  void HideSelectedGroups();
  void ShowAllHidden();
  void ToggleUniqueFiles();
  void ToggleSimilarityDegree();
  // Check marks the popup menu shows (it is a view of these).
  struct sMarks {
    int32_t ItemCriterion = 0;   // 0: none checked
    int32_t GroupCriterion = 0;
    bool ItemAscending = false;  // "Descending order" checked at creation
    bool GroupAscending = false;
    uint32_t HighlightModes = 0;  // bit m for mode m (1 to 12)
    bool HighlightSelection = false;
    bool UniqueFiles = false;
    bool SimilarityDegree = false;
  } Marks;

  // ---- ordering (ScanGridOrder.cpp)
  void ReorderItems();
  void SelectItemOrder(int32_t criterion);
  void SetItemOrderAscending();
  void SetItemOrderDescending();
  void ReverseItemOrder();
  void SortGroups();
  void SelectGroupOrder(int32_t criterion);
  void SetGroupOrderAscending();
  void SetGroupOrderDescending();
  void OrderBySizeAndMasterSize();
  void ReverseGroupOrder();
  int32_t GetGroupRowCount() const;
  // Negative when a goes first under the group-order code (never 0 for two distinct groups).
  static int32_t CompareGroups(int32_t code, const TGroupItems* a, const TGroupItems* b);

  // ---- export (ScanGridExport.cpp): the menu's save dialogs, then the writers
  void ExportMenu(int32_t format);

  // ---- popup menu, its states and the keys (ScanGridMenu.cpp, ScanGridMenuStates.cpp)
  void BuildPopupMenu();
  // The captions by the current language (entry 18 by the group column's width); first the theme.
  void SetMenuCaptions() override;
  sGridMenu& GridMenu();
  // The check marks from Marks.
  void SyncMenuMarks();
  // The handler that runs before the popup opens: the mouse cell, then the states.
  void ContextPopupAt(ui::TPoint pos, bool& handled);
  void UpdateMenuStates(int32_t col, int32_t row);
  bool SubGroupHighlightAllowed() const;
  // The keyboard map; true when the key was one of it.
  bool GridKeyDown(uint16_t key, ui::TShiftState shift);
  void SelectAllCommand();
  // The actions other parts of the grid carry out; a test may take them over.
  void RunItemAction(eItemAction action);
  std::function<void(eItemAction)> ItemActionHook;
  // Tests see the name of every operation a key starts.
  std::function<void(const char16_t* operation)> KeyTrace;

  // ---- the selection rules window (SelectItems.cpp): one at a time, kept until it closes;
  // hidden with the search's tab and shown again with it.
  void OpenSelectionRules();
  void SelectItemsFormGone(TfSelectItems* form);
  void ShowSelectItemsForm() override;
  void HideSelectItemsForm() override;
  TfSelectItems* SelectItemsForm = nullptr;

  // ---- group model
  uint64_t FindItemCell(const TScanItem* item);
  TScanItem* GetCellItem(int32_t row, int32_t column) const;
  TScanItem* GetCellItem(uint64_t cell) const { return cell == kNoCell ? nullptr : GetCellItem(CellRow(cell), CellCol(cell)); }
  void SetCellSize(int32_t index);
  void FocusItem(TScanItem* item, bool makeCurrent);
  void ScrollToCell(uint64_t cell);
  ui::TRect CellRectOf(uint64_t cell) const;
  ui::TRect VisibleCellRange(bool includePartial) const;
  int32_t ColumnsRightOfView() const;
  int32_t RowsBelowView() const;
  int32_t ViewColumnCount(bool includePartial) const;
  int32_t ViewRowCount(bool includePartial) const;
  void CellTextOut(int32_t x, int32_t y, const UnicodeString& text);
  // Call after the shown list changed other than by appending.
  void ShownGroupsChanged() { rowIndexValid_ = false; }

  // ---- selection and mouse (ScanGridSelection.cpp)
  // Adds the item when its status is at most 1 and it is not selected yet; true when added.
  bool AddToSelection(TScanItem* item);
  void RemoveFromSelection(TScanItem* item);
  // The same for many items in one pass over the selection (the others keep their order).
  void RemoveFromSelection(const std::vector<TScanItem*>& items);
  void SelectItem(TScanItem* item, bool keep);
  void SelectRange(ui::TPoint a, ui::TPoint b, bool clearFirst);
  void SelectRow(int32_t row, bool select);
  void SelectColumn(int32_t column, bool select);
  TScanItem* MoveSingleSelection(uint16_t key);
  // The mouse handlers the constructor installs (client coordinates).
  void GridMouseDown(ui::TMouseButton button, int32_t x, int32_t y);
  void GridMouseUp();
  void GridWheel(bool down);
  // The hover hint: moves, leaving the grid and the hint timer's tick.
  void GridMouseMove(int32_t x, int32_t y);
  // Opens the item of the mouse cell (eItemAction::OpenMouseItem; Shift: the program
  // registered for its extension).
  void GridDblClick();
  void GridMouseLeave();
  void HoverTimerTick();
  // The band of the cell's information lines (client coordinates); false when it is empty.
  bool HintZoneOf(uint64_t cell, ui::TRect& zone);
  // Reordering by drag: whether a drop at the client point is accepted, and the drop itself.
  bool DragOverAccepts(int32_t x, int32_t y);
  void DragDropAt(int32_t x, int32_t y);
  // Every item column but `column` takes its width.
  void EqualColumnWidths(int32_t column);
  // Whether a key is held; the layer's keyboard state unless replaced.
  bool (*KeyDown)(uint16_t vk) = nullptr;
  bool MouseLeft = false, MouseRight = false, MouseMiddle = false;

  // ---- file actions (ScanGridFileActions.cpp). Threaded actions start a job the grid keeps
  // in Job until its end step; the others run it in the caller. A running job makes every
  // action show 11498 and do nothing.
  void DeleteSelected(bool recycleBin, bool threaded);
  // Items: the ones to delete; `confirmText`: the question's text number.
  void DeleteItems(const std::vector<TScanItem*>& items, bool recycleBin, bool threaded, int32_t confirmText);
  // "Delete this duplicate": the item of the mouse cell.
  void DeleteMouseItem();
  void DeleteFoldersOfSelected();
  void DeleteEmptyFolders();
  // `subFolderNames`: one per shown group row (row - 1), or null.
  void MoveSelected(const UnicodeString& folder, bool threaded, const std::vector<UnicodeString>* subFolderNames,
                    bool toStorage);
  void CopySelected(const UnicodeString& folder, bool threaded, const std::vector<UnicodeString>* subFolderNames);
  void ReplaceSelectedByLinks(int32_t linkKind);
  void BlacklistSelected();
  // The menu's destinations: a folder dialog opening in LastFolder, the desktop, the storage
  // folder.
  void CopyToFolder();
  void MoveToFolder();
  void CopyToDesktop();
  void MoveToDesktop();
  void MoveToStorageFolder();
  // The sub-folders dialog, then the copy or move with one sub-folder name per shown group.
  void CopyToSeparateFolders();
  void MoveToSeparateFolders();
  // 0 nothing wholly removed, 1 asked and Yes, 2 asked and No, 3 not asked ("Always Yes").
  // Covers the items given (the selection when null): a group whose every copy (status at most
  // 1, hidden ones too, links not counted) is among them.
  int32_t ConfirmDeleteWholeGroups(const std::vector<TScanItem*>* items = nullptr, bool recycleBin = true);
  // Number of groups whose master was replaced.
  int32_t ReplaceRemovedMasters(TGroupItems* group);
  // The end-of-job step (main thread), and the progress of a running job.
  void OnJobEnded(const sJobResult& result);
  void OnJobProgress(int32_t done, int32_t total);
  // Inside the copy of a large file: `percent` of it.
  void OnJobProgress(int32_t done, int32_t total, int32_t percent);
  void ShowJobEndMessage(int32_t type, bool cancelled, const UnicodeString& extra, int32_t faults);
  // Items of status 3 or 4 leave the selection and its bytes.
  void DropRemovedFromSelection();
  // Cancels a running job and waits for its end, which then only forgets it.
  void EndRunningJob();
  TJobTh* Job = nullptr;  // the running threaded job
  bool SyncJobRunning = false;
  // The last folder chosen in a folder dialog (program-wide): the settings record's
  // LastDestPath, so a later run opens where the user last chose.
  static UnicodeString& LastFolder;

  // ---- item actions on the shell, navigation and display (ScanGridItemActions.cpp)
  // The item of the mouse cell; null on a fixed or an empty cell.
  TScanItem* MouseItem() const;
  // Opens the item's local file with "xdg-open" as one argument (with `byDefaultProgram` the
  // program registered for its extension is looked up first); logged either way.
  void OpenItem(TScanItem* item, bool byDefaultProgram);
  // The first leSelectionOpenMaxFiles (0: all) selected items, in selection order.
  void OpenSelection();
  // The file manager with the item shown, and its properties window. Both return at once; the
  // outcome is logged when the file manager answers (or the time-out ends the wait).
  void ShowItemLocation(TScanItem* item);
  void ShowItemProperties(TScanItem* item);
  // The file-manager calls not answered yet (an answer after the grid is gone only logs).
  int32_t DesktopCallsPending() const { return *desktopCalls_; }
  void RenameItem(TScanItem* item);
  void DefineAsMaster(TScanItem* item);
  void DefineNewMasters();
  // The full paths of the selection, in selection order, one a line ("\n" between them).
  void CopyPathsToClipboard();
  // Moves the current item through the selection: by item or by group, forwards or backwards,
  // wrapping around the shown groups.
  void GoToSelected(bool next, bool byGroup);
  void ForceAsNotSimilar();
  void CancelForceAsNotSimilar();
  // The locate dialog for the mouse item's path, then LocateItemByPath.
  void LocateDuplicate();
  // Focuses the item whose full path is `path` (one trailing "/" dropped): exact first, then
  // with letter case ignored; in each group its first match, the last such group winning.
  // 11740 when none is shown.
  void LocateItemByPath(UnicodeString path);
  // The match LocateItemByPath focuses, hidden ones included; null when none.
  TScanItem* FindItemByPath(UnicodeString path) const;
  // Plays the item's audio; a second call for the item that plays stops it.
  void InternalPlayer(TScanItem* item);
  // The wave file the internal player keeps for the item.
  static UnicodeString PlayerWavePath(const TScanItem& item);
  // Re-checks the items on disk by SDGRefresh and makes their thumbnails be extracted again.
  void RefreshDisplay();
  // One step of the main form's full-screen cycle.
  void FullScreenStep();
  // Narrows the group column to 10 pixels, or restores it.
  void TogglePanel();

  // ---- drawing
  void DrawCellAt(int32_t column, int32_t row, const ui::TRect& rect, ui::TGridDrawState state);
  void DrawColumnHeader(int32_t column, const ui::TRect& rect);
  void DrawGroupCell(int32_t row, const ui::TRect& rect);
  bool DrawItemCell(int32_t column, int32_t row, const ui::TRect& rect, ui::TGridDrawState state, bool atFront);
  void DrawSearchingAnimation();
  int32_t DrawTextPreview(TScanItem& item, const ui::TRect& rect);
  void DrawTargetSight(const ui::TRect& rect, int32_t thickness, int32_t length, ui::TColor color);
  int32_t DrawItemIcon(TScanItem& item, const ui::TRect& rect);

  // ---- thumbnails (ScanGridThumbs.cpp)
  // 0 drawn (or a load started), 3 no thumbnail, 5 requested, 6 no such file, 7 later, 2 queued,
  // 12 queued already, 17 stopping; negative: the cell is that much too low.
  int32_t DrawThumbnailImage(TScanItem& item, bool atFront, const ui::TRect& rect, ui::TRect* out);
  int32_t ExtractThumbnailWinThumb(TScanItem& item, bool atFront);
  void ExtractThumbnailZkwCache(TScanItem& item);
  int32_t ThumbnailRequestSize(TScanItem& item);
  void PrefetchThumbnails();
  void TrimThumbnails(TScanItem& item);
  ui::TBitmap* HeldThumbnail(const TScanItem& item) const;
  void FreeThumbnail(TScanItem& item);
  // Whether the item's media information has been read; never races a worker reading it.
  bool InfoReadDone(TScanItem& item);

  // ---- information panel (ScanGridInfo.cpp)
  // Shows the item's metadata, or with none the only selected item's; hides the panel
  // otherwise. The metadata is read once, on the metadata thread.
  void ShowItemInfo(TScanItem* item) override;
  // The metadata record the thread left for the item, moved onto its view; true when it has one.
  bool TakeItemMetadata(TScanItem& item);
  // The tab's view made for this grid (owned); SetTabView keeps a view it does not own.
  void AdoptTabView(std::unique_ptr<IScanTabView> view) {
    ownedTabView_ = std::move(view);
    tabView_ = ownedTabView_.get();
  }

  platform::LRESULT WndProc(platform::UINT msg, platform::WPARAM w, platform::LPARAM l) override;

 protected:
  void ColWidthsChanged() override;
  void Paint(ui::TCanvas& c) override;

 public:

  // ---- fields
  uint32_t GroupCount_ = 0;
  uint32_t ItemCount = 0;
  uint64_t TotalVolume = 0;
  uint64_t MastersVolume = 0;
  TScan* Scan;
  int32_t NextDisplayId = 0;
  std::vector<TGroupItems*>* ShownGroups;
  std::vector<TGroupItems*> MainShown;
  std::unique_ptr<std::vector<TGroupItems*>> UniqueShown;  // groups owned
  std::vector<TGroupItems*>* HiddenGroups;
  std::vector<TGroupItems*> MainHidden;
  std::unique_ptr<std::vector<TGroupItems*>> UniqueHidden;  // groups owned
  std::unique_ptr<ui::TBitmap> WorkBitmap;
  std::vector<int32_t> ColumnWidthSnapshot;
  uint64_t SelectedBytes = 0;
  std::vector<TScanItem*> Selection;
  TScanItem* CurrentItem = nullptr;
  ui::TPoint LastClickedCell{1, 1};
  int32_t CellSizeIndex = 2;
  int32_t PaintCount = 0;
  int32_t BitmapsInMemory = 0;
  ui::TPoint LastTopLeft{1, 1};
  sHoverRecord Hover;
  ui::TPoint MousePosition{0, 0};
  ui::TPoint MouseCell{-1, -1};
  bool Resizing = false;
  // Measured line heights by cell-size index; -1 until ApplyTheme.
  std::array<int32_t, 5> LineHeights{-1, -1, -1, -1, -1};
  // The searching animation's frame counter (one step per tick).
  int32_t AnimationTicks = 0;

  bool UniqueView() const { return ShownGroups != &MainShown; }
  int32_t ScanStatus() const;
  IScanHost* Host() const;

 private:
  void ListGroup(TGroupItems* g, int32_t& widest);
  // Counts the items, the volume and the masters' volume of the listed groups again from the
  // items still there, after a job removed, moved or linked some.
  void RecountTotals();
  void AfterShowingGroups();
  void InstallSelectionHandlers();
  bool IsKeyDown(uint16_t vk) const;
  void HideHint();
  void StopHoverTimer();
  void StartHoverTimer(int32_t ms);
  void ItemCellClick(ui::TMouseButton button);
  void RowHeaderClick(ui::TMouseButton button);
  void ColumnHeaderClick(ui::TMouseButton button);
  void CornerClick();
  // Repaint, info panel and status bar after a selection change.
  void AfterSelectionChange();
  void Pending(const UnicodeString& call) { PendingCalls.push_back(call); }
  // Shows 11498 (not in a command-line search) and answers true while a job runs.
  bool RefuseWhileJobRuns();
  void RunJob(int32_t type, sJobRequest& request, bool threaded);
  bool jobEndQuiet_ = false;
  bool selectItemsHiddenWithTab_ = false;
  UnicodeString lastExportFailure_;
  int32_t lastCopiesKept_ = 0;
  std::vector<const TScanItem*> keptLastCopies_;  // filled by an unattended DeleteItems
  int32_t RowOfGroup(const TGroupItems* g);
  double ScreenScale() const;
  // Fonts: the theme font's name and size (+ delta, at least 1 point), or all its parts.
  void UseFont(const void* spec, int32_t delta, bool allParts);

  sGridThumb* HeldThumb(const TScanItem& item) const;
  void HoldThumbnail(TScanItem& item, const TBitmapEx& picture, bool reduced);
  void FreeAllThumbnails();
  // One main-thread load of the paint's budget; false (and a repaint posted) when spent.
  bool TakeLoad();
  int32_t ThumbnailSide() const;

  IScanTabView* tabView_ = nullptr;
  std::unique_ptr<IScanTabView> ownedTabView_;
  std::unique_ptr<sGridMenu> menu_;
  TStackExtractThumbnailTh* thumbTh_ = nullptr;
  TStackExtractSGExifTh* exifTh_ = nullptr;
  TStackExtractInfoTh* infoTh_ = nullptr;
  std::unique_ptr<sGridThumbs> thumbs_;
  std::unique_ptr<TShellIconCache> iconCache_;
  TTimerEx* animTimer_ = nullptr;  // frees itself once finished
  std::shared_ptr<int32_t> desktopCalls_ = std::make_shared<int32_t>(0);
  std::unordered_map<const TGroupItems*, int32_t> rowIndex_;
  bool rowIndexValid_ = true;
};
