/*
 * Turns a bar and a cursor shape into a slider that can rest only on fixed notches. The
 * constructor computes the notch heights from the bar once, and position_ is an index into them;
 * dragging, stepping and setting an index change that index and then let PlaceCursor move the
 * shape. Colours go through Paint, which takes the cursor's Enabled flag as the state of the whole
 * slider. The mouse handlers capture the object, so it must outlive their use.
 */
#include "mainwindow/SensibilitySlider.h"

#include <cstdlib>

#include "foundation/HslColor.h"

namespace {

ui::TColor Darken(ui::TColor c, float d) { return ui::TColor(AdjustColor(uint32_t(ui::ColorToRGB(c)), d, 0.0f, 0.0f)); }

}  // namespace

TSensibilitySlider::TSensibilitySlider(ui::TShape* bar, ui::TShape* cursor, ui::TLabel* rollover,
                                       int32_t notchCount)
    : rollover_(rollover), bar_(bar), cursor_(cursor), notchCount_(notchCount < 2 ? 2 : notchCount) {
  const int32_t t = bar_->Top();
  // At least two notches are guaranteed, so the divisor is never 0. With Top 10, Height 124 and 7
  // notches the step is 20 and the notches lie at 10, 30, up to 130.
  const float step = (float(bar_->Height()) - 4.0f) / float(notchCount_ - 1);
  notches_.resize(size_t(notchCount_));
  for (int32_t i = 0; i < notchCount_; ++i) notches_[size_t(i)] = int32_t(float(t) + float(i) * step);
  position_ = notchCount_ / 2;
  PlaceCursor();
  cursor_->OnMouseEnter = [this](ui::TObject* s) { OnCursorMouseEnter(s); };
  cursor_->OnMouseLeave = [this](ui::TObject* s) { OnCursorMouseLeave(s); };
  BuildMarks();
}

TSensibilitySlider::~TSensibilitySlider() {
  cursor_->OnMouseEnter = nullptr;
  cursor_->OnMouseLeave = nullptr;
  for (ui::TShape* m : marks_) delete m;
}

void TSensibilitySlider::BuildMarks() {
  constexpr int32_t kMarkWidth = 8, kMarkHeight = 2, kGap = 8;
  ui::TWinControl* parent = bar_->Parent();
  ui::TComponent* owner = parent;
  for (int32_t p : notches_) {
    for (int side = 0; side < 2; ++side) {
      auto* m = new ui::TShape(owner);
      m->SetParent(parent);
      const int32_t left = side == 0 ? bar_->Left() - kGap - kMarkWidth : bar_->Left() + bar_->Width() + kGap;
      m->SetBounds(left, p + 1, kMarkWidth, kMarkHeight);
      m->OnMouseEnter = [this](ui::TObject* s) { OnMarkMouseEnter(s); };
      marks_.push_back(m);
    }
  }
  // The marks were created after the cursor and would otherwise cover it where they overlap.
  cursor_->BringToFront();
}

void TSensibilitySlider::PlaceCursor() {
  // Centres the cursor on the marks, which start at notch + 1 and are 2 high: for notch 30 and a
  // cursor 12 high, Top is 26 and the middle 32.
  cursor_->SetTop(notches_[size_t(position_)] - cursor_->Height() / 2 + 2);
}

void TSensibilitySlider::SetColors(ui::TColor cursor, ui::TColor bar, ui::TColor disabled) {
  cursorColor_ = cursor;
  barColor_ = bar;
  disabledColor_ = disabled;
  Paint();
}

void TSensibilitySlider::SetEnabled(bool on) {
  cursor_->SetEnabled(on);
  bar_->SetEnabled(on);
  Paint();
}

void TSensibilitySlider::Paint() {
  const bool enabled = cursor_->Enabled();
  cursor_->SetBrushColor(enabled ? cursorColor_ : Darken(barColor_, -0.1f));
  bar_->SetBrushColor(enabled ? barColor_ : disabledColor_);
  for (ui::TShape* m : marks_) {
    // The bar's pen and brush are copied after its own colour is set; then only the mark's colour
    // is replaced.
    m->AssignPen(*bar_->Pen());
    m->AssignBrush(*bar_->Brush());
    m->SetBrushColor(enabled ? Darken(barColor_, -0.05f) : disabledColor_);
  }
}

void TSensibilitySlider::SetIndex(int32_t index) {
  if (index < 0 || index >= notchCount_) return;
  position_ = index;
  PlaceCursor();
}

void TSensibilitySlider::DragTo(ui::TShiftState shift, int32_t y) {
  if (!(shift & ui::ssLeft)) return;
  if (y < bar_->Top() || y > bar_->Top() + bar_->Height()) return;
  // Snaps within 2 pixels of a notch: with notches at 10 and 30, y = 12 selects the first, while y
  // = 20 keeps the current position.
  for (int32_t i = 0; i < notchCount_; ++i)
    if (std::abs(y - notches_[size_t(i)]) <= 2) {
      position_ = i;
      break;
    }
  PlaceCursor();
}

void TSensibilitySlider::StepToward(int32_t y) {
  const int32_t p = notches_[size_t(position_)];
  // The end checks keep position_ a valid index, and a y exactly on the current notch moves
  // nothing.
  if (p < y && position_ < notchCount_ - 1) ++position_;
  else if (p > y && position_ > 0) --position_;
  PlaceCursor();
}

void TSensibilitySlider::OnCursorMouseEnter(ui::TObject*) {
  if (!cursor_->Enabled()) return;
  cursor_->SetBrushColor(Darken(cursorColor_, -0.05f));
  if (rollover_) rollover_->SetTransparent(false);
}

void TSensibilitySlider::OnCursorMouseLeave(ui::TObject*) {
  // A disabled cursor keeps the colour that Paint gave it.
  if (cursor_->Enabled()) cursor_->SetBrushColor(cursorColor_);
}

void TSensibilitySlider::OnMarkMouseEnter(ui::TObject*) {
  if (rollover_) rollover_->SetTransparent(false);
}
