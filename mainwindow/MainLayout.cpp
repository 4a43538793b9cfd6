// The main window's components, built in code: pages, panels, the search page with its mode area,
// criteria and filters, the places area, the results page, the settings pages and the menus.
// Captions here are the English ones; the language texts replace them.
#include <initializer_list>

#include "mainwindow/Main.h"

using namespace ui;

namespace {

// Creates the main window's controls at run time and stores most of them in the form's members.
// Small factories give a component its owner, name, parent and bounds, and tables of member
// addresses drive the loops that build repeating rows. BuildComponents makes the menus first, then
// the page sheets, and hands over to BuildSearchPage, which calls BuildCriteria and BuildFilters,
// and to BuildParams. WrapPagePanels has to come after that, because it moves finished controls
// onto new panels. Names matter as much as members here: the wrapping step picks controls out by
// name.
template <class T>
T* Mk(TfMain* f, TWinControl* parent, const char16_t* name, int l, int t, int w, int h,
      const char16_t* caption = nullptr) {
  // The form is the owner, whichever control becomes the parent. That is why FindComponent on the
  // form can later reach a control that no member holds, such as lVersionAppli.
  auto* c = new T(f);
  c->SetName(name);
  // Null leaves the caption alone, while an empty string is still set. The rollover labels pass an
  // empty string.
  if (caption) c->SetCaption(caption);
  c->SetParent(parent);
  // These bounds are only a start for a control that is aligned afterwards, and an auto-sized
  // label may not keep them. Callers that need a fixed label size turn auto-size off and set the
  // bounds again.
  c->SetBounds(l, t, w, h);
  return c;
}

// A sheet joins its page control through SetPageControl instead of a parent and bounds, so Mk does
// not fit it. Tabs appear in the order of the calls.
TTabSheet* Sheet(TfMain* f, TPageControl* pc, const char16_t* name, const char16_t* caption) {
  auto* s = new TTabSheet(f);
  s->SetName(name);
  s->SetCaption(caption);
  s->SetPageControl(pc);
  return s;
}

// The page control fills its parent, so no bounds are passed. Siblings that need room must be
// aligned to an edge.
TPageControl* Pages(TfMain* f, TWinControl* parent, const char16_t* name) {
  auto* pc = new TPageControl(f);
  pc->SetName(name);
  pc->SetParent(parent);
  pc->SetAlign(alClient);
  return pc;
}

// The calendar picture of the date buttons: a page with a red band and a grid of days.
void DrawCalendarGlyph(TBitmap* b) {
  // The size comes first, because the drawing below needs a 16 by 16 surface. The white fill then
  // gives the pixels around the page a defined colour.
  b->SetSize(16, 16);
  TCanvas* c = b->Canvas();
  c->Brush()->SetColor(clWhite);
  c->FillRect(Rect(0, 0, 16, 16));
  c->Pen()->SetColor(RGB(64, 64, 64));
  c->Brush()->SetColor(clWhite);
  // Right and bottom edges are exclusive, so the outline runs over columns 1 to 14 and rows 2 to
  // 14. The band below covers columns 2 to 13 and rows 3 to 5, which keeps it just inside that
  // outline.
  c->Rectangle(1, 2, 15, 15);
  c->Brush()->SetColor(RGB(200, 40, 40));
  c->FillRect(Rect(2, 3, 14, 6));
  // Rows 7, 9, 11 and 13 with columns 3, 6, 9 and 12 give 16 dots, all below the band and inside
  // the outline.
  for (int y = 7; y <= 13; y += 2)
    for (int x = 3; x <= 12; x += 3) c->SetPixel(x, y, RGB(64, 64, 64));
  // Two single pixels in row 1, just above the outline's top edge in row 2.
  c->SetPixel(4, 1, RGB(64, 64, 64));
  c->SetPixel(11, 1, RGB(64, 64, 64));
}

// The side panel of a page: the theme's picture across it and the page's title on it.
void SidePanel(TfMain* f, TWinControl* page, const char16_t* name, TImage** image, const char16_t* imageName,
               const char16_t* title, const char16_t* caption) {
  // The panel is not handed back to the caller. WrapPagePanels recognises the Help and About ones
  // by this name and leaves them on their page.
  auto* p = Mk<TPanel>(f, page, name, 0, 0, 150, 400);
  // Left alignment keeps the width of 150 and takes the height from the page, so the 400 is only a
  // starting value.
  p->SetAlign(alLeft);
  p->SetBevelOuter(bvNone);
  p->SetShowCaption(false);
  *image = Mk<TImage>(f, p, imageName, 0, 0, 150, 400);
  (*image)->SetAlign(alClient);
  (*image)->SetStretch(true);
  // The label shares the panel with a picture that fills it. It has to be transparent to let the
  // picture show through, and in front so that the picture does not cover it.
  auto* l = Mk<TLabel>(f, p, title, 12, 12, 130, 20, caption);
  l->SetTransparent(true);
  l->BringToFront();
}

// Builds a list the user can only pick from, not type into. The position of an item is its value
// for the callers, so the order of items and the initial index belong together.
TComboBox* List(TfMain* f, TWinControl* parent, const char16_t* name, int l, int t, int w,
                std::initializer_list<const char16_t*> items, int initial) {
  auto* c = Mk<TComboBox>(f, parent, name, l, t, w, 23);
  c->SetStyle(csDropDownList);
  for (const char16_t* i : items) c->Items()->Add(i);
  // Set after the items exist, since the index refers to them. It must be below the number of
  // items, or -1 for no selection, as cbMaxThreads does with its empty list.
  c->SetItemIndex(initial);
  return c;
}

// l and w describe the edit alone. The caption hangs to the left of it, so the caller must leave
// room there: leDateFrom at 120 has its caption ending at 114.
TLabeledEdit* Labeled(TfMain* f, TWinControl* parent, const char16_t* name, int l, int t, int w,
                      const char16_t* caption, bool numbers, int maxLength, const char16_t* text) {
  auto* e = new TLabeledEdit(f);
  e->SetName(name);
  e->SetParent(parent);
  e->SetLabelPosition(lpLeft);
  e->SetLabelSpacing(6);
  e->EditLabel()->SetCaption(caption);
  e->SetBounds(l, t, w, 23);
  e->SetNumbersOnly(numbers);
  // A length of 0 sets no limit, which leComputerName uses. Otherwise it bounds the number of
  // characters, so 4 together with numbers only allows at most 9999.
  e->SetMaxLength(maxLength);
  e->SetText(text);
  return e;
}

// One criterion row: check box, the "±" label, the number edit with its up-down, then a unit
// list or a unit label.
struct Row {
  // Rows are written as plain positional lists, so the order of these fields is fixed by the
  // tables in BuildCriteria. The first three have no default and are needed in each row; a row may
  // stop right after them and then has just a check box.
  TCheckBox** cb;
  const char16_t* cbName;
  const char16_t* caption;
  // The double pointers are addresses of form members that BuildRows fills in. A null address
  // means that the part is not built for this row.
  TLabel** plusMinus = nullptr;
  const char16_t* plusMinusName = nullptr;
  TEdit** edit = nullptr;
  const char16_t* editName = nullptr;
  // Needs edit to be set as well, because the up-down is tied to that edit.
  TUpDown** ud = nullptr;
  const char16_t* udName = nullptr;
  // Upper limit of the up-down; the lower limit is fixed at 0.
  int udMax = 0;
  TComboBox** units = nullptr;
  const char16_t* unitsName = nullptr;
  // Only refers to its array. For lists written inside a BuildRows call the array ends with that
  // call, so a Row must not be kept for later.
  std::initializer_list<const char16_t*> unitItems = {};
  // Index into unitItems of the unit selected at the start.
  int unitInitial = 0;
  // An alternative to units: both are placed at the same x, so a row should use one of them at
  // most.
  TLabel** unitLabel = nullptr;
  const char16_t* unitLabelName = nullptr;
  const char16_t* unitLabelCaption = nullptr;
};

// Lays the rows out from top downwards, 30 pixels apart, and writes each new control into the
// member its row points to. With top 24, the six file property rows land at 24, 54, 84, 114, 144
// and 174.
void BuildRows(TfMain* f, TWinControl* parent, int top, std::initializer_list<Row> rows) {
  int y = top;
  for (const Row& r : rows) {
    *r.cb = Mk<TCheckBox>(f, parent, r.cbName, 8, y, 200, 21, r.caption);
    // The offset of 2 centres the 17 pixel label on the 21 pixel check box.
    if (r.plusMinus) *r.plusMinus = Mk<TLabel>(f, parent, r.plusMinusName, 214, y + 2, 12, 17, u"±");
    if (r.edit) {
      *r.edit = Mk<TEdit>(f, parent, r.editName, 230, y, 72, 23);
      (*r.edit)->SetNumbersOnly(true);
      (*r.edit)->SetText(u"0");
    }
    // Comes after the edit because it reads *r.edit, so a row with an up-down and no edit would
    // follow a null pointer. Its left side, 302, is the edit's right side, 230 + 72. The range is
    // set before the position.
    if (r.ud) {
      *r.ud = Mk<TUpDown>(f, parent, r.udName, 302, y, 17, 23);
      (*r.ud)->SetMin(0);
      (*r.ud)->SetMax(r.udMax);
      (*r.ud)->SetAssociate(*r.edit);
      (*r.ud)->SetPosition(0);
    }
    // With an edit, the unit goes past the up-down, which ends at 302 + 17 = 319. Without one it
    // moves up to 214, where the "±" label would otherwise stand; the orientation rows are the
    // example.
    const int unitX = r.edit ? 326 : 214;
    // the orientation lists hold words and angle ranges, the others short units
    const int listWidth = r.unitItems.size() > 5 ? 150 : r.unitItems.size() > 4 ? 70 : 60;
    // The 11 orientation entries get a width of 150, the five duration units 70, and lists of four
    // or fewer 60. A longer list of short units would therefore get a wider box too.
    if (r.units) *r.units = List(f, parent, r.unitsName, unitX, y, listWidth, r.unitItems, r.unitInitial);
    if (r.unitLabel) *r.unitLabel = Mk<TLabel>(f, parent, r.unitLabelName, unitX, y + 2, 40, 17, r.unitLabelCaption);
    y += 30;
  }
}

// Defined at namespace level, so the array behind the list lives as long as the program and can be
// shared by the image and the video row. Both start at index 0, "Same format".
const std::initializer_list<const char16_t*> kOrientations = {
    u"Same format", u"Portrait", u"Landscape", u"°A = °B", u"0°", u"+90°", u"180°", u"-90°",
    u"[0° 180°]", u"[-90 +90]", u"[0° 180°] [±90°]"};
// The video and audio duration rows start at index 2, seconds. Inserting a unit before that would
// change their default.
const std::initializer_list<const char16_t*> kDurationUnits = {u"%", u"ms", u"s", u"min", u"h"};
// Callers pass a position as the default: 0 is B, 1 is KB, 2 is MB. The criterion for the same
// size does not use this list but one of its own that begins with "%".
const std::initializer_list<const char16_t*> kSizeUnits = {u"B", u"KB", u"MB", u"GB"};

// A popup menu is not a visible child, so it has an owner but no parent. It appears once a control
// names it through SetPopupMenu.
TPopupMenu* Menu(TfMain* f, const char16_t* name) {
  auto* m = new TPopupMenu(f);
  m->SetName(name);
  return m;
}

// parent is either a menu's root, Items(), or another item, which then becomes a submenu. Entries
// appear in the order of the calls.
TMenuItem* Item(TfMain* f, TMenuItem* parent, const char16_t* name, const char16_t* caption) {
  auto* i = new TMenuItem(f);
  i->SetName(name);
  i->SetCaption(caption);
  parent->Add(i);
  return i;
}

}  // namespace

// Builds the whole component tree in an order that later steps rely on: menus before the controls
// that take them, and sheets before the methods that fill them. The sub-builders use these members
// without a null test.
void TfMain::BuildComponents() {
  SetName(u"fMain");
  SetCaption(u"Zelkora");
  SetBounds(0, 0, 1000, 700);
  bhHint = new TBalloonHint(this);
  bhHint->SetName(u"bhHint");
  bhHint->SetDelay(800);

  // The menus come before the pages, because imgRibbon, mPathWildcards and mExcludedFiles are each
  // given one while they are being built.
  pmFiles = Menu(this, u"pmFiles");
  pmDirs = Menu(this, u"pmDirs");
  pmRibbon = Menu(this, u"pmRibbon");
  pmLogs = Menu(this, u"pmLogs");
  pmClearExcludedFiles = Menu(this, u"pmClearExcludedFiles");
  pmSelectParams = Menu(this, u"pmSelectParams");
  pmClearCaches = Menu(this, u"pmClearCaches");
  pmPathWildcards = Menu(this, u"pmPathWildcards");
  miScanConfigDefault = Item(this, pmSelectParams->Items(), u"miScanConfigDefault", u"Restore default values");
  miScanConfigDefault->OnClick = [this](TObject* s) { miScanConfigDefaultClick(s); };
  // Has no action of its own here: it is the parent of the three profile entries that follow,
  // which pass it in place of the menu's root.
  miProfiles = Item(this, pmSelectParams->Items(), u"miProfiles", u"Profiles");
  miProfilesLoad = Item(this, miProfiles, u"miProfilesLoad", u"Load");
  miProfilesManage = Item(this, miProfiles, u"miProfilesManage", u"Manage");
  miProfileCurrentUpdate = Item(this, miProfiles, u"miProfileCurrentUpdate", u"Update the current profile");
  miPathWildcardsAddFolders = Item(this, pmPathWildcards->Items(), u"miPathWildcardsAddFolders", u"Add folders");

  // the banner, hidden until the settings show it
  pRibbon = new TPanel(this);
  pRibbon->SetName(u"pRibbon");
  pRibbon->SetParent(this);
  // Only the height counts for a panel aligned to the top; the width follows the window.
  pRibbon->SetHeight(56);
  pRibbon->SetAlign(alTop);
  pRibbon->SetBevelOuter(bvNone);
  pRibbon->SetShowCaption(false);
  pRibbon->SetVisible(false);
  imgRibbon = new TImage(this);
  imgRibbon->SetName(u"imgRibbon");
  imgRibbon->SetParent(pRibbon);
  imgRibbon->SetAlign(alClient);
  imgRibbon->SetStretch(true);
  imgRibbon->SetPopupMenu(pmRibbon);
  miHideRibbon = Item(this, pmRibbon->Items(), u"miHideRibbon", u"Hide the ribbon");

  // Takes the space the ribbon leaves. While the ribbon is hidden it needs no strip, and the pages
  // reach up to the top of the window.
  pcMain = Pages(this, this, u"pcMain");
  tsScanConfig = Sheet(this, pcMain, u"tsScanConfig", u"Search");
  tsScanResult = Sheet(this, pcMain, u"tsScanResult", u"Results");
  tsParams = Sheet(this, pcMain, u"tsParams", u"Settings");
  tsHelp = Sheet(this, pcMain, u"tsHelp", u"Help");
  tsAbout = Sheet(this, pcMain, u"tsAbout", u"About");
  tsDebug = Sheet(this, pcMain, u"tsDebug", u"Debug");

  // Needs tsScanConfig from above and, through BuildFilters, pmPathWildcards.
  BuildSearchPage();

  // results page: the search tabs' bar and the shown search's panel
  imScanResultLeft = Mk<TImage>(this, tsScanResult, u"imScanResultLeft", 0, 0, 8, 8);
  imScanResultLeft->SetAlign(alLeft);
  pScanResultTabs = Mk<TPanel>(this, tsScanResult, u"pScanResultTabs", 0, 0, 400, 32);
  // The bar keeps its height of 32, and pScanResultRight below takes what the bar and the left
  // picture leave free.
  pScanResultTabs->SetAlign(alTop);
  pScanResultTabs->SetBevelOuter(bvNone);
  pScanResultRight = Mk<TPanel>(this, tsScanResult, u"pScanResultRight", 0, 32, 400, 300);
  pScanResultRight->SetAlign(alClient);
  pScanResultRight->SetBevelOuter(bvNone);
  pRightRef = Mk<TPanel>(this, pScanResultRight, u"pRightRef", 0, 0, 100, 100);
  pRightRef->SetVisible(false);

  // Needs tsParams and pmClearExcludedFiles.
  BuildParams();

  // The names pHelpLeft here and pAboutLeft on the next line are repeated in WrapPagePanels as
  // controls to leave in place. Renaming one only here would move that side panel in among the
  // page's content.
  SidePanel(this, tsHelp, u"pHelpLeft", &imHelpLeft, u"imHelpLeft", u"lHelpLeft", u"Help");
  SidePanel(this, tsAbout, u"pAboutLeft", &imAboutLeft, u"imAboutLeft", u"lAboutLeft", u"About");
  // No member holds this label. WrapPagePanels finds it by name and moves it into the version box.
  Mk<TLabel>(this, tsAbout, u"lVersionAppli", 24, 24, 300, 20, u"");
  lVersionLang = Mk<TLabel>(this, tsAbout, u"lVersionLang", 24, 52, 300, 20, u"");
}

// Builds the search page in two parts: a left column 480 wide with the settings of a search and
// its Start button, and the places area in the remaining width. The criteria and filter sheets are
// created here and then filled by their own methods.
void TfMain::BuildSearchPage() {
  imScanConfig = Mk<TImage>(this, tsScanConfig, u"imScanConfig", 0, 0, 8, 8);
  imScanConfig->SetAlign(alLeft);
  // Its left side of 8 lies after the picture's 0, so of the two controls aligned to the left this
  // one comes second, to the right of the picture.
  pScanConfigLeft = Mk<TPanel>(this, tsScanConfig, u"pScanConfigLeft", 8, 0, 480, 500);
  pScanConfigLeft->SetAlign(alLeft);
  pScanConfigLeft->SetBevelOuter(bvNone);
  // Sits beside pcConfig and not on one of its sheets, so the Start button stays visible whichever
  // sheet is open.
  auto* pStart = Mk<TPanel>(this, pScanConfigLeft, u"pStart", 0, 460, 480, 44);
  pStart->SetAlign(alBottom);
  pStart->SetBevelOuter(bvNone);
  // Centred in the strip: (480 - 180) / 2 = 150 across and (44 - 32) / 2 = 6 down.
  bStart = Mk<TButton>(this, pStart, u"bStart", 150, 6, 180, 32, u"Start");

  pcConfig = Pages(this, pScanConfigLeft, u"pcConfig");
  tsMode = Sheet(this, pcConfig, u"tsMode", u"Mode");
  tsCriteria = Sheet(this, pcConfig, u"tsCriteria", u"Criteria");
  tsFilters = Sheet(this, pcConfig, u"tsFilters", u"Filters");

  // mode area; the background picture lies behind everything
  pMode = Mk<TPanel>(this, tsMode, u"pMode", 0, 0, 470, 420);
  pMode->SetAlign(alClient);
  pMode->SetBevelOuter(bvNone);
  imFond = Mk<TImage>(this, pMode, u"imFond", 0, 0, 470, 420);
  imFond->SetAlign(alClient);
  imFond->SetStretch(true);  // the picture covers the whole area, so the mouse always meets it there
  imFond->OnMouseEnter = [this](TObject* s) { imFondMouseEnter(s); };
  // Covers only the top four pixels, 0 to 3. The first rollover labels begin at y 4, so the strip
  // does not overlap them.
  pbTipOnStarting1 = Mk<TPaintBox>(this, pMode, u"pbTipOnStarting1", 24, 0, 421, 4);
  pbTipOnStarting1->OnMouseEnter = [this](TObject* s) { pbTipOnStarting1MouseEnter(s); };

  // One line of the mode table: addresses of three form members, the names for them and one
  // caption. The members are filled by the loop, so the table must not read them.
  struct ModeRow {
    TLabel** rollover;
    const char16_t* rolloverName;
    TImage** image;
    const char16_t* imageName;
    TLabel** label;
    const char16_t* labelName;
    const char16_t* caption;
  };
  const ModeRow modes[] = {
      {&lModeFileXRollover, u"lModeFileXRollover", &imModeFileX, u"imModeFileX", &lModeFileX, u"lModeFileX",
       u"Search for identical files"},
      {&lModeMediaSimilarContentRollover, u"lModeMediaSimilarContentRollover", &imModeMediaSimilairContent,
       u"imModeMediaSimilairContent", &lModeMediaSimilarContent, u"lModeMediaSimilarContent",
       u"Search for similar media"},
      {&lModeMediaNotSimilarContentRollover, u"lModeMediaNotSimilarContentRollover", &imModeMediaNotSimilairContent,
       u"imModeMediaNotSimilairContent", &lModeMediaNotSimilarContent, u"lModeMediaNotSimilarContent",
       u"Media by other criteria"},
  };
  // The three rows start at 8, 56 and 104. A picture is 36 high and its rollover label reaches 4
  // beyond it at both ends, 44 in total, which leaves a gap of 4 between neighbouring rollovers.
  int y = 8;
  // Within a row the rollover label is created first, so that the picture and the text made after
  // it are drawn on top of it.
  for (const ModeRow& m : modes) {
    *m.rollover = Mk<TLabel>(this, pMode, m.rolloverName, 4, y - 4, 250, 44, u"");
    (*m.rollover)->SetAutoSize(false);
    (*m.rollover)->SetBounds(4, y - 4, 250, 44);  // the size an empty caption took away
    (*m.rollover)->SetColor(0xF0E0D0);
    *m.image = Mk<TImage>(this, pMode, m.imageName, 10, y, 36, 36);
    *m.label = Mk<TLabel>(this, pMode, m.labelName, 54, y + 10, 190, 17, m.caption);
    y += 48;
  }

  struct KindRow {
    TLabel** rollover;
    const char16_t* rolloverName;
    TSpeedButton** button;
    const char16_t* buttonName;
    // Each kind has a group number of its own. Together with AllowAllUp this lets the three
    // buttons be pressed and released independently; a shared number would make them exclude each
    // other.
    int group;
    TPaintBox** box;
    const char16_t* boxName;
    TLabel** label;
    const char16_t* labelName;
    const char16_t* caption;
  };
  const KindRow kinds[] = {
      {&lImagesRollover, u"lImagesRollover", &sbImages, u"sbImages", 1, &pbImages, u"pbImages", &lImages, u"lImages",
       u"Images"},
      {&lVideosRollover, u"lVideosRollover", &sbVideos, u"sbVideos", 2, &pbVideos, u"pbVideos", &lVideos, u"lVideos",
       u"Videos"},
      {&lAudiosRollover, u"lAudiosRollover", &sbAudios, u"sbAudios", 3, &pbAudios, u"pbAudios", &lAudios, u"lAudios",
       u"Audio"},
  };
  // Starts again at 8 with the same step of 48, so each kind stands level with the mode row to its
  // left.
  y = 8;
  for (const KindRow& k : kinds) {
    *k.rollover = Mk<TLabel>(this, pMode, k.rolloverName, 276, y - 4, 180, 44, u"");
    (*k.rollover)->SetAutoSize(false);
    (*k.rollover)->SetBounds(276, y - 4, 180, 44);
    (*k.rollover)->SetColor(0xF0E0D0);
    *k.button = Mk<TSpeedButton>(this, pMode, k.buttonName, 282, y, 36, 36);
    (*k.button)->SetGroupIndex(k.group);
    (*k.button)->SetAllowAllUp(true);
    *k.box = Mk<TPaintBox>(this, pMode, k.boxName, 322, y, 36, 36);
    *k.label = Mk<TLabel>(this, pMode, k.labelName, 362, y + 10, 90, 17, k.caption);
    y += 48;
  }

  // the sensitivity slider: the bar's Top and Height set the notches
  lSensibilityRollover = Mk<TLabel>(this, pMode, u"lSensibilityRollover", 4, 160, 250, 160, u"");
  // As with the rows above, auto-size goes off first and the bounds are given again, because the
  // label's caption is empty.
  lSensibilityRollover->SetAutoSize(false);
  lSensibilityRollover->SetBounds(4, 160, 250, 160);
  lSensibilityRollover->SetColor(0xF0E0D0);
  Mk<TLabel>(this, pMode, u"lSensibility", 10, 156, 200, 17, u"Similarity");
  sSensibilityVert = Mk<TShape>(this, pMode, u"sSensibilityVert", 60, 180, 6, 123);
  // The 32 wide cursor is centred on the 6 wide bar: 47 + 16 and 60 + 3 are both 63. It starts at
  // the bar's top, the maximum.
  sSensibilityCursor = Mk<TShape>(this, pMode, u"sSensibilityCursor", 47, 180, 32, 8);
  // filled without an outline: the marks copy the bar's pen, and 2 pixels would be all outline
  sSensibilityVert->Pen()->SetStyle(psClear);
  sSensibilityCursor->Pen()->SetStyle(psClear);
  // The seven marks have their middles about 20 pixels apart, from roughly 182 to 301, along a bar
  // that runs from 180 to 303. Their positions are written out by hand, so moving or resizing the
  // bar means moving them as well.
  lSensibilityMax = Mk<TLabel>(this, pMode, u"lSensibilityMax", 100, 174, 120, 17, u"Maximum");
  pbSensibilityVeryHigh = Mk<TPaintBox>(this, pMode, u"pbSensibilityVeryHigh", 100, 193, 120, 14);
  pbSensibilityHigh = Mk<TPaintBox>(this, pMode, u"pbSensibilityHigh", 100, 213, 120, 14);
  lSensibilityNormal = Mk<TLabel>(this, pMode, u"lSensibilityNormal", 100, 231, 120, 17, u"Default");
  pbSensibilityLow = Mk<TPaintBox>(this, pMode, u"pbSensibilityLow", 100, 253, 120, 14);
  pbSensibilityVeryLow = Mk<TPaintBox>(this, pMode, u"pbSensibilityVeryLow", 100, 273, 120, 14);
  lSensibilityMin = Mk<TLabel>(this, pMode, u"lSensibilityMin", 100, 293, 120, 17, u"Minimum");
  // Tags count the marks from the top: 0 for lSensibilityMax, 3 for lSensibilityNormal, 6 for
  // lSensibilityMin. The order of the list below is therefore part of the meaning, not just of the
  // layout.
  int tag = 0;
  for (TControl* c : std::initializer_list<TControl*>{lSensibilityMax, pbSensibilityVeryHigh, pbSensibilityHigh,
                                                      lSensibilityNormal, pbSensibilityLow, pbSensibilityVeryLow,
                                                      lSensibilityMin}) {
    c->SetTag(tag++);
    // One handler serves all seven marks and receives the clicked one as its sender.
    c->OnClick = [this](TObject* s) { lSensibilityNormalClick(s); };
  }
  // Dragging is followed on the cursor itself, while the bar reacts to a press. The two handlers
  // cover the two ways of moving the slider with the mouse besides clicking a mark.
  sSensibilityCursor->OnMouseMove = [this](TObject* s, TShiftState sh, int x, int yy) {
    sSensibilityCursorMouseMove(s, sh, x, yy);
  };
  sSensibilityVert->OnMouseDown = [this](TObject* s, TMouseButton b, TShiftState sh, int x, int yy) {
    sSensibilityVertMouseDown(s, b, sh, x, yy);
  };
  // Done after the area's other controls exist. The picture is stretched over the whole panel, so
  // in front it would hide the labels and catch the mouse in their place.
  imFond->SendToBack();

  // Both methods put their controls on sheets created above, tsCriteria and tsFilters.
  BuildCriteria();
  BuildFilters();

  // places: the tree in its scroll box, the files of the selected folder below
  pSelectDirs = Mk<TPanel>(this, tsScanConfig, u"pSelectDirs", 488, 0, 500, 500);
  pSelectDirs->SetAlign(alClient);
  pSelectDirs->SetBevelOuter(bvNone);
  sgFiles = Mk<TStringGrid>(this, pSelectDirs, u"sgFiles", 0, 300, 500, 180);
  // Aligned to the bottom with a height of 180. The splitter changes that height, and the tree
  // above takes the rest.
  sgFiles->SetAlign(alBottom);
  // the bar between the tree and the file list resizes the list
  sSelectDirs = new TSplitter(this);
  sSelectDirs->SetName(u"sSelectDirs");
  sSelectDirs->SetAlign(alBottom);
  // The top of 296 is above the file list's 300, so of the two controls aligned to the bottom the
  // splitter lands on the upper side, between list and tree. Below the list it would have nothing
  // to resize.
  sSelectDirs->SetBounds(0, 296, 500, 4);
  sSelectDirs->SetMinSize(40);
  // The parent comes last, unlike in Mk, so that the splitter already has its alignment and
  // position when it joins the panel's layout.
  sSelectDirs->SetParent(pSelectDirs);
  sbDirs = Mk<TScrollBox>(this, pSelectDirs, u"sbDirs", 0, 0, 500, 300);
  sbDirs->SetAlign(alClient);
  // Not aligned, so its own size rather than the box's decides how far the box can scroll.
  pbDirs = Mk<TPaintBox>(this, sbDirs, u"pbDirs", 0, 0, 480, 300);
}

// Fills the five criteria sheets, mostly from tables of Row. A criterion is added by writing one
// more table line with the addresses of its form members; BuildRows finds the position.
void TfMain::BuildCriteria() {
  pcCriteria = Pages(this, tsCriteria, u"pcCriteria");
  tsProperties = Sheet(this, pcCriteria, u"tsProperties", u"Properties");
  tsFileX = Sheet(this, pcCriteria, u"tsFileX", u"File content");
  tsImage = Sheet(this, pcCriteria, u"tsImage", u"Image");
  tsVideo = Sheet(this, pcCriteria, u"tsVideo", u"Video");
  tsAudio = Sheet(this, pcCriteria, u"tsAudio", u"Audio");

  gbFilesProperties = Mk<TGroupBox>(this, tsProperties, u"gbFilesProperties", 4, 4, 450, 220, u"File properties");
  // A row that ends early takes the defaults for the rest. To get a unit label without a unit
  // list, as in the day row, the list's fields must still be written as nullptr, nullptr, {}, 0,
  // since the values go by position. The start units are seconds for the period (index 1) and "%"
  // for the size (index 0).
  BuildRows(this, gbFilesProperties, 24,
            {
                {&cbFileName, u"cbFileName", u"Same name", &lFileName, u"lFileName", &eFileName, u"eFileName",
                 &udFileName, u"udFileName", 10},
                {&cbFileExt, u"cbFileExt", u"Same extension", &lFileExt, u"lFileExt", &eFileExt, u"eFileExt",
                 &udFileExt, u"udFileExt", 10},
                {&cbFilePath, u"cbFilePath", u"Same path", &lFilePath, u"lFilePath", &eFilePath, u"eFilePath",
                 &udFilePath, u"udFilePath", 10},
                {&cbFileDay, u"cbFileDay", u"Same day", &lFileDay, u"lFileDay", &eFileDay, u"eFileDay", &udFileDay,
                 u"udFileDay", 99999999, nullptr, nullptr, {}, 0, &lFileDateDays, u"lFileDateDays", u"days"},
                {&cbFileDateTime, u"cbFileDateTime", u"Same period", &lFileDateTime, u"lFileDateTime",
                 &eFileDateTime, u"eFileDateTime", &udFileDateTime, u"udFileDateTime", 99999999, &cmbFileDateTime,
                 u"cmbFileDateTime", {u"ms", u"s", u"min", u"h"}, 1},
                {&cbFileSize, u"cbFileSize", u"Same size", &lFileSize, u"lFileSize", &eFileSize, u"eFileSize",
                 &udFileSize, u"udFileSize", 99999999, &cmbFileSize, u"cmbFileSize", {u"%", u"B", u"kB", u"MB"}, 0},
            });

  gbSP_OptionsFileX = Mk<TGroupBox>(this, tsFileX, u"gbSP_OptionsFileX", 4, 4, 450, 80, u"Identical files");
  cbAllFilesCRC = Mk<TCheckBox>(this, gbSP_OptionsFileX, u"cbAllFilesCRC", 8, 24, 300, 21, u"Compare the contents");

  // The image, video and audio rows stand in scroll boxes, so rows that do not fit the window can
  // still be reached.
  sbCriteriaImage = Mk<TScrollBox>(this, tsImage, u"sbCriteriaImage", 0, 0, 460, 400);
  sbCriteriaImage->SetAlign(alClient);
  // Starts at 8, not at 24 as in the group box, since there is no frame caption to clear. The nine
  // rows run from 8 to 248. Here the period list has no "ms", so seconds are index 0, whereas the
  // file period list has them at index 1. The rotation and negative rows are bare check boxes.
  BuildRows(this, sbCriteriaImage, 8,
            {
                {&cbImageProportion, u"cbImageProportion", u"Same aspect ratio", &lImageProportion,
                 u"lImageProportion", &eImageProportion, u"eImageProportion", &udImageProportion,
                 u"udImageProportion", 100, nullptr, nullptr, {}, 0, nullptr, nullptr, nullptr},
                {&cbImageDimension, u"cbImageDimension", u"Same dimension", &lImageDimension, u"lImageDimension",
                 &eImageDimension, u"eImageDimension", &udImageDimension, u"udImageDimension", 99999999,
                 &cmbImageDimension, u"cmbImageDimension", {u"%", u"px"}, 0},
                {&cbImageRotSym, u"cbImageRotSym", u"Include rotations and symmetries"},
                {&cbImageNegative, u"cbImageNegative", u"Include negatives"},
                {&cbImageMetadataDeviceName, u"cbImageMetadataDeviceName", u"Same device",
                 &lImageMetadataDeviceName, u"lImageMetadataDeviceName", &eImageMetadataDeviceName,
                 u"eImageMetadataDeviceName", &udImageMetadataDeviceName, u"udImageMetadataDeviceName", 10},
                {&cbImageMetadataDay, u"cbImageMetadataDay", u"Same day", &lImageMetadataDay, u"lImageMetadataDay",
                 &eImageMetadataDay, u"eImageMetadataDay", &udImageMetadataDay, u"udImageMetadataDay", 99999999,
                 nullptr, nullptr, {}, 0, &lImageMetadataDateDays, u"lImageMetadataDateDays", u"days"},
                {&cbImageMetadataDateTime, u"cbImageMetadataDateTime", u"Same period", &lImageMetadataDateTime,
                 u"lImageMetadataDateTime", &eImageMetadataDateTime, u"eImageMetadataDateTime",
                 &udImageMetadataDateTime, u"udImageMetadataDateTime", 99999999, &cmbImageMetadataDateTime,
                 u"cmbImageMetadataDateTime", {u"s", u"min", u"h"}, 0},
                {&cbImageMetadataGPS, u"cbImageMetadataGPS", u"Same location (GPS)", &lImageMetadataGPS,
                 u"lImageMetadataGPS", &eImageMetadataGPS, u"eImageMetadataGPS", &udImageMetadataGPS,
                 u"udImageMetadataGPS", 99999999, &cmbImageMetadataGPS, u"cmbImageMetadataGPS", {u"m", u"km"}, 1},
                {&cbImageOrientation, u"cbImageOrientation", u"Orientation", nullptr, nullptr, nullptr, nullptr,
                 nullptr, nullptr, 0, &cmbImageOrientation, u"cmbImageOrientation", kOrientations, 0},
            });
  // the percentage units of the two ratio rows
  Mk<TLabel>(this, sbCriteriaImage, u"lImageProportionUnit", 326, 10, 20, 17, u"%");

  sbCriteriaVideo = Mk<TScrollBox>(this, tsVideo, u"sbCriteriaVideo", 0, 0, 460, 400);
  sbCriteriaVideo->SetAlign(alClient);
  // The orientation row skips the "±" label, the edit and the up-down with nulls and an upper
  // limit of 0, so its list moves left to 214. The codec row has only its check box.
  BuildRows(this, sbCriteriaVideo, 8,
            {
                {&cbVideoProportion, u"cbVideoProportion", u"Same aspect ratio", &lVideoProportion,
                 u"lVideoProportion", &eVideoProportion, u"eVideoProportion", &udVideoProportion,
                 u"udVideoProportion", 100},
                {&cbVideoDimension, u"cbVideoDimension", u"Same dimension", &lVideoDimension, u"lVideoDimension",
                 &eVideoDimension, u"eVideoDimension", &udVideoDimension, u"udVideoDimension", 99999999,
                 &cmbVideoDimension, u"cmbVideoDimension", {u"%", u"px"}, 0},
                {&cbVideoFPS, u"cbVideoFPS", u"Same frame rate (fps)", &lVideoFPS, u"lVideoFPS", &eVideoFPS,
                 u"eVideoFPS", &udVideoFPS, u"udVideoFPS", 100},
                {&cbVideoBitrate, u"cbVideoBitrate", u"Same bitrate", &lVideoBitrate, u"lVideoBitrate",
                 &eVideoBitrate, u"eVideoBitrate", &udVideoBitrate, u"udVideoBitrate", 100},
                {&cbVideoOrientation, u"cbVideoOrientation", u"Orientation", nullptr, nullptr, nullptr, nullptr,
                 nullptr, nullptr, 0, &cmbVideoOrientation, u"cmbVideoOrientation", kOrientations, 0},
                {&cbVideoDuration, u"cbVideoDuration", u"Same duration", &lVideoDuration, u"lVideoDuration",
                 &eVideoDuration, u"eVideoDuration", &udVideoDuration, u"udVideoDuration", 99999999,
                 &cmbVideoDuration, u"cmbVideoDuration", kDurationUnits, 2},
                {&cbVideoCodec, u"cbVideoCodec", u"Same codec"},
            });

  sbCriteriaAudio = Mk<TScrollBox>(this, tsAudio, u"sbCriteriaAudio", 0, 0, 460, 400);
  sbCriteriaAudio->SetAlign(alClient);
  // Ten rows, from 8 to 278. Nine of them are an edit with an up-down or a bare check box with
  // nothing after it, apart from the duration's unit list; the year row ends with a fixed unit
  // label instead.
  BuildRows(this, sbCriteriaAudio, 8,
            {
                {&cbAudioDuration, u"cbAudioDuration", u"Same duration", &lAudioDuration, u"lAudioDuration",
                 &eAudioDuration, u"eAudioDuration", &udAudioDuration, u"udAudioDuration", 99999999,
                 &cmbAudioDuration, u"cmbAudioDuration", kDurationUnits, 2},
                {&cbAudioCodec, u"cbAudioCodec", u"Same codec"},
                {&cbAudioSampleRate, u"cbAudioSampleRate", u"Same sample rate", &lAudioSampleRate,
                 u"lAudioSampleRate", &eAudioSampleRate, u"eAudioSampleRate", &udAudioSampleRate,
                 u"udAudioSampleRate", 100},
                {&cbAudioBitrate, u"cbAudioBitrate", u"Same bitrate", &lAudioBitrate, u"lAudioBitrate",
                 &eAudioBitrate, u"eAudioBitrate", &udAudioBitrate, u"udAudioBitrate", 100},
                {&cbAudioMetadataTitle, u"cbAudioMetadataTitle", u"Same title", &lAudioMetadataTitle,
                 u"lAudioMetadataTitle", &eAudioMetadataTitle, u"eAudioMetadataTitle", &udAudioMetadataTitle,
                 u"udAudioMetadataTitle", 10},
                {&cbAudioMetadataAlbum, u"cbAudioMetadataAlbum", u"Same album", &lAudioMetadataAlbum,
                 u"lAudioMetadataAlbum", &eAudioMetadataAlbum, u"eAudioMetadataAlbum", &udAudioMetadataAlbum,
                 u"udAudioMetadataAlbum", 10},
                {&cbAudioMetadataArtist, u"cbAudioMetadataArtist", u"Same artist", &lAudioMetadataArtist,
                 u"lAudioMetadataArtist", &eAudioMetadataArtist, u"eAudioMetadataArtist", &udAudioMetadataArtist,
                 u"udAudioMetadataArtist", 10},
                {&cbAudioMetadataGenre, u"cbAudioMetadataGenre", u"Same genre", &lAudioMetadataGenre,
                 u"lAudioMetadataGenre", &eAudioMetadataGenre, u"eAudioMetadataGenre", &udAudioMetadataGenre,
                 u"udAudioMetadataGenre", 10},
                {&cbAudioMetadataComment, u"cbAudioMetadataComment", u"Same comment", &lAudioMetadataComment,
                 u"lAudioMetadataComment", &eAudioMetadataComment, u"eAudioMetadataComment",
                 &udAudioMetadataComment, u"udAudioMetadataComment", 10},
                {&cbAudioMetadataYear, u"cbAudioMetadataYear", u"Same year", &lAudioMetadataYear,
                 u"lAudioMetadataYear", &eAudioMetadataYear, u"eAudioMetadataYear", &udAudioMetadataYear,
                 u"udAudioMetadataYear", 10, nullptr, nullptr, {}, 0, &lAudioMetadataYear2, u"lAudioMetadataYear2",
                 u"years"},
            });
}

// Builds four filters on two sheets. A filter has a toggle switch on the left, its values in the
// middle and a "Rev." check box on the right. The values and the "Rev." parts are disabled at the
// end, while the switches and the heading labels are not in that list, so a filter can still be
// switched on.
void TfMain::BuildFilters() {
  pcFilters = Pages(this, tsFilters, u"pcFilters");
  tfFilters01 = Sheet(this, pcFilters, u"tfFilters01", u"Names and folders");
  tfFilters02 = Sheet(this, pcFilters, u"tfFilters02", u"Dates and sizes");

  gbFilters01 = Mk<TGroupBox>(this, tfFilters01, u"gbFilters01", 4, 4, 450, 340, u"File names and folders");
  lFilenameWildcards = Mk<TLabel>(this, gbFilters01, u"lFilenameWildcards", 76, 20, 300, 17, u"having the file name:");
  tsFilenameWildcards = Mk<TToggleSwitch>(this, gbFilters01, u"tsFilenameWildcards", 8, 42, 60, 20);
  cobFilenameWildcards = Mk<TComboBox>(this, gbFilters01, u"cobFilenameWildcards", 76, 40, 300, 23);
  // The starting pattern, in place while the filter is off.
  cobFilenameWildcards->SetText(u"*.*");
  // Has no caption: its text is the separate label on the next line. Both are in the list of
  // disabled controls, so they need to be enabled and disabled together.
  cbFilenameWildcardsInv = Mk<TCheckBox>(this, gbFilters01, u"cbFilenameWildcardsInv", 384, 42, 18, 21);
  lFilenameWildcardsInv = Mk<TLabel>(this, gbFilters01, u"lFilenameWildcardsInv", 404, 44, 40, 17, u"Rev.");
  lPathWildcards = Mk<TLabel>(this, gbFilters01, u"lPathWildcards", 76, 74, 300, 17, u"in the folder:");
  tsPathWildcards = Mk<TToggleSwitch>(this, gbFilters01, u"tsPathWildcards", 8, 96, 60, 20);
  mPathWildcards = Mk<TMemo>(this, gbFilters01, u"mPathWildcards", 76, 94, 300, 180);
  // The menu must already exist, which is why BuildComponents makes the menus before the pages.
  mPathWildcards->SetPopupMenu(pmPathWildcards);
  cbPathWildcardsInv = Mk<TCheckBox>(this, gbFilters01, u"cbPathWildcardsInv", 384, 96, 18, 21);
  lPathWildcardsInv = Mk<TLabel>(this, gbFilters01, u"lPathWildcardsInv", 404, 98, 40, 17, u"Rev.");
  lPathWildcardsSupported = Mk<TLabel>(this, gbFilters01, u"lPathWildcardsSupported", 76, 280, 300, 17,
                                       u"Wildcards * and ? are supported.");
  cbPathWildcardsKeepTreeStruct = Mk<TCheckBox>(this, gbFilters01, u"cbPathWildcardsKeepTreeStruct", 76, 304, 300, 21,
                                                u"Keep the tree structure");

  gbFilters02 = Mk<TGroupBox>(this, tfFilters02, u"gbFilters02", 4, 4, 450, 140, u"Dates and sizes");
  lMinMaxFileDate = Mk<TLabel>(this, gbFilters02, u"lMinMaxFileDate", 76, 20, 300, 17, u"having a date between:");
  tsMinMaxFileDate = Mk<TToggleSwitch>(this, gbFilters02, u"tsMinMaxFileDate", 8, 42, 60, 20);
  // Ten characters are just enough for a date such as DD/MM/YYYY. The edit is not limited to
  // digits, since the separators have to be typed too.
  leDateFrom = Labeled(this, gbFilters02, u"leDateFrom", 120, 40, 90, u"From", false, 10, u"");
  bbDateFrom = Mk<TBitBtn>(this, gbFilters02, u"bbDateFrom", 212, 40, 26, 23);
  // Tag 0 marks the button of the start date, Tag 1 that of the end date.
  bbDateFrom->SetTag(0);
  leDateTo = Labeled(this, gbFilters02, u"leDateTo", 270, 40, 90, u"To", false, 10, u"");
  bbDateTo = Mk<TBitBtn>(this, gbFilters02, u"bbDateTo", 362, 40, 26, 23);
  bbDateTo->SetTag(1);
  {
    // One drawing serves both buttons. The braces end the bitmap's life as soon as the glyphs are
    // set.
    TBitmap glyph;
    DrawCalendarGlyph(&glyph);
    bbDateFrom->SetGlyph(&glyph);
    bbDateTo->SetGlyph(&glyph);
  }
  cbMinMaxFileDateInv = Mk<TCheckBox>(this, gbFilters02, u"cbMinMaxFileDateInv", 396, 42, 18, 21);
  lMinMaxFileDateInv = Mk<TLabel>(this, gbFilters02, u"lMinMaxFileDateInv", 414, 44, 32, 17, u"Rev.");
  lMinMaxFileSize = Mk<TLabel>(this, gbFilters02, u"lMinMaxFileSize", 76, 76, 300, 17, u"having a size between:");
  tsMinMaxFileSize = Mk<TToggleSwitch>(this, gbFilters02, u"tsMinMaxFileSize", 8, 98, 60, 20);
  // Digits only and at most four of them, so larger sizes are entered with a larger unit. The
  // lower limit starts at 0 B and the upper one at 0 MB, from the indexes 0 and 2.
  lFileSizeMin = Labeled(this, gbFilters02, u"lFileSizeMin", 120, 96, 50, u"Min", true, 4, u"0");
  cbFileSizeMinUnit = List(this, gbFilters02, u"cbFileSizeMinUnit", 172, 96, 56, kSizeUnits, 0);
  lFileSizeMax = Labeled(this, gbFilters02, u"lFileSizeMax", 270, 96, 50, u"Max", true, 4, u"0");
  cbFileSizeMaxUnit = List(this, gbFilters02, u"cbFileSizeMaxUnit", 322, 96, 56, kSizeUnits, 2);
  cbMinMaxFileSizeInv = Mk<TCheckBox>(this, gbFilters02, u"cbMinMaxFileSizeInv", 396, 98, 18, 21);
  lMinMaxFileSizeInv = Mk<TLabel>(this, gbFilters02, u"lMinMaxFileSizeInv", 414, 100, 32, 17, u"Rev.");
  // every filter group starts switched off and disabled
  for (TControl* c : std::initializer_list<TControl*>{
           cobFilenameWildcards, cbFilenameWildcardsInv, lFilenameWildcardsInv, mPathWildcards, cbPathWildcardsInv,
           lPathWildcardsInv, lPathWildcardsSupported, cbPathWildcardsKeepTreeStruct, leDateFrom, leDateTo,
           bbDateFrom, bbDateTo, cbMinMaxFileDateInv, lMinMaxFileDateInv, lFileSizeMin, cbFileSizeMinUnit,
           lFileSizeMax, cbFileSizeMaxUnit, cbMinMaxFileSizeInv, lMinMaxFileSizeInv})
    c->SetEnabled(false);
  // the calendar shared by both date edits; its Tag says which one it serves
  mcMinMaxFileDate = Mk<TMonthCalendar>(this, tfFilters02, u"mcMinMaxFileDate", 120, 0, 225, 160);
  // Its parent is the sheet and not the group box: at 160 high it would not fit into the box's
  // 140. It stays hidden until it is needed.
  mcMinMaxFileDate->SetVisible(false);
}

// Fills the settings page: a side panel on the left, and a scroll box with five sheets, the last
// of which has a page control of its own. Some settings that are not shown are still created, so
// their members are valid for code that uses them.
void TfMain::BuildParams() {
  SidePanel(this, tsParams, u"pParamsLeft", &imParamsLeft, u"imParamsLeft", u"lParamsLeft", u"Settings");
  sbParams = Mk<TScrollBox>(this, tsParams, u"sbParams", 8, 0, 900, 500);
  sbParams->SetAlign(alClient);
  // A fixed 880 by 470 inside a box that follows the window. In a smaller window the box scrolls
  // instead of squeezing the sheets.
  pParams = Mk<TPanel>(this, sbParams, u"pParams", 0, 0, 880, 470);
  pParams->SetBevelOuter(bvNone);
  pcParams = Pages(this, pParams, u"pcParams");
  tsParamsGeneral = Sheet(this, pcParams, u"tsParamsGeneral", u"General");
  tsParamsSearch = Sheet(this, pcParams, u"tsParamsSearch", u"Search");
  tsParamsAdvanced = Sheet(this, pcParams, u"tsParamsAdvanced", u"Advanced");
  tsParamsClouds = Sheet(this, pcParams, u"tsParamsClouds", u"Clouds");
  tsParamsExpert = Sheet(this, pcParams, u"tsParamsExpert", u"Expert");

  // Writes the new check box into the member passed by reference and gives all of them the same
  // size, 380 by 21. A longer caption therefore needs its own call of Mk.
  auto check = [this](TWinControl* parent, TCheckBox*& cb, const char16_t* name, int x, int y,
                      const char16_t* caption) { cb = Mk<TCheckBox>(this, parent, name, x, y, 380, 21, caption); };

  // general
  TWinControl* g = tsParamsGeneral;
  Mk<TLabel>(this, g, u"lThemes", 16, 18, 120, 17, u"Skins");
  cbThemes = Mk<TComboBox>(this, g, u"cbThemes", 150, 16, 200, 23);
  // Starts without items or a selection, so it is built with Mk instead of List.
  cbThemes->SetStyle(csDropDownList);
  cbThemes->OnChange = [this](TObject* s) { cbThemesChange(s); };
  Mk<TLabel>(this, g, u"lDateFormat", 16, 50, 120, 17, u"Date format");
  cbDateFormat = List(this, g, u"cbDateFormat", 150, 48, 140, {u"DD/MM/YYYY", u"YYYY/MM/DD", u"MM/DD/YYYY"}, 0);
  // One character at most, as the separator is a single character.
  leCsvSeparator = Labeled(this, g, u"leCsvSeparator", 150, 80, 40, u"CSV field delimiters", false, 1, u",");
  leSleepModeThresholdDuration =
      Labeled(this, g, u"leSleepModeThresholdDuration", 16, 178, 60, u"Sleep after (min)", true, 5, u"0");
  leSleepModeThresholdDuration->SetLabelPosition(lpAbove);  // its text is a long sentence
  check(g, cbAutoHideEmptyGroups, u"cbAutoHideEmptyGroups", 450, 16, u"Hide the groups without items");
  check(g, cbNoSoundEffects, u"cbNoSoundEffects", 450, 44, u"No sounds");
  check(g, cbShowHint, u"cbShowHint", 450, 72, u"Display tooltips");
  check(g, cbShowCellHint, u"cbShowCellHint", 450, 100, u"Display file properties");
  check(g, cbRibbonVisible, u"cbRibbonVisible", 450, 128, u"Display the ribbon");
  check(g, cbKeepSystemAwake, u"cbKeepSystemAwake", 16, 206, u"Keep the system awake during a search");
  check(g, cbCheckNewVersion, u"cbCheckNewVersion", 450, 156, u"Check for new versions");
  // group frames drawn behind the controls they gather
  auto frame = [this](TWinControl* parent, const char16_t* name, int l, int t, int w, int h, const char16_t* caption) {
    // The frame is a sibling of the controls inside it, not their parent, so their coordinates
    // stay relative to the sheet. Sending it to the back lets it be created after them without
    // covering them.
    Mk<TGroupBox>(this, parent, name, l, t, w, h, caption)->SendToBack();
  };
  // Reaches from y 140 to 236 and so surrounds the sleep duration edit at 178 and the check box at
  // 206. Moving these means adjusting the frame by hand.
  frame(g, u"gbSleepMode", 8, 140, 420, 96, u"Sleep mode");

  // search
  TWinControl* s = tsParamsSearch;
  Mk<TLabel>(this, s, u"lMaxThreads", 16, 18, 150, 17, u"Threads (0 = all)");
  // Starts empty with nothing selected, hence the index -1.
  cbMaxThreads = List(this, s, u"cbMaxThreads", 180, 16, 70, {}, -1);
  check(s, cbIdentifySubGroupsSameContentFileX, u"cbIdentifySubGroupsSameContentFileX", 16, 50,
        u"Identify identical files in the groups (files)");
  check(s, cbIdentifySubGroupsSameContentImage, u"cbIdentifySubGroupsSameContentImage", 16, 78,
        u"Identify identical files in the groups (images)");
  check(s, cbIdentifySubGroupsSameContentVideo, u"cbIdentifySubGroupsSameContentVideo", 16, 106,
        u"Identify identical files in the groups (videos)");
  check(s, cbIdentifySubGroupsSameContentAudio, u"cbIdentifySubGroupsSameContentAudio", 16, 134,
        u"Identify identical files in the groups (audio)");
  check(s, cbCompareDurationVideo, u"cbCompareDurationVideo", 16, 186, u"Compare the duration of videos");
  check(s, cbCompareDurationAudio, u"cbCompareDurationAudio", 16, 214, u"Compare the duration of audio files");
  // No comparison reads these two options yet: kept (and stored) but not shown.
  cbCompareDurationVideo->SetVisible(false);
  cbCompareDurationAudio->SetVisible(false);
  check(s, cbSpeedVsAccuracy, u"cbSpeedVsAccuracy", 16, 242, u"Speed rather than accuracy");
  // Stands at 280, below the frame that ends at 270, so it belongs to no group.
  check(s, cbDisplayGroupsWith1Item, u"cbDisplayGroupsWith1Item", 16, 280, u"Display groups with one item");
  check(s, cbIgnoreReadOnly, u"cbIgnoreReadOnly", 450, 50, u"Ignore read-only files");
  check(s, cbScanHiddenFolders, u"cbScanHiddenFolders", 450, 78, u"Search in hidden folders");
  check(s, cbScanHiddenFiles, u"cbScanHiddenFiles", 450, 106, u"Include hidden files");
  check(s, cbScanArchives, u"cbScanArchives", 450, 134, u"Search in archives");
  check(s, cbScanSystemFolders, u"cbScanSystemFolders", 450, 162, u"Search in system folders");
  check(s, cbFollowJunctionPoints, u"cbFollowJunctionPoints", 450, 190, u"Follow symbolic links to folders");
  frame(s, u"gbIdentifySubGroups", 8, 34, 420, 130, u"Identify identical files");
  frame(s, u"gbModeMediaSimilarContent", 8, 168, 420, 102, u"Similar media");
  // From 34 to 218, around the six check boxes that start at 50 and end at 190 + 21 = 211.
  frame(s, u"gbParamsSearch", 442, 34, 400, 184, u"Search");
  Mk<TLabel>(this, s, u"lSlowParam", 16, 316, 600, 17, u"(*)  Slower search");

  // advanced
  TWinControl* a = tsParamsAdvanced;
  Mk<TLabel>(this, a, u"lTrash", 16, 18, 120, 17, u"Storage folder");
  eTrash = Mk<TEdit>(this, a, u"eTrash", 150, 16, 420, 23);
  // the folder's two commands on a row of their own, wide enough for their texts
  bTrashOpenExplorer = Mk<TButton>(this, a, u"bTrashOpenExplorer", 150, 46, 206, 25, u"Open");
  // The two buttons span the folder edit exactly: 150 + 206 leaves a gap of 8 before 364, and 364
  // + 206 = 570 is the edit's right side, 150 + 420.
  bTrashEmpty = Mk<TButton>(this, a, u"bTrashEmpty", 364, 46, 206, 25, u"Empty");
  frame(a, u"gbTrash", 8, 0, 766, 80, u"Storage folder");
  bParamsDefault = Mk<TButton>(this, a, u"bParamsDefault", 150, 90, 240, 28, u"Restore default configuration");
  check(a, cbShowParamsExpert, u"cbShowParamsExpert", 150, 130, u"Show the expert settings");
  leDeleteCacheTooOldDays = Labeled(this, a, u"leDeleteCacheTooOldDays", 150, 162, 50, u"Cache age limit (days)",
                                    true, 3, u"0");

  // clouds: a name and a folder per service
  TWinControl* cl = tsParamsClouds;
  // One line of the cloud table: the addresses and names of a service's two edits. The edits start
  // empty and without captions.
  struct CloudRow {
    TEdit** name;
    const char16_t* nameName;
    TEdit** path;
    const char16_t* pathName;
  };
  const CloudRow clouds[] = {
      {&eCloudOneDriveName, u"eCloudOneDriveName", &eCloudOneDrivePathFilename, u"eCloudOneDrivePathFilename"},
      {&eCloudGoogleDriveName, u"eCloudGoogleDriveName", &eCloudGoogleDrivePathFilename,
       u"eCloudGoogleDrivePathFilename"},
      {&eCloudDropBoxName, u"eCloudDropBoxName", &eCloudDropBoxPathFilename, u"eCloudDropBoxPathFilename"},
      {&eCloudICloudDriveName, u"eCloudICloudDriveName", &eCloudIcloudDrivePathFilename,
       u"eCloudIcloudDrivePathFilename"},
      {&eCloudMegaName, u"eCloudMegaName", &eCloudMegaPathFilename, u"eCloudMegaPathFilename"},
      {&eCloudPCloudName, u"eCloudPCloudName", &eCloudPCloudPathFilename, u"eCloudPCloudPathFilename"},
      {&eCloudBoxName, u"eCloudBoxName", &eCloudBoxPathFilename, u"eCloudBoxPathFilename"},
      {&eCloudKDriveName, u"eCloudKDriveName", &eCloudKDrivePathFilename, u"eCloudKDrivePathFilename"},
      {&eCloudXName, u"eCloudXName", &eCloudXPathFilename, u"eCloudXPathFilename"},
  };
  // Nine rows, 32 apart, from 16 to 272.
  int y = 16;
  for (const CloudRow& c : clouds) {
    *c.name = Mk<TEdit>(this, cl, c.nameName, 16, y, 180, 23);
    *c.path = Mk<TEdit>(this, cl, c.pathName, 204, y, 500, 23);
    y += 32;
  }

  // expert
  pcParamsExpert = Pages(this, tsParamsExpert, u"pcParamsExpert");
  tsParamsExpert0 = Sheet(this, pcParamsExpert, u"tsParamsExpert0", u"Behaviour");
  tsParamsExpert1 = Sheet(this, pcParamsExpert, u"tsParamsExpert1", u"Excluded files");
  tsParamsExpert2 = Sheet(this, pcParamsExpert, u"tsParamsExpert2", u"Analysis");
  tsParamsExpert3 = Sheet(this, pcParamsExpert, u"tsParamsExpert3", u"Archives and cache");
  tsParamsExpert4 = Sheet(this, pcParamsExpert, u"tsParamsExpert4", u"Service");

  TWinControl* e0 = tsParamsExpert0;
  check(e0, cbLogLevel3, u"cbLogLevel3", 16, 12, u"Set log level 3");
  check(e0, cbDebugMode, u"cbDebugMode", 16, 38, u"Set debug mode");
  bParamsDefaultLowLevel = Mk<TButton>(this, e0, u"bParamsDefaultLowLevel", 16, 66, 220, 28, u"Restore factory settings");
  Mk<TLabel>(this, e0, u"lItemDateType", 16, 108, 120, 17, u"Date of the items");
  // Index 2 makes the last write date the default.
  cbItemDateType = List(this, e0, u"cbItemDateType", 150, 106, 160,
                        {u"Creation date", u"Last access date", u"Last write date"}, 2);
  check(e0, cbProcessExcludedFiles, u"cbProcessExcludedFiles", 16, 140, u"Process the excluded files");
  check(e0, cbShowExif, u"cbShowExif", 16, 166, u"Show the EXIF data");
  check(e0, cbShowHiddenShares, u"cbShowHiddenShares", 16, 192, u"Show the hidden shares");
  check(e0, cbAlsoDeleteEmptySystemDirs, u"cbAlsoDeleteEmptySystemDirs", 16, 218,
        u"Also delete empty system folders");
  check(e0, cbDuplFoldersFastMode, u"cbDuplFoldersFastMode", 16, 244, u"Duplicate folders: fast mode");
  check(e0, cbConfimationQuitWhenResults, u"cbConfimationQuitWhenResults", 16, 270,
        u"Confirm quitting while results are shown");
  check(e0, cbRegroupEmptyMetadata, u"cbRegroupEmptyMetadata", 16, 296, u"Group items without metadata");
  leSelectionOpenMaxFiles =
      Labeled(this, e0, u"leSelectionOpenMaxFiles", 600, 12, 60, u"Files opened at most", true, 5, u"20");
  // remember-combos: Tag 2 answers Yes at "Always Yes" without a box
  struct Confirm {
    TComboBox** combo;
    const char16_t* name;
    const char16_t* caption;
    // Selects between two lists of answers. "Always Yes" is at index 2 in the longer list but at
    // index 1 in the shorter one, so the index alone does not tell what was chosen; the Tag, 0 for
    // three entries and 2 for two, tells the lists apart.
    bool threeItems;
  };
  const Confirm confirms[] = {
      {&cbConfirmRemoveDupl, u"cbConfirmRemoveDupl", u"Remove duplicates", false},
      {&cbConfirmRemoveAllDupl, u"cbConfirmRemoveAllDupl", u"Remove all duplicates", false},
      {&cbConfirmMasterFileReplacement, u"cbConfirmMasterFileReplacement", u"Replace the master file", true},
      {&cbConfirmMove2StorageFolder, u"cbConfirmMove2StorageFolder", u"Move to the storage folder", false},
      {&cbConfirmRemoveSystemFiles, u"cbConfirmRemoveSystemFiles", u"Remove system files", false},
  };
  // Five rows, 30 apart, from 50 to 170, in the column under the edit for the files to open.
  y = 50;
  for (const Confirm& c : confirms) {
    // The label's name comes from the combo's by dropping the first two characters and putting "l"
    // in front: cbConfirmRemoveDupl gives lConfirmRemoveDupl. This needs names that begin with
    // "cb". The temporary string lives until the call returns, so its pointer must not be kept
    // beyond that.
    Mk<TLabel>(this, e0, (UnicodeString(u"l") + (c.name + 2)).c_str(), 420, y + 2, 170, 17, c.caption);
    *c.combo = c.threeItems ? List(this, e0, c.name, 600, y, 130, {u"Always ask", u"Always No", u"Always Yes"}, 0)
                            : List(this, e0, c.name, 600, y, 130, {u"Always ask", u"Always Yes"}, 0);
    (*c.combo)->SetTag(c.threeItems ? 0 : 2);
    y += 30;
  }

  TWinControl* e1 = tsParamsExpert1;
  check(e1, cbCrashMode, u"cbCrashMode", 16, 12, u"Crash mode");
  mExcludedFiles = Mk<TMemo>(this, e1, u"mExcludedFiles", 16, 40, 760, 300);
  mExcludedFiles->SetReadOnly(true);
  // Without wrapping, a long entry stays on one line and the box scrolls sideways.
  mExcludedFiles->SetWordWrap(false);
  mExcludedFiles->SetPopupMenu(pmClearExcludedFiles);

  TWinControl* e2 = tsParamsExpert2;
  leImageMargin100Value =
      Labeled(this, e2, u"leImageMargin100Value", 200, 12, 40, u"Image border thickness", true, 2, u"0");
  // Starts at index 0, plain "%"; the other two entries relate the percentage to the smaller or
  // the larger side.
  cbImageMargin100Mode = List(this, e2, u"cbImageMargin100Mode", 250, 12, 120, {u"%", u"% Min(X, Y)", u"% Max(X, Y)"}, 0);
  // Nothing in the video analysis reads the mode yet: kept (and stored) but not shown.
  Mk<TLabel>(this, e2, u"lVideoAnalysisMode", 16, 48, 170, 17, u"Video analysis")->SetVisible(false);
  // Starts at index 1, "Precise (Slow)". As the list is hidden, the user cannot change that here.
  cbVideoAnalysisMode = List(this, e2, u"cbVideoAnalysisMode", 200, 46, 170, {u"Normal", u"Precise (Slow)"}, 1);
  cbVideoAnalysisMode->SetVisible(false);

  TWinControl* e3 = tsParamsExpert3;
  bProxy = Mk<TButton>(this, e3, u"bProxy", 16, 12, 120, 28, u"Proxy");
  leArchivesSizeMax = Labeled(this, e3, u"leArchivesSizeMax", 240, 56, 60, u"Archives up to", true, 5, u"100");
  // Index 2 is MB, so archives start with a limit of 100 MB, and their members two lines further
  // down with 10 MB.
  cbArchivesSizeMax = List(this, e3, u"cbArchivesSizeMax", 306, 56, 60, kSizeUnits, 2);
  leArchivesFileSizeMax =
      Labeled(this, e3, u"leArchivesFileSizeMax", 240, 86, 60, u"Archive members up to", true, 5, u"10");
  cbArchivesFileSizeMax = List(this, e3, u"cbArchivesFileSizeMax", 306, 86, 60, kSizeUnits, 2);
  check(e3, cbArchivesScanArchivesUnalterable, u"cbArchivesScanArchivesUnalterable", 16, 118,
        u"Archives cannot be changed");
  check(e3, cbArchivesLikeFolder, u"cbArchivesLikeFolder", 16, 144, u"Archives as folders");
  leAutoPurgeCacheFileSize =
      Labeled(this, e3, u"leAutoPurgeCacheFileSize", 240, 180, 60, u"Purge cache files above", true, 4, u"100");
  // Here the index is 1, so the starting limit is 100 KB, not MB as in the two lists above.
  cbAutoPurgeCacheFileSize = List(this, e3, u"cbAutoPurgeCacheFileSize", 306, 180, 60, kSizeUnits, 1);
  leAutoPurgeCacheFileDays =
      Labeled(this, e3, u"leAutoPurgeCacheFileDays", 240, 210, 60, u"or older than (hours)", true, 4, u"30");

  // The archive kinds of the two boxes above, filled with the texts.
  Mk<TLabel>(this, e3, u"lArchivesScanRegularArchives", 36, 240, 420, 17, u"");
  Mk<TLabel>(this, e3, u"lArchivesScanUnalterableArchives", 36, 262, 420, 17, u"");

  TWinControl* e4 = tsParamsExpert4;
  // Up to 18 digits, more than a 32-bit integer can hold.
  leMagNum = Labeled(this, e4, u"leMagNum", 100, 12, 120, u"Magnum", true, 18, u"");
  // The result is not stored, so the edit can be reached only by its name. The length of 0 leaves
  // the text unlimited.
  Labeled(this, e4, u"leComputerName", 100, 44, 240, u"Computer", false, 0, u"");
  bMagNum = Mk<TButton>(this, e4, u"bMagNum", 230, 11, 60, 25, u"Ok");
}

// Needs the finished pages and must run only once: a second run would put the panels of the first
// into further panels with the same names.
void TfMain::WrapPagePanels() {
  // Each page's content on a panel of its own, which takes the theme's colour; the pages' side
  // panels and pictures stay where they are.
  const auto wrap = [this](TWinControl* page, const char16_t* name, std::initializer_list<const char16_t*> keep) {
    // The controls are collected first and moved later. Giving a control a new parent takes it out
    // of the page's list, which would shift the indexes during the walk and skip controls.
    std::vector<TControl*> moved;
    for (int i = 0; i < page->ControlCount(); ++i) {
      TControl* c = page->Controls(i);
      bool kept = false;
      // The comparison is by exact name, so an entry that is misspelled has no effect and its
      // control is moved with the rest.
      for (const char16_t* k : keep) kept = kept || c->Name() == k;
      if (!kept) moved.push_back(c);
    }
    // Created after the walk, so the new panel is not among the controls to move. It takes the
    // page's current size and then fills whatever the kept controls leave.
    auto* p = Mk<TPanel>(this, page, name, 0, 0, page->Width(), page->Height());
    p->SetAlign(alClient);
    p->SetBevelOuter(bvNone);
    p->SetShowCaption(false);
    // Moved in the page's own order, so that controls that overlap, such as a frame and its check
    // boxes, keep their stacking.
    for (TControl* c : moved) c->SetParent(p);
    return p;
  };
  // Only the places area moves here. The picture and the left column keep their alignment to the
  // page, and the new panel fills the width beside them.
  wrap(tsScanConfig, u"pScanConfigRight", {u"imScanConfig", u"pScanConfigLeft"});
  // An empty list keeps nothing back: the whole content of the sheet goes onto the panel.
  wrap(tsProperties, u"pProperties1", {});
  wrap(tsFileX, u"pFileX", {});
  wrap(tsFilters, u"pFilters", {});
  wrap(tsParamsGeneral, u"pParamsGeneral", {});
  wrap(tsParamsSearch, u"pParamsSearch", {});
  wrap(tsParamsAdvanced, u"pParamsAdvanced", {});
  wrap(tsParamsClouds, u"pParamsClouds", {});
  wrap(tsParamsExpert0, u"pParamsExpert0", {});
  wrap(tsParamsExpert1, u"pParamsExpert1", {});
  wrap(tsParamsExpert2, u"pParamsExpert2", {});
  wrap(tsParamsExpert3, u"pParamsExpert3", {});
  wrap(tsParamsExpert4, u"pParamsExpert4", {});
  wrap(tsHelp, u"pHelp", {u"pHelpLeft"});
  // The only result that is used: the version box below is placed on this panel and not on the
  // sheet.
  TPanel* about = wrap(tsAbout, u"pAbout", {u"pAboutLeft"});
  // The product's box: version, texts and web site.
  auto* box = Mk<TPanel>(this, about, u"pAboutZkw", 16, 12, 480, 100);
  box->SetBevelOuter(bvNone);
  box->SetShowCaption(false);
  // Looks the labels up by name, since not all of them have a member. A name that finds nothing,
  // or something that is not a control, gives null and is skipped.
  for (const char16_t* n : {u"lVersionAppli", u"lVersionLang", u"llWebSite"})
    if (auto* c = dynamic_cast<TControl*>(FindComponent(n))) {
      c->SetParent(box);
      // Subtracts the box's own position, 16 and 12, so a label stays at the same spot on the
      // page: lVersionAppli goes from 24, 24 to 8, 12, and lVersionLang from 24, 52 to 8, 40.
      // Moving the box means changing these two numbers as well.
      c->SetLeft(c->Left() - 16);
      c->SetTop(c->Top() - 12);
    }
}
