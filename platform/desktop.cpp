/*
 * Hands files and folders to the desktop's programs and builds link files. Showing an item goes to
 * the file manager over the session bus first; xdg-open as a child process is the fallback where
 * there is one. The asynchronous forms pass their result through a callback, which needs a running
 * Qt event loop once the call is out. File types are looked up in the shared MIME database, whose
 * answer is then put to xdg-mime.
 */
#include "platform/desktop.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QStringList>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <chrono>

#include "platform/errors.h"
#include "platform/fsutil.h"
#include "platform/process.h"

namespace platform {

namespace {

// A raw line break would end the value and let the rest be read as another key of the link file,
// so control characters become two-character escapes.
std::string Escape(const std::string& v) {
  std::string out;
  for (char c : v) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\\': out += "\\\\"; break;
      default: out += c;
    }
  }
  // Readers skip blanks after "=", so only a leading space needs its escape: " a" becomes "\sa".
  if (!out.empty() && out[0] == ' ') out = "\\s" + out.substr(1);
  return out;
}

// Changes A to Z only, so the bytes of multi-byte UTF-8 characters stay whole whatever the locale.
std::string LowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace

bool OpenWithDefaultProgram(const UnicodeString& path, uint32_t waitMs) {
  const int pid = SpawnProcess({"xdg-open", ToNativeName(path)});
  if (pid < 0) return false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  int status = 0;
  for (;;) {
    // Asked before the deadline is tested, so even a waitMs of 0 looks at the child once.
    if (TryWaitExitStatus(pid, status)) {
      if (status != 0) {
        // 127 is the usual exit status for a command that was not found; other failures are
        // reported as a missing association.
        SetLastError(status == 127 ? ERROR_FILE_NOT_FOUND : ERROR_NO_ASSOCIATION);
        return false;
      }
      return true;
    }
    if (std::chrono::steady_clock::now() >= end) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Still running at the deadline counts as opened. The child is handed over so that it does not
  // stay behind as a zombie.
  ReapInBackground(pid);
  return true;
}

namespace {

QDBusMessage FileManagerCall(const char* method, const UnicodeString& path) {
  QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                     QStringLiteral("/org/freedesktop/FileManager1"),
                                                     QStringLiteral("org.freedesktop.FileManager1"),
                                                     QString::fromLatin1(method));
  // The URI is ASCII: every other byte is percent-encoded.
  const std::string uri = FileUri(path);
  // The interface takes a list of URIs and a startup id; the list holds one item and the id is
  // left empty.
  call << QStringList{QString::fromLatin1(uri.data(), qsizetype(uri.size()))} << QString();
  return call;
}

// One call of the file manager's interface with the item's URI; false when no file manager
// answered it.
bool CallFileManager(const char* method, const UnicodeString& path) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  // Blocks the calling thread without running its event loop, up to the time-out.
  const QDBusMessage reply = bus.call(FileManagerCall(method, path), QDBus::Block, FileManagerCallTimeoutMs.load());
  return reply.type() == QDBusMessage::ReplyMessage;
}

// The call without waiting: `answered` runs once with true for a reply, false for no bus, an
// error or no answer within the time-out.
void CallFileManagerAsync(const char* method, const UnicodeString& path, std::function<void(bool)> answered) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    answered(false);
    return;
  }
  auto* watcher =
      new QDBusPendingCallWatcher(bus.asyncCall(FileManagerCall(method, path), FileManagerCallTimeoutMs.load()));
  // The watcher is also the connection's context, so the lambda and the callback it holds go away
  // with it.
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                   [answered = std::move(answered)](QDBusPendingCallWatcher* w) {
                     const bool ok = !w->isError();
                     // The watcher is still emitting its signal here, so it is deleted later, from
                     // the event loop.
                     w->deleteLater();
                     answered(ok);
                   });
}

// Works on the text alone: "/a/b/" gives "/a", "/a" gives "/", and "a" gives ".".
UnicodeString ParentFolder(const UnicodeString& path) {
  UnicodeString p = path;
  while (p.size() > 1 && p.back() == u'/') p.pop_back();
  const size_t slash = p.rfind(u'/');
  if (slash == UnicodeString::npos) return u".";
  return slash == 0 ? UnicodeString(u"/") : p.substr(0, slash);
}

}  // namespace

bool ShowInFileManager(const UnicodeString& path, bool isFolder) {
  if (path.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  if (CallFileManager(isFolder ? "ShowFolders" : "ShowItems", path)) return true;
  return OpenWithDefaultProgram(isFolder ? path : ParentFolder(path), 2000);
}

void ShowInFileManagerAsync(const UnicodeString& path, bool isFolder, std::function<void(bool)> done) {
  if (path.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    done(false);
    return;
  }
  // The path is captured by value because the caller's string may be gone when the answer comes.
  CallFileManagerAsync(isFolder ? "ShowFolders" : "ShowItems", path,
                       [path, isFolder, done = std::move(done)](bool answered) {
                         // This wait sleeps on the thread that delivers the answer, so it is
                         // limited to 200 ms, against 2000 in the blocking form.
                         done(answered || OpenWithDefaultProgram(isFolder ? path : ParentFolder(path), 200));
                       });
}

void ShowItemPropertiesAsync(const UnicodeString& path, std::function<void(bool)> done) {
  if (path.empty()) {
    SetLastError(ERROR_NOT_SUPPORTED);
    done(false);
    return;
  }
  // Without a file manager that answers, the item's folder opens in the desktop's default program.
  CallFileManagerAsync("ShowItemProperties", path, [path, done = std::move(done)](bool answered) {
    if (answered) return done(true);
    if (OpenWithDefaultProgram(ParentFolder(path), 200)) return done(true);
    SetLastError(ERROR_NOT_SUPPORTED);
    done(false);
  });
}

bool ShowItemProperties(const UnicodeString& path) {
  if (!path.empty() && CallFileManager("ShowItemProperties", path)) return true;
  SetLastError(ERROR_NOT_SUPPORTED);
  return false;
}

// Scans lines of the form weight:type:glob[:flags] for the glob of this extension and keeps the
// type with the highest weight. In "50:text/plain:*.txt" the colons stand at a = 2 and b = 13, so
// the type is the 10 characters from 3.
UnicodeString MimeTypeOfExtension(const UnicodeString& extension) {
  std::string ext = LowerAscii(ToUtf8(extension));
  if (ext.empty()) return {};
  if (ext[0] != '.') ext = "." + ext;
  const std::string glob = "*" + ext;
  std::string best;
  int bestWeight = -1;
  for (const char* file : {"/usr/share/mime/globs2", "/usr/local/share/mime/globs2"}) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      const size_t a = line.find(':');
      // Without a first colon b becomes npos too, and the line is skipped.
      const size_t b = a == std::string::npos ? a : line.find(':', a + 1);
      if (b == std::string::npos) continue;
      std::string pattern = line.substr(b + 1);
      const size_t flags = pattern.find(':');
      // A pattern flagged "cs" keeps its case while the extension was lowered, so a flagged "*.C"
      // does not match ".C" or ".c".
      const bool caseSensitive = flags != std::string::npos && pattern.find("cs", flags) != std::string::npos;
      if (flags != std::string::npos) pattern = pattern.substr(0, flags);
      if ((caseSensitive ? pattern : LowerAscii(pattern)) != glob) continue;
      const int weight = std::atoi(line.substr(0, a).c_str());
      // At equal weight the first match stays, so /usr/share wins over /usr/local/share.
      if (weight > bestWeight) {
        bestWeight = weight;
        best = line.substr(a + 1, b - a - 1);
      }
    }
  }
  return FromUtf8(best);
}

UnicodeString DefaultApplicationForExtension(const UnicodeString& extension) {
  const std::string mime = ToUtf8(MimeTypeOfExtension(extension));
  if (mime.empty()) return {};
  std::string out;
  if (RunProcessOutput({"xdg-mime", "query", "default", mime}, out) != 0) return {};
  return FromUtf8(Trimmed(out));
}

std::string FileUri(const UnicodeString& path) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out = "file://";
  // The byte must be unsigned: as a negative char, c >> 4 would index before the table. A space
  // (0x20) becomes "%20".
  for (unsigned char c : ToNativeName(path)) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~' || c == '/') {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string DesktopLinkText(const UnicodeString& name, const UnicodeString& target) {
  // The URL needs no Escape: FileUri leaves no backslash, blank or line break in it.
  return "[Desktop Entry]\nType=Link\nName=" + Escape(ToUtf8(name)) + "\nURL=" + FileUri(target) +
         "\nIcon=" + Escape(ToNativeName(target)) + "\n";
}

uint32_t CreateDesktopLink(const UnicodeString& linkPath, const UnicodeString& name, const UnicodeString& target) {
  return WriteNewFile(linkPath, DesktopLinkText(name, target), 0644);
}

}  // namespace platform
