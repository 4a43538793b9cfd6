/*
 * Holds a tree of menu items and builds a fresh Qt menu from it for each popup. Fill walks the
 * tree, turning items into actions that carry a pointer back to their item, and a triggered leaf
 * action calls Click on it. Popup lets OnPopup change the tree before the build, then runs the
 * menu and discards it. Item state therefore lives in the tree, not in the Qt actions, and the
 * items must outlive the menu built from them.
 */
#include "ui/Menus.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QPaintEvent>
#include <QStyleOptionMenuItem>
#include <QVariant>
#include <algorithm>

#include "ui/ImgList.h"
#include "ui/QtBridge.h"
#include "ui/Widgets.h"

namespace ui {

TMenuItem::TMenuItem(TComponent* owner) : TComponent(owner) {}
TMenuItem::~TMenuItem() {
  destroying_ = true;
  Clear();
  if (parent_) parent_->Remove(this);
}
void TMenuItem::SetChecked(bool v) {
  checked_ = v;
  // Checking a radio item clears its siblings of the same group directly; unchecking one leaves
  // the others alone.
  if (v && radio_ && parent_)
    for (TMenuItem* s : parent_->items_)
      if (s != this && s->radio_ && s->group_ == group_) s->checked_ = false;
}
void TMenuItem::Add(TMenuItem* item) { Insert(Count(), item); }
void TMenuItem::Insert(int index, TMenuItem* item) {
  if (!item) return;
  // Detaching comes before clamping because it can shrink this very list: adding one of three
  // children again asks for index 3, which becomes 2 after the removal.
  if (item->parent_) item->parent_->Remove(item);
  index = std::clamp(index, 0, Count());
  items_.insert(items_.begin() + index, item);
  item->parent_ = this;
}
void TMenuItem::Remove(TMenuItem* item) {
  auto it = std::find(items_.begin(), items_.end(), item);
  if (it == items_.end()) return;
  items_.erase(it);
  item->parent_ = nullptr;
}
void TMenuItem::Clear() {
  while (!items_.empty()) {
    TMenuItem* c = items_.back();
    // The child is unlinked before it is deleted, so its destructor does not call back into
    // Remove.
    items_.pop_back();
    c->parent_ = nullptr;
    delete c;
  }
}
int TMenuItem::IndexOf(const TMenuItem* item) const {
  auto it = std::find(items_.begin(), items_.end(), item);
  return it == items_.end() ? -1 : int(it - items_.begin());
}
TMenu* TMenuItem::GetParentMenu() const {
  const TMenuItem* i = this;
  while (i->parent_) i = i->parent_;
  return i->menu_;
}
void TMenuItem::Click() {
  // The mark changes first, so OnClick sees the new state.
  if (autoCheck_) SetChecked(!checked_);
  if (OnClick) OnClick(this);
}

TMenu::TMenu(TComponent* owner) : TComponent(owner), items_(new TMenuItem(this)) { items_->menu_ = this; }
TMenu::~TMenu() = default;

TPopupMenu::TPopupMenu(TComponent* owner) : TMenu(owner) {}
TPopupMenu::~TPopupMenu() = default;

namespace {
// Draws owner-drawn items through their draw events.
class OwnerDrawMenu : public QMenu {
 public:
  explicit OwnerDrawMenu(bool ownerDraw) : ownerDraw_(ownerDraw) {}
  std::vector<std::pair<QAction*, TMenuItem*>> map;

 protected:
  void paintEvent(QPaintEvent* e) override {
    // Owner drawing bypasses QMenu's own painting; map then supplies the item for each action's
    // rectangle.
    if (!ownerDraw_) return QMenu::paintEvent(e);
    PaintScope scope;
    QPainter p(this);
    TCanvas canvas;
    canvas.BindPainter(&p);
    for (auto& entry : map) {
      auto* a = entry.first;
      auto* item = entry.second;
      QRect r = actionGeometry(a);
      if (!item->OnDrawItem || r.isEmpty()) continue;
      bool sel = activeAction() == a;
      GuardedCall([&] { item->OnDrawItem(item, &canvas, FromQRct(r), sel); });
    }
    canvas.BindPainter(nullptr);
  }

 private:
  bool ownerDraw_;
};

// A caption as written: "&" marks no mnemonic.
QString Literal(const UnicodeString& caption) { return QStr(caption).replace(QChar('&'), QStringLiteral("&&")); }

void Fill(QMenu* menu, TMenuItem* root, TImageList* images, bool ownerDraw, OwnerDrawMenu* top) {
  std::vector<std::pair<uint8_t, QActionGroup*>> groups;
  for (int i = 0; i < root->Count(); ++i) {
    TMenuItem* item = root->Items(i);
    if (!item->Visible()) continue;
    // A line with its own draw handler becomes a normal action, so that it gets an entry in the
    // map and can be painted.
    if (item->IsLine() && !(ownerDraw && item->OnDrawItem)) {
      menu->addSeparator();
      continue;
    }
    QAction* a;
    if (item->Count() > 0) {
      auto* sub = new OwnerDrawMenu(ownerDraw);
      sub->setTitle(Literal(item->Caption()));
      Fill(sub, item, images, ownerDraw, sub);
      a = menu->addMenu(sub);
      // addMenu does not take ownership; the new parent deletes the submenu, and passing the flags
      // keeps it a popup window.
      sub->setParent(menu, sub->windowFlags());
    } else {
      a = menu->addAction(Literal(item->Caption()));
      QObject::connect(a, &QAction::triggered, [item] { GuardedCall([item] { item->Click(); }); });
    }
    a->setData(QVariant::fromValue(static_cast<void*>(item)));
    a->setEnabled(item->Enabled());
    if (item->Checked() || item->RadioItem()) {
      // setChecked has no effect on an action that is not checkable, hence the order.
      a->setCheckable(true);
      a->setChecked(item->Checked());
    }
    if (images && item->ImageIndex() >= 0 && item->ImageIndex() < images->Count()) {
      TBitmap b;
      images->GetBitmap(item->ImageIndex(), &b);
      a->setIcon(QIcon(QPixmap::fromImage(b.Image())));
    }
    if (top) top->map.emplace_back(a, item);
  }
}
}  // namespace

QMenu* TPopupMenu::BuildMenu() {
  EnsureQtApp();
  auto* m = new OwnerDrawMenu(OwnerDraw());
  Fill(m, Items(), Images(), OwnerDraw(), m);
  return m;
}

// The caller owns the bitmap, which is at least 1 by 1 pixel even for an empty menu.
TBitmap* TPopupMenu::RenderToBitmap() {
  std::unique_ptr<QMenu> m(BuildMenu());
  m->ensurePolished();
  m->adjustSize();
  QSize sz = m->sizeHint();
  auto* bmp = new TBitmap(std::max(1, sz.width()), std::max(1, sz.height()), pf32bit);
  m->resize(sz);
  bmp->Image().fill(Qt::transparent);
  m->render(&bmp->Image());
  return bmp;
}

std::function<TMenuItem*(TPopupMenu* menu)> PopupPickHook;

namespace {
// The action of the item in the built menu when it can be chosen there.
QAction* Reachable(QMenu* menu, TMenuItem* item) {
  for (QAction* a : menu->actions()) {
    // Skipping here also cuts off everything below a disabled or hidden submenu.
    if (!a->isEnabled() || !a->isVisible()) continue;
    if (a->data().value<void*>() == item && !a->menu()) return a;
    if (a->menu())
      if (QAction* found = Reachable(a->menu(), item)) return found;
  }
  return nullptr;
}
}  // namespace

void TPopupMenu::Popup(int x, int y) {
  if (OnPopup) OnPopup(this);
  std::unique_ptr<QMenu> m(BuildMenu());
  // With the hook set no menu is shown: its pick is triggered through the same action a click
  // would use, and a null or unreachable pick does nothing.
  if (PopupPickHook) {
    if (TMenuItem* pick = PopupPickHook(this))
      if (QAction* a = Reachable(m.get(), pick)) a->trigger();
    return;
  }
  m->exec(QPoint(x, y));
}

}  // namespace ui
