/*
 * Holds the shared hint pointer, null at start, and turns the theme's border style number into one
 * of three border properties of a panel.
 */
#include "scan/HintPopup.h"

#include "foundation/ThemesKeys.h"
#include "ui/ExtCtrls.h"

IHintPopup* HintPopup = nullptr;

void ApplyCellHintBorderStyle(ui::TPanel* panel) {
  if (!panel) return;
  panel->SetBevelInner(ui::bvNone);
  panel->SetBevelWidth(1);
  panel->SetBorderWidth(0);
  // The three start at none, so restyling a panel also clears the border it had before.
  ui::TBevelKind kind = ui::bkNone;
  ui::TBevelCut outer = ui::bvNone;
  ui::TBorderStyle border = ui::bsNoBorder;
  switch (ThemeValues.CellHintBorderStyle) {
    case 1: outer = ui::bvRaised; break;
    case 2: outer = ui::bvLowered; break;
    case 3: kind = ui::bkSoft; break;
    case 4: border = ui::bsSingleBorder; break;
    default: break;
  }
  panel->SetBevelKind(kind);
  panel->SetBevelOuter(outer);
  panel->SetBorderStyle(border);
}
