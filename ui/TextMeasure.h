// Layer internal: sizes of texts in a font, each measured once. Included only by ui/*.cpp.
//
// A size depends only on the font's name, pixel height and style, the text and the way it is
// measured while the font database and the screens stay as they are: forms re-measure the same
// captions in the same fonts at every caption, font and bounds change. The memo is forgotten
// when fonts are added or removed and when a screen's resolution changes. Any thread.
#pragma once
#include <QSize>
#include <QString>
#include "ui/Graphics.h"

namespace ui {

// The size of QFontMetrics::boundingRect of `text` in a box `boxWidth` wide (and as high as
// any text) at its top left, with Qt's alignment and wrapping `flags`.
QSize MeasureTextBox(const TFont& font, const QString& text, int flags, int boxWidth);
// The horizontal advance of `text` on one line and the font's line height.
QSize MeasureTextLine(const TFont& font, const QString& text);
// Drops every remembered size (fonts came or went, a screen changed).
void ForgetTextMeasures();
// Sizes remembered now (for tests).
size_t TextMeasureCount();

}  // namespace ui
