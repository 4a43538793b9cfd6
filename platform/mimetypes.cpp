/*
 * Turns the shared MIME database's glob files into a map from file extension to a coarse kind
 * word. The default list puts the user's folder ahead of the system ones, and the loader keeps
 * that ranking. Each file is first settled on its own by weight, then merged into the result
 * without displacing earlier files. Nothing is cached between calls, so every load reads its files
 * afresh.
 */
#include "platform/mimetypes.h"

#include <cstdlib>
#include <fstream>
#include <string>

namespace platform {

namespace {

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  // A variable that is set but empty counts as unset.
  return v && *v ? std::string(v) : fallback;
}

bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

}  // namespace

std::vector<UnicodeString> DefaultMimeGlobFiles() {
  std::vector<UnicodeString> out;
  const char* home = std::getenv("HOME");
  const std::string dataHome = EnvOr("XDG_DATA_HOME", home && *home ? std::string(home) + "/.local/share" : "");
  if (!dataHome.empty()) out.push_back(FromUtf8(dataHome + "/mime/globs2"));
  const std::string dirs = EnvOr("XDG_DATA_DIRS", "/usr/local/share:/usr/share");
  size_t start = 0;
  // The bound includes dirs.size(), where the last pass finds an empty piece or ends the loop by
  // moving start past it. Empty pieces add nothing: "/a::/b" yields two files.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    if (end > start) out.push_back(FromUtf8(dirs.substr(start, end - start) + "/mime/globs2"));
    start = end + 1;
  }
  return out;
}

UnicodeString PerceivedTypeOfMime(std::string_view mime) {
  if (StartsWith(mime, "image/")) return u"image";
  if (StartsWith(mime, "video/")) return u"video";
  if (StartsWith(mime, "audio/")) return u"audio";
  if (StartsWith(mime, "text/")) return u"text";
  if (mime == "application/pdf" || mime == "application/rtf" || mime == "application/msword" ||
      mime == "application/vnd.ms-excel" || mime == "application/vnd.ms-powerpoint" ||
      StartsWith(mime, "application/vnd.openxmlformats-officedocument.") ||
      StartsWith(mime, "application/vnd.oasis.opendocument."))
    return u"document";
  return {};
}

std::unordered_map<UnicodeString, UnicodeString> LoadPerceivedTypes(const std::vector<UnicodeString>& globFiles) {
  std::unordered_map<UnicodeString, UnicodeString> out;
  for (const UnicodeString& file : globFiles) {
    std::ifstream in(ToUtf8(file));
    if (!in) continue;
    std::unordered_map<UnicodeString, std::pair<long, UnicodeString>> best;
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      const size_t c1 = line.find(':');
      if (c1 == std::string::npos) continue;
      const size_t c2 = line.find(':', c1 + 1);
      if (c2 == std::string::npos) continue;
      const size_t c3 = line.find(':', c2 + 1);
      const std::string weightText = line.substr(0, c1);
      const std::string mime = line.substr(c1 + 1, c2 - c1 - 1);
      const std::string glob = line.substr(c2 + 1, c3 == std::string::npos ? std::string::npos : c3 - c2 - 1);
      const std::string flags = c3 == std::string::npos ? std::string() : line.substr(c3 + 1);
      char* end = nullptr;
      const long weight = std::strtol(weightText.c_str(), &end, 10);
      if (weightText.empty() || *end != '\0') continue;
      // The shortest glob accepted is "*.c", three characters.
      if (glob.size() < 3 || glob[0] != '*' || glob[1] != '.') continue;
      const std::string ext = glob.substr(1);
      // The search starts after the leading dot, so "*.tar.gz" is dropped for its second dot.
      if (ext.find_first_of("*?[]./", 1) != std::string::npos) continue;
      std::string lower = ext;
      for (char& ch : lower)
        if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
      // A case-sensitive glob with capitals names another type than its lower-case form.
      if (flags.find("cs") != std::string::npos && lower != ext) continue;
      const UnicodeString key = FromUtf8(lower);
      auto it = best.find(key);
      if (it == best.end() || weight > it->second.first)
        best[key] = {weight, PerceivedTypeOfMime(mime)};
    }
    // An extension without a perceived word still takes its place here, so a later file cannot
    // give it one. Erasing such entries before this merge would break the file order.
    for (auto& [key, value] : best)
      if (!out.count(key)) out.emplace(key, value.second);
  }
  // Types without a perceived word answer nothing.
  for (auto it = out.begin(); it != out.end();)
    it = it->second.empty() ? out.erase(it) : std::next(it);
  return out;
}

}  // namespace platform
