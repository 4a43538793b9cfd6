/*
 * Splits, joins and compares slash-separated paths, and tells trash and system folders from the
 * user's own. Apart from the mount lookup in PathRoot, the splitting, joining and comparing work
 * on the text alone, so they accept paths that don't exist. The folder tests share one set of
 * locations, built from the home folder and the environment by the first call that needs it. That
 * set stays in use until ResetSystemFolderLocations drops it, so a changed environment goes
 * unnoticed until then. The user-folder functions take the home from the same set but read
 * user-dirs.dirs again at each call.
 */
#include "foundation/LibGenPaths.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <vector>
#include "platform/file.h"
#include "platform/mounts.h"
#include "platform/sysinfo.h"

namespace {

constexpr size_t npos = UnicodeString::npos;

// True for "/" and "/a", false for "//a", which the functions below treat as a network path, and
// for relative or empty text.
bool IsHostPath(std::u16string_view p) { return !p.empty() && p[0] == u'/' && (p.size() == 1 || p[1] != u'/'); }

// X equals B or lies below it; "/" holds every host path.
bool Within(std::u16string_view x, std::u16string_view b) { return platform::PathWithin(x, b); }

// Stops at one character, so "/" stays "/" and does not become an empty path.
UnicodeString WithoutTrailingDelim(UnicodeString p) {
  while (p.size() > 1 && p.back() == PathDelim) p.pop_back();
  return p;
}

// An absolute folder from the environment, or "" (unset, empty or relative).
UnicodeString EnvFolder(const char* name) {
  const char* v = std::getenv(name);
  if (!v || v[0] != '/') return {};
  return WithoutTrailingDelim(platform::FromNativeName(v));
}

// The locations of the folder tests, read once.
struct Locations {
  UnicodeString home;        // "" when unknown
  UnicodeString runtime;     // $XDG_RUNTIME_DIR
  UnicodeString tmpdir;      // $TMPDIR
  UnicodeString configHome;  // $XDG_CONFIG_HOME, else ~/.config
  UnicodeString dataHome;    // $XDG_DATA_HOME, else ~/.local/share
  UnicodeString homeTrash;   // dataHome + "/Trash"
};

// Null until the first use and again after a reset. A published set is never modified, which lets
// readers use it without the lock.
std::atomic<const Locations*> gLocations{nullptr};
// Guards building a set, swapping it out and the retired list.
std::mutex gLocationsLock;
// Replaced sets stay alive: a reader may still hold one.
std::vector<const Locations*>& Retired() {
  // Allocated once and never destroyed, so references handed out by TheLocations stay valid even
  // during program exit. The caller must hold gLocationsLock.
  static auto* v = new std::vector<const Locations*>;
  return *v;
}

// The first load serves the usual case without locking. The returned reference outlives a reset,
// but then describes the old environment.
const Locations& TheLocations() {
  if (const Locations* l = gLocations.load(std::memory_order_acquire)) return *l;
  std::lock_guard<std::mutex> g(gLocationsLock);
  // Checked again under the lock: another thread may have published a set while this one waited.
  if (const Locations* l = gLocations.load(std::memory_order_acquire)) return *l;
  auto* l = new Locations;
  l->home = WithoutTrailingDelim(platform::FromNativeName(platform::HomeFolder()));
  // A home that is not an absolute host path counts as unknown, which also leaves the defaults
  // derived from it empty.
  if (!IsHostPath(l->home)) l->home.clear();
  l->runtime = EnvFolder("XDG_RUNTIME_DIR");
  l->tmpdir = EnvFolder("TMPDIR");
  l->configHome = EnvFolder("XDG_CONFIG_HOME");
  if (l->configHome.empty() && !l->home.empty()) l->configHome = l->home + u"/.config";
  l->dataHome = EnvFolder("XDG_DATA_HOME");
  if (l->dataHome.empty() && !l->home.empty()) l->dataHome = l->home + u"/.local/share";
  if (!l->dataHome.empty()) l->homeTrash = l->dataHome + u"/Trash";
  // Published only once every field is filled; the release order pairs with the acquire loads
  // above, so no reader sees a half-built set.
  gLocations.store(l, std::memory_order_release);
  return *l;
}

// System locations outside the users' homes.
constexpr std::u16string_view kSystemFolders[] = {u"/proc", u"/sys", u"/dev",  u"/run", u"/boot", u"/usr",
                                                  u"/etc",  u"/opt", u"/bin",  u"/sbin", u"/var/lib"};

// "/lib", "/lib64", "/libx32"... and what lies below them.
bool InLibFolder(std::u16string_view x) { return x.size() >= 4 && x.substr(0, 4) == u"/lib"; }

// Accepts ".Trash" and ".Trash-" followed by digits only: ".Trash-1000" passes, ".Trash-" and
// ".Trash-10a" do not.
bool IsTrashName(std::u16string_view name) {
  if (name == u".Trash") return true;
  constexpr std::u16string_view kPrefix = u".Trash-";
  if (name.size() <= kPrefix.size() || name.substr(0, kPrefix.size()) != kPrefix) return false;
  for (char16_t c : name.substr(kPrefix.size()))
    if (c < u'0' || c > u'9') return false;
  return true;
}

// Count of separators and the index of the n-th (1-based), npos when fewer.
size_t NthDelim(std::u16string_view p, int32_t n) {
  // npos doubles as "nothing found yet", so the first search starts at 0. In "/home/u" the first
  // separator is at 0 and the second at 5.
  size_t i = npos;
  for (int32_t k = 0; k < n; ++k) {
    i = p.find(PathDelim, i == npos ? 0 : i + 1);
    if (i == npos) return npos;
  }
  return i;
}

// One value of user-dirs.dirs ("$HOME/…" or "/…"); "" for anything else.
UnicodeString UserDir(const char* key, const UnicodeString& home) {
  UnicodeString config = EnvFolder("XDG_CONFIG_HOME");
  if (config.empty()) {
    if (home.empty()) return {};
    config = home + u"/.config";
  }
  platform::File f;
  if (!f.Open(config + u"/user-dirs.dirs", platform::FileAccess::Read, platform::FileShare::ReadWrite,
              platform::FileDisposition::OpenExisting))
    return {};
  const int64_t size = f.Size();
  // An empty file or one above 1 MiB is treated as having no entries, which bounds the allocation
  // below.
  if (size <= 0 || size > (1 << 20)) return {};
  std::string text(size_t(size), '\0');
  uint32_t done = 0;
  if (!f.ReadAt(0, text.data(), uint32_t(size), done)) return {};
  // A read may deliver fewer bytes than the size asked for; the unread zero bytes must not be
  // parsed as text.
  text.resize(done);
  UnicodeString found;
  // Including the "=" keeps a key from matching a longer one that starts with it.
  const std::string k = std::string(key) + "=";
  size_t i = 0;
  while (i < text.size()) {
    size_t e = text.find('\n', i);
    if (e == std::string::npos) e = text.size();
    std::string line = text.substr(i, e - i);
    i = e + 1;
    size_t b = line.find_first_not_of(" \t");
    if (b == std::string::npos || line[b] == '#' || line.compare(b, k.size(), k) != 0) continue;
    std::string v = line.substr(b + k.size());
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r')) v.pop_back();
    // The length test rejects a lone quote, which would otherwise pass as both the opening and the
    // closing one.
    if (v.size() < 2 || v.front() != '"' || v.back() != '"') continue;
    v = v.substr(1, v.size() - 2);
    if (v.find('"') != std::string::npos) continue;
    UnicodeString value;
    // Dropping five characters removes "$HOME" but keeps the slash: "$HOME/Docs" with home
    // "/home/u" gives "/home/u/Docs".
    if (v.rfind("$HOME/", 0) == 0 && !home.empty()) value = home + platform::FromNativeName(v.substr(5));
    else if (v == "$HOME" && !home.empty()) value = home;
    else if (!v.empty() && v[0] == '/') value = platform::FromNativeName(v);
    else continue;
    found = WithoutTrailingDelim(value);  // the last valid line wins
  }
  return found;
}

}  // namespace

// "/a/b" gives "/a", "/a" gives "/", and both "/" and a bare name give "". A trailing separator
// counts as a level: "/a/b/" gives "/a/b".
UnicodeString ParentPath(const UnicodeString& path) {
  const size_t i = path.rfind(PathDelim);
  if (i == npos) return {};
  if (i == 0) return path.size() == 1 ? UnicodeString() : UnicodeString(u"/");
  return path.substr(0, i);
}

UnicodeString PathUpLevels(const UnicodeString& path, int32_t n) {
  UnicodeString p = path;
  for (int32_t k = 0; k < n && !p.empty(); ++k) p = ParentPath(p);
  return p;
}

// Cuts before the n-th separator, and the leading slash counts as the first: for "/home/u/x", 1
// gives "/", 2 gives "/home", and 4 or more gives the whole path.
UnicodeString PathFirstParts(const UnicodeString& path, int32_t n) {
  if (n <= 0) return {};
  const size_t i = NthDelim(path, n);
  if (i == npos) return path;
  if (i == 0) return u"/";
  return path.substr(0, i);
}

// The counterpart of PathFirstParts: "/home/u/x" with 2 gives "u/x". With fewer than n separators
// nothing is left.
UnicodeString PathAfterParts(const UnicodeString& path, int32_t n) {
  if (n <= 0) return path;
  const size_t i = NthDelim(path, n);
  if (i == npos) return {};
  return path.substr(i + 1);
}

// Ignores one trailing separator, so "/a/b/" gives "b"; "/" is returned as it is.
UnicodeString LastPathPart(const UnicodeString& path) {
  if (path == u"/") return path;
  std::u16string_view p = path;
  if (!p.empty() && p.back() == PathDelim) p.remove_suffix(1);
  const size_t i = p.rfind(PathDelim);
  return UnicodeString(i == npos ? p : p.substr(i + 1));
}

// A host path yields its mount point, or "/" when none is found. "//server/share" yields
// "//server" and "#x/y" yields "#x". For any other form result keeps its previous value, so
// callers must initialise it.
void PathRoot(const UnicodeString& path, UnicodeString& result) {
  if (IsHostPath(path)) {
    UnicodeString m = platform::MountPointOf(path);
    result = m.empty() ? UnicodeString(u"/") : std::move(m);
    return;
  }
  size_t from;
  if (path.size() >= 2 && path[0] == PathDelim && path[1] == PathDelim) from = 2;
  else if (!path.empty() && path[0] == u'#') from = 1;
  else return;
  const size_t i = path.find(PathDelim, from);
  result = i == npos ? path : path.substr(0, i);
}

// Leaves exactly one separator at the seam when each side brings at most one. An empty first part
// gives an empty result even if the second has text.
UnicodeString JoinWithSeparator(const UnicodeString& first, const UnicodeString& second, char16_t separator) {
  if (second.empty()) return first;
  if (first.empty()) return {};
  const bool a = first.back() == separator, b = second.front() == separator;
  if (a && b) return first + second.substr(1);
  if (a || b) return first + second;
  return first + separator + second;
}

UnicodeString UrlJoin(const UnicodeString& first, const UnicodeString& second) {
  return JoinWithSeparator(first, second, u'/');
}

UnicodeString ExtractFileExt(const UnicodeString& path) {
  const size_t start = path.rfind(PathDelim) == npos ? 0 : path.rfind(PathDelim) + 1;
  const size_t dot = path.rfind(u'.');
  // Rejects a dot in a parent folder ("/a.b/c") and one that starts the name (".profile").
  // Otherwise the last dot counts: "x.tar.gz" gives ".gz".
  if (dot == npos || dot <= start) return {};
  return path.substr(dot);
}

UnicodeString ChangeFileExt(const UnicodeString& path, const UnicodeString& ext) {
  const UnicodeString old = ExtractFileExt(path);
  return path.substr(0, path.size() - old.size()) + ext;
}

bool IsUncPath(const UnicodeString& path) {
  return path.size() >= 2 && path[0] == PathDelim && path[1] == PathDelim;
}

bool HasDriveLetter(const UnicodeString& path) { return IsHostPath(path); }

// Mode 0 tests equality, mode 1 whether b is a or lies below it, mode 2 whether b lies strictly
// below a. Other modes give false.
bool ComparePaths(const UnicodeString& a, const UnicodeString& b, int32_t mode, bool caseSensitive) {
  if (mode < 0 || mode > 2) return false;
  const UnicodeString x = caseSensitive ? a : AnsiLowerCase(a);
  const UnicodeString y = caseSensitive ? b : AnsiLowerCase(b);
  switch (mode) {
    case 0: return x == y;
    case 1: return Within(y, x);
    default: return y.size() > x.size() && Within(y, x);
  }
}

int32_t CompareDirNesting(const UnicodeString& a, const UnicodeString& b) {
  UnicodeString x = a, y = b;
  // The closing separator makes the prefix tests respect whole names: "/a" contains "/a/b" (-1)
  // but is unrelated to "/ab" (0).
  if (x.empty() || x.back() != PathDelim) x += PathDelim;
  if (y.empty() || y.back() != PathDelim) y += PathDelim;
  if (x == y) return 3;
  if (y.size() > x.size() && y.compare(0, x.size(), x) == 0) return -1;
  if (x.size() > y.size() && x.compare(0, y.size(), y) == 0) return 1;
  return 0;
}

int32_t CompareTextNoCase(std::u16string_view a, std::u16string_view b) {
  a = a.substr(0, std::min(a.size(), a.find(u'\0')));
  b = b.substr(0, std::min(b.size(), b.find(u'\0')));
  const UnicodeString x = AnsiLowerCase(a), y = AnsiLowerCase(b);
  const size_t n = std::min(x.size(), y.size());
  for (size_t i = 0; i < n; ++i)
    if (x[i] != y[i]) return int32_t(x[i]) - int32_t(y[i]);
  // With equal beginnings the longer text is greater: "ab" against "abc" gives 0 - 99.
  return int32_t(x.size() > n ? x[n] : 0) - int32_t(y.size() > n ? y[n] : 0);
}

int32_t CompareTextNoCaseN(std::u16string_view a, std::u16string_view b, int32_t n) {
  if (n <= 0) return 0;
  const size_t m = size_t(n);
  // Upper case here, lower case in CompareTextNoCase, so the two can order differently: "_" (95)
  // sorts after "A" (65) here but before "a" (97) there.
  const UnicodeString x = AnsiUpperCase(a.substr(0, std::min(a.size(), m)));
  const UnicodeString y = AnsiUpperCase(b.substr(0, std::min(b.size(), m)));
  for (size_t i = 0; i < m; ++i) {
    const char16_t c = i < x.size() ? x[i] : 0, d = i < y.size() ? y[i] : 0;
    if (c != d) return int32_t(c) - int32_t(d);
    // Both texts end here, or both hold a null character, which ends the comparison.
    if (c == 0) return 0;
  }
  return 0;
}

bool IsRecycleBinPath(const UnicodeString& path) {
  const Locations& l = TheLocations();
  if (!l.homeTrash.empty() && path == l.homeTrash) return true;
  const size_t i = path.rfind(PathDelim);
  if (i == npos || i + 1 >= path.size()) return false;
  return IsRecycleBinDir(i == 0 ? UnicodeString(u"/") : path.substr(0, i), path.substr(i + 1));
}

// The name alone is not enough: the parent must itself be a mount point, so a ".Trash-1000" in an
// ordinary folder is not taken for a trash folder.
bool IsRecycleBinDir(const UnicodeString& parent, const UnicodeString& name) {
  if (!IsTrashName(name) || !IsHostPath(parent)) return false;
  const UnicodeString p = WithoutTrailingDelim(parent);
  return platform::Mounts()->AtMountPoint(p) != nullptr;
}

bool IsSystemFolder(const UnicodeString& path) {
  const Locations& l = TheLocations();
  const std::u16string_view x = path;
  // Must come before the system list, since a runtime folder such as "/run/user/1000" would
  // otherwise match "/run".
  if (Within(x, u"/tmp") || Within(x, u"/var/tmp") || (!l.runtime.empty() && Within(x, l.runtime))) return false;
  // Inside the user's own home only the configuration and data folders count as system, and a
  // temporary folder placed there is exempt even if it lies within them.
  if (!l.home.empty() && Within(x, l.home)) {
    if (!l.tmpdir.empty() && Within(x, l.tmpdir)) return false;
    return Within(x, l.configHome) || Within(x, l.dataHome);
  }
  // Reached only for paths outside the current user's home, so this catches other users' homes and
  // "/home" itself.
  if (Within(x, u"/home")) return true;
  return InSystemArea(path);
}

// Lacks the exemptions of IsSystemFolder: a runtime folder below "/run" is a system area here.
// "/root" counts unless it is the current user's home.
bool InSystemArea(const UnicodeString& path) {
  const Locations& l = TheLocations();
  const std::u16string_view x = path;
  for (std::u16string_view f : kSystemFolders)
    if (Within(x, f)) return true;
  if (InLibFolder(x)) return true;
  return Within(x, u"/root") && !(l.home == u"/root");
}

// The next folder test reads the environment again. Each dropped set stays in memory, so this
// suits occasional calls.
void ResetSystemFolderLocations() {
  std::lock_guard<std::mutex> g(gLocationsLock);
  if (const Locations* l = gLocations.exchange(nullptr)) Retired().push_back(l);
}

// Returns the length of the text, not the number of replacements. The length never changes, as
// each character is replaced by one.
int32_t ReplaceInvalidFileNameChars(UnicodeString& text, char16_t replacement, bool separatorToo) {
  for (char16_t& c : text)
    if (c == u'\0' || (separatorToo && c == PathDelim)) c = replacement;
  return int32_t(text.size());
}

// Index of the first null character or separator, -1 when there is none. Unlike
// ReplaceInvalidFileNameChars, it always counts the separator as invalid.
int32_t FindInvalidFileNameChar(const UnicodeString& text) {
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == u'\0' || text[i] == PathDelim) return int32_t(i);
  return -1;
}

UnicodeString WindowsDir() { return u"/usr"; }

UnicodeString GetUserFolder() { return TheLocations().home; }

UnicodeString GetUserSubFolder(const UnicodeString& name) { return GetUserFolder() + PathDelim + name; }

UnicodeString GetDownloadsFolder() {
  const UnicodeString home = GetUserFolder();
  UnicodeString d = UserDir("XDG_DOWNLOAD_DIR", home);
  return d.empty() ? home + u"/Downloads" : d;
}

// An entry in user-dirs.dirs wins over the default name; with neither an entry nor a known home
// the result is empty.
UnicodeString GetXdgUserFolder(const char* key, const UnicodeString& defaultName) {
  const UnicodeString home = GetUserFolder();
  UnicodeString d = UserDir(key, home);
  if (!d.empty()) return d;
  return home.empty() ? UnicodeString() : home + PathDelim + defaultName;
}

UnicodeString GetDesktopFolder() {
  const UnicodeString home = GetUserFolder();
  UnicodeString d = UserDir("XDG_DESKTOP_DIR", home);
  return d.empty() ? home + u"/Desktop" : d;
}

UnicodeString ThisPcName(bool parsingName) {
  if (parsingName) return u"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}";
  return platform::FromNativeName(platform::HostName());
}
