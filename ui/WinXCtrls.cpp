/*
 * Draws a ring of eight dots with one highlighted, and moves the highlight one dot on at each
 * timer tick. SetAnimate and the widget's show and hide events all lead to SyncTimer, which alone
 * starts and stops the timer. A tick only advances the frame and invalidates; Paint reads the
 * frame.
 */
#include "ui/WinXCtrls.h"

#include <QEvent>
#include <QTimer>
#include <cmath>

#include "ui/Widgets.h"

namespace ui {

// The animation's timer runs only while the indicator is on screen: a hidden one costs nothing.
struct TActivityIndicator::ShowWatch : QObject {
  explicit ShowWatch(TActivityIndicator* owner) : QObject(owner->Widget()), ai(owner) {}
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Show || e->type() == QEvent::Hide) ai->SyncTimer();
    // False lets the widget handle the event as usual.
    return false;
  }
  TActivityIndicator* ai;
};

TActivityIndicator::TActivityIndicator(TComponent* owner)
    : TWinControl(owner, new ZWidget(true)), timer_(new QTimer(widget_)) {
  static_cast<ZWidget*>(widget_)->ctl = this;
  SetBounds(0, 0, 32, 32);
  timer_->setInterval(100);
  QObject::connect(timer_, &QTimer::timeout, widget_, [this] {
    if (Destroying()) return;
    frame_ = (frame_ + 1) % 8;
    Invalidate();
  });
  widget_->installEventFilter(new ShowWatch(this));
}

void TActivityIndicator::SyncTimer() {
  const bool run = animate_ && !Destroying() && widget_->isVisible();
  // Starting a timer that already runs would restart its 100 ms interval and delay the next tick.
  if (run && !timer_->isActive()) timer_->start();
  if (!run) timer_->stop();
}

TActivityIndicator::~TActivityIndicator() = default;

void TActivityIndicator::SetAnimate(bool v) {
  if (v == animate_) return;
  animate_ = v;
  SyncTimer();
  Invalidate();
}

void TActivityIndicator::Paint(TCanvas& c) {
  if (!animate_) return;
  c.SetAntialias(true);
  const int r = std::min(Width(), Height()) / 2;
  // At 32 by 32, r is 16 and dot is 4, so the centres lie 12 pixels from (16, 16): the first at
  // (28, 16), the next at (24, 24).
  const int dot = std::max(2, r / 4);
  for (int k = 0; k < 8; ++k) {
    const double a = (k * 45.0) * 3.14159265358979 / 180.0;
    const int x = Width() / 2 + int(std::lround((r - dot) * std::cos(a)));
    const int y = Height() / 2 + int(std::lround((r - dot) * std::sin(a)));
    c.Brush()->SetColor(k == frame_ ? clHighlight : clBtnShadow);
    c.Pen()->SetStyle(psClear);
    c.Ellipse(x - dot / 2, y - dot / 2, x + dot / 2 + 1, y + dot / 2 + 1);
  }
}

void TActivityIndicator::AssignProperties(const TControl& src) {
  // The cast is unchecked, so src must be a TActivityIndicator.
  auto& s = static_cast<const TActivityIndicator&>(src);
  TWinControl::AssignProperties(src);
  SetAnimate(s.animate_);
}

}  // namespace ui
