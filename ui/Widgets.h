// Layer internal: Qt widgets that hand their events to the control that owns them.
#pragma once
#include <QEnterEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QWidget>
#include <utility>
#include "ui/Controls.h"
#include "ui/QtBridge.h"

namespace ui {

TShiftState QtShift(Qt::KeyboardModifiers m, Qt::MouseButtons b = Qt::NoButton);
uint16_t QtKeyToVK(const QKeyEvent* e);
TMouseButton QtButton(Qt::MouseButton b);
// Runs program code called from a Qt event; exceptions go to the application's handler.
void GuardedCall(const std::function<void()>& f);
void NoteKeyState(uint16_t vk, bool down);

// The key a focused control took as its own shortcut on its press (0: none); its release then
// skips the form's key preview.
uint16_t& OwnShortcutKey();

// Paints running now (nested when a paint draws another widget); Update flushes only outside.
int& PaintDepth();
struct PaintScope {
  PaintScope() { ++PaintDepth(); }
  ~PaintScope() { --PaintDepth(); }
  PaintScope(const PaintScope&) = delete;
  PaintScope& operator=(const PaintScope&) = delete;
};

enum { kMouseDown = 0, kMouseUp = 1, kMouseMove = 2, kMouseDbl = 3, kMouseEnter = 4, kMouseLeave = 5 };

// Constructed first, so the Qt application exists before any widget.
struct QtAppGuard {
  QtAppGuard() { EnsureQtApp(); }
};

template <class Base>
class ZW : private QtAppGuard, public Base {
 public:
  template <class... A>
  explicit ZW(bool customPaint, A&&... a) : QtAppGuard(), Base(std::forward<A>(a)...), custom_(customPaint) {}
  TControl* ctl = nullptr;
  // Painting by the control (PaintWidget) rather than by the widget's own class.
  void SetCustomPaint(bool v) {
    custom_ = v;
    Base::update();
  }

 protected:
  // The control takes events until its destruction (or its owner's) begins.
  bool Live() const { return ctl && !ctl->Destroying(); }
  void paintEvent(QPaintEvent* e) override {
    if (!custom_ || !ctl) return Base::paintEvent(e);
    if (!Live()) return;
    PaintScope scope;
    QPainter p(this);
    GuardedCall([&] { ctl->PaintWidget(p); });
  }
  void mousePressEvent(QMouseEvent* e) override {
    Base::mousePressEvent(e);
    Mouse(kMouseDown, e);
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    Base::mouseReleaseEvent(e);
    Mouse(kMouseUp, e);
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    Base::mouseMoveEvent(e);
    Mouse(kMouseMove, e);
  }
  void mouseDoubleClickEvent(QMouseEvent* e) override {
    Base::mouseDoubleClickEvent(e);
    Mouse(kMouseDbl, e);
  }
  void enterEvent(QEnterEvent* e) override {
    Base::enterEvent(e);
    if (Live()) GuardedCall([&] { ctl->WidgetMouse(kMouseEnter, mbLeft, 0, 0, 0); });
  }
  void leaveEvent(QEvent* e) override {
    Base::leaveEvent(e);
    if (Live()) GuardedCall([&] { ctl->WidgetMouse(kMouseLeave, mbLeft, 0, 0, 0); });
  }
  void keyPressEvent(QKeyEvent* e) override { Key(true, e); }
  void keyReleaseEvent(QKeyEvent* e) override { Key(false, e); }
  void resizeEvent(QResizeEvent* e) override {
    Base::resizeEvent(e);
    if (Live() && Base::isWindow())
      GuardedCall([&] { ctl->WidgetResized(e->size().width(), e->size().height()); });
  }

 private:
  void Mouse(int kind, QMouseEvent* e) {
    if (!Live()) return;
    TShiftState s = QtShift(e->modifiers(), e->buttons() | e->button());
    QPoint pos = e->position().toPoint();
    // The innermost control with a menu takes the right button's release: passed on, it would
    // open each parent's menu in turn as the one before closed.
    const bool ownMenu = kind == kMouseUp && e->button() == Qt::RightButton && ctl->HasContextMenu();
    GuardedCall([&] { ctl->WidgetMouse(kind, QtButton(e->button()), s, pos.x(), pos.y()); });
    if (ownMenu) e->accept();
  }
  void Key(bool down, QKeyEvent* e) {
    if (ctl && !Live()) {
      e->accept();
      return;
    }
    auto* wc = dynamic_cast<TWinControl*>(ctl);
    const uint16_t vk = QtKeyToVK(e);
    uint16_t key = vk;
    if (!e->isAutoRepeat()) NoteKeyState(key, down);
    // A key without a virtual-key code (punctuation, accented letters) goes to the widget as
    // typed; a handler's key := 0 swallows the others.
    bool handled = false;
    if (wc && vk) GuardedCall([&] { handled = wc->WidgetKey(down, key, QtShift(e->modifiers())); });
    if (handled || (vk != 0 && key == 0)) {
      e->accept();
      return;
    }
    if (down) {
      e->accept();
      Base::keyPressEvent(e);
      // The widget's own editing shortcut (Ctrl+U, Ctrl+Delete in a text field) keeps its release.
      if (vk && vk != VK_SHIFT && vk != VK_CONTROL && vk != VK_MENU && e->isAccepted() &&
          (e->modifiers() & (Qt::ControlModifier | Qt::AltModifier)))
        OwnShortcutKey() = vk;
    } else {
      Base::keyReleaseEvent(e);
    }
    // As with window messages, a key goes to the focused control alone, never on to its parents.
    if (wc) e->accept();
  }
  bool custom_;
};

using ZWidget = ZW<QWidget>;

}  // namespace ui
