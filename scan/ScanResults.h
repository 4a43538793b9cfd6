// What a search needs of its results grid and of the main window.
#pragma once
#include <cstdint>

#include "platform/messages.h"
#include "platform/text.h"

#include <vector>

class TScan;
class TScanItem;
class TCrashFilesDefense;
class TDeviceList;
struct TCmdLineOptions;
namespace ui {
class TComboBox;
class TComponent;
class TIcon;
class TPopupMenu;
class TWinControl;
}  // namespace ui
struct sGroupUpdates;
struct TGroupItems;

// The figures of a finished duplicate-folders search.
struct sFolderStatistics {
  int64_t Folders = 0;
  int64_t Groups = 0;
  int64_t DuplicateFolders = 0;
  int64_t WastedBytes = 0;
  int64_t Elapsed = 0;  // ms
};

// The results grid of one search, as the search drives it. All calls on the main thread.
class IScanResults {
 public:
  virtual ~IScanResults() = default;

  // Adds the record's new groups and the items that joined earlier groups.
  virtual void ApplyGroupUpdate(sGroupUpdates& updates) = 0;
  // Puts the groups at the top of the shown groups (the duplicate folders).
  virtual void InsertGroups(const std::vector<TGroupItems*>& /*groups*/) {}
  // Repaints and reports the selection; unless keepInfo, the information panel follows it.
  virtual void SelectionChanged(bool keepInfo) = 0;
  // The animation shown while no group has been numbered yet.
  virtual void StartAnimationTimer() = 0;
  virtual void StopAnimationTimer() = 0;
  // True while a file job of the grid runs.
  virtual bool IsJobRunning() = 0;

  // Counters read at the end of a search.
  virtual int32_t NumberedGroupCount() = 0;  // groups numbered so far
  virtual uint32_t GroupCount() = 0;
  virtual uint32_t GroupedFileCount() = 0;
  virtual int64_t GroupedVolume() = 0;
  virtual int64_t FirstFilesVolume() = 0;  // the first item of each group

  // End-of-search operations.
  // The side panel's files filter: when enabled, its pressed state is toggled and it is clicked.
  virtual void ToggleFilesFilter() = 0;
  virtual void SelectAll() = 0;
  virtual void ClearSelection() = 0;
  virtual void SelectAllExceptFirst() = 0;
  virtual void InvertSelection() = 0;
  virtual void SelectInFolder(const UnicodeString& folder, bool subFolders) = 0;
  virtual void OrderByFileSize(bool ascending) = 0;
  virtual void OrderByFileDate(bool ascending) = 0;
  virtual void OrderByFileExtension(bool ascending) = 0;
  virtual void OrderByPathFilename(bool ascending) = 0;
  virtual void OrderByFilename(bool ascending) = 0;
  virtual void OrderByQuality(bool ascending) = 0;
  virtual void OrderByBitrate(bool ascending) = 0;
  virtual void OrderByDuration(bool ascending) = 0;
  virtual void OrderByRate(bool ascending) = 0;
  virtual void OrderByDimensions(bool ascending) = 0;
  // The writers export the selected items; false when the file could not be written.
  virtual bool ExportCSV(const UnicodeString& path) = 0;
  virtual bool ExportHTML(const UnicodeString& path) = 0;
  virtual bool ExportXML(const UnicodeString& path) = 0;
  virtual bool ExportJSON(const UnicodeString& path) = 0;
  // Why the last export failed, in the system's words ("No space left on device"); empty when
  // it did not fail or the cause is unknown.
  virtual UnicodeString LastExportFailure() { return {}; }
  // Deletes the selected items through the grid's file jobs; with `recycleBin` they go to the
  // Trash. Never the last remaining item of a group. Answers how many of the selected items
  // could not be removed (the items kept as last copies are not counted).
  virtual int32_t DeleteSelected(bool recycleBin) = 0;
  // How many items are selected.
  virtual int32_t SelectedItemCount() { return 0; }
  // How many selected items the last DeleteSelected kept as the last copies of their groups.
  virtual int32_t LastCopiesKept() { return 0; }

  // The list of searches: the grid's modeless selection window, its keyboard focus and the
  // hiding of groups whose items are all removed.
  virtual void HideSelectItemsForm() {}
  virtual void ShowSelectItemsForm() {}
  virtual void FocusGrid() {}
  virtual void HideEmptyGroups(bool hide) { (void)hide; }
  // The side panel: show or hide the groups of a kind (the folder groups with the flag), and
  // the cell size step of the slider.
  virtual void ApplyKindFilter(int8_t kind, bool hide, bool folderGroups) {
    (void)kind, (void)hide, (void)folderGroups;
  }
  virtual void SetCellSize(int32_t index) { (void)index; }
  // The groups the grid shows, in display order; null for none.
  virtual const std::vector<TGroupItems*>* ShownGroupList() { return nullptr; }
  // The theme's colours and measures again.
  virtual void ApplyTheme() {}
  // The menu's captions in the current language (the theme first).
  virtual void SetMenuCaptions() {}
  // Refills the information panel for the item, or with none for the selection.
  virtual void ShowItemInfo(TScanItem* item) { (void)item; }
  // The interval of the searching animation's timer, in ms.
  virtual void SetAnimationInterval(int32_t ms) { (void)ms; }
  // Stops a running file job between two items (the busy indicator's Cancel).
  virtual void CancelJob() {}
  // The icon of an item that has no thumbnail, from the grid's icon cache, which keeps it;
  // null when there is none.
  virtual ui::TIcon* ItemIcon(const TScanItem& item) {
    (void)item;
    return nullptr;
  }
};

// Makes the grids of a search tab; each is a child of `parent`, freed with it. `templates`
// owns the main window's template controls (null: none).
class IScanGridFactory {
 public:
  virtual ~IScanGridFactory() = default;
  virtual IScanResults* CreateResultsGrid(TScan* search, ui::TWinControl* parent, ui::TComponent* templates) = 0;
  // The side panel's metadata grid; null for none.
  virtual ui::TWinControl* CreateExifGrid(TScan* search, ui::TWinControl* parent, ui::TComponent* templates) = 0;
  // The grid's own pop-up menu; null for none.
  virtual ui::TPopupMenu* GridMenu(IScanResults* grid) = 0;
  // Fills the metadata grid made by CreateExifGrid with its rows.
  virtual void FillExifRows(ui::TWinControl* grid, const std::vector<UnicodeString>& labels,
                            const std::vector<UnicodeString>& values, const UnicodeString* latitude,
                            const UnicodeString* longitude, const UnicodeString* altitude) {
    (void)grid, (void)labels, (void)values, (void)latitude, (void)longitude, (void)altitude;
  }
};

// The main form's frame as the grid's full-screen cycle drives it: its window state, its border,
// the ribbon panel pRibbon and the check box cbRibbonVisible. Main thread.
class IFullScreenHost {
 public:
  virtual ~IFullScreenHost() = default;
  virtual bool IsMaximized() = 0;
  virtual bool IsNormal() = 0;
  virtual bool HasSizeableBorder() = 0;
  // Sizeable, or no border at all.
  virtual void SetSizeableBorder(bool sizeable) = 0;
  // Maximised, or the normal window state.
  virtual void SetMaximized(bool maximized) = 0;
  virtual void SetRibbonVisible(bool visible) = 0;
  virtual bool RibbonVisibleChecked() = 0;
};

// The main window as a search sees it. All calls on the main thread.
class IScanHost {
 public:
  virtual ~IScanHost() = default;

  // The window that receives WM_ScanChangeStatus, WM_ScanClosed, WM_ShowTip and WM_CLOSE.
  virtual platform::HWND MainWindow() = 0;
  virtual bool ShowHint() = 0;             // cbShowHint
  virtual bool AutoHideEmptyGroups() = 0;  // cbAutoHideEmptyGroups
  // Start-of-search bookkeeping (also when the duplicate-folders search starts).
  virtual void OnScanStarted(TScan* search) = 0;
  virtual TCmdLineOptions& CommandLine() = 0;
  // A worker thread died holding this file.
  virtual void SendThreadCrashEventToServer(const UnicodeString& path) = 0;
  // What the results grid reads: the layout index of cbDateFormat, the position of the
  // reference cell-size track bar tbCellsSizeRef, and the similarity-degree check.
  virtual int32_t DateFormatIndex() { return 0; }
  virtual int32_t CellSizeReference() { return 2; }
  virtual bool ShowSimilarityDegree() { return false; }
  // The text of the CSV separator box leCsvSeparator.
  virtual UnicodeString CsvSeparator() { return u","; }
  // cbShowExif: whether the information panel follows the selection.
  virtual bool ShowExif() { return true; }
  // Keeps the machine awake while the collection walks; thread-safe, called from the
  // collection threads.
  virtual void KeepAwakeTick(bool /*busy*/) {}
  // An end-of-search action of the command line failed (the run's outcome is a failure).
  virtual void EndActionFailed(const UnicodeString& /*reason*/) {}
  // What an end-of-search action of the command line did that the caller should know, without
  // failing the run (one line).
  virtual void EndActionNote(const UnicodeString& /*text*/) {}
  // The figures of the search's finished duplicate-folders search.
  virtual void ShowFolderStatistics(TScan* /*search*/, const sFolderStatistics& /*figures*/) {}
  // What the grid's file actions and cell hints read: the storage folder (eTrash) and the
  // caption of the settings tab that holds it, a remember-combo by name (cbConfirmRemoveDupl,
  // cbConfirmRemoveSystemFiles, cbConfirmRemoveAllDupl, cbConfirmMove2StorageFolder,
  // cbConfirmMasterFileReplacement; null: always ask), cbIgnoreReadOnly,
  // cbAlsoDeleteEmptySystemDirs and cbShowCellHint.
  virtual UnicodeString StorageFolder() { return {}; }
  virtual UnicodeString StorageFolderTabCaption() { return {}; }
  virtual ui::TComboBox* RememberCombo(const UnicodeString& /*name*/) { return nullptr; }
  virtual bool IgnoreReadOnly() { return false; }
  virtual bool AlsoDeleteEmptySystemDirs() { return false; }
  virtual bool ShowCellHint() { return false; }
  // The crash-file guard whose black list the grid's Blacklist command fills; null: none.
  virtual TCrashFilesDefense* CrashGuard() { return nullptr; }
  // The text of leSelectionOpenMaxFiles: how many selected items "Open" opens (0: all).
  virtual UnicodeString SelectionOpenMaxFiles() { return u"0"; }
  // The main form's frame for the full-screen cycle; null: none.
  virtual IFullScreenHost* FullScreenHost() { return nullptr; }
  // The main window's device list (the portable devices' "#" paths); null: none.
  virtual TDeviceList* Devices() { return nullptr; }
};
