/*
 * Implements the page control with its sheets, the track bar, the progress bar and the status bar
 * on top of plain ZWidgets. The page control keeps its sheets in pages_ and mirrors those with a
 * visible tab into a Qt tab bar, so page numbers and tab numbers can differ. Changes to captions,
 * visibility, sizes or images end in SyncTabs, which updates the bar and fits the pages below it.
 * A click travels from the bar through TabClicked to SetActivePage, the one place that shows and
 * hides pages. The other controls clamp their values, invalidate themselves and draw everything in
 * Paint.
 */
#include "ui/ComCtrls.h"

#include <QIcon>
#include <QPixmap>
#include <QTabBar>
#include <algorithm>

#include "ui/ImgList.h"
#include "ui/QtBridge.h"
#include "ui/Widgets.h"

namespace ui {

namespace {
// The bar paints itself unless the page control is owner-drawn and has a handler; then PaintTabs
// draws the tabs with this bar's painter.
class TabBar : public QTabBar {
 public:
  explicit TabBar(TPageControl* pc) : pc_(pc) {
    setDrawBase(false);
    setExpanding(false);
  }

 protected:
  void paintEvent(QPaintEvent* e) override {
    if (pc_->Destroying()) return;
    if (!pc_->OwnerDraw() || !pc_->OnDrawTab) return QTabBar::paintEvent(e);
    PaintScope scope;
    QPainter p(this);
    GuardedCall([&] { pc_->PaintTabs(p); });
  }
  QSize tabSizeHint(int index) const override {
    QSize s = QTabBar::tabSizeHint(index);
    // Room for the tab's picture before its caption, as with a native tab control's image list.
    if (pc_->Images() && pc_->Images()->Count() > 0) s.rwidth() += pc_->Images()->Width() + 2;
    // Fixed sizes come last and replace the measured ones, picture room included. A hint of 60
    // with 16 pixel pictures gives 60 + 16 + 2 = 78, but a TabWidth of 80 gives 80.
    if (pc_->TabHeight() > 0) s.setHeight(pc_->TabHeight());
    if (pc_->TabWidth() > 0) s.setWidth(pc_->TabWidth());
    return s;
  }

 private:
  TPageControl* pc_;
};
}  // namespace

// ---- TTabSheet

TTabSheet::TTabSheet(TComponent* owner) : TWinControl(owner, new ZWidget(true)) {
  static_cast<ZWidget*>(widget_)->ctl = this;
  // A sheet starts hidden, and SetActivePage shows it when its turn comes.
  SetVisible(false);
}
TTabSheet::~TTabSheet() {
  destroying_ = true;
  // Leaving the page control here keeps a dead sheet out of pages_ and active_.
  if (pageControl_) pageControl_->RemovePage(this);
}
// A sheet belongs to one page control at a time: it leaves the old one before it joins the new.
// The early return also keeps it from being listed twice, which InsertPage does not check.
void TTabSheet::SetPageControl(TPageControl* pc) {
  if (pc == pageControl_) return;
  if (pageControl_) pageControl_->RemovePage(this);
  if (pc) pc->InsertPage(this);
}
void TTabSheet::SetTabVisible(bool v) {
  tabVisible_ = v;
  if (pageControl_) pageControl_->SyncTabs();
}
void TTabSheet::SetImageIndex(int v) {
  imageIndex_ = v;
  if (pageControl_) pageControl_->Invalidate();
}
int TTabSheet::PageIndex() const {
  if (!pageControl_) return -1;
  for (int i = 0; i < pageControl_->PageCount(); ++i)
    if (pageControl_->Pages(i) == this) return i;
  return -1;
}
// Counts only the sheets with a visible tab before this one, whereas PageIndex counts them all.
// With pages A, B (tab hidden) and C, C has page index 2 and tab index 1, and B has tab index -1.
int TTabSheet::TabIndex() const {
  if (!pageControl_ || !tabVisible_) return -1;
  int n = 0;
  for (int i = 0; i < pageControl_->PageCount(); ++i) {
    TTabSheet* p = pageControl_->Pages(i);
    if (p == this) return n;
    if (p->tabVisible_) ++n;
  }
  return -1;
}
void TTabSheet::Paint(TCanvas& c) {
  c.Brush()->SetColor(Color());
  c.FillRect(ClientRect());
}
void TTabSheet::TextChanged() {
  if (pageControl_) pageControl_->SyncTabs();
}

void TTabSheet::AssignProperties(const TControl& src) {
  auto& s = static_cast<const TTabSheet&>(src);
  bool keepVisible = Visible();
  TWinControl::AssignProperties(src);
  SetVisible(keepVisible);  // the page control decides which page shows
  tabVisible_ = s.tabVisible_;
  imageIndex_ = s.imageIndex_;
  OnShow = s.OnShow;
  OnHide = s.OnHide;
  if (pageControl_) pageControl_->SyncTabs();
}

// ---- TPageControl

void TPageControl::AssignProperties(const TControl& src) {
  // src must be a page control, as the cast is unchecked. The fields are set directly rather than
  // through their setters, so the tabs are synchronised once, at the end.
  auto& s = static_cast<const TPageControl&>(src);
  TWinControl::AssignProperties(src);
  tabHeight_ = s.tabHeight_;
  tabWidth_ = s.tabWidth_;
  ownerDraw_ = s.ownerDraw_;
  style_ = s.style_;
  tabPosition_ = s.tabPosition_;
  images_ = s.images_;
  OnChange = s.OnChange;
  OnChanging = s.OnChanging;
  OnDrawTab = s.OnDrawTab;
  SyncTabs();
}

TPageControl::TPageControl(TComponent* owner) : TWinControl(owner, new ZWidget(true)) {
  static_cast<ZWidget*>(widget_)->ctl = this;
  // The bar is made before the first bounds are set, because Resized uses it without a null test.
  // Its Qt parent, widget_, owns it.
  bar_ = new TabBar(this);
  bar_->setParent(widget_);
  bar_->setFont(Font()->ToQFont());
  // tabBarClicked reports clicks only. Calls to setCurrentIndex made in this code therefore never
  // come back as OnChanging or OnChange.
  QObject::connect(bar_, &QTabBar::tabBarClicked, [this](int i) { GuardedCall([&] { TabClicked(i); }); });
  SetBounds(0, 0, 289, 193);
}
TPageControl::~TPageControl() {
  destroying_ = true;
  // Sheets may outlive the control, so their back pointers are cleared; otherwise their
  // destructors would call RemovePage on a dead object.
  for (TTabSheet* p : pages_) p->pageControl_ = nullptr;
  pages_.clear();
}

// A fixed tab height of 20 gives 22, even when no tab is visible. Without a fixed height, a
// control with no visible tabs has a bar height of 0 and the pages move up.
int TPageControl::TabBarHeight() const {
  if (tabHeight_ > 0) return tabHeight_ + 2;
  int n = 0;
  for (TTabSheet* p : pages_) n += p->tabVisible_;
  if (!n) return 0;
  // The bar measures with the control's font, which it has already (FontChanged).
  return bar_->sizeHint().height();
}
void TPageControl::FontChanged() {
  // The control's own widget may wait for the end of a font batch; the bar gets at once exactly
  // what it would inherit from the widget, before anything measures the tabs.
  if (bar_) bar_->setFont(Font()->ToQFont());
  TWinControl::FontChanged();
}
// Leaves 4 pixels around the page, below the bar. At 289 x 193 with a bar of 22, this is (4, 26,
// 285, 189). The max calls keep a tiny control from giving a negative width or height.
TRect TPageControl::ClientArea() const {
  int h = TabBarHeight();
  return Rect(4, h + 4, std::max(4, Width() - 4), std::max(h + 4, Height() - 4));
}
void TPageControl::LayoutBar() { bar_->setGeometry(0, 0, Width(), std::max(0, TabBarHeight())); }
void TPageControl::Resized() {
  LayoutBar();
  TRect a = ClientArea();
  // Hidden pages are resized too, so a page already has its size when it becomes active.
  for (TTabSheet* p : pages_) p->SetBounds(a.Left, a.Top, a.Width(), a.Height());
}

void TPageControl::InsertPage(TTabSheet* p) {
  pages_.push_back(p);
  p->pageControl_ = this;
  if (p->Parent() != this) p->SetParent(this);
  TRect a = ClientArea();
  p->SetBounds(a.Left, a.Top, a.Width(), a.Height());
  SyncTabs();
  // The first page with a visible tab becomes the active one; later pages leave the choice alone.
  if (!active_ && p->tabVisible_) SetActivePage(p);
}
void TPageControl::RemovePage(TTabSheet* p) {
  auto it = std::find(pages_.begin(), pages_.end(), p);
  if (it == pages_.end()) return;
  pages_.erase(it);
  p->pageControl_ = nullptr;
  // Cleared before SyncTabs, which reads the active page's tab index. The removed page gets no
  // OnHide, and the first remaining page with a visible tab takes over.
  if (active_ == p) active_ = nullptr;
  if (!destroying_) {
    SyncTabs();
    if (!active_)
      for (TTabSheet* q : pages_)
        if (q->tabVisible_) {
          SetActivePage(q);
          break;
        }
  }
}

// Returns false when the bar needs a refill. It may already have changed some tabs by then, which
// does no harm because RefillTabs starts by removing them all.
bool TPageControl::SyncTabsInPlace() {
  // The bar as a refill leaves it: no pictures, not scrolled (a refill shows the first tab
  // first), left to right.
  const int had = bar_->count();
  for (int i = 0; i < had; ++i)
    if (!bar_->tabIcon(i).isNull()) return false;
  if (had > 0 && bar_->tabRect(0).left() != 0) return false;
  int n = 0;
  for (TTabSheet* p : pages_) {
    if (!p->tabVisible_) continue;
    const QString text = QStr(p->Caption());
    if (n < bar_->count()) {
      // Only a changed caption is set, as setTabText lays the bar out again.
      if (bar_->tabText(n) != text) bar_->setTabText(n, text);
    } else {
      bar_->addTab(text);
    }
    ++n;
  }
  while (bar_->count() > n) bar_->removeTab(bar_->count() - 1);
  // Tabs that do not fit scroll: there the refill decides where the bar stands.
  return n == 0 || (bar_->tabRect(0).left() == 0 && bar_->tabRect(n - 1).right() <= bar_->width());
}

void TPageControl::SyncTabs() {
  syncing_ = true;
  // Tabs the form does not draw itself show their page's picture from the image list.
  const bool pictures = images_ && images_->Count() > 0 && !(ownerDraw_ && OnDrawTab);
  // Changed captions and tabs added or removed at the end are set in place where that ends as
  // a refill does (refilling costs a layout of every tab per tab).
  if (pictures || !SyncTabsInPlace()) RefillTabs(pictures);
  // QTabBar moves its current tab by itself as tabs come and go, so the selection is set again
  // from active_, with -1 when there is none.
  int ti = TabIndex();
  bar_->setCurrentIndex(ti);
  syncing_ = false;
  LayoutBar();
  // The bar's height may have changed with its tabs, so the pages are fitted again.
  Resized();
  bar_->update();
}

void TPageControl::RefillTabs(bool pictures) {
  while (bar_->count()) bar_->removeTab(0);
  if (pictures) bar_->setIconSize(QSize(images_->Width(), images_->Height()));
  for (TTabSheet* p : pages_) {
    if (!p->tabVisible_) continue;
    TBitmap picture;
    // A page with a negative index, or one for which the list yields no picture, still gets a tab,
    // with its caption only.
    if (pictures && p->imageIndex_ >= 0 && images_->GetBitmap(p->imageIndex_, &picture))
      bar_->addTab(QIcon(QPixmap::fromImage(picture.Image())), QStr(p->Caption()));
    else
      bar_->addTab(QStr(p->Caption()));
  }
}

// The reverse of TTabSheet::TabIndex: with A, B (tab hidden) and C, tab 1 is C. A number that
// matches no tab, such as -1, gives null.
TTabSheet* TPageControl::PageForTab(int tabIndex) const {
  int n = 0;
  for (TTabSheet* p : pages_) {
    if (!p->tabVisible_) continue;
    if (n == tabIndex) return p;
    ++n;
  }
  return nullptr;
}
int TPageControl::TabIndex() const { return active_ ? active_->TabIndex() : -1; }
int TPageControl::ActivePageIndex() const { return active_ ? active_->PageIndex() : -1; }
// An index out of range selects no page, which hides the current one.
void TPageControl::SetActivePageIndex(int i) {
  SetActivePage(i >= 0 && i < PageCount() ? pages_[size_t(i)] : nullptr);
}
// active_ changes before the handlers run, so OnHide and OnShow both see the new page as active.
// The old page is hidden and told first. OnChange is not called here, as it belongs to clicks.
void TPageControl::SetActivePage(TTabSheet* p) {
  if (p == active_) return;
  TTabSheet* old = active_;
  active_ = p;
  if (old) {
    old->SetVisible(false);
    if (old->OnHide) old->OnHide(old);
  }
  if (p) {
    p->SetVisible(true);
    if (p->OnShow) p->OnShow(p);
  }
  syncing_ = true;
  bar_->setCurrentIndex(TabIndex());
  syncing_ = false;
  bar_->update();
}
void TPageControl::TabClicked(int tabIndex) {
  TTabSheet* p = PageForTab(tabIndex);
  if (!p || p == active_) return;
  // OnChanging can refuse by returning false, before any page is hidden or shown.
  if (OnChanging && !OnChanging(this)) return;
  SetActivePage(p);
  if (OnChange) OnChange(this);
}
void TPageControl::SetTabHeight(int v) {
  tabHeight_ = v;
  SyncTabs();
}
void TPageControl::SetTabWidth(int v) {
  tabWidth_ = v;
  SyncTabs();
}
void TPageControl::SetOwnerDraw(bool v) {
  ownerDraw_ = v;
  SyncTabs();  // pictures go to the tabs the form does not draw
}
void TPageControl::SetStyle(TTabStyle v) {
  style_ = v;
  bar_->setShape(QTabBar::RoundedNorth);
  bar_->update();
}
void TPageControl::SetImages(TImageList* v) {
  images_ = v;
  SyncTabs();  // the tabs' widths make room for the pictures
}
TRect TPageControl::TabRect(int tabIndex) const {
  if (tabIndex < 0 || tabIndex >= bar_->count()) return {};
  // The widget's font may still be held back by a font batch; it is applied first so that the
  // rectangle comes from the final font.
  const_cast<TPageControl*>(this)->FlushWidgetFont();
  return FromQRct(bar_->tabRect(tabIndex));
}
// Lends the bar's painter to the control's canvas while the handler draws each tab. OnDrawTab is
// called without a test, so the caller must have checked that it is set.
void TPageControl::PaintTabs(QPainter& p) {
  TCanvas* c = ControlCanvas();
  c->BindPainter(&p);
  c->Font()->Assign(*Font());
  for (int i = 0; i < bar_->count(); ++i) OnDrawTab(this, i, TabRect(i), i == TabIndex());
  c->BindPainter(nullptr);
}

// ---- TTrackBar

TTrackBar::TTrackBar(TComponent* owner) : TWinControl(owner, new ZWidget(true)) {
  static_cast<ZWidget*>(widget_)->ctl = this;
  SetTabStop(true);
  widget_->setFocusPolicy(Qt::StrongFocus);
  SetBounds(0, 0, 150, 45);
}
void TTrackBar::SetMin(int v) {
  min_ = v;
  // Max is pulled along because std::clamp needs min <= max. From 0..10, SetMin(20) gives 20..20
  // and moves the position to 20, which also calls OnChange.
  if (max_ < min_) max_ = min_;
  SetPosition(position_);
  Invalidate();
}
void TTrackBar::SetMax(int v) {
  max_ = v;
  if (min_ > max_) min_ = max_;
  SetPosition(position_);
  Invalidate();
}
void TTrackBar::SetPosition(int v) {
  v = std::clamp(v, min_, max_);
  if (v == position_) return;
  // Stored before OnChange, so the handler reads the new value. A position that clamps to the
  // current one returned above and calls nothing.
  position_ = v;
  Invalidate();
  if (OnChange) OnChange(this);
}
void TTrackBar::EnabledChanged() {
  TWinControl::EnabledChanged();
  Repaint();
}
// Maps x to the nearest position on a track inset by 8 pixels at each end; adding span / 2 does
// the rounding. With a width of 116 (span 100) and a range of 0..10, x 62 gives 590 / 100 = 5 and
// x 63 gives 600 / 100 = 6.
int TTrackBar::PositionAt(int x) const {
  const int span = std::max(1, Width() - 16);
  if (max_ == min_) return min_;
  const int rel = std::clamp(x - 8, 0, span);
  return min_ + (rel * (max_ - min_) + span / 2) / span;
}
void TTrackBar::WidgetMouse(int kind, TMouseButton b, TShiftState s, int x, int y) {
  // The position is set before the inherited handling, which therefore sees the new value.
  if (Enabled() && b == mbLeft && (kind == 0 || (kind == 2 && (s & ssLeft)))) SetPosition(PositionAt(x));
  TWinControl::WidgetMouse(kind, b, s, x, y);
}
bool TTrackBar::WidgetKey(bool down, uint16_t& key, TShiftState s) {
  // The inherited handling goes first and may consume the key. The steps below can overshoot
  // freely because SetPosition clamps, and a key counts as handled even at the end of the range.
  if (TWinControl::WidgetKey(down, key, s)) return true;
  if (!down || !Enabled()) return false;
  switch (key) {
    case VK_LEFT: case VK_UP: SetPosition(position_ - lineSize_); return true;
    case VK_RIGHT: case VK_DOWN: SetPosition(position_ + lineSize_); return true;
    case VK_PRIOR: SetPosition(position_ - pageSize_); return true;
    case VK_NEXT: SetPosition(position_ + pageSize_); return true;
    case VK_HOME: SetPosition(min_); return true;
    case VK_END: SetPosition(max_); return true;
    default: return false;
  }
}
void TTrackBar::Paint(TCanvas& c) {
  const int mid = Height() / 2;
  c.Brush()->SetColor(Color());
  c.FillRect(ClientRect());
  c.Pen()->SetColor(Enabled() ? clBtnShadow : clGrayText);
  c.Brush()->SetColor(clBtnFace);
  c.Rectangle(8, mid - 2, Width() - 8, mid + 2);
  const int span = std::max(1, Width() - 16);
  const int steps = std::max(1, max_ - min_);
  // One tick for each unit, none for an empty range. At a width of 116 and a range of 0..4 they
  // stand at 8, 33, 58, 83 and 108. The thumb uses the same formula, so it is centred on its tick.
  for (int k = 0; k <= steps && max_ > min_; ++k) {
    const int x = 8 + k * span / steps;
    c.MoveTo(x, mid + 8);
    c.LineTo(x, mid + 12);
  }
  const int thumb = max_ == min_ ? 8 : 8 + (position_ - min_) * span / steps;
  c.Brush()->SetColor(Enabled() ? clHighlight : clBtnShadow);
  c.Rectangle(thumb - 5, mid - 8, thumb + 5, mid + 8);
}
void TTrackBar::AssignProperties(const TControl& src) {
  auto& s = static_cast<const TTrackBar&>(src);
  TWinControl::AssignProperties(src);
  // Copied directly, because the setters would clamp against the old range and call OnChange along
  // the way.
  min_ = s.min_;
  max_ = s.max_;
  position_ = s.position_;
  lineSize_ = s.lineSize_;
  pageSize_ = s.pageSize_;
  OnChange = s.OnChange;
  Invalidate();
}

// ---- TProgressBar

TProgressBar::TProgressBar(TComponent* owner) : TWinControl(owner, new ZWidget(true)) {
  static_cast<ZWidget*>(widget_)->ctl = this;
  SetBounds(0, 0, 150, 17);
}
void TProgressBar::SetMax(int v) {
  // Max never goes below 0, which keeps the clamp in SetPosition valid.
  max_ = std::max(0, v);
  position_ = std::min(position_, max_);
  Invalidate();
}
void TProgressBar::SetPosition(int v) {
  position_ = std::clamp(v, 0, max_);
  Invalidate();
}
void TProgressBar::Paint(TCanvas& c) {
  c.Brush()->SetColor(clBtnFace);
  c.FillRect(ClientRect());
  if (max_ > 0) {
    c.Brush()->SetColor(clHighlight);
    // Widened before multiplying: a width of 1000 at position 3000000 is already beyond 32 bits. A
    // max of 0 never gets here, so there is no division by zero.
    c.FillRect(Rect(0, 0, int(int64_t(Width()) * position_ / max_), Height()));
  }
}
void TProgressBar::AssignProperties(const TControl& src) {
  auto& s = static_cast<const TProgressBar&>(src);
  TWinControl::AssignProperties(src);
  max_ = s.max_;
  position_ = s.position_;
  Invalidate();
}

// ---- TStatusBar

void TStatusPanel::SetWidth(int v) {
  width_ = v;
  if (bar_) bar_->Invalidate();
}
void TStatusPanel::SetText(const UnicodeString& v) {
  if (v == text_) return;
  text_ = v;
  if (bar_) bar_->Invalidate();
}

TStatusBar::TStatusBar(TComponent* owner) : TWinControl(owner, new ZWidget(true)) {
  static_cast<ZWidget*>(widget_)->ctl = this;
  SetBounds(0, 0, 200, 19);
  SetAlign(alBottom);
}
TStatusBar::~TStatusBar() = default;
// The bar owns the panel. The returned pointer survives further additions, since the vector holds
// pointers, but not ClearPanels or AssignProperties.
TStatusPanel* TStatusBar::AddPanel() {
  panels_.push_back(std::make_unique<TStatusPanel>());
  panels_.back()->bar_ = this;
  Invalidate();
  return panels_.back().get();
}
void TStatusBar::ClearPanels() {
  panels_.clear();
  Invalidate();
}
void TStatusBar::Paint(TCanvas& c) {
  c.Brush()->SetColor(Color());
  c.FillRect(ClientRect());
  c.Font()->Assign(*Font());
  c.Brush()->SetStyle(bsClear);
  int x = 0;
  for (size_t k = 0; k < panels_.size(); ++k) {
    const bool last = k + 1 == panels_.size();
    // The last panel takes whatever width is left and ignores its own. In a bar of 200, panels of
    // 50, 60 and 40 are drawn 50, 60 and 90 wide.
    const int w = last ? std::max(0, Width() - x) : panels_[k]->Width();
    const TRect r = Rect(x, 0, x + w, Height());
    // Centring on the height of a fixed sample keeps the text of all panels on one line.
    c.TextRect(Rect(r.Left + 2, r.Top, r.Right - 2, r.Bottom), r.Left + 3,
               (Height() - c.TextHeight(u"Ag")) / 2, panels_[k]->Text());
    if (!last) {
      c.Pen()->SetColor(clBtnShadow);
      c.MoveTo(r.Right - 1, 2);
      c.LineTo(r.Right - 1, Height() - 2);
    }
    x += w;
  }
}
void TStatusBar::AssignProperties(const TControl& src) {
  auto& s = static_cast<const TStatusBar&>(src);
  TWinControl::AssignProperties(src);
  // The panels are rebuilt rather than shared, as each one points back to the bar that it must
  // invalidate.
  panels_.clear();
  for (const auto& p : s.panels_) {
    TStatusPanel* n = AddPanel();
    n->width_ = p->width_;
    n->text_ = p->text_;
  }
}

}  // namespace ui
