/*
 * Finds a picture for a file type or a folder in the desktop's icon theme, falling back step by
 * step to one painted here. A lookup first makes sure a theme is chosen, then tries the MIME
 * type's own icon, its generic icon, the platform provider's icon and at last the painted page or
 * folder. The theme state lives in file-level variables: the platform's theme name is read once,
 * before the theme is first changed, and every reload chooses again from it.
 */
#include "ui/ShellIcons.h"

#include <QDir>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QIcon>
#include <QMimeDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QStandardPaths>
#include <cstdlib>

#include "ui/QtBridge.h"

namespace ui {

namespace {

bool themeLoaded = false;
QString desktopTheme;  // what the platform named before any reload
// Kept apart from the name, because an empty name is a valid reading too and must not be read
// again after a reload has set another theme.
bool desktopThemeRead = false;

// An unset variable and an empty one both give the fallback. Empty parts are dropped, so "/a::/b"
// gives /a and /b.
QStringList SplitEnvPaths(const char* var, const char* fallback) {
  const char* v = std::getenv(var);
  QString s = QString::fromLocal8Bit(v && *v ? v : fallback);
  return s.split(QLatin1Char(':'), Qt::SkipEmptyParts);
}

// A theme counts as installed when its folder under one of the paths holds an index.theme; the
// folder alone isn't enough.
bool ThemeExists(const QStringList& paths, const QString& name) {
  for (const QString& p : paths)
    if (QFileInfo::exists(p + QLatin1Char('/') + name + QStringLiteral("/index.theme"))) return true;
  return false;
}

void EnsureTheme() {
  if (!themeLoaded) ReloadIconTheme();
}

// Scaled to exactly 48 x 48, centred, on transparency.
std::unique_ptr<TIcon> IconFrom(const QIcon& icon) {
  // Null tells the caller that the theme has no such icon, so that it goes on to the next source.
  if (icon.isNull()) return nullptr;
  QPixmap pm = icon.pixmap(kShellIconSize, kShellIconSize);
  if (pm.isNull()) return nullptr;
  QImage src = pm.toImage();
  // An icon with one side at 48 already is left as it is; 32 x 16 becomes 48 x 24.
  if (src.width() != kShellIconSize && src.height() != kShellIconSize)
    src = src.scaled(kShellIconSize, kShellIconSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  auto out = std::make_unique<TIcon>();
  QImage& img = out->Image();
  img = QImage(kShellIconSize, kShellIconSize, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  // A 48 x 24 picture lands at (0, 12), with 12 transparent rows above and below.
  p.drawImage((kShellIconSize - src.width()) / 2, (kShellIconSize - src.height()) / 2, src);
  p.end();
  return out;
}

// The program's own pictures: a page with a folded corner, or a folder.
std::unique_ptr<TIcon> OwnIcon(bool folder) {
  auto out = std::make_unique<TIcon>();
  QImage& img = out->Image();
  img = QImage(kShellIconSize, kShellIconSize, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing, true);
  if (folder) {
    QPainterPath tab;
    tab.addRoundedRect(QRectF(4, 8, 18, 8), 2, 2);
    p.fillPath(tab, QColor(0xC8, 0x9A, 0x2E));
    QPainterPath body;
    body.addRoundedRect(QRectF(3, 12, 42, 30), 3, 3);
    p.fillPath(body, QColor(0xF2, 0xC2, 0x4B));
    p.setPen(QPen(QColor(0xB0, 0x84, 0x20), 1));
    p.drawPath(body);
  } else {
    QPainterPath page;
    page.moveTo(10, 3);
    page.lineTo(30, 3);
    page.lineTo(39, 12);
    page.lineTo(39, 45);
    page.lineTo(10, 45);
    page.closeSubpath();
    p.fillPath(page, QColor(0xFA, 0xFA, 0xFA));
    p.setPen(QPen(QColor(0x80, 0x80, 0x80), 1.5));
    p.drawPath(page);
    QPainterPath fold;
    fold.moveTo(30, 3);
    fold.lineTo(30, 12);
    fold.lineTo(39, 12);
    p.drawPath(fold);
    p.setPen(QPen(QColor(0xB0, 0xB0, 0xB0), 1.5));
    // Four lines of writing, at y 20, 26, 32 and 38, clear of the lower edge at 45.
    for (int y = 20; y <= 38; y += 6) p.drawLine(15, y, 34, y);
  }
  p.end();
  return out;
}

}  // namespace

void ReloadIconTheme() {
  EnsureQtApp();
  // Has to come before setThemeName below, after which themeName() would answer the name chosen
  // here and not the platform's.
  if (!desktopThemeRead) {
    desktopTheme = QIcon::themeName();
    desktopThemeRead = true;
  }
  QStringList paths;
  const char* home = std::getenv("XDG_DATA_HOME");
  QString dataHome = home && *home ? QString::fromLocal8Bit(home) : QDir::homePath() + QStringLiteral("/.local/share");
  paths << dataHome + QStringLiteral("/icons");
  for (const QString& d : SplitEnvPaths("XDG_DATA_DIRS", "/usr/local/share:/usr/share")) paths << d + QStringLiteral("/icons");
  // Replaces Qt's whole list, so icons are looked up in the same folders that ThemeExists checks.
  QIcon::setThemeSearchPaths(paths);
  QString theme = desktopTheme;
  if (theme.isEmpty() || theme == QStringLiteral("hicolor") || !ThemeExists(paths, theme))
    theme = ThemeExists(paths, QStringLiteral("Adwaita")) ? QStringLiteral("Adwaita") : QStringLiteral("hicolor");
  QIcon::setFallbackThemeName(QStringLiteral("hicolor"));
  // Setting the same name again would keep Qt's cached lookups; pass through another name.
  QIcon::setThemeName(QString());
  QIcon::setThemeName(theme);
  themeLoaded = true;
}

UnicodeString IconThemeName() {
  EnsureTheme();
  return UStr(QIcon::themeName());
}

std::unique_ptr<TIcon> ShellIconOf(const UnicodeString& name, bool folder, TShellIconSource* source) {
  EnsureTheme();
  auto answer = [&](std::unique_ptr<TIcon> icon, TShellIconSource s) {
    // A missing icon is reported as sisNone, whichever step it came from.
    if (source) *source = icon ? s : sisNone;
    return icon;
  };
  QMimeDatabase db;
  QMimeType mime;
  if (folder) {
    mime = db.mimeTypeForName(QStringLiteral("inode/directory"));
  } else {
    // A name made of the extension alone, so every file of one extension gets one type.
    QString n = QStr(name);
    // "a.tar.gz" is probed as "x.gz", ".profile" as "x.profile", and a name without a dot as plain
    // "x".
    int dot = n.lastIndexOf(QLatin1Char('.'));
    QString probe = dot >= 0 ? QStringLiteral("x") + n.mid(dot) : QStringLiteral("x");
    mime = db.mimeTypeForFile(probe, QMimeDatabase::MatchExtension);
  }
  // An unknown extension gives Qt's default binary type, which is valid as well, so it still goes
  // through both theme lookups.
  if (mime.isValid()) {
    if (auto icon = IconFrom(QIcon::fromTheme(mime.iconName()))) return answer(std::move(icon), sisMimeType);
    if (auto icon = IconFrom(QIcon::fromTheme(mime.genericIconName()))) return answer(std::move(icon), sisGeneric);
  }
  // The platform's provider answers with a style picture when no theme has one: only a themed
  // answer counts here, the program's own picture stands for the rest.
  QFileIconProvider provider;
  QIcon prov = provider.icon(folder ? QAbstractFileIconProvider::Folder : QAbstractFileIconProvider::File);
  if (!prov.isNull() && !prov.name().isEmpty())
    if (auto icon = IconFrom(prov)) return answer(std::move(icon), sisProvider);
  return answer(OwnIcon(folder), sisOwn);
}

}  // namespace ui
