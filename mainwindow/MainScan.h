// The main window's side of the searches: the host every search reports to, the factory of
// their results grids, and the tree of places as the preparation reads it.
// Threads: main thread, except TMainScanHost::KeepAwakeTick (collection threads too).
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "pools/PrepareGroopPool.h"
#include "scan/ScanResults.h"

class TfMain;

class TMainScanHost : public IScanHost, public IFullScreenHost {
 public:
  explicit TMainScanHost(TfMain& form) : form_(form) {}
  platform::HWND MainWindow() override;
  bool ShowHint() override;
  bool AutoHideEmptyGroups() override;
  void OnScanStarted(TScan* search) override;
  TCmdLineOptions& CommandLine() override;
  void SendThreadCrashEventToServer(const UnicodeString& path) override;
  int32_t DateFormatIndex() override;
  bool ShowExif() override;
  UnicodeString CsvSeparator() override;
  int32_t CellSizeReference() override;
  void KeepAwakeTick(bool busy) override;
  void EndActionFailed(const UnicodeString& reason) override;
  void EndActionNote(const UnicodeString& text) override;
  // The grid's file actions and cell hints, read at the moment of the action.
  UnicodeString StorageFolder() override;
  UnicodeString StorageFolderTabCaption() override;
  ui::TComboBox* RememberCombo(const UnicodeString& name) override;
  bool IgnoreReadOnly() override;
  bool AlsoDeleteEmptySystemDirs() override;
  bool ShowCellHint() override;
  TCrashFilesDefense* CrashGuard() override;
  UnicodeString SelectionOpenMaxFiles() override;
  IFullScreenHost* FullScreenHost() override { return this; }

  // ---- IFullScreenHost: the main form's frame
  bool IsMaximized() override;
  bool IsNormal() override;
  bool HasSizeableBorder() override;
  void SetSizeableBorder(bool sizeable) override;
  void SetMaximized(bool maximized) override;
  void SetRibbonVisible(bool visible) override;
  bool RibbonVisibleChecked() override;
  TDeviceList* Devices() override;

 private:
  TfMain& form_;
};

class TMainGridFactory : public IScanGridFactory {
 public:
  IScanResults* CreateResultsGrid(TScan* search, ui::TWinControl* parent, ui::TComponent* templates) override;
  ui::TWinControl* CreateExifGrid(TScan* search, ui::TWinControl* parent, ui::TComponent* templates) override;
  // The results grid's own popup menu.
  ui::TPopupMenu* GridMenu(IScanResults* grid) override;
};

class TMainPreparationPlaces : public IPreparationPlaces {
 public:
  void GetCheckedPaths(std::vector<UnicodeString>& paths) override;
  void GetCheckedPlaces(std::vector<TCheckedPlace>& places) override;
  void GetFileLists(std::vector<UnicodeString>& searchFiles, std::vector<UnicodeString>& compareFiles) override;
  UnicodeString GetWpdObjectId(const UnicodeString& place) override;
};

// The outcome of an unattended run (a profile started from the command line): 0 until
// something failed, then 1 with its one reason line.
struct sUnattendedOutcome {
  int32_t ExitCode = 0;
  UnicodeString Reason;
  // A search reached its end (and its end actions ran).
  bool SearchEnded = false;
};
extern sUnattendedOutcome UnattendedOutcome;
// Records the first failure of an unattended run: the log, one "zelkora: " line on stderr.
void UnattendedFailure(const UnicodeString& reason);
// A line for the caller of an unattended run that does not change its outcome: the log, and
// "zelkora: " + text on stderr.
void UnattendedNotice(const UnicodeString& text);
// Profile= with AutoStart=yes.
bool IsUnattendedStart();
