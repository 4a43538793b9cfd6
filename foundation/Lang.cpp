/*
 * Looks up the program's texts by number, in a loaded .lng file, in the English table compiled
 * into the program, or in the first with the second as fallback. Files pass through ReadFile and
 * ParseLangTable, which accept a file whole or not at all. FindDlls lists the usable files,
 * LoadDll swaps one in as a read-only snapshot, and SetSource picks where Text looks; a file must
 * be loaded before SetSource accepts the file-only mode. The global functions at the end go
 * through the Lang pointer and find no text while it is null.
 */
#include "foundation/Lang.h"

#include <algorithm>

#include "foundation/ExceptionEx.h"
#include "foundation/Logs.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/fsutil.h"
#include "platform/random.h"
#include "platform/regex.h"

// The English language file of the sources, compiled in by the build.
extern const unsigned char kEnglishLangFile[];
extern const size_t kEnglishLangFileSize;

// The global functions use this plain pointer without owning the object, so the object must
// outlive any call to them.
std::atomic<TLang*> Lang{nullptr};

namespace {

const char16_t kSrc[] = u"Lang";

void Warn(int32_t line, const UnicodeString& operation, const UnicodeString& message, const UnicodeString& dump) {
  LogIfPresent(kSrc, line, operation, message, LOG_WARNING, dump);
}

// Strict UTF-8 (no overlongs, no surrogates, at most U+10FFFF) to UTF-16; false on any fault.
bool DecodeUtf8(std::string_view s, UnicodeString& out) {
  out.clear();
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const uint8_t b = uint8_t(s[i]);
    uint32_t cp;
    size_t n;
    // Lead bytes C0 and C1 fall through to the refusal, since they could only start overlong
    // two-byte forms; the longer forms are checked once cp is complete.
    if (b < 0x80) {
      cp = b;
      n = 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
      cp = b & 0x1F;
      n = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      cp = b & 0x0F;
      n = 3;
    } else if (b >= 0xF0 && b <= 0xF4) {
      cp = b & 0x07;
      n = 4;
    } else {
      return false;
    }
    if (i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      const uint8_t c = uint8_t(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Example: E0 80 80 decodes to 0, which is below 0x800 and so overlong.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    // Code points above FFFF need a surrogate pair: U+1F600 less 0x10000 is 0xF600, giving D83D
    // and DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += char16_t(0xD800 + (cp >> 10));
      out += char16_t(0xDC00 + (cp & 0x3FF));
    } else {
      out += char16_t(cp);
    }
    i += n;
  }
  return true;
}

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// Decimal text (an optional minus, digits) that fits 32 bits.
bool TryDecimal(const UnicodeString& s, int32_t& out) {
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && s[i] == u'-') {
    neg = true;
    ++i;
  }
  if (i >= s.size()) return false;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < u'0' || s[i] > u'9') return false;
    v = v * 10 + (s[i] - u'0');
    // Stops before v can overflow. 2147483648 itself still passes here because it is valid after a
    // minus; the check after the sign is applied refuses it without one.
    if (v > 2147483648LL) return false;
  }
  if (neg) v = -v;
  if (v > 2147483647LL || v < -2147483648LL) return false;
  out = int32_t(v);
  return true;
}

// One entry line: id, blanks, the quoted text, blanks, an optional // comment.
bool ParseEntry(const UnicodeString& line, int32_t& id, UnicodeString& text, UnicodeString& reason) {
  size_t i = 0;
  while (i < line.size() && IsBlank(line[i])) ++i;
  const size_t digits = i;
  int64_t v = 0;
  while (i < line.size() && line[i] >= u'0' && line[i] <= u'9' && i - digits < 6) v = v * 10 + (line[i++] - u'0');
  if (i == digits) {
    reason = u"an entry must start with its id";
    return false;
  }
  // The loop above takes at most six digits, which keeps v small. Leading zeros count, so
  // "0000012" is refused although its value is 12.
  if (i < line.size() && line[i] >= u'0' && line[i] <= u'9') {
    reason = u"id out of range";
    return false;
  }
  if (v > kLangMaxId) {
    reason = u"id out of range";
    return false;
  }
  id = int32_t(v);
  const size_t afterId = i;
  while (i < line.size() && IsBlank(line[i])) ++i;
  // At least one blank is required: 12"x" is refused, 12 "x" is accepted.
  if (i == afterId || i >= line.size() || line[i] != u'"') {
    reason = u"the id must be followed by blanks and a quoted text";
    return false;
  }
  ++i;
  text.clear();
  bool closed = false;
  while (i < line.size()) {
    const char16_t c = line[i++];
    if (c == u'"') {
      closed = true;
      break;
    }
    if (c == u'\\') {
      // A backslash at the end of the line leaves closed false, so the line is reported as
      // unterminated.
      if (i >= line.size()) break;
      switch (line[i++]) {
        case u'r': text += u'\r'; break;
        case u'n': text += u'\n'; break;
        case u't': text += u'\t'; break;
        case u'"': text += u'"'; break;
        case u'\\': text += u'\\'; break;
        default: reason = u"bad escape"; return false;
      }
    } else if (c < 0x20 && c != u'\t') {
      reason = u"control character in a text";
      return false;
    } else {
      text += c;
    }
    // Counts decoded UTF-16 units, so an escape such as \n counts as one.
    if (text.size() > kLangMaxTextUnits) {
      reason = u"text longer than 4096 units";
      return false;
    }
  }
  if (!closed) {
    reason = u"unterminated text";
    return false;
  }
  while (i < line.size() && IsBlank(line[i])) ++i;
  if (i < line.size() && !(line.compare(i, 2, u"//") == 0)) {
    reason = u"junk after the text";
    return false;
  }
  return true;
}

bool IsCommentOrBlank(const UnicodeString& trimmed) { return trimmed.empty() || trimmed.compare(0, 2, u"//") == 0; }

UnicodeString Leaf(const UnicodeString& p) {
  const size_t slash = p.rfind(u'/');
  return slash == UnicodeString::npos ? p : p.substr(slash + 1);
}

// A bare name gives "." and "/x" gives "/", so appending "/" and a file name to the result makes a
// usable path.
UnicodeString Parent(const UnicodeString& p) {
  const size_t slash = p.rfind(u'/');
  if (slash == UnicodeString::npos) return u".";
  return slash == 0 ? UnicodeString(u"/") : p.substr(0, slash);
}

// Reads a whole file of at most `limit` bytes; false when it cannot be read or is larger.
bool ReadSmallFile(const UnicodeString& path, size_t limit, std::string& out, bool& tooLarge) {
  // Lets the caller tell an oversized file from one that can't be opened or read, as both return
  // false.
  tooLarge = false;
  platform::File f;
  if (!f.Open(path, platform::FileAccess::Read, platform::FileShare::Read, platform::FileDisposition::OpenExisting))
    return false;
  const int64_t size = f.Size();
  if (size < 0) return false;
  if (uint64_t(size) > limit) {
    tooLarge = true;
    return false;
  }
  out.assign(size_t(size), '\0');
  size_t got = 0;
  while (got < out.size()) {
    uint32_t done = 0;
    if (!f.ReadAt(got, out.data() + got, uint32_t(out.size() - got), done)) return false;
    // The file may have shrunk since its size was taken; the bytes read so far are kept and the
    // buffer is cut to them.
    if (done == 0) break;
    got += done;
  }
  out.resize(got);
  return true;
}

}  // namespace

// Walks the lines through four states: header, BEGIN, entries, END. Entries collect in a local
// table that is moved to `out` only after END, so a failure leaves `out` empty. badLine counts
// from 1 and stays 0 when the whole file is refused for its size.
bool ParseLangTable(std::string_view bytes, TLangTable& out, int32_t& badLine, UnicodeString& reason) {
  out = TLangTable();
  badLine = 0;
  if (bytes.size() > kLangMaxFileBytes) {
    reason = u"file larger than 4 MiB";
    return false;
  }
  // A byte order mark would otherwise become part of the first line and hide the header keyword.
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  TLangTable t;
  enum { kHeader, kBegin, kEntries, kDone } state = kHeader;
  int32_t lineNo = 0;
  size_t pos = 0;
  const auto fail = [&](const UnicodeString& why) {
    badLine = lineNo;
    reason = why;
    return false;
  };
  while (pos < bytes.size()) {
    size_t end = bytes.find('\n', pos);
    // The last line may lack a newline; pos then moves past the end and the loop stops.
    if (end == std::string_view::npos) end = bytes.size();
    std::string_view raw = bytes.substr(pos, end - pos);
    pos = end + 1;
    ++lineNo;
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    if (raw.find('\0') != std::string_view::npos) return fail(u"NUL byte");
    UnicodeString line;
    if (!DecodeUtf8(raw, line)) return fail(u"invalid UTF-8");
    const UnicodeString trimmed = Trim(line);
    switch (state) {
      case kHeader:
        if (IsCommentOrBlank(trimmed)) break;
        if (!SameText(trimmed, u"STRINGTABLE DISCARDABLE") && !SameText(trimmed, u"STRINGTABLE"))
          return fail(u"STRINGTABLE expected");
        state = kBegin;
        break;
      case kBegin:
        if (IsCommentOrBlank(trimmed)) break;
        if (!SameText(trimmed, u"BEGIN")) return fail(u"BEGIN expected");
        state = kEntries;
        break;
      case kEntries: {
        if (IsCommentOrBlank(trimmed)) break;
        if (SameText(trimmed, u"END")) {
          state = kDone;
          break;
        }
        int32_t id = 0;
        UnicodeString text, why;
        if (!ParseEntry(line, id, text, why)) return fail(why);
        // emplace doesn't replace an existing id, so a repeated one refuses the file instead of
        // silently choosing a text.
        if (!t.Texts.emplace(id, std::move(text)).second) return fail(u"duplicate id " + IntToStr(id));
        // Kept in step with Texts, so that ReadFile can name the line of an entry it refuses
        // later.
        t.Lines.emplace(id, lineNo);
        break;
      }
      case kDone:
        if (!IsCommentOrBlank(trimmed)) return fail(u"text after END");
        break;
    }
  }
  if (state != kDone) {
    ++lineNo;
    return fail(u"END missing");
  }
  out = std::move(t);
  return true;
}

// The reverse of the escapes ParseEntry reads, so that a text written by ExportStringTable comes
// back unchanged when parsed.
UnicodeString EscapeLangText(const UnicodeString& text) {
  UnicodeString out;
  out.reserve(text.size() + 8);
  for (char16_t c : text) {
    switch (c) {
      case u'\r': out += u"\\r"; break;
      case u'\n': out += u"\\n"; break;
      case u'\t': out += u"\\t"; break;
      case u'"': out += u"\\\""; break;
      case u'\\': out += u"\\\\"; break;
      default: out += c; break;
    }
  }
  return out;
}

// Parsed once, on the first call; the language makes this initialization thread-safe. If parsing
// fails the table is empty, so ExeHasLanguage is false and lookups find nothing. The reference,
// and pointers from Find, stay valid while the program runs.
const TLangTable& ExeLangTable() {
  static const TLangTable table = [] {
    TLangTable t;
    int32_t line;
    UnicodeString why;
    if (!ParseLangTable(std::string_view(reinterpret_cast<const char*>(kEnglishLangFile), kEnglishLangFileSize), t,
                        line, why))
      return TLangTable();
    return t;
  }();
  return table;
}

// ---------------------------------------------------------------------------------------------
// TLang

TLang::TLang(const UnicodeString& folder, const UnicodeString& applicationId)
    : folder_(folder), appId_(applicationId), loaded_(std::make_shared<const Loaded>()) {
  // loaded_ already holds an empty Loaded, so Current() never returns null even though no table is
  // loaded yet. This call only fills the list; LoadDll has to be called for a table.
  FindDlls();
}

TLang::~TLang() = default;

// The lock covers only the copy of the pointer. The caller's copy keeps its table alive while
// LoadDll swaps in another, so a pointer from Find is good as long as that copy is held.
std::shared_ptr<const TLang::Loaded> TLang::Current() const {
  std::lock_guard<std::mutex> g(loadedLock_);
  return loaded_;
}

// Returns false without touching `text` when the id isn't found or the mode names no source. With
// LANG_SRC_DLL_THEN_EXE, both a missing table and an id missing from it lead on to the compiled-in
// table.
bool TLang::LoadText(int32_t id, UnicodeString& text, bool& fromExe) const {
  const int32_t mode = GetSource();
  if (mode < LANG_SRC_MSGID || mode > LANG_SRC_DLL_THEN_EXE) return false;
  fromExe = false;
  if (mode == LANG_SRC_DLL || mode == LANG_SRC_DLL_THEN_EXE) {
    const auto cur = Current();
    if (cur->Table) {
      // The string belongs to the snapshot in cur, so it is copied out before cur is released.
      if (const UnicodeString* s = cur->Table->Find(id)) {
        text = *s;
        return true;
      }
      if (mode == LANG_SRC_DLL) return false;
    }
  }
  if (mode == LANG_SRC_EXE || mode == LANG_SRC_DLL_THEN_EXE) {
    if (const UnicodeString* s = ExeLangTable().Find(id)) {
      text = *s;
      fromExe = true;
      return true;
    }
  }
  return false;
}

// Shows the id itself in LANG_SRC_MSGID mode: 5 gives "<5>", and parameters are ignored. An id
// without text gives "?5?" or an empty string, depending on ShowMissing(), and sets *found to
// false. *fromExe isn't written in LANG_SRC_MSGID mode, so callers should initialize it.
UnicodeString TLang::Text(int32_t id, const std::vector<UnicodeString>* params, bool* found, bool* fromExe) const {
  if (found) *found = true;
  if (GetSource() == LANG_SRC_MSGID) return u"<" + IntToStr(id) + u">";
  UnicodeString text;
  bool exe = false;
  if (LoadText(id, text, exe)) {
    if (fromExe) *fromExe = exe;
    return params ? ReplaceLangParams(text, *params) : text;
  }
  if (fromExe) *fromExe = exe;
  if (found) *found = false;
  return ShowMissing() ? u"?" + IntToStr(id) + u"?" : UnicodeString();
}

// Refuses a mode that has nothing to serve texts from and then keeps the current one. LANG_SRC_DLL
// therefore needs a successful LoadDll first, while LANG_SRC_DLL_THEN_EXE is content with either
// table.
bool TLang::SetSource(int32_t mode) {
  const bool loaded = Current()->Table != nullptr;
  bool ok;
  switch (mode) {
    case LANG_SRC_MSGID: ok = true; break;
    case LANG_SRC_DLL: ok = loaded; break;
    case LANG_SRC_EXE: ok = ExeHasLanguage(); break;
    case LANG_SRC_DLL_THEN_EXE: ok = loaded || ExeHasLanguage(); break;
    default: ok = false; break;
  }
  if (ok) mode_.store(mode, std::memory_order_release);
  return ok;
}

UnicodeString TLang::SourceName(int32_t mode) {
  switch (mode) {
    case LANG_SRC_NONE: return u"Not defined";
    case LANG_SRC_MSGID: return u"Only MsgId";
    case LANG_SRC_DLL: return u"Only from dll";
    case LANG_SRC_EXE: return u"Only from local resource";
    case LANG_SRC_DLL_THEN_EXE: return u"From local res. if not in dll";
    default: return u"Unknown";
  }
}

bool TLang::IsSourceReady() const {
  switch (GetSource()) {
    case LANG_SRC_MSGID: return true;
    case LANG_SRC_DLL:
    // Stricter than SetSource: the combined mode is ready only with a file loaded, even if the
    // compiled-in table could serve it.
    case LANG_SRC_DLL_THEN_EXE: return Current()->Table != nullptr;
    case LANG_SRC_EXE: return ExeHasLanguage();
    default: return false;
  }
}

// Id 1 must hold the marker and id 2 this application's id, the same test RetriveLangName makes on
// files.
bool TLang::ExeHasLanguage() const {
  const TLangTable& t = ExeLangTable();
  const UnicodeString* marker = t.Find(1);
  const UnicodeString* app = t.Find(2);
  return marker && *marker == u"<LANGUAGE>" && app && *app == appId_;
}

// Returns null for any refusal. A parse error, an oversized file or a bad number is logged with
// `operation` as its source; a file that can't be opened or read returns null without a log entry.
std::shared_ptr<const TLangTable> TLang::ReadFile(const UnicodeString& path, const UnicodeString& operation) {
  std::string bytes;
  bool tooLarge = false;
  if (!ReadSmallFile(path, kLangMaxFileBytes, bytes, tooLarge)) {
    if (tooLarge) Warn(__LINE__, operation, u"Dll langue file rejected", path + u" (line 0): file larger than 4 MiB");
    return nullptr;
  }
  auto t = std::make_shared<TLangTable>();
  int32_t line = 0;
  UnicodeString why;
  if (!ParseLangTable(bytes, *t, line, why)) {
    Warn(__LINE__, operation, u"Dll langue file rejected", path + u" (line " + IntToStr(line) + u"): " + why);
    return nullptr;
  }
  // The code page and the primary language are numbers or the file is refused.
  for (int32_t id : {8, 10}) {
    int32_t v;
    // Ids 8 and 10 may be absent, which the callers handle themselves. When present they are
    // decimal after this check, so later TryDecimal calls on them succeed.
    if (const UnicodeString* s = t->Find(id); s && !TryDecimal(*s, v)) {
      Warn(__LINE__, operation, u"Dll langue file rejected",
           path + u" (line " + IntToStr(t->Lines[id]) + u"): id " + IntToStr(id) + u" is not a decimal number");
      return nullptr;
    }
  }
  return t;
}

namespace {

void ApplyCodePage(int32_t codePage, const UnicodeString& operation, const UnicodeString& path) {
  // 0 means no change, and is also what callers pass when the file has no id 8.
  if (codePage == 0 || codePage == platform::GetACP()) return;
  if (!platform::SetACP(codePage))
    Warn(__LINE__, operation, u"Unsupported code page in Dll langue.", path + u"\r\nCodePage=" + IntToStr(codePage));
}

}  // namespace

// Returns the language name (id 4) of a file meant for this application, or an empty string, which
// makes FindDlls leave the file out. A missing code page (id 8) is only logged.
UnicodeString TLang::RetriveLangName(const UnicodeString& path) {
  static const char16_t kOp[] = u"RetriveLangName";
  const auto t = ReadFile(path, kOp);
  if (!t) return {};
  const UnicodeString* marker = t->Find(1);
  if (!marker || *marker != u"<LANGUAGE>") {
    Warn(__LINE__, kOp, u"Not dll langue file.", path);
    return {};
  }
  const UnicodeString* app = t->Find(2);
  if (!app || *app != appId_) {
    Warn(__LINE__, kOp, u"Dll langue file not for this application.", path);
    return {};
  }
  int32_t codePage = 0;
  if (const UnicodeString* cp = t->Find(8)) TryDecimal(*cp, codePage);
  else Warn(__LINE__, kOp, u"CodePage not found in Dll langue.", path);
  const UnicodeString* name = t->Find(4);
  if (!name) {
    Warn(__LINE__, kOp, u"Dll langue error: language missing.", path);
    return {};
  }
  // Applied last, so a file refused above doesn't change the code page.
  ApplyCodePage(codePage, kOp, path);
  return *name;
}

// Rebuilds the list from the folder; it stays empty when the folder can't be opened. An index is
// just a position in the sorted list, so calling this again can change which file an index given
// to LoadDll means.
void TLang::FindDlls() {
  list_.clear();
  platform::Folder dir;
  if (dir.Open(folder_) != 0) return;
  UnicodeString name;
  platform::FileEntryInfo info;
  std::vector<UnicodeString> names;
  while (dir.Next(name, info)) {
    if (!info.IsRegular || !EndsText(u".lng", name)) continue;
    names.push_back(name);
  }
  for (const UnicodeString& n : names) {
    UnicodeString lang = RetriveLangName(folder_ + u"/" + n);
    if (!lang.empty()) list_.push_back({std::move(lang), n});
  }
  // Files with equal language names keep the order in which the folder listed them.
  std::stable_sort(list_.begin(), list_.end(),
                   [](const Entry& a, const Entry& b) { return CompareText(a.Name, b.Name) < 0; });
}

// Builds the new state aside and swaps it in at the end, so a failure leaves the previous language
// working. The source mode isn't changed; SetSource does that. The marker and application id
// aren't tested again, as only files that passed RetriveLangName are in the list.
bool TLang::LoadDll(int32_t index) {
  static const char16_t kOp[] = u"LoadDll";
  if (index < 0 || index >= DllCount()) return false;
  const UnicodeString path = folder_ + u"/" + list_[size_t(index)].File;
  auto table = ReadFile(path, kOp);
  if (!table) return false;
  auto next = std::make_shared<Loaded>();
  next->Index = index;
  next->File = list_[size_t(index)].File;
  // A file without id 10 keeps the primary language of the one loaded before.
  next->Primary = Current()->Primary;
  int32_t v = 0;
  if (const UnicodeString* cp = table->Find(8)) {
    TryDecimal(*cp, v);
    ApplyCodePage(v, kOp, path);
  } else {
    Warn(__LINE__, kOp, u"CodePage not found in Dll langue!", path);
  }
  if (const UnicodeString* pl = table->Find(10)) {
    if (TryDecimal(*pl, v)) next->Primary = v;
  } else {
    Warn(__LINE__, kOp, u"PrimaryLanguage not found in Dll langue!", path);
  }
  next->Table = std::move(table);
  // Declared outside the locked block so that freeing the previous table, if this was its last
  // owner, happens after the lock is released.
  std::shared_ptr<const Loaded> old;
  {
    std::lock_guard<std::mutex> g(loadedLock_);
    old = std::move(loaded_);
    loaded_ = std::move(next);
  }
  return true;  // the previous table goes when its last reader lets it go
}

// Compares the whole name exactly, extension included.
int32_t TLang::IndexOfDllFile(const UnicodeString& fileName) const {
  for (size_t i = 0; i < list_.size(); ++i)
    if (list_[i].File == fileName) return int32_t(i);
  return -1;
}

int32_t TLang::LoadDllByName(const UnicodeString& fileName) {
  const int32_t i = IndexOfDllFile(fileName);
  if (i < 0 || !LoadDll(i)) return -1;
  return i;
}

UnicodeString TLang::LanguageNameAt(int32_t index) const {
  if (index < 0 || index >= DllCount()) return {};
  return list_[size_t(index)].Name;
}

UnicodeString TLang::DllFileAt(int32_t index) const {
  if (index < 0 || index >= DllCount()) return {};
  const UnicodeString& f = list_[size_t(index)].File;
  const size_t slash = f.rfind(u'/');
  return slash == UnicodeString::npos ? f : f.substr(slash + 1);
}

// This and the next two each take their own snapshot, so calls made around a LoadDll can describe
// different files.
int32_t TLang::DllIndex() const { return Current()->Index; }

UnicodeString TLang::LoadedDllFile() const { return Current()->File; }

int32_t TLang::PrimaryLanguage() const { return Current()->Primary; }

// Asks the loaded file's table if there is one, else the compiled-in table, whatever the source
// mode is. An empty text counts as absent.
bool TLang::HasText(int32_t id) const {
  const auto cur = Current();
  const TLangTable& t = cur->Table ? *cur->Table : ExeLangTable();
  const UnicodeString* s = t.Find(id);
  return s && !s->empty();
}

// Compares text 5 with the wanted version by number, major first: 1.10 is at least 1.9, and 2.0 is
// too because its major already decides. A text without a version counts as 0.0. In LANG_SRC_MSGID
// mode Text(5) would be only "<5>", hence the early true.
bool TLang::IsDllVersionAtLeast(const UnicodeString& version) const {
  if (GetSource() == LANG_SRC_MSGID) return true;
  static const platform::RegEx re(u"([0-9]+).([0-9]+).*");
  const auto numbers = [](const UnicodeString& s, int64_t& major, int64_t& minor) {
    major = minor = 0;
    platform::RegExMatch m;
    if (!re.Search(s, m)) return;
    major = StrToInt64Def(m.Group(s, 1), 0);
    minor = StrToInt64Def(m.Group(s, 2), 0);
  };
  int64_t wantMajor, wantMinor, haveMajor, haveMinor;
  numbers(version, wantMajor, wantMinor);
  numbers(Text(5), haveMajor, haveMinor);
  if (haveMajor != wantMajor) return haveMajor > wantMajor;
  return haveMinor >= wantMinor;
}

// Writes the texts of the current source in the form ParseLangTable reads. Parameters aren't
// filled in, so placeholders such as %0% are kept.
bool TLang::ExportStringTable(const UnicodeString& path) const {
  std::string out;
  const auto line = [&](const UnicodeString& s) { out += platform::ToUtf8(s) + "\r\n"; };
  line(u"STRINGTABLE DISCARDABLE");
  line(u"BEGIN");
  const bool exeOnly = GetSource() == LANG_SRC_EXE;
  for (int32_t id = 0; id <= kLangMaxId; ++id) {
    bool found = false, fromExe = false;
    const UnicodeString text = Text(id, nullptr, &found, &fromExe);
    if (!found) continue;
    const UnicodeString quoted = u"\t\t\"" + EscapeLangText(text) + u"\"";
    // In the combined mode a text that came from the compiled-in table is missing from the loaded
    // file, so it is marked for the translator; ParseEntry accepts the mark as a comment. In
    // LANG_SRC_EXE mode every text comes from there and the mark would say nothing.
    if (exeOnly || !fromExe) line(u"\t" + IntToStr(id) + quoted);
    else line(IntToStr(id) + quoted + u"\t//*****TO TRANSLATE*****");
  }
  line(u"END");

  // A complete file beside the target, then put in its place.
  platform::File f;
  UnicodeString temp;
  for (int attempt = 0; attempt < 100 && !f.IsOpen(); ++attempt) {
    temp = Parent(path) + u"/." + Leaf(path) + u".export-" + IntToStr(platform::Random(1000000));
    // CreateNew never opens a file that already exists. Only such a clash is worth another random
    // name; a different error would repeat, so it ends the export.
    if (!f.Open(temp, platform::FileAccess::Write, platform::FileShare::None, platform::FileDisposition::CreateNew) &&
        platform::GetLastError() != platform::ERROR_FILE_EXISTS)
      return false;
  }
  if (!f.IsOpen()) return false;
  size_t written = 0;
  bool ok = true;
  while (ok && written < out.size()) {
    uint32_t done = 0;
    // Writes at most 1 MiB at a time. A write that reports success but stores nothing counts as a
    // failure, or the loop would never end.
    ok = f.WriteAt(written, out.data() + written, uint32_t(std::min<size_t>(out.size() - written, 1u << 20)), done) &&
         done > 0;
    written += done;
  }
  // Close comes first in the expression so that it runs even after a failed write; the file must
  // be closed before it is removed or replaced.
  ok = f.Close() && ok;
  if (!ok) {
    platform::RemoveFile(temp);
    return false;
  }
  return platform::ReplaceFileDurably(temp, path) == 0;
}

// ---------------------------------------------------------------------------------------------
// Global text functions

UnicodeString ReplaceLangParams(const UnicodeString& text, const std::vector<UnicodeString>& params) {
  UnicodeString s = text;
  // Placeholders count from 0: "%0% of %1%" with {"3", "10"} gives "3 of 10". Each pass covers the
  // whole string, so a "%1%" inside params[0] is replaced as well. Placeholders without a
  // parameter stay as they are.
  for (size_t i = 0; i < params.size(); ++i) s = StringReplaceAll(s, u"%" + IntToStr(int64_t(i)) + u"%", params[i]);
  return s;
}

UnicodeString ReplaceLangParamsP(const UnicodeString& text, const UnicodeString& p0) {
  return ReplaceLangParams(text, {p0});
}

UnicodeString ReplaceLangParamsP2(const UnicodeString& text, const UnicodeString& p0, const UnicodeString& p1) {
  return ReplaceLangParams(text, {p0, p1});
}

UnicodeString LangText(int32_t id) {
  const TLang* l = Lang.load(std::memory_order_acquire);
  return l ? l->Text(id) : UnicodeString();
}

UnicodeString LangTextL(int32_t id, const std::vector<UnicodeString>& params) {
  const TLang* l = Lang.load(std::memory_order_acquire);
  return l ? l->Text(id, &params) : UnicodeString();
}

UnicodeString LangTextP(int32_t id, const UnicodeString& p0) { return LangTextL(id, {p0}); }

UnicodeString LangTextP2(int32_t id, const UnicodeString& p0, const UnicodeString& p1) {
  return LangTextL(id, {p0, p1});
}

// Gives def for text that isn't plain decimal, which covers a null Lang, a missing id ("" or
// "?7?") and the "<7>" of LANG_SRC_MSGID mode.
int32_t LangInt(int32_t id, int32_t def) {
  int32_t v;
  return TryDecimal(LangText(id), v) ? v : def;
}

bool LangTextExists(int32_t id) {
  const TLang* l = Lang.load(std::memory_order_acquire);
  return l && l->HasText(id);
}

// The result has no extension, while LoadDllByName compares full file names, so ".lng" has to be
// added before the two are used together.
UnicodeString DefaultLangDll(int32_t primaryLanguage) {
  switch (primaryLanguage) {
    case 7: return u"LangDE";
    case 10: return u"LangES";
    case 12: return u"LangFR";
    case 16: return u"LangIT";
    case 17: return u"LangJP";
    case 18: return u"LangKO";
    case 19: return u"LangNL";
    case 21: return u"LangPL";
    case 22: return u"LangPT";
    case 25: return u"LangRU";
    default: return u"LangEN";
  }
}
