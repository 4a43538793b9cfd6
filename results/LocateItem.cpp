/*
 * Shows a dialog that edits one file path held by the caller. The member path_ is a reference: its
 * text fills the edit at construction, and only bSearchClick writes back to it, so the caller's
 * string must outlive the form. The browse button changes the edit alone, and Cancel leaves the
 * caller's string as it was.
 */
#include "results/LocateItem.h"

#include "foundation/Lang.h"
#include "foundation/LibGenPaths.h"
#include "foundation/ThemesDraw.h"
#include "foundation/ThemesKeys.h"
#include "ui/Menus.h"

using namespace ui;

TfLocateItem::TfLocateItem(TComponent* owner, UnicodeString& path, bool showHints) : TForm(owner), path_(path) {
  SetName(u"fLocateItem");
  SetBorderStyle(bsDialog);
  SetPosition(poMainFormCenter);
  SetClientWidth(599);
  SetClientHeight(136);
  SetShowHint(showHints);

  pTop = new TPanel(this);
  pTop->SetName(u"pTop");
  pTop->SetParent(this);
  pTop->SetBounds(0, 0, 599, 86);
  pTop->SetAlign(alTop);
  pTop->SetBevelOuter(bvNone);
  pTop->SetShowCaption(false);
  pTop->SetParentBackground(false);

  lePathFilename = new TLabeledEdit(this);
  lePathFilename->SetName(u"lePathFilename");
  lePathFilename->SetParent(pTop);
  lePathFilename->SetBounds(16, 44, 520, 28);
  lePathFilename->SetPopupMenu(new TPopupMenu(this));  // an empty menu: none at all

  bSelectDir = new TButton(this);
  bSelectDir->SetName(u"bSelectDir");
  bSelectDir->SetParent(pTop);
  bSelectDir->SetBounds(544, 43, 39, 30);
  bSelectDir->SetCaption(u"...");
  bSelectDir->OnClick = [this](TObject* s) { bSelectDirClick(s); };

  bSearch = new TButton(this);
  bSearch->SetName(u"bSearch");
  bSearch->SetParent(this);
  bSearch->SetBounds(352, 94, 113, 33);
  bSearch->SetDefault(true);
  bSearch->SetModalResult(mrOk);
  bSearch->OnClick = [this](TObject* s) { bSearchClick(s); };

  bCancel = new TButton(this);
  bCancel->SetName(u"bCancel");
  bCancel->SetParent(this);
  bCancel->SetBounds(470, 94, 113, 33);
  bCancel->SetCancel(true);
  bCancel->SetModalResult(mrCancel);

  od = new TOpenDialog(this);
  od->SetName(u"od");

  TFontSpec font = ThemeValues.DefaultFont;
  font.Size = 15;
  ApplyFontSpec(Font(), font, FONT_PART_NAME | FONT_PART_SIZE, 1.0f);
  pTop->SetColor(ThemeValues.ColorMsgBoxTopBack);
  SetColor(ThemeValues.ColorMsgBoxBottomBack);

  UnicodeString caption = LangText(11219);
  // The search starts over after each erase until nothing is found, so several ellipses go too:
  // "Find…" becomes "Find".
  for (size_t at; (at = caption.find(u'\u2026')) != UnicodeString::npos;) caption.erase(at, 1);
  SetCaption(caption);
  lePathFilename->EditLabel()->SetCaption(LangText(11710));
  bSearch->SetCaption(LangText(11720));
  bCancel->SetCaption(LangText(124));
  lePathFilename->SetText(path);
}

void TfLocateItem::bSearchClick(TObject*) {
  // Linux names are case-sensitive: the path keeps its case, only the blanks around it go.
  path_ = Trim(lePathFilename->Text());
}

void TfLocateItem::bSelectDirClick(TObject*) {
  const UnicodeString text = lePathFilename->Text();
  // The picker starts from what the edit shows now, not from path_, which keeps the opening value
  // until Locate is pressed.
  od->SetDefaultFolder(ParentPath(text));
  od->SetFileName(LastPathPart(text));
  od->SetMultiSelect(false);
  od->SetPickFolders(false);
  // A cancelled picker keeps the typed text. The check for an empty list must come before front(),
  // which is undefined when there is no element.
  if (od->Execute() && !od->Files().empty()) lePathFilename->SetText(od->Files().front());
}
