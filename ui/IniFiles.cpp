/*
 * Turns INI text into sections of key and value pairs and answers lookups from memory. The
 * constructor decodes the file's bytes and hands them to Parse, while FromText feeds Parse
 * directly. The value readers go through Find, so they share its case-insensitive match and fall
 * back to the caller's default.
 */
#include "ui/IniFiles.h"

#include <fstream>
#include <iterator>

namespace ui {

static UnicodeString DecodeFile(const std::string& bytes) {
  if (bytes.size() >= 2 && uint8_t(bytes[0]) == 0xFF && uint8_t(bytes[1]) == 0xFE)
    return platform::FromUtf16LEBytes(reinterpret_cast<const uint8_t*>(bytes.data()) + 2, bytes.size() - 2);
  if (bytes.size() >= 3 && uint8_t(bytes[0]) == 0xEF && uint8_t(bytes[1]) == 0xBB && uint8_t(bytes[2]) == 0xBF)
    return platform::FromUtf8(std::string_view(bytes).substr(3));
  // Valid UTF-8 reads as UTF-8; anything else as the 8-bit code page.
  UnicodeString u = platform::FromUtf8(bytes);
  // A replacement character in the result is taken as the sign that the bytes were not UTF-8.
  if (u.find(u'\xFFFD') == UnicodeString::npos) return u;
  return platform::AnsiToUnicode(bytes);
}

TMemIniFile::TMemIniFile(const UnicodeString& path) : path_(path) {
  std::ifstream f(platform::ToUtf8(path), std::ios::binary);
  if (!f) return;
  std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  Parse(DecodeFile(bytes));
}

TMemIniFile TMemIniFile::FromText(const UnicodeString& text) {
  TMemIniFile f;
  f.Parse(text);
  return f;
}

void TMemIniFile::Parse(const UnicodeString& text) {
  Section* cur = nullptr;
  size_t pos = 0;
  // After a final line break pos equals text.size(), which reads one more empty line; then pos
  // becomes size + 1 and the loop stops. CR LF likewise yields an empty line that is skipped.
  while (pos <= text.size()) {
    size_t end = text.find_first_of(u"\r\n", pos);
    if (end == UnicodeString::npos) end = text.size();
    UnicodeString line = Trim(std::u16string_view(text).substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line[0] == u';') continue;
    if (line[0] == u'[') {
      size_t close = line.find(u']');
      // A header without its closing bracket runs to the end of the line; in "[Main]" close is 5,
      // so 4 characters are taken from index 1.
      UnicodeString name = Trim(std::u16string_view(line).substr(1, close == UnicodeString::npos ? UnicodeString::npos : close - 1));
      cur = nullptr;
      // A section name met again continues the earlier section, so names in sections_ stay unique.
      for (auto& s : sections_)
        if (SameText(s.name, name)) cur = &s;
      if (!cur) {
        sections_.push_back({name, {}});
        cur = &sections_.back();
      }
      continue;
    }
    // Entries before the first header belong to no section and are dropped.
    if (!cur) continue;
    size_t eq = line.find(u'=');
    if (eq == UnicodeString::npos) continue;
    UnicodeString key = Trim(std::u16string_view(line).substr(0, eq));
    UnicodeString value = Trim(std::u16string_view(line).substr(eq + 1));
    // Trimming came first, so one matching pair of quotes protects the spaces inside it; a lone
    // quote character stays as it is.
    if (value.size() >= 2 && ((value.front() == u'"' && value.back() == u'"') ||
                              (value.front() == u'\'' && value.back() == u'\'')))
      value = value.substr(1, value.size() - 2);
    bool dup = false;
    for (auto& e : cur->entries)
      if (SameText(e.key, key)) dup = true;
    if (!dup) cur->entries.push_back({key, value});
  }
}

const UnicodeString* TMemIniFile::Find(const UnicodeString& section, const UnicodeString& key) const {
  for (auto& s : sections_)
    if (SameText(s.name, section))
      for (auto& e : s.entries)
        if (SameText(e.key, key)) return &e.value;
  return nullptr;
}

UnicodeString TMemIniFile::ReadString(const UnicodeString& section, const UnicodeString& key,
                                      const UnicodeString& def) const {
  const UnicodeString* v = Find(section, key);
  return v ? *v : def;
}
int32_t TMemIniFile::ReadInteger(const UnicodeString& section, const UnicodeString& key, int32_t def) const {
  const UnicodeString* v = Find(section, key);
  int64_t n;
  if (!v || !TryStrToInt64(*v, n)) return def;
  // Only the low 32 bits are kept: 4294967295 comes back as -1.
  return int32_t(n);
}
bool TMemIniFile::ReadBool(const UnicodeString& section, const UnicodeString& key, bool def) const {
  // The default travels as 1 or 0, so text that is no number yields def, and a nonzero result is
  // true.
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}
bool TMemIniFile::SectionExists(const UnicodeString& section) const {
  for (auto& s : sections_)
    if (SameText(s.name, section)) return true;
  return false;
}
bool TMemIniFile::ValueExists(const UnicodeString& section, const UnicodeString& key) const {
  return Find(section, key) != nullptr;
}
std::vector<UnicodeString> TMemIniFile::ReadSections() const {
  std::vector<UnicodeString> r;
  for (auto& s : sections_) r.push_back(s.name);
  return r;
}
std::vector<UnicodeString> TMemIniFile::ReadSection(const UnicodeString& section) const {
  std::vector<UnicodeString> r;
  for (auto& s : sections_)
    if (SameText(s.name, section))
      for (auto& e : s.entries) r.push_back(e.key);
  return r;
}

}  // namespace ui
