// The main window's look and words: theme, fonts and layout, and the captions and hints of every
// control from the language texts.
#pragma once
#include <cstdint>
#include "platform/text.h"

namespace ui {
class TCanvas;
}

// A count of blanks from a theme or a language text: 0..20 as it stands, anything else 0 (logged).
int32_t ConfigTabBlankCount(int32_t value, const UnicodeString& what);
// A configuration tab caption: its text, " " and the circled count when n is not 0, else
// padding as wide as that would be; then the trims of the theme and language texts 252 and 253.
UnicodeString CountedTabCaption(ui::TCanvas* canvas, const UnicodeString& text, int32_t n);
