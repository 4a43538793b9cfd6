/*
 * Builds and runs the header of one search in the tab bar: background, caption, close button, thin
 * progress bar and popup menu. Clicks are passed on to the search or its list, which decide what
 * happens; the header itself only changes its look. The Selected flag is the lasting state, and
 * hovering merely paints over it until RestoreLook brings the right look back. RefreshCaption sets
 * the widths from the caption, so it has to run after the text or its font changes.
 */
#include "scan/ScanTab.h"

#include "foundation/Lang.h"
#include "foundation/ThemesDraw.h"
#include "foundation/ThemesKeys.h"
#include "scan/GroupPool.h"
#include "scan/Scan.h"
#include "scan/ScanList.h"
#include "ui/ImgList.h"

using namespace ui;

namespace {

UnicodeString TextOr(int32_t id, const char16_t* fallback) {
  UnicodeString t = LangText(id);
  return t.empty() ? UnicodeString(fallback) : t;
}

// A header without a search counts as not closable.
bool IsClosable(TScan* s) { return s && s->IsScanOver(true); }

}  // namespace

// A missing list or a failed lookup clears the picture instead of leaving the previous one in
// place.
void AssignListPicture(TImage* image, TImageList* list, int index) {
  if (!image) return;
  TBitmap b;
  if (list && list->GetBitmap(index, &b))
    image->Picture()->Assign(&b);
  else
    image->Picture()->Assign(static_cast<const TGraphic*>(nullptr));
  image->Invalidate();
}

TScanTab::TScanTab(TScan* search, TWinControl* tabBar, int32_t searchNumber)
    : TPanel(nullptr), SearchNumber(searchNumber), Search(search) {
  SetName(u"ScanTab" + IntToStr(searchNumber));
  SetBevelInner(bvNone);
  SetBevelKind(bkNone);
  SetBevelOuter(bvNone);
  SetShowCaption(false);
  // A scale of zero or less is taken as 1, which keeps the division below valid.
  const float scale = ScreenScaleFactor > 0 ? ScreenScaleFactor : 1.0f;
  // The bar's height is brought back to unscaled units: 60 at a scale of 1.5 gives 40.
  SetHeight(tabBar ? int(float(tabBar->Height()) / scale) : 0);
  SetParentFont(true);
  SetParentBackground(false);
  SetParent(tabBar);

  // Shared by the background and the caption lying on it, so the hover look holds while the mouse
  // passes from one to the other.
  const auto enter = [this](TObject*) { SetBackground(2); };
  const auto leave = [this](TObject*) { RestoreLook(); };

  imBackground = new TImage(this);
  imBackground->SetParent(this);
  imBackground->SetAlign(alClient);
  imBackground->SetAutoSize(false);
  imBackground->SetProportional(false);
  imBackground->SetStretch(true);
  imBackground->OnClick = [this](TObject*) { BackgroundClick(); };
  imBackground->OnMouseEnter = enter;
  imBackground->OnMouseLeave = leave;

  lCaption = new TLabel(this);
  lCaption->SetTop(CaptionTop);
  lCaption->SetLeft(10);
  lCaption->Font()->SetSize(FontSize);
  lCaption->SetAutoSize(true);
  lCaption->SetTransparent(true);
  lCaption->OnClick = [this](TObject*) { BackgroundClick(); };
  lCaption->OnMouseEnter = enter;
  lCaption->OnMouseLeave = leave;
  lCaption->SetParent(this);

  imClose = new TImage(this);
  imClose->SetTop(int(scale * 5.0f));
  TImageList* closeList = ThemeValues.ScanTabCloseImages.get();
  imClose->SetWidth(closeList ? closeList->Width() : 18);
  imClose->SetHeight(closeList ? closeList->Height() : 18);
  imClose->OnClick = [this](TObject*) {
    if (Search) Search->RequestClose();
  };
  // The button covers part of the background, so it has to keep the tab's hover look as well as
  // change its own icon.
  imClose->OnMouseEnter = [this](TObject*) {
    SetCloseIcon(1);
    SetBackground(2);
  };
  imClose->OnMouseLeave = [this](TObject*) {
    SetCloseIcon(0);
    RestoreLook();
  };
  imClose->OnMouseDown = [this](TObject*, TMouseButton b, TShiftState, int, int) {
    if (b == mbLeft) SetCloseIcon(2);
  };
  imClose->OnMouseUp = [this](TObject*, TMouseButton b, TShiftState, int, int) {
    if (b != mbLeft) return;
    SetCloseIcon(1);
    RestoreLook();
  };
  imClose->SetParent(this);
  SetCloseIcon(0);

  pProgress = new TPanel(this);
  pProgress->SetHeight(2);
  pProgress->SetBevelOuter(bvNone);
  pProgress->SetCaption(u"");
  pProgress->SetShowCaption(false);
  pProgress->SetAlign(alBottom);
  pProgress->SetParent(this);
  shProgress = new TShape(pProgress);
  shProgress->SetAlign(alLeft);
  shProgress->SetWidth(0);
  shProgress->SetParent(pProgress);

  pmTab = new TPopupMenu(this);
  pmTab->SetAutoHotkeys(true);
  pmTab->OnPopup = [this](TObject*) { RefreshMenu(); };
  // The menu items belong to the background image, not to the menu that lists them; the destructor
  // depends on this when it deletes them itself.
  miClose = new TMenuItem(imBackground);
  miClose->OnClick = [this](TObject*) {
    if (Search) Search->RequestClose();
  };
  miStop = new TMenuItem(imBackground);
  miStop->OnClick = [this](TObject*) {
    if (Search) Search->Stop(false);
  };
  miCloseCompleted = new TMenuItem(imBackground);
  miCloseCompleted->OnClick = [this](TObject*) {
    // The list may free this header: the closing runs after the menu is done with it.
    if (Search && Search->List) Search->List->PostCloseCompleted();
  };
  miPause = new TMenuItem(imBackground);
  miPause->OnClick = [this](TObject*) {
    if (Search) Search->TogglePause();
  };
  for (TMenuItem* m : {miClose, miStop, miCloseCompleted, miPause}) pmTab->Items()->Add(m);
  SetPopupMenu(pmTab);
  imBackground->SetPopupMenu(pmTab);
  lCaption->SetPopupMenu(pmTab);
}

TScanTab::~TScanTab() {
  // The menu is detached before anything is deleted; the remaining components go last, in
  // DestroyComponents.
  SetPopupMenu(nullptr);
  // The items (owned by the background image) leave the menu first, then the menu goes.
  for (TMenuItem* m : {miPause, miCloseCompleted, miStop, miClose}) delete m;
  delete pmTab;
  pmTab = nullptr;
  DestroyComponents();
}

// Picture 0 is the normal look, 1 the selected one and 2 the hovered one.
void TScanTab::SetBackground(int index) {
  AssignListPicture(imBackground, ThemeValues.ScanTabImages.get(), index);
  Repaint();
}

// Picture 0 is the idle button, 1 the hovered one and 2 the pressed one.
void TScanTab::SetCloseIcon(int index) { AssignListPicture(imClose, ThemeValues.ScanTabCloseImages.get(), index); }

// Asks the list to show the search; the header does not mark itself as selected here.
void TScanTab::BackgroundClick() {
  if (Search && Search->List) Search->List->ShowScan(Search);
}

void TScanTab::Select() {
  Selected = true;
  SetBackground(1);
  lCaption->Font()->SetColor(ThemeValues.ColorTabSelectedFont);
}

void TScanTab::Unselect() {
  Selected = false;
  SetBackground(0);
  lCaption->Font()->SetColor(ThemeValues.ColorTabNotSelectedFont);
}

// Hovering does not touch Selected, so running Select or Unselect again is enough to undo it.
void TScanTab::RestoreLook() {
  const bool was = Selected;
  if (was)
    Select();
  else
    Unselect();
}

// The percentage is kept because RefreshCaption needs it when the tab changes width. At 45 percent
// of 160 pixels the bar is 72 wide; the product is made in 64 bits.
void TScanTab::SetProgress(int32_t percent) {
  Progress = percent;
  shProgress->SetWidth(int(int64_t(percent) * pProgress->Width() / 100));
}

void TScanTab::ApplyTheme() {
  RestoreLook();
  SetCloseIcon(0);
  RestoreLook();
  lCaption->Font()->SetSize(FontSize);
  ApplyFontSpec(lCaption->Font(), ThemeValues.TabFont, FONT_PART_NAME | FONT_PART_SIZE | FONT_PART_STYLE, 1.0f);
  shProgress->SetBrushColor(ThemeValues.ColorProgressTab);
  shProgress->Pen()->SetColor(ThemeValues.ColorProgressTab);
  shProgress->Invalidate();
  // These fonts need the caption placed higher. The top is always counted from CaptionTop, so
  // repeated theme changes do not add up.
  if (ThemeValues.TabFont.Name == u"Segoe Print")
    lCaption->SetTop(CaptionTop - 3);
  else if (ThemeValues.DefaultFont.Name == u"Comic Sans MS" || ThemeValues.DefaultFont.Name == u"Monotype Corsiva")
    lCaption->SetTop(CaptionTop - 1);
  else
    lCaption->SetTop(CaptionTop);
}

// The number brings its own leading blank and replaces the mark %0%. A translation without the
// mark is shown as it is, without the number.
UnicodeString TScanTab::GetCaption() const {
  UnicodeString text = TextOr(10220, u"Result %0%");
  const UnicodeString number = u" [" + IntToStr(SearchNumber) + u"]";
  const size_t at = text.find(u"%0%");
  if (at != UnicodeString::npos) text.replace(at, 3, number);
  return text;
}

// The order matters: the caption is measured, then the close button placed, then the tab sized,
// and the bar last from the new width. A caption 80 wide at 10 puts a button of 18 at 100 and
// makes the tab 120 wide.
void TScanTab::RefreshCaption() {
  lCaption->SetCaption(GetCaption());
  lCaption->AdjustSize();
  imClose->SetLeft(lCaption->Left() + lCaption->Width() + 10);
  SetWidth(imClose->Left() + imClose->Width() + 2);
  shProgress->SetWidth(int(int64_t(pProgress->Width()) * Progress / 100));
}

// Runs each time the menu opens, so texts and visible items match the language and the state of
// that moment.
void TScanTab::RefreshMenu() {
  miClose->SetCaption(TextOr(11195, u"Close"));
  miStop->SetCaption(TextOr(11196, u"Stop the search"));
  miCloseCompleted->SetCaption(TextOr(11199, u"Close all the completed searches"));
  const bool closable = IsClosable(Search);
  const int32_t state = Search ? Search->GetScanStatus() : ssWaitingRun;
  miClose->SetVisible(closable);
  miStop->SetVisible(state == ssRun || state == ssPause);
  const int32_t others = Search && Search->List ? Search->List->CountClosable() : 0;
  // If the only closable search is this one, the Close item already covers it; the entry appears
  // for two or more, or for one that is another search.
  miCloseCompleted->SetVisible(others > 1 || (others == 1 && !closable));
  // One item serves for both pausing and restarting, since its handler toggles; only its text
  // follows the state.
  if (state == ssRun) {
    miPause->SetCaption(TextOr(11197, u"Pause the search"));
    miPause->SetVisible(true);
  } else if (state == ssPause) {
    miPause->SetCaption(TextOr(11198, u"Restart the search"));
    miPause->SetVisible(true);
  } else {
    miPause->SetVisible(false);
  }
}
