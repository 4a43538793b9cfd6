// INI file reader: sections and keys found without regard to letter case.
#pragma once
#include <vector>
#include "platform/text.h"

namespace ui {

// Reads the whole file once (UTF-8, UTF-16 with byte-order mark, or the 8-bit code page);
// a missing file reads as empty. Values are trimmed; the first of duplicate keys wins.
class TMemIniFile {
 public:
  explicit TMemIniFile(const UnicodeString& path);
  // Parses INI text directly (for tests and embedded defaults).
  static TMemIniFile FromText(const UnicodeString& text);
  UnicodeString ReadString(const UnicodeString& section, const UnicodeString& key,
                           const UnicodeString& def) const;
  // Decimal or $/0x hex; a missing, empty or bad value gives def.
  int32_t ReadInteger(const UnicodeString& section, const UnicodeString& key, int32_t def) const;
  bool ReadBool(const UnicodeString& section, const UnicodeString& key, bool def) const;
  bool SectionExists(const UnicodeString& section) const;
  bool ValueExists(const UnicodeString& section, const UnicodeString& key) const;
  std::vector<UnicodeString> ReadSections() const;
  std::vector<UnicodeString> ReadSection(const UnicodeString& section) const;  // key names
  const UnicodeString& FileName() const { return path_; }

 private:
  TMemIniFile() = default;
  void Parse(const UnicodeString& text);
  const UnicodeString* Find(const UnicodeString& section, const UnicodeString& key) const;
  struct Entry {
    UnicodeString key, value;
  };
  struct Section {
    UnicodeString name;
    std::vector<Entry> entries;
  };
  UnicodeString path_;
  std::vector<Section> sections_;
};
using TIniFile = TMemIniFile;

}  // namespace ui
