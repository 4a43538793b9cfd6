// Components, controls and windowed controls: ownership, parents, geometry, alignment.
// Threads: main thread only, as every control of the visual layer (Qt widgets live there).
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>
#include "platform/messages.h"
#include "ui/Graphics.h"
#include "ui/Types.h"

class QWidget;
class QPainter;

namespace ui {

class TWinControl;
class TPopupMenu;

// Components own the components created with them as owner and free them when they go.
class TComponent : public TObject {
 public:
  explicit TComponent(TComponent* owner);
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  virtual const char* ClassName() const { return "TComponent"; }
  const UnicodeString& Name() const { return name_; }
  virtual void SetName(const UnicodeString& v);
  TComponent* Owner() const { return owner_; }
  int ComponentCount() const { return int(components_.size()); }
  TComponent* Components(int i) const { return components_.at(size_t(i)); }
  // Direct owned component of that name (case-insensitive), or null.
  TComponent* FindComponent(const UnicodeString& name) const;
  intptr_t Tag() const { return tag_; }
  void SetTag(intptr_t v) { tag_ = v; }
  void InsertComponent(TComponent* c);
  void RemoveComponent(TComponent* c);
  bool Destroying() const { return destroying_; }
  // Frees every owned component now.
  void DestroyComponents();
  // Marks the component and everything it owns as going: from here on none of their event
  // handlers runs (controls stop taking Qt's events and signals). Idempotent.
  virtual void BeginDestruction();

 protected:
  // Forgets the owned components without freeing them (the process is ending).
  void AbandonComponents();
  bool destroying_ = false;
  bool destructionBegun_ = false;

 private:
  TComponent* owner_ = nullptr;
  UnicodeString name_;
  intptr_t tag_ = 0;
  std::vector<TComponent*> components_;
};

enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient, alCustom };
using TAnchors = uint8_t;
enum : uint8_t { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };

// Spacing around a control (Margins, with AlignWithMargins) or inside a container (Padding).
class TMargins {
 public:
  explicit TMargins(int def) : l_(def), t_(def), r_(def), b_(def) {}
  int Left() const { return l_; }
  int Top() const { return t_; }
  int Right() const { return r_; }
  int Bottom() const { return b_; }
  void SetLeft(int v) { Set(l_, v); }
  void SetTop(int v) { Set(t_, v); }
  void SetRight(int v) { Set(r_, v); }
  void SetBottom(int v) { Set(b_, v); }
  void SetBounds(int l, int t, int r, int b) { l_ = l; t_ = t; r_ = r; Set(b_, b); }
  void Assign(const TMargins& o) { SetBounds(o.l_, o.t_, o.r_, o.b_); }
  std::function<void()> OnChange;

 private:
  void Set(int& f, int v) {
    f = v;
    if (OnChange) OnChange();
  }
  int l_, t_, r_, b_;
};

// A list of texts, as the item lists of combo boxes and similar controls.
class TStrings {
 public:
  int Count() const { return int(items_.size()); }
  const UnicodeString& Strings(int i) const { return items_.at(size_t(i)); }
  const UnicodeString& operator[](int i) const { return Strings(i); }
  int Add(const UnicodeString& s);
  void Insert(int i, const UnicodeString& s);
  void Delete(int i);
  void Clear();
  void SetStrings(int i, const UnicodeString& s);
  int IndexOf(const UnicodeString& s) const;  // case-insensitive, -1 when absent
  void Assign(const TStrings& o);
  std::function<void()> OnChange;

 private:
  void Changed() {
    if (OnChange) OnChange();
  }
  std::vector<UnicodeString> items_;
};

// While one exists (on the main thread), a control's font change reaches its widget only when
// the outermost one ends, once per control however often the font changed: a font given to a
// container spreads to every child that takes its parent's font, and forms that set the fonts
// of nested containers one after the other would set most widgets' fonts several times.
// Everything the layer measures with a control's font keeps answering at once.
class TFontBatch {
 public:
  TFontBatch();
  ~TFontBatch();
  TFontBatch(const TFontBatch&) = delete;
  TFontBatch& operator=(const TFontBatch&) = delete;
};

class TControl : public TComponent {
 public:
  ~TControl() override;
  const char* ClassName() const override { return "TControl"; }

  TWinControl* Parent() const { return parent_; }
  virtual void SetParent(TWinControl* p);

  int Left() const { return left_; }
  int Top() const { return top_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  void SetLeft(int v) { SetBounds(v, top_, width_, height_); }
  void SetTop(int v) { SetBounds(left_, v, width_, height_); }
  void SetWidth(int v) { SetBounds(left_, top_, v, height_); }
  void SetHeight(int v) { SetBounds(left_, top_, width_, v); }
  virtual void SetBounds(int l, int t, int w, int h);
  TRect BoundsRect() const { return Bounds(left_, top_, width_, height_); }
  virtual int ClientWidth() const { return width_; }
  virtual int ClientHeight() const { return height_; }
  void SetClientWidth(int v) { SetWidth(width_ - ClientWidth() + v); }
  void SetClientHeight(int v) { SetHeight(height_ - ClientHeight() + v); }
  TRect ClientRect() const { return Rect(0, 0, ClientWidth(), ClientHeight()); }
  TPoint ClientToScreen(TPoint p) const;
  TPoint ScreenToClient(TPoint p) const;

  TAlign Align() const { return align_; }
  void SetAlign(TAlign a);
  TAnchors Anchors() const { return anchors_; }
  void SetAnchors(TAnchors a) { anchors_ = a; }
  TMargins* Margins() { return &margins_; }
  bool AlignWithMargins() const { return alignWithMargins_; }
  void SetAlignWithMargins(bool v);
  bool AutoSize() const { return autoSize_; }
  void SetAutoSize(bool v);

  bool Visible() const { return visible_; }
  virtual void SetVisible(bool v);
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }
  // Visible, and so are all its parents.
  bool Showing() const;
  bool Enabled() const { return enabled_; }
  virtual void SetEnabled(bool v);
  const UnicodeString& Caption() const { return caption_; }
  void SetCaption(const UnicodeString& v);
  const UnicodeString& Text() const { return caption_; }
  void SetText(const UnicodeString& v) { SetCaption(v); }
  const UnicodeString& Hint() const { return hint_; }
  void SetHint(const UnicodeString& v);
  bool ShowHint() const { return showHint_; }
  void SetShowHint(bool v);
  // Whether the control shows its hint as its parent does (the default); setting ShowHint ends it.
  bool ParentShowHint() const { return parentShowHint_; }
  void SetParentShowHint(bool v);

  TFont* Font() { return &font_; }
  bool ParentFont() const { return parentFont_; }
  void SetParentFont(bool v);
  TColor Color() const;
  void SetColor(TColor c);
  bool ParentColor() const { return parentColor_; }
  void SetParentColor(bool v);

  void Invalidate();
  // Marks only this part (control coordinates) for repainting.
  void InvalidateRect(const TRect& r);
  void Repaint();
  void Update();
  void BringToFront();
  void SendToBack();

  TNotifyEvent OnClick, OnDblClick, OnMouseEnter, OnMouseLeave, OnResize;
  std::function<void(TObject*, TMouseButton, TShiftState, int, int)> OnMouseDown, OnMouseUp;
  std::function<void(TObject*, TShiftState, int, int)> OnMouseMove;

  // Runs the click behaviour as a user's click would.
  virtual void Click();

  // The menu a right click opens (not owned); OnContextPopup runs first and may take the
  // click (handled := true).
  TPopupMenu* PopupMenu() const { return popupMenu_; }
  void SetPopupMenu(TPopupMenu* m) { popupMenu_ = m; }
  std::function<void(TObject*, TPoint mousePos, bool& handled)> OnContextPopup;
  // The right click's menu at the control point, as the user's right click does.
  void ContextPopup(int x, int y);
  // A right click on the control is its own (a menu or a handler): its parents' menus stay shut.
  bool HasContextMenu() const { return popupMenu_ || OnContextPopup; }

  // The published properties of the control's class (what component streaming carries),
  // taken from `src`, which is of the same class. Each layer class adds its own.
  virtual void AssignProperties(const TControl& src);
  // A new, empty control of the same class, owned by `owner` (null for abstract classes).
  virtual TControl* NewInstance(TComponent* owner) const { (void)owner; return nullptr; }

  // True while the control handles a paint of its window: drawing on its canvas reaches the
  // screen only then (elsewhere the canvas only measures).
  bool InPaint() const { return inPaint_; }

  // Layer internal.
  QWidget* Widget() const { return widget_; }
  virtual void PaintWidget(QPainter& p);
  virtual void WidgetMouse(int kind, TMouseButton b, TShiftState s, int x, int y);
  virtual void WidgetResized(int w, int h) { (void)w; (void)h; }
  virtual void AdjustSize() {}
  virtual void ParentFontChanged();
  virtual void ParentColorChanged();
  virtual void ParentShowHintChanged();
  void ReapplyGeometry() { ApplyWidgetGeometry(); }
  void BeginDestruction() override;

 protected:
  TControl(TComponent* owner, QWidget* widget);
  virtual void Paint(TCanvas& c) { (void)c; }
  virtual void FontChanged();
  virtual void TextChanged() { Invalidate(); }
  virtual void EnabledChanged();
  virtual void Resized() {}
  void ApplyWidgetGeometry();
  void RequestParentRealign();
  // The font and text colour reach the widget now if a font batch holds them back.
  void FlushWidgetFont();
  // Draws with the widget's painter during a paint; measuring only outside a paint.
  TCanvas* ControlCanvas();

  QWidget* widget_ = nullptr;
  int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
  bool inheritingFont_ = false;
  // Qt's own widget reports clicks (buttons, check boxes, combo boxes): mouse-up makes none.
  bool nativeClick_ = false;
  bool inPaint_ = false;
  // Set while a windowed control places its children after a resize: OnResize waits for them.
  bool resizeDeferred_ = false;
  std::unique_ptr<QImage> measure_;

 private:
  friend class TWinControl;
  TWinControl* parent_ = nullptr;
  TAlign align_ = alNone;
  TAnchors anchors_ = akLeft | akTop;
  TMargins margins_{3};
  bool alignWithMargins_ = false;
  bool autoSize_ = false;
  bool visible_ = true;
  bool enabled_ = true;
  UnicodeString caption_;
  UnicodeString hint_;
  bool showHint_ = false;
  bool parentShowHint_ = true;
  friend class TFontBatch;
  void ApplyWidgetFont();
  TFont font_;
  bool parentFont_ = true;
  bool fontPending_ = false;  // in the font batch's list
  TColor color_ = clBtnFace;
  bool parentColor_ = false;
  std::unique_ptr<TCanvas> canvas_;
  TPopupMenu* popupMenu_ = nullptr;
};

class TWinControl : public TControl {
 public:
  ~TWinControl() override;
  const char* ClassName() const override { return "TWinControl"; }
  int ControlCount() const { return int(controls_.size()); }
  TControl* Controls(int i) const { return controls_.at(size_t(i)); }
  TMargins* Padding() { return &padding_; }
  int TabOrder() const { return tabOrder_; }
  void SetTabOrder(int v);
  bool TabStop() const { return tabStop_; }
  void SetTabStop(bool v) { tabStop_ = v; }
  void SetFocus();
  bool Focused() const;
  bool DoubleBuffered() const { return doubleBuffered_; }
  void SetDoubleBuffered(bool v) { doubleBuffered_ = v; }
  bool ParentBackground() const { return parentBackground_; }
  void SetParentBackground(bool v) { parentBackground_ = v; }
  void SetBounds(int l, int t, int w, int h) override;

  // The window handle registered with the message layer; messages posted to it reach WndProc.
  platform::HWND Handle();
  bool HandleAllocated() const { return handle_ != nullptr; }
  // Own message handling; the default answers 0. WM_SETREDRAW switches painting off and on.
  virtual platform::LRESULT WndProc(platform::UINT msg, platform::WPARAM w, platform::LPARAM l);
  platform::LRESULT Perform(platform::UINT msg, platform::WPARAM w, platform::LPARAM l) {
    return WndProc(msg, w, l);
  }
  std::function<bool(platform::UINT, platform::WPARAM, platform::LPARAM, platform::LRESULT&)> OnMessage;

  // WM_SETREDRAW state: painting switched off until it is switched on again.
  bool RedrawLocked() const { return redrawLocked_; }
  // Invalidates the control, its frame and all its children.
  void RedrawAll();

  // Places the aligned children and applies size changes to anchored ones.
  void Realign();
  void DisableAlign() { ++alignDisabled_; }
  void EnableAlign();

  std::function<void(TObject*, uint16_t&, TShiftState)> OnKeyDown, OnKeyUp;
  TNotifyEvent OnEnter, OnExit;

  // Layer internal.
  void InsertControl(TControl* c);
  void RemoveControl(TControl* c);
  virtual void ChildChanged(TControl* c);
  // Where the children's coordinates start inside the window (moved by scrolling).
  virtual TPoint ScrollOffset() const { return {}; }
  void ParentFontChanged() override;
  void ParentColorChanged() override;
  void ParentShowHintChanged() override;
  virtual bool WidgetKey(bool down, uint16_t& key, TShiftState s);
  void BeginDestruction() override;

 protected:
  TWinControl(TComponent* owner, QWidget* widget);
  void FontChanged() override;
  // Offset of the client area inside the control (bevels and borders).
  virtual TRect ClientArea() const { return ClientRect(); }
  void AlignControls();

 private:
  friend class TControl;
  std::vector<TControl*> controls_;
  TMargins padding_{0};
  int tabOrder_ = -1;
  bool tabStop_ = false;
  bool doubleBuffered_ = false;
  bool parentBackground_ = true;
  int alignDisabled_ = 0;
  bool aligning_ = false;
  bool realignPending_ = false;
  int lastClientW_ = -1, lastClientH_ = -1;
  platform::HWND handle_ = nullptr;
  bool redrawLocked_ = false;
};

// The windowed control behind a window handle (one made by Handle()); null for any other.
TWinControl* FindControl(platform::HWND handle);

// Copies src's published properties into dest and clones the child controls that src owns
// (as component streaming would). Raises platform::Exception when the classes differ.
void CopyComponentProperties(TControl* dest, const TControl* src);

// Declares NewInstance for a layer class.
#define UI_NEW_INSTANCE(Class) \
  TControl* NewInstance(TComponent* owner) const override { return new Class(owner); }

}  // namespace ui
