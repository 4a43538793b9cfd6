#include "mainwindow/ScanRefs.h"

#include <tuple>

#include "ui/ComCtrls.h"
#include "ui/ExtCtrls.h"
#include "ui/Forms.h"
#include "ui/Grids.h"
#include "ui/StdCtrls.h"
#include "ui/WinXCtrls.h"

using namespace ui;

namespace {

template <class T>
T* Make(TComponent* holder, TWinControl* parent, const char16_t* name, int l, int t, int w, int h) {
  T* c = new T(holder);
  c->SetName(name);
  c->SetBounds(l, t, w, h);
  c->SetParent(parent);
  return c;
}

// A value label is right-justified before it gets its bounds: an auto-sized label keeps the edge of
// its alignment, so its right edge stays where the design puts it as its caption grows.
TLabel* Label(TComponent* holder, TWinControl* parent, const char16_t* name, int l, int t, bool value) {
  TLabel* c = new TLabel(holder);
  c->SetName(name);
  if (value) c->SetAlignment(taRightJustify);
  c->SetBounds(l, t, value ? 80 : 100, 15);
  c->SetParent(parent);
  c->SetTransparent(true);
  return c;
}

// The title and value labels of one statistics page, in rows.
void Pairs(TComponent* holder, TWinControl* page, const std::initializer_list<const char16_t*>& names) {
  int top = 8;
  for (const char16_t* n : names) {
    const UnicodeString title = UnicodeString(n) + u"Ref";
    const UnicodeString value = UnicodeString(n) + u"ValueRef";
    Label(holder, page, title.c_str(), 6, top, false);
    Label(holder, page, value.c_str(), 110, top, true);
    top += 22;
  }
}

}  // namespace

TPanel* CreateScanRefs(TWinControl* parent) {
  auto* holder = new TPanel(parent);
  holder->SetName(u"pScanRefs");
  holder->SetVisible(false);
  holder->SetShowCaption(false);
  holder->SetBounds(0, 0, 900, 700);
  holder->SetParent(parent);
  TComponent* o = holder;

  // The right side: results grid area, status bar, job panel and cell hint.
  auto* right = Make<TPanel>(o, holder, u"pRightRef", 202, 0, 600, 600);
  right->SetAlign(alClient);
  right->SetBevelOuter(bvNone);
  right->SetShowCaption(false);
  // The results grid every search copies; the theme gives it the cells' background colour.
  auto* grid = Make<TDrawGrid>(o, right, u"dgScanRef", 0, 0, 600, 581);
  grid->SetDefaultDrawing(false);
  grid->SetDoubleBuffered(true);
  grid->SetOptions(goFixedVertLine | goFixedHorzLine | goVertLine | goHorzLine | goColSizing | goRowSelect |
                   goThumbTracking);
  grid->SetColor(clSilver);
  grid->SetFixedColor(clGray);
  grid->SetColCount(2);
  grid->SetRowCount(2);
  auto* sb = Make<TStatusBar>(o, right, u"sbRef", 0, 581, 600, 19);
  sb->SetAlign(alBottom);
  sb->AddPanel()->SetWidth(100);
  sb->AddPanel()->SetWidth(200);
  auto* job = Make<TPanel>(o, right, u"pJobRunningRef", 200, 250, 320, 48);
  job->SetShowCaption(false);
  auto* ai = Make<TActivityIndicator>(o, job, u"aiJobRunningRef", 8, 8, 32, 32);
  ai->SetAnimate(true);
  auto* jobRight = Make<TPanel>(o, job, u"pJobRunningRightRef", 48, 1, 271, 46);
  jobRight->SetAlign(alRight);
  jobRight->SetBevelOuter(bvNone);
  jobRight->SetShowCaption(false);
  Make<TLabel>(o, jobRight, u"lJobRunningRef", 4, 15, 170, 15);
  Make<TButton>(o, jobRight, u"bJobCancelRef", 182, 10, 82, 26);
  // The cell hint: icon and attribute pictures on the left, texts on the right, then the
  // separator below which the stripe pictures of a video go.
  auto* hint = Make<TPanel>(o, right, u"pCellHintRef", 10, 10, 360, 84);
  hint->SetShowCaption(false);
  Make<TImage>(o, hint, u"imCellHintRef", 4, 4, 48, 48)->SetCenter(true);
  Make<TPaintBox>(o, hint, u"pbCellHintIconRef", 4, 4, 48, 48);
  Make<TImage>(o, hint, u"imCellHintLinkRef", 4, 58, 16, 16);
  Make<TImage>(o, hint, u"imCellHintVisibleRef", 22, 58, 16, 16);
  Make<TImage>(o, hint, u"imCellHintReadOnlyRef", 40, 58, 16, 16);
  Make<TImage>(o, hint, u"imCellHintZipRef", 58, 58, 16, 16);
  Make<TLabel>(o, hint, u"lCellHintFilenameRef", 80, 6, 240, 15);
  Make<TLabel>(o, hint, u"lCellHintFolderRef", 80, 24, 240, 15);
  Make<TLabel>(o, hint, u"lCellHintSizeRef", 80, 42, 240, 15);
  Make<TLabel>(o, hint, u"lCellHintTimeRef", 80, 60, 240, 15);
  auto* sep = Make<TShape>(o, hint, u"sCellHintSeparator2Ref", 4, 80, 340, 1);
  sep->Pen()->SetColor(clBtnShadow);

  // The side panel.
  auto* left = Make<TPanel>(o, holder, u"pLeftRef", 0, 0, 202, 600);
  left->SetAlign(alLeft);
  left->SetBevelOuter(bvNone);
  left->SetShowCaption(false);
  Make<TImage>(o, left, u"imLeftRef", 0, 0, 202, 600)->SetStretch(true);
  Make<TLabel>(o, left, u"lNumThreadsRef", 6, 22, 190, 15);
  auto* progress = Make<TPanel>(o, left, u"pProgressRef", 6, 4, 190, 16);
  progress->SetBevelOuter(bvLowered);
  progress->SetShowCaption(false);
  Make<TImage>(o, progress, u"imProgressRef", 1, 1, 0, 14)->SetStretch(true);
  auto* lp = Make<TLabel>(o, progress, u"lProgressRef", 80, 1, 40, 14);
  lp->SetTransparent(true);
  auto* pausing = Make<TProgressBar>(o, left, u"pbPausingRef", 6, 21, 190, 3);
  pausing->SetVisible(false);
  for (auto [name, group, x] : {std::tuple{u"sbPauseContinueRef", 1, 6}, std::tuple{u"sbStopRef", 2, 104}}) {
    auto* b = Make<TSpeedButton>(o, left, name, x, 42, 92, 26);
    b->SetGroupIndex(group);
    b->SetAllowAllUp(true);
  }
  auto* cells = Make<TTrackBar>(o, left, u"tbCellsSizeRef", 6, 74, 190, 30);
  cells->SetMax(4);
  cells->SetPosition(2);
  const char16_t* filters[] = {u"sbFilterFTimageRef", u"sbFilterFTvideoRef", u"sbFilterFTaudioRef",
                               u"sbFilterFilesRef", u"sbFilterFoldersRef"};
  for (int k = 0; k < 5; ++k) {
    auto* b = Make<TSpeedButton>(o, left, filters[k], 6 + (k % 3) * 64, 110 + (k / 3) * 30, 60, 26);
    b->SetGroupIndex(10 + k);
    b->SetAllowAllUp(true);
    b->SetDown(true);
  }
  Make<TLabel>(o, left, u"lDebugRef", 6, 172, 190, 15);

  auto* stats = Make<TPageControl>(o, left, u"pcStatsRef", 0, 190, 202, 230);
  const auto page = [&](const char16_t* name) {
    auto* p = new TTabSheet(o);
    p->SetName(name);
    p->SetPageControl(stats);
    return p;
  };
  // the tabs carry only their picture from the theme's statistics list
  TTabSheet* files = page(u"tsStatsFilesRef");
  files->SetImageIndex(0);
  Make<TImage>(o, files, u"imStatsFilesRef", 0, 0, 194, 200)->SetStretch(true);
  Pairs(o, files, {u"lNumFiles2Scan", u"lNumGroupsFiles", u"lNumFilesDupl", u"lVolumeFilesDupl", u"lVolumeRecov",
                   u"lDurationFiles"});
  Make<TImage>(o, files, u"imNumFiles2ScanRef", 176, 8, 16, 16);
  TTabSheet* histo = page(u"tsStatsHistoRef");
  histo->SetImageIndex(1);
  auto* box = Make<TScrollBox>(o, histo, u"sbStatsHistoRef", 0, 0, 194, 200);
  box->SetAlign(alClient);
  Make<TLabel>(o, box, u"lHistoTitleRef", 4, 2, 180, 15);
  // One column per extension: the bar grows up from its bottom edge, the labels sit below it.
  Make<TShape>(o, box, u"sHistoRef", 6, 22, 26, 130)->Pen()->SetStyle(psClear);
  // Each label spans its bar's column, its text centred (not sized to the text).
  for (auto [name, left, top, width] : {std::tuple{u"lHistoExtRef", 1, 155, 36}, std::tuple{u"lHistoValRef", 0, 170, 38}}) {
    TLabel* l = Make<TLabel>(o, box, name, left, top, width, 15);
    l->SetAutoSize(false);
    l->SetBounds(left, top, width, 15);
    l->SetAlignment(taCenter);
  }
  TTabSheet* folders = page(u"tsStatsFoldersRef");
  folders->SetImageIndex(3);
  Make<TImage>(o, folders, u"imStatsFoldersRef", 0, 0, 194, 200)->SetStretch(true);
  Pairs(o, folders, {u"lNumFolders2Scan", u"lNumGroupsFolders", u"lNumFoldersDupl", u"lVolumeFoldersDupl",
                     u"lDurationFolders"});
  return holder;
}
