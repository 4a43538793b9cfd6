// The activity indicator: a small animation that runs while work goes on.
// Threads: main thread only, as every control of the visual layer (Qt widgets live there).
#pragma once
#include "ui/StdCtrls.h"

class QTimer;

namespace ui {

class TActivityIndicator : public TWinControl {
 public:
  explicit TActivityIndicator(TComponent* owner);
  ~TActivityIndicator() override;
  const char* ClassName() const override { return "TActivityIndicator"; }
  UI_NEW_INSTANCE(TActivityIndicator)
  void AssignProperties(const TControl& src) override;
  bool Animate() const { return animate_; }
  void SetAnimate(bool v);
  int Frame() const { return frame_; }

 protected:
  void Paint(TCanvas& c) override;

 private:
  struct ShowWatch;
  void SyncTimer();
  QTimer* timer_;
  bool animate_ = false;
  int frame_ = 0;
};

}  // namespace ui
