// Language texts by number: the program's own English table and the language files of the
// language folder. With no language object every text is empty.
//
// A language file is UTF-8 text (an optional byte-order mark), one string table:
//   STRINGTABLE DISCARDABLE
//   BEGIN
//   <tab>id<tab><tab>"text"            (a trailing // comment is ignored)
//   END
// Inside the quotes \r \n \t \" \\ are escapes. Blank lines and whole-line // comments are
// allowed. Ids run from 0 to 64,999, a text holds at most 4,096 UTF-16 units, a file at most
// 4 MiB. Anything else rejects the whole file. ExportStringTable writes this very format.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>
#include "platform/text.h"

// The end of every language file name: "Lang" + code + this.
constexpr const char16_t* kLangFileSuffix = u"x64.lng";
constexpr int32_t kLangMaxId = 64999;
constexpr size_t kLangMaxTextUnits = 4096;
constexpr size_t kLangMaxFileBytes = 4u << 20;

// An immutable table of texts by id.
struct TLangTable {
  std::unordered_map<int32_t, UnicodeString> Texts;
  // The line of every id in its file (for the checks of the loader).
  std::unordered_map<int32_t, int32_t> Lines;
  const UnicodeString* Find(int32_t id) const {
    auto it = Texts.find(id);
    return it == Texts.end() ? nullptr : &it->second;
  }
};

// Parses the bytes of a language file. False with the line (1-based; 0 for the file as a whole)
// and the reason when the file is rejected; `out` is then left empty.
bool ParseLangTable(std::string_view bytes, TLangTable& out, int32_t& badLine, UnicodeString& reason);
// The text as it stands between the quotes of a language file (\r \n \t \" \\ escaped).
UnicodeString EscapeLangText(const UnicodeString& text);

// The program's own table, built from the English language file of the sources.
const TLangTable& ExeLangTable();

// Text source modes.
enum : int32_t { LANG_SRC_NONE = 0, LANG_SRC_MSGID = 1, LANG_SRC_DLL = 2, LANG_SRC_EXE = 3, LANG_SRC_DLL_THEN_EXE = 4 };

class TLang {
 public:
  // Lists the language files of `folder` (FindDlls).
  TLang(const UnicodeString& folder, const UnicodeString& applicationId);
  ~TLang();
  TLang(const TLang&) = delete;
  TLang& operator=(const TLang&) = delete;

  // The text of `id` from the current source, parameters applied; `found` false (and the text
  // empty, or ?id? with the show-missing flag) when no table has it. `fromExe` tells that the
  // text came from the program's own table.
  UnicodeString Text(int32_t id, const std::vector<UnicodeString>* params = nullptr, bool* found = nullptr,
                     bool* fromExe = nullptr) const;
  bool LoadText(int32_t id, UnicodeString& text, bool& fromExe) const;

  bool SetSource(int32_t mode);
  int32_t GetSource() const { return mode_.load(std::memory_order_acquire); }
  static UnicodeString SourceName(int32_t mode);
  bool IsSourceReady() const;
  bool ExeHasLanguage() const;

  void SetShowMissing(bool on) { showMissing_.store(on, std::memory_order_release); }
  bool ShowMissing() const { return showMissing_.load(std::memory_order_acquire); }

  // Rebuilds the list of acceptable language files, sorted by language name (case ignored).
  void FindDlls();
  // The language name of an acceptable language file, or "".
  UnicodeString RetriveLangName(const UnicodeString& path);
  // Loads the file of list entry `index`; false (nothing changed) when it cannot be loaded.
  bool LoadDll(int32_t index);
  int32_t LoadDllByName(const UnicodeString& fileName);
  int32_t IndexOfDllFile(const UnicodeString& fileName) const;
  int32_t DllCount() const { return int32_t(list_.size()); }
  UnicodeString LanguageNameAt(int32_t index) const;
  // The file name of list entry `index` ("" outside the list).
  UnicodeString DllFileAt(int32_t index) const;
  int32_t DllIndex() const;
  UnicodeString LoadedDllFile() const;
  int32_t PrimaryLanguage() const;
  // Whether the loaded language file (or, with none, the program's own table) has a non-empty
  // text for `id`.
  bool HasText(int32_t id) const;
  bool IsDllVersionAtLeast(const UnicodeString& version) const;
  // Writes every text of the current source as a language file for translators. The file is
  // replaced only once it is complete.
  bool ExportStringTable(const UnicodeString& path) const;

  const UnicodeString& Folder() const { return folder_; }
  const UnicodeString& ApplicationId() const { return appId_; }

 private:
  struct Loaded {
    std::shared_ptr<const TLangTable> Table;
    int32_t Index = -1;
    UnicodeString File;
    int32_t Primary = 0;
  };
  struct Entry {
    UnicodeString Name;
    UnicodeString File;
  };
  std::shared_ptr<const Loaded> Current() const;
  // Reads and parses a language file; null (a Warning logged for a rejected file) on failure.
  std::shared_ptr<const TLangTable> ReadFile(const UnicodeString& path, const UnicodeString& operation);

  UnicodeString folder_;
  UnicodeString appId_;
  std::vector<Entry> list_;
  std::atomic<int32_t> mode_{LANG_SRC_NONE};
  std::atomic<bool> showMissing_{false};
  mutable std::mutex loadedLock_;
  std::shared_ptr<const Loaded> loaded_;
};

// The one language object: null before the start-up makes it and after the main window frees it.
extern std::atomic<TLang*> Lang;

UnicodeString LangText(int32_t id);
UnicodeString LangTextP(int32_t id, const UnicodeString& p0);
UnicodeString LangTextP2(int32_t id, const UnicodeString& p0, const UnicodeString& p1);
UnicodeString LangTextL(int32_t id, const std::vector<UnicodeString>& params);
// The text read as a decimal integer; `def` when it is not one.
int32_t LangInt(int32_t id, int32_t def);
bool LangTextExists(int32_t id);

// Replaces "%0%", "%1%", ... in index order (a parameter's own placeholders are replaced when
// the loop reaches them).
UnicodeString ReplaceLangParams(const UnicodeString& text, const std::vector<UnicodeString>& params);
UnicodeString ReplaceLangParamsP(const UnicodeString& text, const UnicodeString& p0);
UnicodeString ReplaceLangParamsP2(const UnicodeString& text, const UnicodeString& p0, const UnicodeString& p1);

// Default base name of the language setting "LangDll" for a primary language identifier
// ("LangEN" for any language without a library of its own).
UnicodeString DefaultLangDll(int32_t primaryLanguage);
