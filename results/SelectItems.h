// The selection rules window of one results grid: selects or unselects the grid's items by file
// name, folder, size, date and degree of similarity, each rule reversible; moves through the
// selection and fades the window. Modeless; the grid keeps it. Main thread only.
#pragma once
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "foundation/Dates.h"
#include "foundation/Wildcard.h"
#include "platform/text.h"
#include "ui/ComCtrls.h"
#include "ui/Dialogs.h"
#include "ui/EditCtrls.h"
#include "ui/ExtCtrls.h"
#include "ui/Forms.h"
#include "ui/StdCtrls.h"

class TScan;
class TScanDrawGrid;
class TScanItem;
class TDeviceList;
struct TGroupItems;

class TfSelectItems : public ui::TForm {
 public:
  // `folder` and `fileName`: the folder and name of the item of the grid's mouse cell (empty when
  // none); `dateLayout`: the main window's date-format index.
  TfSelectItems(ui::TComponent* owner, TScan* scan, TScanDrawGrid* grid, const UnicodeString& folder,
                const UnicodeString& fileName, bool showHints, int32_t dateLayout);
  ~TfSelectItems() override;
  const char* ClassName() const override { return "TfSelectItems"; }

  // The rule values read from the boxes. Read raises platform::Exception with the conversion
  // or date error of the first bad box and changes nothing.
  struct sLimits {
    uint64_t SizeFrom = 0, SizeTo = 0;
    uint16_t DateFrom = 0, DateTo = 0;
    int32_t DegreeFrom = 0, DegreeTo = 100;
  };
  sLimits ReadLimits(bool withDegrees) const;

  // The buttons; every bad value is reported before the selection is touched.
  void bSelectClick(ui::TObject* sender);
  void bUnselectClick(ui::TObject* sender);
  void bUnselectAllClick(ui::TObject* sender);
  void bCloseClick(ui::TObject* sender);
  // Folder boxes: a folder-picking dialog, then the normalised choice.
  void bSelectDirClick(ui::TObject* sender);
  void bHavingDuplicateInDirClick(ui::TObject* sender);
  // Calendar buttons and the calendar's pick.
  void bbDateClick(ui::TLabeledEdit* box);
  void mcDateClick(ui::TObject* sender);
  // Leaving a date box (warning 12208, focus back) or a percent box (above 100 becomes 100).
  void DateBoxExit(ui::TLabeledEdit* box);
  void PercentBoxExit(ui::TLabeledEdit* box);
  void FormKeyDown(ui::TObject* sender, uint16_t& key, ui::TShiftState shift);

  // The enabling rules, run after every toggle, folder-text and folder-option change.
  void UpdateEnabling();
  void UpdateCount();
  // A chosen folder as the boxes keep it: a host path unchanged, else a portable-device path the
  // device list knows ("#" + path), else empty.
  UnicodeString NormalizeFolder(const UnicodeString& chosen) const;
  // The folder rule on one item of `group`, reversal included.
  bool FolderPasses(const TScanItem& item, const TGroupItems& group) const;
  // The folder box alone on a folder path (wildcards, hierarchy, sub-folders).
  bool FolderTextPasses(const UnicodeString& folder) const;

  // The grid forgets its window (its close) or goes first (its destruction).
  void DetachGrid() { grid_ = nullptr; }
  TScanDrawGrid* Grid() const { return grid_; }
  int32_t DateLayout() const { return dateLayout_; }
  // The device list the folder buttons ask; the main window's unless set.
  TDeviceList* Devices = nullptr;

  ui::TPanel* pTop;
  ui::TPageControl* pcSelect;
  ui::TTabSheet *tsSelect0, *tsSelect1;
  ui::TLabel* lNumSelectedItems;
  ui::TCheckBox* cbAddToCurrentSelection;
  ui::TButton *bSelect, *bUnselect, *bUnselectAll, *bClose;
  ui::TLabel* lTransparency;
  ui::TTrackBar* tbTransparency;
  ui::TGroupBox* gbSearchItem;
  ui::TSpeedButton *sbSearchSelectedItemPrev, *sbSearchSelectedItemNext, *sbSearchSelectedGroupPrev,
      *sbSearchSelectedGroupNext;
  // File-name rule.
  ui::TToggleSwitch* tsSelectFilename;
  ui::TLabel *lSelectFilename, *lFilenameWildcards;
  ui::TEdit* eFilename;
  // Folder rule.
  ui::TToggleSwitch* tsSelectInDir;
  ui::TLabel *lSelectInDir, *lPathWildcards;
  ui::TEdit* ePath;
  ui::TButton* bSelectDir;
  ui::TCheckBox *cbIncludeSubDirs, *cbWildcardsKeepTreeStruct;
  ui::TLabeledEdit* leHavingDuplicateInDir;
  ui::TButton* bHavingDuplicateInDir;
  ui::TCheckBox* cbHavingDuplicateInDirIncludeSubDirs;
  // Size rule.
  ui::TToggleSwitch* tsSelectSize;
  ui::TLabel* lSelectSize;
  ui::TLabeledEdit *leSizeFrom, *leSizeTo;
  ui::TComboBox *cbSizeFrom, *cbSizeTo;
  // Date rule.
  ui::TToggleSwitch* tsSelectDate;
  ui::TLabel* lSelectDate;
  ui::TLabeledEdit *leDateFrom, *leDateTo;
  ui::TBitBtn *bbDateFrom, *bbDateTo;
  ui::TMonthCalendar* mcDate;
  // Similarity rule.
  ui::TToggleSwitch* tsSelectDegSim;
  ui::TLabel *lSelectDegSim, *lDegSimFromPercent, *lDegSimToPercent;
  ui::TLabeledEdit *leSelectDegSimFrom, *leSelectDegSimTo;
  // Reversals.
  ui::TCheckBox *cbSelectFilenameInv, *cbSelectDirInv, *cbSelectSizeInv, *cbSelectDateInv, *cbSelectDegSimInv;
  ui::TLabel *lSelectFilenameInv, *lSelectDirInv, *lSelectSizeInv, *lSelectDateInv, *lSelectDegSimInv;
  ui::TOpenDialog* od;

  // The smallest and largest size and the earliest and latest day of the visible items.
  uint64_t MinSize = 0, MaxSize = 0;
  TDate16 MinDate{TDate16::MinValue()}, MaxDate{TDate16::MinValue()};

 private:
  void BuildControls();
  void ApplyTexts(bool showHints);
  void ApplyThemeLook();
  void SetInitialLimits();
  // Sets the matchers from the boxes.
  void SetMatchers();
  // The file-name, folder, size and date rules that are on: 0 one failed, 1 all passed and at
  // least one is on, 2 none is on.
  int32_t OtherRules(const TScanItem& item, const TGroupItems& group, const sLimits& l) const;
  bool DegreeInRange(const TScanItem& item, const TScanItem& reference, const sLimits& l) const;
  // Reports the change, refreshes the count and gives the focus to the grid.
  void AfterChange();
  // Runs the command; a bad value shows its error in the application's error box.
  void Guarded(void (TfSelectItems::*command)());
  void DoSelect();
  void DoUnselect();
  void PickFolder(ui::TEdit* box);
  void Navigate(int32_t which);

  TScan* scan_;
  TScanDrawGrid* grid_;
  int32_t dateLayout_;
  TDosWidecards nameMatcher_{u"", u"|"};
  TDosWidecards folderMatcher_{u"", u"|"};
  TPathWildcards pathMatcher_;
  // The folder box's answer by shared folder text, for one command.
  mutable std::unordered_map<const UnicodeString*, bool> folderResults_;
  ui::TLabeledEdit* calendarBox_ = nullptr;
  bool building_ = true;
};

// Splits a byte count into the number and unit index (0 B to 3 GB) a size box starts with;
// `plusOne` adds 1 to the number (the upper limit). Sizes of 1 TB or more start in GB, the
// number at most 9999.
void SizeToBoxes(uint64_t size, bool plusOne, int32_t& number, int32_t& unitIndex);
