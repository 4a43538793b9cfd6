// The hint window: a borderless pop-up that shows a text near the mouse after a delay, keeps it
// for a display time and can fade in and out. One instance for the program (fHint), owned by
// the application. Main thread only.
#pragma once
#include <cstdint>
#include <functional>
#include "platform/text.h"
#include "ui/ExtCtrls.h"
#include "ui/Forms.h"
#include "scan/HintPopup.h"
#include "ui/StdCtrls.h"

class TfHint : public ui::TForm, public IHintPopup {
 public:
  explicit TfHint(ui::TComponent* owner);
  ~TfHint() override;
  const char* ClassName() const override { return "TfHint"; }

  ui::TPanel* pText;
  ui::TImage* imBAckground;
  ui::TLabel* lText;
  // First the show delay, then the display time.
  ui::TTimer* tShowHide;
  // 10 ms fading steps.
  ui::TTimer* tFadding;

  void Popup(const UnicodeString& text, const ui::TRect* bounds, int32_t offset, uint32_t showDelay,
             uint32_t displayTime, bool fade) override;
  void CancelPopup() override;

  void tShowHideTimer(ui::TObject* sender);
  void tFaddingTimer(ui::TObject* sender);
  void pTextMouseMove(ui::TObject* sender, ui::TShiftState shift, int x, int y);
  void lTextMouseDown(ui::TObject* sender, ui::TMouseButton button, ui::TShiftState shift, int x, int y);
  void lTextMouseLeave(ui::TObject* sender);

  // The step the fading timer adds to the alpha (+4 fading in, -7 fading out).
  int32_t FadingStep() const { return fadingStep_; }
  // Where the mouse is on the screen (tests set it; null: the real cursor).
  std::function<ui::TPoint()> MousePosition;

 private:
  void HideHint();
  ui::TPoint Mouse() const;
  int32_t offset_ = 0;
  uint32_t displayTime_ = 0;
  int32_t boundsLeft_ = 0, boundsTop_ = 0, boundsRight_ = 0, boundsBottom_ = 0;
  bool fade_ = false;
  int32_t mouseDownX_ = 0, mouseDownY_ = 0;
  int32_t fadingStep_ = 0;
};

// The program's hint window, null before the main window makes it.
extern TfHint* fHint;
