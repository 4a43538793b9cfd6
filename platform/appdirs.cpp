/*
 * Works out the user's folders from environment variables, and makes or checks a private folder on
 * disk. The folder functions try ZELKORA_HOME first, then an XDG variable if it is absolute, then
 * a fallback, and only build text. EnsurePrivateFolder does the disk work, and its check comes
 * after the creation, so a new folder and an existing one pass the same test.
 */
#include "platform/appdirs.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/errors.h"
#include "platform/fsutil.h"

namespace platform {

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// Keeps a lone "/": "/a//" becomes "/a", but "/" stays.
std::string WithoutTrailingSlash(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

UnicodeString UserDataFolder() {
  const std::string home = Env("ZELKORA_HOME");
  if (!home.empty()) return FromUtf8(WithoutTrailingSlash(home) + "/data");
  const std::string xdg = Env("XDG_DATA_HOME");
  if (!xdg.empty() && xdg[0] == '/') return FromUtf8(WithoutTrailingSlash(xdg) + "/zelkora");
  return FromUtf8(WithoutTrailingSlash(Env("HOME")) + "/.local/share/zelkora");
}

UnicodeString UserConfigFolder() {
  const std::string home = Env("ZELKORA_HOME");
  if (!home.empty()) return FromUtf8(WithoutTrailingSlash(home) + "/config");
  const std::string xdg = Env("XDG_CONFIG_HOME");
  if (!xdg.empty() && xdg[0] == '/') return FromUtf8(WithoutTrailingSlash(xdg) + "/zelkora");
  return FromUtf8(WithoutTrailingSlash(Env("HOME")) + "/.config/zelkora");
}

UnicodeString UserTempFolder() {
  const std::string home = Env("ZELKORA_HOME");
  if (!home.empty()) return FromUtf8(WithoutTrailingSlash(home) + "/temp");
  // The uid keeps users apart in a shared folder such as /tmp: uid 1000 gets "zelkora-1000".
  const std::string name = "zelkora-" + std::to_string(::getuid());
  const std::string runtime = Env("XDG_RUNTIME_DIR");
  if (!runtime.empty() && runtime[0] == '/') return FromUtf8(WithoutTrailingSlash(runtime) + "/" + name);
  std::string tmp = Env("TMPDIR");
  if (tmp.empty() || tmp[0] != '/') tmp = "/tmp";
  return FromUtf8(WithoutTrailingSlash(tmp) + "/" + name);
}

uint32_t EnsurePrivateFolder(const UnicodeString& path) {
  const std::string p = WithoutTrailingSlash(ToNativeName(path));
  if (p.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return ERROR_PATH_NOT_FOUND;
  }
  const size_t slash = p.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    const uint32_t e = ForceFolders(FromNativeName(p.substr(0, slash)));
    if (e) return e;
  }
  // A folder that is already there is no failure yet; the checks below decide.
  if (::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) return SetLastErrorFromErrno();
  struct stat st{};
  // lstat does not follow a link, so a link to a folder fails S_ISDIR.
  if (::lstat(p.c_str(), &st) != 0) return SetLastErrorFromErrno();
  // Mode 0755 & 077 leaves 055 and is refused; 0700 leaves 0.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return ERROR_ACCESS_DENIED;
  }
  return 0;
}

UnicodeString ExecutablePath() {
  char buf[PATH_MAX + 1];
  // readlink adds no NUL, so n alone ends the text.
  const ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
  if (n <= 0) return {};
  return FromNativeName(std::string(buf, size_t(n)));
}

}  // namespace platform
