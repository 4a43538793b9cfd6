// The dialog of "Separate folders…" (Copy to and Move to): the user picks a parent folder and an
// ordered list of criteria, and the dialog builds one sub-folder name per shown group of the
// grid from the group's master item (its first visible item). Main thread only.
//
// Names are relative paths below the parent folder: every criterion text is one component (no
// "/" or NUL, never "." or ".."), each component at most 255 bytes; in the N-sub-folders mode the
// components are separated by "/". The file jobs refuse any name that would leave the parent.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/text.h"
#include "ui/EditCtrls.h"
#include "ui/Dialogs.h"
#include "ui/Forms.h"
#include "ui/Menus.h"
#include "ui/StdCtrls.h"

class TScan;
class TScanItem;
struct sCriteria;

enum eCM2Mode : int32_t { cm2Copy = 0, cm2Move = 1 };

// The criteria in their first order (each box's tag is its number).
enum eSubFolderCriterion : int32_t {
  sfGroupId = 0,
  sfFileName,
  sfExtension,
  sfPath,
  sfDay,
  sfPeriod,
  sfSize,
  sfAspectRatio,
  sfDimensions,
  sfOrientation,
  sfCodec,
  sfDuration,
  sfBitrate,
  sfModel,
  sfShootingDay,
  sfShootingPeriod,
  sfLocation,
  sfFps,
  sfSampleRate,
  sfTitle,
  sfAlbum,
  sfArtist,
  sfGenre,
  sfComment,
  sfYear,
  sfCriterionCount
};

// The box caption of a criterion.
UnicodeString SubFolderCriterionCaption(int32_t criterion);
// Whether a search with these criteria lists the box (Group Id always).
bool SubFolderCriterionListed(const sCriteria& criteria, int32_t criterion);
// The raw text of a criterion for a master item; `groupPosition` counts the shown groups from 1.
// Empty when the criterion does not apply to the item's kind (its pool's).
UnicodeString SubFolderCriterionRawText(const TScanItem& master, int32_t criterion, int32_t groupPosition);
// The raw text made one path component: the path and the tag texts with the characters a file
// name cannot hold (NUL " * / : < > ? \ |) replaced by "%", every other text its "/" and NUL;
// "." and ".." become "%" and "%%".
UnicodeString SubFolderComponentText(const UnicodeString& raw, int32_t criterion);
// Each "/"-separated component cut to 255 bytes of its file-system name, on a character boundary.
UnicodeString CutSubFolderComponents(const UnicodeString& name);
// The delimiter as typed with every character a file name cannot hold deleted.
UnicodeString FilterSubFolderDelimiter(const UnicodeString& text);

// The delimiters of a mode: text before every criterion, text after it, and whether the name's
// last character goes.
struct sSubFolderDelimiters {
  UnicodeString Prefix, Opening, Closing;
  bool RemoveLast = false;
};
sSubFolderDelimiters SubFolderDelimitersOf(bool nSubFolders, const UnicodeString& prefix,
                                           const UnicodeString& delimiter);

// The name of one group: prefix + for each criterion opening + text + closing, the last
// character removed when the rule says; without a master, prefix + opening + the position as
// six digits + closing. Its components cut as CutSubFolderComponents does.
UnicodeString SubFolderName(const TScanItem* master, const std::vector<int32_t>& criteria, int32_t groupPosition,
                            const sSubFolderDelimiters& d);

class TfCM2SubFolders : public ui::TForm {
 public:
  TfCM2SubFolders(ui::TComponent* owner, TScan* scan, std::vector<UnicodeString>& names, UnicodeString& lastFolder,
                  int32_t mode);
  const char* ClassName() const override { return "TfCM2SubFolders"; }

  // Creates the dialog, shows it modally and frees it; mrOk (1) when the names were built.
  static ui::TModalResult ShowDialog(TScan* scan, std::vector<UnicodeString>& names, UnicodeString& lastFolder,
                                     int32_t mode);

  // The prefix and the field delimiter last typed, for the program's run.
  static UnicodeString LastPrefix;
  static UnicodeString LastDelimiter;

  void UpdatePreview();
  // A missing parent folder shows 10870 and keeps the dialog open; else the names are built and
  // the dialog closes with mrOk.
  void bOkClick(ui::TObject* sender);
  void bPathClick(ui::TObject* sender);
  void pmCriteriaPopup(ui::TObject* sender);
  void miUpClick(ui::TObject* sender);
  void miDownClick(ui::TObject* sender);
  void miSelectAllClick(ui::TObject* sender);
  void miUnselectAllClick(ui::TObject* sender);
  void leDelimiterChange(ui::TObject* sender);
  void lePrefixChange(ui::TObject* sender);
  void ModeClick(ui::TObject* sender);

  // The boxes in list order, and the criteria of the checked ones.
  const std::vector<ui::TCheckBox*>& Boxes() const { return boxes_; }
  std::vector<int32_t> CheckedCriteria() const;
  // The box the criteria menu was opened on (null: the scroll box itself).
  ui::TCheckBox* MenuBox() const { return menuBox_; }

  ui::TLabel* lCriteria;
  ui::TLabel* lRightClick2ChangeOrder;
  ui::TScrollBox* sbCriteria;
  ui::TLabeledEdit* leParentPath;
  ui::TButton* bPath;
  ui::TRadioButton* rb1SubFolderMode;
  ui::TRadioButton* rbNSubFoldersMode;
  ui::TImage* imNSubFoldersMode;
  ui::TLabeledEdit* lePrefix;
  ui::TLabeledEdit* leDelimiter;
  ui::TLabel* lDestSubFolders;
  ui::TButton* bOk;
  ui::TButton* bCancel;
  ui::TPopupMenu* pmCriteria;
  ui::TMenuItem* miUp;
  ui::TMenuItem* miDown;
  ui::TMenuItem* miSeparator;
  ui::TMenuItem* miSelectAll;
  ui::TMenuItem* miUnselectAll;
  ui::TOpenDialog* odParentPath;

 private:
  bool NSubFolders() const { return rbNSubFoldersMode->Checked(); }
  sSubFolderDelimiters Delimiters() const;
  void SwapBoxes(size_t a, size_t b);
  // Position of the nearest checked box above (-1) or below (+1) box i; -1 when none.
  int32_t NearestChecked(size_t i, int32_t direction) const;

  TScan* scan_;
  std::vector<UnicodeString>& names_;
  UnicodeString& lastFolder_;
  std::vector<ui::TCheckBox*> boxes_;
  ui::TCheckBox* menuBox_ = nullptr;
  bool filtering_ = false;
};
