/*
 * Draws shapes, splitters, speed buttons, up-down arrows and group boxes by hand with QPainter,
 * and wraps Qt's plain text edit and calendar for the memo and the month view. Setters store a
 * value and then repaint or push it into the Qt widget; mouse input arrives through WidgetMouse or
 * Qt signals and ends in Click or an event handler. Where a value lives both here and in a Qt
 * widget, a syncing_ flag marks the program's own writes so they don't come back as user edits.
 * AssignProperties copies one control's settings onto another of the same class, base part first.
 * The balloon hint instead watches the whole application's events through a filter and picks out
 * those of its owner's widgets.
 */
#include "ui/ExtCtrls.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QCursor>
#include <QEvent>
#include <QGroupBox>
#include <QIcon>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTimer>
#include <QToolTip>
#include <algorithm>
#include <climits>

#include "ui/Forms.h"
#include "ui/QtBridge.h"
#include "ui/Widgets.h"

namespace ui {

namespace {

// Points the widget back at its control and hands the same widget on, so a constructor can cast,
// bind and keep the typed pointer in one expression.
template <class W>
W* Bind(W* w, TControl* c) {
  w->ctl = c;
  return w;
}

// Draws a one-pixel frame wholly inside r, since QRect's right() and bottom() are the last pixels
// within it. The bottom and right lines come last and so own the top-right and bottom-left
// corners. Swapping the two colours turns a raised look into a sunken one.
void Edge(QPainter* p, const QRect& r, TColor topLeft, TColor bottomRight) {
  p->fillRect(QRect(r.left(), r.top(), r.width(), 1), QCol(topLeft));
  p->fillRect(QRect(r.left(), r.top(), 1, r.height()), QCol(topLeft));
  p->fillRect(QRect(r.left(), r.bottom(), r.width(), 1), QCol(bottomRight));
  p->fillRect(QRect(r.right(), r.top(), 1, r.height()), QCol(bottomRight));
}

}  // namespace

// ---- TShape

TShape::TShape(TComponent* owner) : TGraphicControl(owner) {
  // Lets what lies behind show through where the figure leaves the control's rectangle uncovered,
  // such as around an ellipse or beside a centred square.
  widget_->setAttribute(Qt::WA_TranslucentBackground);
  SetBounds(0, 0, 65, 65);
}
void TShape::SetBrushColor(TColor c) {
  brush_.SetColor(c);
  Invalidate();
}
void TShape::AssignBrush(const TBrush& b) {
  brush_.Assign(b);
  Invalidate();
}
void TShape::AssignPen(const TPen& p) {
  pen_ = p;
  Invalidate();
}
void TShape::SetShape(TShapeType v) {
  shape_ = v;
  Invalidate();
}
void TShape::Paint(TCanvas& c) {
  c.Brush()->Assign(brush_);
  *c.Pen() = pen_;
  int w = Width(), h = Height();
  int x = 0, y = 0;
  // The equal-sided kinds use the shorter side and are centred: a 100 by 60 control gives a side
  // of 60 with x = 20 and y = 0.
  if (shape_ == stSquare || shape_ == stRoundSquare || shape_ == stCircle) {
    const int s = std::min(w, h);
    x = (w - s) / 2;
    y = (h - s) / 2;
    w = h = s;
  }
  // Insets the figure by half the pen, in whole pixels, because the outline is stroked around the
  // rectangle's edge. At a width of 65, a pen of 1 gives left 0 and right 65, and a pen of 3 gives
  // left 1 and right 65.
  const int half = pen_.Width() / 2;
  const TRect r = Rect(x + half, y + half, x + w - half + (pen_.Width() == 1 ? 0 : 1),
                       y + h - half + (pen_.Width() == 1 ? 0 : 1));
  if (shape_ == stEllipse || shape_ == stCircle) c.Ellipse(r);
  else c.Rectangle(r);
}
void TShape::AssignProperties(const TControl& src) {
  // The cast is unchecked, so the caller must pass a source of this same class; the other
  // AssignProperties methods here need the same.
  auto& s = static_cast<const TShape&>(src);
  TGraphicControl::AssignProperties(src);
  brush_.Assign(s.brush_);
  pen_ = s.pen_;
  shape_ = s.shape_;
}

// ---- TSplitter

TSplitter::TSplitter(TComponent* owner) : TGraphicControl(owner) {
  SetBounds(0, 0, 3, 100);
  SetAlign(alLeft);
}
void TSplitter::SetBeveled(bool v) {
  beveled_ = v;
  Invalidate();
}
bool TSplitter::Vertical() const { return Align() == alLeft || Align() == alRight; }
// Takes the first match in the parent's control order. The edges must meet exactly, so a gap or
// overlap of even one pixel finds nothing, and an alignment other than the four sides answers
// null.
TControl* TSplitter::ResizeControl() const {
  TWinControl* p = Parent();
  if (!p) return nullptr;
  for (int i = 0; i < p->ControlCount(); ++i) {
    TControl* c = p->Controls(i);
    if (c == this || !c->Visible() || c->Align() != Align()) continue;
    switch (Align()) {
      case alTop: if (c->Top() + c->Height() == Top()) return c; break;
      case alBottom: if (c->Top() == Top() + Height()) return c; break;
      case alLeft: if (c->Left() + c->Width() == Left()) return c; break;
      case alRight: if (c->Left() == Left() + Width()) return c; break;
      default: break;
    }
  }
  return nullptr;
}
// Resizes the target only; the splitter's own position is not set here. For an alLeft target 100
// wide beside a 3 wide splitter in a client width of 400, room is 297: with MinSize 30, a delta of
// 500 is cut to 267 and the target becomes 367 wide, while a delta of -90 is cut to -70 and leaves
// it 30 wide.
int TSplitter::MoveBy(int delta) {
  TControl* target = ResizeControl();
  TWinControl* p = Parent();
  if (!target || !p || delta == 0) return 0;
  const bool vertical = Vertical();
  // The room between the aligned siblings along the axis: what the client-aligned one gets.
  int room = vertical ? p->ClientWidth() : p->ClientHeight();
  // The splitter is itself a visible aligned sibling, so its own thickness is taken off the room
  // too.
  for (int i = 0; i < p->ControlCount(); ++i) {
    TControl* c = p->Controls(i);
    if (!c->Visible()) continue;
    const TAlign a = c->Align();
    if (vertical ? (a == alLeft || a == alRight) : (a == alTop || a == alBottom))
      room -= vertical ? c->Width() : c->Height();
  }
  const int size = vertical ? target->Width() : target->Height();
  // Moving toward the target shrinks it.
  const bool grows = (Align() == alBottom || Align() == alRight) ? delta < 0 : delta > 0;
  int change = delta < 0 ? -delta : delta;
  // The inner max keeps the limit from going negative when the room or the target is already below
  // MinSize; the move then becomes 0 rather than reversing.
  if (grows) change = std::min(change, std::max(0, room - minSize_));
  else change = std::min(change, std::max(0, size - minSize_));
  if (change == 0) return 0;
  const int next = grows ? size + change : size - change;
  if (vertical) target->SetWidth(next);
  else target->SetHeight(next);
  return delta < 0 ? -change : change;
}
void TSplitter::WidgetMouse(int kind, TMouseButton b, TShiftState s, int x, int y) {
  // The x and y given are relative to the splitter, which shifts under the mouse during a drag.
  // Adding its own position gives a coordinate that stays comparable from one move to the next.
  const int at = Vertical() ? Left() + x : Top() + y;  // in the parent's coordinates
  switch (kind) {
    case kMouseEnter:
      widget_->setCursor(Vertical() ? Qt::SplitHCursor : Qt::SplitVCursor);
      break;
    case kMouseDown:
      if (b == mbLeft && Enabled()) {
        dragging_ = true;
        dragMoved_ = false;
        dragFrom_ = at;
      }
      break;
    case kMouseMove:
      if (dragging_ && (s & ssLeft)) {
        const int moved = MoveBy(at - dragFrom_);
        // Advances by the distance really moved, not by the mouse's. When a limit stops the bar,
        // the overshoot stays in the difference, so the bar doesn't start back until the pointer
        // has returned to it.
        dragFrom_ += moved;
        dragMoved_ |= moved != 0;
      }
      break;
    case kMouseUp:
      if (dragging_ && b == mbLeft) {
        dragging_ = false;
        // Runs once at the release, not at each step, and not for a press that moved nothing. The
        // drag is already ended when the handler runs.
        if (dragMoved_ && OnMoved) OnMoved(this);
      }
      break;
    default:
      break;
  }
  TGraphicControl::WidgetMouse(kind, b, s, x, y);
}
void TSplitter::Paint(TCanvas& c) {
  QPainter* p = c.Painter();
  const QRect r(0, 0, Width(), Height());
  p->fillRect(r, QCol(Color()));
  if (beveled_) Edge(p, r, clBtnHighlight, clBtnShadow);
}
void TSplitter::AssignProperties(const TControl& src) {
  auto& s = static_cast<const TSplitter&>(src);
  TGraphicControl::AssignProperties(src);
  beveled_ = s.beveled_;
  minSize_ = s.minSize_;
}

// ---- TSpeedButton

TSpeedButton::TSpeedButton(TComponent* owner) : TGraphicControl(owner), glyph_(std::make_unique<TBitmap>()) {
  SetBounds(0, 0, 23, 22);
}
void TSpeedButton::SetDown(bool v) {
  // A button outside a group can't be put down, so a request for it becomes a request for up.
  if (groupIndex_ == 0) v = false;
  if (v == down_) return;
  if (!v && !allowAllUp_) {
    // The last down button of a group without AllowAllUp stays down.
    bool otherDown = false;
    if (Parent())
      for (int i = 0; i < Parent()->ControlCount(); ++i) {
        auto* b = dynamic_cast<TSpeedButton*>(Parent()->Controls(i));
        if (b && b != this && b->groupIndex_ == groupIndex_ && b->down_) otherDown = true;
      }
    if (!otherDown) return;
  }
  down_ = v;
  // The siblings' state is written directly rather than through SetDown, which skips the
  // stays-down rule and their own search of the group. down_ alone changes, so each one needs its
  // own repaint.
  if (v && Parent())
    for (int i = 0; i < Parent()->ControlCount(); ++i) {
      auto* b = dynamic_cast<TSpeedButton*>(Parent()->Controls(i));
      if (b && b != this && b->groupIndex_ == groupIndex_ && b->down_) {
        b->down_ = false;
        b->Invalidate();
      }
    }
  Invalidate();
}
void TSpeedButton::Click() {
  // The state changes before the base Click, so a click handler reads the new Down. Clicking the
  // down button of a group without AllowAllUp leaves it down, yet the click still goes through.
  if (groupIndex_ != 0) SetDown(!down_);
  TGraphicControl::Click();
}
void TSpeedButton::WidgetMouse(int kind, TMouseButton b, TShiftState s, int x, int y) {
  // The old states are kept for comparison so that plain mouse moves, which change neither, cause
  // no repaint.
  const bool hot = hot_, pressed = pressed_;
  if (kind == kMouseEnter) hot_ = true;
  // Leaving also drops the pressed look, and coming back with the button still held doesn't
  // restore it, since only a new press sets it.
  if (kind == kMouseLeave) hot_ = pressed_ = false;
  if (kind == kMouseDown && b == mbLeft && Enabled()) pressed_ = true;
  if (kind == kMouseUp && b == mbLeft) pressed_ = false;
  if (hot != hot_ || pressed != pressed_) Invalidate();
  TGraphicControl::WidgetMouse(kind, b, s, x, y);
}
void TSpeedButton::Paint(TCanvas& c) {
  QPainter* p = c.Painter();
  QRect r(0, 0, Width(), Height());
  const bool sunk = down_ || pressed_;
  p->fillRect(r, QCol(down_ ? clBtnShadow : clBtnFace));
  if (!flat_ || sunk || (hot_ && Enabled()))
    Edge(p, r, sunk ? clBtnShadow : clBtnHighlight, sunk ? clBtnHighlight : clBtnShadow);
  QRect text = r;
  if (glyph_->Width() > 0 && glyph_->Height() > 0) {
    // Without a caption the glyph is centred; with one it sits 4 pixels from the left and the
    // caption is centred in what remains. A 16 pixel glyph makes that area start at 4 + 16 + 4 =
    // 24.
    const int gx = Caption().empty() ? (Width() - glyph_->Width()) / 2 : 4;
    const int gy = (Height() - glyph_->Height()) / 2;
    if (Enabled()) {
      c.Draw(gx, gy, glyph_.get());
    } else {
      // The style's own greyed form of the picture.
      const QSize size(glyph_->Width(), glyph_->Height());
      p->drawPixmap(gx, gy, QIcon(QPixmap::fromImage(glyph_->Image())).pixmap(size, QIcon::Disabled));
    }
    if (!Caption().empty()) text.setLeft(gx + glyph_->Width() + 4);
  }
  if (!Caption().empty()) {
    p->setFont(Font()->ToQFont());
    p->setPen(QCol(Enabled() ? Font()->Color() : clGrayText));
    p->drawText(text, Qt::AlignCenter, QStr(Caption()));
  }
}
void TSpeedButton::AssignProperties(const TControl& src) {
  auto& s = static_cast<const TSpeedButton&>(src);
  TGraphicControl::AssignProperties(src);
  groupIndex_ = s.groupIndex_;
  allowAllUp_ = s.allowAllUp_;
  // Copied directly, so the group rule is not run against the siblings of the receiving button.
  // The hot and pressed states belong to the mouse and are not copied.
  down_ = s.down_;
  flat_ = s.flat_;
  glyph_->Assign(s.glyph_.get());
}

// ---- TUpDown

TUpDown::TUpDown(TComponent* owner) : TWinControl(owner, new ZWidget(true)) {
  static_cast<ZWidget*>(widget_)->ctl = this;
  SetBounds(0, 0, 17, 23);
}
// Null just detaches. Otherwise the up-down joins the edit's parent first, because the bounds set
// next are in that parent's coordinates; it keeps its own width, takes the edit's height and
// replaces the edit's text with the stored position. The edit is held by plain pointer and not
// owned.
void TUpDown::SetAssociate(TEdit* e) {
  associate_ = e;
  if (!e) return;
  if (e->Parent() && Parent() != e->Parent()) SetParent(e->Parent());
  SetBounds(e->Left() + e->Width(), e->Top(), Width(), e->Height());
  e->SetText(IntToStr(position_));
}
void TUpDown::SetMin(int v) {
  min_ = v;
  // Moves the other end along so that Min never exceeds Max, which std::clamp requires. SetMax
  // does the mirror image, and both then clamp the stored position again.
  if (max_ < min_) max_ = min_;
  SetPosition(position_);
}
void TUpDown::SetMax(int v) {
  max_ = v;
  if (min_ > max_) min_ = max_;
  SetPosition(position_);
}
// Parses the edit's text without changing position_. With a range of 0 to 100, "42" answers 42 and
// "250" answers 100, while an empty text, a lone "-", "+5" or "12a" falls back to the stored
// position.
int TUpDown::Position() const {
  if (associate_) {
    const UnicodeString& t = associate_->Text();
    int64_t n = 0;
    bool any = false;
    bool neg = false;
    size_t i = 0;
    if (i < t.size() && t[i] == u'-') neg = true, ++i;
    for (; i < t.size(); ++i) {
      if (t[i] < u'0' || t[i] > u'9') return position_;
      n = n * 10 + (t[i] - u'0');
      any = true;
      // Checked after each digit, so n never grows past about ten times INT_MAX and the 64-bit
      // arithmetic can't overflow however long the text is.
      if (n > int64_t(INT_MAX)) return position_;
    }
    if (any) {
      n = neg ? -n : n;
      return int(std::clamp<int64_t>(n, min_, max_));
    }
  }
  return position_;
}
void TUpDown::SetPosition(int v) {
  position_ = std::clamp(v, min_, max_);
  if (associate_) associate_->SetText(IntToStr(position_));
  Invalidate();
}
void TUpDown::Step(bool up) {
  // Starts from the edit's number, so a typed value counts: 7 typed with an increment of 5 steps
  // up to 12.
  int p = Position();
  int next = up ? p + increment_ : p - increment_;
  // Wrapping lands on the opposite end and drops the remainder: in 0 to 100, 98 up by 5 gives 0,
  // and 2 down by 5 gives 100. Without wrapping, SetPosition stops the value at the end.
  if (wrap_) {
    if (next > max_) next = min_;
    if (next < min_) next = max_;
  }
  // The handler still sees the old position. The next value is already computed, so a position set
  // by the handler is overwritten.
  if (OnChanging) OnChanging(this);
  SetPosition(next);
  TWinControl::Click();
}
void TUpDown::WidgetMouse(int kind, TMouseButton b, TShiftState s, int x, int y) {
  // The step happens on the press, with the upper half stepping up. Press and release raise their
  // events here and bypass the base handling, so one press can't count as a second click.
  if (kind == kMouseDown && b == mbLeft && Enabled()) {
    if (OnMouseDown) OnMouseDown(this, b, s, x, y);
    Step(y < Height() / 2);
    return;
  }
  if (kind == kMouseUp) {
    if (OnMouseUp) OnMouseUp(this, b, s, x, y);
    return;  // the step was the click
  }
  TWinControl::WidgetMouse(kind, b, s, x, y);
}
void TUpDown::Paint(TCanvas& c) {
  QPainter* p = c.Painter();
  const int h2 = Height() / 2;
  for (int part = 0; part < 2; ++part) {
    // The lower half takes the odd pixel: a height of 23 splits into 11 and 12.
    QRect r(0, part * h2, Width(), part ? Height() - h2 : h2);
    p->fillRect(r, QCol(clBtnFace));
    Edge(p, r, clBtnHighlight, clBtnShadow);
    p->setPen(Qt::NoPen);
    p->setBrush(QCol(Enabled() ? clBtnText : clGrayText));
    const int cx = r.center().x(), cy = r.center().y();
    QPolygon tri;
    if (part == 0) tri << QPoint(cx - 3, cy + 2) << QPoint(cx + 3, cy + 2) << QPoint(cx, cy - 1);
    else tri << QPoint(cx - 3, cy - 1) << QPoint(cx + 3, cy - 1) << QPoint(cx, cy + 2);
    p->drawPolygon(tri);
  }
}
void TUpDown::AssignProperties(const TControl& src) {
  auto& s = static_cast<const TUpDown&>(src);
  TWinControl::AssignProperties(src);
  min_ = s.min_;
  max_ = s.max_;
  increment_ = s.increment_;
  wrap_ = s.wrap_;
  // Runs after the range is in place, since it clamps to it. The associate is not copied, so the
  // text goes to the receiver's own edit if it has one.
  SetPosition(s.position_);
}

// ---- TMemo

TMemo::TMemo(TComponent* owner) : TWinControl(owner, new ZW<QPlainTextEdit>(false)) {
  auto* m = Bind(static_cast<ZW<QPlainTextEdit>*>(widget_), this);
  lines_.OnChange = [this] { LinesChanged(); };
  QObject::connect(m, &QPlainTextEdit::textChanged, [this] {
    GuardedCall([this] {
      if (syncing_) return;
      // The user's edit: the lines follow the widget.
      const UnicodeString t = UStr(memo()->toPlainText());
      // While the flag is set LinesChanged returns at once, so refilling the lines doesn't rewrite
      // the widget and disturb the user's cursor.
      syncing_ = true;
      lines_.Clear();
      size_t start = 0;
      // An empty widget gives no lines, not one empty line. A trailing break does count: "a"
      // followed by a newline gives "a" and an empty line, as the user sees it.
      if (!t.empty())
        for (;;) {
          const size_t nl = t.find(u'\n', start);
          lines_.Add(t.substr(start, nl == UnicodeString::npos ? UnicodeString::npos : nl - start));
          if (nl == UnicodeString::npos) break;
          start = nl + 1;
        }
      syncing_ = false;
      if (OnChange) OnChange(this);
    });
  });
  SetTabStop(true);
  SetBounds(0, 0, 185, 89);
}
// The callback captures this, and lines_ is destroyed only after this body, so the link is cut
// first.
TMemo::~TMemo() { lines_.OnChange = nullptr; }
QPlainTextEdit* TMemo::memo() const { return static_cast<QPlainTextEdit*>(widget_); }
// Feeding the result back to SetText gives the same lines, because the closing CR LF there ends
// the last line and doesn't begin an empty one.
UnicodeString TMemo::Text() const {
  UnicodeString out;
  for (int i = 0; i < lines_.Count(); ++i) out += lines_[i] + u"\r\n";
  return out;
}
void TMemo::SetText(const UnicodeString& v) {
  // Holds back the per-line reports, so the widget is filled once and OnChange runs once, from the
  // LinesChanged call at the end.
  syncing_ = true;
  lines_.Clear();
  size_t i = 0, start = 0;
  while (i < v.size()) {
    if (v[i] == u'\r' || v[i] == u'\n') {
      lines_.Add(v.substr(start, i - start));
      // Steps over the LF of a CR LF pair so that it counts as one break. "a", CR LF, LF, "b" is
      // cut into "a", an empty line and "b".
      if (v[i] == u'\r' && i + 1 < v.size() && v[i + 1] == u'\n') ++i;
      start = ++i;
    } else {
      ++i;
    }
  }
  if (start < v.size()) lines_.Add(v.substr(start));
  syncing_ = false;
  LinesChanged();
}
void TMemo::LinesChanged() {
  if (syncing_) return;
  ShowLines();
  if (OnChange) OnChange(this);
}
void TMemo::ShowLines() {
  UnicodeString shown;
  for (int i = 0; i < lines_.Count(); ++i) {
    if (i) shown += u'\n';
    shown += lines_[i];
  }
  // setPlainText emits textChanged before it returns; without the flag the handler would take this
  // for a user's edit, rebuild the lines and raise OnChange a second time.
  syncing_ = true;
  memo()->setPlainText(QStr(shown));
  syncing_ = false;
}
// Works on the widget with syncing_ clear, so the text takes the same path as real typing:
// textChanged, then the lines, then OnChange.
void TMemo::UserType(const UnicodeString& text) {
  memo()->moveCursor(QTextCursor::End);
  memo()->insertPlainText(QStr(text));
}
void TMemo::SetReadOnly(bool v) {
  readOnly_ = v;
  memo()->setReadOnly(v);
}
void TMemo::SetWordWrap(bool v) {
  wordWrap_ = v;
  memo()->setLineWrapMode(v ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
}
void TMemo::AssignProperties(const TControl& src) {
  auto& s = static_cast<const TMemo&>(src);
  TWinControl::AssignProperties(src);
  SetReadOnly(s.readOnly_);
  SetWordWrap(s.wordWrap_);
  popupMenu_ = s.popupMenu_;
  // The handler is set aside so that filling the memo with the source's text isn't announced as a
  // change, then put back.
  auto change = OnChange;
  OnChange = nullptr;
  SetText(s.Text());
  OnChange = change;
}

// ---- TGroupBox

TGroupBox::TGroupBox(TComponent* owner) : TWinControl(owner, new ZWidget(true)) {
  static_cast<ZWidget*>(widget_)->ctl = this;
  SetParentColor(true);
  SetBounds(0, 0, 185, 105);
}
// Leaves 2 pixels at the sides and bottom for the double frame line, and 18 at the top for the
// caption.
TRect TGroupBox::ClientArea() const { return Rect(2, 18, Width() - 2, Height() - 2); }
void TGroupBox::Paint(TCanvas& c) {
  QPainter* p = c.Painter();
  p->fillRect(QRect(0, 0, Width(), Height()), QCol(Color()));
  QFont f = Font()->ToQFont();
  QFontMetrics fm(f);
  // The frame starts at half the font height, so its top line runs through the middle of the
  // caption.
  const int top = fm.height() / 2;
  QRect frame(0, top, Width(), Height() - top);
  Edge(p, frame, clBtnShadow, clBtnHighlight);
  // A second frame one pixel further in, with the colours swapped, makes the border look like an
  // engraved groove.
  Edge(p, frame.adjusted(1, 1, -1, -1), clBtnHighlight, clBtnShadow);
  if (!Caption().empty()) {
    const QString text = QStr(Caption());
    // The 6 extra pixels leave a gap of 3 on each side of the text. A caption 40 wide clears
    // pixels 6 to 51 of the frame line and is drawn over 9 to 48.
    const int w = fm.horizontalAdvance(text) + 6;
    p->fillRect(QRect(6, 0, w, fm.height()), QCol(Color()));
    p->setFont(f);
    p->setPen(QCol(Enabled() ? Font()->Color() : clGrayText));
    p->drawText(QRect(9, 0, w, fm.height()), Qt::AlignLeft | Qt::AlignVCenter, text);
  }
}

// ---- TMonthCalendar

TMonthCalendar::TMonthCalendar(TComponent* owner) : TWinControl(owner, new ZW<QCalendarWidget>(false)) {
  auto* cal = Bind(static_cast<ZW<QCalendarWidget>*>(widget_), this);
  cal->setGridVisible(true);
  cal->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
  nativeClick_ = true;
  // Qt emits clicked when the user picks a day with the mouse, not for setSelectedDate, so a date
  // set by the program raises no Click.
  QObject::connect(cal, &QCalendarWidget::clicked, [this](QDate) {
    GuardedCall([this] {
      if (!syncing_) TWinControl::Click();
    });
  });
  SetBounds(0, 0, 225, 160);
}
TMonthCalendar::~TMonthCalendar() = default;
QCalendarWidget* TMonthCalendar::calendar() const { return static_cast<QCalendarWidget*>(widget_); }
platform::TDateTime TMonthCalendar::Date() const {
  const QDate d = calendar()->selectedDate();
  return platform::EncodeDate(d.year(), d.month(), d.day());
}
void TMonthCalendar::SetDate(platform::TDateTime v) {
  uint16_t y = 0, m = 0, d = 0;
  platform::DecodeDate(v, y, m, d);
  if (y < 1753 || y > 9999) return;
  syncing_ = true;
  calendar()->setSelectedDate(QDate(y, m, d));
  syncing_ = false;
}
void TMonthCalendar::PickDate(platform::TDateTime v) {
  SetDate(v);
  TWinControl::Click();
}
namespace {
platform::TDateTime FromQDate(QDate d) { return platform::EncodeDate(d.year(), d.month(), d.day()); }
// Shares SetDate's year limits and writes out only when it answers true.
bool ToQDate(platform::TDateTime v, QDate& out) {
  uint16_t y = 0, m = 0, d = 0;
  platform::DecodeDate(v, y, m, d);
  if (y < 1753 || y > 9999) return false;
  out = QDate(y, m, d);
  return true;
}
}  // namespace
platform::TDateTime TMonthCalendar::MinDate() const { return FromQDate(calendar()->minimumDate()); }
platform::TDateTime TMonthCalendar::MaxDate() const { return FromQDate(calendar()->maximumDate()); }
void TMonthCalendar::SetDateRange(platform::TDateTime minDate, platform::TDateTime maxDate) {
  QDate lo, hi;
  // A range with an end outside the accepted years, or with its ends reversed, is refused as a
  // whole and the old range stays.
  if (!ToQDate(minDate, lo) || !ToQDate(maxDate, hi) || hi < lo) return;
  syncing_ = true;
  calendar()->setDateRange(lo, hi);
  syncing_ = false;
}
void TMonthCalendar::AssignProperties(const TControl& src) {
  TWinControl::AssignProperties(src);
  auto& s = static_cast<const TMonthCalendar&>(src);
  // The range must come first: the calendar keeps its selection within its range, so a date set
  // under the old range could be moved to one of that range's ends.
  SetDateRange(s.MinDate(), s.MaxDate());
  SetDate(s.Date());
}

// ---- TBalloonHint

struct TBalloonHint::Filter : QObject {
  explicit Filter(TBalloonHint* owner) : hint(owner) {
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [this] { Show(); });
  }
  // Answers false for every widget when the owner isn't a control with a widget, which leaves the
  // filter idle. isAncestorOf looks only within one window, so separate windows opened from the
  // form don't count.
  bool OwnsWidget(QWidget* w) const {
    auto* form = dynamic_cast<TControl*>(hint->Owner());
    return form && form->Widget() && w && (w == form->Widget() || form->Widget()->isAncestorOf(w));
  }
  bool eventFilter(QObject* obj, QEvent* e) override {
    // Every event of the process passes here: the kind first, the (longer) owner check after.
    const QEvent::Type type = e->type();
    if (type != QEvent::ToolTip && type != QEvent::Enter && type != QEvent::Leave) return false;
    auto* w = qobject_cast<QWidget*>(obj);
    if (!w || !OwnsWidget(w)) return false;
    switch (type) {
      case QEvent::ToolTip:
        return true;  // the balloon's own timing replaces the toolkit's
      case QEvent::Enter:
        if (!w->toolTip().isEmpty()) {
          target = w;
          // Starting a running timer restarts it, so moving to another control begins a full delay
          // again. The delay counts from the moment of entering, and mouse moves don't extend it.
          timer.start(hint->delay_);
        }
        break;
      case QEvent::Leave:
        // Leaving a widget other than the current target touches neither the timer nor the hint on
        // show.
        if (w == target) {
          timer.stop();
          target = nullptr;
          QToolTip::hideText();
        }
        break;
      default: break;
    }
    return false;
  }
  void Show() {
    if (!target) return;
    // The text and the mouse position are read now rather than on entering, so a hint changed
    // during the delay shows in its new form.
    QToolTip::showText(QCursor::pos(), target->toolTip(), target, QRect(), hint->hideAfter_);
  }
  TBalloonHint* hint;
  QTimer timer;
  QWidget* target = nullptr;
};

TBalloonHint::TBalloonHint(TComponent* owner) : TComponent(owner) {
  // The application object must exist before the filter can be installed on it.
  EnsureQtApp();
  filter_ = std::make_unique<Filter>(this);
  qApp->installEventFilter(filter_.get());
}
TBalloonHint::~TBalloonHint() {
  // qApp is null once the application object is gone, as can happen when components are destroyed
  // late in shutdown.
  if (qApp) qApp->removeEventFilter(filter_.get());
}

TRect ScreenWorkArea() {
  EnsureQtApp();
  QScreen* s = QGuiApplication::primaryScreen();
  // A fixed size stands in when Qt reports no screen, so callers still get a usable rectangle.
  if (!s) return Rect(0, 0, 1280, 800);
  return FromQRct(s->availableGeometry());
}

}  // namespace ui
