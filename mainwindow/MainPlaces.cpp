/*
 * Builds and drives the places side of the main window: the folder tree with its popup menu, and
 * the grid listing the files of the selected node. BuildPlacesPanel creates the menus and wires
 * the events, mostly forwarding them to TreeEx and DiskView, which may be null and are tested
 * before use. Opening the tree's menu stores the node under the cursor as the context node, and
 * the click handlers read it from there. The grid's commands instead build a path from the
 * selected node and the current row. Server names typed by the user live both as tree nodes and in
 * RegistrySettings.EnumManualHostNames, and the two are changed together.
 */
#include <filesystem>
#include <utility>

#include "foundation/Lang.h"
#include "foundation/LibGenControls.h"
#include "foundation/LibGenShell.h"
#include "foundation/Logs.h"
#include "foundation/ThemesKeys.h"
#include "mainwindow/Main.h"
#include "startup/FormZezer.h"
#include "places/AddServerName.h"
#include "places/DiskView.h"
#include "places/NetworkDiscovery.h"
#include "places/TreeEx.h"
#include "platform/desktop.h"
#include "settings/RegistrySettings.h"
#include "ui/Dialogs.h"

namespace {

// Appended to the captions of commands that open a dialog before doing anything.
const UnicodeString kEllipsis = u"\u2026";

// The owner and the parent item are separate: the form owns the item, `parent` decides the menu it
// appears in.
ui::TMenuItem* AddItem(ui::TComponent* owner, ui::TMenuItem* parent, const char16_t* name, const char16_t* caption) {
  auto* i = new ui::TMenuItem(owner);
  i->SetName(name);
  i->SetCaption(caption);
  parent->Add(i);
  return i;
}

// A typed server name: letters, digits, "-" and "." after an optional leading "//" or "\\".
bool AcceptableHostName(const UnicodeString& typed, UnicodeString& name) {
  // `name` is written even when the answer is false, so callers must test the result before using
  // it.
  name = typed;
  if (name.size() >= 2 && ((name[0] == u'/' && name[1] == u'/') || (name[0] == u'\\' && name[1] == u'\\')))
    name = name.substr(2);
  // Tested after the prefix is removed, so "//" alone counts as empty. "//nas-1" yields "nas-1",
  // while "a..b", "my_host" and a name of 254 characters are refused.
  if (name.empty() || name.size() > 253 || name.find(u"..") != UnicodeString::npos) return false;
  for (char16_t c : name) {
    const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' ||
                    c == u'.';
    if (!ok) return false;
  }
  return true;
}

bool DiscoveryRunning() {
  // A hook, when set, replaces the real state completely; otherwise a missing NetworkDiscovery
  // object counts as not running.
  if (MainWindowHooks.NetworkDiscoveryRunning) return MainWindowHooks.NetworkDiscoveryRunning();
  return NetworkDiscovery && NetworkDiscovery->IsScanning();
}

}  // namespace

void TfMain::OnNetDiscoveryDone() {
  if (DiskView) DiskView->OnDiscoveryEnded();
}

// The automatic counterpart of miNetworkScanClick: it passes false to the discovery where the menu
// command passes true, and it gives way to searches, running scans and the waiting period.
void TfMain::OnNetRefresh() {
  // Not while a search is open.
  if (OpenSearchCount() > 0) return;
  // Nor while a discovery runs, nor before the period since the last one has passed.
  TNetworkDiscovery* d = DiskView ? (DiskView->Discovery ? DiskView->Discovery : NetworkDiscovery) : nullptr;
  if (!d || DiscoveryRunning()) return;
  const int64_t elapsed = int32_t(d->ElapsedSinceScan());
  // The product is computed in 64 bits, so a large period cannot overflow. The test is strict:
  // with a period of 60, an elapsed value of 60000 does not start a scan yet, 60001 does.
  if (elapsed > int64_t(RegistrySettings.PeriodDiscov) * 1000) DiskView->NetworkDiscovery(false);
}

void TfMain::BuildPlacesPanel() {
  sbDirs->VertScrollBar()->SetIncrement(22);
  sbDirs->HorzScrollBar()->SetIncrement(27);
  sbDirs->VertScrollBar()->SetTracking(true);
  sbDirs->HorzScrollBar()->SetTracking(true);
  // Both the scroll box and the paint box get the menu, so a right click on the empty area beside
  // the tree opens it too.
  sbDirs->SetPopupMenu(pmDirs);
  pbDirs->SetPopupMenu(pmDirs);
  ui::TMenuItem* root = pmDirs->Items();
  // The captions given here are provisional: SetDirsMenuFor replaces them with the language texts
  // each time the menu opens.
  miDirsOpenExplorer = AddItem(this, root, u"miDirsOpenExplorer", u"Open folder location");
  miDirsAddFiles2List = AddItem(this, root, u"miDirsAddFiles2List", u"Add files to the list");
  miDirsClearFiles2List = AddItem(this, root, u"miDirsClearFiles2List", u"Clear the list");
  miNetworkScan = AddItem(this, root, u"miNetworkScan", u"Refresh network discovery");
  miDirsAddHostName = AddItem(this, root, u"miDirsAddHostName", u"Add a server name");
  miRemoveHostName = AddItem(this, root, u"miRemoveHostName", u"Remove this serveur name");
  miDirsSeparator1 = AddItem(this, root, u"miDirsSeparator1", u"-");
  miDirsUncheckAll = AddItem(this, root, u"miDirsUncheckAll", u"Uncheck all");
  miDirsReLoadTreeEx = AddItem(this, root, u"miDirsReLoadTreeEx", u"Refresh");
  // The holder form's places pictures: location, add, remove, refresh, server, uncheck.
  if (fFormZezer) {
    pmDirs->SetImages(fFormZezer->ilPopupDirs);
    // Pictures 2 and 3 serve two items each: clearing and removing share one, and both refresh
    // commands share the other. The separator gets none.
    const std::pair<ui::TMenuItem*, int> pictures[] = {
        {miDirsOpenExplorer, 0}, {miDirsAddFiles2List, 1}, {miDirsClearFiles2List, 2}, {miNetworkScan, 3},
        {miDirsAddHostName, 4},  {miRemoveHostName, 2},    {miDirsUncheckAll, 5},      {miDirsReLoadTreeEx, 3}};
    for (const auto& [item, index] : pictures) item->SetImageIndex(index);
  }
  // The popup handler must stay wired, as it sets the context node that the click handlers below
  // depend on.
  pmDirs->OnPopup = [this](ui::TObject* s) { pmDirsPopup(s); };
  miDirsOpenExplorer->OnClick = [this](ui::TObject* s) { miDirsOpenExplorerClick(s); };
  miDirsAddFiles2List->OnClick = [this](ui::TObject* s) { miDirsAddFiles2ListClick(s); };
  miDirsClearFiles2List->OnClick = [this](ui::TObject* s) { miDirsClearFiles2ListClick(s); };
  miNetworkScan->OnClick = [this](ui::TObject* s) { miNetworkScanClick(s); };
  miDirsAddHostName->OnClick = [this](ui::TObject* s) { miDirsAddHostNameClick(s); };
  miRemoveHostName->OnClick = [this](ui::TObject* s) { miRemoveHostNameClick(s); };
  miDirsUncheckAll->OnClick = [this](ui::TObject*) {
    if (TreeEx) TreeEx->UncheckAll();
  };
  miDirsReLoadTreeEx->OnClick = [this](ui::TObject*) { ReloadPlacesTree(); };

  // the forwarding handlers
  pbDirs->OnMouseUp = [this](ui::TObject*, ui::TMouseButton b, ui::TShiftState s, int, int) {
    // The position is taken from the cursor relative to pbDirs, as for the double click and the
    // popup; the event's own coordinates are ignored.
    if (TreeEx) TreeEx->MouseUp(b, s, CursorPosInControl(pbDirs));
  };
  pbDirs->OnMouseMove = [this](ui::TObject*, ui::TShiftState, int x, int y) {
    if (TreeEx) TreeEx->MouseMove({x, y});
  };
  pbDirs->OnMouseLeave = [this](ui::TObject*) {
    if (TreeEx) TreeEx->MouseLeave();
  };
  pbDirs->OnDblClick = [this](ui::TObject*) {
    if (TreeEx) TreeEx->DblClick(CursorPosInControl(pbDirs));
  };
  // A click that lands on the scroll box itself, outside the paint box, drops the selection.
  sbDirs->OnClick = [this](ui::TObject*) {
    if (TreeEx) TreeEx->ClearSelection();
  };
  sbDirs->OnMouseWheelDown = [this](ui::TObject*, ui::TShiftState, ui::TPoint, bool& handled) {
    // The wheel is turned into a line-scroll message, so it moves by the same step as the scroll
    // bar arrows; `handled` reports the event as dealt with.
    sbDirs->Perform(platform::WM_VSCROLL, platform::SB_LINEDOWN, 0);
    handled = true;
  };
  sbDirs->OnMouseWheelUp = [this](ui::TObject*, ui::TShiftState, ui::TPoint, bool& handled) {
    sbDirs->Perform(platform::WM_VSCROLL, platform::SB_LINEUP, 0);
    handled = true;
  };

  // the file list
  sgFiles->SetColCount(3);
  sgFiles->SetFixedCols(0);
  sgFiles->SetColWidths(0, 171);
  sgFiles->SetColWidths(1, 54);
  sgFiles->SetColWidths(2, 76);
  sgFiles->SetDefaultRowHeight(17);
  sgFiles->SetOptions(sgFiles->Options() | ui::goColSizing);
  // With default drawing off, sgFilesDrawCell has to paint both the background and the text of the
  // cells.
  sgFiles->SetDefaultDrawing(false);
  sgFiles->SetPopupMenu(pmFiles);
  sgFiles->OnDblClick = [this](ui::TObject* s) { sgFilesDblClick(s); };
  sgFiles->OnDrawCell = [this](ui::TObject* s, int col, int row, const ui::TRect& r, ui::TGridDrawState st) {
    sgFilesDrawCell(s, col, row, r, st);
  };
  ui::TMenuItem* files = pmFiles->Items();
  miFilesOpen = AddItem(this, files, u"miFilesOpen", u"Open");
  miFilesExplorer = AddItem(this, files, u"miFilesExplorer", u"Open file location");
  miFilesProperties = AddItem(this, files, u"miFilesProperties", u"Properties");
  if (fFormZezer) {
    pmFiles->SetImages(fFormZezer->ilPopupFiles);
    miFilesOpen->SetImageIndex(0);
    miFilesExplorer->SetImageIndex(1);
    miFilesProperties->SetImageIndex(2);
  }
  pmFiles->OnPopup = [this](ui::TObject* s) { pmFilesPopup(s); };
  miFilesOpen->OnClick = [this](ui::TObject* s) { miFilesOpenClick(s); };
  miFilesExplorer->OnClick = [this](ui::TObject* s) { miFilesExplorerClick(s); };
  miFilesProperties->OnClick = [this](ui::TObject* s) { miFilesPropertiesClick(s); };
}

// Row 0 holds the headers and is fixed just while there are further rows. Call this after a change
// of the row count, since it reads the current one.
void TfMain::SetFilesGridFixedRow() {
  if (sgFiles->RowCount() != 1) sgFiles->SetFixedRows(1);
  else sgFiles->SetFixedRows(0);
}

void TfMain::pmDirsPopup(ui::TObject*) {
  TTreeExNode* node = TreeEx ? TreeEx->NodeAt(CursorPosInControl(pbDirs)) : nullptr;
  // Stored now because the mouse will be over the menu by the time an item is clicked. A click
  // beside the nodes stores null, which makes the handlers return early.
  if (TreeEx) TreeEx->SetContextNode(node);
  SetDirsMenuFor(node);
}

// Takes the node as a parameter and sets the complete state of the menu, so nothing from the
// previous opening remains visible by mistake.
void TfMain::SetDirsMenuFor(TTreeExNode* node) {
  // Captions.
  miDirsOpenExplorer->SetCaption(LangText(11216));
  miDirsAddFiles2List->SetCaption(LangText(11214) + kEllipsis);
  miDirsClearFiles2List->SetCaption(LangText(11212));
  miDirsReLoadTreeEx->SetCaption(LangText(11209) + u"  [F5]");
  miDirsUncheckAll->SetCaption(LangText(11215));
  miDirsAddHostName->SetCaption(LangText(13700) + kEllipsis);
  miRemoveHostName->SetCaption(LangText(13706));
  miNetworkScan->SetCaption(LangText(13720));
  // What the node offers; without a node, only the tree's own commands.
  if (node) {
    const int32_t k = node->Kind();
    // These kinds get no "open folder" command; for the others miDirsOpenExplorerClick still
    // checks that the path is a folder.
    const bool special = k == dkThisPc || k == dkNetwork || k == dkServer || k == dkExternalDevices ||
                         k == dkQuickAccess || k == dkPortableDevice || k == dkSearchFiles || k == dkCompareFiles;
    miDirsOpenExplorer->SetVisible(!special);
    const bool list = k == dkSearchFiles || k == dkCompareFiles;
    miDirsClearFiles2List->SetVisible(list);
    miDirsAddFiles2List->SetVisible(list);
    miDirsAddHostName->SetVisible(k == dkNetwork);
    miNetworkScan->SetVisible(k == dkNetwork);
    // Host names and the scan are locked during a discovery, so the server nodes are not changed
    // by hand while it runs.
    const bool idle = !DiscoveryRunning();
    miNetworkScan->SetEnabled(idle);
    miDirsAddHostName->SetEnabled(idle);
    miRemoveHostName->SetEnabled(idle);
    // Offered for a direct child of the network node whose name was added by hand. The list stores
    // names with a leading "//", so caption "nas-1" is looked up as "//nas-1"; servers that were
    // merely discovered are not found.
    miRemoveHostName->SetVisible(node->Parent() && node->Parent()->Kind() == dkNetwork &&
                                 RegistrySettings.EnumManualHostNames.IndexOf(u"//" + node->GetCaption()) >= 0);
  } else {
    for (ui::TMenuItem* i : {miDirsOpenExplorer, miDirsAddFiles2List, miDirsClearFiles2List, miDirsAddHostName,
                             miRemoveHostName, miNetworkScan})
      i->SetVisible(false);
  }
  // The separator parts the node's commands from the tree's own, so it goes when there is no node.
  miDirsSeparator1->SetVisible(node != nullptr);
  miDirsUncheckAll->SetVisible(true);
  miDirsReLoadTreeEx->SetVisible(true);
}

void TfMain::miDirsOpenExplorerClick(ui::TObject*) {
  TTreeExNode* node = TreeEx ? TreeEx->ContextNode() : nullptr;
  if (!node) return;
  const UnicodeString path = TreeEx->GetFullPath(node);
  std::error_code ec;
  // The error_code overload does not throw: a folder that has vanished or cannot be read gives
  // false, and the command ends quietly.
  if (path.empty() || !std::filesystem::is_directory(platform::ToUtf8(path), ec)) return;
  if (!platform::ShowInFileManager(path, true))
    LogIfPresent(u"Main.cpp", __LINE__, u"miDirsOpenExplorerClick", u"Show folder failed!", LOG_WARNING, path, -1);
}

void TfMain::miDirsAddFiles2ListClick(ui::TObject*) {
  TTreeExNode* node = TreeEx ? TreeEx->ContextNode() : nullptr;
  if (!node || !DiskView) return;
  ui::TOpenDialog dialog(this);
  dialog.SetFileName(u"*.*");
  dialog.SetMultiSelect(true);
  if (!dialog.Execute()) return;
  // The node kind decides which of the two lists receives the files. The list is shown once, after
  // the whole selection has been added.
  if (node->Kind() == dkSearchFiles) {
    for (const UnicodeString& f : dialog.Files()) DiskView->AddSearchFile(f);
    DiskView->ShowSearchFilesList();
  } else if (node->Kind() == dkCompareFiles) {
    for (const UnicodeString& f : dialog.Files()) DiskView->AddCompareFile(f);
    DiskView->ShowCompareFilesList();
  }
}

// Clears the list that belongs to the context node and shows it again at once, so the grid does
// not keep the removed names.
void TfMain::miDirsClearFiles2ListClick(ui::TObject*) {
  TTreeExNode* node = TreeEx ? TreeEx->ContextNode() : nullptr;
  if (!node || !DiskView) return;
  if (node->Kind() == dkSearchFiles) {
    DiskView->ClearSearchFiles();
    DiskView->ShowSearchFilesList();
  } else if (node->Kind() == dkCompareFiles) {
    DiskView->ClearCompareFiles();
    DiskView->ShowCompareFilesList();
  }
}

void TfMain::miNetworkScanClick(ui::TObject*) {
  if (DiskView) DiskView->NetworkDiscovery(true);
  if (TreeEx) TreeEx->Redraw(true);
}

// Returns true when the name was new and got its node. A refused name is logged; a duplicate or a
// node that could not be added just gives false.
bool TfMain::AddHostName(const UnicodeString& typed) {
  UnicodeString name;
  if (!AcceptableHostName(typed, name)) {
    LogIfPresent(u"Main.cpp", __LINE__, u"miDirsAddHostNameClick", u"Server name refused", LOG_WARNING,
                 EscapeLangText(typed), -1);
    return false;
  }
  const UnicodeString entry = u"//" + name;
  // The duplicate test comes before the node is created, otherwise a second node for the same
  // server could appear.
  if (RegistrySettings.EnumManualHostNames.IndexOf(entry) >= 0) return false;
  if (!DiskView || !DiskView->AddServerNode(name)) return false;
  // Stored after the node exists, so a name whose node could not be added does not enter the
  // settings.
  RegistrySettings.EnumManualHostNames.Add(entry);
  if (TreeEx) TreeEx->Redraw(true);
  return true;
}

void TfMain::miDirsAddHostNameClick(ui::TObject*) {
  UnicodeString name;
  if (ShowAddServerName(name) != 1) return;
  AddHostName(name);
}

void TfMain::miRemoveHostNameClick(ui::TObject*) {
  TTreeExNode* node = TreeEx ? TreeEx->ContextNode() : nullptr;
  if (!node) return;
  // The index is looked up from the caption while the node still exists; a name that is not in the
  // manual list leaves the tree unchanged.
  const int i = RegistrySettings.EnumManualHostNames.IndexOf(u"//" + node->GetCaption());
  if (i < 0) return;
  RegistrySettings.EnumManualHostNames.Delete(i);
  // The context node is cleared before the deletion, so the tree does not hold on to a pointer to
  // a deleted node.
  TreeEx->SetContextNode(nullptr);
  TreeEx->DeleteNode(node);
  TreeEx->Redraw(true);
}

void TfMain::ReloadPlacesTree() {
  // The tree and its roots, rebuilt with the date format.
  if (TreeEx) TreeEx->Clear();
  if (DiskView) {
    DiskView->ClearRootNodes();
    // The date format is handed over before the roots are created again, so the new nodes are
    // built with it.
    DiskView->SetDateFormat(cbDateFormat->ItemIndex());
    DiskView->CreateRootTeDirs();
    DiskView->RefreshRootCaptions();
  }
  if (TreeEx) TreeEx->Redraw(true);
  // The file list back to its header row.
  sgFiles->SetRowCount(1);
  // With one row left this sets the fixed rows to 0.
  SetFilesGridFixedRow();
}

UnicodeString TfMain::GetSelectedFilePath() const {
  TTreeExNode* node = TreeEx ? TreeEx->GetSelected() : nullptr;
  if (!node) return {};
  const UnicodeString cell = sgFiles->Cells(0, sgFiles->Row());
  // For the two hand-made lists the first column already holds what is returned as the path, so no
  // folder is put in front.
  if (node->Kind() == dkSearchFiles || node->Kind() == dkCompareFiles) return cell;
  UnicodeString dir = TreeEx->GetFullPath(node);
  // Dropping the trailing slash avoids a double one: "/data/" and "a.txt" give "/data/a.txt", and
  // for the root "/" the result is "/a.txt".
  if (!dir.empty() && dir.back() == u'/') dir.pop_back();
  return dir + u"/" + cell;
}

void TfMain::sgFilesDblClick(ui::TObject*) {
  if (!TreeEx || !TreeEx->GetSelected()) return;
  OpenSelectedFile(u"sgFilesDblClick");
}

// Shared by the double click and the menu; `operation` names the caller in the log.
void TfMain::OpenSelectedFile(const UnicodeString& operation) {
  const UnicodeString path = GetSelectedFilePath();
  if (path.empty()) return;
  if (ExeDefaultProgramForFile(path, false))
    LogIfPresent(u"Main.cpp", __LINE__, operation, u"ShellExecute failed!", LOG_WARNING, path, -1);
}

void TfMain::pmFilesPopup(ui::TObject*) {
  // Row 0 is the header, so the file commands are hidden while it is the current row.
  const bool on = sgFiles->Row() > 0;
  miFilesOpen->SetVisible(on);
  miFilesExplorer->SetVisible(on);
  miFilesProperties->SetVisible(on);
}

void TfMain::miFilesOpenClick(ui::TObject*) {
  if (!TreeEx || !TreeEx->GetSelected()) return;
  OpenSelectedFile(u"miFilesOpenClick");
}

void TfMain::miFilesExplorerClick(ui::TObject*) {
  if (!TreeEx || !TreeEx->GetSelected()) return;
  const UnicodeString path = GetSelectedFilePath();
  if (!platform::ShowInFileManager(path, false))
    LogIfPresent(u"Main.cpp", __LINE__, u"miFilesExplorerClick", u"ShellExecute failed!", LOG_WARNING, path, -1);
}

void TfMain::miFilesPropertiesClick(ui::TObject*) {
  if (!TreeEx || !TreeEx->GetSelected()) return;
  const UnicodeString path = GetSelectedFilePath();
  if (!platform::ShowItemProperties(path))
    LogIfPresent(u"Main.cpp", __LINE__, u"miFilesPropertiesClick", u"ShellExecute failed!", LOG_WARNING, path,
                 int32_t(platform::GetLastError()));
}

// Header cells and ordinary rows share the caption colours; a selected row below the header
// switches both font and background.
void TfMain::sgFilesDrawCell(ui::TObject*, int col, int row, const ui::TRect& rect, ui::TGridDrawState state) {
  ui::TCanvas* c = sgFiles->Canvas();
  c->Font()->Assign(*sgFiles->Font());
  const TThemeValues& tv = ThemeValues;
  ui::TColor font = tv.TreeExCaptionFont.Color, back = tv.ColorTreeExCaptionBack;
  ui::TRect fill = rect;
  if (row > 0) {
    if (state & ui::gdSelected) font = tv.ColorTreeExCaptionSelectedFont, back = tv.ColorTreeExCaptionSelectedBack;
    // One pixel more at the bottom covers the line between this row and the next; the header keeps
    // its own rectangle.
    fill.Bottom += 1;
  }
  c->Font()->SetColor(font);
  c->Brush()->SetColor(back);
  c->FillRect(fill);
  // 6 is the margin of 3 on both sides, matching the offset used for the text. A column of width
  // 54 leaves 48 for the text, which is fitted to that width before drawing.
  const UnicodeString text = FitTextToWidth(c, sgFiles->ColWidths(col) - 6, sgFiles->Cells(col, row), false);
  c->TextOut(rect.Left + 3, rect.Top + 1, text);
}
