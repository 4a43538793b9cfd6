/*
 * Puts forms, the application loop, screen, clipboard and scroll box on top of Qt widgets. Events
 * reach a widget subclass, which passes them through GuardedCall to its control, so an exception
 * in a handler ends in TApplication::HandleException and not inside Qt. Run and ShowModal both
 * loop over HandleMessage, which serves the platform queue and Qt's events and then deletes the
 * forms that were released. Forms register with Screen when built and leave both Screen and
 * Application when destroyed. Much of the code calls EnsureQtApp first, so the QApplication comes
 * into being on first need.
 */
#include "ui/Forms.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QEventLoop>
#include <QMessageBox>
#include <QPointer>
#include <QClipboard>
#include <QCursor>
#include <QIcon>
#include <QVariant>
#include <QScreen>
#include <QScrollBar>
#include <QSocketNotifier>
#include <unistd.h>
#include <QWheelEvent>
#include <QWindow>
#include <QStyle>
#include <bitset>
#include <QTimer>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "platform/instance.h"
#include "ui/QtBridge.h"
#include "ui/TextMeasure.h"
#include "ui/StdCtrls.h"
#include "ui/Widgets.h"

namespace ui {

static TApplication gApplication;
TApplication* Application = &gApplication;
static TScreen gScreen;
TScreen* Screen = &gScreen;

// ---- Qt application and event helpers

static void InstallQueueHook() {
  // The hook only posts a queued call, so messages are drained later from the event loop and not
  // inside the code that woke the queue. Without an application object there is no loop to post to
  // and the wake is dropped.
  platform::SetQueueWakeHook([] {
    if (QCoreApplication* app = QCoreApplication::instance())
      QMetaObject::invokeMethod(app, [] { platform::DrainMessageQueue(); }, Qt::QueuedConnection);
  });
}

// A function-local static is built on first use, so the list is ready however early it is asked
// for.
static std::vector<std::string>& ToolkitArguments() {
  static std::vector<std::string> args;
  return args;
}

// Creates the QApplication once; later calls return at the first test. Toolkit arguments are read
// only here, so SetToolkitArguments has no effect after the first call.
void EnsureQtApp() {
  if (QCoreApplication::instance()) return;
  // Without any display the program still runs, drawing off screen.
  if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  // QApplication keeps argc and argv for its whole life.
  static std::vector<std::string> storage;
  static std::vector<char*> argv;
  static int argc = 0;
  storage = {"zelkora"};
  for (const std::string& a : ToolkitArguments()) storage.push_back(a);
  // The pointers are taken only after storage has all its strings, since a later push_back could
  // move them and leave argv dangling.
  for (std::string& a : storage) argv.push_back(a.data());
  argv.push_back(nullptr);
  argc = int(storage.size());
  new QApplication(argc, argv.data());
  // The program ends through Terminate, not when its last window is hidden.
  QApplication::setQuitOnLastWindowClosed(false);
  // The desktop entry the taskbar and the launcher know the windows by.
  QGuiApplication::setDesktopFileName(QStringLiteral("zelkora"));
  // Focus moves inside one form raise OnExit and OnEnter; a box or another window taking the
  // focus raises nothing.
  QObject::connect(qApp, &QApplication::focusChanged, [](QWidget*, QWidget* now) {
    // Climbs from the focused Qt widget to the nearest one tagged with a control, since focus may
    // sit on an untagged inner widget. When focus leaves the program, now is null and the loop
    // does not run.
    for (QWidget* w = now; w; w = w->parentWidget()) {
      const QVariant v = w->property("zelkoraWinControl");
      if (!v.isValid()) continue;
      auto* c = static_cast<TWinControl*>(v.value<void*>());
      if (!c || c->Destroying()) return;
      TWinControl* top = c;
      while (top->Parent()) top = top->Parent();
      // Only a control below a form counts: focus on the form itself leaves its active control as
      // it was.
      if (auto* f = dynamic_cast<TForm*>(top); f && f != c) GuardedCall([f, c] { f->FocusMovedTo(c); });
      return;
    }
  });
  platform::MarkMainThread();
  InstallQueueHook();
}

TShiftState QtShift(Qt::KeyboardModifiers m, Qt::MouseButtons b) {
  TShiftState s = 0;
  if (m & Qt::ShiftModifier) s |= ssShift;
  if (m & Qt::ControlModifier) s |= ssCtrl;
  if (m & Qt::AltModifier) s |= ssAlt;
  if (b & Qt::LeftButton) s |= ssLeft;
  if (b & Qt::RightButton) s |= ssRight;
  if (b & Qt::MiddleButton) s |= ssMiddle;
  return s;
}

// Buttons other than right and middle count as left.
TMouseButton QtButton(Qt::MouseButton b) {
  return b == Qt::RightButton ? mbRight : b == Qt::MiddleButton ? mbMiddle : mbLeft;
}

// Maps a Qt key to a virtual key code, or 0 for keys with no mapping. Digits and some signs depend
// on the keypad modifier: Key_5 gives VK_NUMPAD0 + 5 from the keypad and '5' from the main row.
// Letters give the upper-case code whatever the shift state.
uint16_t QtKeyToVK(const QKeyEvent* e) {
  int k = e->key();
  bool keypad = e->modifiers() & Qt::KeypadModifier;
  if (k >= Qt::Key_0 && k <= Qt::Key_9) return uint16_t(keypad ? VK_NUMPAD0 + (k - Qt::Key_0) : '0' + (k - Qt::Key_0));
  if (k >= Qt::Key_A && k <= Qt::Key_Z) return uint16_t('A' + (k - Qt::Key_A));
  if (k >= Qt::Key_F1 && k <= Qt::Key_F24) return uint16_t(VK_F1 + (k - Qt::Key_F1));
  switch (k) {
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Tab: return VK_TAB;
    case Qt::Key_Return: case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Shift: return VK_SHIFT;
    case Qt::Key_Control: return VK_CONTROL;
    case Qt::Key_Alt: return VK_MENU;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_PageUp: return VK_PRIOR;
    case Qt::Key_PageDown: return VK_NEXT;
    case Qt::Key_End: return VK_END;
    case Qt::Key_Home: return VK_HOME;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_Insert: return VK_INSERT;
    case Qt::Key_Delete: return VK_DELETE;
    case Qt::Key_Asterisk: return keypad ? uint16_t(VK_MULTIPLY) : uint16_t(0);
    case Qt::Key_Plus: return keypad ? VK_ADD : VK_OEM_PLUS;
    case Qt::Key_Equal: return VK_OEM_PLUS;
    case Qt::Key_Minus: return keypad ? VK_SUBTRACT : VK_OEM_MINUS;
    case Qt::Key_Slash: return keypad ? uint16_t(VK_DIVIDE) : uint16_t(0);
    case Qt::Key_Period: return keypad ? uint16_t(VK_DECIMAL) : uint16_t(0);
    default: return 0;
  }
}

// Last noted state of each key by virtual key code; it is only as current as the calls to
// NoteKeyState.
static std::bitset<256> gKeys;
void NoteKeyState(uint16_t vk, bool down) {
  if (vk < 256) gKeys[vk] = down;
}
// The three modifiers are asked of the window system, so they are right even if their key events
// went to another window. Other keys come from the noted states, and codes of 256 and above read
// as up.
bool IsVirtualKeyDown(uint16_t vk) {
  EnsureQtApp();
  Qt::KeyboardModifiers m = QGuiApplication::queryKeyboardModifiers();
  if (vk == VK_SHIFT) return m & Qt::ShiftModifier;
  if (vk == VK_CONTROL) return m & Qt::ControlModifier;
  if (vk == VK_MENU) return m & Qt::AltModifier;
  return vk < 256 && gKeys[vk];
}
// When set, this takes the place of the audible beep and is given the type; the call then returns
// before a Qt application is needed.
std::function<void(uint32_t)> MessageBeepHook;
void MessageBeep(uint32_t type) {
  if (MessageBeepHook) {
    MessageBeepHook(type);
    return;
  }
  EnsureQtApp();
  QApplication::beep();
}

TPoint MouseCursorPos() {
  EnsureQtApp();
  QPoint p = QCursor::pos();
  return {p.x(), p.y()};
}
int VScrollBarWidth() {
  EnsureQtApp();
  return QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
}
int HScrollArrowWidth() { return VScrollBarWidth(); }

// Qt does not support exceptions passing through its event handling, so callbacks that start from
// Qt run inside this. The failure is reported through HandleException and the caller carries on as
// if the call had returned.
void GuardedCall(const std::function<void()>& f) {
  try {
    f();
  } catch (const platform::Exception& e) {
    Application->HandleException(e.Message);
  } catch (const std::exception& e) {
    Application->HandleException(platform::FromUtf8(e.what()));
  } catch (...) {
    Application->HandleException(u"Unknown exception");
  }
}

// ---- the form's window

namespace {
// The top-level widget behind a TForm. It turns window events into calls on the form, and tests
// ctl before each use because the widget can receive events while no control is attached.
class FormWidget : public ZWidget {
 public:
  FormWidget() : ZWidget(true) {}
  // The cast holds because the TForm constructor stores itself in ctl.
  TForm* form() const { return static_cast<TForm*>(ctl); }

 protected:
  void closeEvent(QCloseEvent* e) override {
    // Stays true only without a control. WidgetClosing sets it to false before anything else, so a
    // handler that throws still leaves the window open.
    bool accept = true;
    if (ctl) GuardedCall([&] { form()->WidgetClosing(accept); });
    if (accept) e->accept();
    else e->ignore();
  }
  void dragEnterEvent(QDragEnterEvent* e) override {
    if (ctl && form()->AcceptDropFiles() && e->mimeData()->hasFormat(QStringLiteral("text/uri-list")))
      e->acceptProposedAction();
    else
      e->ignore();
  }
  void dragMoveEvent(QDragMoveEvent* e) override {
    if (ctl && form()->AcceptDropFiles()) e->acceptProposedAction();
    else e->ignore();
  }
  void dropEvent(QDropEvent* e) override {
    if (!ctl || !form()->AcceptDropFiles()) return e->ignore();
    // Keeps the bytes alive for the string_view that DropUriList reads.
    const QByteArray list = e->mimeData()->data(QStringLiteral("text/uri-list"));
    const QPoint p = e->position().toPoint();
    e->acceptProposedAction();
    GuardedCall([&] { form()->DropUriList(TPoint{p.x(), p.y()}, std::string_view(list.constData(), size_t(list.size()))); });
  }
  bool event(QEvent* e) override {
    if (ctl && (e->type() == QEvent::WindowActivate || e->type() == QEvent::WindowDeactivate)) {
      bool on = e->type() == QEvent::WindowActivate;
      GuardedCall([&] { form()->WidgetActivated(on); });
    }
    // The native window exists by the time of the show event, so its screen can be watched from
    // here on.
    if (e->type() == QEvent::Show) WatchScreen();
    return ZWidget::event(e);
  }

 private:
  // The window's screen and that screen's scale: a change of either reaches the form.
  void WatchScreen() {
    QWindow* win = windowHandle();
    // Showing the same window again must not connect a second time, or each screen change would be
    // handled twice.
    if (!win || watched_ == win) return;
    watched_ = win;
    QObject::connect(win, &QWindow::screenChanged, this, [this](QScreen* s) { ScreenTaken(s, true); });
    // The first screen only sets the form's starting dpi; with moved false nothing is resized.
    ScreenTaken(win->screen(), false);
  }
  void ScreenTaken(QScreen* s, bool moved) {
    // Drops the link to the former screen, so a scale change there no longer resizes this form.
    QObject::disconnect(dpiLink_);
    if (!s) return;
    QPointer<QScreen> screen(s);
    dpiLink_ = QObject::connect(s, &QScreen::logicalDotsPerInchChanged, this, [this, screen](qreal dpi) {
      if (screen) ScaleChanged(*screen, dpi);
    });
    if (moved) ScaleChanged(*s, s->logicalDotsPerInch());
    else if (ctl) form()->SetScreenDpi(int(s->logicalDotsPerInch() + 0.5));
  }
  void ScaleChanged(QScreen& s, qreal dpi) {
    // Cached text sizes belong to the old scale, so they go before the form lays itself out again.
    ForgetTextMeasures();
    // QRect's right() and bottom() name the last pixel inside, while the rectangle passed on ends
    // one past it: a 1920 wide area at 0 has right() 1919 and is passed as 1920. Adding 0.5 rounds
    // the dpi to the nearest whole number.
    const QRect a = s.availableGeometry();
    if (ctl) GuardedCall([&] { form()->ScreenScaleChanged(int(dpi + 0.5), Rect(a.left(), a.top(), a.right() + 1, a.bottom() + 1)); });
  }
  QWindow* watched_ = nullptr;
  QMetaObject::Connection dpiLink_;
};
}  // namespace

static void ApplyTabChain(TWinControl* parent);

TForm::TForm(TComponent* owner) : TWinControl(owner, new FormWidget) {
  static_cast<FormWidget*>(widget_)->ctl = this;
  widget_->setAttribute(Qt::WA_DeleteOnClose, false);
  // A form starts hidden; TControl's flag starts true, so flip it without touching the window.
  TControl::SetVisible(false);
  widget_->hide();
  widget_->setAutoFillBackground(false);
  // The size must be set before ApplyWindowFlags, which pins fixed borders to width_ and height_.
  SetBounds(0, 0, 320, 240);
  ApplyWindowFlags();
  Screen->forms_.push_back(this);
}

TForm::~TForm() {
  // Set before OnDestroy runs, so code reached from the handler can see that the form is going.
  destroying_ = true;
  if (OnDestroy) GuardedCall([&] { OnDestroy(this); });
  auto& v = Screen->forms_;
  v.erase(std::remove(v.begin(), v.end(), this), v.end());
  // This form is already out of the list, so only the others are visited. Those using it as popup
  // parent let go of it, or they would keep a dangling pointer.
  for (TForm* f : v)
    if (f->popupParent_ == this) f->SetPopupParent(nullptr);
  // Clears the main form pointer and any pending release, so DoReleases cannot delete this form
  // again.
  Application->FormFreed(this);
}

// Rebuilds all window flags from the border style, icons, form style and noActivate_, then renews
// the size limits and popup parent that go with them. The setters call this after storing their
// value.
void TForm::ApplyWindowFlags() {
  // Qt hides a widget when its flags change, so visibility is noted here and restored at the end.
  bool wasVisible = widget_->isVisible();
  Qt::WindowFlags f = Qt::Window;
  switch (borderStyle_) {
    case bsNone: f |= Qt::FramelessWindowHint; break;
    case bsDialog: f = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint; break;
    case bsToolWindow: case bsSizeToolWin: f = Qt::Tool; break;
    default:
      f |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
      if (borderIcons_ & biMinimize) f |= Qt::WindowMinimizeButtonHint;
      if (borderIcons_ & biMaximize) f |= Qt::WindowMaximizeButtonHint;
      break;
  }
  if (borderStyle_ != bsNone && (borderIcons_ & biSystemMenu)) f |= Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint;
  if (formStyle_ == fsStayOnTop) f |= Qt::WindowStaysOnTopHint;
  if (noActivate_) f |= Qt::Tool | Qt::WindowDoesNotAcceptFocus;
  widget_->setWindowFlags(f);
  // Fixed borders get equal minimum and maximum sizes. The other branch has to lift the maximum
  // again, or a form that was once fixed could never grow.
  bool fixed = borderStyle_ == bsDialog || borderStyle_ == bsSingle || borderStyle_ == bsNone ||
               borderStyle_ == bsToolWindow;
  if (fixed) widget_->setFixedSize(std::max(1, width_), std::max(1, height_));
  else {
    widget_->setMinimumSize(minW_, minH_);
    widget_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  }
  ApplyPopupParent();
  if (wasVisible) widget_->show();
}

// Works out the size and place for a new dpi and offers them to the form as WM_DPICHANGED; only
// the stored dpi is changed here. Going from 96 to 144 dpi, a 320 by 240 form is offered 480 by
// 360.
void TForm::ScreenScaleChanged(int dpi, const TRect& workArea) {
  if (dpi <= 0) return;
  // With no earlier dpi the ratio is 1, so the first report does not resize the form.
  const int old = screenDpi_ > 0 ? screenDpi_ : dpi;
  screenDpi_ = dpi;
  // The size follows the scale; the whole window stays on the screen's work area.
  const int w = std::max(1, std::min(int(int64_t(width_) * dpi / old), std::max(1, workArea.Width())));
  const int h = std::max(1, std::min(int(int64_t(height_) * dpi / old), std::max(1, workArea.Height())));
  // With the work area ending at 1920 and a width of 480, a left of 1800 becomes 1440. The outer
  // max lets the left and top edges win.
  const int l = std::max(workArea.Left, std::min(left_, workArea.Right - w));
  const int t = std::max(workArea.Top, std::min(top_, workArea.Bottom - h));
  TRect suggested = Bounds(l, t, w, h);
  // The dpi goes in both the low and the high word. The rectangle is a local, so a handler may
  // read it during the call but must not keep the pointer.
  Perform(platform::WM_DPICHANGED, platform::WPARAM(uint32_t(dpi) | uint32_t(dpi) << 16),
          platform::LPARAM(&suggested));
}

void TForm::SetPopupParent(TForm* f) {
  // A form cannot be its own popup parent; asking for that clears the link.
  popupParent_ = f == this ? nullptr : f;
  ApplyPopupParent();
}

// Forms that never had a popup parent are left as the window system made them.
void TForm::ApplyPopupParent() {
  // Without a parent there is work only if one was applied earlier and the native window still
  // exists.
  if (!popupParent_ && (!popupApplied_ || !widget_->windowHandle())) return;
  QWindow* parent = nullptr;
  if (popupParent_) {
    // Calling winId makes Qt create the native window, without which windowHandle may be null.
    popupParent_->widget_->winId();
    parent = popupParent_->widget_->windowHandle();
  }
  widget_->winId();
  if (QWindow* w = widget_->windowHandle()) w->setTransientParent(parent);
  popupApplied_ = popupParent_ != nullptr;
}

void TForm::SetBorderStyle(TFormBorderStyle v) {
  borderStyle_ = v;
  ApplyWindowFlags();
  ApplyFullScreen();
}
void TForm::SetBorderIcons(TBorderIcons v) {
  borderIcons_ = v;
  ApplyWindowFlags();
}
void TForm::SetFormStyle(TFormStyle v) {
  formStyle_ = v;
  ApplyWindowFlags();
}
void TForm::SetWindowState(TWindowState v) {
  windowState_ = v;
  Qt::WindowStates s = v == wsMinimized ? Qt::WindowMinimized : v == wsMaximized ? Qt::WindowMaximized : Qt::WindowNoState;
  // Full screen overrides the minimised or maximised state, which stays in windowState_ for the
  // return.
  if (FullScreen()) s = Qt::WindowFullScreen;
  widget_->setWindowState(s);
  ApplyFullScreen();
}

// Brings the window in line with FullScreen(), in either direction. It can be called repeatedly:
// fullScreenApplied_ tells whether the form already covers the screen and so whether there are
// normal bounds to restore.
void TForm::ApplyFullScreen() {
  if (FullScreen()) {
    // A hidden form takes the screen when it is shown, as a maximised window does.
    if (!widget_->isVisible()) return;
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect g = screen->geometry();
    // Saved only on entry; a second call while full screen would otherwise overwrite the normal
    // bounds with the screen's.
    if (!fullScreenApplied_) normalBounds_ = BoundsRect();
    fullScreenApplied_ = true;
    widget_->setFixedSize(std::max(1, g.width()), std::max(1, g.height()));
    widget_->move(g.x(), g.y());
    if (!(widget_->windowState() & Qt::WindowFullScreen)) widget_->setWindowState(Qt::WindowFullScreen);
    SetBounds(g.x(), g.y(), g.width(), g.height());
    return;
  }
  if (!fullScreenApplied_) return;
  fullScreenApplied_ = false;
  const TRect r = normalBounds_;
  if (widget_->windowState() & Qt::WindowFullScreen)
    widget_->setWindowState(windowState_ == wsMaximized ? Qt::WindowMaximized : Qt::WindowNoState);
  // Lifts the full-screen size limits from a sizable form, so the bounds set next can take hold.
  ApplyWindowFlags();
  SetBounds(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top);
  // ApplyWindowFlags ran before the bounds were restored and pinned fixed borders to the screen's
  // size, so they are pinned again to the restored one.
  if (borderStyle_ == bsDialog || borderStyle_ == bsSingle || borderStyle_ == bsNone || borderStyle_ == bsToolWindow)
    widget_->setFixedSize(std::max(1, width_), std::max(1, height_));
}
void TForm::SetConstraints(int minWidth, int minHeight) {
  minW_ = minWidth;
  minH_ = minHeight;
  ApplyWindowFlags();
}
// The value is stored even when blending is off, but the window is then fully opaque. With
// blending on, 128 gives an opacity of about 0.5.
void TForm::SetAlphaBlend(bool on, uint8_t value) {
  alphaBlend_ = on;
  alphaBlendValue_ = value;
  // The headless platform has no window opacity (and says so on every call).
  if (QGuiApplication::platformName() != QLatin1String("offscreen")) widget_->setWindowOpacity(on ? value / 255.0 : 1.0);
}
void TForm::SetNoActivate(bool v) {
  noActivate_ = v;
  widget_->setAttribute(Qt::WA_ShowWithoutActivating, v);
  ApplyWindowFlags();
}

bool TForm::Active() const { return widget_->isActiveWindow(); }
void TForm::SetActiveControl(TWinControl* c) {
  // Recorded before the real focus change, so the focusChanged report that follows finds c already
  // active and raises no second OnExit or OnEnter. On a hidden form the control is only
  // remembered, and SetVisible focuses it later.
  FocusMovedTo(c);
  if (c && widget_->isVisible()) c->SetFocus();
}

// Records the new active control and raises OnExit on the old one, then OnEnter on the new one.
// Moving to the control that is already active does nothing.
void TForm::FocusMovedTo(TWinControl* c) {
  if (c == activeControl_) return;
  TWinControl* left = activeControl_;
  activeControl_ = c;
  // A focus change made inside an OnExit handler is only recorded; the outer call compares
  // afterwards. If A's OnExit puts the focus back on A while moving to B, B gets no OnEnter.
  if (inExit_) return;
  if (left && left->OnExit) {
    inExit_ = true;
    left->OnExit(left);
    inExit_ = false;
    if (activeControl_ != c) return;  // the handler kept the focus
  }
  if (c && c->OnEnter) c->OnEnter(c);
}

// Forgets a control without raising OnExit, so no event reaches one that is going away.
void TForm::ControlGone(TWinControl* c) {
  if (activeControl_ == c) activeControl_ = nullptr;
}

void TForm::SetIconFile(const UnicodeString& path) { widget_->setWindowIcon(QIcon(QStr(path))); }

void TForm::Paint(TCanvas& c) {
  c.Brush()->SetColor(Color());
  c.FillRect(ClientRect());
}

void TForm::WidgetResized(int w, int h) {
  // SetBounds resizes the widget, which can report back here; the comparison ends that circle.
  if (w != width_ || h != height_) SetBounds(left_, top_, w, h);
}

void TForm::SetAcceptDropFiles(bool v) {
  acceptDropFiles_ = v;
  widget_->setAcceptDrops(v);
}

namespace {

// Returns -1 for a character that is not a hex digit, which PercentDecode takes as a broken
// escape.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding to the bytes the URI names; false for a broken escape.
bool PercentDecode(std::string_view s, std::string& out) {
  out.clear();
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // An escape cut off by the end of the text gives -1 and fails. For "%41" the digits 4 and 1
    // give 4 * 16 + 1 = 65, the letter A. After a failure, out holds only the part decoded so far.
    const int h = i + 1 < s.size() ? HexDigit(s[i + 1]) : -1, l = i + 2 < s.size() ? HexDigit(s[i + 2]) : -1;
    if (h < 0 || l < 0) return false;
    out += char(h * 16 + l);
    i += 2;
  }
  return true;
}

// Only s is lowered, so the prefix must be given in lower case.
bool StartsNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  return true;
}

}  // namespace

void TForm::DropUriList(TPoint point, std::string_view uriList) {
  std::vector<UnicodeString> paths, skipped;
  size_t pos = 0;
  while (pos < uriList.size()) {
    size_t end = uriList.find('\n', pos);
    if (end == std::string_view::npos) end = uriList.size();
    std::string_view line = uriList.substr(pos, end - pos);
    pos = end + 1;
    // Lines in a URI list end in CR LF; the split is at LF, so the CR is removed here. Lines
    // starting with '#' are comments in this format.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    std::string bytes;
    if (StartsNoCase(line, "file:")) {
      std::string_view rest = line.substr(5);
      // file:///p and file://localhost/p name a local path; file:/p too.
      if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        const size_t slash = rest.find('/');
        const std::string_view host = slash == std::string_view::npos ? rest : rest.substr(0, slash);
        // A file on another named host is not a local path, so it is skipped and not opened under
        // the same name here.
        if (!host.empty() && !StartsNoCase(host, "localhost")) {
          skipped.push_back(platform::FromNativeName(line));
          continue;
        }
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
      }
      // The path must be absolute. A decoded zero byte is refused because system calls would take
      // the path as ending there.
      if (rest.empty() || rest.front() != '/' || !PercentDecode(rest, bytes) ||
          bytes.find('\0') != std::string::npos) {
        skipped.push_back(platform::FromNativeName(line));
        continue;
      }
      paths.push_back(platform::FromNativeName(bytes));
    } else if (StartsNoCase(line, "smb://")) {
      // After the six characters of the scheme there must be a server name, so an empty rest or
      // one that starts with a slash is skipped.
      if (!PercentDecode(line.substr(6), bytes) || bytes.empty() || bytes.front() == '/' ||
          bytes.find('\0') != std::string::npos) {
        skipped.push_back(platform::FromNativeName(line));
        continue;
      }
      while (!bytes.empty() && bytes.back() == '/') bytes.pop_back();
      paths.push_back(platform::FromNativeName("//" + bytes));
    } else {
      skipped.push_back(platform::FromNativeName(line));
    }
  }
  if (OnDropFiles) OnDropFiles(this, point, paths, skipped);
}

void TForm::WidgetActivated(bool active) {
  if (active && OnActivate) OnActivate(this);
  if (!active && OnDeactivate) OnDeactivate(this);
}

// Centres on the other form if that is visible and not this one, and on the primary screen
// otherwise. Callers may pass null, as SetVisible does when the owner is not a form.
void TForm::CenterOn(TForm* other) {
  int cx, cy;
  if (other && other != this && other->Visible()) {
    cx = other->Left() + other->Width() / 2;
    cy = other->Top() + other->Height() / 2;
  } else {
    cx = Screen->Width() / 2;
    cy = Screen->Height() / 2;
  }
  SetBounds(cx - width_ / 2, cy - height_ / 2, width_, height_);
}

void TForm::SetVisible(bool v) {
  // Returns only when both the control's flag and the real window agree with v, since ShowModal
  // and the constructor change the two separately.
  if (v == Visible() && v == widget_->isVisible()) return;
  if (v) {
    switch (position_) {
      case poScreenCenter: case poDesktopCenter: CenterOn(nullptr); break;
      case poMainFormCenter: CenterOn(Application->MainForm()); break;
      case poOwnerFormCenter: CenterOn(dynamic_cast<TForm*>(Owner())); break;
      default: break;
    }
  }
  TControl::SetVisible(v);
  if (v) {
    widget_->setWindowTitle(QStr(Caption()));
    if (borderStyle_ == bsDialog || borderStyle_ == bsSingle || borderStyle_ == bsNone)
      widget_->setFixedSize(std::max(1, width_), std::max(1, height_));
    else widget_->resize(std::max(1, width_), std::max(1, height_));
    widget_->move(left_, top_);
    // Built at each show, so controls added or reordered while the form was hidden get their
    // place.
    ApplyTabChain(this);
    if (FullScreen()) widget_->setWindowState(Qt::WindowFullScreen);
    if (popupParent_) ApplyPopupParent();
    widget_->show();
    // Has to follow show, because ApplyFullScreen leaves a hidden window alone.
    ApplyFullScreen();
    // Gives the keyboard to the control chosen while the form was hidden, before OnShow, so the
    // handler may still pick another.
    if (activeControl_) activeControl_->SetFocus();
    if (OnShow) OnShow(this);
  } else {
    widget_->hide();
    if (OnHide) OnHide(this);
  }
}

// Keyboard focus moves through the windowed children in their TabOrder.
static void ApplyTabChain(TWinControl* parent) {
  std::vector<TWinControl*> kids;
  for (int i = 0; i < parent->ControlCount(); ++i)
    if (auto* w = dynamic_cast<TWinControl*>(parent->Controls(i))) kids.push_back(w);
  // A stable sort keeps controls with equal TabOrder in the order the parent holds them.
  std::stable_sort(kids.begin(), kids.end(), [](TWinControl* a, TWinControl* b) { return a->TabOrder() < b->TabOrder(); });
  // Links neighbours pairwise: orders 2, 0, 1 sort to 0, 1, 2 and give the links 0 to 1 and 1 to
  // 2. Each child's own children are then chained in the same way.
  for (size_t i = 1; i < kids.size(); ++i) QWidget::setTabOrder(kids[i - 1]->Widget(), kids[i]->Widget());
  for (TWinControl* w : kids) ApplyTabChain(w);
}

bool TForm::CloseQuery() {
  bool can = true;
  if (OnCloseQuery) OnCloseQuery(this, can);
  return can;
}

// Asks CloseQuery, lets OnClose change the action, then hides or frees the form. A modal form only
// gets a result here; the loop in ShowModal does the asking and closing.
void TForm::Close() {
  // Set while ShowModal runs the close handlers, so a Close called from one of them does nothing.
  if (closing_) return;
  if (modal_) {
    // A result that is already set is kept, so closing does not turn an OK into a cancel.
    if (modalResult_ == mrNone) modalResult_ = mrCancel;
    return;
  }
  if (!CloseQuery()) return;
  TCloseAction action = Application->MainForm() == this ? caFree : caHide;
  if (OnClose) OnClose(this, action);
  if (action == caNone) return;
  // Any action but caNone on the main form hides it and ends the application's loop; the form
  // itself is not released here.
  if (Application->MainForm() == this) {
    Hide();
    Application->Terminate();
    return;
  }
  if (action == caHide || action == caMinimize) Hide();
  else if (action == caFree) {
    Hide();
    Release();
  }
}

// Deletion waits for DoReleases, so a form can be released from its own event handlers while their
// code is still on the stack.
void TForm::Release() { Application->AddPendingRelease(this); }

void TForm::WidgetClosing(bool& accept) {
  // The window manager's close box: handled like Close; the window itself is hidden by Close.
  accept = false;
  // A form without the system menu ignores close requests however they arrive, not just from the
  // close box.
  if (!(borderIcons_ & biSystemMenu)) return;
  Close();
}

// Shows the form and runs a nested message loop until modalResult_ is set and the close handlers
// agree, then hides the form and returns the result. The form is not freed; that stays with the
// caller.
TModalResult TForm::ShowModal() {
  if (modal_) throw platform::Exception(u"Cannot make a visible window modal");
  modal_ = true;
  modalResult_ = mrNone;
  widget_->setWindowModality(Qt::ApplicationModal);
  // Handlers may delete the widget while the loop runs; the guard then turns null and the hiding
  // is skipped.
  QPointer<QWidget> guard(widget_);
  // The window and control that had the keyboard get it back when the box goes, as a window
  // manager need not give the focus back by itself.
  QPointer<QWidget> formerWindow(QApplication::activeWindow());
  QPointer<QWidget> formerFocus(QApplication::focusWidget());
  Show();
  if (Application->OnModalShown) Application->OnModalShown(this);
  for (;;) {
    if (modalResult_ != mrNone) {
      closing_ = true;
      bool closed = false;
      if (CloseQuery()) {
        TCloseAction action = caHide;
        if (OnClose) OnClose(this, action);
        closed = action != caNone;
      }
      closing_ = false;
      if (closed) break;
      // CloseQuery or OnClose refused, so the result is cleared and the form stays open until a
      // new one is set.
      modalResult_ = mrNone;
    }
    // Termination ends the box as a cancel without asking CloseQuery, so a handler that refuses
    // cannot hold up the program's end.
    if (Application->Terminated() ||
        (Application->TerminationEndsModals() && platform::TerminationRequested())) {
      modalResult_ = mrCancel;
      break;
    }
    Application->HandleMessage();
  }
  modal_ = false;
  if (guard) {
    widget_->hide();
    widget_->setWindowModality(Qt::NonModal);
    // The widget was hidden directly, so the control's own flag has to follow, or the next Show
    // would see the two disagree. OnHide is raised here because TForm::SetVisible was not used.
    TControl::SetVisible(false);
    if (OnHide) OnHide(this);
  }
  // Both may have been destroyed or hidden during the loop. The focus goes back only if the former
  // control still belongs to that window.
  if (formerWindow && formerWindow != widget_ && formerWindow->isVisible()) {
    formerWindow->activateWindow();
    if (formerFocus && formerFocus->window() == formerWindow) formerFocus->setFocus(Qt::ActiveWindowFocusReason);
  }
  return modalResult_;
}

// Searches depth first in control order and returns the first button that is showing, enabled and
// marked default or cancel as wanted, or null.
TButton* TForm::FindButton(bool wantDefault, TWinControl* in) {
  for (int i = 0; i < in->ControlCount(); ++i) {
    TControl* c = in->Controls(i);
    if (auto* b = dynamic_cast<TButton*>(c)) {
      if (b->Showing() && b->Enabled() && (wantDefault ? b->Default() : b->Cancel())) return b;
    } else if (auto* w = dynamic_cast<TWinControl*>(c)) {
      if (TButton* r = FindButton(wantDefault, w)) return r;
    }
  }
  return nullptr;
}

// Return clicks the default button and Escape the cancel button. False means there was no such
// button and the key is still unhandled.
bool TForm::DialogKey(uint16_t key, TShiftState) {
  if (key == VK_RETURN || key == VK_ESCAPE) {
    if (TButton* b = FindButton(key == VK_RETURN, this)) {
      b->Click();
      return true;
    }
  }
  return false;
}

// ---- TApplication

TApplication::TApplication() : TComponent(nullptr) {}
TApplication::~TApplication() {
  // Forms still owned at static destruction go with the process: the entry point frees the
  // main form (DestroyComponents) while the Qt application still runs.
  destroying_ = true;
  AbandonComponents();
}

// Tells whether Qt reads this option itself, with one or two leading dashes. "-style" matches and
// sets takesValue, as its value is the next argument; "--style=fusion" matches with takesValue
// false, as the value is inside. "-reverse" matches, but "-reverse=1" does not. takesValue may be
// null.
bool IsToolkitArgument(const std::string& arg, bool* takesValue) {
  // The options QGuiApplication and QApplication read themselves.
  static const char* const kWithValue[] = {
      "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry",
      "qwindowicon", "qwindowtitle", "session", "style", "stylesheet", "display", "geometry",
      "title", "name", "visual", "fn", "font", "bg", "background", "fg", "foreground", "btn",
      "button", "im", "inputstyle", "qmljsdebugger"};
  static const char* const kAlone[] = {"reverse", "widgetcount", "nograb", "dograb", "sync", "cmap"};
  if (takesValue) *takesValue = false;
  if (arg.size() < 2 || arg[0] != '-') return false;
  std::string name = arg.substr(arg[1] == '-' ? 2 : 1);
  const size_t eq = name.find('=');
  const bool inlineValue = eq != std::string::npos;
  if (inlineValue) name.resize(eq);
  for (const char* n : kWithValue)
    if (name == n) {
      if (takesValue) *takesValue = !inlineValue;
      return true;
    }
  if (!inlineValue)
    for (const char* n : kAlone)
      if (name == n) return true;
  return false;
}

// Must be called before the first EnsureQtApp, which copies the list once.
void SetToolkitArguments(std::vector<std::string> args) { ToolkitArguments() = std::move(args); }

void TApplication::Initialize() { EnsureQtApp(); }
bool TApplication::Initialized() const { return QCoreApplication::instance() != nullptr; }
bool TApplication::Active() const { return QApplication::activeWindow() != nullptr; }

void TApplication::Run() {
  EnsureQtApp();
  if (mainForm_) mainForm_->Show();
  while (!terminated_) HandleMessage();
}
void TApplication::Terminate() {
  terminated_ = true;
  // The loop may be asleep in HandleMessage; an empty queued call wakes it so that terminated_ is
  // seen.
  if (QCoreApplication::instance())
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
}

void TApplication::WatchTerminationSignals(std::function<void()> onRequest) {
  EnsureQtApp();
  const int fd = platform::TerminationWakeFd();
  // Only the first successful call sets up a watch; the callback given then stays in use.
  if (fd < 0 || watchingTermination_) return;
  watchingTermination_ = true;
  auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, [fd, onRequest] {
    uint64_t n = 0;
    // Empties the descriptor, as the notifier would fire again for as long as data is left. The
    // loop ends when read returns 0 or fails, so the descriptor must be non-blocking or the last
    // read would wait.
    while (::read(fd, &n, sizeof n) > 0) {
    }
    // Modal loops see the request as this wake-up returns to them; the rest runs queued.
    if (onRequest) Application->QueueCall(onRequest);
  });
  // A request that came before the watch began.
  if (platform::TerminationRequested() && onRequest) Application->QueueCall(onRequest);
}

// Handles what is waiting and returns without blocking. It also deletes released forms, so a
// caller must not touch a form after releasing it and calling this.
void TApplication::ProcessMessages() {
  EnsureQtApp();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  platform::ProcessMessages();
  DoReleases();
}

void TApplication::HandleMessage() {
  EnsureQtApp();
  // Sleeps for an event only when the platform queue is empty. A platform message that arrives
  // during the sleep ends it through the wake hook.
  if (platform::HasPendingMessages()) platform::ProcessMessages();
  else QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  DoReleases();
}

// Runs the call later on the application object's thread, from its event loop, with exceptions
// reported by GuardedCall.
void TApplication::QueueCall(std::function<void()> call) {
  EnsureQtApp();
  QMetaObject::invokeMethod(QCoreApplication::instance(), [c = std::move(call)] { GuardedCall(c); },
                            Qt::QueuedConnection);
}

void TApplication::HandleException(const UnicodeString& message) {
  if (OnException) {
    OnException(this, message);
    return;
  }
  // The message box runs its own event loop, so a handler can fail again while it is open. Such
  // errors go to stderr and do not stack up boxes, as do errors with ZELKORA_TEST set or before Qt
  // is up.
  if (showingException_ || std::getenv("ZELKORA_TEST") || !QCoreApplication::instance()) {
    std::fprintf(stderr, "%s\n", platform::ToUtf8(message).c_str());
    return;
  }
  showingException_ = true;
  QMessageBox::critical(nullptr, QStr(title_), QStr(message));
  showingException_ = false;
}

void TApplication::FormFreed(TForm* f) {
  if (mainForm_ == f) mainForm_ = nullptr;
  releases_.erase(std::remove(releases_.begin(), releases_.end(), f), releases_.end());
}
void TApplication::AddPendingRelease(TForm* f) {
  // A form is listed once however often it is released, since a second entry would mean a second
  // delete. The empty call then wakes a sleeping loop so DoReleases gets its turn.
  if (std::find(releases_.begin(), releases_.end(), f) == releases_.end()) releases_.push_back(f);
  QueueCall([] {});
}
void TApplication::DoReleases() {
  while (!releases_.empty()) {
    TForm* f = releases_.back();
    // Taken off before the delete, because the destructor calls FormFreed, which edits this same
    // list. The list is read afresh each round, so forms released by a destructor are freed too.
    releases_.pop_back();
    delete f;
  }
}

// ---- TScreen

static QRect ScreenRect() {
  EnsureQtApp();
  QScreen* s = QGuiApplication::primaryScreen();
  // Gives a usable size even when Qt reports no primary screen.
  return s ? s->geometry() : QRect(0, 0, 800, 600);
}
void TScreen::SetCursor(int v) {
  if (v == cursor_) return;
  EnsureQtApp();
  // Keeps at most one override on Qt's cursor stack: the former one is removed before a new one
  // goes on, and crDefault adds none. Values other than crHourGlass and crDefault show the arrow.
  if (cursor_ != crDefault) QApplication::restoreOverrideCursor();
  cursor_ = v;
  if (v == crHourGlass) QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
  else if (v != crDefault) QApplication::setOverrideCursor(QCursor(Qt::ArrowCursor));
}

int TScreen::Width() const { return ScreenRect().width(); }
int TScreen::Height() const { return ScreenRect().height(); }
int TScreen::PixelsPerInch() const { return ScreenPixelsPerInch(); }
TForm* TScreen::ActiveForm() const {
  QWidget* w = QApplication::activeWindow();
  for (TForm* f : forms_)
    if (f->Widget() == w) return f;
  // If no form owns the active window, the most recently created form that is modal is taken, or
  // null if there is none.
  for (auto it = forms_.rbegin(); it != forms_.rend(); ++it)
    if ((*it)->Modal()) return *it;
  return nullptr;
}

// ---- TClipboard

static TClipboard gClipboard;
TClipboard* Clipboard = &gClipboard;
UnicodeString TClipboard::AsText() const {
  EnsureQtApp();
  return UStr(QGuiApplication::clipboard()->text());
}
void TClipboard::SetAsText(const UnicodeString& text) {
  EnsureQtApp();
  QGuiApplication::clipboard()->setText(QStr(text));
}

// ---- rendering

TBitmap* RenderToBitmap(TControl* control) {
  // A control of zero size still gives a 1 by 1 image. The caller owns the returned bitmap.
  auto* bmp = new TBitmap(std::max(1, control->Width()), std::max(1, control->Height()), pf32bit);
  QImage& img = bmp->Image();
  img.fill(Qt::transparent);
  QWidget* w = control->Widget();
  // Applies the style to a widget that has never been shown, so it is drawn as it would look on
  // screen.
  w->ensurePolished();
  w->render(&img, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
  return bmp;
}

bool RenderToPng(TControl* control, const UnicodeString& path) {
  std::unique_ptr<TBitmap> bmp(RenderToBitmap(control));
  return bmp->Image().save(QStr(path), "PNG");
}

}  // namespace ui

// ---- scroll box

namespace ui {

namespace {
// Passes wheel events to the scroll box. An event that scrolled nothing is ignored, so Qt offers
// it to the parent and an outer box can scroll.
class ScrollBoxWidget : public ZWidget {
 public:
  // The box is still under construction at this point, so the pointer is only stored.
  explicit ScrollBoxWidget(TScrollBox* box) : ZWidget(true), box_(box) {}

 protected:
  void wheelEvent(QWheelEvent* e) override {
    QPoint pos = e->position().toPoint();
    // Vertical movement wins; the horizontal angle is used only when there is none.
    int delta = e->angleDelta().y() != 0 ? e->angleDelta().y() : e->angleDelta().x();
    bool handled = false;
    GuardedCall([&] { handled = box_->DoMouseWheel(QtShift(e->modifiers()), delta, {pos.x(), pos.y()}); });
    if (handled) e->accept();
    else e->ignore();
  }

 private:
  TScrollBox* box_;
};
}  // namespace

int MouseWheelScrollLines() {
  EnsureQtApp();
  int n = QApplication::wheelScrollLines();
  // Falls back to 3 lines when Qt gives no positive number.
  return n > 0 ? n : 3;
}

// Clamps to the last position that still fills the page, then has the box place its children. With
// range 500 and page 200 the limit is 300.
void TControlScrollBar::SetPosition(int v) {
  int maxPos = std::max(0, Range() - Page());
  v = std::clamp(v, 0, maxPos);
  if (v == position_) return;
  position_ = v;
  box_->UpdateScrollBars();
}
// An explicit range wins; 0 means the range follows the extent of the visible children.
int TControlScrollBar::Range() const { return range_ > 0 ? range_ : box_->ChildExtent(vertical_); }
void TControlScrollBar::SetRange(int v) {
  range_ = std::max(0, v);
  box_->UpdateScrollBars();
}
void TControlScrollBar::SetVisible(bool v) {
  visible_ = v;
  box_->UpdateScrollBars();
}
void TControlScrollBar::SetTracking(bool v) {
  tracking_ = v;
  if (QScrollBar* b = vertical_ ? box_->vbar_ : box_->hbar_) b->setTracking(v);
}
int TControlScrollBar::Page() const { return vertical_ ? box_->ClientHeight() : box_->ClientWidth(); }
bool TControlScrollBar::IsScrollBarVisible() const {
  QScrollBar* b = vertical_ ? box_->vbar_ : box_->hbar_;
  // Tests isHidden and not isVisible, as the latter is also false while the box itself is not on
  // screen.
  return b && !b->isHidden();
}

TScrollBox::TScrollBox(TComponent* owner) : TWinControl(owner, new ScrollBoxWidget(this)) {
  static_cast<ZWidget*>(widget_)->ctl = this;
  vbar_ = new QScrollBar(Qt::Vertical, widget_);
  hbar_ = new QScrollBar(Qt::Horizontal, widget_);
  vbar_->hide();
  hbar_->hide();
  vbar_->setTracking(false);
  hbar_->setTracking(false);
  QObject::connect(vbar_, &QScrollBar::valueChanged, [this](int v) { ScrollBarMoved(true, v); });
  QObject::connect(hbar_, &QScrollBar::valueChanged, [this](int v) { ScrollBarMoved(false, v); });
  SetColor(clBtnFace);
  SetBounds(0, 0, 185, 41);
}
TScrollBox::~TScrollBox() = default;

int TScrollBox::ClientWidth() const {
  return std::max(0, Width() - (vbar_ && !vbar_->isHidden() ? VScrollBarWidth() : 0));
}
int TScrollBox::ClientHeight() const {
  return std::max(0, Height() - (hbar_ && !hbar_->isHidden() ? VScrollBarWidth() : 0));
}

// Returns the furthest bottom or right edge among visible children, or 0 with none. Children at
// top 10, height 20 and top 50, height 25 give 75.
int TScrollBox::ChildExtent(bool vertical) const {
  int e = 0;
  for (int i = 0; i < ControlCount(); ++i) {
    TControl* c = Controls(i);
    if (!c->Visible()) continue;
    e = std::max(e, vertical ? c->Top() + c->Height() : c->Left() + c->Width());
  }
  return e;
}

void TScrollBox::ChildChanged(TControl* c) {
  TWinControl::ChildChanged(c);
  UpdateScrollBars();
}
void TScrollBox::Resized() { UpdateScrollBars(); }

// Decides which bars are needed, lays them out, clamps both positions and then moves the children.
// Changes to size, children, range or position all end here.
void TScrollBox::UpdateScrollBars() {
  // Placing children and showing bars can call back into this method; updating_ stops the
  // recursion. A null vbar_ means the constructor has not made the bars yet.
  if (updating_ || !vbar_ || Destroying()) return;
  updating_ = true;
  int sbw = VScrollBarWidth();
  // Each bar's need depends on the other's room; two rounds settle it.
  bool needV = false, needH = false;
  for (int round = 0; round < 2; ++round) {
    // Take a 200 by 100 box, bars 16 wide and content 190 by 150. Round one needs only the
    // vertical bar; round two has 184 left for a width of 190, so the horizontal bar comes too.
    int cw = Width() - (needV ? sbw : 0), ch = Height() - (needH ? sbw : 0);
    needV = vert_.visible_ && vert_.Range() > ch;
    needH = horz_.visible_ && horz_.Range() > cw;
  }
  vbar_->setVisible(needV);
  hbar_->setVisible(needH);
  // Read after setVisible, because the client size leaves out the bars that are not hidden.
  int cw = ClientWidth(), ch = ClientHeight();
  vbar_->setGeometry(cw, 0, sbw, ch);
  hbar_->setGeometry(0, ch, cw, sbw);
  vert_.position_ = std::clamp(vert_.position_, 0, std::max(0, vert_.Range() - ch));
  horz_.position_ = std::clamp(horz_.position_, 0, std::max(0, horz_.Range() - cw));
  if (!needV) vert_.position_ = 0;
  if (!needH) horz_.position_ = 0;
  {
    // Setting range and value would emit valueChanged and come back through ScrollBarMoved, so
    // signals are blocked while the bars are brought in line with the positions.
    QSignalBlocker bv(vbar_), bh(hbar_);
    vbar_->setRange(0, std::max(0, vert_.Range() - ch));
    vbar_->setPageStep(std::max(1, ch));
    vbar_->setSingleStep(vert_.increment_);
    vbar_->setValue(vert_.position_);
    hbar_->setRange(0, std::max(0, horz_.Range() - cw));
    hbar_->setPageStep(std::max(1, cw));
    hbar_->setSingleStep(horz_.increment_);
    hbar_->setValue(horz_.position_);
  }
  PlaceChildren();
  // Keeps the bars above children that reach under them.
  vbar_->raise();
  hbar_->raise();
  updating_ = false;
}

void TScrollBox::PlaceChildren() {
  for (int i = 0; i < ControlCount(); ++i) Controls(i)->ReapplyGeometry();
}

void TScrollBox::ScrollBarMoved(bool vertical, int value) {
  (vertical ? vert_ : horz_).SetPosition(value);
}

// The handlers get the event first and can claim it. Otherwise the box scrolls, sideways with
// Shift held, and returns whether the position really changed, which is false at either end.
bool TScrollBox::DoMouseWheel(TShiftState shift, int wheelDelta, TPoint mousePos) {
  bool handled = false;
  if (wheelDelta < 0 && OnMouseWheelDown) OnMouseWheelDown(this, shift, mousePos, handled);
  if (wheelDelta > 0 && OnMouseWheelUp) OnMouseWheelUp(this, shift, mousePos, handled);
  if (handled) return true;
  TControlScrollBar& bar = (shift & ssShift) ? horz_ : vert_;
  int notches = wheelDelta / 120;
  // Movements of less than one notch of 120 still count as one. A delta of 240 is two notches, so
  // with an increment of 8 position 100 becomes 84; a delta of 30 moves it to 92.
  if (notches == 0) notches = wheelDelta > 0 ? 1 : (wheelDelta < 0 ? -1 : 0);
  int before = bar.Position();
  bar.SetPosition(before - notches * bar.Increment());
  return bar.Position() != before;
}

platform::LRESULT TScrollBox::WndProc(platform::UINT msg, platform::WPARAM w, platform::LPARAM l) {
  if (msg == platform::WM_VSCROLL || msg == platform::WM_HSCROLL) {
    TControlScrollBar& bar = msg == platform::WM_VSCROLL ? vert_ : horz_;
    // The scroll action is in the low word. The targets need no checks here as SetPosition clamps
    // them: SB_BOTTOM passes the whole range and ends at range minus page.
    switch (w & 0xFFFF) {
      case platform::SB_LINEUP: bar.SetPosition(bar.Position() - bar.Increment()); break;
      case platform::SB_LINEDOWN: bar.SetPosition(bar.Position() + bar.Increment()); break;
      case platform::SB_PAGEUP: bar.SetPosition(bar.Position() - bar.Page()); break;
      case platform::SB_PAGEDOWN: bar.SetPosition(bar.Position() + bar.Page()); break;
      case platform::SB_TOP: bar.SetPosition(0); break;
      case platform::SB_BOTTOM: bar.SetPosition(bar.Range()); break;
      default: break;
    }
    return 0;
  }
  return TWinControl::WndProc(msg, w, l);
}

void TScrollBox::Paint(TCanvas& c) {
  c.Brush()->SetColor(Color());
  c.FillRect(ClientRect());
  if (!borderNone_) {
    // The frame is drawn after the fill, which would otherwise cover it, and uses the full size,
    // not the client area.
    c.Brush()->SetColor(clBtnShadow);
    c.FrameRect(Rect(0, 0, Width(), Height()));
  }
}

}  // namespace ui
