/*
 * Runs the TLogs logger against a real folder and checks the log file, the zip archive made at
 * close, and the exceptions and posted records around them. ParseLog turns the file's bytes back
 * into entries, and ReadTimePart recovers the parts a test cannot predict, such as the clock time.
 * FirstLine then rebuilds the expected text around them for a whole-string comparison. Indexes
 * into the parsed entries normally start at 2, because with logging on a new logger writes an
 * opening entry and a memory entry first. Tests read Logs.dat while the logger is alive, so an
 * undeferred entry must be in the file when Log returns; archive checks need the logger destroyed
 * first.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <thread>
#include "foundation/CharCrypt.h"
#include "foundation/ExceptionEx.h"
#include "foundation/LogSupport.h"
#include "foundation/Logs.h"
#include "foundation/TimerEx.h"
#include "platform/errors.h"
#include "platform/messages.h"
#include "platform/thread.h"
#include "platform/time.h"
#include "tests/common/fault_injection.h"
#include "tests/common/log_reader.h"
#include "tests/common/test_env.h"

namespace {

namespace fs = std::filesystem;

// One entry as found in the file: its text and, for a frame, the scrambled units.
struct Entry {
  std::string text;  // UTF-8 of the entry text, trailing CR LF of the frame/blank line included
  bool scrambled = false;
  UnicodeString units;  // scrambled: header + scrambled units; plain: the raw text units
};

std::string Utf8(const UnicodeString& s) { return platform::ToUtf8(s); }

const std::regex kFirstLine(R"(^\[([A-Za-z?]+)\]  Id:(\d+) \((\d\d:\d\d:\d\d\.\d\d\d) \+(\d+)s\))");

UnicodeString UnitsOf(const std::string& bytes, size_t from) {
  return platform::FromUtf16LEBytes(reinterpret_cast<const uint8_t*>(bytes.data()) + from, bytes.size() - from);
}

// "[Level]  Id:" at position i.
bool StartsEntry(const UnicodeString& u, size_t i) {
  // A bracket alone proves nothing, since dumps contain them too. The closing bracket must come
  // within 11 units, which leaves room for a level name of up to 10 letters, and "]  Id:" must
  // follow it.
  if (u[i] != u'[') return false;
  size_t close = u.find(u']', i);
  return close != UnicodeString::npos && close - i < 12 && u.compare(close, 6, u"]  Id:") == 0;
}

// Splits the log file into entries by the rules of its format.
std::vector<Entry> ParseLog(const std::string& bytes) {
  std::vector<Entry> out;
  // EXPECT is used because the ASSERT macros return without a value and so do not compile in a
  // function that returns a vector. The two bytes are the UTF-16LE byte order mark, which is then
  // skipped.
  EXPECT_GE(bytes.size(), 2u);
  EXPECT_EQ(static_cast<uint8_t>(bytes[0]), 0xFF);
  EXPECT_EQ(static_cast<uint8_t>(bytes[1]), 0xFE);
  const UnicodeString u = UnitsOf(bytes, 2);
  size_t i = 0;
  while (i < u.size()) {
    // A scrambled frame is three marker units, two header units, n text units and the markers in
    // reverse order, so n + 8 units in total.
    if (u[i] == 0x1A8D) {
      EXPECT_EQ(u[i + 1], 0xDC6D);
      EXPECT_EQ(u[i + 2], 0x8897);
      // The header units are n ^ k ^ M16 and k ^ M16, so XORing them cancels both key and mask and
      // leaves n. The length is thus known without decoding, and the text may contain marker
      // values without ending the frame early.
      const size_t n = static_cast<uint16_t>(u[i + 3] ^ u[i + 4]);
      Entry e;
      e.scrambled = true;
      // The two header units stay in front of the text, because DecodeStringW gets a bare pointer
      // and no length.
      e.units = u.substr(i + 3, n + 2);
      e.text = Utf8(DecodeStringW(e.units.data()));
      const size_t end = i + 5 + n;
      EXPECT_EQ(u.substr(end, 3), (UnicodeString{0x8897, 0xDC6D, 0x1A8D}));
      out.push_back(std::move(e));
      i = end + 3;
      continue;
    }
    // Plain: the entry ends at a blank line followed by the end, a frame or the next entry.
    size_t j = i;
    // Tries one blank line after another until one is followed by something that can only come
    // after an entry. The memory dump shows the need: it ends "kB", blank line, "]", blank line,
    // and its first blank line is followed by "]", so the search goes on.
    for (;;) {
      size_t k = u.find(u"\r\n\r\n", j);
      if (k == UnicodeString::npos) {
        ADD_FAILURE() << "unterminated plain entry";
        return out;
      }
      size_t next = k + 4;
      if (next == u.size() || u[next] == 0x1A8D || StartsEntry(u, next)) {
        Entry e;
        e.units = u.substr(i, next - i);
        e.text = Utf8(e.units);
        out.push_back(std::move(e));
        i = next;
        break;
      }
      // Advances by one CR LF instead of two, so that in a run of three the second and third are
      // also tried as a blank line.
      j = k + 2;
    }
  }
  return out;
}

// The first line an entry must have, from its fields and the time part read back from it.
std::string FirstLine(const std::string& level, int id, const std::string& time, const std::string& secs,
                      int line, const std::string& file, const std::string& op) {
  std::string s = "[" + level + "]  Id:" + std::to_string(id) + " (" + time + " +" + secs + "s)";
  if (line != 0) {
    // The id is that of the thread calling this helper. A match therefore also proves that the
    // entry was written on the test's own thread; entries from workers need their text built
    // another way.
    uint32_t tid = platform::GetCurrentThreadId();
    char hex[16];
    snprintf(hex, sizeof hex, "%X", tid);
    s += std::string("  Th:0x") + hex + "(" + std::to_string(tid) + ")  File:\"" + file + "\"  Ln:" +
         std::to_string(line) + "  Fct:\"" + op + "\"";
  }
  return s + "\r\n";
}

// Parts of an entry that depend on the clock or the run. If the first line does not match, id
// stays -1, which no expected entry number equals.
struct TimePart {
  std::string level, time, secs;
  int id = -1;
};

TimePart ReadTimePart(const std::string& text) {
  std::smatch m;
  TimePart t;
  if (std::regex_search(text, m, kFirstLine)) {
    t.level = m[1];
    t.id = std::stoi(m[2]);
    t.time = m[3];
    t.secs = m[4];
  }
  return t;
}

// The scrambling by its rules: swap the even positions of the first half, then mix with the
// key table; header n ^ k ^ M16, k ^ M16.
UnicodeString ReferenceScramble(const UnicodeString& text, uint16_t k) {
  // Works on a copy and in a fixed order: swap first, then mix. With n = 8 the swaps are 0 with 7
  // and 2 with 5; positions 1, 3, 4 and 6 stay put. With n = 5 only 0 and 4 change places.
  const uint32_t n = static_cast<uint32_t>(text.size());
  UnicodeString t = text;
  for (uint32_t i = 0; i < n / 2; i += 2) std::swap(t[i], t[n - 1 - i]);
  // The key's low byte and the length choose where in the table the mixing starts, and the index
  // wraps at 255. For n = 10 and a low byte of 250, s is 260 % 255 = 5.
  const uint32_t s = (n + (k & 0xFF)) % 255;
  for (uint32_t p = 0; p < n; ++p) t[p] = static_cast<char16_t>(t[p] ^ ((n + CryptKeyTable[(s + p) % 255]) & 0xFFFF));
  UnicodeString out;
  out += static_cast<char16_t>(n ^ k ^ CryptMask16);
  out += static_cast<char16_t>(k ^ CryptMask16);
  return out + t;
}

// A fixed start time with single-digit parts that all differ, so the opening entry shows both that
// nothing is zero-padded ("2024/3/5 6:7:8:9") and that no two parts are exchanged.
platform::FILETIME StartTime() {
  platform::SYSTEMTIME st;
  st.wYear = 2024;
  st.wMonth = 3;
  st.wDay = 5;
  st.wHour = 6;
  st.wMinute = 7;
  st.wSecond = 8;
  st.wMilliseconds = 9;
  platform::FILETIME ft;
  EXPECT_TRUE(platform::SystemTimeToFileTime(st, ft));
  return ft;
}

// Returns the unpacked bytes of one member and also expects the archive to hold exactly one.
// Failures come back as marker texts, which then fail the caller's comparison or ParseLog's byte
// order mark check. The method pointer may be null when the compression does not matter.
std::string ReadZipEntry(const fs::path& archive, const char* name, int* method) {
  int err = 0;
  zip_t* z = zip_open(archive.string().c_str(), ZIP_RDONLY, &err);
  if (!z) return "<no archive>";
  EXPECT_EQ(zip_get_num_entries(z, 0), 1);
  zip_stat_t st;
  zip_stat_init(&st);
  std::string data;
  if (zip_stat(z, name, 0, &st) == 0) {
    if (method) *method = st.comp_method;
    zip_file_t* f = zip_fopen(z, name, 0);
    data.resize(st.size);
    if (f) {
      zip_fread(f, data.data(), st.size);
      zip_fclose(f);
    }
  } else {
    data = "<no entry>";
  }
  zip_close(z);
  return data;
}

// Paths shared by the tests. The "work" folder is not created here: the logger makes it when it is
// constructed, and a test that must place something there earlier creates it itself.
class LogsTest : public ztest::HermeticTest {
 protected:
  UnicodeString Folder() const { return U((tmp() / "work").string()); }
  fs::path LogPath() const { return tmp() / "work" / "Logs.dat"; }
  fs::path ZipPath() const { return tmp() / "work" / "Logs.zip"; }
};

TEST_F(LogsTest, PlainAndScrambledEntriesAreByteExact) {
  const platform::FILETIME start = StartTime();
  TLogs logs(2, false, Folder(), start);
  // The switch between plain and scrambled is made twice on one open log, so the file mixes both
  // forms and the numbering must run on across them.
  logs.Log(u"Unit", 12, u"Op", u"plain one", LOG_INFO);
  logs.SetScrambled(true);
  logs.Log(u"Unit", 34, u"Op2", u"scrambled \u00e9", LOG_ERROR, u"d1\r\nd2", 2);
  logs.SetScrambled(false);
  logs.Log(u"Unit", 0, u"Op3", u"plain again", LOG_WARNING, u"one line");

  auto entries = ParseLog(ztest::ReadFileBytes(LogPath()));
  ASSERT_EQ(entries.size(), 5u);

  // Opening entry: number 0, product label and the start date from the given file time.
  {
    const Entry& e = entries[0];
    EXPECT_FALSE(e.scrambled);
    TimePart t = ReadTimePart(e.text);
    EXPECT_EQ(t.id, 0);
    std::smatch m;
    // The opening entry carries a line number from the logger's own source. It is read back
    // instead of being written here, so edits to that source do not break the test.
    ASSERT_TRUE(std::regex_search(e.text, m, std::regex(R"(  Ln:(\d+)  )")));
    std::string expect = FirstLine("Init", 0, t.time, t.secs, std::stoi(m[1]), "Logs", "TLogs") +
                         "Desc: <Beginning of log> [LogLevel:2] [ZKW DEMO v12.005 INNO x64] Date (UTC): "
                         "2024/3/5 6:7:8:9 (" + std::to_string(platform::FileTimeToUInt64(start)) + ")\r\n\r\n";
    EXPECT_EQ(e.text, expect);
  }
  // Memory entry: number 1, the snapshot in the multi-line dump form.
  {
    const Entry& e = entries[1];
    EXPECT_EQ(ReadTimePart(e.text).id, 1);
    EXPECT_NE(e.text.find("\r\nDesc: Memory\r\nDump: [\r\nCommitTotal=\t\t"), std::string::npos);
    // The last 11 units are "kB", a blank line, "]" and a blank line. The snapshot itself ends in
    // a blank line, which is why a blank line alone cannot end a plain entry.
    EXPECT_TRUE(e.text.size() > 10 && e.text.substr(e.text.size() - 11) == "kB\r\n\r\n]\r\n\r\n") << e.text;
  }
  // A plain entry: its UTF-16LE bytes exactly.
  {
    const Entry& e = entries[2];
    TimePart t = ReadTimePart(e.text);
    ASSERT_EQ(t.level, "Info");
    std::string expect = FirstLine("Info", 2, t.time, t.secs, 12, "Unit", "Op") + "Desc: plain one\r\n\r\n";
    // Compares the raw units instead of the converted text, so a fault in the conversion to UTF-8
    // cannot hide a difference.
    EXPECT_EQ(e.units, U(expect));
  }
  // A scrambled entry: the frame's units are the reference scrambling of the entry text + CR LF.
  {
    const Entry& e = entries[3];
    ASSERT_TRUE(e.scrambled);
    TimePart t = ReadTimePart(e.text);
    std::string expect = FirstLine("Error", 3, t.time, t.secs, 34, "Unit", "Op2") +
                         "Desc: scrambled \xc3\xa9\r\nGetLastError()=0x2: The system cannot find the file specified.\r\n"
                         "Dump: [\r\nd1\r\nd2\r\n]\r\n\r\n";
    // The logger picks the key, so the test takes it from the frame: the second header unit is k ^
    // M16, and XOR with the mask gives k back. The reference scrambling with that key must then
    // match unit for unit, header included.
    const uint16_t key = static_cast<uint16_t>(e.units[1] ^ CryptMask16);
    EXPECT_EQ(e.units, ReferenceScramble(U(expect), key));
    EXPECT_EQ(Utf8(DecodeStringW(e.units.data())), expect);
  }
  // Line 0: no site part; a one-line dump.
  {
    const Entry& e = entries[4];
    TimePart t = ReadTimePart(e.text);
    EXPECT_EQ(e.text, FirstLine("Warning", 4, t.time, t.secs, 0, "", "") +
                          "Desc: plain again\r\nDump: [one line]\r\n\r\n");
  }
}

TEST_F(LogsTest, EntryLinesFollowTheLevelAndCodeRules) {
  TLogs logs(3, false, Folder(), StartTime());
  // A filtered entry uses up no number: the next one written still gets 2, right after the opening
  // and memory entries.
  logs.Log(u"U", 1, u"Dbg", u"never", LOG_DEBUG);            // Debug is in no mask
  // Code 0 is a real code and gets its GetLastError line, even though it means success. Entries
  // logged without a code have no such line.
  logs.Log(u"U", 0, u"C0", u"code zero", LOG_INFO, {}, 0);
  logs.Log(u"U", 0, u"Hr", u"hresult", LOG_INFO, {}, static_cast<int32_t>(0x80004005u));
  logs.Log(u"U", 0, u"Multi", u"two bits", LOG_INFO | LOG_WARNING);
  logs.Log(u"U", 0, u"V", u"verbose", LOG_VERBOSE);
  // Level 1 drops the warning but keeps Info. The calls between here and the end show that a new
  // level applies from the next Log call on, and that level 0 stops even Info.
  logs.SetLevel(1);
  logs.Log(u"U", 0, u"W", u"filtered", LOG_WARNING);
  logs.Log(u"U", 0, u"I", u"after filter", LOG_INFO);
  logs.SetLevel(5);
  EXPECT_EQ(logs.Level(), 5);
  EXPECT_EQ(logs.Mask(), 0x31u);
  logs.SetLevel(0);
  logs.Log(u"U", 0, u"I", u"nothing", LOG_INFO);
  logs.SetLevel(2);

  auto entries = ParseLog(ztest::ReadFileBytes(LogPath()));
  ASSERT_EQ(entries.size(), 7u);
  struct Want {
    int id;
    std::string level, rest;
  } want[] = {
      {2, "Info", "Desc: code zero\r\nGetLastError()=0x0: The operation completed successfully.\r\n\r\n"},
      {3, "Info", "Desc: hresult\r\nGetLastError()=0x80004005: " + Utf8(SysErrorText(static_cast<int32_t>(0x80004005u), 9)) + "\r\n\r\n"},
      {4, "???", "Desc: two bits\r\n\r\n"},
      {5, "Verbose", "Desc: verbose\r\n\r\n"},
      {6, "Info", "Desc: after filter\r\n\r\n"},
  };
  for (size_t i = 0; i < std::size(want); ++i) {
    // Skips the opening and memory entries. The wanted numbers 2 to 6 have no gaps although three
    // calls in between were dropped.
    const std::string& text = entries[i + 2].text;
    TimePart t = ReadTimePart(text);
    EXPECT_EQ(text, FirstLine(want[i].level, want[i].id, t.time, t.secs, 0, "", "") + want[i].rest);
  }
  EXPECT_EQ(TLogs::LevelIndexName(2), u"High");
  EXPECT_EQ(TLogs::LevelIndexName(4), u"???");
}

TEST_F(LogsTest, LongScrambledEntriesAreCutBelowTheLimit) {
  TLogs logs(2, true, Folder(), StartTime());
  // Measure one entry with an empty description, then size the others from it.
  logs.Log(u"U", 0, u"Op", u"", LOG_INFO);
  auto base = ParseLog(ztest::ReadFileBytes(LogPath()));
  ASSERT_EQ(base.size(), 3u);
  // Everything in an entry except its description, so a description of 65535 - emptyLen units
  // gives exactly 65535. This holds because the numbers 2 to 5 are all one digit long.
  const size_t emptyLen = U(base[2].text).size();  // entry text + CR LF

  // The three sizes are exactly at the limit, one unit over it and far over it. 65535 is also the
  // largest length the frame can state, as ParseLog reads it back as a 16-bit value.
  logs.Log(u"U", 0, u"Op", UnicodeString(65535 - emptyLen, u'a'), LOG_INFO);
  logs.Log(u"U", 0, u"Op", UnicodeString(65536 - emptyLen, u'b'), LOG_INFO);
  logs.Log(u"U", 0, u"Op", UnicodeString(100000, u'c'), LOG_INFO);
  auto entries = ParseLog(ztest::ReadFileBytes(LogPath()));
  ASSERT_EQ(entries.size(), 6u);
  UnicodeString whole = U(entries[3].text);
  EXPECT_EQ(whole.size(), 65535u);
  EXPECT_EQ(whole.substr(whole.size() - 6), u"aa\r\n\r\n");
  for (int i : {4, 5}) {
    UnicodeString cut = U(entries[i].text);
    ASSERT_EQ(cut.size(), 65535u);
    // A cut entry still has the full 65535 units: its last 7 are "[", the ellipsis, "]" and two CR
    // LF pairs, starting at 65528. Unit 65527 is therefore the last one kept from the description.
    EXPECT_EQ(cut.substr(65528), u"[\u2026]\r\n\r\n");
    EXPECT_EQ(cut[65527], i == 4 ? u'b' : u'c');
  }
}

TEST_F(LogsTest, DeferredEntriesComeLastAndTheArchiveHoldsTheLog) {
  fs::create_directories(tmp() / "work");
  ztest::WriteFileBytes(ZipPath(), "old archive");
  {
    TLogs logs(2, false, Folder(), StartTime());
    EXPECT_FALSE(fs::exists(ZipPath()));  // the previous run's archive goes first
    EXPECT_EQ(logs.GetPath(0), Folder() + u"/Logs.dat");
    EXPECT_EQ(logs.GetPath(1), Folder() + u"/Logs.zip");
    // Takes number 2 now but is written at close, so the file order becomes 3, 4, 2, 5.
    logs.Log(u"U", 0, u"Op", u"held back", LOG_INFO, {}, -1, true);
    logs.Log(u"U", 0, u"Op", u"written", LOG_INFO);
    // No post window yet: written at once, in order, even when marked deferred.
    logs.LogFromThread(u"U", 0, u"Op", u"from thread", LOG_INFO, {}, -1, true, 500);
    // Set after the deferred entry was logged, yet that entry comes out scrambled: the form is
    // chosen when an entry is written, not when it is logged.
    logs.SetScrambled(true);
  }
  EXPECT_FALSE(fs::exists(LogPath()));
  int method = -1;
  std::string data = ReadZipEntry(ZipPath(), "Logs.dat", &method);
  // The log must really be compressed in the archive, not just stored.
  EXPECT_EQ(method, ZIP_CM_DEFLATE);
  auto entries = ParseLog(data);
  ASSERT_EQ(entries.size(), 6u);
  std::vector<std::pair<int, std::string>> order;
  for (const auto& e : entries) {
    std::smatch m;
    std::regex_search(e.text, m, std::regex("Desc: ([^\r]*)"));
    order.push_back({ReadTimePart(e.text).id, m[1]});
  }
  // Indexes 0 and 1 are the opening and memory entries. The closing entry takes its number last
  // and stays at the very end, behind the deferred one.
  EXPECT_EQ(order[2], (std::pair<int, std::string>{3, "written"}));
  EXPECT_EQ(order[3], (std::pair<int, std::string>{4, "from thread"}));
  EXPECT_EQ(order[4], (std::pair<int, std::string>{2, "held back"}));
  EXPECT_EQ(order[5].first, 5);
  EXPECT_EQ(order[5].second, "<End of log>");
  EXPECT_TRUE(entries[4].scrambled);
  EXPECT_NE(entries[5].text.find("Fct:\"~TLogs\""), std::string::npos);
  EXPECT_NE(entries[5].text.find("Dump: [\r\nCommitTotal="), std::string::npos);
}

// A run killed while it logs.
ZTEST_CHILD(LogsKilledWhileLogging) {
  // Child process body. The folder comes through the environment, because the child must write
  // into the parent test's folder; distinct return codes tell a missing folder from a failed
  // signal.
  const char* folder = std::getenv("ZELKORA_LOG_FOLDER");
  if (!folder) return 2;
  TLogs logs(2, false, platform::FromUtf8(folder), platform::GetSystemTimeAsFileTime());
  logs.Log(u"U", 0, u"Op", u"what the killed run was doing", LOG_INFO);
  const char ack = 1;
  // The byte is sent after Log has returned, so the entry is in the file when the kill comes. The
  // endless pause keeps the destructor from running, which would archive the log and remove
  // Logs.dat.
  if (::write(3, &ack, 1) != 1) return 4;
  for (;;) ::pause();
}

// The log of a run that was killed is archived at the next start, and the archive of that
// run's close then holds both logs.
TEST_F(LogsTest, TheLogOfAKilledRunIsArchivedAtTheNextStart) {
  fs::create_directories(tmp() / "work");
  ASSERT_TRUE(ztest::SpawnChildAndKillAtItsSignal("LogsKilledWhileLogging", {"ZELKORA_LOG_FOLDER=" + (tmp() / "work").string()}));
  ASSERT_TRUE(fs::exists(LogPath()));
  // Each member's entries as one text.
  auto members = [&] {
    std::map<std::string, std::string> out;
    // A member whose log has no entries adds no key to the map, so the size checks below count
    // members with at least one entry.
    for (const auto& [name, bytes] : ztest::ReadZipMembers(ZipPath()))
      for (const Entry& e : ParseLog(bytes)) out[name] += e.text;
    return out;
  };
  {
    TLogs logs(2, false, Folder(), StartTime());
    // Archived first, as the close would have done.
    const auto m = members();
    // Checked while the new logger is still open: the old log is already in the archive under its
    // own name, before this run adds anything.
    ASSERT_EQ(m.size(), 1u);
    EXPECT_NE(m.at("Logs-unclosed.dat").find("Desc: what the killed run was doing"), std::string::npos);
    logs.Log(u"U", 0, u"Op", u"the next run", LOG_INFO);
  }
  EXPECT_FALSE(fs::exists(LogPath()));
  auto m = members();
  // The close must add Logs.dat to the archive made at the start of this run, not replace it, or
  // the killed run's log would be lost.
  ASSERT_EQ(m.size(), 2u);
  EXPECT_NE(m["Logs-unclosed.dat"].find("Desc: what the killed run was doing"), std::string::npos);
  EXPECT_NE(m["Logs.dat"].find("Desc: the next run"), std::string::npos) << m["Logs.dat"];
  EXPECT_NE(m["Logs.dat"].find("Desc: Log of a run that did not close archived."), std::string::npos);
  // The old log is kept as a separate member; its entries must not also be carried over into the
  // new one.
  EXPECT_EQ(m["Logs.dat"].find("what the killed run was doing"), std::string::npos);

  // After a run that closed, the next one starts a new archive.
  { TLogs logs(2, false, Folder(), StartTime()); }
  // The previous run closed, so its archive is dropped at the start and the unclosed member goes
  // with it.
  m = members();
  EXPECT_EQ(m.size(), 1u);
  EXPECT_EQ(m.count("Logs.dat"), 1u);
}

TEST_F(LogsTest, ClosingReplacesAnyFileNamedLikeTheArchive) {
  {
    TLogs logs(2, false, Folder(), StartTime());
    logs.Log(u"U", 0, u"Op", u"kept", LOG_INFO);
    // Written after construction, since a file that was there earlier would already have been
    // removed at the start. The close therefore meets an archive path it cannot read as a zip and
    // must still replace it.
    ztest::WriteFileBytes(ZipPath(), "not a zip archive at all");  // appeared during the run
  }
  EXPECT_FALSE(fs::exists(LogPath()));
  auto entries = ParseLog(ReadZipEntry(ZipPath(), "Logs.dat", nullptr));
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_NE(entries[2].text.find("Desc: kept"), std::string::npos);
}

TEST_F(LogsTest, ALogThatCannotBeArchivedStaysWhole) {
  {
    TLogs logs(2, false, Folder(), StartTime());
    logs.Log(u"U", 0, u"Op", u"not lost", LOG_INFO);
    // The inner folder makes the blocking one non-empty, so it cannot simply be removed or
    // replaced by a file.
    fs::create_directories(ZipPath() / "sub");  // a folder where the archive should go
  }
  ASSERT_TRUE(fs::exists(LogPath()));
  auto entries = ParseLog(ztest::ReadFileBytes(LogPath()));
  // Opening, memory, "not lost" and the closing entry: the closing entry is written before
  // archiving is tried, so it is in the file even though the archive fails.
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_NE(entries[2].text.find("Desc: not lost"), std::string::npos);
  EXPECT_NE(entries[3].text.find("Desc: <End of log>"), std::string::npos);
  EXPECT_TRUE(fs::is_directory(ZipPath()));
}

TEST_F(LogsTest, AFullDiskCostsWholeEntriesOnlyAndIsReported) {
  for (const bool scrambled : {false, true}) {
    SCOPED_TRACE(scrambled ? "scrambled" : "plain");
    ztest::FaultInjector faults;
    TLogs logs(2, scrambled, Folder(), StartTime());
    logs.Log(u"U", 1, u"Op", u"before", LOG_INFO);
    // The file's exact bytes before the failures, to compare with afterwards.
    const std::string kept = ztest::ReadFileBytes(LogPath());
    // The next entry gets in part, then the disk is full for two writes.
    faults.ShortAt(ztest::Call::PWrite, 1, 10, "Logs.dat");
    // The first entry uses up two calls, a short write of 10 bytes and the failing one for the
    // rest; the second entry meets the third call, which fails too. So two failures cost two
    // entries, and the fourth call works again.
    faults.Add({.call = ztest::Call::PWrite, .nth = 2, .times = 2, .error = ENOSPC, .pathContains = "Logs.dat"});
    logs.Log(u"U", 2, u"Op", u"lost one", LOG_INFO);
    logs.Log(u"U", 3, u"Op", u"lost two", LOG_INFO);
    // Byte equality means that the 10 bytes already written were taken back. Left in place, they
    // would break the parsing of what follows.
    EXPECT_EQ(ztest::ReadFileBytes(LogPath()), kept);  // the log keeps what it had
    logs.Log(u"U", 4, u"Op", u"after", LOG_INFO);

    auto entries = ParseLog(ztest::ReadFileBytes(LogPath()));
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_NE(entries[2].text.find("Desc: before"), std::string::npos);
    // The loss is reported by one warning, placed before the first entry that gets through, with
    // the number of entries lost. Code 0x70 is the platform's disk-full error; the dump keeps the
    // failed call, path and system text.
    const std::string& note = entries[3].text;
    EXPECT_EQ(note.rfind("[Warning]", 0), 0u) << note;
    EXPECT_NE(note.find("Desc: Log entries lost: 2\r\n"), std::string::npos) << note;
    EXPECT_NE(note.find("GetLastError()=0x70: "), std::string::npos) << note;
    EXPECT_NE(note.find("pwrite \"" + LogPath().string() + "\": " + std::strerror(ENOSPC)), std::string::npos)
        << note;
    EXPECT_NE(entries[4].text.find("Desc: after"), std::string::npos);
  }
}

TEST_F(LogsTest, NoLogLeavesOnlyTheByteOrderMarkAndIsArchived) {
  { TLogs logs(0, true, Folder(), StartTime()); logs.Log(u"U", 1, u"Op", u"x", LOG_ERROR); }
  EXPECT_FALSE(fs::exists(LogPath()));
  // At level 0 the opening, memory and closing entries are missing as well, yet the file is still
  // created and archived like any other.
  EXPECT_EQ(ReadZipEntry(ZipPath(), "Logs.dat", nullptr), "\xFF\xFE");
}

TEST_F(LogsTest, ConstructionFailuresThrowWithTheSystemError) {
  ztest::WriteFileBytes(tmp() / "plainfile", "x");
  // A folder below a regular file can never be created, so the constructor fails before it gets to
  // the log file.
  const UnicodeString badFolder = U((tmp() / "plainfile" / "sub").string());
  try {
    TLogs logs(2, true, badFolder, StartTime());
    // Reached only if the constructor did not throw; without it the test would pass without
    // checking anything.
    FAIL() << "no exception";
  } catch (const ExceptionEx& e) {
    EXPECT_EQ(e.Operation, u"TLogs");
    EXPECT_EQ(e.Level, LOG_ERROR);
    EXPECT_EQ(e.Details, badFolder);
    EXPECT_NE(e.Code, 0);
    EXPECT_EQ(e.Message, u"Cannot create folder for logs: \"" + badFolder + u"\"\r\nError=" + IntToStr(e.Code));
  }
  fs::create_directories(LogPath());  // a folder where the log file should go
  try {
    TLogs logs(2, true, Folder(), StartTime());
    FAIL() << "no exception";
  } catch (const ExceptionEx& e) {
    EXPECT_EQ(e.Details, Folder());
    // The folder exists this time, so the failure comes from opening the file, and the message
    // differs from the one above.
    EXPECT_EQ(e.Code, static_cast<int32_t>(platform::ERROR_ACCESS_DENIED));
    EXPECT_EQ(e.Message, u"Cannot create the log file: \"" + Folder() + u"/Logs.dat\"\r\nError=5");
  }
}

TEST_F(LogsTest, ExceptionsBecomeEntries) {
  TLogs logs(2, false, Folder(), StartTime());
  ExceptionEx ex(u"Thrower", 77, u"Throw", u"it broke", LOG_ERROR, u"detail", 5);
  // Uses the site stored in the exception. LogExceptionAt puts the catcher's site in its place but
  // keeps level, code and details, so both entries share one tail. LogExceptionMessage takes just
  // the text and needs the level passed in; its entry has neither code nor dump.
  logs.LogException(ex);
  logs.LogExceptionAt(u"Catcher", 88, u"Catch", ex);
  logs.LogExceptionMessage(u"Catcher", 99, u"Catch", platform::Exception(u"platform says"), LOG_WARNING);
  auto entries = ParseLog(ztest::ReadFileBytes(LogPath()));
  ASSERT_EQ(entries.size(), 5u);
  const std::string tail = "Desc: it broke\r\nGetLastError()=0x5: Access is denied.\r\nDump: [detail]\r\n\r\n";
  TimePart t = ReadTimePart(entries[2].text);
  EXPECT_EQ(entries[2].text, FirstLine("Error", 2, t.time, t.secs, 77, "Thrower", "Throw") + tail);
  t = ReadTimePart(entries[3].text);
  EXPECT_EQ(entries[3].text, FirstLine("Error", 3, t.time, t.secs, 88, "Catcher", "Catch") + tail);
  t = ReadTimePart(entries[4].text);
  EXPECT_EQ(entries[4].text, FirstLine("Warning", 4, t.time, t.secs, 99, "Catcher", "Catch") + "Desc: platform says\r\n\r\n");
}

// Many threads at once: every entry written whole, numbers unique and increasing in file order.
void RunThreads(TLogs& logs, int threads, int perThread) {
  std::vector<std::thread> pool;
  // The thread number t is captured by value because the loop changes it while earlier threads
  // run. Each seventh entry has a dump of several lines, so short and long entries compete for the
  // file.
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&logs, t, perThread] {
      for (int i = 0; i < perThread; ++i)
        logs.Log(u"Worker", 10 + t, u"Run", u"thread " + IntToStr(t) + u" entry " + IntToStr(i), LOG_INFO,
                 i % 7 == 0 ? u"a\r\nb" : u"");
    });
  // Joins before returning, so the caller reads the file after the last write and the logger
  // outlives its users.
  for (auto& th : pool) th.join();
}

// Each entry must be exactly the text its fields give; the time part is read back from it.
void CheckThreadEntries(const std::vector<Entry>& entries, int threads, int perThread) {
  // The extra 2 are the opening and memory entries, which took numbers 0 and 1; that is why last
  // starts at 1.
  ASSERT_EQ(entries.size(), static_cast<size_t>(threads) * perThread + 2);
  std::vector<int> nextOf(threads, 0);
  int last = 1;
  for (size_t i = 2; i < entries.size(); ++i) {
    const std::string& text = entries[i].text;
    // "[Info]  Id:N (hh:nn:ss.zzz +Ss)  Th:0xH(D)  ..."
    unsigned id = 0, secs = 0, tidHex = 0, tidDec = 0, line = 0, t = 0, n = 0;
    // The %12c conversion adds no terminating zero, so the thirteenth byte must already be zero.
    char time[13] = {0};
    ASSERT_EQ(std::sscanf(text.c_str(), "[Info]  Id:%u (%12c +%us)  Th:0x%X(%u)  File:\"Worker\"  Ln:%u",
                          &id, time, &secs, &tidHex, &tidDec, &line), 6) << text;
    ASSERT_EQ(tidHex, tidDec);
    size_t desc = text.find("\r\nDesc: thread ");
    ASSERT_NE(desc, std::string::npos) << text;
    ASSERT_EQ(std::sscanf(text.c_str() + desc, "\r\nDesc: thread %u entry %u", &t, &n), 2);
    ASSERT_LT(t, static_cast<unsigned>(threads));
    char hex[16];
    std::snprintf(hex, sizeof hex, "%X", tidDec);
    // Built here and not with FirstLine, which would put in the test thread's id instead of the
    // worker's.
    std::string want = "[Info]  Id:" + std::to_string(id) + " (" + time + " +" + std::to_string(secs) + "s)  Th:0x" +
                       hex + "(" + std::to_string(tidDec) + ")  File:\"Worker\"  Ln:" + std::to_string(10 + t) +
                       "  Fct:\"Run\"\r\nDesc: thread " + std::to_string(t) + " entry " + std::to_string(n) + "\r\n" +
                       (n % 7 == 0 ? "Dump: [\r\na\r\nb\r\n]\r\n" : "") + "\r\n";
    ASSERT_EQ(text, want);
    // Numbers must follow file order without gaps, so taking a number and writing the entry have
    // to happen as one step. The nextOf check adds that each thread's own entries keep their
    // order.
    EXPECT_EQ(static_cast<int>(id), last + 1);
    last = static_cast<int>(id);
    EXPECT_EQ(static_cast<int>(n), nextOf[t]);
    nextOf[t] = static_cast<int>(n) + 1;
  }
  for (int t = 0; t < threads; ++t) EXPECT_EQ(nextOf[t], perThread);
}

TEST_F(LogsTest, ManyThreadsWritePlainEntriesWhole) {
  TLogs logs(2, false, Folder(), StartTime());
  RunThreads(logs, 8, 10000);
  CheckThreadEntries(ParseLog(ztest::ReadFileBytes(LogPath())), 8, 10000);
}

TEST_F(LogsTest, ManyThreadsWriteScrambledEntriesWhole) {
  TLogs logs(2, true, Folder(), StartTime());
  RunThreads(logs, 8, 2000);
  auto entries = ParseLog(ztest::ReadFileBytes(LogPath()));
  for (size_t i = 2; i < entries.size(); ++i) ASSERT_TRUE(entries[i].scrambled);
  CheckThreadEntries(entries, 8, 2000);
}

TEST_F(LogsTest, PostedEntriesReachTheMainThreadOrAreFreed) {
  TLogs logs(2, false, Folder(), StartTime());
  std::atomic<int> received{0};
  platform::HWND window = platform::CreateMessageWindow(
      [&](platform::HWND, platform::UINT msg, platform::WPARAM w, platform::LPARAM l) -> platform::LRESULT {
        if (msg == WM_LogNotify) {
          logs.LogPosted(w, l);
          ++received;
        }
        return 0;
      });
  logs.SetPostWindow(window);
  std::thread worker([&] {
    logs.LogFromThread(u"Http", 5, u"Get", u"posted now", LOG_INFO, {}, -1, false, 0);
    logs.LogFromThread(u"Http", 6, u"Get", u"posted later", LOG_INFO, {}, -1, true, 20);
  });
  worker.join();
  // Nothing is delivered until the messages are pumped, so both entries can arrive only after the
  // worker has ended.
  ASSERT_TRUE(platform::PumpMessagesUntil([&] { return received.load() == 2; }, 5000));

  // Posted to a window that is destroyed before delivery, or already gone: the records are
  // released by the message layer (the sanitizer build checks that nothing leaks).
  std::thread late([&] {
    logs.LogFromThread(u"Http", 7, u"Get", u"lost queued", LOG_INFO, {}, -1, false, 0);
    logs.LogFromThread(u"Http", 8, u"Get", u"lost timed", LOG_INFO, {}, -1, false, 30);
  });
  late.join();
  // Destroyed before any pumping, with one record queued and one still waiting for its delay of
  // 30. The pump below runs well past that delay, so a late delivery would raise the count above
  // 2.
  platform::DestroyWindow(window);
  std::thread gone([&] { logs.LogFromThread(u"Http", 9, u"Get", u"lost gone", LOG_INFO, {}, -1, false, 0); });
  gone.join();
  platform::PumpMessagesFor(300);
  EXPECT_EQ(received.load(), 2);
  logs.FlushDeferred();

  // Delivered after the log is gone: only freed.
  ASSERT_EQ(Logs, nullptr);
  // The record is allocated on the heap because the receiver takes it over and frees it. The
  // logger of this test is a local object and the global Logs is null, so the record has nowhere
  // to be written and must not appear below.
  LogPostedIfPresent(reinterpret_cast<platform::WPARAM>(new sPostedLogEntry{u"F", 1, u"O", u"late", LOG_INFO, {}, -1, false}), 0);

  auto entries = ParseLog(ztest::ReadFileBytes(LogPath()));
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_NE(entries[2].text.find("Desc: posted now"), std::string::npos);
  EXPECT_NE(entries[3].text.find("Desc: posted later"), std::string::npos);  // deferred, then flushed
  // Written on the main thread, with the worker's site.
  TimePart t = ReadTimePart(entries[2].text);
  // FirstLine fills in the test thread's id, so the match would fail if the worker had written the
  // entry itself.
  EXPECT_EQ(entries[2].text, FirstLine("Info", 2, t.time, t.secs, 5, "Http", "Get") + "Desc: posted now\r\n\r\n");
}

}  // namespace
