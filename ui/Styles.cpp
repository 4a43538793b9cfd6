/*
 * Switches the look of the whole Qt application: the widget style, a palette of theme colours over
 * it, a style sheet on top, and fonts loaded for the process. SetStyle and SetSystemStyle start
 * afresh, dropping both sheet and colours, so SetColors and LoadStyleSheet come after them. The
 * colours last set are also kept here, and StyledSystemColor answers from them until a style
 * change clears the flag. The entry points that touch Qt first make sure the application object
 * exists.
 */
#include "ui/Styles.h"

#include <cmath>

#include <QApplication>
#include <QFontDatabase>
#include <QPalette>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QtGlobal>

#include "platform/file.h"
#include "ui/QtBridge.h"
#include "ui/TextMeasure.h"

namespace ui {

namespace {

// The colours put on the style, when any.
bool gColorsSet = false;
// Meaningful only while gColorsSet is true; a style change clears the flag and leaves the old
// values here.
TStyleColors gColors;

// The name of the style the application started with, taken before any change.
QString& SystemStyleName() {
  // The initializer runs once, at the first call, so a function that changes the style or sheet
  // must call this beforehand or the changed style would be remembered as the starting one.
  static QString name = [] {
    EnsureQtApp();
    return QApplication::style() ? QApplication::style()->name() : QString();
  }();
  return name;
}

// Style-sheet parse failures are reported through the toolkit's warnings only.
thread_local bool gCapturing = false;
// A message handler serves the whole process, so the flags are per thread: a message from another
// thread finds gCapturing false there and is passed on.
thread_local bool gParseFailed = false;
QtMessageHandler gPrevious = nullptr;

// Swallows the parse warning and records it in gParseFailed; other messages go on to the handler
// that was installed before.
void CaptureHandler(QtMsgType type, const QMessageLogContext& ctx, const QString& msg) {
  if (gCapturing && msg.contains(QStringLiteral("Could not parse"))) {
    gParseFailed = true;
    return;
  }
  if (gPrevious) gPrevious(type, ctx, msg);
}

// Reads the whole file into out, or returns false with the reason in error. An empty file succeeds
// with an empty string.
bool ReadText(const UnicodeString& path, std::string& out, UnicodeString& error) {
  platform::File f;
  if (!f.Open(path, platform::FileAccess::Read, platform::FileShare::Read, platform::FileDisposition::OpenExisting)) {
    error = u"Cannot open " + path;
    return false;
  }
  const int64_t size = f.Size();
  if (size < 0 || uint64_t(size) > kMaxStyleSheetBytes) {
    error = u"Style sheet larger than 1 MiB: " + path;
    return false;
  }
  out.assign(size_t(size), '\0');
  size_t got = 0;
  // A read may return fewer bytes than asked, so it continues from got; a failed or zero-byte read
  // ends the loop and the short count is reported below. The size limit keeps the 32-bit cast
  // exact.
  while (got < out.size()) {
    uint32_t done = 0;
    if (!f.ReadAt(got, out.data() + got, uint32_t(out.size() - got), done) || done == 0) break;
    got += done;
  }
  if (got != out.size()) {
    error = u"Cannot read " + path;
    return false;
  }
  return true;
}

// Relative luminance as WCAG defines it: each channel is made linear, then weighted, giving 0 for
// black and 1 for white.
double Luminance(const QColor& c) {
  const auto lin = [](double s) { return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4); };
  return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
}

// WCAG contrast ratio, in either argument order: 1 for equal colours, (1 + 0.05) / (0 + 0.05) = 21
// for black and white.
double Contrast(const QColor& a, const QColor& b) {
  double x = Luminance(a), y = Luminance(b);
  if (x < y) std::swap(x, y);
  return (x + 0.05) / (y + 0.05);
}

// The link colour moved towards white on a dark background, or black on a light one, until it
// reads at 4.5:1 at least.
QColor ReadableOn(const QColor& link, const QColor& back) {
  // At a luminance of 0.18 both ends pass: white gives 1.05 / 0.23 = 4.57 and black 0.23 / 0.05 =
  // 4.6. Moving the threshold far either way would leave backgrounds where the chosen end misses
  // 4.5.
  const QColor to = Luminance(back) < 0.18 ? QColor(Qt::white) : QColor(Qt::black);
  QColor c = link;
  // Each step blends from the original link, 5% further, so step 20 is pure white or black; a link
  // that already reads well is returned unchanged.
  for (int step = 1; step <= 20 && Contrast(c, back) < 4.5; ++step) {
    const double t = step / 20.0;
    c = QColor::fromRgbF(float(link.redF() + (to.redF() - link.redF()) * t),
                         float(link.greenF() + (to.greenF() - link.greenF()) * t),
                         float(link.blueF() + (to.blueF() - link.blueF()) * t));
  }
  return c;
}

}  // namespace

std::vector<UnicodeString> TStyleManager::StyleNames() {
  EnsureQtApp();
  std::vector<UnicodeString> names;
  for (const QString& k : QStyleFactory::keys()) names.push_back(UStr(k));
  return names;
}

// Exact comparison, although Qt's factory ignores case: "fusion" is refused when the key is
// "Fusion".
bool TStyleManager::IsRegistered(const UnicodeString& name) {
  for (const UnicodeString& n : StyleNames())
    if (n == name) return true;
  return false;
}

bool TStyleManager::SetStyle(const UnicodeString& name) {
  if (!IsRegistered(name)) return false;
  SystemStyleName();
  QStyle* style = QStyleFactory::create(QStr(name));
  if (!style) return false;
  // The sheet goes first, so the new style is installed without one over it. QApplication takes
  // ownership of the style.
  qApp->setStyleSheet(QString());
  QApplication::setStyle(style);
  QApplication::setPalette(style->standardPalette());
  gColorsSet = false;
  return true;
}

// Starts from the style's standard palette, not the current one, so a second call does not build
// on the colours of the first.
void TStyleManager::SetColors(const TStyleColors& c) {
  EnsureQtApp();
  QPalette pal = QApplication::style() ? QApplication::style()->standardPalette() : QApplication::palette();
  const auto put = [&pal](QPalette::ColorRole role, TColor v) {
    pal.setColor(QPalette::Active, role, QCol(v));
    pal.setColor(QPalette::Inactive, role, QCol(v));
  };
  put(QPalette::Window, c.Window);
  put(QPalette::WindowText, c.WindowText);
  put(QPalette::Base, c.Base);
  put(QPalette::AlternateBase, c.Base);
  put(QPalette::Text, c.Text);
  put(QPalette::Button, c.Button);
  put(QPalette::ButtonText, c.ButtonText);
  put(QPalette::Highlight, c.Highlight);
  put(QPalette::HighlightedText, c.HighlightText);
  put(QPalette::ToolTipBase, c.Base);
  put(QPalette::ToolTipText, c.Text);
  put(QPalette::PlaceholderText, c.DisabledText);
  // The theme gives no link colour, so the style's own is adjusted until it reads on the theme's
  // window colour.
  for (QPalette::ColorRole r : {QPalette::Link, QPalette::LinkVisited}) {
    const QColor link = ReadableOn(pal.color(QPalette::Active, r), QCol(c.Window));
    pal.setColor(QPalette::Active, r, link);
    pal.setColor(QPalette::Inactive, r, link);
  }
  // Disabled fields take the window colour as their base, so they blend into the form.
  pal.setColor(QPalette::Disabled, QPalette::Window, QCol(c.Window));
  pal.setColor(QPalette::Disabled, QPalette::Base, QCol(c.Window));
  pal.setColor(QPalette::Disabled, QPalette::Button, QCol(c.Button));
  for (QPalette::ColorRole r : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    pal.setColor(QPalette::Disabled, r, QCol(c.DisabledText));
  QApplication::setPalette(pal);
  gColors = c;
  gColorsSet = true;
}

// Leaves rgb untouched when it returns false. The mapping follows use, not names: clBtnFace, the
// face of forms, gives Window rather than Button, and clWindow gives Base.
bool TStyleManager::StyledSystemColor(TColor c, TColor& rgb) {
  if (!gColorsSet) return false;
  TColor v;
  switch (c) {
    case clBtnFace: v = gColors.Window; break;
    case clWindow: v = gColors.Base; break;
    case clWindowText: v = gColors.Text; break;
    case clBtnText: v = gColors.ButtonText; break;
    case clHighlight: v = gColors.Highlight; break;
    case clHighlightText: v = gColors.HighlightText; break;
    case clGrayText: v = gColors.DisabledText; break;
    default: return false;
  }
  // Theme colours are plain RGB values; a system colour here would ask for itself again.
  if ((uint32_t(v) & 0xFF000000u) == 0xFF000000u) return false;
  rgb = v & 0x00FFFFFF;
  return true;
}

// The file is read before anything changes, so a read failure leaves the look as it was. The new
// sheet replaces an earlier one; style and theme colours stay.
bool TStyleManager::LoadStyleSheet(const UnicodeString& path, UnicodeString& error) {
  EnsureQtApp();
  SystemStyleName();
  std::string bytes;
  if (!ReadText(path, bytes, error)) return false;
  const QString sheet = QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
  const QString previous = qApp->styleSheet();
  // Cleared on each load, since an earlier failure leaves it set.
  gParseFailed = false;
  gCapturing = true;
  gPrevious = qInstallMessageHandler(CaptureHandler);
  qApp->setStyleSheet(sheet);
  {
    // The sheet is parsed when a widget is first styled with it.
    QPushButton probe;
    // Forces the styling, and with it the parse, without showing the button; it must happen while
    // CaptureHandler is still installed.
    probe.ensurePolished();
  }
  qInstallMessageHandler(gPrevious);
  gCapturing = false;
  if (gParseFailed) {
    qApp->setStyleSheet(previous);
    error = u"The style sheet does not parse: " + path;
    return false;
  }
  return true;
}

void TStyleManager::SetSystemStyle() {
  // Taken before the sheet is cleared, as this may be the first call to ask for the name.
  const QString name = SystemStyleName();
  qApp->setStyleSheet(QString());
  if (!QApplication::style() || QApplication::style()->name() != name)
    if (QStyle* style = QStyleFactory::create(name)) QApplication::setStyle(style);
  // Done even when the style is already the right one, because SetColors may have changed the
  // palette alone.
  if (QApplication::style()) QApplication::setPalette(QApplication::style()->standardPalette());
  gColorsSet = false;
}

UnicodeString TStyleManager::ActiveStyleName() {
  EnsureQtApp();
  return QApplication::style() ? UStr(QApplication::style()->name()) : UnicodeString();
}

bool TStyleManager::StyleSheetActive() {
  EnsureQtApp();
  // False also after loading an empty file, which sets an empty sheet.
  return !qApp->styleSheet().isEmpty();
}

int32_t AddPrivateFont(const UnicodeString& path) {
  EnsureQtApp();
  const int32_t handle = QFontDatabase::addApplicationFont(QStr(path));
  // New fonts can change how text is laid out, so earlier measures are dropped; a failed load (-1)
  // changes no fonts and keeps them.
  if (handle >= 0) ForgetTextMeasures();
  return handle;
}

bool RemovePrivateFont(int32_t handle) {
  EnsureQtApp();
  // The handle is checked first, so the -1 of a failed AddPrivateFont can be passed here and just
  // gives false.
  const bool removed = handle >= 0 && QFontDatabase::removeApplicationFont(handle);
  if (removed) ForgetTextMeasures();
  return removed;
}

std::vector<UnicodeString> PrivateFontFamilies(int32_t handle) {
  EnsureQtApp();
  std::vector<UnicodeString> out;
  for (const QString& f : QFontDatabase::applicationFontFamilies(handle)) out.push_back(UStr(f));
  return out;
}

}  // namespace ui
