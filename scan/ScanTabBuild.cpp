// The search tab: its controls copied from the main window's templates, and the criterion value
// texts of the search summary.
#include <cmath>

#include "foundation/Lang.h"
#include "foundation/LibGenControls.h"
#include "foundation/Logs.h"
#include "foundation/ThemesDraw.h"
#include "scan/GroupPool.h"
#include "scan/Scan.h"
#include "scan/ScanList.h"
#include "scan/ScanTab.h"
#include "scan/ScanTabUi.h"
#include "ui/ComCtrls.h"
#include "ui/ExtCtrls.h"
#include "ui/Forms.h"
#include "ui/Menus.h"
#include "ui/StdCtrls.h"
#include "ui/WinXCtrls.h"

using namespace ui;

namespace {

// A factor of zero or less counts as 1, so Unscaled can divide by the result.
float Scale() { return ScreenScaleFactor > 0 ? ScreenScaleFactor : 1.0f; }

// Divides a pixel measure by the screen factor and cuts off the fraction: at 1.5, 300 becomes 200
// and 100 becomes 66.
int Unscaled(int v) { return int(float(v) / Scale()); }

}  // namespace

// Makes a new T, copies the template's properties into it, then gives it its own name and parent.
// The template is found by name plus "Ref": "pLeft" copies from "pLeftRef". Owner and parent are
// separate: the owner frees the control, the parent displays it. The parent may be null when the
// caller attaches the control in another way, as the tab sheets do.
template <class T>
T* TScan::CopyRef(const char16_t* ref, TComponent* owner, TWinControl* parent) {
  T* c = new T(owner);
  const UnicodeString refName = UnicodeString(ref) + u"Ref";
  // No template container, no component of that name or one of another type: in these cases the
  // control keeps what its constructor gave it, and the caller still gets a usable pointer.
  if (Templates)
    if (auto* t = dynamic_cast<T*>(Templates->FindComponent(refName))) CopyComponentProperties(c, t);
  // Name and parent follow the copy, so the values given here win over anything the copy brought
  // along.
  c->SetName(ref);
  c->SetParent(parent);
  return c;
}

// Ends the preparation and starts the search proper. It runs once: TabBuilt blocks a second call,
// which would reset the clock and build a second set of controls.
void TScan::CreateTab() {
  if (TabBuilt) return;
  // The preparation's duration; the search's clock starts.
  const uint64_t now = platform::GetTickCount64();
  // Time spent paused does not count as preparation: 10000 ms since CreationTick with 3000 ms of
  // pauses gives 7000. PausedTotal must be read here, before it is cleared for the search's own
  // pauses.
  PreparationDuration = int64_t(now - CreationTick) - PausedTotal;
  // The same tick value ends one phase and starts the next, so no time is lost between them.
  SearchStart = now;
  PausedTotal = 0;
  // Without both containers no controls are made, yet the clock, the file count and TabBuilt are
  // still set.
  if (TabBar && ResultsArea) BuildTabControls();
  // Texts and looks, then the controls of the current state.
  RefreshLanguage();
  // Hands the setter the status already held, because the controls were made after that status was
  // set.
  SetScanStatus(Status.load());
  // The files to scan.
  FilesToScan = 0;
  // The total covers the pools present at this moment; files added to a pool later are not in it.
  for (auto& p : Pools) FilesToScan += p->GetFileCount();
  ShowFilesToScan();
  // Set last, so code called from the steps above still sees the tab as not built.
  TabBuilt = true;
}

// Builds the controls from the outside in, because CopyRef needs the owner and parent of a control
// to exist first. TabBar and ResultsArea must be set, which CreateTab checks, and TabUi must
// already exist. The handlers capture the plain this pointer, so the search has to outlive its
// controls.
void TScan::BuildTabControls() {
  sScanTabUi& u = *TabUi;
  // The header.
  Tab = std::make_unique<TScanTab>(this, TabBar, Params.SearchId);
  // The results panel and the right panel.
  pResults = new TPanel(nullptr);
  // The number keeps the panels of different searches apart: search 3 gets pScanResults3.
  pResults->SetName(u"pScanResults" + IntToStr(Params.SearchId));
  // Hidden before it gets its parent, so the half-built page does not show.
  pResults->SetVisible(false);
  pResults->SetAlign(alClient);
  pResults->SetBevelOuter(bvNone);
  pResults->SetShowCaption(false);
  pResults->SetParent(ResultsArea);
  u.pRight = CopyRef<TPanel>(u"pRight", pResults, pResults);
  // The results grid, made by the grid's own code.
  if (GridFactory) {
    // The grid goes on the right panel. When the factory returns null, Results keeps its former
    // value.
    IScanResults* grid = GridFactory->CreateResultsGrid(this, u.pRight, Templates);
    if (grid) Results = grid;
  }
  // The status bar.
  u.sbStatus = CopyRef<TStatusBar>(u"sb", u.pRight, u.pRight);
  // The template is called "sbRef", so the copy is first named "sb" and renamed here.
  u.sbStatus->SetName(u"sbStatus");
  // The side panel, its picture and the threads label.
  u.pLeft = CopyRef<TPanel>(u"pLeft", pResults, pResults);
  // The copied width is divided by the screen factor: at 1.25, 250 becomes 200. The other Unscaled
  // calls below do the same.
  u.pLeft->SetWidth(Unscaled(u.pLeft->Width()));
  u.imLeft = CopyRef<TImage>(u"imLeft", u.pLeft, u.pLeft);
  u.imLeft->SetWidth(Unscaled(u.imLeft->Width()));
  u.imLeft->OnDblClick = [this](TObject*) { ToggleSidePanel(); };
  // The image is the owner and the panel the parent: the label lies on pLeft but is freed with
  // imLeft. The buttons and the slider below follow the same pattern.
  u.lNumThreads = CopyRef<TLabel>(u"lNumThreads", u.imLeft, u.pLeft);
  u.lNumThreads->SetCaption(u"");
  u.lNumThreads->SetTop(22);
  // The metadata grid.
  if (GridFactory) {
    u.sgExif = GridFactory->CreateExifGrid(this, u.pLeft, Templates);
    // The factory may decline to make this grid, so sgExif can stay null and its users have to
    // check it.
    if (u.sgExif) {
      // Scaling and unscaling bring the top back to about 426 at any factor. Both steps truncate:
      // 1.5 gives 639, then 426, while 1.1 gives 468, then 425.
      u.sgExif->SetTop(int(Scale() * 426.0f));
      u.sgExif->SetTop(Unscaled(u.sgExif->Top()));
      u.sgExif->SetWidth(Unscaled(u.sgExif->Width()));
    }
  }
  // Pause/Continue and Stop.
  u.sbPauseContinue = CopyRef<TSpeedButton>(u"sbPauseContinue", u.imLeft, u.pLeft);
  u.sbPauseContinue->OnClick = [this](TObject*) { PauseContinueClick(); };
  u.sbStop = CopyRef<TSpeedButton>(u"sbStop", u.imLeft, u.pLeft);
  u.sbStop->OnClick = [this](TObject*) { StopClick(); };
  // The cell-size slider (the system is never older than the one it needs: its maximum stays).
  u.tbCellsSize = CopyRef<TTrackBar>(u"tbCellsSize", u.imLeft, u.pLeft);
  u.tbCellsSize->OnChange = [this](TObject*) { tbCellsSizeChange(); };
  u.tbCellsSize->SetTop(Unscaled(u.tbCellsSize->Top()));
  u.tbCellsSize->SetWidth(Unscaled(u.tbCellsSize->Width()));
  // The kind filters.
  const bool media = Criteria.Mode != 0;
  // Pointers to the fields let one loop fill three different members. The order must match the
  // kind numbers 1 to 3, image, video and audio, in both arrays.
  TSpeedButton** mediaButtons[3] = {&u.sbFilterFTimage, &u.sbFilterFTvideo, &u.sbFilterFTaudio};
  const char16_t* mediaNames[3] = {u"sbFilterFTimage", u"sbFilterFTvideo", u"sbFilterFTaudio"};
  for (int kind = 1; kind <= 3; ++kind) {
    TSpeedButton* b = CopyRef<TSpeedButton>(mediaNames[kind - 1], u.imLeft, u.pLeft);
    *mediaButtons[kind - 1] = b;
    // The kind is captured by value, so each button keeps its own number after the loop has moved
    // on.
    b->OnClick = [this, kind](TObject*) { FilterKindClick(kind); };
    // In a media search a kind that was not asked for stays visible but greyed out.
    b->SetEnabled(media && Criteria.IsKindEnabled(kind));
    b->SetVisible(media);
  }
  u.sbFilterFiles = CopyRef<TSpeedButton>(u"sbFilterFiles", u.imLeft, u.pLeft);
  u.sbFilterFiles->OnClick = [this](TObject*) { FilterFilesClick(); };
  u.sbFilterFiles->SetEnabled(true);
  u.sbFilterFiles->SetVisible(!media);
  u.sbFilterFolders = CopyRef<TSpeedButton>(u"sbFilterFolders", u.imLeft, u.pLeft);
  u.sbFilterFolders->OnClick = [this](TObject*) { FilterFoldersClick(); };
  // Starts disabled even when it is visible; visibility depends on the folder search alone, not on
  // the mode.
  u.sbFilterFolders->SetEnabled(false);
  u.sbFilterFolders->SetVisible(Criteria.bFolderSearchAvailable != 0);
  // The debug label.
  u.lDebug = CopyRef<TLabel>(u"lDebug", u.imLeft, u.pLeft);
  u.lDebug->SetCaption(u"");
  // The job panel and the cell hint.
  u.pJobRunning = CopyRef<TPanel>(u"pJobRunning", u.pRight, u.pRight);
  u.pJobRunning->SetVisible(false);
  // The panel shares pRight with the results grid, so it has to lie in front to be seen once it is
  // made visible.
  u.pJobRunning->BringToFront();
  u.aiJobRunning = CopyRef<TActivityIndicator>(u"aiJobRunning", u.pJobRunning, u.pJobRunning);
  u.pJobRunningRight = CopyRef<TPanel>(u"pJobRunningRight", u.pJobRunning, u.pJobRunning);
  u.lJobRunning = CopyRef<TLabel>(u"lJobRunning", u.pJobRunningRight, u.pJobRunningRight);
  u.bJobCancel = CopyRef<TButton>(u"bJobCancel", u.pJobRunningRight, u.pJobRunningRight);
  u.bJobCancel->OnClick = [this](TObject*) { JobCancelClick(); };
  u.pCellHint = CopyRef<TPanel>(u"pCellHint", u.pRight, u.pRight);
  u.pCellHint->SetVisible(false);
  u.pCellHint->SetCaption(u"");
  u.pCellHint->BringToFront();
  u.imCellHint = CopyRef<TImage>(u"imCellHint", u.pCellHint, u.pCellHint);
  u.imCellHintLink = CopyRef<TImage>(u"imCellHintLink", u.pCellHint, u.pCellHint);
  u.imCellHintVisible = CopyRef<TImage>(u"imCellHintVisible", u.pCellHint, u.pCellHint);
  u.imCellHintReadOnly = CopyRef<TImage>(u"imCellHintReadOnly", u.pCellHint, u.pCellHint);
  u.imCellHintZip = CopyRef<TImage>(u"imCellHintZip", u.pCellHint, u.pCellHint);
  u.pbCellHintIcon = CopyRef<TPaintBox>(u"pbCellHintIcon", u.pCellHint, u.pCellHint);
  // The icon has no stored picture like the images above; it is drawn whenever the box repaints.
  u.pbCellHintIcon->OnPaint = [this](TObject*) { PaintCellHintIcon(); };
  u.lCellHintFilename = CopyRef<TLabel>(u"lCellHintFilename", u.pCellHint, u.pCellHint);
  u.lCellHintFolder = CopyRef<TLabel>(u"lCellHintFolder", u.pCellHint, u.pCellHint);
  u.lCellHintSize = CopyRef<TLabel>(u"lCellHintSize", u.pCellHint, u.pCellHint);
  u.lCellHintTime = CopyRef<TLabel>(u"lCellHintTime", u.pCellHint, u.pCellHint);
  u.sCellHintSeparator2 = CopyRef<TShape>(u"sCellHintSeparator2", u.pCellHint, u.pCellHint);
  // The list holds plain pointers and starts empty for this tab.
  u.CellHintPictures.clear();
  // The statistics pages and the figures page.
  u.pcStats = new TPageControl(u.pLeft);
  u.pcStats->SetName(u"pcStats");
  // The page control is not made by CopyRef: only its bounds and tab look come from the template,
  // and of the bounds only the width is unscaled.
  if (Templates)
    if (auto* t = dynamic_cast<TPageControl*>(Templates->FindComponent(u"pcStatsRef"))) {
      u.pcStats->SetBounds(t->Left(), t->Top(), Unscaled(t->Width()), t->Height());
      CopyTabLook(u.pcStats, t);
    }
  u.pcStats->SetParent(u.pLeft);
  // Passes no parent to CopyRef, because a sheet joins its page control through SetPageControl.
  // The caption copied from the template is cleared.
  const auto sheet = [&](const char16_t* name) {
    TTabSheet* s = CopyRef<TTabSheet>(name, u.pcStats, nullptr);
    s->SetPageControl(u.pcStats);
    s->SetCaption(u"");
    return s;
  };
  // A plain panel that fills its page. The page control owns it and the page displays it.
  const auto pagePanel = [&](TTabSheet* page, const char16_t* name) {
    auto* p = new TPanel(u.pcStats);
    p->SetName(name);
    p->SetAlign(alClient);
    p->SetBevelOuter(bvNone);
    p->SetParentBackground(false);
    p->SetShowCaption(false);
    p->SetParent(page);
    return p;
  };
  u.tsStatsFiles = sheet(u"tsStatsFiles");
  u.pStatsFiles = pagePanel(u.tsStatsFiles, u"pStatsFiles");
  u.imStatsFiles = CopyRef<TImage>(u"imStatsFiles", u.pStatsFiles, u.pStatsFiles);
  // Makes a title label and its value label and stores both through the references. The value's
  // template adds "Value" to the name: lNumFilesDupl is paired with lNumFilesDuplValue. The joined
  // string is a temporary that lives until the call ends, so its c_str() stays valid inside
  // CopyRef.
  const auto pair = [&](const char16_t* name, TLabel*& title, TLabel*& value, TWinControl* panel, TImage* owner) {
    title = CopyRef<TLabel>(name, owner, panel);
    value = CopyRef<TLabel>((UnicodeString(name) + u"Value").c_str(), owner, panel);
  };
  pair(u"lNumFiles2Scan", u.lNumFiles2Scan, u.lNumFiles2ScanValue, u.pStatsFiles, u.imStatsFiles);
  pair(u"lNumGroupsFiles", u.lNumGroupsFiles, u.lNumGroupsFilesValue, u.pStatsFiles, u.imStatsFiles);
  pair(u"lNumFilesDupl", u.lNumFilesDupl, u.lNumFilesDuplValue, u.pStatsFiles, u.imStatsFiles);
  pair(u"lVolumeFilesDupl", u.lVolumeFilesDupl, u.lVolumeFilesDuplValue, u.pStatsFiles, u.imStatsFiles);
  pair(u"lVolumeRecov", u.lVolumeRecov, u.lVolumeRecovValue, u.pStatsFiles, u.imStatsFiles);
  pair(u"lDurationFiles", u.lDurationFiles, u.lDurationFilesValue, u.pStatsFiles, u.imStatsFiles);
  u.lNumFilesDuplValue->OnClick = [this](TObject*) { DuplFilesValueClick(); };
  // The label's tag carries its display mode, read under the given key. The volume and duration
  // values below work the same way.
  u.lNumFilesDuplValue->SetTag(ReadDisplayMode(u"ModeNFDV"));
  u.lVolumeFilesDuplValue->OnClick = [this](TObject*) { DuplVolumeValueClick(); };
  u.lVolumeFilesDuplValue->SetTag(ReadDisplayMode(u"ModeVFDV"));
  u.lDurationFilesValue->OnClick = [this](TObject*) { DurationValueClick(); };
  u.lDurationFilesValue->SetTag(ReadDisplayMode(u"ModeDFV"));
  u.imNumFiles2Scan = CopyRef<TImage>(u"imNumFiles2Scan", u.pStatsFiles, u.pStatsFiles);
  u.imNumFiles2Scan->OnMouseEnter = [this](TObject*) { ShowSummaryHint(); };
  u.imNumFiles2Scan->OnMouseLeave = [this](TObject*) { HideSummaryHint(); };
  // The two histogram pages with their menus.
  for (int h = 0; h < 2; ++h) {
    sHistoPage& hp = u.Histo[h];
    hp.Page = sheet(u"tsStatsHisto");
    // Both pages come from one template and have the same owner, so each is renamed at once;
    // otherwise the second copy would arrive under a name already in use.
    hp.Page->SetName(h == 0 ? u"tsStatsHistoFiles" : u"tsStatsHistoDupl");
    hp.Page->SetImageIndex(h + 1);
    // Box and title carry the same names on both pages, which works because each page owns its own
    // pair.
    hp.Box = CopyRef<TScrollBox>(u"sbStatsHisto", hp.Page, hp.Page);
    hp.Title = CopyRef<TLabel>(u"lHistoTitle", hp.Box, hp.Box);
    hp.Menu = new TPopupMenu(hp.Page);
    hp.Menu->SetAutoHotkeys(true);
    hp.ByVolume = new TMenuItem(hp.Menu);
    // The histogram starts by volume, so this item has the check mark and ByCount has none.
    hp.ByVolume->SetChecked(true);
    hp.ByCount = new TMenuItem(hp.Menu);
    hp.Line = new TMenuItem(hp.Menu);
    hp.Line->SetCaption(u"-");
    hp.Copy = new TMenuItem(hp.Menu);
    // The order of this list is the order in the menu, with the "-" item as the dividing line.
    for (TMenuItem* m : {hp.ByVolume, hp.ByCount, hp.Line, hp.Copy}) hp.Menu->Items()->Add(m);
    hp.Box->SetPopupMenu(hp.Menu);
    // The page index is captured by value, so the same handlers serve page 0 and page 1.
    hp.Page->OnShow = [this, h](TObject*) { HistoShow(h); };
    // The bool is left untouched, so the box's own menu still opens after HistoPopup has run.
    hp.Box->OnContextPopup = [this, h](TObject*, TPoint, bool&) { HistoPopup(h); };
    hp.ByVolume->OnClick = [this, h](TObject*) { HistoByVolume(h, true); };
    hp.ByCount->OnClick = [this, h](TObject*) { HistoByVolume(h, false); };
    hp.Copy->OnClick = [this, h](TObject*) { HistoCopy(h); };
  }
  // The folders page, its tab hidden.
  u.tsStatsFolders = sheet(u"tsStatsFolders");
  // Only the tab is hidden: the page and its labels exist, so code can fill them without checking
  // for null.
  u.tsStatsFolders->SetTabVisible(false);
  u.pStatsFolders = pagePanel(u.tsStatsFolders, u"pStatsFolders");
  u.imStatsFolders = CopyRef<TImage>(u"imStatsFolders", u.pStatsFolders, u.pStatsFolders);
  pair(u"lNumFolders2Scan", u.lNumFolders2Scan, u.lNumFolders2ScanValue, u.pStatsFolders, u.imStatsFolders);
  pair(u"lNumGroupsFolders", u.lNumGroupsFolders, u.lNumGroupsFoldersValue, u.pStatsFolders, u.imStatsFolders);
  pair(u"lNumFoldersDupl", u.lNumFoldersDupl, u.lNumFoldersDuplValue, u.pStatsFolders, u.imStatsFolders);
  pair(u"lVolumeFoldersDupl", u.lVolumeFoldersDupl, u.lVolumeFoldersDuplValue, u.pStatsFolders, u.imStatsFolders);
  pair(u"lDurationFolders", u.lDurationFolders, u.lDurationFoldersValue, u.pStatsFolders, u.imStatsFolders);
  // Chosen after the last page is added, so the files page is the one in front at the start.
  u.pcStats->SetActivePage(u.tsStatsFiles);
  // The pausing bar and the progress panel.
  u.pbPausing = CopyRef<TProgressBar>(u"pbPausing", u.imLeft, u.pLeft);
  u.pProgress = CopyRef<TPanel>(u"pProgress", u.imLeft, u.pLeft);
  u.imProgress = CopyRef<TImage>(u"imProgress", u.pProgress, u.pProgress);
  // The picture and the shape both start with no width, which shows as an empty bar.
  u.imProgress->SetWidth(0);
  u.shProgress = new TShape(u.pProgress);
  u.shProgress->SetName(u"shProgress");
  // The height leaves room for the panel's bevel: a bevel width of 1 gives 15.
  u.shProgress->SetBounds(0, 0, 0, 16 - u.pProgress->BevelWidth());
  u.shProgress->Pen()->SetStyle(psClear);
  u.shProgress->SetParent(u.pProgress);
  u.lProgress = CopyRef<TLabel>(u"lProgress", u.pProgress, u.pProgress);
  // Comes after the shape, picture and label are in place.
  UpdateProgress(false);
  // The side-panel menu.
  u.pmLeft = new TPopupMenu(u.sbStatus);
  u.pmLeft->SetAutoHotkeys(true);
  u.pmLeft->SetImages(PopupMenuImages);
  u.miLeft = new TMenuItem(u.pmLeft);
  u.miLeft->SetImageIndex(54);
  u.miLeft->OnClick = [this](TObject*) { ToggleSidePanel(); };
  u.pmLeft->Items()->Add(u.miLeft);
  u.imLeft->SetPopupMenu(u.pmLeft);
  // The menus styled together.
  u.Menus = {u.Histo[0].Menu, u.Histo[1].Menu, u.pmLeft};
  // The grid's menu is optional, so the list ends up with four or five entries. Code that walks it
  // must not rely on a fixed position after the first three.
  if (TPopupMenu* gridMenu = GridFactory ? GridFactory->GridMenu(Results) : nullptr) u.Menus.push_back(gridMenu);
  u.Menus.push_back(Tab->pmTab);
}

// Codes not listed, such as 1, 3 and 6, give an empty text, which ValueText takes as a number
// without a unit. Codes 14 and 15 differ only in letter case, so the result must not be changed to
// upper or lower case.
UnicodeString CriterionUnitText(int32_t code) {
  switch (code) {
    case 2: return u"%";
    case 4: return u"px";
    case 5: return u"\u03B1";
    case 7: return u"mm";
    case 8: return u"m";
    case 9: return u"km";
    case 10: return u"ms";
    case 11: return u"s";
    case 12: return u"min";
    case 13: return u"h";
    case 14: return u"b";
    case 15: return u"B";
    case 16: return u"kB";
    case 17: return u"MB";
    default: return u"";
  }
}

namespace {

// 500 with code 17 gives "500 MB" with the space and "500MB" without. With an unlisted code it
// gives "500", with no space left at the end.
UnicodeString ValueText(int64_t value, int32_t unit, bool space) {
  const UnicodeString u = CriterionUnitText(unit);
  UnicodeString t = IntToStr(value);
  if (!u.empty()) t += (space ? u" " : u"") + u;
  return t;
}

}  // namespace

// Number and unit are taken from the same pair, either as entered or as compared, because the two
// pairs may use different units.
UnicodeString CriterionValueText(const sCriterionValue& c, bool entered, bool space) {
  return entered ? ValueText(c.EnteredValue, c.EnteredUnit, space) : ValueText(c.ComparedValue, c.ComparedUnit, space);
}

// The same choice for the other structure; ValueText takes 64 bits, so both overloads can share
// it.
UnicodeString CriterionValueText(const sCriterionValue64& c, bool entered, bool space) {
  return entered ? ValueText(c.EnteredValue, c.EnteredUnit, space) : ValueText(c.ComparedValue, c.ComparedUnit, space);
}
