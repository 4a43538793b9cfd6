// Page controls and their tab sheets, with owner-drawn tabs.
// Threads: main thread only, as every control of the visual layer (Qt widgets live there).
#pragma once
#include <functional>
#include <memory>
#include <vector>
#include "ui/Controls.h"

class QTabBar;

namespace ui {

class TImageList;
class TPageControl;
class TStatusBar;

class TTabSheet : public TWinControl {
 public:
  explicit TTabSheet(TComponent* owner);
  ~TTabSheet() override;
  const char* ClassName() const override { return "TTabSheet"; }
  UI_NEW_INSTANCE(TTabSheet)
  void AssignProperties(const TControl& src) override;
  TPageControl* PageControl() const { return pageControl_; }
  void SetPageControl(TPageControl* pc);
  bool TabVisible() const { return tabVisible_; }
  void SetTabVisible(bool v);
  int ImageIndex() const { return imageIndex_; }
  void SetImageIndex(int v);
  int PageIndex() const;
  // Index among the visible tabs, -1 when its tab is hidden.
  int TabIndex() const;
  TNotifyEvent OnShow, OnHide;

 protected:
  void Paint(TCanvas& c) override;
  void TextChanged() override;

 private:
  friend class TPageControl;
  TPageControl* pageControl_ = nullptr;
  bool tabVisible_ = true;
  int imageIndex_ = -1;
};

enum TTabStyle { tsTabs, tsButtons, tsFlatButtons };
enum TTabPosition { tpTop, tpBottom, tpLeft, tpRight };

class TPageControl : public TWinControl {
 public:
  explicit TPageControl(TComponent* owner);
  ~TPageControl() override;
  const char* ClassName() const override { return "TPageControl"; }
  UI_NEW_INSTANCE(TPageControl)
  void AssignProperties(const TControl& src) override;
  int PageCount() const { return int(pages_.size()); }
  TTabSheet* Pages(int i) const { return pages_.at(size_t(i)); }
  TTabSheet* ActivePage() const { return active_; }
  void SetActivePage(TTabSheet* p);
  int ActivePageIndex() const;
  void SetActivePageIndex(int i);
  // The current tab among the visible ones (-1 when none).
  int TabIndex() const;
  int TabHeight() const { return tabHeight_; }
  void SetTabHeight(int v);
  int TabWidth() const { return tabWidth_; }
  void SetTabWidth(int v);
  bool OwnerDraw() const { return ownerDraw_; }
  void SetOwnerDraw(bool v);
  TTabStyle Style() const { return style_; }
  void SetStyle(TTabStyle v);
  TTabPosition TabPosition() const { return tabPosition_; }
  void SetTabPosition(TTabPosition v) { tabPosition_ = v; }
  TImageList* Images() const { return images_; }
  void SetImages(TImageList* v);
  TCanvas* Canvas() { return ControlCanvas(); }
  // The rectangle of visible tab `tabIndex` in the control's coordinates.
  TRect TabRect(int tabIndex) const;
  // The page shown by visible tab `tabIndex` (null when out of range).
  TTabSheet* PageForTab(int tabIndex) const;

  TNotifyEvent OnChange;
  std::function<bool(TObject*)> OnChanging;
  std::function<void(TPageControl* Control, int TabIndex, const TRect& Rect, bool Active)> OnDrawTab;

  // Layer internal.
  void InsertPage(TTabSheet* p);
  void RemovePage(TTabSheet* p);
  void SyncTabs();
  void TabClicked(int tabIndex);
  void PaintTabs(QPainter& p);

 protected:
  TRect ClientArea() const override;
  void Resized() override;
  // The bar takes the control's font at once, also inside a font batch: it measures the tabs.
  void FontChanged() override;

 private:
  int TabBarHeight() const;
  void LayoutBar();
  // The bar's tabs made those of the visible pages, without pictures; false when only a refill
  // gives the bar its state.
  bool SyncTabsInPlace();
  void RefillTabs(bool pictures);
  std::vector<TTabSheet*> pages_;
  TTabSheet* active_ = nullptr;
  QTabBar* bar_ = nullptr;
  int tabHeight_ = 0, tabWidth_ = 0;
  bool ownerDraw_ = false;
  bool syncing_ = false;
  TTabStyle style_ = tsTabs;
  TTabPosition tabPosition_ = tpTop;
  TImageList* images_ = nullptr;
};

// A slider of whole positions Min..Max. Position is clamped; a change runs OnChange.
class TTrackBar : public TWinControl {
 public:
  explicit TTrackBar(TComponent* owner);
  const char* ClassName() const override { return "TTrackBar"; }
  UI_NEW_INSTANCE(TTrackBar)
  void AssignProperties(const TControl& src) override;
  int Min() const { return min_; }
  int Max() const { return max_; }
  void SetMin(int v);
  void SetMax(int v);
  int Position() const { return position_; }
  void SetPosition(int v);
  // The keys while the bar has the focus: Left and Up step LineSize down, Right and Down up;
  // Page Up and Page Down by PageSize; Home and End to Min and Max.
  int LineSize() const { return lineSize_; }
  void SetLineSize(int v) { lineSize_ = v < 1 ? 1 : v; }
  int PageSize() const { return pageSize_; }
  void SetPageSize(int v) { pageSize_ = v < 1 ? 1 : v; }
  TNotifyEvent OnChange;
  void WidgetMouse(int kind, TMouseButton b, TShiftState s, int x, int y) override;
  bool WidgetKey(bool down, uint16_t& key, TShiftState s) override;

 protected:
  void Paint(TCanvas& c) override;
  void EnabledChanged() override;

 private:
  int PositionAt(int x) const;
  int min_ = 0, max_ = 10, position_ = 0;
  int lineSize_ = 1, pageSize_ = 2;
};

// A bar filled to Position of Max (Min 0).
class TProgressBar : public TWinControl {
 public:
  explicit TProgressBar(TComponent* owner);
  const char* ClassName() const override { return "TProgressBar"; }
  UI_NEW_INSTANCE(TProgressBar)
  void AssignProperties(const TControl& src) override;
  int Max() const { return max_; }
  void SetMax(int v);
  int Position() const { return position_; }
  void SetPosition(int v);

 protected:
  void Paint(TCanvas& c) override;

 private:
  int max_ = 100, position_ = 0;
};

class TStatusPanel {
 public:
  int Width() const { return width_; }
  void SetWidth(int v);
  const UnicodeString& Text() const { return text_; }
  void SetText(const UnicodeString& v);

 private:
  friend class TStatusBar;
  TStatusBar* bar_ = nullptr;
  int width_ = 50;
  UnicodeString text_;
};

// A bar of text panels along the bottom of its parent; the last panel takes the rest.
class TStatusBar : public TWinControl {
 public:
  explicit TStatusBar(TComponent* owner);
  ~TStatusBar() override;
  const char* ClassName() const override { return "TStatusBar"; }
  UI_NEW_INSTANCE(TStatusBar)
  void AssignProperties(const TControl& src) override;
  int PanelCount() const { return int(panels_.size()); }
  TStatusPanel* Panels(int i) const { return panels_.at(size_t(i)).get(); }
  TStatusPanel* AddPanel();
  void ClearPanels();

 protected:
  void Paint(TCanvas& c) override;

 private:
  std::vector<std::unique_ptr<TStatusPanel>> panels_;
};

}  // namespace ui
