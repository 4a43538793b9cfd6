// The application's look: the widget style and style sheet, and fonts private to the process.
#pragma once
#include <cstdint>
#include <vector>
#include "platform/text.h"
#include "ui/Types.h"

namespace ui {

// A style sheet larger than this is refused.
constexpr size_t kMaxStyleSheetBytes = 1u << 20;

// The colours a style draws its own parts with (tab bars, boxes, edits) when a theme gives them.
struct TStyleColors {
  TColor Window = clWindow, WindowText = clWindowText, Base = clWindow, Text = clWindowText;
  TColor Button = clBtnFace, ButtonText = clWindowText, Highlight = clHighlight, HighlightText = clWindow;
  TColor DisabledText = clGrayText;
};

class TStyleManager {
 public:
  // The names of the styles the toolkit offers ("Fusion", "Windows"...).
  static std::vector<UnicodeString> StyleNames();
  // Whether `name` is one of them (exact comparison).
  static bool IsRegistered(const UnicodeString& name);
  // Activates the registered style `name` without a style sheet; false when there is none.
  static bool SetStyle(const UnicodeString& name);
  // Puts these colours on the active style (SetStyle and SetSystemStyle go back to its own).
  static void SetColors(const TStyleColors& colors);
  // The system colour `c` (clBtnFace...) as the colours put on the style give it; false when
  // none are set, or for a colour they do not give.
  static bool StyledSystemColor(TColor c, TColor& rgb);
  // Applies the style sheet file (text, at most 1 MiB) over the current style. False, with the
  // reason and the previous look kept, when it cannot be read or does not parse.
  static bool LoadStyleSheet(const UnicodeString& path, UnicodeString& error);
  // The style the application started with, and no style sheet.
  static void SetSystemStyle();
  // The active style's name and whether a style sheet is applied.
  static UnicodeString ActiveStyleName();
  static bool StyleSheetActive();
};

// Adds a font file for this process only; its handle, or -1 when it is not a font.
int32_t AddPrivateFont(const UnicodeString& path);
bool RemovePrivateFont(int32_t handle);
// The family names of a private font, empty for an unknown handle.
std::vector<UnicodeString> PrivateFontFamilies(int32_t handle);

}  // namespace ui
