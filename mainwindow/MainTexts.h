// The main window's look and words: theme, fonts and layout, and the captions and hints of every
// control from the language texts.
#pragma once
#include <cstdint>
#include <vector>
#include "platform/text.h"

namespace ui {
class TCanvas;
}

// A count of blanks from a theme or a language text: 0..20 as it stands, anything else 0 (logged).
int32_t ConfigTabBlankCount(int32_t value, const UnicodeString& what);
// A configuration tab caption: its text, " " and the circled count when n is not 0, else
// padding as wide as that would be; then the trims of the theme and language texts 252 and 253.
UnicodeString CountedTabCaption(ui::TCanvas* canvas, const UnicodeString& text, int32_t n);

// One row of the caption-and-hint table as the current language gives it.
struct TCaptionHintRow {
  const char16_t* Control;
  UnicodeString Caption;
  bool HasCaption;
  UnicodeString Hint;
  bool HasHint;
  bool Tab;    // a tab caption: blanks are added around it
  bool Label;  // the caption of a labelled edit's label
};
std::vector<TCaptionHintRow> CaptionHintTable();

// Only an http or https address without blanks or control characters is opened from the site
// link (the one rule of the program's web links).
bool IsOpenableWebLink(const UnicodeString& link);
