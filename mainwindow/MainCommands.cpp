// The main window's small commands: the language, the storage folder's browse button, the hint
// boxes, the results page kept in step with the list of searches, and the search keys.
#include <filesystem>

#include "foundation/Lang.h"
#include "foundation/Logs.h"
#include "foundation/MsgDlg.h"
#include "mainwindow/Main.h"
#include "scan/ScanItem.h"
#include "platform/desktop.h"
#include "scan/Scan.h"
#include "scan/ScanList.h"
#include "settings/RegistrySettings.h"
#include "ui/Dialogs.h"

namespace {
const UnicodeString kFile = u"Main.cpp";
}  // namespace

// Builds the controls this page needs in code and attaches their handlers. It reads the position
// and parent of existing controls, so those must be built before it runs. It is meant for one
// call: a second would create the controls again and chain the page handlers twice.
void TfMain::WireSmallCommands() {
  btTrash = new ui::TButton(this);
  btTrash->SetName(u"btTrash");
  btTrash->SetParent(tsParamsAdvanced);
  // The button takes the last 28 pixels of the field, so it is placed before the field gives up
  // 32. A field at 100 with width 300 puts the button at 372 and then ends at 368, a gap of 4.
  // Shrinking first would shift the button left.
  btTrash->SetBounds(eTrash->Left() + eTrash->Width() - 28, eTrash->Top(), 28, eTrash->Height());
  btTrash->SetCaption(u"\u2026");
  eTrash->SetWidth(eTrash->Width() - 32);
  btTrash->OnClick = [this](ui::TObject* s) { btTrashClick(s); };
  bTrashOpenExplorer->OnClick = [this](ui::TObject*) {
    if (!platform::ShowInFileManager(eTrash->Text(), true))
      LogIfPresent(kFile, __LINE__, u"bTrashOpenExplorerClick", u"Cannot open the folder", LOG_WARNING,
                   eTrash->Text(), int32_t(platform::GetLastError()));
  };
  for (ui::TCheckBox* c : {cbShowHint, cbShowCellHint, cbNoSoundEffects})
    c->OnClick = [this](ui::TObject* s) { cbShowHintClick(s); };
  cbShowHint->OnMouseUp = [this](ui::TObject* s, ui::TMouseButton b, ui::TShiftState sh, int x, int y) {
    cbShowHintMouseUp(s, b, sh, x, y);
  };
  cbAutoHideEmptyGroups->OnClick = [this](ui::TObject* s) { cbAutoHideEmptyGroupsClick(s); };
  if (cbLang) cbLang->OnChange = [this](ui::TObject* s) { cbLangChange(s); };

  pScanEmptyLeft = new ui::TPanel(this);
  pScanEmptyLeft->SetName(u"pScanEmptyLeft");
  pScanEmptyLeft->SetParent(pScanResultRight);
  // While no search is open the page has the side panel of the other pages: the page's picture
  // with its title over it.
  pScanEmptyLeft->SetBounds(0, 0, 150, pScanResultRight->Height());
  pScanEmptyLeft->SetAlign(ui::alLeft);
  pScanEmptyLeft->SetBevelOuter(ui::bvNone);
  pScanEmptyLeft->SetShowCaption(false);
  if (imScanResultLeft) {
    imScanResultLeft->SetParent(pScanEmptyLeft);
    imScanResultLeft->SetAlign(ui::alClient);
    imScanResultLeft->SetStretch(true);
  }
  auto* title = new ui::TLabel(this);
  title->SetName(u"lScanResultLeft");
  title->SetParent(pScanEmptyLeft);
  title->SetBounds(12, 12, 130, 20);
  title->SetTransparent(true);
  title->BringToFront();
  // ScanList is tested at each resize, since the event can come while there is no list.
  OnResize = [this](ui::TObject*) {
    if (ScanList) ScanList->ArrangeTabs();
  };
  // The handler already set is kept by value and called first; a plain assignment would drop it.
  const ui::TNotifyEvent change = pcMain->OnChange;
  pcMain->OnChange = [this, change](ui::TObject* s) {
    if (change) change(s);
    pcMainChange(s);
  };
  const ui::TNotifyEvent show = tsScanResult->OnShow;
  tsScanResult->OnShow = [this, show](ui::TObject* s) {
    if (show) show(s);
    tsScanResultShow(s);
  };
}

void TfMain::cbLangChange(ui::TObject*) {
  TLang* lang = Lang.load();
  if (!lang || !cbLang) return;
  // Also ends the call if resetting the box after a failed load raises the change event again, as
  // both indexes then agree.
  if (lang->DllIndex() == cbLang->ItemIndex()) return;
  // A language file that does not load leaves the previous one chosen.
  if (!lang->LoadDll(cbLang->ItemIndex())) {
    ShowMsgDlg(u"Error in loading dll language.", MSG_ERROR);
    cbLang->SetItemIndex(lang->DllIndex());
    return;
  }
  // The stored name loses its 7 last characters ("x64.lng").
  const UnicodeString file = lang->LoadedDllFile();
  const size_t slash = file.rfind(u'/');
  const UnicodeString name = slash == UnicodeString::npos ? file : file.substr(slash + 1);
  // "Englishx64.lng" is stored as "English". A name of 7 characters or fewer is stored as empty,
  // which also keeps the subtraction from wrapping below zero.
  RegistrySettings.LangDll = name.size() > 7 ? name.substr(0, name.size() - 7) : UnicodeString();
  ApplyLanguageTexts();
}

void TfMain::btTrashClick(ui::TObject*) {
  ui::TOpenDialog dialog(this);
  dialog.SetPickFolders(true);
  dialog.SetDefaultFolder(eTrash->Text());
  if (!dialog.Execute()) return;
  const UnicodeString folder = dialog.FileName();
  std::error_code ec;
  const std::filesystem::path p(platform::ToUtf8(folder));
  // Accepts an existing folder with nothing in it. The error_code overloads report a missing or
  // unreadable path through ec instead of throwing, and such a path ends in the message with the
  // field unchanged.
  const bool empty = std::filesystem::is_directory(p, ec) && std::filesystem::is_empty(p, ec) && !ec;
  if (empty) eTrash->SetText(folder);
  else ShowMsgDlg(LangText(10980), MSG_ERROR);
}

void TfMain::cbShowHintClick(ui::TObject*) { SetShowHint(cbShowHint->Checked()); }

// Tied to the mouse release and not to OnClick, so a change of the box by other means applies the
// hint setting without resetting the tips.
void TfMain::cbShowHintMouseUp(ui::TObject*, ui::TMouseButton, ui::TShiftState, int, int) {
  if (cbShowHint->Checked()) ResetTips(true);
}

void TfMain::cbAutoHideEmptyGroupsClick(ui::TObject*) {
  const bool hide = cbAutoHideEmptyGroups->Checked();
  // Stored even when there is no ScanList; an existing list is also told directly.
  AutoHideEmptyGroups.store(hide);
  if (ScanList) ScanList->SetAutoHideEmptyGroups(hide);
}

void TfMain::pcMainChange(ui::TObject*) {
  if (pcMain->ActivePage() != tsScanResult || !ScanList) return;
  // The list may have no shown scan, hence the null test.
  if (TScan* shown = ScanList->GetShownScan()) shown->ShowResults();
}

void TfMain::tsScanResultShow(ui::TObject*) {
  // A missing list counts as an empty one. The panel is decided anew each time the page shows.
  const bool none = !ScanList || ScanList->GetScanCount(true) == 0;
  pScanEmptyLeft->SetVisible(none);
  if (none) pScanEmptyLeft->BringToFront();
}
