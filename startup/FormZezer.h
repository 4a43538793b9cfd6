// The holder form of the image lists other parts reach, the pictures it is filled from, and the
// top-level error box.
#pragma once
#include <initializer_list>
#include "platform/text.h"
#include "ui/Forms.h"
#include "ui/ImgList.h"

// A form that is never shown; it holds the image lists other parts reach.
class TfFormZezer : public ui::TForm {
 public:
  explicit TfFormZezer(ui::TComponent* owner);
  const char* ClassName() const override { return "TfFormZezer"; }
  ui::TImageList* ilPopupMenuGrid;
  ui::TImageList* ilCellHint;
  ui::TImageList* ilHelpIcons;
  ui::TImageList* ilScanThumbnailsMasked;
  ui::TImageList* ilTreeExArrow;
  ui::TImageList* ilTreeExDirs;
  ui::TImageList* ilPopupSelectParams;
  ui::TImageList* ilPopupFiles;
  ui::TImageList* ilPopupDirs;
};

extern TfFormZezer* fFormZezer;

// The 67 pictures of the results grid's popup menu (assets/pictures/PopupMenuGrid.png).
void FillPopupMenuGridImages(ui::TImageList* list);
// The 17 pictures of the cell hint, picture 0 empty (assets/pictures/CellHint.png).
void FillCellHintImages(ui::TImageList* list);
// Pictures of the grid's menu strip used by the other menus and the help page.
enum : int {
  kPictureCross = 15,
  kPictureOpen = 29,
  kPictureRefresh = 38,
  kPictureProperties = 39,
  kPictureLocation = 40,
  kPictureUnselect = 44,
  kPictureSearchedFiles = 52,
  kPicturePlayer = 55,
  kPictureStorage = 57,
  kPictureDesktop = 59,
};
// Adds the strip's pictures `picks` in that order, scaled to the list's size.
void FillFromMenuPictures(ui::TImageList* list, std::initializer_list<int> picks);

// Shows the top-level error box (stderr too; in an unattended run stderr and the log only).
void ShowErrorBox(const UnicodeString& message);
UnicodeString ErrorBoxText(const UnicodeString& message);
