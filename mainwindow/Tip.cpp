/*
 * Builds and shows a modeless tip window, and maps tip kinds to their text, picture and settings
 * countdown. The constructor creates the components, applies theme and texts, then shows the form
 * or leaves that to the tShow timer; FormShow fits the label, panel and window height to the text.
 * The user's choices are written back in FormClose through the two pointers given at construction,
 * so their targets must outlive the window.
 */
#include "mainwindow/Tip.h"

#include <algorithm>

#include "foundation/Lang.h"
#include "foundation/ThemesKeys.h"
#include "settings/RegistrySettings.h"

namespace {

constexpr int kPicture = 160;

// Kind 3 has no entry, so look-ups compare the Kind field and do not use the array position: kind
// 4 sits at index 3.
const TTipKind kTips[] = {
    {0, 11910, 0}, {1, 11911, 1}, {2, 11912, 2}, {4, 11914, 4}, {5, 11915, 5},
};

// The tips' pictures: a plain drawing per kind (a light card with the kind's mark).
void DrawTipPictures(ui::TImageList* list) {
  // The position here is the picture index stored in kTips. Index 3 is drawn as well, though no
  // kind uses it, which keeps 4 and 5 in place.
  static const ui::TColor kColors[] = {0xC08040, 0x40A060, 0x3090D0, 0x808080, 0xA06090, 0x5070C0};
  for (int i = 0; i < 6; ++i) {
    ui::TBitmap b(kPicture, kPicture);
    ui::TCanvas* c = b.Canvas();
    c->SetAntialias(true);
    c->Brush()->SetColor(ui::clWhite);
    c->FillRect(ui::Rect(0, 0, kPicture, kPicture));
    c->Brush()->SetColor(kColors[i]);
    c->Pen()->SetColor(kColors[i]);
    c->Ellipse(20, 20, kPicture - 20, kPicture - 20);
    c->Brush()->SetColor(ui::clWhite);
    c->Pen()->SetColor(ui::clWhite);
    c->Rectangle(72, 70, 88, 120);
    c->Ellipse(71, 44, 89, 62);
    list->Add(&b, nullptr);
  }
}

void DrawTipIcon(ui::TImage* image) {
  ui::TBitmap b(47, 47);
  ui::TCanvas* c = b.Canvas();
  c->SetAntialias(true);
  c->Brush()->SetColor(0xD08030);
  c->Pen()->SetColor(0xD08030);
  c->Ellipse(0, 0, 47, 47);
  c->Brush()->SetColor(ui::clWhite);
  c->Pen()->SetColor(ui::clWhite);
  c->Rectangle(20, 19, 27, 38);
  c->Ellipse(19, 8, 28, 16);
  image->Picture()->Assign(&b);
}

}  // namespace

const TTipKind* FindTipKind(int32_t kind) {
  for (const TTipKind& t : kTips)
    if (t.Kind == kind) return &t;
  return nullptr;
}

// Gives the address of the live settings field, so the form's later write of -1 changes the
// setting itself. A new kind needs a case here as well as a row in kTips.
int32_t* TipCountdown(int32_t kind) {
  TRegistrySettings& r = RegistrySettings;
  switch (kind) {
    case 0: return &r.TipOnStarting1;
    case 1: return &r.TipOn1stDoublon;
    case 2: return &r.TipMinMaxPanels;
    case 4: return &r.TipClicTabSearch;
    case 5: return &r.TipMoveCell;
    default: return nullptr;
  }
}

UnicodeString TipText(int32_t kind) {
  const TTipKind* t = FindTipKind(kind);
  if (!t) return {};
  // This text takes an argument, which is itself a language text fetched with an empty argument.
  if (kind == 4) return LangTextP(t->TextId, LangTextP(10220, u""));
  return LangText(t->TextId);
}

TfTip::TfTip(ui::TComponent* owner, const UnicodeString& text, int32_t* countdown, ui::TCheckBox* showHint,
             int32_t picture, uint32_t delayMs)
    : ui::TForm(owner), countdown_(countdown), showHint_(showHint), text_(text) {
  BuildComponents();
  // The theme's font and colours.
  if (ThemeValues.DefaultFont != TFontSpec{}) ApplyFontSpec(Font(), ThemeValues.DefaultFont, FONT_PART_ALL, 1.0f);
  // Text in the colour of its background could not be read, so an equal pair, for instance both
  // still 0, is skipped and the controls keep their own colours. The bottom pair follows the same
  // rule.
  if (ThemeValues.ColorMsgBoxTopBack != ThemeValues.ColorMsgBoxTopFont) {
    pTop->SetColor(ThemeValues.ColorMsgBoxTopBack);
    pTop->Font()->SetColor(ThemeValues.ColorMsgBoxTopFont);
  }
  if (ThemeValues.ColorMsgBoxBottomBack != ThemeValues.ColorMsgBoxBottomFont) {
    SetColor(ThemeValues.ColorMsgBoxBottomBack);
    Font()->SetColor(ThemeValues.ColorMsgBoxBottomFont);
  }
  // The tip's picture, when it has one.
  if (picture != -1 && picture >= 0 && picture < ilTip->Count()) {
    ui::TBitmap b(kPicture, kPicture);
    ilTip->Draw(b.Canvas(), 0, 0, picture);
    imTip->Picture()->Assign(&b);
    // FormShow reads this visibility to choose the label's width, so it must be settled before the
    // form is shown.
    imTip->SetVisible(true);
  }
  // Each box only where there is something for it to set.
  cbDoNotShowThisTipAgain->SetVisible(countdown_ != nullptr);
  cbShowDoNotShowAnyHintAgain->SetVisible(showHint_ != nullptr);
  // Texts.
  SetCaption(LangText(105));
  cbDoNotShowThisTipAgain->SetCaption(LangText(11906));
  cbShowDoNotShowAnyHintAgain->SetCaption(LangText(11908));
  bOk->SetCaption(LangText(123));
  // Shown after the delay, or at once.
  if (delayMs > 0) {
    tShow->SetInterval(delayMs);
    tShow->SetEnabled(true);
  } else {
    // Comes last, since FormShow measures the text with the font and picture set above.
    Show();
  }
}

// Must run before the rest of the constructor: the component pointers have no value until they are
// assigned here.
void TfTip::BuildComponents() {
  SetName(u"fTip");
  SetBorderStyle(ui::bsDialog);
  SetFormStyle(ui::fsStayOnTop);
  SetPosition(ui::poMainFormCenter);
  SetBounds(0, 0, 560, 260);
  OnShow = [this](ui::TObject* s) { FormShow(s); };
  OnClose = [this](ui::TObject* s, ui::TCloseAction& a) { FormClose(s, a); };

  pTop = new ui::TPanel(this);
  pTop->SetName(u"pTop");
  pTop->SetParent(this);
  pTop->SetBounds(0, 0, 560, 185);
  pTop->SetAlign(ui::alTop);
  pTop->SetBevelOuter(ui::bvNone);
  pTop->SetShowCaption(false);

  imIconTip = new ui::TImage(this);
  imIconTip->SetName(u"imIconTip");
  imIconTip->SetParent(pTop);
  imIconTip->SetBounds(16, 16, 47, 47);
  DrawTipIcon(imIconTip);

  lInfo = new ui::TLabel(this);
  lInfo->SetName(u"lInfo");
  lInfo->SetParent(pTop);
  lInfo->SetBounds(80, 16, 280, 20);
  lInfo->SetWordWrap(true);
  lInfo->SetAutoSize(true);
  lInfo->SetTransparent(true);

  imTip = new ui::TImage(this);
  imTip->SetName(u"imTip");
  imTip->SetParent(pTop);
  // With kPicture at 160 the left edge is 560 - 160 - 12 = 388.
  imTip->SetBounds(560 - kPicture - 12, 12, kPicture, kPicture);
  imTip->SetAnchors(ui::akTop | ui::akRight);
  imTip->SetVisible(false);

  bOk = new ui::TButton(this);
  bOk->SetName(u"bOk");
  bOk->SetParent(this);
  bOk->SetBounds(560 - 100 - 12, 185 + 24, 100, 28);
  bOk->SetAnchors(ui::akRight | ui::akBottom);
  bOk->SetDefault(true);
  bOk->OnClick = [this](ui::TObject* s) { bOkClick(s); };

  cbDoNotShowThisTipAgain = new ui::TCheckBox(this);
  cbDoNotShowThisTipAgain->SetName(u"cbDoNotShowThisTipAgain");
  cbDoNotShowThisTipAgain->SetParent(this);
  cbDoNotShowThisTipAgain->SetBounds(16, 185 + 10, 400, 20);
  cbDoNotShowThisTipAgain->SetAnchors(ui::akLeft | ui::akBottom);

  cbShowDoNotShowAnyHintAgain = new ui::TCheckBox(this);
  cbShowDoNotShowAnyHintAgain->SetName(u"cbShowDoNotShowAnyHintAgain");
  cbShowDoNotShowAnyHintAgain->SetParent(this);
  cbShowDoNotShowAnyHintAgain->SetBounds(16, 185 + 36, 400, 20);
  cbShowDoNotShowAnyHintAgain->SetAnchors(ui::akLeft | ui::akBottom);

  ilTip = new ui::TImageList(this, kPicture, kPicture);
  ilTip->SetName(u"ilTip");
  DrawTipPictures(ilTip);

  tShow = new ui::TTimer(this);
  tShow->SetName(u"tShow");
  // Off until the constructor finds a delay, so a window shown at once gets no second Show from
  // the timer.
  tShow->SetEnabled(false);
  tShow->OnTimer = [this](ui::TObject* s) { tShowTimer(s); };

  bhTip = new ui::TBalloonHint(this);
  bhTip->SetName(u"bhTip");
}

void TfTip::FormShow(ui::TObject*) {
  // The label wraps at the room left of the picture.
  const int right = imTip->Visible() ? imTip->Left() : Width();
  // An auto-sized wrapping label measures its text at the width it has: text first, then width.
  lInfo->SetCaption(text_);
  // With a picture at 388 and the label at 80, the text gets 388 - 80 - 15 = 293 pixels; with no
  // picture and a form 560 wide it gets 465. The lower bound keeps the width positive.
  lInfo->SetWidth(std::max(1, right - lInfo->Left() - 15));
  lInfo->AdjustSize();
  // The top panel and the form grow to keep 20 pixels under the text.
  const int bottom = lInfo->Top() + lInfo->Height();
  // The panel only grows. A label ending at 216 in a panel 185 high gives grow = 216 + 20 - 185 =
  // 51, so the panel becomes 236 and a form of 260 becomes 311. A short text leaves both as built.
  if (pTop->Height() - bottom < 20) {
    const int grow = bottom + 20 - pTop->Height();
    pTop->SetHeight(bottom + 20);
    SetHeight(Height() + grow);
  }
  // The picture centred in the top panel.
  imTip->SetTop((pTop->Height() - imTip->Height()) / 2);
}

void TfTip::FormClose(ui::TObject*, ui::TCloseAction& action) {
  // Unticked, the box leaves the count as it was.
  if (countdown_ && cbDoNotShowThisTipAgain->Checked()) *countdown_ = -1;
  // The box here means hide and the main window's means show, hence the negation. It is copied at
  // each close, so an unticked box sets the other one to checked.
  if (showHint_) showHint_->SetChecked(!cbShowDoNotShowAnyHintAgain->Checked());
  action = ui::caFree;
}

void TfTip::bOkClick(ui::TObject*) { Close(); }

void TfTip::tShowTimer(ui::TObject*) {
  // The timer would otherwise fire again after each interval and call Show once more.
  tShow->SetEnabled(false);
  Show();
}
