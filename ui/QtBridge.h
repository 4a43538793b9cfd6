// Layer internal: conversions between the layer's types and Qt. Included only by ui/*.cpp.
#pragma once
#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QString>
#include "ui/Graphics.h"
#include "ui/Types.h"

namespace ui {

inline QString QStr(const UnicodeString& s) {
  return QString::fromUtf16(s.data(), qsizetype(s.size()));
}
inline UnicodeString UStr(const QString& s) {
  return UnicodeString(reinterpret_cast<const char16_t*>(s.utf16()), size_t(s.size()));
}
inline QColor QCol(TColor c) {
  TColor v = ColorToRGB(c);
  return QColor(GetRValue(v), GetGValue(v), GetBValue(v));
}
inline TColor FromQCol(const QColor& c) { return RGB(uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue())); }
// Exclusive-edge rectangle to Qt's rectangle.
inline QRect QRct(const TRect& r) { return QRect(r.Left, r.Top, r.Width(), r.Height()); }
inline TRect FromQRct(const QRect& r) { return Bounds(r.x(), r.y(), r.width(), r.height()); }

// Makes sure the Qt application object exists (created on first use).
void EnsureQtApp();

}  // namespace ui
