/*
 * Implements the standard controls on top of Qt: some wrap a native Qt widget, others paint
 * themselves on a plain one, and a timer component stands beside them. Signals from Qt run inside
 * GuardedCall, update the control's own fields and raise its events, while setters push the fields
 * the other way into the widget. Because the two directions can echo each other, flags such as
 * syncing_, syncingText_ and updating_ mark a change already under way. AssignProperties copies
 * from a control of the same class, which its static casts take for granted. The timers share one
 * clock that can be switched from real time to stepping by hand.
 */
#include "ui/StdCtrls.h"

#include <QCheckBox>
#include <QIcon>
#include <QPixmap>
#include <QComboBox>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QTimer>
#include <algorithm>

#include "ui/Forms.h"
#include "ui/ImgList.h"
#include "ui/Menus.h"
#include "ui/QtBridge.h"
#include "ui/TextMeasure.h"
#include "ui/Widgets.h"

namespace ui {

// Sets the widget's pointer back to its control and returns the widget with its full type, so a
// constructor can go on to connect its signals.
template <class W>
static W* Bind(W* w, TControl* c) {
  w->ctl = c;
  return w;
}

// Carriage returns go and line feeds stay, so "a\r\nb" shows as two lines without a stray
// character.
static QString DisplayText(const UnicodeString& s) {
  QString q = QStr(s);
  q.remove(QChar('\r'));
  return q;
}

// ---- TGraphicControl

TGraphicControl::TGraphicControl(TComponent* owner) : TControl(owner, new ZWidget(true)) {
  static_cast<ZWidget*>(widget_)->ctl = this;
  // Neither a click nor the Tab key moves the focus to a graphic control.
  widget_->setFocusPolicy(Qt::NoFocus);
}

// ---- TLabel

TLabel::TLabel(TComponent* owner) : TGraphicControl(owner) {
  SetParentColor(true);
  // Lets what lies behind the label show wherever Paint fills nothing, which is the whole
  // background while transparent_ is set.
  widget_->setAttribute(Qt::WA_TranslucentBackground);
  SetBounds(0, 0, 65, 17);
  SetAutoSize(true);
}

void TLabel::SetWordWrap(bool v) {
  if (v == wordWrap_) return;
  wordWrap_ = v;
  // Wrapping changes the measured size, so the label is measured again; the setters for alignment
  // and layout need only a repaint.
  AdjustSize();
  Invalidate();
}
void TLabel::SetTransparent(bool v) {
  transparent_ = v;
  Invalidate();
}
void TLabel::SetAlignment(TAlignment v) {
  alignment_ = v;
  Invalidate();
}
void TLabel::SetLayout(TTextLayout v) {
  layout_ = v;
  Invalidate();
}

static int TextFlags(TAlignment a, TTextLayout l, bool wrap) {
  // Line breaks in the caption break the line, wrapped or not.
  int f = wrap ? Qt::TextWordWrap : 0;
  // A value that is neither centre nor right falls to left; in the same way the next line falls to
  // top.
  f |= a == taCenter ? Qt::AlignHCenter : a == taRightJustify ? Qt::AlignRight : Qt::AlignLeft;
  f |= l == tlCenter ? Qt::AlignVCenter : l == tlBottom ? Qt::AlignBottom : Qt::AlignTop;
  return f;
}

// Fits the bounds to the caption in the label's font. Wrapped text is measured within the current
// width, so the height follows from that width; unwrapped text takes the width it needs. An
// aligned label keeps its width in both cases.
void TLabel::AdjustSize() {
  if (!AutoSize()) return;
  QString text = DisplayText(Caption());
  // Measuring a space keeps an empty label one text line high.
  if (text.isEmpty()) text = QStringLiteral(" ");
  int w, h;
  if (wordWrap_) {
    QSize r = MeasureTextBox(*Font(), text, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, std::max(1, Width()));
    // An aligned label keeps the width its alignment gives it.
    bool keepWidth = Align() == alTop || Align() == alBottom || Align() == alClient;
    w = keepWidth ? Width() : r.width();
    h = r.height();
  } else {
    // The limit of 1 << 20 (1048576) pixels is in effect none, so lines end only at the caption's
    // own breaks.
    QSize r = MeasureTextBox(*Font(), text, Qt::AlignLeft | Qt::AlignTop, 1 << 20);
    w = r.width();
    h = r.height();
    if (Align() == alTop || Align() == alBottom || Align() == alClient) w = Width();
  }
  int x = Left();
  // The right edge stays in place: at left 100 and width 65, a text 40 wide moves the left side to
  // 125, and the edge remains at 165.
  if (alignment_ == taRightJustify && !wordWrap_) x += Width() - w;
  SetBounds(x, Top(), w, h);
}

void TLabel::Paint(TCanvas& c) {
  QPainter* p = c.Painter();
  if (!transparent_) p->fillRect(QRect(0, 0, Width(), Height()), QCol(Color()));
  p->setFont(Font()->ToQFont());
  p->setPen(QCol(Enabled() ? Font()->Color() : clGrayText));
  p->drawText(QRect(0, 0, Width(), Height()), TextFlags(alignment_, layout_, wordWrap_), DisplayText(Caption()));
}

// ---- TButton

TButton::TButton(TComponent* owner) : TWinControl(owner, new ZW<QPushButton>(false)) {
  auto* b = Bind(static_cast<ZW<QPushButton>*>(widget_), this);
  // Inside a Qt dialog a button would otherwise become the default one on getting the focus; here
  // SetDefault decides.
  b->setAutoDefault(false);
  nativeClick_ = true;
  QObject::connect(b, &QPushButton::clicked, [this] { GuardedCall([this] { Click(); }); });
  SetTabStop(true);
  SetBounds(0, 0, 75, 25);
}
QPushButton* TButton::button() const { return static_cast<QPushButton*>(widget_); }
void TButton::SetDefault(bool v) {
  default_ = v;
  button()->setDefault(v);
}
void TButton::TextChanged() { button()->setText(DisplayText(Caption())); }
// Hands the modal result to the nearest enclosing form before the base class runs the click, so a
// handler finds it set and can still change it. With mrNone the form is left alone.
void TButton::Click() {
  if (modalResult_ != mrNone) {
    for (TControl* c = Parent(); c; c = c->Parent())
      if (auto* f = dynamic_cast<TForm*>(c)) {
        f->SetModalResult(modalResult_);
        break;
      }
  }
  TControl::Click();
}
// ---- TComboBox

namespace {

// A combo box that gets its edit when it is first shown (TComboBox::EnsureEditable); Qt shows
// an edit made while its box is visible.
class ComboWidget final : public ZW<QComboBox> {
 public:
  ComboWidget() : ZW<QComboBox>(false) {}
  std::function<void()> BeforeShowing;

 protected:
  bool event(QEvent* e) override {
    // Runs ahead of Qt's handling of the event, so that the edit exists before the box becomes
    // visible.
    if (e->type() == QEvent::Show && BeforeShowing) BeforeShowing();
    return ZW<QComboBox>::event(e);
  }
};

}  // namespace

TComboBox::TComboBox(TComponent* owner) : TWinControl(owner, new ComboWidget()) {
  auto* cb = Bind(static_cast<ZW<QComboBox>*>(widget_), this);
  // The edit of the editable styles is made at the first use: most combo boxes are made lists
  // right after they are made, and an edit costs as much as the rest of the box.
  editPending_ = true;
  static_cast<ComboWidget*>(widget_)->BeforeShowing = [this] { EnsureEditable(); };
  nativeClick_ = true;
  // Edits to the list reach the box through this hook, so code that changes items_ doesn't have to
  // touch the widget.
  items_.OnChange = [this] { SyncItems(); };
  // Qt raises activated for a user's choice and not for setCurrentIndex. That is why SetItemIndex
  // stays silent and SelectByUser raises the two events itself.
  QObject::connect(cb, &QComboBox::activated, [this](int) {
    GuardedCall([this] {
      if (updating_) return;
      if (OnSelect) OnSelect(this);
      if (OnChange) OnChange(this);
    });
  });
  // Text follows the edit's text, as typed or shown for a selection.
  QObject::connect(cb, &QComboBox::editTextChanged, [this](const QString& text) {
    GuardedCall([this, text] {
      // TextChanged tests the same flag, so text that came from the edit isn't written back into
      // it, which would move the cursor while the user types.
      if (syncingText_) return;
      syncingText_ = true;
      SetCaption(UStr(text));
      syncingText_ = false;
    });
  });
  SetTabStop(true);
  SetBounds(0, 0, 145, 23);
}
TComboBox::~TComboBox() {
  // The hook holds this control and must not run once it is going away. The widget may be gone
  // already, hence the test.
  if (widget_) static_cast<ComboWidget*>(widget_)->BeforeShowing = nullptr;
}
QComboBox* TComboBox::combo() const { return static_cast<QComboBox*>(widget_); }

// Makes the postponed edit, once. It is const because getters such as ItemIndex need the finished
// box too, and editPending_ is cleared first, so that calls made during the setup return at once.
void TComboBox::EnsureEditable() const {
  if (!editPending_) return;
  editPending_ = false;
  static_cast<ComboWidget*>(widget_)->BeforeShowing = nullptr;
  combo()->setEditable(true);
  // The edit takes its colours from the box, as one made with the box does.
  if (QLineEdit* edit = combo()->lineEdit()) edit->setPalette(QPalette());
  const_cast<TComboBox*>(this)->ApplyWidgetGeometry();
}

// Brings the box in line with items_, either by adding the new entries at its end or by refilling
// it. updating_ is set throughout, which keeps the activated handler from raising events for these
// changes.
void TComboBox::SyncItems() {
  EnsureEditable();
  updating_ = true;
  int keep = combo()->currentIndex();
  // Items added at the end of a list that shows its selection as it is: the new ones are
  // appended, which ends where clearing and refilling the box ends (lists filled one item at
  // a time would be refilled once per item).
  const int have = combo()->count();
  // The short way needs entries in the box, more items than it shows, and a shown text that agrees
  // with both the selected entry and the caption. Text typed over the selection therefore leads to
  // a refill.
  bool appended = have > 0 && have < items_.Count() && keep < have &&
                  combo()->currentText() == (keep >= 0 ? combo()->itemText(keep) : QString()) &&
                  UStr(combo()->currentText()) == Caption();
  // The old entries must also be unchanged: from a, b to a, b, c only c is added, but a, c, b
  // differs at the second entry and refills the box.
  for (int i = 0; appended && i < have; ++i) appended = combo()->itemText(i) == DisplayText(items_[i]);
  if (appended) {
    for (int i = have; i < items_.Count(); ++i) combo()->addItem(DisplayText(items_[i]));
    combo()->setCurrentIndex(keep);
    updating_ = false;
    return;
  }
  combo()->clear();
  for (int i = 0; i < items_.Count(); ++i) combo()->addItem(DisplayText(items_[i]));
  // Qt selects the first item added to an empty list; the selection stays as it was.
  combo()->setCurrentIndex(keep < items_.Count() ? keep : -1);
  updating_ = false;
}
int TComboBox::ItemIndex() const {
  EnsureEditable();
  return combo()->currentIndex();
}
// An index outside the list, negative or too large, means no selection.
void TComboBox::SetItemIndex(int i) {
  EnsureEditable();
  updating_ = true;
  combo()->setCurrentIndex(i >= 0 && i < items_.Count() ? i : -1);
  updating_ = false;
}
void TComboBox::SelectByUser(int i) {
  SetItemIndex(i);
  if (OnSelect) OnSelect(this);
  if (OnChange) OnChange(this);
}
void TComboBox::SetStyle(TComboBoxStyle v) {
  style_ = v;
  // Calling this right after construction is what saves the cost of the edit; a method that goes
  // through EnsureEditable first has already made it.
  if (v == csDropDownList && editPending_) {
    // Never made editable: nothing to undo.
    editPending_ = false;
    static_cast<ComboWidget*>(widget_)->BeforeShowing = nullptr;
    return;
  }
  // From here on nothing is pending, and setEditable adds or removes the edit to fit the style, so
  // styles can be switched back and forth.
  EnsureEditable();
  combo()->setEditable(v != csDropDownList);
}
void TComboBox::SetDropDownCount(int v) {
  EnsureEditable();
  dropDownCount_ = v;
  // Qt gets at least one row, while dropDownCount_ keeps the value as given.
  combo()->setMaxVisibleItems(std::max(1, v));
}
UnicodeString TComboBox::ItemText() const {
  EnsureEditable();
  return UStr(combo()->currentText());
}
void TComboBox::TextChanged() {
  EnsureEditable();
  if (syncingText_) return;
  syncingText_ = true;
  // A drop-down list has no edit to write to, so a new caption leaves its selection alone.
  if (style_ != csDropDownList) combo()->setEditText(QStr(Caption()));
  syncingText_ = false;
}

// ---- TEdit

namespace {
// Puts back the selection that Qt replaces when the field gets the focus. The filter is a child of
// the edit and is freed with it.
class TEditFocusFilter : public QObject {
 public:
  TEditFocusFilter(TEdit* owner, QLineEdit* edit) : QObject(edit), owner_(owner), edit_(edit) {}
  bool eventFilter(QObject*, QEvent* ev) override {
    // With AutoSelect the field behaves as Qt's does (all selected when tabbed into).
    if (ev->type() == QEvent::FocusIn && !owner_->AutoSelect()) {
      // Read here, before the field itself handles the event and changes them. With nothing
      // selected, start is the cursor position and length 0, so only the cursor is put back.
      const int start = owner_->SelStart(), length = owner_->SelLength();
      QLineEdit* e = edit_;
      // Queued, so that it runs after Qt's own focus handling, which would otherwise overwrite it.
      // With the edit as context, the call is dropped if the edit is freed first.
      QMetaObject::invokeMethod(e, [e, start, length] { e->setSelection(start, length); }, Qt::QueuedConnection);
    }
    // The event is only watched, never consumed, so the field still gets its focus.
    return false;
  }

 private:
  TEdit* owner_;
  QLineEdit* edit_;
};
}  // namespace

TEdit::TEdit(TComponent* owner) : TWinControl(owner, new ZW<QLineEdit>(false)) {
  auto* e = Bind(static_cast<ZW<QLineEdit>*>(widget_), this);
  // Qt raises textEdited for the user's changes and not for setText, so text written by
  // TextChanged doesn't come back through here.
  QObject::connect(e, &QLineEdit::textEdited, [this](const QString& text) {
    GuardedCall([this, text] {
      syncing_ = true;
      SetCaption(UStr(text));
      syncing_ = false;
    });
  });
  // Without AutoSelect, entering the field keeps the program's selection.
  e->installEventFilter(new TEditFocusFilter(this, e));
  SetTabStop(true);
  SetBounds(0, 0, 121, 23);
}
TEdit::~TEdit() = default;
QLineEdit* TEdit::edit() const { return static_cast<QLineEdit*>(widget_); }
// Suppose OnChange turns a typed "ab" into "AB": the nested call finds the field different from
// the caption and writes it, although syncing_ is still set. OnChange runs for the program's
// changes as well as for typing.
void TEdit::TextChanged() {
  // The user's own edit is in the field already; a program's change (also one made from
  // OnChange while the user types) is put there.
  if (!syncing_ || UStr(edit()->text()) != Caption()) edit()->setText(QStr(Caption()));
  if (OnChange) OnChange(this);
}
// The validator refuses other characters on input, but Qt doesn't apply it to setText, so a
// caption set by the program may hold anything.
void TEdit::SetNumbersOnly(bool v) {
  numbersOnly_ = v;
  // One expression for every field: it is compiled once, at its first match.
  static const QRegularExpression digits(QStringLiteral("[0-9]*"));
  edit()->setValidator(v ? new QRegularExpressionValidator(digits, edit()) : nullptr);
}
// Zero shows the text as it is; any other character switches to Qt's password display, which takes
// its mask character from the style.
void TEdit::SetPasswordChar(char16_t c) {
  passwordChar_ = c;
  edit()->setEchoMode(c ? QLineEdit::Password : QLineEdit::Normal);
}
// Zero or less means no limit of its own, and the field goes back to Qt's default maximum of
// 32767.
void TEdit::SetMaxLength(int v) {
  maxLength_ = v < 0 ? 0 : v;
  edit()->setMaxLength(maxLength_ ? maxLength_ : 32767);
}
void TButton::SetDropDownMenu(TPopupMenu* m) {
  dropDownMenu_ = m;
  button()->setContextMenuPolicy(m ? Qt::CustomContextMenu : Qt::DefaultContextMenu);
  // Without this, a second call would leave two connections, and one request would open the menu
  // twice.
  QObject::disconnect(button(), &QWidget::customContextMenuRequested, nullptr, nullptr);
  if (m)
    QObject::connect(button(), &QWidget::customContextMenuRequested, [this](const QPoint&) {
      GuardedCall([this] { DropDown(); });
    });
}

void TButton::SetImages(TImageList* v) {
  images_ = v;
  UpdatePicture();
}
void TButton::SetImageIndex(int v) {
  imageIndex_ = v;
  UpdatePicture();
}
void TButton::SetHotImageIndex(int v) {
  hotImageIndex_ = v;
  UpdatePicture();
}
void TButton::SetPressedImageIndex(int v) {
  pressedImageIndex_ = v;
  UpdatePicture();
}
void TButton::SetDisabledImageIndex(int v) {
  disabledImageIndex_ = v;
  UpdatePicture();
}
// Chooses the image for the current state: disabled goes before pressed, pressed before hot, and a
// negative index for that state falls back to imageIndex_. Hot with hotImageIndex_ -1 and
// imageIndex_ 2 gives 2. An index past the end of the list gives -1 without a fallback. A result
// of 0 or more implies that images_ is set, which the callers rely on.
int TButton::CurrentImageIndex() const {
  if (!images_) return -1;
  int i = -1;
  if (!Enabled()) i = disabledImageIndex_;
  else if (pressed_) i = pressedImageIndex_;
  else if (hot_) i = hotImageIndex_;
  if (i < 0) i = imageIndex_;
  return i >= 0 && i < images_->Count() ? i : -1;
}
void TButton::EnabledChanged() {
  TWinControl::EnabledChanged();
  // Qt sends no mouse events to a disabled widget, so the leave or release that would clear these
  // may never come, and the button would look hot or pressed once enabled again.
  if (!Enabled()) hot_ = pressed_ = false;
  UpdatePicture();
}
void TButton::WidgetMouse(int kind, TMouseButton b, TShiftState s, int x, int y) {
  const bool hot = hot_, pressed = pressed_;
  switch (kind) {
    case kMouseEnter: hot_ = true; break;
    case kMouseLeave: hot_ = false; break;
    case kMouseDown: if (b == mbLeft) pressed_ = true; break;
    case kMouseUp: if (b == mbLeft) pressed_ = false; break;
    default: break;
  }
  // The picture is rebuilt only when a state really changed; the base class gets the event in
  // either case.
  if (hot != hot_ || pressed != pressed_) UpdatePicture();
  TWinControl::WidgetMouse(kind, b, s, x, y);
}
void TButton::ShowPicture(TBitmap* b) {
  // Null and an empty bitmap both take the icon away.
  if (!b || b->Empty()) {
    button()->setIcon(QIcon());
    return;
  }
  button()->setIcon(QIcon(QPixmap::fromImage(b->Image())));
  // at its own size when it fits, else scaled down to the button's face
  QSize size(b->Width(), b->Height());
  // A 75 x 25 button leaves 67 x 19, so a 32 x 32 picture shrinks to 19 x 19. The lower bound of 1
  // keeps the room valid on a tiny button.
  const QSize room(std::max(1, Width() - 8), std::max(1, Height() - 6));
  if (size.width() > room.width() || size.height() > room.height()) size.scale(room, Qt::KeepAspectRatio);
  button()->setIconSize(size);
}
void TButton::SetImagesAsFace(bool v) {
  if (imagesAsFace_ == v) return;
  imagesAsFace_ = v;
  // With custom painting on, PaintWidget draws the whole button, and UpdatePicture removes the Qt
  // icon and asks for a repaint instead.
  static_cast<ZW<QPushButton>*>(widget_)->SetCustomPaint(v);
  UpdatePicture();
}
// In face mode the current image is stretched over the whole button, with the caption and the
// focus frame drawn on top. Without an image for the state, the palette's button brush fills the
// face.
void TButton::PaintWidget(QPainter& p) {
  if (!imagesAsFace_) return TWinControl::PaintWidget(p);
  QPushButton* w = button();
  const QRect face = w->rect();
  const int i = CurrentImageIndex();
  if (i >= 0) {
    TBitmap b;
    images_->GetBitmap(i, &b);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(face, b.Image());
  } else {
    p.fillRect(face, w->palette().button());
  }
  p.setFont(w->font());
  p.setPen(QCol(Font()->Color()));
  // A step of one pixel down and right gives the pressed look that the style would otherwise draw.
  const QPoint shift = pressed_ && hot_ ? QPoint(1, 1) : QPoint();
  p.drawText(face.translated(shift), Qt::AlignCenter | Qt::TextSingleLine, DisplayText(Caption()));
  if (w->hasFocus()) {
    QStyleOptionFocusRect o;
    o.initFrom(w);
    o.rect = face.adjusted(3, 3, -3, -3);
    w->style()->drawPrimitive(QStyle::PE_FrameFocusRect, &o, &p, w);
  }
}
void TButton::UpdatePicture() {
  if (imagesAsFace_) {
    ShowPicture(nullptr);
    widget_->update();
    return;
  }
  const int i = CurrentImageIndex();
  if (i < 0) {
    ShowPicture(nullptr);
    return;
  }
  TBitmap b;
  images_->GetBitmap(i, &b);
  ShowPicture(&b);
}

TBitBtn::TBitBtn(TComponent* owner) : TButton(owner), glyph_(std::make_unique<TBitmap>()) {}
TBitBtn::~TBitBtn() = default;
void TBitBtn::SetGlyph(const TGraphic* g) {
  glyph_->Assign(g);
  UpdatePicture();
}
// An image list goes before the glyph, even when it has no image for the current state; the glyph
// shows only while no list is set.
void TBitBtn::UpdatePicture() {
  if (Images()) return TButton::UpdatePicture();
  ShowPicture(glyph_.get());
}
void TBitBtn::AssignProperties(const TControl& src) {
  auto& s = static_cast<const TBitBtn&>(src);
  TButton::AssignProperties(src);
  // Goes through SetGlyph, so that the copied glyph also reaches the button.
  SetGlyph(s.glyph_.get());
}

// Opens the menu at the button's lower left corner. Popup returns once the menu has closed, so a
// chosen item's OnClick has run by then.
void TButton::DropDown() {
  if (!dropDownMenu_ || !Enabled() || dropDownMenu_->Items()->Count() == 0) return;
  const TPoint p = ClientToScreen(TPoint{0, Height()});
  dropDownMenu_->Popup(p.X, p.Y);
}

void TEdit::SetPopupMenu(TPopupMenu* m) {
  popupMenu_ = m;
  if (!m) {
    // Brings back Qt's own context menu. The old connection may remain, but its handler finds
    // popupMenu_ null.
    edit()->setContextMenuPolicy(Qt::DefaultContextMenu);
    return;
  }
  edit()->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::disconnect(edit(), &QWidget::customContextMenuRequested, nullptr, nullptr);
  QObject::connect(edit(), &QWidget::customContextMenuRequested, [this](const QPoint& at) {
    GuardedCall([this, at] {
      // The menu is looked up when the request comes, not when it was connected. An empty one
      // opens nothing, and Qt's own menu doesn't appear either.
      if (popupMenu_ && popupMenu_->Items()->Count() > 0) {
        const QPoint g = edit()->mapToGlobal(at);
        popupMenu_->Popup(g.x(), g.y());
      }
    });
  });
}
UnicodeString TEdit::DisplayedText() const { return UStr(edit()->displayText()); }
int TEdit::SelStart() const {
  const int s = edit()->selectionStart();
  // Qt answers -1 when nothing is selected; the cursor then counts as the start.
  return s < 0 ? edit()->cursorPosition() : s;
}
// Drops the selection and moves the cursor, held within the text: 10 in a text of four characters
// becomes 4.
void TEdit::SetSelStart(int v) {
  edit()->deselect();
  edit()->setCursorPosition(std::clamp(v, 0, int(edit()->text().size())));
}
int TEdit::SelLength() const { return int(edit()->selectedText().size()); }
// Selects from the current start, so SetSelStart has to come first. With start 3 in a text of five
// characters, a length of 10 becomes 2.
void TEdit::SetSelLength(int v) {
  const int start = SelStart();
  edit()->setSelection(start, std::clamp(v, 0, int(edit()->text().size()) - start));
}
UnicodeString TEdit::SelText() const { return UStr(edit()->selectedText()); }
// Types as a user would, within the validator and the maximum length: "1a2" in an empty
// numbers-only field leaves "12".
void TEdit::UserType(const UnicodeString& text) {
  // One key at a time: a character the field refuses is dropped alone.
  for (char16_t c : text) edit()->insert(QString(QChar(c)));
  syncing_ = true;
  // Taken from the field and not from the argument, since some characters may have been refused.
  SetCaption(UStr(edit()->text()));
  syncing_ = false;
}

// ---- TPanel

TPanel::TPanel(TComponent* owner) : TWinControl(owner, new ZWidget(true)) {
  static_cast<ZWidget*>(widget_)->ctl = this;
  SetBounds(0, 0, 185, 41);
}
// Sums up the frames on one side: border width 2 with a raised outer bevel of width 1 and nothing
// else gives 3. It has to stay in step with Paint, which insets its rectangle by the same amounts;
// otherwise aligned children would cover the frames or leave gaps.
int TPanel::EdgeWidth() const {
  int w = borderWidth_;
  if (bevelOuter_ != bvNone) w += bevelWidth_;
  if (bevelInner_ != bvNone) w += bevelWidth_;
  if (borderStyle_ == bsSingleBorder) w += 1;
  if (bevelKind_ != bkNone) w += bevelKind_ == bkFlat ? 1 : 2;
  return w;
}
// With an edge of 3, a panel of 185 x 41 gives left 3, top 3, right 182 and bottom 38, the last
// two exclusive.
TRect TPanel::ClientArea() const {
  int e = EdgeWidth();
  return Rect(e, e, Width() - e, Height() - e);
}
// Bevel and border values feed EdgeWidth, so the children are laid out again before the repaint.
// The two caption setters take the same path.
#define PANEL_SETTER(Name, field, type) \
  void TPanel::Set##Name(type v) {      \
    field = v;                          \
    Realign();                          \
    Invalidate();                       \
  }
PANEL_SETTER(BevelOuter, bevelOuter_, TBevelCut)
PANEL_SETTER(BevelInner, bevelInner_, TBevelCut)
PANEL_SETTER(BevelWidth, bevelWidth_, int)
PANEL_SETTER(BevelKind, bevelKind_, TBevelKind)
PANEL_SETTER(BorderWidth, borderWidth_, int)
PANEL_SETTER(BorderStyle, borderStyle_, TBorderStyle)
PANEL_SETTER(ShowCaption, showCaption_, bool)
PANEL_SETTER(Alignment, alignment_, TAlignment)
#undef PANEL_SETTER

static void Frame3D(QPainter* p, QRect& r, TColor topLeft, TColor bottomRight, int width) {
  // Every pass draws a ring one pixel thick and shrinks r by one on each side, so the caller is
  // left with the space inside for its next frame. The second colour is drawn last and gets the
  // two corners that both colours share.
  for (int i = 0; i < width; ++i) {
    p->fillRect(QRect(r.left(), r.top(), r.width(), 1), QCol(topLeft));
    p->fillRect(QRect(r.left(), r.top(), 1, r.height()), QCol(topLeft));
    p->fillRect(QRect(r.left(), r.bottom(), r.width(), 1), QCol(bottomRight));
    p->fillRect(QRect(r.right(), r.top(), 1, r.height()), QCol(bottomRight));
    r.adjust(1, 1, -1, -1);
  }
}

void TPanel::Paint(TCanvas& c) {
  QPainter* p = c.Painter();
  QRect r(0, 0, Width(), Height());
  p->fillRect(r, QCol(Color()));
  if (borderStyle_ == bsSingleBorder) Frame3D(p, r, clWindowFrame, clWindowFrame, 1);
  if (bevelKind_ != bkNone) Frame3D(p, r, clBtnShadow, clBtnHighlight, bevelKind_ == bkFlat ? 1 : 2);
  // A cut that is neither none, raised nor lowered draws nothing but still takes up bevelWidth_,
  // just as EdgeWidth counts it.
  auto bevel = [&](TBevelCut cut) {
    if (cut == bvNone) return;
    if (cut == bvRaised) Frame3D(p, r, clBtnHighlight, clBtnShadow, bevelWidth_);
    else if (cut == bvLowered) Frame3D(p, r, clBtnShadow, clBtnHighlight, bevelWidth_);
    else r.adjust(bevelWidth_, bevelWidth_, -bevelWidth_, -bevelWidth_);
  };
  // The order is from outside to inside, and each step works on the rectangle the one before it
  // left; the caption gets what remains.
  bevel(bevelOuter_);
  r.adjust(borderWidth_, borderWidth_, -borderWidth_, -borderWidth_);
  bevel(bevelInner_);
  if (showCaption_ && !Caption().empty()) {
    p->setFont(Font()->ToQFont());
    p->setPen(QCol(Font()->Color()));
    p->drawText(r, TextFlags(alignment_, tlCenter, false), DisplayText(Caption()));
  }
}

// ---- TImage

TImage::TImage(TComponent* owner) : TGraphicControl(owner), picture_(std::make_unique<TPicture>()) {
  // A change inside the picture repaints the control, so code can alter the picture directly.
  picture_->OnChange = [this] { Invalidate(); };
  widget_->setAttribute(Qt::WA_TranslucentBackground);
  SetBounds(0, 0, 105, 105);
}
TImage::~TImage() = default;
void TImage::SetCenter(bool v) {
  center_ = v;
  Invalidate();
}
void TImage::SetStretch(bool v) {
  stretch_ = v;
  Invalidate();
}
void TImage::SetProportional(bool v) {
  proportional_ = v;
  Invalidate();
}
void TImage::SetTransparent(bool v) {
  transparent_ = v;
  Invalidate();
}
void TImage::Paint(TCanvas& c) {
  TGraphic* g = picture_->Graphic();
  if (!g || g->Empty()) return;
  int w = g->Width(), h = g->Height();
  // proportional_ alone only shrinks a picture that is too large; together with stretch_ it also
  // enlarges a small one. stretch_ alone fills the control and ignores the ratio.
  if (stretch_ || (proportional_ && (w > Width() || h > Height()))) {
    if (proportional_ && w > 0 && h > 0) {
      // The smaller ratio wins, so both sides fit: 200 x 100 in a control of 100 x 100 gives 0.5
      // and thus 100 x 50, placed at (0, 25) when centred. At least one pixel is kept per side.
      double s = std::min(double(Width()) / w, double(Height()) / h);
      w = std::max(1, int(w * s));
      h = std::max(1, int(h * s));
    } else {
      w = Width();
      h = Height();
    }
  }
  int x = center_ ? (Width() - w) / 2 : 0, y = center_ ? (Height() - h) / 2 : 0;
  g->Draw(c, Bounds(x, y, w, h));
}

// ---- TPaintBox

TPaintBox::TPaintBox(TComponent* owner) : TGraphicControl(owner) {
  widget_->setAttribute(Qt::WA_TranslucentBackground);
  SetBounds(0, 0, 105, 105);
}
// The drawing is left to the handler, which gets only the sender and not the canvas.
void TPaintBox::Paint(TCanvas&) {
  if (OnPaint) OnPaint(this);
}

// ---- published properties

void TLabel::AssignProperties(const TControl& src) {
  auto& s = static_cast<const TLabel&>(src);
  // Copied before the base class runs, so that any measuring its copying sets off already sees the
  // new values.
  wordWrap_ = s.wordWrap_;
  transparent_ = s.transparent_;
  alignment_ = s.alignment_;
  layout_ = s.layout_;
  TGraphicControl::AssignProperties(src);
}
void TButton::AssignProperties(const TControl& src) {
  auto& s = static_cast<const TButton&>(src);
  TWinControl::AssignProperties(src);
  // Setters and not plain copies, because the default mark and the face mode also have to reach
  // the Qt button.
  SetModalResult(s.modalResult_);
  SetDefault(s.default_);
  SetCancel(s.cancel_);
  SetImagesAsFace(s.imagesAsFace_);
}
void TComboBox::AssignProperties(const TControl& src) {
  auto& s = static_cast<const TComboBox&>(src);
  TWinControl::AssignProperties(src);
  // Style comes before the drop-down count, whose setter would make a pending edit that a list
  // doesn't need. Items come before the index, since SetItemIndex turns an index beyond the list
  // into -1.
  SetStyle(s.style_);
  SetDropDownCount(s.dropDownCount_);
  SetSorted(s.sorted_);
  items_.Assign(s.items_);
  SetItemIndex(s.ItemIndex());
  OnChange = s.OnChange;
  OnSelect = s.OnSelect;
}
void TPanel::AssignProperties(const TControl& src) {
  auto& s = static_cast<const TPanel&>(src);
  // Plain copies avoid a new layout for each value; the base class follows with the new edges in
  // place.
  bevelOuter_ = s.bevelOuter_;
  bevelInner_ = s.bevelInner_;
  bevelWidth_ = s.bevelWidth_;
  bevelKind_ = s.bevelKind_;
  borderWidth_ = s.borderWidth_;
  borderStyle_ = s.borderStyle_;
  showCaption_ = s.showCaption_;
  alignment_ = s.alignment_;
  TWinControl::AssignProperties(src);
}
void TImage::AssignProperties(const TControl& src) {
  auto& s = static_cast<const TImage&>(src);
  TGraphicControl::AssignProperties(src);
  picture_->Assign(s.picture_.get());
  center_ = s.center_;
  stretch_ = s.stretch_;
  proportional_ = s.proportional_;
  transparent_ = s.transparent_;
}

// ---- TCheckBox

TCheckBox::TCheckBox(TComponent* owner) : TWinControl(owner, new ZW<QCheckBox>(false)) {
  auto* cb = Bind(static_cast<ZW<QCheckBox>*>(widget_), this);
  nativeClick_ = true;
  // Qt has changed the box by now, but the next state is worked out from state_ alone and then
  // pushed to the widget. setCheckState doesn't raise clicked, so this runs for clicks only.
  QObject::connect(cb, &QCheckBox::clicked, [this] {
    GuardedCall([this] {
      if (syncing_) return;
      Toggle();
    });
  });
  SetTabStop(true);
  SetBounds(0, 0, 97, 17);
}
// A change made by the program raises the click just as the user's does; setting the present state
// again does nothing.
void TCheckBox::SetState(TCheckBoxState v) {
  if (v == state_) return;
  state_ = v;
  syncing_ = true;
  auto* cb = static_cast<QCheckBox*>(widget_);
  // A grey state set by the program can be shown even when allowGrayed_ keeps the user from
  // choosing it.
  cb->setTristate(v == cbGrayed || allowGrayed_);
  cb->setCheckState(v == cbChecked ? Qt::Checked : v == cbGrayed ? Qt::PartiallyChecked : Qt::Unchecked);
  syncing_ = false;
  TControl::Click();
}
// Goes from unchecked to checked, then to grey if that is allowed, and back to unchecked. A grey
// box always becomes unchecked.
void TCheckBox::Toggle() {
  TCheckBoxState next = state_ == cbUnchecked ? cbChecked
                        : state_ == cbChecked ? (allowGrayed_ ? cbGrayed : cbUnchecked)
                                              : cbUnchecked;
  state_ = next == cbUnchecked ? cbChecked : cbUnchecked;  // so that SetState sees a change
  SetState(next);
}
void TCheckBox::TextChanged() { static_cast<QCheckBox*>(widget_)->setText(DisplayText(Caption())); }
void TCheckBox::AssignProperties(const TControl& src) {
  auto& s = static_cast<const TCheckBox&>(src);
  TWinControl::AssignProperties(src);
  allowGrayed_ = s.allowGrayed_;
  auto click = OnClick;
  // SetState would raise the click on a change; with the handler taken off meanwhile, copying
  // doesn't run it.
  OnClick = nullptr;
  SetState(s.state_);
  OnClick = click;
}

// ---- TRadioButton

TRadioButton::TRadioButton(TComponent* owner) : TWinControl(owner, new ZW<QRadioButton>(false)) {
  auto* rb = Bind(static_cast<ZW<QRadioButton>*>(widget_), this);
  // The group rule is ours (siblings of one parent), not Qt's.
  rb->setAutoExclusive(false);
  nativeClick_ = true;
  QObject::connect(rb, &QRadioButton::clicked, [this] {
    GuardedCall([this] {
      if (syncing_) return;
      Click();
    });
  });
  SetTabStop(true);
  SetBounds(0, 0, 113, 17);
}
// Touches only the widget: checked_ and the events are the caller's business.
void TRadioButton::ShowState(bool v) {
  syncing_ = true;
  static_cast<QRadioButton*>(widget_)->setChecked(v);
  syncing_ = false;
}
void TRadioButton::SetChecked(bool v) {
  if (v == checked_) {
    // Qt toggles the button before the click arrives here, so clicking a checked one would leave
    // it shown unchecked. This puts the mark back, without an event.
    ShowState(v);
    return;
  }
  checked_ = v;
  ShowState(v);
  // Unchecking is silent and leaves the siblings alone, so a group can end up with none checked.
  if (!v) return;
  // Siblings are cleared through their field and ShowState, not SetChecked. The single click below
  // comes from the newly checked button, when the group is consistent again.
  if (TWinControl* p = Parent())
    for (int i = 0; i < p->ControlCount(); ++i)
      if (auto* other = dynamic_cast<TRadioButton*>(p->Controls(i)); other && other != this && other->checked_) {
        other->checked_ = false;
        other->ShowState(false);
      }
  TControl::Click();
}
// The event comes from SetChecked, so clicking a button that is already checked raises none.
void TRadioButton::Click() {
  if (!Enabled()) return;
  SetChecked(true);
}
void TRadioButton::TextChanged() { static_cast<QRadioButton*>(widget_)->setText(DisplayText(Caption())); }
void TRadioButton::AssignProperties(const TControl& src) {
  auto& s = static_cast<const TRadioButton&>(src);
  TWinControl::AssignProperties(src);
  auto click = OnClick;
  // The handler stays off while the state is copied; checking this button still clears its
  // siblings.
  OnClick = nullptr;
  SetChecked(s.checked_);
  OnClick = click;
}

// ---- TToggleSwitch

TToggleSwitch::TToggleSwitch(TComponent* owner) : TWinControl(owner, new ZWidget(true)) {
  static_cast<ZWidget*>(widget_)->ctl = this;
  SetTabStop(true);
  widget_->setFocusPolicy(Qt::StrongFocus);
  SetBounds(0, 0, 73, 20);
}
// Silent, unlike the check box: a program's change only repaints, and Click is what raises the
// event.
void TToggleSwitch::SetState(TToggleSwitchState v) {
  if (v == state_) return;
  state_ = v;
  Invalidate();
}
void TToggleSwitch::Click() {
  // Flipped before the base class runs, so a handler sees the new state.
  SetState(state_ == tssOn ? tssOff : tssOn);
  TWinControl::Click();
}
bool TToggleSwitch::WidgetKey(bool down, uint16_t& key, TShiftState s) {
  // The base class goes first, and a key it has used doesn't flip the switch. After that only the
  // press of a plain space counts, not its release or a combination with Shift or Ctrl.
  if (TWinControl::WidgetKey(down, key, s)) return true;
  if (!down || key != VK_SPACE || s != 0 || !Enabled()) return false;
  Click();
  return true;
}
void TToggleSwitch::Paint(TCanvas& c) {
  QPainter* p = c.Painter();
  p->setRenderHint(QPainter::Antialiasing);
  // The track is twice as wide as it is high, and at most 20 high. At the default 73 x 20 it is 38
  // x 18 at (1, 1); the knob is 14 wide, at x 3 when off and 23 when on, and the caption starts at
  // 46.
  int h = std::min(Height(), 20), w = 2 * h;
  QRectF track(1, (Height() - h) / 2.0 + 1, w - 2, h - 2);
  QColor on = QCol(Enabled() ? clHighlight : clGrayText), off = QCol(clBtnShadow);
  p->setPen(Qt::NoPen);
  p->setBrush(state_ == tssOn ? on : off);
  p->drawRoundedRect(track, track.height() / 2, track.height() / 2);
  p->setBrush(Qt::white);
  double d = track.height() - 4;
  double x = state_ == tssOn ? track.right() - 2 - d : track.left() + 2;
  p->drawEllipse(QRectF(x, track.top() + 2, d, d));
  if (!Caption().empty()) {
    p->setFont(Font()->ToQFont());
    p->setPen(QCol(Enabled() ? Font()->Color() : clGrayText));
    p->drawText(QRect(w + 6, 0, Width() - w - 6, Height()), Qt::AlignVCenter | Qt::AlignLeft, DisplayText(Caption()));
  }
}
void TToggleSwitch::AssignProperties(const TControl& src) {
  TWinControl::AssignProperties(src);
  SetState(static_cast<const TToggleSwitch&>(src).state_);
}

// ---- TTimer

namespace {
// State common to the timers: the list of living ones, the counter that numbers them in order of
// creation, and the manual time in milliseconds, which only AdvanceManualClock moves.
struct ManualTimerClock {
  bool on = false;
  uint64_t now = 0;
  uint64_t serials = 0;
  std::vector<TTimer*> timers;
};
ManualTimerClock& TimerClock() {
  static ManualTimerClock c;
  return c;
}
}  // namespace

TTimer::TTimer(TComponent* owner) : TComponent(owner) {
  // A Qt timer needs the application object to deliver its timeouts.
  EnsureQtApp();
  serial_ = ++TimerClock().serials;
  TimerClock().timers.push_back(this);
  timer_ = new QTimer;
  QObject::connect(timer_, &QTimer::timeout, [this] {
    GuardedCall([this] {
      if (OnTimer && !Destroying()) OnTimer(this);
    });
  });
  Apply();
}
void TTimer::BeginDestruction() {
  TComponent::BeginDestruction();
  // Stopped here already, so no timeout arrives between the start of destruction and the
  // destructor.
  timer_->stop();
}
TTimer::~TTimer() {
  auto& v = TimerClock().timers;
  // Without this, the loops over the list would reach a freed timer.
  v.erase(std::remove(v.begin(), v.end(), this), v.end());
  delete timer_;
}
void TTimer::SetEnabled(bool v) {
  enabled_ = v;
  Apply();
}
void TTimer::SetInterval(unsigned ms) {
  interval_ = ms;
  Apply();
}
// Starts a full interval anew, so any call of SetEnabled or SetInterval restarts the wait, even
// with the same value. In manual mode the Qt timer stays stopped and only due_ counts. An interval
// of 0 never fires.
void TTimer::Apply() {
  timer_->stop();
  due_ = TimerClock().now + interval_;
  if (TimerClock().on || Destroying()) return;
  if (enabled_ && interval_ > 0) timer_->start(int(interval_));
}

void TTimer::SetManualClock(bool on) {
  TimerClock().on = on;
  // Switching on stops the Qt timers and counts due times from the manual clock; switching off
  // starts the enabled ones again with a full interval.
  for (TTimer* t : TimerClock().timers) t->Apply();
}
bool TTimer::ManualClock() { return TimerClock().on; }

// Runs the timers that fall due within the given time, by due time and, on a tie, by order of
// creation. Two fresh timers of 30 and 50, advanced by 100, run at 30, 50, 60, 90 and 100.
void TTimer::AdvanceManualClock(unsigned ms) {
  ManualTimerClock& c = TimerClock();
  const uint64_t target = c.now + ms;
  // The search starts over after each run, because a handler may start, stop, add or free timers,
  // and a position kept in the list would no longer hold.
  for (;;) {
    TTimer* next = nullptr;
    for (TTimer* t : c.timers) {
      // A zero interval has to be skipped: its due time would never move on, and the loop would
      // not end.
      if (!t->enabled_ || t->interval_ == 0 || t->due_ > target) continue;
      if (!next || t->due_ < next->due_ || (t->due_ == next->due_ && t->serial_ < next->serial_)) next = t;
    }
    if (!next) break;
    // The clock stands at the due time while the handler runs, so a timer started there counts
    // from that moment. The next due time is set beforehand, so that a SetInterval made by the
    // handler is not overwritten.
    c.now = next->due_;
    next->due_ = c.now + next->interval_;
    GuardedCall([next] {
      if (next->OnTimer && !next->Destroying()) next->OnTimer(next);
    });
  }
  // Moves over the time left after the last run.
  c.now = target;
}

}  // namespace ui
