/*
 * Lets the user give one item's file a new name and renames it on disk. The constructor fills the
 * edit with the current name; bRenameClick checks the item and the typed text, renames the file,
 * and only then updates the item. The item is held by plain pointer, so it must outlive the
 * dialog.
 */
#include "results/Rename1Item.h"

#include "foundation/Lang.h"
#include "foundation/MsgDlg.h"
#include "foundation/ThemesDraw.h"
#include "foundation/ThemesKeys.h"
#include "platform/errors.h"
#include "platform/fsutil.h"
#include "scan/ScanItem.h"
#include "ui/Menus.h"

using namespace ui;

bool IsSingleFileName(const UnicodeString& name) {
  return !name.empty() && name != u"." && name != u".." && name.find(u'/') == UnicodeString::npos &&
         name.find(u'\0') == UnicodeString::npos;
}

TfRename1Item::TfRename1Item(TComponent* owner, TScanItem* item) : TForm(owner), item_(item) {
  SetName(u"fRename1Item");
  SetBorderStyle(bsSizeable);
  SetBorderIcons(biSystemMenu | biMinimize | biMaximize);
  SetFormStyle(fsStayOnTop);
  SetPosition(poOwnerFormCenter);
  SetClientWidth(579);
  SetClientHeight(125);

  pTop = new TPanel(this);
  pTop->SetName(u"pTop");
  pTop->SetParent(this);
  pTop->SetBounds(0, 0, 579, 76);
  pTop->SetAlign(alTop);
  pTop->SetBevelOuter(bvNone);
  pTop->SetShowCaption(false);
  pTop->SetParentBackground(false);

  lFilename = new TLabel(this);
  lFilename->SetName(u"lFilename");
  lFilename->SetParent(pTop);
  lFilename->SetBounds(16, 6, 547, 26);

  eFilename = new TEdit(this);
  eFilename->SetName(u"eFilename");
  eFilename->SetParent(pTop);
  eFilename->SetBounds(16, 36, 547, 28);
  eFilename->SetAutoSelect(false);
  eFilename->SetPopupMenu(new TPopupMenu(this));  // an empty menu: none at all

  bRename = new TButton(this);
  bRename->SetName(u"bRename");
  bRename->SetParent(this);
  bRename->SetBounds(332, 84, 113, 33);
  bRename->SetDefault(true);
  bRename->SetModalResult(mrOk);
  bRename->OnClick = [this](TObject* s) { bRenameClick(s); };

  bCancel = new TButton(this);
  bCancel->SetName(u"bCancel");
  bCancel->SetParent(this);
  bCancel->SetBounds(450, 84, 113, 33);
  bCancel->SetCancel(true);
  bCancel->SetModalResult(mrCancel);

  TFontSpec font = ThemeValues.DefaultFont;
  font.Size = 15;
  ApplyFontSpec(Font(), font, FONT_PART_NAME | FONT_PART_SIZE, 1.0f);
  pTop->SetColor(ThemeValues.ColorMsgBoxTopBack);
  SetColor(ThemeValues.ColorMsgBoxBottomBack);

  SetCaption(LangText(13550));
  lFilename->SetCaption(LangText(13552));
  bRename->SetCaption(LangText(13554));
  bCancel->SetCaption(LangText(124));

  // The name before its last dot is selected, so typing keeps the extension.
  const UnicodeString name = item && item->Name ? *item->Name : UnicodeString();
  eFilename->SetText(name);
  const size_t dot = name.rfind(u'.');
  eFilename->SetSelStart(0);
  // With no dot, or only a leading one, the whole name is selected. "photo.jpg" selects 5
  // characters, "a.tar.gz" also 5, and ".bashrc" all 7.
  eFilename->SetSelLength(int(dot == UnicodeString::npos || dot == 0 ? name.size() : dot));
}

bool TfRename1Item::bRenameClick(TObject*) {
  const UnicodeString text = eFilename->Text();
  bool ok = false;
  // The null checks come first because Name and Folder are dereferenced below. An item with a
  // device or archive origin is refused before the disk is touched.
  if (item_ && item_->Name && !item_->DeviceOrigin && !item_->ArchiveOrigin && IsSingleFileName(text) &&
      item_->Folder) {
    // An unchanged name counts as success without a rename, whose source and destination would be
    // the same path.
    if (text == *item_->Name) {
      ok = true;
    } else {
      const UnicodeString from = item_->GetPathFilename();
      const UnicodeString to = *item_->Folder + u"/" + text;
      // Only a return of 0 is success. The item takes its new name after that, so a failed rename
      // leaves the item matching the file on disk.
      ok = platform::RenameNoReplace(from, to) == 0;
      if (ok) item_->SetFilename(text);
    }
  }
  if (!ok) ShowMsgDlg(LangText(13560), MSG_ERROR);
  return ok;
}
