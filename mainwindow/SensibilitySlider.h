// The seven-notch similarity slider of the search page: a bar shape, a cursor shape that snaps to
// the notches, and two small marks beside the bar per notch. Position 0 is the top notch.
// Main thread only.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>
#include "ui/ExtCtrls.h"
#include "ui/StdCtrls.h"

class TSensibilitySlider {
 public:
  // The bar's Top and Height give the notch positions; the cursor goes to the middle notch.
  TSensibilitySlider(ui::TShape* bar, ui::TShape* cursor, ui::TLabel* rollover, int32_t notchCount);
  ~TSensibilitySlider();
  TSensibilitySlider(const TSensibilitySlider&) = delete;
  TSensibilitySlider& operator=(const TSensibilitySlider&) = delete;

  void SetColors(ui::TColor cursor, ui::TColor bar, ui::TColor disabled);
  void SetEnabled(bool on);
  // Ignored for an index below 0 or not below the notch count.
  void SetIndex(int32_t index);
  // y in the client coordinates of the bar's parent; acts only with the left button held and y
  // within the bar.
  void DragTo(ui::TShiftState shift, int32_t y);
  // One notch toward y.
  void StepToward(int32_t y);

  int32_t Position() const { return position_; }
  int32_t NotchCount() const { return notchCount_; }
  const std::vector<int32_t>& NotchPositions() const { return notches_; }
  // Two per notch: left mark, then right mark.
  const std::vector<ui::TShape*>& Marks() const { return marks_; }
  ui::TShape* Bar() const { return bar_; }
  ui::TShape* Cursor() const { return cursor_; }
  ui::TLabel* Rollover() const { return rollover_; }

  void OnCursorMouseEnter(ui::TObject* sender);
  void OnCursorMouseLeave(ui::TObject* sender);
  void OnMarkMouseEnter(ui::TObject* sender);

 private:
  void BuildMarks();
  void PlaceCursor();
  void Paint();

  ui::TLabel* rollover_;
  ui::TShape* bar_;
  ui::TShape* cursor_;
  std::vector<ui::TShape*> marks_;
  ui::TColor cursorColor_ = ui::clGray;
  ui::TColor barColor_ = ui::clSilver;
  ui::TColor disabledColor_ = ui::clBtnFace;
  int32_t notchCount_;
  std::vector<int32_t> notches_;
  int32_t position_ = 0;
};
