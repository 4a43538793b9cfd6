/*
 * Builds and runs a modeless form that selects or unselects items in a results grid by rules on
 * name, folder, size, date and similarity, and holds the grid's own code for opening, hiding and
 * forgetting that form. A command first reads the boxes into a limits record and loads the
 * matchers, then walks the visible items group by group and passes the chosen ones to the grid. A
 * bad value throws during that reading, before the selection is touched. The form and the grid
 * point at each other, so a closing form must report itself to the grid. The enabled state of the
 * controls matters too, since the folder rule ignores the boxes for subfolders and tree structure
 * while they are disabled.
 */
#include "results/SelectItems.h"

#include <algorithm>
#include <cmath>

#include "foundation/Format.h"
#include "foundation/Lang.h"
#include "foundation/LibGenPaths.h"
#include "foundation/MsgDlg.h"
#include "foundation/SysInfo.h"
#include "foundation/ThemesDraw.h"
#include "foundation/ThemesKeys.h"
#include "platform/exception.h"
#include "results/ScanGrid.h"
#include "results/ScanGridMenu.h"
#include "scan/GroupItems.h"
#include "scan/Scan.h"
#include "scan/ScanItem.h"
#include "ui/Menus.h"

using namespace ui;

namespace {

// The client size. The width also sets the top panel, the pages and the Close button, which at 660
// - 128 = 532 and 116 wide leaves a margin of 12.
constexpr int kFormWidth = 660, kFormHeight = 496;

// The unit boxes' factor: 2^(10 x index), in floating point as typed sizes are.
uint64_t SizeOfBox(const TLabeledEdit* edit, const TComboBox* unit) {
  // Throws on text that is no number, which ends the command before the selection changes.
  const int32_t n = StrToInt(edit->Text());
  // With no unit chosen the index is -1, and the clamp makes that bytes.
  const int32_t u = std::clamp(unit->ItemIndex(), 0, 3);
  // A negative number is no size: the limit is 0 bytes.
  if (n <= 0) return 0;
  // 3 with index 2 gives 3 x 2^20 = 3145728 bytes. The boxes take four characters, so the largest
  // product, 9999 x 2^30, is still exact in a double and far below the 64-bit limit.
  return uint64_t(double(n) * std::ldexp(1.0, 10 * u));
}

// An arrow of the navigation buttons: a triangle (left or right) with a bar for the group moves.
void DrawArrowGlyph(TBitmap* glyph, bool right, bool bar) {
  glyph->SetSize(16, 16);
  TCanvas* c = glyph->Canvas();
  c->Brush()->SetColor(clBtnFace);
  c->FillRect(Rect(0, 0, 16, 16));
  c->Brush()->SetColor(clBtnText);
  c->Pen()->SetColor(clBtnText);
  // The left arrow is the right one mirrored by x -> 15 - x: tip 12 becomes 3 and base 5 becomes
  // 10. The bar's pixel columns 13 and 14 become 2 and 1 in the same way, so a change to one side
  // needs its mirror on the other.
  const int tip = right ? 12 : 3, base = right ? 5 : 10;
  c->Polygon({TPoint{base, 3}, TPoint{tip, 8}, TPoint{base, 13}});
  if (bar) c->FillRect(right ? Rect(13, 3, 15, 14) : Rect(1, 3, 3, 14));
  glyph->SetTransparent(true);
}

// A page outline with a filled band on top and two rows of three small squares for the days.
void DrawCalendarGlyph(TBitmap* glyph) {
  glyph->SetSize(14, 14);
  TCanvas* c = glyph->Canvas();
  c->Brush()->SetColor(clBtnFace);
  c->FillRect(Rect(0, 0, 14, 14));
  c->Brush()->SetColor(clWindow);
  c->Pen()->SetColor(clBtnText);
  c->Rectangle(1, 2, 13, 13);
  c->Brush()->SetColor(clBtnText);
  c->FillRect(Rect(1, 2, 13, 5));
  // y takes 7 and 10, x takes 3, 6 and 9; each square is 2 x 2 pixels.
  for (int y = 7; y < 12; y += 3)
    for (int x = 3; x < 12; x += 3) c->FillRect(Rect(x, y, x + 2, y + 2));
}

}  // namespace

// Splits a byte count into the number and the unit index that the size boxes show; SizeOfBox is
// the way back. The number is whole, so the pair can stand for less than the exact size.
void SizeToBoxes(uint64_t size, bool plusOne, int32_t& number, int32_t& unitIndex) {
  SizeToUnitIndex(size, number, unitIndex);
  if (unitIndex > 3) {
    // Terabytes and above: the boxes stop at GB.
    unitIndex = 3;
    // Counts whole gigabytes: 2 TB (2^41) gives 2048. The cap is the largest number that the
    // four-character box can hold.
    number = int32_t(std::min<uint64_t>(size >> 30, 9999));
  }
  // For an upper limit: one unit more covers the part lost in rounding down. 2 TB and 5 bytes give
  // 2048, which would leave that very file out, while 2049 takes it in.
  if (plusOne) number = std::min(number + 1, 9999);
}

// The steps depend on their order: the texts and the theme need the controls, the limits need the
// date layout and the boxes, and the first enabling needs the folder text. The scan and the grid
// are borrowed, not owned, and the grid may be null.
TfSelectItems::TfSelectItems(TComponent* owner, TScan* scan, TScanDrawGrid* grid, const UnicodeString& folder,
                             const UnicodeString& fileName, bool showHints, int32_t dateLayout)
    : TForm(owner), scan_(scan), grid_(grid), dateLayout_(dateLayout) {
  SetName(u"fSelectItems");
  SetBorderStyle(bsDialog);
  SetPosition(poMainFormCenter);
  SetKeyPreview(true);
  SetClientWidth(kFormWidth);
  SetClientHeight(kFormHeight);
  SetShowHint(showHints);
  // Devices stays unset without a grid or a host; NormalizeFolder checks for that.
  if (grid_ && grid_->Host()) Devices = grid_->Host()->Devices();

  BuildControls();
  ApplyTexts(showHints);
  ApplyThemeLook();

  const UnicodeString ext = ExtractFileExt(fileName);
  // The pattern offered is the extension of the item under the mouse: "photo.jpg" gives "*.jpg".
  // Without a name or an extension it is "*.*".
  eFilename->SetText(fileName.empty() || ext.empty() ? UnicodeString(u"*.*") : u"*" + ext);
  ePath->SetText(folder);
  SetInitialLimits();
  // From here on the change handlers may work; until now UpdateEnabling returned at once, as it
  // would have touched controls not yet made. The two calls below then set the state that was held
  // back.
  building_ = false;
  UpdateEnabling();
  UpdateCount();
}

TfSelectItems::~TfSelectItems() {
  // Covers a form destroyed without being closed. After a normal close OnClose has set grid_ to
  // null, so the grid is told once.
  if (grid_) grid_->SelectItemsFormGone(this);
}

// ---- building

void TfSelectItems::BuildControls() {
  // The controls are created with this form as owner, which frees them, so the member pointers are
  // never deleted here. The parent is a separate matter: the bounds count from its corner.
  auto place = [](TControl* c, TWinControl* parent, const char16_t* name, int l, int t, int w, int h) {
    c->SetName(name);
    c->SetParent(parent);
    c->SetBounds(l, t, w, h);
  };
  auto label = [&](TWinControl* parent, const char16_t* name, int l, int t, int w) {
    auto* x = new TLabel(this);
    place(x, parent, name, l, t, w, 20);
    return x;
  };
  // The switch that turns a rule on. OtherRules, DoSelect and DoUnselect read it directly, so the
  // click needs only to refresh what is enabled.
  auto toggle = [&](TWinControl* parent, const char16_t* name, int t) {
    auto* x = new TToggleSwitch(this);
    place(x, parent, name, 12, t, 44, 20);
    x->OnClick = [this](TObject*) { UpdateEnabling(); };
    return x;
  };
  auto check = [&](TWinControl* parent, const char16_t* name, int l, int t, int w, bool checked) {
    auto* x = new TCheckBox(this);
    place(x, parent, name, l, t, w, 22);
    x->SetChecked(checked);
    return x;
  };
  // A maxLength of 0 sets no limit, as the folder box needs. The label starts at the left and may
  // be moved after the call.
  auto labeled = [&](TWinControl* parent, const char16_t* name, int l, int t, int w, int maxLength) {
    auto* x = new TLabeledEdit(this);
    place(x, parent, name, l, t, w, 26);
    x->SetLabelPosition(lpLeft);
    x->SetLabelSpacing(6);
    x->SetMaxLength(maxLength);
    x->SetPopupMenu(new TPopupMenu(this));  // an empty menu: none at all
    return x;
  };
  auto button = [&](TWinControl* parent, const char16_t* name, int l, int t, int w, int h) {
    auto* x = new TButton(this);
    place(x, parent, name, l, t, w, h);
    return x;
  };
  // The order of the units is a rule: SizeOfBox uses the index as the power of 1024, and
  // SizeToBoxes writes the same index.
  auto units = [&](TWinControl* parent, const char16_t* name, int l, int t) {
    auto* x = new TComboBox(this);
    place(x, parent, name, l, t, 62, 26);
    x->SetStyle(csDropDownList);
    for (const char16_t* u : {u"B", u"KB", u"MB", u"GB"}) x->Items()->Add(u);
    x->SetItemIndex(0);
    return x;
  };
  // The reversal of a rule: "Rev." above its check box, at the right of the page.
  auto reverse = [&](TWinControl* parent, const char16_t* labelName, const char16_t* boxName, int t, TLabel*& l,
                     TCheckBox*& b) {
    // The label and the box come back through references to the members, so one call fills both.
    l = label(parent, labelName, 586, t, 44);
    l->SetAlignment(taCenter);
    b = check(parent, boxName, 600, t + 24, 22, false);
  };

  pTop = new TPanel(this);
  // The panel ends at 352; the controls below the pages have fixed tops from 356 on and must stay
  // clear of it.
  place(pTop, this, u"pTop", 0, 0, kFormWidth, 352);
  pTop->SetAlign(alTop);
  pTop->SetBevelOuter(bvNone);
  pTop->SetShowCaption(false);
  pTop->SetParentBackground(false);

  pcSelect = new TPageControl(this);
  place(pcSelect, pTop, u"pcSelect", 8, 8, kFormWidth - 16, 338);
  tsSelect0 = new TTabSheet(this);
  tsSelect0->SetName(u"tsSelect0");
  tsSelect0->SetPageControl(pcSelect);
  tsSelect1 = new TTabSheet(this);
  tsSelect1->SetName(u"tsSelect1");
  tsSelect1->SetPageControl(pcSelect);
  pcSelect->SetActivePage(tsSelect0);

  // Page 1: file name and folder.
  tsSelectFilename = toggle(tsSelect0, u"tsSelectFilename", 12);
  lSelectFilename = label(tsSelect0, u"lSelectFilename", 64, 12, 500);
  eFilename = new TEdit(this);
  place(eFilename, tsSelect0, u"eFilename", 64, 38, 310, 26);
  eFilename->SetPopupMenu(new TPopupMenu(this));
  lFilenameWildcards = label(tsSelect0, u"lFilenameWildcards", 410, 42, 176);
  reverse(tsSelect0, u"lSelectFilenameInv", u"cbSelectFilenameInv", 12, lSelectFilenameInv, cbSelectFilenameInv);

  tsSelectInDir = toggle(tsSelect0, u"tsSelectInDir", 84);
  lSelectInDir = label(tsSelect0, u"lSelectInDir", 64, 84, 500);
  ePath = new TEdit(this);
  place(ePath, tsSelect0, u"ePath", 64, 110, 310, 26);
  ePath->SetPopupMenu(new TPopupMenu(this));
  // Typing a wildcard changes which of the two check boxes below apply, so the enabling follows
  // each change.
  ePath->OnChange = [this](TObject*) { UpdateEnabling(); };
  bSelectDir = button(tsSelect0, u"bSelectDir", 376, 110, 27, 27);
  bSelectDir->SetCaption(u"...");
  bSelectDir->OnClick = [this](TObject* s) { bSelectDirClick(s); };
  lPathWildcards = label(tsSelect0, u"lPathWildcards", 410, 114, 176);
  reverse(tsSelect0, u"lSelectDirInv", u"cbSelectDirInv", 84, lSelectDirInv, cbSelectDirInv);
  cbIncludeSubDirs = check(tsSelect0, u"cbIncludeSubDirs", 64, 142, 190, true);
  cbIncludeSubDirs->OnClick = [this](TObject*) { UpdateEnabling(); };
  cbWildcardsKeepTreeStruct = check(tsSelect0, u"cbWildcardsKeepTreeStruct", 262, 142, 280, true);
  cbWildcardsKeepTreeStruct->OnClick = [this](TObject*) { UpdateEnabling(); };
  leHavingDuplicateInDir = labeled(tsSelect0, u"leHavingDuplicateInDir", 64, 196, 310, 0);
  leHavingDuplicateInDir->SetLabelPosition(lpAbove);
  leHavingDuplicateInDir->SetLabelSpacing(4);
  // The subfolder box of this rule is enabled only while there is a folder text here.
  leHavingDuplicateInDir->OnChange = [this](TObject*) { UpdateEnabling(); };
  bHavingDuplicateInDir = button(tsSelect0, u"bHavingDuplicateInDir", 376, 196, 27, 27);
  bHavingDuplicateInDir->SetCaption(u"...");
  bHavingDuplicateInDir->OnClick = [this](TObject* s) { bHavingDuplicateInDirClick(s); };
  cbHavingDuplicateInDirIncludeSubDirs = check(tsSelect0, u"cbHavingDuplicateInDirIncludeSubDirs", 64, 228, 190, true);

  // Page 2: size, date and similarity.
  tsSelectSize = toggle(tsSelect1, u"tsSelectSize", 12);
  lSelectSize = label(tsSelect1, u"lSelectSize", 64, 12, 470);
  // Four characters limit the number to 9999, the cap that SizeToBoxes keeps to.
  leSizeFrom = labeled(tsSelect1, u"leSizeFrom", 112, 40, 56, 4);
  cbSizeFrom = units(tsSelect1, u"cbSizeFrom", 172, 40);
  leSizeTo = labeled(tsSelect1, u"leSizeTo", 312, 40, 56, 4);
  cbSizeTo = units(tsSelect1, u"cbSizeTo", 372, 40);
  reverse(tsSelect1, u"lSelectSizeInv", u"cbSelectSizeInv", 12, lSelectSizeInv, cbSelectSizeInv);

  tsSelectDate = toggle(tsSelect1, u"tsSelectDate", 84);
  lSelectDate = label(tsSelect1, u"lSelectDate", 64, 84, 470);
  leDateFrom = labeled(tsSelect1, u"leDateFrom", 112, 112, 100, 10);
  bbDateFrom = new TBitBtn(this);
  place(bbDateFrom, tsSelect1, u"bbDateFrom", 214, 112, 27, 27);
  leDateTo = labeled(tsSelect1, u"leDateTo", 312, 112, 100, 10);
  bbDateTo = new TBitBtn(this);
  place(bbDateTo, tsSelect1, u"bbDateTo", 414, 112, 27, 27);
  for (TBitBtn* b : {bbDateFrom, bbDateTo}) {
    TBitmap glyph;
    DrawCalendarGlyph(&glyph);
    b->SetGlyph(&glyph);
  }
  bbDateFrom->OnClick = [this](TObject*) { bbDateClick(leDateFrom); };
  bbDateTo->OnClick = [this](TObject*) { bbDateClick(leDateTo); };
  // Checked on leaving the box, not on each change, because a half-typed date would not parse.
  leDateFrom->OnExit = [this](TObject*) { DateBoxExit(leDateFrom); };
  leDateTo->OnExit = [this](TObject*) { DateBoxExit(leDateTo); };
  reverse(tsSelect1, u"lSelectDateInv", u"cbSelectDateInv", 84, lSelectDateInv, cbSelectDateInv);

  tsSelectDegSim = toggle(tsSelect1, u"tsSelectDegSim", 168);
  lSelectDegSim = label(tsSelect1, u"lSelectDegSim", 64, 168, 470);
  leSelectDegSimFrom = labeled(tsSelect1, u"leSelectDegSimFrom", 112, 196, 44, 3);
  lDegSimFromPercent = label(tsSelect1, u"lDegSimFromPercent", 160, 200, 20);
  leSelectDegSimTo = labeled(tsSelect1, u"leSelectDegSimTo", 312, 196, 44, 3);
  lDegSimToPercent = label(tsSelect1, u"lDegSimToPercent", 360, 200, 20);
  lDegSimFromPercent->SetCaption(u"%");
  lDegSimToPercent->SetCaption(u"%");
  // 0 to 100 takes in the whole percent range, so the similarity rule narrows nothing until a
  // limit is changed.
  leSelectDegSimFrom->SetText(u"0");
  leSelectDegSimTo->SetText(u"100");
  leSelectDegSimFrom->OnExit = [this](TObject*) { PercentBoxExit(leSelectDegSimFrom); };
  leSelectDegSimTo->OnExit = [this](TObject*) { PercentBoxExit(leSelectDegSimTo); };
  reverse(tsSelect1, u"lSelectDegSimInv", u"cbSelectDegSimInv", 168, lSelectDegSimInv, cbSelectDegSimInv);

  // The calendar pops up over the page, below the date boxes.
  mcDate = new TMonthCalendar(this);
  // Only the size given here lasts: bbDateClick moves the calendar under the box in question
  // before showing it. The range keeps the days on offer within what TDate16 can hold.
  place(mcDate, tsSelect1, u"mcDate", 107, 141, 225, 160);
  mcDate->SetDateRange(TDate16(TDate16::MinValue()).ToDateTime(), TDate16(TDate16::MaxValue()).ToDateTime());
  mcDate->SetVisible(false);
  mcDate->OnClick = [this](TObject* s) { mcDateClick(s); };
  mcDate->OnMouseLeave = [this](TObject*) { mcDate->Hide(); };

  // Below the pages.
  lNumSelectedItems = label(this, u"lNumSelectedItems", 12, 360, 360);
  cbAddToCurrentSelection = check(this, u"cbAddToCurrentSelection", 12, 386, 300, false);
  bSelect = button(this, u"bSelect", 12, 420, 116, 32);
  bSelect->OnClick = [this](TObject* s) { bSelectClick(s); };
  bUnselect = button(this, u"bUnselect", 134, 420, 116, 32);
  bUnselect->OnClick = [this](TObject* s) { bUnselectClick(s); };
  bUnselectAll = button(this, u"bUnselectAll", 256, 420, 116, 32);
  bUnselectAll->OnClick = [this](TObject* s) { bUnselectAllClick(s); };
  bClose = button(this, u"bClose", kFormWidth - 128, 456, 116, 32);
  bClose->SetCancel(true);
  bClose->OnClick = [this](TObject* s) { bCloseClick(s); };

  gbSearchItem = new TGroupBox(this);
  place(gbSearchItem, this, u"gbSearchItem", 400, 356, 124, 56);
  // The button is a reference to the form's member, so the loop below stores each new button
  // straight into it. The rows run from left to right as shown: group back, item back, item on,
  // group on.
  struct Nav {
    TSpeedButton*& button;
    const char16_t* name;
    bool right, bar;
  } navs[] = {{sbSearchSelectedGroupPrev, u"sbSearchSelectedGroupPrev", false, true},
              {sbSearchSelectedItemPrev, u"sbSearchSelectedItemPrev", false, false},
              {sbSearchSelectedItemNext, u"sbSearchSelectedItemNext", true, false},
              {sbSearchSelectedGroupNext, u"sbSearchSelectedGroupNext", true, true}};
  // Each button is 25 wide with a gap of 2, so they start at 8, 35, 62 and 89 and end at 114,
  // inside the box of 124.
  int x = 8;
  for (Nav& n : navs) {
    n.button = new TSpeedButton(this);
    place(n.button, gbSearchItem, n.name, x, 22, 25, 25);
    n.button->SetFlat(true);
    DrawArrowGlyph(n.button->Glyph(), n.right, n.bar);
    x += 27;
  }
  // The numbers are indexes into the move table in Navigate, not the order on screen; FormKeyDown
  // uses the same ones.
  sbSearchSelectedItemPrev->OnClick = [this](TObject*) { Navigate(0); };
  sbSearchSelectedItemNext->OnClick = [this](TObject*) { Navigate(1); };
  sbSearchSelectedGroupPrev->OnClick = [this](TObject*) { Navigate(2); };
  sbSearchSelectedGroupNext->OnClick = [this](TObject*) { Navigate(3); };

  lTransparency = label(this, u"lTransparency", 400, 424, 100);
  tbTransparency = new TTrackBar(this);
  place(tbTransparency, this, u"tbTransparency", 504, 418, 148, 30);
  // The form never fades below an alpha of 180 of 255, about 71 percent, so it stays readable. At
  // the maximum, blending is switched off altogether.
  tbTransparency->SetMin(180);
  tbTransparency->SetMax(255);
  tbTransparency->SetPosition(255);
  tbTransparency->OnChange = [this](TObject*) {
    const int p = tbTransparency->Position();
    SetAlphaBlend(p < tbTransparency->Max(), uint8_t(p));
  };

  od = new TOpenDialog(this);
  od->SetName(u"od");

  // This sees keys typed in the child controls only because the constructor turned key preview on.
  OnKeyDown = [this](TObject* s, uint16_t& key, TShiftState shift) { FormKeyDown(s, key, shift); };
  OnClose = [this](TObject*, TCloseAction& action) {
    // Closing destroys the form. The grid must drop its pointer first, or it would keep one to a
    // freed form; clearing grid_ then stops the destructor from reporting again.
    action = caFree;
    if (grid_) grid_->SelectItemsFormGone(this);
    grid_ = nullptr;
  };
}

// Texts come by number from the language table. It must run before ApplyThemeLook, which places
// the edits' labels again once they have their captions.
void TfSelectItems::ApplyTexts(bool showHints) {
  SetCaption(LangText(11606) + LangText(213));
  cbAddToCurrentSelection->SetCaption(LangText(11618));
  bSelect->SetCaption(LangText(11400));
  bUnselect->SetCaption(LangText(11401));
  bUnselectAll->SetCaption(LangText(11225));
  bClose->SetCaption(LangText(11195));
  lTransparency->SetCaption(LangText(11641));
  // Without hints the frame of the navigation buttons carries no caption either.
  gbSearchItem->SetCaption(showHints ? LangText(11410) : UnicodeString());
  // The shortcuts are written out here by hand and must agree with FormKeyDown. The spaces push
  // the shortcut to the right on the second line of the hint.
  sbSearchSelectedItemPrev->SetHint(LangText(11413) + u"\r\n                       [Ctrl+P]");
  sbSearchSelectedItemNext->SetHint(LangText(11412) + u"\r\n                       [Ctrl+N]");
  sbSearchSelectedGroupPrev->SetHint(LangText(11415) + u"\r\n               [Ctrl+Shift+P]");
  sbSearchSelectedGroupNext->SetHint(LangText(11414) + u"\r\n               [Ctrl+Shift+N]");
  tsSelect0->SetCaption(u"   " + LangText(10507) + u" 1    ");
  tsSelect1->SetCaption(u"   " + LangText(10507) + u" 2    ");
  lSelectFilename->SetCaption(LangText(11632));
  const UnicodeString wildcards = u"(" + LangText(11633) + u" * ?)";
  lFilenameWildcards->SetCaption(wildcards);
  lPathWildcards->SetCaption(wildcards);
  lSelectInDir->SetCaption(LangText(11614));
  cbIncludeSubDirs->SetCaption(LangText(11616));
  cbWildcardsKeepTreeStruct->SetCaption(LangText(11620));
  leHavingDuplicateInDir->EditLabel()->SetCaption(LangText(11636));
  cbHavingDuplicateInDirIncludeSubDirs->SetCaption(LangText(11616));
  lSelectSize->SetCaption(LangText(11630));
  lSelectDate->SetCaption(LangText(11628));
  lSelectDegSim->SetCaption(LangText(11637));
  for (TLabeledEdit* e : {leSizeFrom, leDateFrom, leSelectDegSimFrom}) e->EditLabel()->SetCaption(LangText(12200));
  for (TLabeledEdit* e : {leSizeTo, leDateTo, leSelectDegSimTo}) e->EditLabel()->SetCaption(LangText(12202));
  for (TLabel* l : {lSelectFilenameInv, lSelectDirInv, lSelectSizeInv, lSelectDateInv, lSelectDegSimInv})
    l->SetCaption(LangText(11278));
  for (TCheckBox* c : {cbSelectFilenameInv, cbSelectDirInv, cbSelectSizeInv, cbSelectDateInv, cbSelectDegSimInv})
    c->SetHint(LangText(11279));
  // Each control shows its hint by its own flag.
  for (TControl* c : std::initializer_list<TControl*>{sbSearchSelectedItemPrev, sbSearchSelectedItemNext,
                                                      sbSearchSelectedGroupPrev, sbSearchSelectedGroupNext,
                                                      cbSelectFilenameInv, cbSelectDirInv, cbSelectSizeInv,
                                                      cbSelectDateInv, cbSelectDegSimInv})
    c->SetShowHint(showHints);
}

// Meant to run once: the shifts are added to the current positions, so a second call would move
// the labels and check boxes again.
void TfSelectItems::ApplyThemeLook() {
  const auto& tv = ThemeValues;
  // Goes first, since the font's name and the edits' height are read below.
  ApplyFontSpec(Font(), tv.DefaultFont, FONT_PART_NAME | FONT_PART_SIZE, 1.0f);
  // Fonts that sit high or low in their line.
  int labelShift = 0, checkShift = 0;
  const UnicodeString& name = Font()->Name();
  if (name == u"Segoe Print") {
    labelShift = -4;
    checkShift = 5;
  } else if (name == u"Comic Sans MS" || name == u"Monotype Corsiva") {
    labelShift = -2;
    checkShift = 3;
  }
  for (TLabel* l : {lSelectFilename, lSelectInDir, lSelectSize, lSelectDate, lSelectDegSim})
    l->SetTop(l->Top() + labelShift);
  for (TCheckBox* c : {cbIncludeSubDirs, cbHavingDuplicateInDirIncludeSubDirs}) c->SetTop(c->Top() + checkShift);
  // Square buttons beside their edits.
  for (TControl* b : std::initializer_list<TControl*>{bbDateFrom, bbDateTo, bSelectDir, bHavingDuplicateInDir}) {
    // Taken from the edit as it stands after the font is applied: a height of 26 gives a 27 x 27
    // button.
    const int side = leDateFrom->Height() + 1;
    b->SetBounds(b->Left(), b->Top(), side, side);
  }
  // The edits' own labels again, now that they have their texts and font.
  for (TLabeledEdit* e : {leHavingDuplicateInDir, leSizeFrom, leSizeTo, leDateFrom, leDateTo, leSelectDegSimFrom,
                          leSelectDegSimTo})
    e->SetLabelSpacing(e->LabelSpacing());
  pTop->SetColor(tv.ColorMsgBoxTopBack);
  SetColor(tv.ColorMsgBoxBottomBack);
  // The handler captures nothing and reads the theme's colour when it draws. A tab without a page
  // is drawn with an empty caption.
  if (tv.PcSelectParamsOwnerDraw) {
    pcSelect->SetOwnerDraw(true);
    pcSelect->OnDrawTab = [](TPageControl* control, int tab, const TRect& rect, bool active) {
      TTabSheet* page = control->PageForTab(tab);
      DrawPageControlTab(control, tab, rect, active, nullptr, page ? page->Caption() : UnicodeString(),
                         ThemeValues.ColorTabSelectedParamsBack, {0, 0}, {0, 0}, {0, 0}, {0, 0});
    };
  }
}

// Presets the limits to the range of the visible items, so that a rule just turned on covers them
// and the user narrows it from there. Hidden items do not count.
void TfSelectItems::SetInitialLimits() {
  bool any = false;
  if (grid_ && grid_->ShownGroups)
    for (const TGroupItems* g : *grid_->ShownGroups)
      for (const TScanItem* i : g->Items) {
        if (!i->View || i->View->IsHidden()) continue;
        // The first visible item sets both ends, so the members' starting values never mix into
        // the range. With no visible item those starting values are what the boxes show.
        if (!any) {
          MinSize = MaxSize = i->Size;
          MinDate = MaxDate = i->Day;
          any = true;
          continue;
        }
        MinSize = std::min(MinSize, i->Size);
        MaxSize = std::max(MaxSize, i->Size);
        TDate16::KeepMin(MinDate, i->Day);
        TDate16::KeepMax(MaxDate, i->Day);
      }
  int32_t n = 0, u = 0;
  SizeToBoxes(MinSize, false, n, u);
  leSizeFrom->SetText(IntToStr(n));
  cbSizeFrom->SetItemIndex(u);
  // Only the upper size is raised by one; the lower may round down without losing an item. The
  // dates below are whole days and need no such margin.
  SizeToBoxes(MaxSize, true, n, u);
  leSizeTo->SetText(IntToStr(n));
  cbSizeTo->SetItemIndex(u);
  leDateFrom->SetText(MinDate.ToText(dateLayout_));
  leDateTo->SetText(MaxDate.ToText(dateLayout_));
}

// ---- enabling and the count

void TfSelectItems::UpdateEnabling() {
  // Handlers can fire while the constructor fills the boxes, when later controls may not exist
  // yet.
  if (building_) return;
  const bool name = tsSelectFilename->IsOn(), dir = tsSelectInDir->IsOn(), size = tsSelectSize->IsOn(),
             date = tsSelectDate->IsOn(), degree = tsSelectDegSim->IsOn();
  // Each rule's switch governs its own controls; the switches themselves stay enabled, apart from
  // the one for similarity.
  for (TControl* c : std::initializer_list<TControl*>{lSelectFilename, eFilename, lFilenameWildcards,
                                                      lSelectFilenameInv, cbSelectFilenameInv})
    c->SetEnabled(name);
  for (TControl* c : std::initializer_list<TControl*>{lSelectInDir, ePath, bSelectDir, lPathWildcards, lSelectDirInv,
                                                      cbSelectDirInv, leHavingDuplicateInDir, bHavingDuplicateInDir})
    c->SetEnabled(dir);
  for (TControl* c : std::initializer_list<TControl*>{lSelectSize, leSizeFrom, cbSizeFrom, leSizeTo, cbSizeTo,
                                                      lSelectSizeInv, cbSelectSizeInv})
    c->SetEnabled(size);
  for (TControl* c : std::initializer_list<TControl*>{lSelectDate, leDateFrom, bbDateFrom, leDateTo, bbDateTo,
                                                      lSelectDateInv, cbSelectDateInv})
    c->SetEnabled(date);
  for (TControl* c : std::initializer_list<TControl*>{leSelectDegSimFrom, lDegSimFromPercent, leSelectDegSimTo,
                                                      lDegSimToPercent, lSelectDegSimInv, cbSelectDegSimInv})
    c->SetEnabled(degree);
  // Only a search of similar media has degrees.
  const bool media = scan_ && scan_->Criteria.Mode == 1;
  tsSelectDegSim->SetEnabled(media);
  lSelectDegSim->SetEnabled(media);

  // Keeping the tree structure has a meaning only for a folder text with wildcards. This is set
  // before the next line, which reads it back.
  cbWildcardsKeepTreeStruct->SetEnabled(dir && HasWildcards(ePath->Text()));
  // Subfolders are no choice when wildcards are matched without the tree structure, because
  // FolderTextPasses then has no use for them. For a plain folder the tree box is disabled and
  // this one is free.
  cbIncludeSubDirs->SetEnabled(dir && (!cbWildcardsKeepTreeStruct->Enabled() || cbWildcardsKeepTreeStruct->Checked()));
  cbHavingDuplicateInDirIncludeSubDirs->SetEnabled(dir && !leHavingDuplicateInDir->Text().empty());

  // Needed beyond looks: with no rule on, OtherRules gives 2, which DoUnselect takes as a pass,
  // and the command would remove the selected items without a test.
  const bool any = name || dir || size || date || degree;
  bSelect->SetEnabled(any);
  bUnselect->SetEnabled(any);
}

// Counts afresh from the items' flags and shows selected/visible, such as 3/120. A selected item
// that is hidden is in neither number.
void TfSelectItems::UpdateCount() {
  int64_t visible = 0, selected = 0;
  if (grid_ && grid_->ShownGroups)
    for (const TGroupItems* g : *grid_->ShownGroups)
      for (const TScanItem* i : g->Items) {
        if (!i->View || i->View->IsHidden()) continue;
        ++visible;
        if (i->View->Selected) ++selected;
      }
  lNumSelectedItems->SetCaption(LangText(11640) + u" " + IntToStr(selected) + u"/" + IntToStr(visible));
}

// ---- the rules

TfSelectItems::sLimits TfSelectItems::ReadLimits(bool withDegrees) const {
  // Sizes and dates are read whether or not their rules are on, so these boxes must hold valid
  // values for either command. The degrees are read only on request, and DegreeInRange is called
  // only in that case.
  sLimits l;
  l.SizeFrom = SizeOfBox(leSizeFrom, cbSizeFrom);
  l.SizeTo = SizeOfBox(leSizeTo, cbSizeTo);
  // Any malformed date, a field that is no number included, is the one date error.
  auto date = [this](const TLabeledEdit* box) {
    try {
      return TDate16::Parse(box->Text(), dateLayout_);
    } catch (const platform::Exception&) {
      throw platform::Exception(u"Invalid date format");
    }
  };
  l.DateFrom = date(leDateFrom);
  l.DateTo = date(leDateTo);
  if (withDegrees) {
    l.DegreeFrom = StrToInt(leSelectDegSimFrom->Text());
    l.DegreeTo = StrToInt(leSelectDegSimTo->Text());
  }
  return l;
}

// Must run before the items are tested, once per command. Both folder matchers are loaded, because
// FolderTextPasses picks one by the state of the check boxes.
void TfSelectItems::SetMatchers() {
  // The kept answers belong to the previous folder text and options.
  folderResults_.clear();
  nameMatcher_.SetPatterns(eFilename->Text(), u"|");
  folderMatcher_.SetPatterns(ePath->Text(), u"|");
  pathMatcher_.SetPattern(ePath->Text());
}

// Tests the folder text alone, in one of three ways: as a path pattern that knows subfolders, as a
// plain wildcard match on the whole folder, or as a literal path. SetMatchers must have loaded the
// current text.
bool TfSelectItems::FolderTextPasses(const UnicodeString& folder) const {
  const UnicodeString& text = ePath->Text();
  // A check box that is ticked but disabled counts as not ticked.
  const bool subDirs = cbIncludeSubDirs->Checked() && cbIncludeSubDirs->Enabled();
  if (HasWildcards(text)) {
    if (cbWildcardsKeepTreeStruct->Checked() && cbWildcardsKeepTreeStruct->Enabled())
      return pathMatcher_.Match(folder, subDirs);
    return folderMatcher_.Match(folder);
  }
  // What the user typed: letter case ignored; one trailing separator dropped, never from "/".
  UnicodeString base = text;
  // "/photos/" becomes "/photos", while "/" keeps its one character.
  if (base.size() > 1 && base.back() == PathDelim) base.pop_back();
  return ComparePaths(base, folder, subDirs ? 1 : 0, false);
}

// Joins the folder text, the duplicate's folder and the reversal into one answer. An item without
// a folder is tested as an empty text.
bool TfSelectItems::FolderPasses(const TScanItem& item, const TGroupItems& group) const {
  bool pass;
  if (!item.Folder) {
    pass = FolderTextPasses(UnicodeString());
  } else {
    // Folders are shared texts: each one is tested once per command.
    auto [at, added] = folderResults_.try_emplace(item.Folder, false);
    // The false put in with a new entry is only a placeholder, replaced here before it is read.
    if (added) at->second = FolderTextPasses(*item.Folder);
    pass = at->second;
  }
  // This part depends on the group, not just the folder, so it stays out of the kept answers.
  if (pass && !leHavingDuplicateInDir->Text().empty())
    pass = group.HasItemInFolder(leHavingDuplicateInDir->Text(), !cbHavingDuplicateInDirIncludeSubDirs->Checked());
  // The reversal covers both conditions together: an item in the right folder whose group has
  // nothing in the other one fails, and so passes when reversed.
  return pass != cbSelectDirInv->Checked();
}

// Gives 0 when a rule fails, 1 when at least one of these rules is on and those that are on pass,
// and 2 when none of them is on. Similarity is left to the callers, which need to tell 1 from 2
// for the first item of a group.
int32_t TfSelectItems::OtherRules(const TScanItem& item, const TGroupItems& group, const sLimits& l) const {
  bool passed = false;
  if (tsSelectFilename->IsOn()) {
    // Equal means failure: no match with the reversal off, or a match with it on. The size and
    // date rules use the same comparison.
    if (nameMatcher_.Match(item.Name ? *item.Name : UnicodeString()) == cbSelectFilenameInv->Checked()) return 0;
    passed = true;
  }
  if (tsSelectInDir->IsOn()) {
    if (!FolderPasses(item, group)) return 0;
    passed = true;
  }
  if (tsSelectSize->IsOn()) {
    // Both ends belong to the range. With the lower limit above the upper one nothing is inside,
    // and the reversed rule then passes everything.
    const bool inside = item.Size >= l.SizeFrom && item.Size <= l.SizeTo;
    if (inside == cbSelectSizeInv->Checked()) return 0;
    passed = true;
  }
  if (tsSelectDate->IsOn()) {
    const bool inside = item.Day.Value >= l.DateFrom && item.Day.Value <= l.DateTo;
    if (inside == cbSelectDateInv->Checked()) return 0;
    passed = true;
  }
  return passed ? 1 : 2;
}

// Compares the item with the first visible item of its group, both limits included. Callers do not
// ask it about that first item itself.
bool TfSelectItems::DegreeInRange(const TScanItem& item, const TScanItem& reference, const sLimits& l) const {
  const int32_t degree = item.GetSimilarityDegree(reference);
  const bool inside = degree >= l.DegreeFrom && degree <= l.DegreeTo;
  return inside != cbSelectDegSimInv->Checked();
}

void TfSelectItems::DoSelect() {
  if (!grid_) return;
  const bool degrees = tsSelectDegSim->IsOn();
  // Every value first: a bad one leaves the selection as it was.
  const sLimits l = ReadLimits(degrees);
  SetMatchers();
  // Comes after the two calls that read the boxes, so an invalid value cannot cost the user the
  // old selection.
  if (!cbAddToCurrentSelection->Checked()) grid_->ClearSelection();
  for (TGroupItems* g : *grid_->ShownGroups) {
    // The visible items in list order (GetVisibleItem 0, 1, 2 ... in one walk).
    TScanItem* reference = nullptr;
    // Numbers the visible items of the group, so the first one gets 0 and becomes the reference.
    int32_t n = -1;
    for (TScanItem* item : g->Items) {
      if (!item->View || item->View->IsHidden()) continue;
      if (++n == 0) reference = item;
      // Tested after the reference is taken: an item with such a status is not selected, yet it
      // can still be what the others are compared with.
      if (item->View->Status >= 2) continue;
      const int32_t others = OtherRules(*item, *g, l);
      if (others == 0) continue;
      // With only similarity on, from 90 to 100, the first item has others == 2 and stays
      // unselected; a later item at 95 is selected and one at 80 is not. With a further rule on,
      // the first item is selected when it passes that rule.
      const bool select = n > 0 && degrees ? DegreeInRange(*item, *reference, l) : others == 1;
      if (select) grid_->AddToSelection(item);
    }
  }
  AfterChange();
}

void TfSelectItems::DoUnselect() {
  if (!grid_) return;
  const bool degrees = tsSelectDegSim->IsOn();
  const sLimits l = ReadLimits(degrees);
  SetMatchers();
  // Collected first and removed in one call after the walk, so the selection does not change while
  // its flags are being read.
  std::vector<TScanItem*> out;
  for (TGroupItems* g : *grid_->ShownGroups) {
    TScanItem* reference = nullptr;
    int32_t n = -1;
    for (TScanItem* item : g->Items) {
      if (!item->View || item->View->IsHidden()) continue;
      if (++n == 0) reference = item;
      if (item->View->Status >= 2 || !item->View->Selected) continue;
      // A result of 2 goes on here, unlike in DoSelect: with only similarity on, a selected first
      // item is removed as well.
      if (OtherRules(*item, *g, l) == 0) continue;
      // The similarity rule as Select applies it; the first item goes by the other rules only.
      if (n > 0 && degrees && !DegreeInRange(*item, *reference, l)) continue;
      out.push_back(item);
    }
  }
  grid_->RemoveFromSelection(out);
  AfterChange();
}

// Callers have checked that grid_ is set. The count is taken after the grid has been told of the
// change, and the focus then moves to the grid so that the next keys go there.
void TfSelectItems::AfterChange() {
  grid_->SelectionChanged(true);
  UpdateCount();
  grid_->SetFocus();
}

// Runs a command and shows the message of a platform exception, such as the one for an invalid
// date. Exceptions of other types pass through.
void TfSelectItems::Guarded(void (TfSelectItems::*command)()) {
  try {
    (this->*command)();
  } catch (const platform::Exception& e) {
    Application->HandleException(e.Message);
  }
}

void TfSelectItems::bSelectClick(TObject*) { Guarded(&TfSelectItems::DoSelect); }
void TfSelectItems::bUnselectClick(TObject*) { Guarded(&TfSelectItems::DoUnselect); }

// Ignores the rules and reads no box, so it needs no guard. The focus stays in the form, unlike
// after the other two commands.
void TfSelectItems::bUnselectAllClick(TObject*) {
  if (!grid_) return;
  grid_->ClearSelection();
  grid_->SelectionChanged(true);
  grid_->Repaint();
  UpdateCount();
}

void TfSelectItems::bCloseClick(TObject*) { Close(); }

// ---- folders

UnicodeString TfSelectItems::NormalizeFolder(const UnicodeString& chosen) const {
  // A path from the root is taken as it is. Other text is tried as a device path with "#" in
  // front, so "phone/DCIM" becomes "#phone/DCIM" if a device is found for it; failing that, the
  // result is empty.
  if (!chosen.empty() && chosen.front() == PathDelim) return chosen;
  const UnicodeString device = u"#" + chosen;
  if (!chosen.empty() && Devices && Devices->FindByPath(device)) return device;
  return {};
}

void TfSelectItems::PickFolder(TEdit* box) {
  od->SetPickFolders(true);
  od->SetMultiSelect(false);
  od->SetDefaultFolder(box->Text());
  od->SetFileName(u"");
  // Cancelling keeps the old text, but a choice that NormalizeFolder cannot use empties the box.
  if (od->Execute() && !od->Files().empty()) box->SetText(NormalizeFolder(od->Files().front()));
}

void TfSelectItems::bSelectDirClick(TObject*) { PickFolder(ePath); }
void TfSelectItems::bHavingDuplicateInDirClick(TObject*) { PickFolder(leHavingDuplicateInDir); }

// ---- dates and percents

void TfSelectItems::bbDateClick(TLabeledEdit* box) {
  // Either date button closes an open calendar, whichever box it was opened for.
  if (mcDate->Visible()) {
    mcDate->Hide();
    return;
  }
  TDate16 d;
  // The calendar opens at the date in the box, so text that does not parse is reported and the
  // calendar stays closed.
  try {
    d.FromText(box->Text(), dateLayout_);
  } catch (const platform::Exception&) {
    Application->HandleException(u"Invalid date format");
    return;
  }
  mcDate->SetDate(d.ToDateTime());
  // The boxes start at 112 and 312, so the calendar goes to 107 or 277. At its width of 225 it
  // ends at 502 in the second case.
  const int left = box == leDateFrom ? box->Left() - 5 : box->Left() - 35;
  mcDate->SetBounds(left, box->Top() + box->Height() + 2, mcDate->Width(), mcDate->Height());
  // Tells mcDateClick which box to fill, as both boxes share the one calendar.
  calendarBox_ = box;
  mcDate->Show();
  mcDate->BringToFront();
}

// Writes the day in the layout that ReadLimits parses. The calendar stays open, so another day can
// be clicked until the mouse leaves it.
void TfSelectItems::mcDateClick(TObject*) {
  if (!calendarBox_) return;
  TDate16 d;
  d.FromDateTime(mcDate->Date());
  calendarBox_->SetText(d.ToText(dateLayout_));
}

// Only checks the text; the parsed date is dropped and ReadLimits parses it again. On an error the
// user sees the first and last possible date and is put back into the box.
void TfSelectItems::DateBoxExit(TLabeledEdit* box) {
  try {
    (void)TDate16::Parse(box->Text(), dateLayout_);
  } catch (const platform::Exception&) {
    ShowMsgDlg(LangTextP2(12208, TDate16(TDate16::MinValue()).ToText(dateLayout_),
                          TDate16(TDate16::MaxValue()).ToText(dateLayout_)),
               0);
    SetActiveControl(box);
  }
}

void TfSelectItems::PercentBoxExit(TLabeledEdit* box) {
  int64_t v = 0;
  // 250 becomes 100. Text that is no number is left alone here and makes ReadLimits throw when a
  // command uses the degrees.
  if (TryStrToInt64(box->Text(), v) && v > 100) box->SetText(u"100");
}

// ---- navigation and keys

void TfSelectItems::Navigate(int32_t which) {
  if (!grid_) return;
  // The position in this table is the number that the buttons and FormKeyDown pass, from 0 to 3;
  // it is not checked, so the order must stay in step with both.
  static constexpr eItemAction kMoves[] = {eItemAction::PreviousSelectedItem, eItemAction::NextSelectedItem,
                                           eItemAction::PreviousSelectedGroup, eItemAction::NextSelectedGroup};
  grid_->RunItemAction(kMoves[which]);
}

// Handles Ctrl+P and Ctrl+N, with Shift for the group moves, and leaves combinations with Alt
// alone.
void TfSelectItems::FormKeyDown(TObject*, uint16_t& key, TShiftState shift) {
  if (!(shift & ssCtrl) || (shift & ssAlt)) return;
  const bool sh = (shift & ssShift) != 0;
  if (key == 'P') Navigate(sh ? 2 : 0);
  else if (key == 'N') Navigate(sh ? 3 : 1);
  else return;
  // Marks the key as handled, so the focused control does not get it too. Other keys have returned
  // above unchanged.
  key = 0;
}

// ---- the grid's side

void TScanDrawGrid::OpenSelectionRules() {
  // One form per grid: a second request while it exists does nothing, even if it is hidden.
  if (SelectItemsForm) return;
  // Row and column 0 are left out. GetCellItem takes the row first, hence Y before X.
  const TScanItem* item = MouseCell.X > 0 && MouseCell.Y > 0 ? GetCellItem(MouseCell.Y, MouseCell.X) : nullptr;
  IScanHost* host = Host();
  // The item only supplies the starting folder and name pattern; without one, or without its
  // texts, the form starts from empty strings. The application owns the form, which therefore
  // depends on SelectItemsFormGone to clear this pointer.
  SelectItemsForm = new TfSelectItems(Application, Scan, this, item && item->Folder ? *item->Folder : UnicodeString(),
                                      item && item->Name ? *item->Name : UnicodeString(), host && host->ShowHint(),
                                      host ? host->DateFormatIndex() : 0);
  // Kept above the window of the grid, which does not own it.
  TForm* top = nullptr;
  // Goes on to the end of the parent chain, so the outermost form wins over one nested inside it.
  for (TWinControl* p = Parent(); p; p = p->Parent())
    if (auto* f = dynamic_cast<TForm*>(p)) top = f;
  SelectItemsForm->SetPopupParent(top);
  selectItemsHiddenWithTab_ = false;
  SelectItemsForm->Show();
}

// Called from the form's OnClose or its destructor. The comparison keeps a late report by an old
// form from clearing the pointer to a newer one.
void TScanDrawGrid::SelectItemsFormGone(TfSelectItems* form) {
  if (SelectItemsForm == form) SelectItemsForm = nullptr;
  selectItemsHiddenWithTab_ = false;
}

void TScanDrawGrid::HideSelectItemsForm() {
  // A form that is already hidden does not set the flag, so ShowSelectItemsForm brings back only
  // what this method hid.
  if (!SelectItemsForm || !SelectItemsForm->Visible()) return;
  SelectItemsForm->Hide();
  selectItemsHiddenWithTab_ = true;
}

void TScanDrawGrid::ShowSelectItemsForm() {
  if (!SelectItemsForm || !selectItemsHiddenWithTab_) return;
  // Cleared before showing, so a second call does nothing until the form is hidden this way again.
  selectItemsHiddenWithTab_ = false;
  SelectItemsForm->Show();
}
