#include "ui/ComCtrls.h"

#include <QTabBar>
#include <algorithm>

#include "ui/ImgList.h"
#include "ui/QtBridge.h"
#include "ui/Widgets.h"

namespace ui {

namespace {
class TabBar : public QTabBar {
 public:
  explicit TabBar(TPageControl* pc) : pc_(pc) {
    setDrawBase(false);
    setExpanding(false);
  }

 protected:
  void paintEvent(QPaintEvent* e) override {
    if (!pc_->OwnerDraw() || !pc_->OnDrawTab) return QTabBar::paintEvent(e);
    QPainter p(this);
    GuardedCall([&] { pc_->PaintTabs(p); });
  }
  QSize tabSizeHint(int index) const override {
    QSize s = QTabBar::tabSizeHint(index);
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
  SetVisible(false);
}
TTabSheet::~TTabSheet() {
  destroying_ = true;
  if (pageControl_) pageControl_->RemovePage(this);
}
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
  bar_ = new TabBar(this);
  bar_->setParent(widget_);
  QObject::connect(bar_, &QTabBar::tabBarClicked, [this](int i) { GuardedCall([&] { TabClicked(i); }); });
  SetBounds(0, 0, 289, 193);
}
TPageControl::~TPageControl() {
  destroying_ = true;
  for (TTabSheet* p : pages_) p->pageControl_ = nullptr;
  pages_.clear();
}

int TPageControl::TabBarHeight() const {
  if (tabHeight_ > 0) return tabHeight_ + 2;
  int n = 0;
  for (TTabSheet* p : pages_) n += p->tabVisible_;
  return n ? bar_->sizeHint().height() : 0;
}
TRect TPageControl::ClientArea() const {
  int h = TabBarHeight();
  return Rect(4, h + 4, std::max(4, Width() - 4), std::max(h + 4, Height() - 4));
}
void TPageControl::LayoutBar() { bar_->setGeometry(0, 0, Width(), std::max(0, TabBarHeight())); }
void TPageControl::Resized() {
  LayoutBar();
  TRect a = ClientArea();
  for (TTabSheet* p : pages_) p->SetBounds(a.Left, a.Top, a.Width(), a.Height());
}

void TPageControl::InsertPage(TTabSheet* p) {
  pages_.push_back(p);
  p->pageControl_ = this;
  if (p->Parent() != this) p->SetParent(this);
  TRect a = ClientArea();
  p->SetBounds(a.Left, a.Top, a.Width(), a.Height());
  SyncTabs();
  if (!active_ && p->tabVisible_) SetActivePage(p);
}
void TPageControl::RemovePage(TTabSheet* p) {
  auto it = std::find(pages_.begin(), pages_.end(), p);
  if (it == pages_.end()) return;
  pages_.erase(it);
  p->pageControl_ = nullptr;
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

void TPageControl::SyncTabs() {
  syncing_ = true;
  while (bar_->count()) bar_->removeTab(0);
  for (TTabSheet* p : pages_)
    if (p->tabVisible_) bar_->addTab(QStr(p->Caption()));
  int ti = TabIndex();
  bar_->setCurrentIndex(ti);
  syncing_ = false;
  LayoutBar();
  Resized();
  bar_->update();
}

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
void TPageControl::SetActivePageIndex(int i) {
  SetActivePage(i >= 0 && i < PageCount() ? pages_[size_t(i)] : nullptr);
}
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
  bar_->update();
}
void TPageControl::SetStyle(TTabStyle v) {
  style_ = v;
  bar_->setShape(QTabBar::RoundedNorth);
  bar_->update();
}
void TPageControl::SetImages(TImageList* v) {
  images_ = v;
  bar_->update();
}
TRect TPageControl::TabRect(int tabIndex) const {
  if (tabIndex < 0 || tabIndex >= bar_->count()) return {};
  return FromQRct(bar_->tabRect(tabIndex));
}
void TPageControl::PaintTabs(QPainter& p) {
  TCanvas* c = ControlCanvas();
  c->BindPainter(&p);
  c->Font()->Assign(*Font());
  for (int i = 0; i < bar_->count(); ++i) OnDrawTab(this, i, TabRect(i), i == TabIndex());
  c->BindPainter(nullptr);
}

}  // namespace ui
