// Further controls of the forms: shapes, speed buttons, up-down controls, memos, group boxes,
// month calendars and the balloon hint of a form.
// Threads: main thread only, as every control of the visual layer (Qt widgets live there).
#pragma once
#include <memory>
#include "platform/time.h"
#include "ui/StdCtrls.h"

class QPlainTextEdit;
class QCalendarWidget;
class QObject;

namespace ui {

enum TShapeType { stRectangle, stSquare, stRoundRect, stRoundSquare, stEllipse, stCircle };

// A plain figure filled with its brush and outlined with its pen. Changing the brush or the pen
// through the pointers needs an Invalidate; the setters do it themselves.
class TShape : public TGraphicControl {
 public:
  explicit TShape(TComponent* owner);
  const char* ClassName() const override { return "TShape"; }
  UI_NEW_INSTANCE(TShape)
  void AssignProperties(const TControl& src) override;
  TBrush* Brush() { return &brush_; }
  TPen* Pen() { return &pen_; }
  const TBrush* Brush() const { return &brush_; }
  const TPen* Pen() const { return &pen_; }
  void SetBrushColor(TColor c);
  void AssignBrush(const TBrush& b);
  void AssignPen(const TPen& p);
  TShapeType Shape() const { return shape_; }
  void SetShape(TShapeType v);

 protected:
  void Paint(TCanvas& c) override;

 private:
  TBrush brush_;
  TPen pen_;
  TShapeType shape_ = stRectangle;
};

// A flat button that can stay down. Buttons of the same parent with the same GroupIndex (not 0)
// work as a group: one down puts the others up; with AllowAllUp the down one goes up again.
class TSpeedButton : public TGraphicControl {
 public:
  explicit TSpeedButton(TComponent* owner);
  const char* ClassName() const override { return "TSpeedButton"; }
  UI_NEW_INSTANCE(TSpeedButton)
  void AssignProperties(const TControl& src) override;
  int GroupIndex() const { return groupIndex_; }
  void SetGroupIndex(int v) { groupIndex_ = v; }
  bool AllowAllUp() const { return allowAllUp_; }
  void SetAllowAllUp(bool v) { allowAllUp_ = v; }
  bool Down() const { return down_; }
  // A program's assignment: the group rule applies, no OnClick.
  void SetDown(bool v);
  bool Flat() const { return flat_; }
  void SetFlat(bool v) { flat_ = v; Invalidate(); }
  // Drawn left of the caption when it is not empty; greyed while the button is disabled.
  TBitmap* Glyph() { return glyph_.get(); }
  // The user's click: the down state follows the group rule, then OnClick.
  void Click() override;
  // Under the mouse (a flat button shows its edge then), and held down by the left button.
  bool Hot() const { return hot_; }
  bool Pressed() const { return pressed_; }
  void WidgetMouse(int kind, TMouseButton b, TShiftState s, int x, int y) override;

 protected:
  void Paint(TCanvas& c) override;

 private:
  int groupIndex_ = 0;
  bool allowAllUp_ = false;
  bool down_ = false;
  bool flat_ = false;
  bool hot_ = false, pressed_ = false;
  std::unique_ptr<TBitmap> glyph_;
};

// A bar the user drags to resize the aligned control beside it: the visible sibling aligned the
// same way whose edge touches the splitter (below an alBottom splitter, above an alTop one, left
// of an alLeft one, right of an alRight one). Neither that control nor the room left between the
// aligned siblings goes below MinSize.
class TSplitter : public TGraphicControl {
 public:
  explicit TSplitter(TComponent* owner);
  const char* ClassName() const override { return "TSplitter"; }
  UI_NEW_INSTANCE(TSplitter)
  void AssignProperties(const TControl& src) override;
  bool Beveled() const { return beveled_; }
  void SetBeveled(bool v);
  int MinSize() const { return minSize_; }
  void SetMinSize(int v) { minSize_ = v < 1 ? 1 : v; }
  // The control a drag resizes, or null.
  TControl* ResizeControl() const;
  // Moves the splitter by delta pixels along its axis (down or right when positive), as a drag
  // does, within the limits above; answers the distance moved.
  int MoveBy(int delta);
  // After a drag that moved the splitter.
  TNotifyEvent OnMoved;
  void WidgetMouse(int kind, TMouseButton b, TShiftState s, int x, int y) override;

 protected:
  void Paint(TCanvas& c) override;

 private:
  bool Vertical() const;  // a bar across the parent's height: moves left and right
  bool beveled_ = false;
  int minSize_ = 30;
  bool dragging_ = false, dragMoved_ = false;
  int dragFrom_ = 0;
};

enum TUDOrientation { udVertical, udHorizontal };

// Two arrows that step a position within Min..Max; the associated edit shows the position as
// decimal text. Reading Position takes the edit's number when it holds one within the range.
class TUpDown : public TWinControl {
 public:
  explicit TUpDown(TComponent* owner);
  const char* ClassName() const override { return "TUpDown"; }
  UI_NEW_INSTANCE(TUpDown)
  void AssignProperties(const TControl& src) override;
  TEdit* Associate() const { return associate_; }
  // Places the up-down at the right of the edit and shows the position in it.
  void SetAssociate(TEdit* e);
  int Min() const { return min_; }
  int Max() const { return max_; }
  void SetMin(int v);
  void SetMax(int v);
  int Increment() const { return increment_; }
  void SetIncrement(int v) { increment_ = v < 1 ? 1 : v; }
  int Position() const;
  // Clamped to Min..Max; writes the decimal text into the associated edit.
  void SetPosition(int v);
  bool Wrap() const { return wrap_; }
  void SetWrap(bool v) { wrap_ = v; }
  // One step up (true) or down, as a click on the arrow; OnClick follows.
  void Step(bool up);
  TNotifyEvent OnChanging;
  void WidgetMouse(int kind, TMouseButton b, TShiftState s, int x, int y) override;

 protected:
  void Paint(TCanvas& c) override;

 private:
  TEdit* associate_ = nullptr;
  int min_ = 0, max_ = 100, increment_ = 1, position_ = 0;
  bool wrap_ = false;
};

// A multi-line text field. Lines are its text cut at line breaks; Text is every line followed
// by CR LF.
class TMemo : public TWinControl {
 public:
  explicit TMemo(TComponent* owner);
  ~TMemo() override;
  const char* ClassName() const override { return "TMemo"; }
  UI_NEW_INSTANCE(TMemo)
  void AssignProperties(const TControl& src) override;
  TStrings* Lines() { return &lines_; }
  UnicodeString Text() const;
  // Cut at CR LF, LF or CR; OnChange follows.
  void SetText(const UnicodeString& v);
  void Clear() { SetText(u""); }
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool v);
  bool WordWrap() const { return wordWrap_; }
  void SetWordWrap(bool v);
  TPopupMenu* PopupMenu() const { return popupMenu_; }
  void SetPopupMenu(TPopupMenu* m) { popupMenu_ = m; }
  // Types text at the end as the user would; OnChange follows.
  void UserType(const UnicodeString& text);
  TNotifyEvent OnChange;

 private:
  void LinesChanged();
  void ShowLines();
  QPlainTextEdit* memo() const;
  TStrings lines_;
  bool syncing_ = false;
  bool readOnly_ = false;
  bool wordWrap_ = true;
  TPopupMenu* popupMenu_ = nullptr;
};

// A framed container with its caption in the top edge.
class TGroupBox : public TWinControl {
 public:
  explicit TGroupBox(TComponent* owner);
  const char* ClassName() const override { return "TGroupBox"; }
  UI_NEW_INSTANCE(TGroupBox)

 protected:
  void Paint(TCanvas& c) override;
  TRect ClientArea() const override;
};

// A calendar of one month; Date is the picked day (whole days). OnMouseLeave follows the mouse
// leaving the whole calendar.
class TMonthCalendar : public TWinControl {
 public:
  explicit TMonthCalendar(TComponent* owner);
  ~TMonthCalendar() override;
  const char* ClassName() const override { return "TMonthCalendar"; }
  UI_NEW_INSTANCE(TMonthCalendar)
  void AssignProperties(const TControl& src) override;
  platform::TDateTime Date() const;
  // Days before 1 January 1753 or after 31 December 9999 are ignored; a day outside MinDate to
  // MaxDate is moved to the nearer end.
  void SetDate(platform::TDateTime v);
  // A user's pick of a day: Date, then OnClick.
  void PickDate(platform::TDateTime v);
  // The days that can be picked (whole days, both ends included); the date moves into them.
  platform::TDateTime MinDate() const;
  platform::TDateTime MaxDate() const;
  void SetDateRange(platform::TDateTime minDate, platform::TDateTime maxDate);

 private:
  QCalendarWidget* calendar() const;
  bool syncing_ = false;
};

// The hint window of a form's controls: shown Delay ms after the mouse came to rest on a control
// of the owner form with a hint, hidden HideAfter ms later or when the mouse leaves it.
class TBalloonHint : public TComponent {
 public:
  explicit TBalloonHint(TComponent* owner);
  ~TBalloonHint() override;
  const char* ClassName() const override { return "TBalloonHint"; }
  int Delay() const { return delay_; }
  void SetDelay(int ms) { delay_ = ms < 0 ? 0 : ms; }
  int HideAfter() const { return hideAfter_; }
  // -1: the hint stays until the mouse leaves.
  void SetHideAfter(int ms) { hideAfter_ = ms; }

 private:
  struct Filter;
  std::unique_ptr<Filter> filter_;
  int delay_ = 500;
  int hideAfter_ = -1;
};

// The screen's area that windows may cover (without panels and docks), in screen pixels.
TRect ScreenWorkArea();

}  // namespace ui
