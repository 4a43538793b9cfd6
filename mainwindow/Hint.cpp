/*
 * Shows one text window near the mouse, driven by two timers. Popup only prepares the text, size
 * and delay; the first tick of tShowHide places and shows the window, then gives the same timer
 * the display time. A tick that finds the window visible hides it. With fading on, tFadding raises
 * the alpha after showing and lowers it before closing. Leaving the window hides it early, and
 * moving over it restarts the display time.
 */
#include "mainwindow/Hint.h"

#include "foundation/ThemesKeys.h"

TfHint* fHint = nullptr;

namespace {
constexpr int kFadingInterval = 10;
// Fading in takes 27 steps (150 + 26 * 4 = 254, then capped at 255), about 270 ms; fading out
// takes 25 (200 - 24 * 7 = 32, then held at 30), about 250 ms.
constexpr uint8_t kFadeInStart = 150, kFadeOutStart = 200, kFadeFloor = 30;
constexpr int32_t kFadeInStep = 4, kFadeOutStep = -7;
}  // namespace

TfHint::TfHint(ui::TComponent* owner) : ui::TForm(owner) {
  SetName(u"fHint");
  SetBorderStyle(ui::bsNone);
  SetBorderIcons(0);
  SetFormStyle(ui::fsStayOnTop);
  SetNoActivate(true);
  SetPosition(ui::poDesigned);
  OnMouseLeave = [this](ui::TObject* s) { lTextMouseLeave(s); };

  pText = new ui::TPanel(this);
  pText->SetName(u"pText");
  pText->SetParent(this);
  pText->SetAlign(ui::alClient);
  pText->Margins()->SetBounds(10, 10, 10, 10);
  pText->SetBevelOuter(ui::bvNone);
  pText->SetShowCaption(false);
  pText->OnMouseLeave = [this](ui::TObject* s) { lTextMouseLeave(s); };
  pText->OnMouseMove = [this](ui::TObject* s, ui::TShiftState sh, int x, int y) { pTextMouseMove(s, sh, x, y); };

  imBAckground = new ui::TImage(this);
  imBAckground->SetName(u"imBAckground");
  imBAckground->SetParent(pText);
  imBAckground->SetAlign(ui::alClient);
  imBAckground->SetStretch(true);

  lText = new ui::TLabel(this);
  lText->SetName(u"lText");
  lText->SetParent(pText);
  lText->Margins()->SetBounds(10, 10, 10, 10);
  lText->SetAutoSize(true);
  lText->SetTransparent(true);
  lText->OnMouseDown = [this](ui::TObject* s, ui::TMouseButton b, ui::TShiftState sh, int x, int y) {
    lTextMouseDown(s, b, sh, x, y);
  };
  lText->OnMouseMove = [this](ui::TObject* s, ui::TShiftState sh, int x, int y) { pTextMouseMove(s, sh, x, y); };
  lText->OnMouseLeave = [this](ui::TObject* s) { lTextMouseLeave(s); };

  tShowHide = new ui::TTimer(this);
  tShowHide->SetName(u"tShowHide");
  tShowHide->SetEnabled(false);
  tShowHide->OnTimer = [this](ui::TObject* s) { tShowHideTimer(s); };
  tFadding = new ui::TTimer(this);
  tFadding->SetName(u"tFadding");
  tFadding->SetEnabled(false);
  tFadding->SetInterval(kFadingInterval);
  tFadding->OnTimer = [this](ui::TObject* s) { tFaddingTimer(s); };
}

TfHint::~TfHint() {
  // Cleared only while it still points here, so another registered hint is left alone.
  if (HintPopup == this) HintPopup = nullptr;
}

ui::TPoint TfHint::Mouse() const { return MousePosition ? MousePosition() : ui::MouseCursorPos(); }

void TfHint::Popup(const UnicodeString& text, const ui::TRect* bounds, int32_t offset, uint32_t showDelay,
                   uint32_t displayTime, bool fade) {
  tShowHide->SetInterval(showDelay);
  tShowHide->SetEnabled(true);
  if (bounds) {
    boundsLeft_ = bounds->Left, boundsTop_ = bounds->Top;
    boundsRight_ = bounds->Right, boundsBottom_ = bounds->Bottom;
  } else {
    // An empty rectangle stands for "no limits" when the timer places the window.
    boundsLeft_ = boundsTop_ = boundsRight_ = boundsBottom_ = 0;
  }
  offset_ = offset;
  displayTime_ = displayTime;
  fade_ = fade;
  if (!fade_) {
    // A fade left running from an earlier hint would go on changing the alpha and could close this
    // one.
    tFadding->SetEnabled(false);
    SetAlphaBlend(false, AlphaBlendValue());
  }

  ApplyCellHintBorderStyle(pText);
  // Before a theme is loaded its font is name- and size-less and its colours equal: keep ours.
  if (ThemeValues.DefaultFont != TFontSpec{})
    ApplyFontSpec(Font(), ThemeValues.DefaultFont, FONT_PART_NAME | FONT_PART_SIZE | FONT_PART_STYLE, 1.0f);
  // Copied before the label's colour is set, which the copy would replace, and before AdjustSize,
  // which measures with this font.
  lText->Font()->Assign(*Font());
  const bool themed = ThemeValues.ColorCellHintBack != ThemeValues.ColorCellHintFont;
  pText->SetColor(themed ? ThemeValues.ColorCellHintBack : ui::clInfoBk);
  lText->Font()->SetColor(themed ? ThemeValues.ColorCellHintFont : ui::clInfoText);

  lText->SetCaption(text);
  lText->AdjustSize();
  lText->SetBounds(lText->Margins()->Left(), lText->Margins()->Top(), lText->Width(), lText->Height());
  // The margins are added around the measured label: with 10 on each side, a 200 by 16 label gives
  // a 220 by 36 window.
  SetBounds(Left(), Top(), lText->Width() + lText->Margins()->Left() + lText->Margins()->Right(),
            lText->Height() + lText->Margins()->Top() + lText->Margins()->Bottom());
}

// Drops a hint still waiting for its delay; it neither closes a visible window nor stops a running
// fade.
void TfHint::CancelPopup() { tShowHide->SetEnabled(false); }

void TfHint::HideHint() {
  if (fade_) {
    // Starts from 200 even when the fade-in was cut short; tFaddingTimer closes the window at the
    // end.
    SetAlphaBlend(true, kFadeOutStart);
    fadingStep_ = kFadeOutStep;
    tFadding->SetEnabled(true);
    tShowHide->SetInterval(displayTime_);
  } else {
    tShowHide->SetEnabled(false);
    Close();
  }
}

void TfHint::tShowHideTimer(ui::TObject*) {
  // One timer serves both phases, so visibility tells whether the delay or the display time has
  // run out.
  if (Visible()) {
    HideHint();
    return;
  }
  const ui::TPoint m = Mouse();
  int32_t left = m.X - Width() / 2;
  int32_t top = m.Y + offset_;
  // With the mouse at 500 and a width of 220, left is 390; a right bound of 600 moves it to 380.
  // The far edges are checked last, so they win when the window is larger than the bounds.
  if (boundsRight_ != boundsLeft_ || boundsBottom_ != boundsTop_) {
    if (top < boundsTop_) top = boundsTop_;
    if (left < boundsLeft_) left = boundsLeft_;
    if (top + Height() > boundsBottom_) top = boundsBottom_ - Height();
    if (left + Width() > boundsRight_) left = boundsRight_ - Width();
  }
  SetBounds(left, top, Width(), Height());
  Show();
  tShowHide->SetInterval(displayTime_);
  if (fade_) {
    SetAlphaBlend(true, kFadeInStart);
    fadingStep_ = kFadeInStep;
    tFadding->SetEnabled(true);
  }
}

void TfHint::tFaddingTimer(ui::TObject*) {
  // Computed wider than the 8-bit alpha, so a step past either end can be clamped instead of
  // wrapping round.
  int32_t alpha = int32_t(AlphaBlendValue()) + fadingStep_;
  if (fadingStep_ > 0) {
    if (alpha >= 255) {
      alpha = 255;
      tFadding->SetEnabled(false);
    }
    SetAlphaBlend(true, uint8_t(alpha));
  } else {
    bool done = false;
    if (alpha <= kFadeFloor) {
      alpha = kFadeFloor;
      done = true;
    }
    SetAlphaBlend(true, uint8_t(alpha));
    if (done) {
      // Stopped before closing, so no further step touches the hidden window.
      tFadding->SetEnabled(false);
      Close();
    }
  }
}

void TfHint::pTextMouseMove(ui::TObject*, ui::TShiftState shift, int x, int y) {
  // Passing through 0 makes the interval really change, which starts the count again.
  tShowHide->SetInterval(0);
  tShowHide->SetInterval(displayTime_);
  // The coordinates are relative to a control that moves with the window, so the distance from the
  // press point is the shift: pressed at 5 and now at 12 moves it 7 right.
  if (shift & ui::ssLeft) SetBounds(Left() + x - mouseDownX_, Top() + y - mouseDownY_, Width(), Height());
}

void TfHint::lTextMouseDown(ui::TObject*, ui::TMouseButton, ui::TShiftState, int x, int y) {
  mouseDownX_ = x;
  mouseDownY_ = y;
}

void TfHint::lTextMouseLeave(ui::TObject*) {
  // Without this check, a leave arriving after the close would start a fade on a hidden window.
  if (Visible()) HideHint();
}
