/*
 * Tests the language layer: the parser of STRINGTABLE text, the built-in English table, and TLang,
 * which lists a folder's language files, loads one and answers text requests according to a source
 * mode. The helpers compose file bytes from id and text pairs, the fixture writes them to a fresh
 * folder, and each TLang is built after its files are in place. The free functions such as
 * LangText reach the object through the shared pointer Lang, so a test stores its local TLang
 * there before calling them. Log text is checked where a file is refused or loaded with a warning.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "foundation/Lang.h"
#include "foundation/Logs.h"
#include "platform/text.h"
#include "tests/common/test_env.h"

namespace fs = std::filesystem;

namespace {

// The application mark handed to TLang. It has to equal the text of id 2 in a file: Header writes
// the same mark, and the listing test shows a file with another mark being left out.
const char16_t kApp[] = u"<Zelkora>";

// A language file's text from (id, escaped text) entries.
std::string LangFile(const std::vector<std::pair<int, std::string>>& entries) {
  // Two fixed lines come before the entries, so entry n, counted from 1, stands on line n + 2. The
  // line numbers expected in the rejection test rest on this.
  std::string s = "STRINGTABLE DISCARDABLE\r\nBEGIN\r\n";
  // The text goes between the quotes unchanged, so a caller passes it already escaped and can also
  // pass a broken escape or invalid bytes on purpose.
  for (const auto& [id, text] : entries) s += "\t" + std::to_string(id) + "\t\t\"" + text + "\"\r\n";
  return s + "END\r\n";
}

std::vector<std::pair<int, std::string>> Header(const std::string& name, const std::string& cp = "1252",
                                                const std::string& primary = "12") {
  return {{1, "<LANGUAGE>"}, {2, "<Zelkora>"}, {4, name}, {5, "12.003"}, {8, cp}, {10, primary}};
}

// Appends without looking for an id that is already there; the duplicate id case depends on that.
std::vector<std::pair<int, std::string>> With(std::vector<std::pair<int, std::string>> v,
                                              const std::vector<std::pair<int, std::string>>& more) {
  v.insert(v.end(), more.begin(), more.end());
  return v;
}

// Loading a language can change the code page of the text layer, which outlives the TLang. The
// value is taken when the fixture is constructed, before SetUp, and put back when the fixture is
// destroyed, after TearDown, so one test's code page does not reach the next.
struct AcpGuard {
  int old = platform::GetACP();
  ~AcpGuard() { platform::SetACP(old); }
};

class LangTest : public ztest::WithPlainLog {
 protected:
  void SetUp() override {
    WithPlainLog::SetUp();
    folder = tmp() / "lang";
    fs::create_directories(folder);
  }
  void TearDown() override {
    // The stored pointer refers to a TLang local to the test body, which is gone by now. Without
    // the reset, a later call of LangText would follow a dangling pointer.
    Lang.store(nullptr);
    WithPlainLog::TearDown();
  }
  // Writes the bytes as given. Tests also call it after the listing, to change a file that TLang
  // already knows.
  void Write(const std::string& name, const std::string& bytes) { ztest::WriteFileBytes(folder / name, bytes); }
  UnicodeString Folder() const { return platform::FromUtf8(folder.string()); }
  fs::path folder;
  AcpGuard acp;
};

}  // namespace

TEST(LangTable, EnglishTableIsCompleteForTheFixedIds) {
  const TLangTable& t = ExeLangTable();
  // Stops the test here when the table is empty, because the lines below dereference the results
  // of Find, which are null for an absent id.
  ASSERT_FALSE(t.Texts.empty()) << "the English language file of the sources did not parse";
  // The expected texts are in their unescaped form: id 11956 holds a real carriage return and line
  // feed, while its placeholder %0% stays as it is until parameters are applied.
  const std::map<int, UnicodeString> fixed = {
      {1, u"<LANGUAGE>"}, {2, u"<Zelkora>"}, {4, u"English"}, {5, u"12.003"}, {6, u"0"}, {7, u"2025/07/06"},
      {8, u"1252"},       {10, u"9"},        {51, u"/demonstration.html"}, {53, u"/help.html"}, {104, u"Help"},
      {105, u"Tips"},     {120, u"Yes"},     {121, u"No"},  {122, u"Stop"}, {123, u"OK"}, {124, u"Cancel"},
      {125, u"Retry"},    {126, u"Ignore"},  {213, u":"},   {11870, u"The port must be a number from 1 to 65535."},
      {11956, u"You are currently testing an old version of\r\n%0%."}};
  for (const auto& [id, text] : fixed) {
    ASSERT_NE(t.Find(id), nullptr) << id;
    EXPECT_EQ(*t.Find(id), text) << id;
  }
  for (int id = 250; id <= 257; ++id) EXPECT_EQ(*t.Find(id), u"0");
  EXPECT_EQ(t.Find(50), nullptr);
  // The hint of the archive search ends with an ellipsis and a closing parenthesis.
  const UnicodeString s = *t.Find(10909);
  // With fewer than two units, size() - 2 would wrap round to a huge position and substr would
  // throw instead of giving a readable failure.
  ASSERT_GE(s.size(), 2u);
  EXPECT_EQ(s.substr(s.size() - 2), u"\u2026)");
}

TEST(LangTable, ParserAcceptsItsFormatAndEscapes) {
  // One input gathers the freedoms of the format: a byte order mark, a comment before the header,
  // an empty line, lines ending in CRLF or LF alone, tabs, blanks or nothing before the id, and a
  // comment after the closing quote. The doubled backslashes are C++ escaping, so the file itself
  // holds a backslash followed by r, n, t or a quote.
  const std::string text = "\xEF\xBB\xBF// comment\r\nSTRINGTABLE DISCARDABLE\r\nBEGIN\r\n\r\n"
                           "\t10\t\t\"a\\r\\nb\\t\\\"q\\\" \\\\ end\"\r\n"
                           "11\t\t\"untranslated\"\t//*****TO TRANSLATE*****\n"
                           "  12 \"\"\r\n"
                           "\t13\t\t\"caf\xC3\xA9 \xE2\x80\xA6\"\r\nEND\r\n";
  TLangTable t;
  int32_t line = -1;
  UnicodeString why;
  ASSERT_TRUE(ParseLangTable(text, t, line, why)) << platform::ToUtf8(why) << " at " << line;
  EXPECT_EQ(*t.Find(10), u"a\r\nb\t\"q\" \\ end");
  EXPECT_EQ(*t.Find(11), u"untranslated");
  EXPECT_EQ(*t.Find(12), u"");
  EXPECT_EQ(*t.Find(13), u"caf\u00E9 \u2026");
  // Escaping is the inverse of what the parser did for id 10: the text parsed above turns back
  // into the characters that stood between its quotes.
  EXPECT_EQ(EscapeLangText(u"a\r\nb\t\"q\" \\ end"), u"a\\r\\nb\\t\\\"q\\\" \\\\ end");
}

TEST(LangTable, ParserRejectsWithTheLine) {
  const std::string head = "STRINGTABLE DISCARDABLE\r\nBEGIN\r\n\t1\t\t\"ok\"\r\n";
  struct Case {
    std::string name, body;
    int line;
  } cases[] = {
      {"no quotes", "\t2\t\tbare\r\nEND\r\n", 4},
      {"bad escape", "\t2\t\t\"a\\q\"\r\nEND\r\n", 4},
      {"ends in escaped quote", "\t2\t\t\"abc\\\"\r\nEND\r\n", 4},
      {"invalid UTF-8", "\t2\t\t\"\xC3\x28\"\r\nEND\r\n", 4},
      {"overlong UTF-8", "\t2\t\t\"\xC0\xAF\"\r\nEND\r\n", 4},
      {"NUL byte", "\t2\t\t\"a" + std::string(1, '\0') + "b\"\r\nEND\r\n", 4},
      {"duplicate id", "\t3\t\t\"x\"\r\n\t1\t\t\"again\"\r\nEND\r\n", 5},
      {"id too large", "\t65000\t\t\"x\"\r\nEND\r\n", 4},
      {"junk after text", "\t2\t\t\"x\" y\r\nEND\r\n", 4},
      {"text too long", "\t2\t\t\"" + std::string(4097, 'a') + "\"\r\nEND\r\n", 4},
      {"missing END", "\t2\t\t\"x\"\r\n", 5},
      {"text after END", "END\r\nmore\r\n", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TLangTable t;
    int32_t line = -1;
    UnicodeString why;
    EXPECT_FALSE(ParseLangTable(head + c.body, t, line, why));
    EXPECT_EQ(line, c.line);
    EXPECT_FALSE(why.empty());
    // Id 1 from the head was valid, yet the table has to be empty: a failed parse hands out no
    // partial result.
    EXPECT_TRUE(t.Texts.empty());
  }
  // 4,096 units is the limit itself; a four-byte character counts two units.
  TLangTable t;
  int32_t line;
  UnicodeString why;
  EXPECT_TRUE(ParseLangTable(head + "\t2\t\t\"" + std::string(4096, 'a') + "\"\r\nEND\r\n", t, line, why));
  std::string pairs;
  // 2,049 characters of two units each make 4,098 units, two over the limit, although the
  // character count is far below 4,096. This shows that the limit counts UTF-16 units.
  for (int i = 0; i < 2049; ++i) pairs += "\xF0\x9F\x98\x80";
  EXPECT_FALSE(ParseLangTable(head + "\t2\t\t\"" + pairs + "\"\r\nEND\r\n", t, line, why));
}

TEST_F(LangTest, SourceModesTable) {
  // The literal is split after \xA7 because a hexadecimal escape takes in every hex digit that
  // follows, and the a of "ais" would become part of it.
  Write("LangFRx64.lng", LangFile(With(Header("Fran\xC3\xA7" "ais"), {{10500, "Recherche %0% de %1%"}})));
  TLang lang(Folder(), kApp);
  Lang.store(&lang);
  ASSERT_EQ(lang.DllCount(), 1);
  EXPECT_EQ(lang.LanguageNameAt(0), u"Fran\u00E7ais");
  EXPECT_EQ(lang.GetSource(), LANG_SRC_NONE);
  // The order matters: a mode that reads the loaded file is refused until LoadDll has succeeded.
  // The refused calls leave the source at none, so LangText gives an empty text.
  EXPECT_FALSE(lang.SetSource(LANG_SRC_DLL)) << "no file loaded yet";
  EXPECT_FALSE(lang.SetSource(7));
  EXPECT_EQ(LangText(10500), u"");
  ASSERT_TRUE(lang.LoadDll(0));
  EXPECT_EQ(lang.PrimaryLanguage(), 12);

  struct Case {
    int32_t mode;
    int32_t id;
    UnicodeString expected;
    bool found;
  } cases[] = {
      {LANG_SRC_MSGID, 10500, u"<10500>", true},
      {LANG_SRC_MSGID, 1, u"<1>", true},
      {LANG_SRC_DLL, 10500, u"Recherche a de b", true},
      {LANG_SRC_DLL, 11000, u"", false},  // the file lacks it; the own table is not asked
      {LANG_SRC_EXE, 10500, u"Search for identical files", true},
      {LANG_SRC_EXE, 4, u"English", true},
      {LANG_SRC_DLL_THEN_EXE, 10500, u"Recherche a de b", true},
      {LANG_SRC_DLL_THEN_EXE, 11000, u"Places", true},
      {LANG_SRC_DLL_THEN_EXE, 12345, u"", false},
  };
  // Each mode is set on the same object with the same two parameters. For id 10500 the file's
  // "Recherche %0% de %1%" becomes "Recherche a de b", while the message id mode gives "<10500>"
  // without looking at either table.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " id " << c.id);
    ASSERT_TRUE(lang.SetSource(c.mode));
    EXPECT_TRUE(lang.IsSourceReady());
    // Starts as the opposite of the expected value, so the check below passes only if Text really
    // wrote the flag.
    bool found = !c.found;
    const std::vector<UnicodeString> params = {u"a", u"b"};
    EXPECT_EQ(lang.Text(c.id, &params, &found), c.expected);
    EXPECT_EQ(found, c.found);
  }
  // The last table case left the object in the combined mode, so the mode is set again before the
  // call through the free function.
  lang.SetSource(LANG_SRC_MSGID);
  EXPECT_EQ(LangTextP(10500, u"x"), u"<10500>") << "mode 1 applies no parameters";
  EXPECT_EQ(TLang::SourceName(4), u"From local res. if not in dll");
  EXPECT_EQ(TLang::SourceName(9), u"Unknown");
}

TEST_F(LangTest, ShowMissingParametersAndIntegers) {
  // The placeholders stand in reverse order, so a mix-up of parameter index and position in the
  // text would show. Ids 251 and 252 give one number and one text that is not a number, and 12014
  // is present but empty.
  Write("LangDEx64.lng", LangFile(With(Header("Deutsch"), {{10500, "%1% of %0%"}, {251, "3"}, {252, "x"},
                                                           {12014, ""}})));
  TLang lang(Folder(), kApp);
  Lang.store(&lang);
  ASSERT_EQ(lang.LoadDllByName(u"LangDEx64.lng"), 0);
  EXPECT_EQ(lang.LoadedDllFile(), u"LangDEx64.lng");
  ASSERT_TRUE(lang.SetSource(LANG_SRC_DLL_THEN_EXE));
  EXPECT_EQ(LangText(12345), u"");
  // A missing id gives an empty text by default. With this switch on, the same id comes back
  // between question marks, which makes the gap visible on screen.
  lang.SetShowMissing(true);
  EXPECT_EQ(LangText(12345), u"?12345?");
  EXPECT_EQ(LangTextP2(10500, u"3", u"7"), u"7 of 3");
  // A first parameter holding "%1%" has it replaced when the loop reaches index 1.
  EXPECT_EQ(LangTextP2(10500, u"<%1%>", u"7"), u"7 of <7>");
  // Every occurrence of a placeholder is replaced, and one without a matching parameter stays: two
  // parameters cover %0% and %1%, so %2% is left in the text.
  EXPECT_EQ(ReplaceLangParams(u"%0%%0%%2%", {u"a", u"b"}), u"aa%2%");
  EXPECT_EQ(LangInt(251, -1), 3);
  // The text "x" is found but is no number, so the caller's default comes back.
  EXPECT_EQ(LangInt(252, -1), -1);
  EXPECT_EQ(LangInt(250, -1), 0) << "the own table gives the ids the file lacks";
  // Exists asks the loaded file only, and only for a non-empty text.
  EXPECT_TRUE(LangTextExists(10500));
  EXPECT_FALSE(LangTextExists(12014));
  EXPECT_FALSE(LangTextExists(11000));
  // The loaded file says 12.003. The parts compare as numbers, so 12.3 equals it, although it
  // would be greater as plain text; 12.004 is greater, and 11.9 is lower because the first part
  // decides.
  EXPECT_TRUE(lang.IsDllVersionAtLeast(u"12.3"));
  EXPECT_TRUE(lang.IsDllVersionAtLeast(u"11.9"));
  EXPECT_FALSE(lang.IsDllVersionAtLeast(u"12.004"));
  EXPECT_FALSE(lang.IsDllVersionAtLeast(u"13.0"));
  // With no object stored, the free functions answer with an empty text or false instead of
  // failing, so they can be called before a TLang exists and after it is gone.
  Lang.store(nullptr);
  EXPECT_EQ(LangText(10500), u"");
  EXPECT_FALSE(LangTextExists(10500));
}

TEST_F(LangTest, ListingLoadingAndTheirLimits) {
  Write("LangFRx64.lng", LangFile(Header("fran\xC3\xA7" "ais")));
  Write("LangDEx64.lng", LangFile(Header("Deutsch", "1252", "7")));
  // This file and the next are well formed, but one carries another application's mark and the
  // other lacks id 4, the language name. Neither is listed, and each leaves its own log message.
  Write("LangNLx64.lng", LangFile({{1, "<LANGUAGE>"}, {2, "<Other>"}, {4, "Nederlands"}}));
  Write("LangPLx64.lng", LangFile({{1, "<LANGUAGE>"}, {2, "<Zelkora>"}, {8, "1252"}}));  // no name
  // A valid language text under another extension, followed by a folder whose name ends in .lng:
  // neither counts as a language file.
  Write("notes.txt", LangFile(Header("Text")));
  fs::create_directories(folder / "dir.lng");
  TLang lang(Folder(), kApp);
  ASSERT_EQ(lang.DllCount(), 2);
  EXPECT_EQ(lang.LanguageNameAt(0), u"Deutsch");
  EXPECT_EQ(lang.LanguageNameAt(1), u"fran\u00E7ais");
  // The valid indexes are 0 and 1. One past the end gives an empty name rather than an error.
  EXPECT_EQ(lang.LanguageNameAt(2), u"");
  EXPECT_EQ(lang.IndexOfDllFile(u"LangFRx64.lng"), 1);
  // File names are matched with their letter case, as on a case-sensitive file system.
  EXPECT_EQ(lang.IndexOfDllFile(u"langfrx64.lng"), -1);
  EXPECT_FALSE(lang.LoadDll(lang.DllCount()));
  EXPECT_FALSE(lang.LoadDll(-1));
  // The refused loads above leave the index at -1, the value for no language loaded.
  EXPECT_EQ(lang.DllIndex(), -1);
  // The file exists in the folder, but the listing dropped it, so its name leads to no index.
  EXPECT_EQ(lang.LoadDllByName(u"LangPLx64.lng"), -1);
  const std::string log = LogText();
  EXPECT_NE(log.find("Dll langue file not for this application."), std::string::npos);
  EXPECT_NE(log.find("Dll langue error: language missing."), std::string::npos);
}

TEST_F(LangTest, RejectedFilesAreLoggedAndSkipped) {
  Write("LangENx64.lng", LangFile(Header("English")));
  struct Bad {
    const char* file;
    std::string bytes;
    const char* where;
  } bad[] = {
      {"LangC1x64.lng", LangFile(Header("Cp", "12a")), "(line 7)"},
      {"LangC2x64.lng", LangFile(Header("Primary", "1252", " 9")), "(line 8)"},
      {"LangC3x64.lng", LangFile(Header("Escape")) + "", ""},
      {"LangC4x64.lng", "STRINGTABLE DISCARDABLE\r\nBEGIN\r\n\t1\t\t\"<LANGUAGE>\\\"\r\nEND\r\n", "(line 3)"},
      {"LangC5x64.lng", "STRINGTABLE DISCARDABLE\r\nBEGIN\r\n\t1\t\t\"<LANGUAGE>\"\r\n\t4\t\t\"" +
                            std::string(4u << 20, 'x') + "\"\r\nEND\r\n", "(line 0)"},
      {"LangC6x64.lng", "STRINGTABLE DISCARDABLE\r\nBEGIN\r\n\t1\t\t\"<LANG" + std::string(1, '\0') + "\"\r\nEND\r\n",
       "(line 3)"},
      {"LangC7x64.lng", LangFile(With(Header("Dup"), {{4, "again"}})), "(line 9): duplicate id 4"},
      {"LangC8x64.lng", LangFile(With(Header("Utf"), {{300, "\xFF"}})), "(line 9): invalid UTF-8"},
  };
  bad[2].bytes = LangFile(With(Header("Escape"), {{300, "a\\x"}}));
  bad[2].where = "(line 9): bad escape";
  for (const Bad& b : bad) Write(b.file, b.bytes);
  // One line of exactly 4 MiB: within the file limit, over the text limit.
  const std::string head = "STRINGTABLE DISCARDABLE\nBEGIN\n\t1\t\t\"";
  // The 6 bytes taken off are the closing quote, its line feed, and END with its line feed. Head,
  // filler and tail thus add up to exactly 4,194,304 bytes.
  std::string big = head + std::string((4u << 20) - head.size() - 6, 'y') + "\"\nEND\n";
  big.resize(std::min<size_t>(big.size(), 4u << 20));
  Write("LangC9x64.lng", big);

  TLang lang(Folder(), kApp);
  ASSERT_EQ(lang.DllCount(), 1);
  EXPECT_EQ(lang.LanguageNameAt(0), u"English");
  // One good file among the rejected ones can still be loaded, so a bad file does not end the
  // listing.
  EXPECT_TRUE(lang.LoadDll(0));
  const std::string log = LogText();
  for (const Bad& b : bad) {
    // The needle joins the full path and the reason, so a message about another file cannot
    // satisfy the check.
    const std::string needle = (folder / b.file).string() + " " + b.where;
    EXPECT_NE(log.find(needle), std::string::npos) << needle;
  }
  EXPECT_NE(log.find((folder / "LangC9x64.lng").string() + " (line 3): text longer than 4096 units"),
            std::string::npos);
  EXPECT_NE(log.find("Dll langue file rejected"), std::string::npos);
}

TEST_F(LangTest, FailedLoadChangesNothingAndCodePagesApply) {
  // Three files with different code pages and primary languages, so every step below can tell from
  // those values which file took effect.
  Write("LangAAx64.lng", LangFile(With(Header("Alpha", "65001", "21"), {{10500, "alpha"}})));
  Write("LangBBx64.lng", LangFile(With(Header("Beta", "28591", "22"), {{10500, "beta"}})));
  Write("LangCCx64.lng", LangFile(With(Header("Gamma", "932", "17"), {{10500, "gamma"}})));
  TLang lang(Folder(), kApp);
  ASSERT_EQ(lang.DllCount(), 3);
  ASSERT_TRUE(lang.LoadDll(0));
  EXPECT_EQ(platform::GetACP(), 65001);
  ASSERT_TRUE(lang.SetSource(LANG_SRC_DLL));
  EXPECT_EQ(lang.Text(10500), u"alpha");
  // The file went bad after the listing: the load fails and the loaded one stays.
  Write("LangBBx64.lng", "garbage\r\n");
  EXPECT_FALSE(lang.LoadDll(1));
  // Index, text, primary language and code page all still belong to Alpha: a load takes effect as
  // a whole or not at all.
  EXPECT_EQ(lang.DllIndex(), 0);
  EXPECT_EQ(lang.Text(10500), u"alpha");
  EXPECT_EQ(lang.PrimaryLanguage(), 21);
  EXPECT_EQ(platform::GetACP(), 65001);
  // A code page the text layer lacks leaves it as it was, with a warning.
  ASSERT_TRUE(lang.LoadDll(2));
  EXPECT_EQ(lang.Text(10500), u"gamma");
  // The value is still the one Alpha set, although the text now comes from Gamma: an unsupported
  // code page costs a warning, not the load.
  EXPECT_EQ(platform::GetACP(), 65001);
  EXPECT_NE(LogText().find("Unsupported code page in Dll langue."), std::string::npos);
  // Missing code page and primary language: warnings, the primary language is kept.
  Write("LangBBx64.lng", LangFile({{1, "<LANGUAGE>"}, {2, "<Zelkora>"}, {4, "Beta"}, {10500, "beta"}}));
  ASSERT_TRUE(lang.LoadDll(1));
  // 17 came from Gamma, the language loaded just before.
  EXPECT_EQ(lang.PrimaryLanguage(), 17);
  EXPECT_NE(LogText().find("CodePage not found in Dll langue!"), std::string::npos);
  EXPECT_NE(LogText().find("PrimaryLanguage not found in Dll langue!"), std::string::npos);
}

TEST_F(LangTest, ExportOfModeFourReadsBackAsALanguage) {
  Write("LangFRx64.lng", LangFile(With(Header("Fran\xC3\xA7" "ais"), {{10500, "Ligne\\r\\n\\t\\\"cit\xC3\xA9\\\" \\\\"}})));
  TLang lang(Folder(), kApp);
  ASSERT_TRUE(lang.LoadDll(0));
  ASSERT_TRUE(lang.SetSource(LANG_SRC_DLL_THEN_EXE));
  const fs::path out = folder / "LangXXx64.lng";
  // A file already at the target shows that the export replaces it; the check of the first bytes
  // below would fail if the old content stayed.
  ztest::WriteFileBytes(out, "old content");
  ASSERT_TRUE(lang.ExportStringTable(platform::FromUtf8(out.string())));
  const std::string text = ztest::ReadFileBytes(out);
  EXPECT_EQ(text.rfind("STRINGTABLE DISCARDABLE\r\nBEGIN\r\n", 0), 0u);
  EXPECT_NE(text.find("\t10500\t\t\"Ligne\\r\\n\\t\\\"cit\xC3\xA9\\\" \\\\\"\r\n"), std::string::npos);
  // A text taken from the built-in table is written without a leading tab and with the marker,
  // whereas a text from the loaded file has the tab and no marker. The line break at the start of
  // the needle proves that the tab is absent.
  EXPECT_NE(text.find("\r\n11000\t\t\"Places\"\t//*****TO TRANSLATE*****\r\n"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 5), "END\r\n");
  for (const auto& e : fs::directory_iterator(folder))
    EXPECT_EQ(e.path().filename().string().find(".export-"), std::string::npos) << "temporary left behind";

  TLang again(Folder(), kApp);
  ASSERT_EQ(again.DllCount(), 2);
  // Found by file name, because the export copies id 4 too and both files now carry the same
  // language name.
  const int32_t i = again.IndexOfDllFile(u"LangXXx64.lng");
  ASSERT_GE(i, 0);
  ASSERT_TRUE(again.LoadDll(i));
  ASSERT_TRUE(again.SetSource(LANG_SRC_DLL));
  for (int32_t id : {1, 2, 4, 10500, 11000, 11956, 10909}) EXPECT_EQ(again.Text(id), lang.Text(id)) << id;
  int32_t count = 0;
  // Goes through every possible id, so a text lost, added or changed on the way out and back in
  // would be found, including one that exists on just one side.
  for (int32_t id = 0; id <= kLangMaxId; ++id) {
    bool a = false, b = false;
    const UnicodeString x = lang.Text(id, nullptr, &a), y = again.Text(id, nullptr, &b);
    ASSERT_EQ(a, b) << id;
    ASSERT_EQ(x, y) << id;
    count += a;
  }
  // The French file adds no id that the English table lacks, so the combined mode finds exactly as
  // many texts as that table holds.
  EXPECT_EQ(size_t(count), ExeLangTable().Texts.size());
}

TEST_F(LangTest, ExportOfModeOneAndAFailedExport) {
  TLang lang(Folder(), kApp);
  ASSERT_TRUE(lang.SetSource(LANG_SRC_MSGID));
  const fs::path out = folder / "ids.lng";
  ASSERT_TRUE(lang.ExportStringTable(platform::FromUtf8(out.string())));
  const std::string text = ztest::ReadFileBytes(out);
  EXPECT_NE(text.find("\t0\t\t\"<0>\"\r\n"), std::string::npos);
  EXPECT_NE(text.find("\t64999\t\t\"<64999>\"\r\nEND\r\n"), std::string::npos);
  EXPECT_EQ(text.find("TO TRANSLATE"), std::string::npos);
  // A place that cannot be written: false, nothing left behind.
  EXPECT_FALSE(lang.ExportStringTable(platform::FromUtf8((folder / "missing" / "x.lng").string())));
  // The export does not create the missing parent folder.
  EXPECT_FALSE(fs::exists(folder / "missing"));
  // A target that is a folder: the export fails and the folder stays.
  fs::create_directories(folder / "isdir.lng");
  EXPECT_FALSE(lang.ExportStringTable(platform::FromUtf8((folder / "isdir.lng").string())));
  EXPECT_TRUE(fs::is_directory(folder / "isdir.lng"));
  for (const auto& e : fs::directory_iterator(folder))
    EXPECT_EQ(e.path().filename().string().find(".export-"), std::string::npos) << "temporary left behind";
}

TEST_F(LangTest, ReadersOnEightThreadsWhileLanguagesSwitch) {
  Write("LangAAx64.lng", LangFile(With(Header("Alpha"), {{10500, "alpha"}})));
  Write("LangBBx64.lng", LangFile(With(Header("Beta"), {{10500, "beta"}})));
  TLang lang(Folder(), kApp);
  ASSERT_TRUE(lang.LoadDll(0));
  ASSERT_TRUE(lang.SetSource(LANG_SRC_DLL_THEN_EXE));
  // Stored before the threads start, since they reach the object through this pointer alone.
  Lang.store(&lang);
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 8; ++t)
    readers.emplace_back([&] {
      while (!stop.load()) {
        const UnicodeString s = LangText(10500);
        // A reader may see either language while they switch, but an empty or mixed text counts as
        // an error. Id 11000 is in neither file, so it has to come from the built-in table at any
        // moment.
        if (s != u"alpha" && s != u"beta") ++bad;
        if (LangText(11000) != u"Places") ++bad;
      }
    });
  for (int i = 0; i < 400; ++i) ASSERT_TRUE(lang.LoadDll(i % 2));
  stop = true;
  // The readers use lang and the local counters by reference, so they must have ended before these
  // go out of scope, and before the error count is final.
  for (auto& r : readers) r.join();
  EXPECT_EQ(bad.load(), 0);
}

// Every literal id the code asks for must be in the English table (50, the page of the product
// site, is left out of it on purpose).
TEST(LangTable, EveryLiteralIdOfTheCodeIsInTheEnglishTable) {
  const fs::path root = fs::path(ZELKORA_TEST_DATA).parent_path().parent_path();
  // The second group takes the digits right after the opening bracket, so a call whose id is a
  // variable is not seen. The word boundary keeps a longer name that merely ends in one of these
  // from matching.
  const std::regex call(R"(\b(LangText|LangTextP|LangTextP2|LangTextL|LangInt|LangTextExists)\s*\(\s*(\d+))");
  const TLangTable& t = ExeLangTable();
  std::set<std::string> missing;
  int calls = 0;
  for (const char* dir : {"foundation", "startup", "cachedb", "signatures", "places", "scan", "media", "pools",
                          "results", "mainwindow", "app", "ui", "platform"}) {
    if (!fs::exists(root / dir)) continue;
    for (const auto& e : fs::recursive_directory_iterator(root / dir)) {
      const std::string ext = e.path().extension().string();
      if (ext != ".cpp" && ext != ".h") continue;
      std::ifstream in(e.path());
      const std::string src((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      for (std::sregex_iterator it(src.begin(), src.end(), call), end; it != end; ++it) {
        ++calls;
        const int id = std::stoi((*it)[2].str());
        // The set merges repeated uses of an id within one file into a single report.
        if (!t.Find(id) && id != 50) missing.insert(e.path().filename().string() + ": " + std::to_string(id));
      }
    }
  }
  // Without this, a wrong root folder would scan nothing and the test would pass.
  EXPECT_GT(calls, 0);
  for (const std::string& m : missing) ADD_FAILURE() << "no English text for " << m;
}
