#include "ui/Styles.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QtGlobal>

#include "platform/file.h"
#include "ui/QtBridge.h"

namespace ui {

namespace {

// The name of the style the application started with, taken before any change.
QString& SystemStyleName() {
  static QString name = [] {
    EnsureQtApp();
    return QApplication::style() ? QApplication::style()->name() : QString();
  }();
  return name;
}

// Style-sheet parse failures are reported through the toolkit's warnings only.
thread_local bool gCapturing = false;
thread_local bool gParseFailed = false;
QtMessageHandler gPrevious = nullptr;

void CaptureHandler(QtMsgType type, const QMessageLogContext& ctx, const QString& msg) {
  if (gCapturing && msg.contains(QStringLiteral("Could not parse"))) {
    gParseFailed = true;
    return;
  }
  if (gPrevious) gPrevious(type, ctx, msg);
}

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

}  // namespace

std::vector<UnicodeString> TStyleManager::StyleNames() {
  EnsureQtApp();
  std::vector<UnicodeString> names;
  for (const QString& k : QStyleFactory::keys()) names.push_back(UStr(k));
  return names;
}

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
  qApp->setStyleSheet(QString());
  QApplication::setStyle(style);
  return true;
}

bool TStyleManager::LoadStyleSheet(const UnicodeString& path, UnicodeString& error) {
  EnsureQtApp();
  SystemStyleName();
  std::string bytes;
  if (!ReadText(path, bytes, error)) return false;
  const QString sheet = QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
  const QString previous = qApp->styleSheet();
  gParseFailed = false;
  gCapturing = true;
  gPrevious = qInstallMessageHandler(CaptureHandler);
  qApp->setStyleSheet(sheet);
  {
    // The sheet is parsed when a widget is first styled with it.
    QPushButton probe;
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
  const QString name = SystemStyleName();
  qApp->setStyleSheet(QString());
  if (QApplication::style() && QApplication::style()->name() == name) return;
  if (QStyle* style = QStyleFactory::create(name)) QApplication::setStyle(style);
}

UnicodeString TStyleManager::ActiveStyleName() {
  EnsureQtApp();
  return QApplication::style() ? UStr(QApplication::style()->name()) : UnicodeString();
}

bool TStyleManager::StyleSheetActive() {
  EnsureQtApp();
  return !qApp->styleSheet().isEmpty();
}

int32_t AddPrivateFont(const UnicodeString& path) {
  EnsureQtApp();
  return QFontDatabase::addApplicationFont(QStr(path));
}

bool RemovePrivateFont(int32_t handle) {
  EnsureQtApp();
  return handle >= 0 && QFontDatabase::removeApplicationFont(handle);
}

std::vector<UnicodeString> PrivateFontFamilies(int32_t handle) {
  EnsureQtApp();
  std::vector<UnicodeString> out;
  for (const QString& f : QFontDatabase::applicationFontFamilies(handle)) out.push_back(UStr(f));
  return out;
}

}  // namespace ui
