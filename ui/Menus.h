// Popup menus and menu items, with owner drawing.
// Threads: main thread only, as every control of the visual layer (Qt widgets live there).
#pragma once
#include <functional>
#include <memory>
#include <vector>
#include "ui/Controls.h"

class QMenu;

namespace ui {

class TImageList;
class TMenu;

class TMenuItem : public TComponent {
 public:
  explicit TMenuItem(TComponent* owner);
  ~TMenuItem() override;
  const char* ClassName() const override { return "TMenuItem"; }
  const UnicodeString& Caption() const { return caption_; }
  void SetCaption(const UnicodeString& v) { caption_ = v; }
  bool IsLine() const { return caption_ == u"-"; }
  bool Checked() const { return checked_; }
  void SetChecked(bool v);
  bool RadioItem() const { return radio_; }
  void SetRadioItem(bool v) { radio_ = v; }
  uint8_t GroupIndex() const { return group_; }
  void SetGroupIndex(uint8_t v) { group_ = v; }
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool v) { enabled_ = v; }
  bool Visible() const { return visible_; }
  void SetVisible(bool v) { visible_ = v; }
  int ImageIndex() const { return imageIndex_; }
  void SetImageIndex(int v) { imageIndex_ = v; }
  bool AutoCheck() const { return autoCheck_; }
  void SetAutoCheck(bool v) { autoCheck_ = v; }

  int Count() const { return int(items_.size()); }
  TMenuItem* Items(int i) const { return items_.at(size_t(i)); }
  TMenuItem* operator[](int i) const { return Items(i); }
  TMenuItem* Parent() const { return parent_; }
  // Adds a child (the child keeps its owner; freed items leave their parent).
  void Add(TMenuItem* item);
  void Insert(int index, TMenuItem* item);
  void Remove(TMenuItem* item);
  // Frees every child.
  void Clear();
  int IndexOf(const TMenuItem* item) const;
  // The menu this item tree belongs to (null when it hangs nowhere).
  TMenu* GetParentMenu() const;

  virtual void Click();
  TNotifyEvent OnClick;
  std::function<void(TObject* Sender, TCanvas* ACanvas, TRect ARect, bool Selected)> OnDrawItem;

 private:
  friend class TMenu;
  UnicodeString caption_;
  bool checked_ = false, radio_ = false, enabled_ = true, visible_ = true, autoCheck_ = false;
  uint8_t group_ = 0;
  int imageIndex_ = -1;
  TMenuItem* parent_ = nullptr;
  TMenu* menu_ = nullptr;
  std::vector<TMenuItem*> items_;
};

class TMenu : public TComponent {
 public:
  explicit TMenu(TComponent* owner);
  ~TMenu() override;
  TMenuItem* Items() { return items_; }
  TImageList* Images() const { return images_; }
  void SetImages(TImageList* v) { images_ = v; }
  bool OwnerDraw() const { return ownerDraw_; }
  void SetOwnerDraw(bool v) { ownerDraw_ = v; }
  bool AutoHotkeys() const { return autoHotkeys_; }
  void SetAutoHotkeys(bool v) { autoHotkeys_ = v; }

 private:
  TMenuItem* items_;
  TImageList* images_ = nullptr;
  bool ownerDraw_ = false;
  bool autoHotkeys_ = true;
};

class TPopupMenu;
// Tests pick an entry of an open popup here: Popup builds the menu, then, in place of showing
// it, triggers the entry the hook answers when the built menu shows and enables it (and every
// sub-menu on its way). Null: nothing is chosen.
extern std::function<TMenuItem*(TPopupMenu* menu)> PopupPickHook;

class TPopupMenu : public TMenu {
 public:
  explicit TPopupMenu(TComponent* owner);
  ~TPopupMenu() override;
  const char* ClassName() const override { return "TPopupMenu"; }
  // Opens the menu at the screen point and returns once it closed (a chosen item's OnClick ran).
  void Popup(int x, int y);
  TNotifyEvent OnPopup;
  TComponent* PopupComponent() const { return popupComponent_; }
  void SetPopupComponent(TComponent* c) { popupComponent_ = c; }
  // Draws the menu as it would pop up (owner drawing included) into a new bitmap (caller frees).
  TBitmap* RenderToBitmap();
  // Layer internal: builds the Qt menu for the current items (the caller frees it).
  QMenu* BuildMenu();

 private:
  TComponent* popupComponent_ = nullptr;
};

}  // namespace ui
