// Standard controls: label, button, combo box, panel, image, timer.
// Threads: main thread only, as every control of the visual layer (Qt widgets live there).
#pragma once
#include <memory>
#include "ui/Controls.h"

class QPushButton;
class QComboBox;
class QLineEdit;
class QTimer;

namespace ui {

class TPopupMenu;
class TImageList;
class TBitmap;
class TGraphic;

enum TAlignment { taLeftJustify, taRightJustify, taCenter };
enum TTextLayout { tlTop, tlCenter, tlBottom };

// A control without a window of its own in the original design; here it still draws on a
// widget of its own, but it takes no focus.
class TGraphicControl : public TControl {
 public:
  const char* ClassName() const override { return "TGraphicControl"; }
  TCanvas* Canvas() { return ControlCanvas(); }

 protected:
  explicit TGraphicControl(TComponent* owner);
};

class TLabel : public TGraphicControl {
 public:
  explicit TLabel(TComponent* owner);
  const char* ClassName() const override { return "TLabel"; }
  UI_NEW_INSTANCE(TLabel)
  void AssignProperties(const TControl& src) override;
  bool WordWrap() const { return wordWrap_; }
  void SetWordWrap(bool v);
  bool Transparent() const { return transparent_; }
  void SetTransparent(bool v);
  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment v);
  TTextLayout Layout() const { return layout_; }
  void SetLayout(TTextLayout v);
  void AdjustSize() override;

 protected:
  void Paint(TCanvas& c) override;

 private:
  bool wordWrap_ = false;
  bool transparent_ = false;
  TAlignment alignment_ = taLeftJustify;
  TTextLayout layout_ = tlTop;
};

class TButton : public TWinControl {
 public:
  explicit TButton(TComponent* owner);
  const char* ClassName() const override { return "TButton"; }
  UI_NEW_INSTANCE(TButton)
  void AssignProperties(const TControl& src) override;
  TModalResult ModalResult() const { return modalResult_; }
  void SetModalResult(TModalResult v) { modalResult_ = v; }
  bool Default() const { return default_; }
  void SetDefault(bool v);
  bool Cancel() const { return cancel_; }
  void SetCancel(bool v) { cancel_ = v; }
  // Clicks the button: OnClick, then the modal result goes to the form.
  void Click() override;
  // The split button's menu: opened below the button by DropDown (the button's context click).
  TPopupMenu* DropDownMenu() const { return dropDownMenu_; }
  void SetDropDownMenu(TPopupMenu* m);
  void DropDown();
  // Pictures of the button's states from an image list (not owned), shown left of the caption:
  // ImageIndex normally, HotImageIndex under the mouse, PressedImageIndex while pressed,
  // DisabledImageIndex when disabled (-1: ImageIndex, greyed when disabled). The picture is
  // taken from the list at each change of state and at SetImages; one larger than the button's
  // face is scaled down to it.
  TImageList* Images() const { return images_; }
  void SetImages(TImageList* v);
  int ImageIndex() const { return imageIndex_; }
  void SetImageIndex(int v);
  int HotImageIndex() const { return hotImageIndex_; }
  void SetHotImageIndex(int v);
  int PressedImageIndex() const { return pressedImageIndex_; }
  void SetPressedImageIndex(int v);
  int DisabledImageIndex() const { return disabledImageIndex_; }
  void SetDisabledImageIndex(int v);
  // The list index shown for the present state, -1 for none.
  int CurrentImageIndex() const;
  // The state's picture as the button's whole face, stretched to its size, with the caption
  // drawn over it instead of beside it.
  bool ImagesAsFace() const { return imagesAsFace_; }
  void SetImagesAsFace(bool v);
  void WidgetMouse(int kind, TMouseButton b, TShiftState s, int x, int y) override;
  void PaintWidget(QPainter& p) override;

 protected:
  void TextChanged() override;
  void EnabledChanged() override;
  QPushButton* button() const;
  // Shows the picture of the present state.
  virtual void UpdatePicture();
  // Shows the bitmap as the button's picture (null or empty: none).
  void ShowPicture(TBitmap* b);

 private:
  TModalResult modalResult_ = mrNone;
  bool default_ = false;
  bool cancel_ = false;
  TPopupMenu* dropDownMenu_ = nullptr;
  TImageList* images_ = nullptr;
  int imageIndex_ = -1, hotImageIndex_ = -1, pressedImageIndex_ = -1, disabledImageIndex_ = -1;
  bool hot_ = false, pressed_ = false;
  bool imagesAsFace_ = false;
};

// A button with a glyph of its own, shown left of the caption (greyed when disabled) unless an
// image list is set.
class TBitBtn : public TButton {
 public:
  explicit TBitBtn(TComponent* owner);
  ~TBitBtn() override;
  const char* ClassName() const override { return "TBitBtn"; }
  UI_NEW_INSTANCE(TBitBtn)
  void AssignProperties(const TControl& src) override;
  TBitmap* Glyph() { return glyph_.get(); }
  // Copies the picture into the glyph and shows it.
  void SetGlyph(const TGraphic* g);

 protected:
  void UpdatePicture() override;

 private:
  std::unique_ptr<TBitmap> glyph_;
};

enum TComboBoxStyle { csDropDown, csSimple, csDropDownList };

class TComboBox : public TWinControl {
 public:
  explicit TComboBox(TComponent* owner);
  ~TComboBox() override;
  const char* ClassName() const override { return "TComboBox"; }
  UI_NEW_INSTANCE(TComboBox)
  void AssignProperties(const TControl& src) override;
  TStrings* Items() { return &items_; }
  int ItemIndex() const;
  // Selects without an OnChange, as a program's assignment does.
  void SetItemIndex(int i);
  TComboBoxStyle Style() const { return style_; }
  void SetStyle(TComboBoxStyle v);
  int DropDownCount() const { return dropDownCount_; }
  void SetDropDownCount(int v);
  bool Sorted() const { return sorted_; }
  void SetSorted(bool v) { sorted_ = v; }
  UnicodeString ItemText() const;  // the text of the selection (or of the edit)
  // Text (Caption) is the edit's text for the editable styles: typed, or shown for a selection.
  // Selects as the user does: OnChange follows.
  void SelectByUser(int i);
  TNotifyEvent OnChange, OnSelect;

 protected:
  void TextChanged() override;
  QComboBox* combo() const;

 private:
  void SyncItems();
  // Makes the box editable now if that was left for its first use.
  void EnsureEditable() const;
  TStrings items_;
  TComboBoxStyle style_ = csDropDown;
  mutable bool editPending_ = false;
  int dropDownCount_ = 8;
  bool sorted_ = false;
  bool updating_ = false;
  bool syncingText_ = false;
};

// A one-line text field. Text is the caption; OnChange follows every change of it, by the user
// or by the program.
class TEdit : public TWinControl {
 public:
  explicit TEdit(TComponent* owner);
  ~TEdit() override;
  const char* ClassName() const override { return "TEdit"; }
  UI_NEW_INSTANCE(TEdit)
  // Only digits can be typed (a program's assignment is not checked).
  bool NumbersOnly() const { return numbersOnly_; }
  void SetNumbersOnly(bool v);
  // Not 0: every character is shown as a mask.
  char16_t PasswordChar() const { return passwordChar_; }
  void SetPasswordChar(char16_t c);
  // 0 = no limit.
  int MaxLength() const { return maxLength_; }
  void SetMaxLength(int v);
  // The edit's context menu; an empty menu means none at all.
  TPopupMenu* PopupMenu() const { return popupMenu_; }
  void SetPopupMenu(TPopupMenu* m);
  // Selects the whole text when the field gets the focus (default); off: the selection the
  // program made stays.
  bool AutoSelect() const { return autoSelect_; }
  void SetAutoSelect(bool v) { autoSelect_ = v; }
  // The selection, in UTF-16 units; SelLength 0 is the caret at SelStart.
  int SelStart() const;
  void SetSelStart(int v);
  int SelLength() const;
  void SetSelLength(int v);
  UnicodeString SelText() const;
  // What the field shows (the mask characters of a password).
  UnicodeString DisplayedText() const;
  // Types text at the cursor as the user would (the digits rule applies); OnChange follows.
  void UserType(const UnicodeString& text);
  TNotifyEvent OnChange;

 protected:
  void TextChanged() override;
  QLineEdit* edit() const;

 private:
  bool syncing_ = false;
  bool autoSelect_ = true;
  bool numbersOnly_ = false;
  char16_t passwordChar_ = 0;
  int maxLength_ = 0;
  TPopupMenu* popupMenu_ = nullptr;
};

enum TBevelCut { bvNone, bvLowered, bvRaised, bvSpace };
enum TBevelKind { bkNone, bkTile, bkSoft, bkFlat };
enum TBorderStyle { bsNoBorder, bsSingleBorder };

class TPanel : public TWinControl {
 public:
  explicit TPanel(TComponent* owner);
  const char* ClassName() const override { return "TPanel"; }
  UI_NEW_INSTANCE(TPanel)
  void AssignProperties(const TControl& src) override;
  TBevelCut BevelOuter() const { return bevelOuter_; }
  void SetBevelOuter(TBevelCut v);
  TBevelCut BevelInner() const { return bevelInner_; }
  void SetBevelInner(TBevelCut v);
  int BevelWidth() const { return bevelWidth_; }
  void SetBevelWidth(int v);
  TBevelKind BevelKind() const { return bevelKind_; }
  void SetBevelKind(TBevelKind v);
  int BorderWidth() const { return borderWidth_; }
  void SetBorderWidth(int v);
  TBorderStyle BorderStyle() const { return borderStyle_; }
  void SetBorderStyle(TBorderStyle v);
  bool ShowCaption() const { return showCaption_; }
  void SetShowCaption(bool v);
  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment v);

 protected:
  void Paint(TCanvas& c) override;
  TRect ClientArea() const override;

 private:
  int EdgeWidth() const;
  TBevelCut bevelOuter_ = bvRaised;
  TBevelCut bevelInner_ = bvNone;
  int bevelWidth_ = 1;
  TBevelKind bevelKind_ = bkNone;
  int borderWidth_ = 0;
  TBorderStyle borderStyle_ = bsNoBorder;
  bool showCaption_ = true;
  TAlignment alignment_ = taCenter;
};

class TImage : public TGraphicControl {
 public:
  explicit TImage(TComponent* owner);
  ~TImage() override;
  const char* ClassName() const override { return "TImage"; }
  UI_NEW_INSTANCE(TImage)
  void AssignProperties(const TControl& src) override;
  TPicture* Picture() { return picture_.get(); }
  bool Center() const { return center_; }
  void SetCenter(bool v);
  bool Stretch() const { return stretch_; }
  void SetStretch(bool v);
  bool Proportional() const { return proportional_; }
  void SetProportional(bool v);
  bool Transparent() const { return transparent_; }
  void SetTransparent(bool v);

 protected:
  void Paint(TCanvas& c) override;

 private:
  std::unique_ptr<TPicture> picture_;
  bool center_ = false, stretch_ = false, proportional_ = false, transparent_ = false;
};

// A custom-painted control: OnPaint draws on its canvas.
class TPaintBox : public TGraphicControl {
 public:
  explicit TPaintBox(TComponent* owner);
  const char* ClassName() const override { return "TPaintBox"; }
  UI_NEW_INSTANCE(TPaintBox)
  TNotifyEvent OnPaint;

 protected:
  void Paint(TCanvas& c) override;
};

enum TCheckBoxState { cbUnchecked, cbChecked, cbGrayed };

class TCheckBox : public TWinControl {
 public:
  explicit TCheckBox(TComponent* owner);
  const char* ClassName() const override { return "TCheckBox"; }
  UI_NEW_INSTANCE(TCheckBox)
  void AssignProperties(const TControl& src) override;
  bool Checked() const { return state_ == cbChecked; }
  // A program's assignment also runs OnClick, as designed.
  void SetChecked(bool v) { SetState(v ? cbChecked : cbUnchecked); }
  TCheckBoxState State() const { return state_; }
  void SetState(TCheckBoxState v);
  bool AllowGrayed() const { return allowGrayed_; }
  void SetAllowGrayed(bool v) { allowGrayed_ = v; }
  // The user's click: toggles, then OnClick.
  void Toggle();

 protected:
  void TextChanged() override;

 private:
  TCheckBoxState state_ = cbUnchecked;
  bool allowGrayed_ = false;
  bool syncing_ = false;
};

// One choice of a group: the radio buttons with the same parent exclude each other. Checking
// one (by the user or the program) unchecks its siblings and runs its OnClick; unchecking runs
// nothing. A click on a checked button changes nothing.
class TRadioButton : public TWinControl {
 public:
  explicit TRadioButton(TComponent* owner);
  const char* ClassName() const override { return "TRadioButton"; }
  UI_NEW_INSTANCE(TRadioButton)
  void AssignProperties(const TControl& src) override;
  bool Checked() const { return checked_; }
  void SetChecked(bool v);
  // The user's click: checks the button.
  void Click() override;

 protected:
  void TextChanged() override;

 private:
  void ShowState(bool v);
  bool checked_ = false;
  bool syncing_ = false;
};

enum TToggleSwitchState { tssOff, tssOn };

class TToggleSwitch : public TWinControl {
 public:
  explicit TToggleSwitch(TComponent* owner);
  const char* ClassName() const override { return "TToggleSwitch"; }
  UI_NEW_INSTANCE(TToggleSwitch)
  void AssignProperties(const TControl& src) override;
  TToggleSwitchState State() const { return state_; }
  void SetState(TToggleSwitchState v);
  bool IsOn() const { return state_ == tssOn; }
  // A user's switch (mouse, or Space while focused): the state flips, then OnClick.
  void Click() override;
  bool WidgetKey(bool down, uint16_t& key, TShiftState s) override;

 protected:
  void Paint(TCanvas& c) override;

 private:
  TToggleSwitchState state_ = tssOff;
};

class TTimer : public TComponent {
 public:
  explicit TTimer(TComponent* owner);
  ~TTimer() override;
  const char* ClassName() const override { return "TTimer"; }
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool v);
  unsigned Interval() const { return interval_; }
  void SetInterval(unsigned ms);
  TNotifyEvent OnTimer;
  void BeginDestruction() override;

  // A test clock in place of the real one: while it is on, no timer runs by itself, and
  // AdvanceManualClock moves the time forward, firing each enabled timer whenever its interval
  // has passed since it was last enabled, given an interval or fired (in time order; timers
  // due at the same moment fire in creation order). Turning it on or off restarts every timer.
  static void SetManualClock(bool on);
  static bool ManualClock();
  static void AdvanceManualClock(unsigned ms);

 private:
  void Apply();
  QTimer* timer_;
  bool enabled_ = true;
  unsigned interval_ = 1000;
  uint64_t due_ = 0;
  uint64_t serial_ = 0;
};

}  // namespace ui
