#include "platform/appdirs.h"

#include <cstdlib>
#include <string>

namespace platform {

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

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

}  // namespace platform
