/*
 * Implements the base of the visual controls over Qt widgets, with two separate trees: owners,
 * which free what they own, and parents, which place, show and also free their child controls. A
 * setter stores its value, pushes it to the widget and reports to the parent, whose ChildChanged
 * leads through Realign and AlignControls back to SetBounds on the children. Fonts, colours and
 * hints travel the other way, from parent to inheriting child. File-level state holds the window
 * handles, the fonts waiting for a batch to end and the last shortcut key taken. Destruction marks
 * a whole subtree first and deletes afterwards.
 */
#include "ui/Controls.h"

#include <QApplication>
#include <QVariant>
#include <QToolTip>
#include <algorithm>
#include <typeinfo>
#include <unordered_map>

#include "ui/Forms.h"
#include "ui/Menus.h"
#include "ui/QtBridge.h"
#include "ui/Widgets.h"

namespace ui {

namespace {
// Filled by Handle() and emptied by ~TWinControl. As a local static it is built on first use, so
// it does not depend on the order in which globals are initialised.
std::unordered_map<platform::HWND, TWinControl*>& HandleMap() {
  static std::unordered_map<platform::HWND, TWinControl*> map;
  return map;
}
}  // namespace

// Finds just those controls whose Handle() has been called, since the window is made on demand;
// gives null for other handles.
TWinControl* FindControl(platform::HWND handle) {
  auto it = HandleMap().find(handle);
  return it == HandleMap().end() ? nullptr : it->second;
}

// ---- TComponent

TComponent::TComponent(TComponent* owner) {
  if (owner) owner->InsertComponent(this);
}
TComponent::~TComponent() {
  destroying_ = true;
  // Marks all owned components before the first delete, so that a sibling still alive does not
  // react to what the deletes send.
  for (TComponent* c : components_) c->BeginDestruction();
  while (!components_.empty()) {
    TComponent* c = components_.back();
    components_.pop_back();
    // Taken off the list and cut from its owner first; otherwise the component's own destructor
    // would call RemoveComponent on the list being emptied here. Deletion runs from the last added
    // to the first.
    c->owner_ = nullptr;
    delete c;
  }
  if (owner_) owner_->RemoveComponent(this);
}
void TComponent::DestroyComponents() {
  // Nothing owned reacts to what freeing its siblings sends (leave, focus, resize).
  for (TComponent* c : std::vector<TComponent*>(components_)) c->BeginDestruction();
  while (!components_.empty()) {
    TComponent* c = components_.back();
    components_.pop_back();
    c->owner_ = nullptr;
    delete c;
  }
}
// May run twice, from the owner's or parent's walk and again from the destructor; the flag makes
// the second call do nothing. It frees nothing, it marks this component and what it owns.
void TComponent::BeginDestruction() {
  if (destructionBegun_) return;
  destructionBegun_ = true;
  destroying_ = true;
  for (TComponent* c : std::vector<TComponent*>(components_)) c->BeginDestruction();
}
// Gives up ownership without freeing: the components live on with no owner, and whoever holds them
// must delete them.
void TComponent::AbandonComponents() {
  for (TComponent* c : components_) c->owner_ = nullptr;
  components_.clear();
}
void TComponent::SetName(const UnicodeString& v) { name_ = v; }
TComponent* TComponent::FindComponent(const UnicodeString& name) const {
  for (TComponent* c : components_)
    if (SameText(c->name_, name)) return c;
  return nullptr;
}
void TComponent::InsertComponent(TComponent* c) {
  // Leaves the old owner first, so a component stands in one owner's list at a time and is not
  // deleted twice.
  if (c->owner_) c->owner_->RemoveComponent(c);
  c->owner_ = this;
  components_.push_back(c);
}
void TComponent::RemoveComponent(TComponent* c) {
  auto it = std::find(components_.begin(), components_.end(), c);
  if (it != components_.end()) components_.erase(it);
  c->owner_ = nullptr;
}

// ---- TStrings

int TStrings::Add(const UnicodeString& s) {
  items_.push_back(s);
  Changed();
  return int(items_.size()) - 1;
}
void TStrings::Insert(int i, const UnicodeString& s) {
  // An index outside the list is pulled to the nearest end: with 3 items, Insert(10, s) appends at
  // 3 and Insert(-1, s) puts s at 0.
  i = std::clamp(i, 0, Count());
  items_.insert(items_.begin() + i, s);
  Changed();
}
void TStrings::Delete(int i) {
  if (i < 0 || i >= Count()) return;
  items_.erase(items_.begin() + i);
  Changed();
}
void TStrings::Clear() {
  items_.clear();
  Changed();
}
void TStrings::SetStrings(int i, const UnicodeString& s) {
  // Unlike Insert and Delete, a bad index throws std::out_of_range here, before Changed() runs.
  items_.at(size_t(i)) = s;
  Changed();
}
int TStrings::IndexOf(const UnicodeString& s) const {
  for (int i = 0; i < Count(); ++i)
    if (SameText(items_[size_t(i)], s)) return i;
  return -1;
}
void TStrings::Assign(const TStrings& o) {
  items_ = o.items_;
  Changed();
}

// ---- TControl

namespace {

// Batches nest: the count rises with each TFontBatch, and the pending fonts are applied when the
// outermost one ends.
int gFontBatchDepth = 0;
std::vector<TControl*> gFontPending;  // controls whose widget waits for its font, in order

}  // namespace

TFontBatch::TFontBatch() { ++gFontBatchDepth; }

TFontBatch::~TFontBatch() {
  if (--gFontBatchDepth > 0) return;
  // A widget given its font may not add to the list: the batch is over.
  std::vector<TControl*> pending;
  pending.swap(gFontPending);
  // Deepest widgets first: a widget's font change re-resolves every widget below it that has
  // no font of its own yet, and stops at those that have theirs, so each widget is visited
  // about once instead of once per container above it. The fonts each ends with are the same.
  std::vector<std::pair<int, TControl*>> byDepth;
  byDepth.reserve(pending.size());
  for (TControl* c : pending) {
    int depth = 0;
    // Counts the widget itself and its ancestors: a top-level widget gets 1, a button on a panel
    // on a form gets 3 and is served first.
    for (const QWidget* w = c->widget_; w; w = w->parentWidget()) ++depth;
    byDepth.emplace_back(depth, c);
  }
  // Stable, so widgets at equal depth keep the order in which they were queued.
  std::stable_sort(byDepth.begin(), byDepth.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (size_t i = 0; i < pending.size(); ++i) pending[i] = byDepth[i].second;
  for (TControl* c : pending) {
    c->fontPending_ = false;
    c->ApplyWidgetFont();
  }
}

TControl::TControl(TComponent* owner, QWidget* widget) : TComponent(owner), widget_(widget) {
  EnsureQtApp();
  // Runs on later changes to the font object, when the control is fully built, so the FontChanged
  // of the derived class is reached.
  font_.OnChange = [this] { FontChanged(); };
  margins_.OnChange = [this] {
    if (alignWithMargins_) RequestParentRealign();
  };
  if (widget_) {
    // Without tracking, Qt sends move events just while a button is held, and OnMouseMove would
    // miss plain movement.
    widget_->setMouseTracking(true);
    if (gFontBatchDepth > 0) {
      fontPending_ = true;
      gFontPending.push_back(this);
    } else {
      widget_->setFont(font_.ToQFont());
    }
  }
}

TControl::~TControl() {
  // The queue holds bare pointers; a control that dies inside a batch must leave it, or the end of
  // the batch would use a deleted control.
  if (fontPending_) gFontPending.erase(std::find(gFontPending.begin(), gFontPending.end(), this));
  TControl::BeginDestruction();
  // Leaves the parent while widget_ still exists, because RemoveControl may reparent it. A child
  // deleted by its parent arrives here with parent_ already null.
  if (parent_) parent_->RemoveControl(this);
  delete widget_;
  widget_ = nullptr;
}

void TControl::BeginDestruction() {
  // The flag has to be tested before the base call, because TComponent::BeginDestruction sets it.
  // TWinControl repeats the pattern, so each level does its part once.
  if (destructionBegun_) return;
  TComponent::BeginDestruction();
  // Qt's signals of the widget and of its inner parts (scroll bars, editors, timers) go
  // nowhere from now on; its events are refused by the widget itself (Widgets.h).
  if (widget_) {
    widget_->blockSignals(true);
    for (QObject* o : widget_->findChildren<QObject*>()) o->blockSignals(true);
    widget_->setAttribute(Qt::WA_TransparentForMouseEvents, true);
  }
}

// InsertControl does not detach a control from an earlier parent, so that has to happen here
// first. A null parent just detaches it.
void TControl::SetParent(TWinControl* p) {
  if (p == parent_) return;
  if (parent_) parent_->RemoveControl(this);
  parent_ = nullptr;
  if (p) p->InsertControl(this);
}

TPoint TControl::ClientToScreen(TPoint p) const {
  if (!widget_) return p;
  QPoint q = widget_->mapToGlobal(QPoint(p.X, p.Y));
  return {q.x(), q.y()};
}
TPoint TControl::ScreenToClient(TPoint p) const {
  if (!widget_) return p;
  QPoint q = widget_->mapFromGlobal(QPoint(p.X, p.Y));
  return {q.x(), q.y()};
}

void TControl::ApplyWidgetGeometry() {
  if (!widget_) return;
  int w = std::max(0, width_), h = std::max(0, height_);
  if (!widget_->isWindow()) {
    // left_ and top_ are positions in the unscrolled content. With left_ 100 and a scroll offset
    // of 30, the widget goes to x = 70.
    TPoint off = parent_ ? parent_->ScrollOffset() : TPoint{};
    widget_->setGeometry(left_ - off.X, top_ - off.Y, w, h);
    return;
  }
  // Equal minimum and maximum mean a fixed-size window, on which resize() would be held to the old
  // size; the fixed size has to move first. Windows are kept at least 1 by 1.
  if (widget_->minimumSize() == widget_->maximumSize()) widget_->setFixedSize(std::max(1, w), std::max(1, h));
  widget_->move(left_, top_);
  widget_->resize(std::max(1, w), std::max(1, h));
}

void TControl::SetBounds(int l, int t, int w, int h) {
  if (w < 0) w = 0;
  if (h < 0) h = 0;
  bool moved = l != left_ || t != top_, sized = w != width_ || h != height_;
  // Stopping when nothing changed is also what lets layout settle: a Realign that moves no child
  // raises no further ChildChanged.
  if (!moved && !sized) return;
  left_ = l;
  top_ = t;
  width_ = w;
  height_ = h;
  ApplyWidgetGeometry();
  // The order matters to handlers: the fields and widget have the new bounds first, then the
  // control adapts its contents, then the parent lays out, and OnResize comes last.
  // TWinControl::SetBounds sets resizeDeferred_ to run OnResize itself, later.
  if (sized) {
    Resized();
    AdjustSize();
  }
  if (parent_) parent_->ChildChanged(this);
  if (sized && OnResize && !resizeDeferred_) OnResize(this);
}

void TControl::RequestParentRealign() {
  if (parent_ && align_ != alNone) parent_->ChildChanged(this);
}

void TControl::SetAlign(TAlign a) {
  if (a == align_) return;
  align_ = a;
  if (parent_) parent_->ChildChanged(this);
}
void TControl::SetAlignWithMargins(bool v) {
  if (v == alignWithMargins_) return;
  alignWithMargins_ = v;
  RequestParentRealign();
}
void TControl::SetAutoSize(bool v) {
  if (v == autoSize_) return;
  autoSize_ = v;
  if (v) AdjustSize();
}

void TControl::SetVisible(bool v) {
  if (v == visible_) return;
  visible_ = v;
  // For a top-level window just the flag changes here; its widget is neither shown nor hidden.
  if (widget_ && !widget_->isWindow()) widget_->setVisible(v);
  if (parent_) parent_->ChildChanged(this);
}
// True when this control and all its parents have their visible flag set. It reads the flags and
// does not ask Qt.
bool TControl::Showing() const {
  for (const TControl* c = this; c; c = c->parent_)
    if (!c->visible_) return false;
  return true;
}
void TControl::SetEnabled(bool v) {
  if (v == enabled_) return;
  enabled_ = v;
  EnabledChanged();
}
void TControl::EnabledChanged() {
  if (widget_) widget_->setEnabled(enabled_);
  Invalidate();
}
void TControl::SetCaption(const UnicodeString& v) {
  if (v == caption_) return;
  caption_ = v;
  TextChanged();
  if (autoSize_) AdjustSize();
}
void TControl::SetHint(const UnicodeString& v) {
  hint_ = v;
  // The hint text is kept even while hints are off, so SetShowHint can call this again with hint_
  // to bring the tooltip back.
  if (widget_) widget_->setToolTip(showHint_ ? QStr(v) : QString());
}
void TControl::SetShowHint(bool v) {
  parentShowHint_ = false;
  showHint_ = v;
  SetHint(hint_);
  // With parentShowHint_ now false the base version returns at once; the call matters for
  // TWinControl, whose override hands the new value to inheriting children.
  ParentShowHintChanged();
}
void TControl::SetParentShowHint(bool v) {
  parentShowHint_ = v;
  ParentShowHintChanged();
}
void TControl::ParentShowHintChanged() {
  if (!parentShowHint_ || !parent_ || parent_->showHint_ == showHint_) return;
  showHint_ = parent_->showHint_;
  SetHint(hint_);
}

void TControl::FontChanged() {
  // A change that did not come from ParentFontChanged is the control's own font, and ends its
  // following of the parent.
  if (!inheritingFont_) parentFont_ = false;
  if (widget_ && gFontBatchDepth > 0) {
    // Queued once however often the font changes within the batch; the widget gets the font that
    // stands when it is served.
    if (!fontPending_) {
      fontPending_ = true;
      gFontPending.push_back(this);
    }
  } else {
    ApplyWidgetFont();
  }
  if (autoSize_) AdjustSize();
  Invalidate();
}
// Gives a queued widget its font now, for a caller that cannot wait for the batch to end. Does
// nothing when no font is pending.
void TControl::FlushWidgetFont() {
  if (!fontPending_) return;
  gFontPending.erase(std::find(gFontPending.begin(), gFontPending.end(), this));
  fontPending_ = false;
  ApplyWidgetFont();
}
void TControl::ApplyWidgetFont() {
  if (widget_) {
    widget_->setFont(font_.ToQFont());
    // The text colours, unless the widget has them set already (what setPalette would leave).
    const QColor color = QCol(font_.Color());
    // setColor without a group writes all three groups, so the test covers 3 roles by 3 groups;
    // one entry that is unset or differs is enough to set the palette again.
    QPalette pal = widget_->palette();
    bool same = true;
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
      for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        same = same && pal.isBrushSet(group, role) && pal.color(group, role) == color;
    if (!same) {
      pal.setColor(QPalette::WindowText, color);
      pal.setColor(QPalette::ButtonText, color);
      pal.setColor(QPalette::Text, color);
      widget_->setPalette(pal);
    }
  }
}
void TControl::SetParentFont(bool v) {
  parentFont_ = v;
  if (v) ParentFontChanged();
}
void TControl::ParentFontChanged() {
  if (!parentFont_ || !parent_) return;
  // Marks the assignment as inherited: FontChanged, run through font_.OnChange, would otherwise
  // clear parentFont_ and cut the control off from later parent changes.
  inheritingFont_ = true;
  font_.Assign(*parent_->Font());
  inheritingFont_ = false;
}

// Looked up through the parents at each call and not copied down, so a parent's colour change
// needs no more than a repaint of the inheriting children.
TColor TControl::Color() const {
  if (parentColor_ && parent_) return parent_->Color();
  return color_;
}
void TControl::SetColor(TColor c) {
  color_ = c;
  parentColor_ = false;
  ParentColorChanged();
}
void TControl::SetParentColor(bool v) {
  parentColor_ = v;
  ParentColorChanged();
}
void TControl::ParentColorChanged() { Invalidate(); }

void TControl::Invalidate() {
  if (widget_) widget_->update();
}
void TControl::InvalidateRect(const TRect& r) {
  if (widget_) widget_->update(r.Left, r.Top, r.Width(), r.Height());
}
void TControl::Repaint() {
  if (widget_) widget_->repaint();
}
int& PaintDepth() {
  static int depth = 0;
  return depth;
}

void TControl::Update() {
  // Draws what is already invalid now; never marks anything. Inside a paint it does nothing
  // (asking for a paint there would paint again at once, for ever).
  if (!widget_ || PaintDepth() > 0 || !widget_->isVisible()) return;
  // Qt gathers update() calls into one request posted to the top-level widget, so this draws the
  // pending areas of the whole window and not just this control's.
  QCoreApplication::sendPostedEvents(widget_->window(), QEvent::UpdateRequest);
}
void TControl::BringToFront() {
  if (widget_) widget_->raise();
  if (parent_) {
    // The end of controls_ is the front. The order also decides ties in AlignControls, whose sort
    // is stable.
    auto& v = parent_->controls_;
    auto it = std::find(v.begin(), v.end(), this);
    if (it != v.end()) {
      v.erase(it);
      v.push_back(this);
    }
  }
}
void TControl::SendToBack() {
  if (widget_) widget_->lower();
  if (parent_) {
    auto& v = parent_->controls_;
    auto it = std::find(v.begin(), v.end(), this);
    if (it != v.end()) {
      v.erase(it);
      v.insert(v.begin(), this);
    }
  }
}

void TControl::Click() {
  if (OnClick) OnClick(this);
}

void TControl::ContextPopup(int x, int y) {
  bool handled = false;
  if (OnContextPopup) OnContextPopup(this, TPoint{x, y}, handled);
  // The handler can suppress the menu by setting handled, or do its own work and let the menu
  // follow.
  if (handled || !popupMenu_) return;
  popupMenu_->SetPopupComponent(this);
  const TPoint p = ClientToScreen({x, y});
  popupMenu_->Popup(p.X, p.Y);
}

TCanvas* TControl::ControlCanvas() {
  if (!canvas_) canvas_ = std::make_unique<TCanvas>();
  // Outside a paint there is no painter, so the canvas is bound to a 1 by 1 image: enough for
  // measuring text, while drawing shows nowhere. Inside a paint the caller gets the live canvas.
  if (!canvas_->Painter()) {
    if (!measure_) measure_ = std::make_unique<QImage>(1, 1, QImage::Format_ARGB32);
    canvas_->BindImage(measure_.get());
  }
  return canvas_.get();
}

void TControl::PaintWidget(QPainter& p) {
  if (!canvas_) canvas_ = std::make_unique<TCanvas>();
  canvas_->BindPainter(&p);
  canvas_->Font()->Assign(font_);
  inPaint_ = true;
  // A guard object, because the painter is valid just for this call: the canvas must let go of it
  // even when Paint throws.
  struct Unbind {
    TControl* self;
    ~Unbind() {
      self->inPaint_ = false;
      self->canvas_->BindPainter(nullptr);
    }
  } unbind{this};
  Paint(*canvas_);
}

void TControl::WidgetMouse(int kind, TMouseButton b, TShiftState s, int x, int y) {
  if (destroying_) return;
  switch (kind) {
    case kMouseDown:
      if (OnMouseDown) OnMouseDown(this, b, s, x, y);
      break;
    case kMouseUp:
      if (OnMouseUp) OnMouseUp(this, b, s, x, y);
      if (b == mbRight && (OnContextPopup || popupMenu_)) ContextPopup(x, y);
      // A click needs the release inside the control: at width 100, x from 0 to 99 counts. It
      // follows OnMouseUp, and controls with nativeClick_ set get no Click from here.
      if (!nativeClick_ && b == mbLeft && x >= 0 && y >= 0 && x < width_ && y < height_ && enabled_) Click();
      break;
    case kMouseMove:
      if (OnMouseMove) OnMouseMove(this, s, x, y);
      break;
    case kMouseDbl:
      if (OnDblClick) OnDblClick(this);
      break;
    case kMouseEnter:
      if (OnMouseEnter) OnMouseEnter(this);
      break;
    case kMouseLeave:
      if (OnMouseLeave) OnMouseLeave(this);
      break;
  }
}

// ---- TWinControl

TWinControl::TWinControl(TComponent* owner, QWidget* widget) : TControl(owner, widget) {
  Padding()->OnChange = [this] { Realign(); };
  // The focus tracking of the forms finds the control of a widget by this.
  if (widget) widget->setProperty("zelkoraWinControl", QVariant::fromValue(static_cast<void*>(this)));
}

TWinControl::~TWinControl() {
  TWinControl::BeginDestruction();
  if (widget_) widget_->setProperty("zelkoraWinControl", QVariant());
  for (TWinControl* p = parent_; p; p = p->Parent())
    if (auto* f = dynamic_cast<TForm*>(p)) f->ControlGone(this);
  // Messages still queued for the window are dropped from here on.
  if (handle_) {
    // Out of the map before the window is destroyed, so FindControl cannot return this
    // half-destroyed control.
    HandleMap().erase(handle_);
    platform::DestroyWindow(handle_);
  }
  handle_ = nullptr;
  // Child controls go with their parent, whoever owns them.
  while (!controls_.empty()) {
    // The children must go before ~TControl deletes this widget: Qt deletes child widgets with
    // their parent, which would leave the children holding dead pointers to delete again.
    TControl* c = controls_.back();
    controls_.pop_back();
    c->parent_ = nullptr;
    delete c;
  }
}

void TWinControl::BeginDestruction() {
  if (destructionBegun_) return;
  TControl::BeginDestruction();
  // The children go with their parent, whoever owns them.
  for (TControl* c : std::vector<TControl*>(controls_)) c->BeginDestruction();
}

void TWinControl::InsertControl(TControl* c) {
  controls_.push_back(c);
  c->parent_ = this;
  // A control without a tab order goes last. c is already in the list, hence the o != c test:
  // beside two windowed children the new one gets 2.
  if (auto* w = dynamic_cast<TWinControl*>(c); w && w->tabOrder_ < 0) {
    int n = 0;
    for (TControl* o : controls_)
      if (o != c && dynamic_cast<TWinControl*>(o)) ++n;
    w->tabOrder_ = n;
  }
  if (c->widget_) {
    // setParent hides the widget and its position counts from the new parent, so geometry and
    // visibility are set again after it, in this order.
    c->widget_->setParent(widget_);
    c->ApplyWidgetGeometry();
    c->widget_->setVisible(c->visible_);
  }
  c->ParentFontChanged();
  c->ParentColorChanged();
  c->ParentShowHintChanged();
  ChildChanged(c);
}

void TWinControl::RemoveControl(TControl* c) {
  auto it = std::find(controls_.begin(), controls_.end(), c);
  if (it == controls_.end()) return;
  controls_.erase(it);
  c->parent_ = nullptr;
  // While this parent is being destroyed the widget stays where it is and no layout runs.
  // Otherwise it is taken out of the parent's widget, so that it outlives that one.
  if (c->widget_ && !destroying_) c->widget_->setParent(nullptr);
  if (!destroying_ && c->align_ != alNone) Realign();
}

void TWinControl::SetTabOrder(int v) {
  tabOrder_ = v;
}
void TWinControl::SetFocus() {
  if (widget_) widget_->setFocus(Qt::OtherFocusReason);
}
bool TWinControl::Focused() const { return widget_ && widget_->hasFocus(); }

void TWinControl::ChildChanged(TControl* c) {
  if (c->align_ == alNone) return;
  // Children moved by AlignControls report back here; noting it instead of calling Realign avoids
  // recursion, and the running loop makes another pass.
  if (aligning_) {
    realignPending_ = true;
    return;
  }
  Realign();
}

void TWinControl::EnableAlign() {
  // Counted: after two disables the second call lays out. Surplus calls are ignored.
  if (alignDisabled_ > 0 && --alignDisabled_ == 0) Realign();
}

void TWinControl::Realign() {
  if (alignDisabled_ > 0 || destroying_) return;
  if (aligning_) {
    realignPending_ = true;
    return;
  }
  aligning_ = true;
  // Repeats while a pass has changed an aligned child, so usually a second pass confirms the
  // first. The limit of 4 ends layouts that would keep changing.
  for (int pass = 0; pass < 4; ++pass) {
    realignPending_ = false;
    AlignControls();
    if (!realignPending_) break;
  }
  aligning_ = false;
}

// Takes strips off the client area in a fixed order: top, bottom, left, right, then client. In 200
// by 100 without padding, a top child 20 high gets 200 by 20, a left child 50 wide gets 50 by 80
// at y = 20, and a client child gets the remaining 150 by 80 at (50, 20).
void TWinControl::AlignControls() {
  TRect r = ClientArea();
  r.Left += padding_.Left();
  r.Top += padding_.Top();
  r.Right -= padding_.Right();
  r.Bottom -= padding_.Bottom();
  auto place = [&](TAlign a) {
    std::vector<TControl*> list;
    for (TControl* c : controls_)
      if (c->align_ == a && c->visible_) list.push_back(c);
    // Controls on the same side keep the order their positions show, the one nearest the edge
    // first: bottom and right compare the outer edge, largest first.
    std::stable_sort(list.begin(), list.end(), [a](TControl* x, TControl* y) {
      switch (a) {
        case alTop: return x->top_ < y->top_;
        case alBottom: return x->top_ + x->height_ > y->top_ + y->height_;
        case alLeft: return x->left_ < y->left_;
        case alRight: return x->left_ + x->width_ > y->left_ + y->width_;
        default: return false;
      }
    });
    for (TControl* c : list) {
      int ml = 0, mt = 0, mr = 0, mb = 0;
      if (c->alignWithMargins_) {
        ml = c->margins_.Left();
        mt = c->margins_.Top();
        mr = c->margins_.Right();
        mb = c->margins_.Bottom();
      }
      // May go negative when margins exceed the space: 30 wide with margins of 20 and 20 gives
      // -10, which SetBounds turns into 0.
      int w = r.Width() - ml - mr, h = r.Height() - mt - mb;
      switch (a) {
        case alTop:
          c->SetBounds(r.Left + ml, r.Top + mt, w, c->height_);
          // height_ is read again after SetBounds, which can change it through AdjustSize; the
          // next control starts below the height really taken. The other sides do the same.
          r.Top += mt + c->height_ + mb;
          break;
        case alBottom:
          c->SetBounds(r.Left + ml, r.Bottom - mb - c->height_, w, c->height_);
          r.Bottom -= mt + c->height_ + mb;
          break;
        case alLeft:
          c->SetBounds(r.Left + ml, r.Top + mt, c->width_, h);
          r.Left += ml + c->width_ + mr;
          break;
        case alRight:
          c->SetBounds(r.Right - mr - c->width_, r.Top + mt, c->width_, h);
          r.Right -= ml + c->width_ + mr;
          break;
        case alClient:
          // r is not reduced, so several alClient children get the same rectangle and lie over
          // each other.
          c->SetBounds(r.Left + ml, r.Top + mt, w, h);
          break;
        default:
          break;
      }
    }
  };
  place(alTop);
  place(alBottom);
  place(alLeft);
  place(alRight);
  place(alClient);
}

void TWinControl::SetBounds(int l, int t, int w, int h) {
  int oldW = ClientWidth(), oldH = ClientHeight();
  const bool sized = std::max(0, w) != width_ || std::max(0, h) != height_;
  // OnResize comes after the children are placed, as the handlers expect to see them.
  const bool outer = !resizeDeferred_;
  // Set for the base call just below; a nested SetBounds on this control then sees outer as false
  // and leaves OnResize to the outermost call.
  resizeDeferred_ = true;
  TControl::SetBounds(l, t, w, h);
  if (outer) resizeDeferred_ = false;
  int dw = ClientWidth() - oldW, dh = ClientHeight() - oldH;
  if (dw == 0 && dh == 0) {
    if (outer && sized && OnResize) OnResize(this);
    return;
  }
  // Anchored children follow the client edges they are tied to.
  for (TControl* c : std::vector<TControl*>(controls_)) {
    if (c->align_ != alNone) continue;
    TAnchors a = c->anchors_;
    int cl = c->left_, ct = c->top_, cw = c->width_, ch = c->height_;
    if (a & akRight) {
      if (a & akLeft) cw += dw;
      else cl += dw;
    }
    if (a & akBottom) {
      if (a & akTop) ch += dh;
      else ct += dh;
    }
    c->SetBounds(cl, ct, cw, ch);
  }
  Realign();
  if (outer && sized && OnResize) OnResize(this);
}

void TWinControl::FontChanged() {
  TControl::FontChanged();
  // Told to all children; those with their own font ignore it. An inheriting container reaches
  // this method again through its font's OnChange, and so the change goes down the tree.
  for (TControl* c : controls_) c->ParentFontChanged();
}
void TWinControl::ParentFontChanged() {
  TControl::ParentFontChanged();
}
void TWinControl::ParentShowHintChanged() {
  // This control takes the new value first, because the children read it from here.
  TControl::ParentShowHintChanged();
  for (TControl* c : controls_)
    if (c->parentShowHint_) c->ParentShowHintChanged();
}
void TWinControl::ParentColorChanged() {
  TControl::ParentColorChanged();
  for (TControl* c : controls_)
    if (c->parentColor_) c->ParentColorChanged();
}

// Creates the message window on first use. The callback captures this, so the window must not
// outlive the control; the destructor sees to that. Messages arriving during destruction return 0.
platform::HWND TWinControl::Handle() {
  if (!handle_) {
    handle_ = platform::CreateMessageWindow(
        [this](platform::HWND, platform::UINT m, platform::WPARAM w, platform::LPARAM l) {
          platform::LRESULT r = 0;
          if (destroying_) return r;
          GuardedCall([&] { r = WndProc(m, w, l); });
          return r;
        });
    HandleMap()[handle_] = this;
  }
  return handle_;
}

platform::LRESULT TWinControl::WndProc(platform::UINT msg, platform::WPARAM w, platform::LPARAM l) {
  platform::LRESULT r = 0;
  // OnMessage goes first; when it returns true the message is done and r is the answer.
  if (OnMessage && OnMessage(msg, w, l, r)) return r;
  if (msg == platform::WM_SETREDRAW && widget_) {
    redrawLocked_ = w == 0;
    widget_->setUpdatesEnabled(w != 0);
  } else if (msg == platform::WM_CLOSE) {
    if (auto* f = dynamic_cast<TForm*>(this)) f->Close();
  }
  return 0;
}

void TWinControl::RedrawAll() {
  Invalidate();
  for (TControl* c : controls_) {
    if (auto* w = dynamic_cast<TWinControl*>(c)) w->RedrawAll();
    else c->Invalidate();
  }
}

void TControl::AssignProperties(const TControl& s) {
  SetAlign(s.align_);
  SetAnchors(s.anchors_);
  margins_.Assign(s.margins_);
  SetAlignWithMargins(s.alignWithMargins_);
  SetBounds(s.left_, s.top_, s.width_, s.height_);
  SetAutoSize(s.autoSize_);
  SetVisible(s.visible_);
  SetEnabled(s.enabled_);
  SetCaption(s.caption_);
  SetHint(s.hint_);
  if (s.parentShowHint_) SetParentShowHint(true);
  else SetShowHint(s.showHint_);
  // An inheriting control takes the font of its new parent, not the source's. The parent therefore
  // has to be set before this runs.
  if (s.parentFont_) SetParentFont(true);
  else font_.Assign(s.font_);
  if (s.parentColor_) SetParentColor(true);
  else SetColor(s.color_);
  SetTag(s.Tag());
  if (auto* d = dynamic_cast<TWinControl*>(this)) {
    // Used without a null test: the source must be a TWinControl whenever this is.
    // CopyComponentProperties ensures it by demanding equal types.
    auto* w = dynamic_cast<const TWinControl*>(&s);
    d->padding_.Assign(w->padding_);
    d->SetTabOrder(w->tabOrder_);
    d->SetTabStop(w->tabStop_);
    d->SetDoubleBuffered(w->doubleBuffered_);
    d->SetParentBackground(w->parentBackground_);
  }
  OnClick = s.OnClick;
  OnDblClick = s.OnDblClick;
  OnMouseEnter = s.OnMouseEnter;
  OnMouseLeave = s.OnMouseLeave;
  OnResize = s.OnResize;
  OnMouseDown = s.OnMouseDown;
  OnMouseUp = s.OnMouseUp;
  OnMouseMove = s.OnMouseMove;
}

// Copies properties, then clones the source's children one by one, recursing into each. Existing
// children of dest stay and the clones are added. A throw midway leaves the clones made so far,
// owned by dest.
void CopyComponentProperties(TControl* dest, const TControl* src) {
  if (!dest || !src) throw platform::Exception(u"Invalid component");
  if (typeid(*dest) != typeid(*src))
    throw platform::Exception(u"Invalid stream format: " + platform::FromUtf8(src->ClassName()) + u" into " +
                              platform::FromUtf8(dest->ClassName()));
  dest->AssignProperties(*src);
  auto* ws = dynamic_cast<const TWinControl*>(src);
  auto* wd = dynamic_cast<TWinControl*>(dest);
  if (!ws || !wd) return;
  for (int i = 0; i < ws->ControlCount(); ++i) {
    TControl* child = ws->Controls(i);
    // Children that belong to another owner are passed over, together with what is on them.
    if (child->Owner() != src) continue;
    TControl* clone = child->NewInstance(dest);
    if (!clone) throw platform::Exception(u"Class not registered: " + platform::FromUtf8(child->ClassName()));
    clone->SetName(child->Name());
    // Parented before its properties are copied, so inherited font, colour and hint settings have
    // a parent to read from.
    clone->SetParent(wd);
    CopyComponentProperties(clone, child);
  }
}

// One slot for the whole program; 0 means that no shortcut press is waiting for its release.
uint16_t& OwnShortcutKey() {
  static uint16_t key = 0;
  return key;
}

bool TWinControl::WidgetKey(bool down, uint16_t& key, TShiftState s) {
  if (destroying_) return true;
  TForm* form = nullptr;
  for (TControl* c = this; c; c = c->Parent())
    if (auto* f = dynamic_cast<TForm*>(c)) form = f;
  // A key the focused control took as its own shortcut on the press is not the form's on the
  // release: one key, one job.
  const uint16_t pressed = key;
  const bool modifier = key == VK_SHIFT || key == VK_CONTROL || key == VK_MENU;
  const bool ownRelease = !down && OwnShortcutKey() != 0 && OwnShortcutKey() == key;
  // The slot ends with the matching release or the next non-modifier press. Releasing Ctrl before
  // S in Ctrl+S leaves it, so the later release of S is still recognised.
  if (ownRelease || (down && !modifier)) OwnShortcutKey() = 0;
  // The form sees the key before the control does. form != this keeps the form's handler from
  // running twice when the form itself has the focus.
  if (form && form != this && form->KeyPreview() && !ownRelease) {
    auto& h = down ? form->OnKeyDown : form->OnKeyUp;
    if (h) h(form, key, s);
    if (key == 0) return true;
  }
  auto& own = down ? OnKeyDown : OnKeyUp;
  if (own) own(this, key, s);
  // Handlers take a key by setting it to 0, which is why pressed was saved beforehand. Plain keys
  // without Ctrl or Alt are not remembered.
  if (down && key == 0 && (s & (ssCtrl | ssAlt))) OwnShortcutKey() = pressed;
  if (key == 0) return true;
  // Presses that neither handler took go on to the form; releases return false.
  if (form && down) return form->DialogKey(key, s);
  return false;
}

}  // namespace ui
