// The program's pop-up hint as a search shows it (the summary picture's hint), and the cell
// hint's border. Main thread only.
#pragma once
#include <cstdint>

#include "platform/text.h"

namespace ui {
class TPanel;
struct TRect;
}  // namespace ui

class IHintPopup {
 public:
  virtual ~IHintPopup() = default;
  // Arms the hint: shown at the mouse after `showDelay` ms, inside `bounds` (copied; null or an
  // empty rectangle: no bounds), `offset` pixels below the mouse, for `displayTime` ms.
  virtual void Popup(const UnicodeString& text, const ui::TRect* bounds, int32_t offset, uint32_t showDelay,
                     uint32_t displayTime, bool fade) = 0;
  // An armed hint does not appear; a visible one stays until it is hidden otherwise.
  virtual void CancelPopup() = 0;
};

// The program's hint window while it exists (the main window makes it); null otherwise.
extern IHintPopup* HintPopup;

// Styles a hint panel's border from the theme's CellHintBorderStyle.
void ApplyCellHintBorderStyle(ui::TPanel* panel);
