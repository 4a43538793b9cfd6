// Cache tables, table lifecycle and checks, statistics text, and the cache database's start,
// backup, recovery and re-creation, including a writer killed at random moments.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <thread>

#include "cachedb/CacheTables.h"
#include "cachedb/DBLiteCheck.h"
#include "cachedb/DBLiteDesc.h"
#include "signatures/AudioHash.h"
#include "foundation/CharCrypt.h"
#include "foundation/ExceptionEx.h"
#include "foundation/Lang.h"
#include "foundation/Logs.h"
#include "mainwindow/DBLiteCache.h"
#include "platform/file.h"
#include "platform/time.h"
#include "startup/InitExe.h"
#include "startup/PrepareDB.h"
#include "settings/RegistrySettings.h"
#include "cachedb/DBLiteFormat.h"
#include "platform/thread.h"
#include "tests/common/fault_injection.h"
#include "tests/common/fault_injection.h"
#include "tests/common/test_env.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace dbl;

UnicodeString U16(const fs::path& p) { return platform::FromUtf8(p.string()); }

// A log of the test's own, readable back as text.
class LogCapture {
 public:
  explicit LogCapture(const fs::path& folder)
      : folder_(folder), log_(std::make_unique<TLogs>(3, false, U16(folder), platform::GetSystemTimeAsFileTime())) {
    Logs = log_.get();
  }
  ~LogCapture() {
    Logs = nullptr;
    log_.reset();
  }
  std::string Text() const {
    const std::string bytes = ztest::ReadFileBytes(folder_ / "Logs.dat");
    if (bytes.size() < 2) return {};
    return platform::ToUtf8(platform::FromUtf16LEBytes(reinterpret_cast<const uint8_t*>(bytes.data()) + 2, bytes.size() - 2));
  }
  size_t Count(const std::string& s) const {
    const std::string t = Text();
    size_t n = 0;
    for (size_t at = t.find(s); at != std::string::npos; at = t.find(s, at + 1)) ++n;
    return n;
  }

 private:
  fs::path folder_;
  std::unique_ptr<TLogs> log_;
};

// Waits until the start procedure has finished.
int32_t WaitReady(TDBLiteDesc& db) {
  ztest::WaitUntil([&] { return db.GetReadyState() != 1; });
  return db.GetReadyState();
}

sTFRow FileRow(const UnicodeString& path, uint64_t size) {
  sTFRow r{};
  PathHash(path, r.PathHash);
  r.FileSize = size;
  r.FileDate = size * 7 + 1;
  r.Checksum4K = size ^ 0x5555;
  r.Checksum4KDone = 1;
  r.ChecksumFull = size ^ 0xAAAA;
  r.ChecksumFullDone = 1;
  r.ChecksumPercent = size + 3;
  r.ChecksumPercentDone = 1;
  return r;
}

RowId InsertFile(TDBLiteTable& tf, const UnicodeString& path, uint64_t size, bool lock = false) {
  sTFRow r = FileRow(path, size);
  TDBLiteExclusive x(tf);
  return tf.RowIdOf(tf.InsertRow(&r, 0, lock));
}

uint32_t ImageRows(TDBLiteTable& tish, uint32_t fk) {
  TDBLiteShared s(tish);
  uint32_t n = 0;
  for (uint8_t* r = tish.FindNextRowT2(0, fk, nullptr); r; r = tish.FindNextRowT2(0, fk, r)) ++n;
  return n;
}

void InsertImageRows(TDBLiteTable& tish, uint32_t fk) {
  TDBLiteExclusive x(tish);
  for (uint32_t i = 0; i < 10; ++i) {
    sTISHRow r{fk, i, uint64_t(fk) * 1000003u + i};
    tish.InsertRow(&r, 0, false);
  }
}

// ---- declarations ---------------------------------------------------------------------------

TEST(CacheTables, DeclarationsGiveTheRowFiguresAndScrambledNames) {
  struct Case {
    eCacheTable t;
    const char16_t* name;
    int16_t schema;
    uint32_t fields, minRow, maxRow;
  } cases[] = {
      {ctTF, u"TF", 9, 25, 112, 112},  {ctTISH, u"TISH", 2, 3, 32, 32}, {ctTVSH, u"TVSH", 4, 6, 32, 32},
      {ctTASH, u"TASH", 2, 2, 24, 24}, {ctTM, u"TM", 4, 15, 47, 747},
  };
  for (const Case& c : cases) {
    const sCacheTableDecl& d = CacheTableDecl(c.t);
    EXPECT_EQ(UnicodeString(d.Name), c.name);
    EXPECT_EQ(d.Schema, c.schema);
    ASSERT_EQ(d.FieldCount, c.fields);
    const TDBLiteField* f = CacheTableFields(c.t);
    const TSchemaFigures fig = ComputeFigures(f, d.FieldCount);
    EXPECT_EQ(fig.MinRowLen, c.minRow) << platform::ToUtf8(d.Name);
    EXPECT_EQ(fig.MaxRowLen, c.maxRow) << platform::ToUtf8(d.Name);
    for (uint32_t i = 0; i < d.FieldCount; ++i) {
      // Stored scrambled, read back plain; the reserved word is 0.
      EXPECT_NE(std::string(f[i].Name, std::strlen(CacheFieldName(c.t, i))), CacheFieldName(c.t, i));
      EXPECT_EQ(DecodeString(f[i].Name), CacheFieldName(c.t, i));
      EXPECT_EQ(f[i].Reserved, 0);
    }
  }
  const TDBLiteField* tf = CacheTableFields(ctTF);
  EXPECT_EQ(tf[fTF_PathHash].IndexKind, IndexBTreeUnique);
  EXPECT_EQ(tf[fTF_ChecksumFull].IndexKind, IndexBTreeNonUnique);
  EXPECT_EQ(tf[fTF_RowSeq].SeqWidth, Seq32);
  EXPECT_EQ(ComputeFigures(tf, 25).Offsets[fTF_RowSeq], 16 + 92);
  EXPECT_EQ(CacheTableFields(ctTISH)[0].IndexKind, IndexBTreeUniqueT2);
  EXPECT_EQ(CacheTableFields(ctTM)[0].IndexKind, IndexBTreeUnique);
  EXPECT_EQ(ComputeFigures(CacheTableFields(ctTM), 15).Offsets[fTM_CameraMaker], 16 + 24);
}

TEST(CacheTables, PathHashIsCaseSensitiveAndStable) {
  uint8_t a[16], b[16], c[16];
  PathHash(u"/home/u/Photo.JPG", a);
  PathHash(u"/home/u/photo.jpg", b);
  PathHash(u"/home/u/Photo.JPG", c);
  EXPECT_NE(std::memcmp(a, b, 16), 0);
  EXPECT_EQ(std::memcmp(a, c, 16), 0);
}

// ---- table lifecycle and checks -------------------------------------------------------------

class Lifecycle : public ztest::HermeticTest {
 protected:
  std::unique_ptr<TDBLiteTable> Make(const fs::path& folder, eCacheTable c = ctTF) {
    const sCacheTableDecl& d = CacheTableDecl(c);
    return std::make_unique<TDBLiteTable>(U16(folder), d.Name, CacheTableFields(c), d.FieldCount, d.Schema, false);
  }
};

TEST_F(Lifecycle, CreateOpenCloseAndStates) {
  LogCapture log(tmp() / "log");
  auto t = Make(tmp());
  EXPECT_EQ(OpenTable(*t, 1), ObjectMissing);
  EXPECT_EQ(t->State, TableClosed);
  EXPECT_EQ(CreateTable(*t), ObjectOk);
  EXPECT_EQ(fs::file_size(tmp() / "TF.dbl"), 112000u);
  EXPECT_EQ(fs::status(tmp() / "TF.dbl").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(CreateTable(*t), ObjectExists);

  EXPECT_EQ(OpenTable(*t, 1), ObjectOk);
  EXPECT_EQ(t->State, TableLevel1);
  EXPECT_EQ(OpenTable(*t, 1), WrongState);
  EXPECT_EQ(t->State, TableLevel1);
  EXPECT_EQ(ClearTable(*t), 1);
  EXPECT_EQ(OpenTable(*t, 2), ObjectOk);
  EXPECT_EQ(OpenTable(*t, 2), WrongState);
  EXPECT_EQ(t->State, TableLevel2);
  EXPECT_FALSE(CloseTable(*t));
  EXPECT_TRUE(CloseTable(*t));
  EXPECT_EQ(fs::file_size(tmp() / "TF.dbl"), 608u);

  // A file of size 0 is replaced; one of size 1 is not.
  ztest::WriteFileBytes(tmp() / "TISH.dbl", "");
  auto s = Make(tmp(), ctTISH);
  EXPECT_EQ(OpenTable(*s, 1), ObjectMissing);
  EXPECT_EQ(CreateTable(*s), ObjectOk);
  ztest::WriteFileBytes(tmp() / "TASH.dbl", "x");
  auto a = Make(tmp(), ctTASH);
  EXPECT_EQ(CreateTable(*a), ObjectExists);
  EXPECT_EQ(OpenTable(*a, 1), ObjectFailed);  // too short to hold its headers
  EXPECT_EQ(a->State, TableClosed);
}

// A level-2 open of a table at level 1 only builds indexes: no second header check. A table
// whose file went missing keeps its level and reports ObjectMissing.
TEST_F(Lifecycle, LevelTwoAfterLevelOneSkipsTheChecksAndMissingFileKeepsTheState) {
  LogCapture log(tmp() / "log");
  auto t = Make(tmp());
  ASSERT_EQ(CreateTable(*t), ObjectOk);
  ASSERT_EQ(OpenTable(*t, 1), ObjectOk);
  t->Map().Head()[0] = 'Q';  // a damage the level-1 check would refuse
  EXPECT_EQ(OpenTable(*t, 2), ObjectOk);
  EXPECT_EQ(t->State, TableLevel2);
  EXPECT_EQ(log.Count("DBLite: Header error"), 0u);
  t->Map().Head()[0] = 'D';
  ASSERT_FALSE(CloseTable(*t));

  ASSERT_EQ(OpenTable(*t, 1), ObjectOk);
  fs::remove(tmp() / "TF.dbl");
  EXPECT_EQ(OpenTable(*t, 2), ObjectMissing);
  EXPECT_EQ(t->LastError, ObjectMissing);
  EXPECT_EQ(t->State, TableLevel1);
  EXPECT_FALSE(CloseTable(*t));
  EXPECT_EQ(t->State, TableClosed);
}

// A table file held by another open (as by a writer that was just killed) is tried again for
// about a second: a holder that lets go after 200 ms costs a logged wait, not the table.
TEST_F(Lifecycle, OpenWaitsForAFileLockThatIsLetGo) {
  LogCapture log(tmp() / "log");
  auto t = Make(tmp());
  ASSERT_EQ(CreateTable(*t), ObjectOk);
  const UnicodeString path = U16(tmp() / "TF.dbl");
  {
    platform::File holder;
    ASSERT_TRUE(holder.Open(path, platform::FileAccess::ReadWrite, platform::FileShare::None,
                            platform::FileDisposition::OpenExisting));
    std::thread letGo([&holder] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      holder.Close();
    });
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(OpenTable(*t, 2), ObjectOk);
    const auto waited = std::chrono::steady_clock::now() - before;
    letGo.join();
    EXPECT_GE(waited, std::chrono::milliseconds(190));
    EXPECT_EQ(t->State, TableLevel2);
    EXPECT_EQ(log.Count("DBlite: Table file locked, waiting."), 1u);
    EXPECT_EQ(log.Count("DBlite: Table file free after wait."), 1u);
    EXPECT_EQ(log.Count("still locked"), 0u);
    ASSERT_FALSE(CloseTable(*t));
  }

  // A holder that keeps the file: the open gives up with ObjectInUse and the file untouched.
  const std::string bytes = ztest::ReadFileBytes(tmp() / "TF.dbl");
  platform::File holder;
  ASSERT_TRUE(holder.Open(path, platform::FileAccess::ReadWrite, platform::FileShare::None,
                          platform::FileDisposition::OpenExisting));
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(OpenTable(*t, 1), ObjectInUse);
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(990));
  EXPECT_EQ(t->State, TableClosed);
  EXPECT_EQ(log.Count("DBlite: Table file still locked after wait."), 1u);
  holder.Close();
  EXPECT_EQ(ztest::ReadFileBytes(tmp() / "TF.dbl"), bytes);
}

TEST_F(Lifecycle, ClosedFileKeepsRowsAndIndexesAreRebuilt) {
  auto t = Make(tmp());
  ASSERT_EQ(CreateTable(*t), ObjectOk);
  ASSERT_EQ(OpenTable(*t, 2), ObjectOk);
  const RowId a = InsertFile(*t, u"/a", 10);
  const RowId b = InsertFile(*t, u"/b", 20);
  InsertFile(*t, u"/c", 30);
  {
    TDBLiteExclusive x(*t);
    t->DeleteRow(t->RowAt(a));  // the first row becomes a free place with the old key
  }
  ASSERT_FALSE(CloseTable(*t));
  EXPECT_EQ(fs::file_size(tmp() / "TF.dbl"), 608u + 3 * 112);
  ASSERT_EQ(OpenTable(*t, 2), ObjectOk);
  uint8_t key[16];
  PathHash(u"/a", key);
  TDBLiteShared s(*t);
  EXPECT_EQ(t->FindRow128(0, key), nullptr);  // a free place is never found
  PathHash(u"/b", key);
  EXPECT_EQ(t->RowIdOf(t->FindRow128(0, key)), b);
  EXPECT_EQ(t->Map().DataHeader().RowCount(), 2u);
}

// One damage per case, on a TF file of three rows at 608, 720 and 832 (944 bytes).
struct Damage {
  const char* what;
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> bytes;
  eObjectError code;
  const char* text;
};

std::vector<uint8_t> U64(uint64_t v) {
  std::vector<uint8_t> b(8);
  St64(b.data(), v);
  return b;
}
std::vector<uint8_t> U16v(uint16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }

TEST_F(Lifecycle, EachDamageGivesItsCodeAndLogText) {
  const fs::path good = tmp() / "good";
  fs::create_directories(good);
  {
    auto t = Make(good);
    ASSERT_EQ(CreateTable(*t), ObjectOk);
    ASSERT_EQ(OpenTable(*t, 2), ObjectOk);
    for (int i = 0; i < 3; ++i) InsertFile(*t, u"/f" + IntToStr(i), uint64_t(i + 1));
    CloseTable(*t);
  }
  const std::string bytes = ztest::ReadFileBytes(good / "TF.dbl");
  ASSERT_EQ(bytes.size(), 944u);

  const char* kHeader = "DBLite: Header error";
  const char* kRow = "DBLite integrity error: row integrity error.";
  const std::vector<Damage> cases = {
      {"magic", {{0, {'X'}}}, BadMagic, kHeader},
      {"magic and version", {{0, {'X'}}, {4, {2}}}, BadMagic, kHeader},
      {"version", {{4, {2}}}, BadVersion, kHeader},
      {"kind", {{5, {'U'}}}, BadKind, kHeader},
      {"schema", {{544 + 12, U16v(8)}}, BadVersion, kHeader},
      {"field count", {{544 + 14, U16v(24)}}, BadStructure, kHeader},
      {"min row length", {{544 + 16, U16v(111)}}, BadStructure, kHeader},
      {"max row length", {{544 + 18, U16v(113)}}, BadStructure, kHeader},
      {"row count", {{544, U64(5)}}, BadStructure, "DBLite integrity error: mismatch row count."},
      {"row count without rows", {{544, U64(5)}, {576, U64(0)}, {584, U64(0)}, {592, U64(0)}}, BadStructure,
       "DBLite integrity error: mismatch row count."},
      {"first after last", {{576, U64(832)}, {584, U64(720)}, {592, U64(720)}}, BadStructure,
       "DBLite integrity error: First row > Last row."},
      {"first out of file", {{576, U64(5000)}, {584, U64(6000)}, {592, U64(5000)}}, BadStructure,
       "DBLite integrity error: First row out of DB file."},
      {"last out of file", {{584, U64(5000)}}, BadStructure, "DBLite integrity error: Last row out of DB file."},
      {"first row header past the file", {{576, U64(940)}, {584, U64(940)}, {592, U64(940)}}, BadStructure, kRow},
      {"search after last", {{592, U64(900)}}, BadStructure, "DBLite integrity error: Search row > Last row."},
      {"status W", {{544 + 8, {'W'}}}, BadStructure,
       "DBLite integrity error: ReadWrite flag set to Write! Expected Read."},
      {"first row back link", {{608 + 8, U16v(4)}}, BadStructure,
       "DBLite integrity error: uiPrevRowOff should de 0 for 1st row."},
      {"back link", {{720 + 8, U16v(50)}}, BadStructure, "DBLite integrity error: back link error."},
      {"next link too short", {{608 + 10, U16v(20)}}, BadStructure, kRow},
      {"next link out of view", {{720 + 10, U16v(0x7000)}}, BadStructure, kRow},
      {"data length past the file", {{832 + 12, U16v(500)}}, BadStructure, kRow},
      {"live row shorter than its fields", {{720 + 12, U16v(10)}}, BadStructure, kRow},
      {"row kind", {{720 + 1, {'D'}}}, BadStructure, kRow},
  };
  int n = 0;
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.what);
    const fs::path dir = tmp() / ("c" + std::to_string(n++));
    fs::create_directories(dir);
    std::string b = bytes;
    for (const auto& [at, v] : d.bytes) std::memcpy(b.data() + at, v.data(), v.size());
    ztest::WriteFileBytes(dir / "TF.dbl", b);
    LogCapture log(dir / "log");
    auto t = Make(dir);
    EXPECT_EQ(OpenTable(*t, 1), d.code);
    EXPECT_EQ(t->State, TableClosed);
    EXPECT_EQ(t->LastError, d.code);
    EXPECT_EQ(log.Count(d.text), 1u);
    EXPECT_EQ(log.Count(d.code == BadStructure && std::string(d.text) != kHeader ? "Table: TF" : "Table = TF"), 1u);
    // A failed check leaves the file as it was.
    EXPECT_EQ(ztest::ReadFileBytes(dir / "TF.dbl"), b);
  }
}

TEST_F(Lifecycle, StaleRowLocksAreClearedAtOpen) {
  auto t = Make(tmp());
  ASSERT_EQ(CreateTable(*t), ObjectOk);
  ASSERT_EQ(OpenTable(*t, 2), ObjectOk);
  InsertFile(*t, u"/a", 1);
  const RowId b = InsertFile(*t, u"/b", 2, true);
  const RowId c = InsertFile(*t, u"/c", 3, true);
  CloseTable(*t);
  LogCapture log(tmp() / "log");
  ASSERT_EQ(OpenTable(*t, 2), ObjectOk);
  EXPECT_EQ(log.Count("Row unlocked opening table."), 2u);
  EXPECT_EQ(log.Count("Table: TFRowId=0x" + platform::ToUtf8(IntToHex(b, 1))), 1u);
  EXPECT_EQ(log.Count("Table: TFRowId=0x" + platform::ToUtf8(IntToHex(c, 1))), 1u);
  TDBLiteShared s(*t);
  EXPECT_EQ(RowLockHolder(t->RowAt(b)), 0u);
  EXPECT_EQ(RowLockHolder(t->RowAt(c)), 0u);
}

TEST_F(Lifecycle, ClearTableEmptiesUnderTheLockAndRestartsNumbering) {
  auto t = Make(tmp());
  ASSERT_EQ(CreateTable(*t), ObjectOk);
  ASSERT_EQ(OpenTable(*t, 2), ObjectOk);
  for (int i = 0; i < 5; ++i) InsertFile(*t, u"/x" + IntToStr(i), uint64_t(i));
  EXPECT_EQ(ClearTable(*t), 0);
  EXPECT_EQ(t->State, TableLevel2);
  EXPECT_EQ(t->RowCount(), 0u);
  uint8_t key[16];
  PathHash(u"/x1", key);
  {
    TDBLiteShared s(*t);
    EXPECT_EQ(t->FindRow128(0, key), nullptr);
    EXPECT_EQ(t->Map().DataHeader().Status(), 'R');
  }
  const RowId r = InsertFile(*t, u"/x1", 1);
  TDBLiteShared s(*t);
  EXPECT_EQ(r, 608u);
  EXPECT_EQ(t->ReadInt(t->RowAt(r), fTF_RowSeq), 1u);
}

// ---- statistics ----------------------------------------------------------------------------

TEST_F(Lifecycle, StatisticsTextOfEmptyAndFilledTables) {
  auto t = Make(tmp());
  std::vector<UnicodeString> lines;
  GetStatistics(*t, lines);
  EXPECT_EQ(lines, std::vector<UnicodeString>{u"Table closed!!!"});
  t->State = TableBusy;
  lines.clear();
  GetStatistics(*t, lines);
  EXPECT_EQ(lines, std::vector<UnicodeString>{u"Table busy!!!"});
  t->State = TableClosed;
  lines.clear();
  ASSERT_EQ(CreateTable(*t), ObjectOk);
  ASSERT_EQ(OpenTable(*t, 2), ObjectOk);
  ASSERT_FALSE(CloseTable(*t));
  ASSERT_EQ(OpenTable(*t, 2), ObjectOk);  // 608 bytes, as a close leaves it
  GetStatistics(*t, lines);
  const std::vector<UnicodeString> empty = {
      u"Table opened Level 2",
      u"Filesize: 608 bytes",
      u"# Row normal (Header/Count): 0/0",
      u"# Row link (Count): 0",
      u"BFLS=00000260000000000000000000000000",
      u"# ExtendId: 1",
      u"File size: 608 bytes. 0 kb. (1 MapViews)",
      u"Free place b/t rows: 0%",
      u"Free place at end of file: 0 bytes. (0 rows.)",
      u"",
      u"# LR=0",
  };
  EXPECT_EQ(lines, empty);

  // 1000 rows packed from 608 on grow the file to 168,000 bytes; one row locked, and a header
  // count that disagrees with the chain.
  for (int i = 0; i < 1000; ++i) InsertFile(*t, u"/r" + IntToStr(i), uint64_t(i), i == 7);
  {
    TDBLiteExclusive x(*t);
    t->Map().DataHeader().SetRowCount(1001);
  }
  lines.clear();
  GetStatistics(*t, lines);
  const uint64_t last = 608 + 999 * 112;
  const uint64_t slack = 168000 - (last + 112);
  const std::vector<UnicodeString> filled = {
      u"Table opened Level 2",
      u"Filesize: 168000 bytes",
      u"# Row normal (Header/Count): 1001/1000 !!!!!",
      u"# Row link (Count): 0",
      u"BFLS=00000260" + IntToHex(608, 8) + IntToHex(last, 8) + IntToHex(last, 8),
      u"# ExtendId: 2",
      u"File size: 168000 bytes. 164 kb. (1 MapViews)",
      u"Free place b/t rows: 0%",
      u"Free place at end of file: " + UIntToStr(slack) + u" bytes. (" + UIntToStr(slack / 112) + u" rows.)",
      u"",
      u"# LR=1",
  };
  EXPECT_EQ(lines, filled);
  {
    TDBLiteExclusive x(*t);
    t->Map().DataHeader().SetRowCount(1000);
  }
}

// ---- the cache database ---------------------------------------------------------------------

class CacheDb : public ztest::HermeticTest {
 protected:
  fs::path Work() const { return tmp() / "W"; }
  fs::path Db() const { return Work() / "DB"; }
  fs::path Bck() const { return Work() / "DB_BCK"; }
  void SetUp() override {
    HermeticTest::SetUp();
    fs::create_directories(Db());
    fs::create_directories(Bck());
  }
  std::unique_ptr<TDBLiteDesc> Start(int32_t expectState = 0, const sChecksumSettings& s = {}) {
    auto db = std::make_unique<TDBLiteDesc>(U16(Db()));
    db->Start(false, s);
    EXPECT_EQ(WaitReady(*db), expectState);
    return db;
  }
  static const char* const kNames[5];
};
const char* const CacheDb::kNames[5] = {"TF", "TISH", "TVSH", "TASH", "TM"};

TEST_F(CacheDb, FirstStartCreatesThenNormalStartBacksUp) {
  {
    LogCapture log(tmp() / "log1");
    auto db = Start();
    EXPECT_EQ(db->StartResult(), 0);
    EXPECT_EQ(log.Count("Missing file "), 1u);
    EXPECT_EQ(log.Count("DBLite. TFILES TISH TVSH TASH TMETA will be recreated."), 1u);
    EXPECT_EQ(log.Count("have been opened on the second try."), 1u);
    // The starting thread is registered with all five tables.
    const RowId r = InsertFile(*db->TF, u"/one", 1);
    EXPECT_EQ(r, 608u);
    InsertImageRows(*db->TISH, 1);
  }
  for (const char* n : kNames) EXPECT_FALSE(fs::exists(Bck() / (std::string(n) + ".dbl"))) << n;
  {
    LogCapture log(tmp() / "log2");
    auto db = Start();
    EXPECT_EQ(db->StartResult(), 0);
    const std::string t = log.Text();
    EXPECT_EQ(log.Count("DbLite: Open Level 1"), 1u);
    EXPECT_EQ(log.Count("DbLite: Open Level 2"), 1u);
    EXPECT_EQ(log.Count("Begin thread open DbLite"), 10u);
    // The last open thread logs its end after the end step that finished the start.
    for (int i = 0; i < 500 && log.Count("End thread open DbLite") < 10; ++i) platform::Sleep(10);
    EXPECT_EQ(log.Count("End thread open DbLite"), 10u);
    EXPECT_EQ(log.Count("DbLite: Start DB backup"), 1u);
    EXPECT_EQ(log.Count("DbLite: End DB backup"), 1u);
    for (const char* n : kNames) EXPECT_EQ(log.Count(std::string("DB ") + n + " info"), 1u) << n;
    EXPECT_EQ(log.Count("Error=0"), 1u);
    EXPECT_EQ(db->GetReadyState(), 0);
    EXPECT_EQ(ImageRows(*db->TISH, 1), 10u);
  }
  for (const char* n : kNames) {
    const fs::path b = Bck() / (std::string(n) + ".dbl");
    ASSERT_TRUE(fs::exists(b)) << n;
    EXPECT_EQ(ztest::ReadFileBytes(b), ztest::ReadFileBytes(Db() / (std::string(n) + ".dbl"))) << n;
    EXPECT_EQ(fs::status(b).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  }
}

// A backup that already holds its table's bytes is kept (same file, no copy); a table that
// changed is copied again, and every backup still equals its table.
TEST_F(CacheDb, OnlyChangedTablesAreCopiedToTheBackup) {
  const auto inode = [](const fs::path& p) {
    struct stat st{};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_ino;
  };
  const auto backupsEqualTables = [&] {
    for (const char* n : kNames) {
      const std::string f = std::string(n) + ".dbl";
      EXPECT_EQ(ztest::ReadFileBytes(Bck() / f), ztest::ReadFileBytes(Db() / f)) << n;
    }
  };
  Start();  // creates
  {
    auto db = Start();  // backs up the empty tables
    InsertFile(*db->TF, u"/one", 1);
  }
  Start();  // backs up the row
  backupsEqualTables();
  std::map<std::string, ino_t> before;
  for (const char* n : kNames) before[n] = inode(Bck() / (std::string(n) + ".dbl"));
  {
    LogCapture log(tmp() / "log");
    auto db = Start();  // nothing changed since the last backup
    EXPECT_EQ(log.Count("DbLite: Start DB backup"), 1u);
    EXPECT_EQ(log.Count("DbLite: End DB backup"), 1u);
    backupsEqualTables();
    InsertFile(*db->TF, u"/two", 2);
  }
  for (const char* n : kNames) EXPECT_EQ(inode(Bck() / (std::string(n) + ".dbl")), before[n]) << n;
  Start();  // TF changed: its backup is made again, the others are kept
  backupsEqualTables();
  EXPECT_NE(inode(Bck() / "TF.dbl"), before["TF"]);
  for (const char* n : {"TISH", "TVSH", "TASH", "TM"}) EXPECT_EQ(inode(Bck() / (std::string(n) + ".dbl")), before[n]) << n;
  auto db = Start();
  EXPECT_EQ(db->TF->RowCount(), 2u);
}

TEST_F(CacheDb, MissingTableIsRestoredFromTheBackup) {
  Start();  // creates
  {
    auto db = Start();  // backs up the empty tables
    InsertFile(*db->TF, u"/kept", 1);
  }
  {
    auto db = Start();  // backs up the row
    InsertFile(*db->TF, u"/lost", 2);
  }
  fs::remove(Db() / "TM.dbl");
  LogCapture log(tmp() / "log");
  auto db = Start();
  EXPECT_EQ(db->StartResult(), 0);
  EXPECT_EQ(log.Count("DbLite: DB Backup Recovery succeed!"), 1u);
  EXPECT_TRUE(fs::exists(Db() / "TM.dbl"));
  // All five went back to the backup: the row written after it is gone.
  EXPECT_EQ(db->TF->RowCount(), 1u);
  uint8_t key[16];
  PathHash(u"/kept", key);
  TDBLiteShared s(*db->TF);
  EXPECT_NE(db->TF->FindRow128(0, key), nullptr);
}

TEST_F(CacheDb, ABackupCopyFailingMidwayKeepsTheOldBackupWhole) {
  Start();  // creates
  {
    auto db = Start();  // backs up the empty tables
    InsertFile(*db->TF, u"/kept", 1);
  }
  Start();  // backs up the row
  const std::string good = ztest::ReadFileBytes(Bck() / "TF.dbl");
  {
    auto db = Start();
    InsertFile(*db->TF, u"/new", 2);
  }
  {
    ztest::FaultInjector faults;
    // The first write of the TF copy goes in part, the next one meets an I/O error.
    faults.ShortAt(ztest::Call::PWrite, 1, 100, "TF.dbl.part");
    faults.FailAt(ztest::Call::PWrite, 2, EIO, "TF.dbl.part");
    LogCapture log(tmp() / "log");
    auto db = Start();
    EXPECT_EQ(db->StartResult(), 0);  // a failed backup never fails the start
    EXPECT_EQ(log.Count("File copy failed"), 1u);
    EXPECT_EQ(log.Count(std::string("pwrite \"") + (Bck() / "TF.dbl.part").string() + "\": " +
                        std::strerror(EIO)),
              1u);
    EXPECT_EQ(faults.Count(ztest::Call::PWrite, "TF.dbl.part"), 2u);
  }
  EXPECT_EQ(ztest::ReadFileBytes(Bck() / "TF.dbl"), good);
  EXPECT_FALSE(fs::exists(Bck() / "TF.dbl.part"));
  // The other tables were backed up as usual.
  EXPECT_EQ(ztest::ReadFileBytes(Bck() / "TM.dbl"), ztest::ReadFileBytes(Db() / "TM.dbl"));
}

TEST_F(CacheDb, CorruptBackupAndTableLeadToRecreation) {
  Start();
  {
    auto db = Start();
    InsertFile(*db->TF, u"/a", 1);
  }
  Start().reset();  // backup holds the row
  std::string tish = ztest::ReadFileBytes(Bck() / "TISH.dbl");
  tish[0] = 'Q';
  ztest::WriteFileBytes(Bck() / "TISH.dbl", tish);
  std::string tf = ztest::ReadFileBytes(Db() / "TF.dbl");
  tf[544 + 8] = 'W';
  ztest::WriteFileBytes(Db() / "TF.dbl", tf);
  LogCapture log(tmp() / "log");
  auto db = Start();
  EXPECT_EQ(db->StartResult(), 0);
  EXPECT_EQ(log.Count("OjectError=3 "), 1u);
  EXPECT_EQ(log.Count("will be recreated."), 1u);
  EXPECT_EQ(db->TF->RowCount(), 0u);
}

TEST_F(CacheDb, TableHeldByAnotherOpenGivesTheErrorState) {
  Start().reset();
  Start().reset();
  const std::string before = ztest::ReadFileBytes(Db() / "TM.dbl");
  platform::File holder;
  ASSERT_TRUE(holder.Open(U16(Db() / "TM.dbl"), platform::FileAccess::ReadWrite, platform::FileShare::None,
                          platform::FileDisposition::OpenExisting));
  LogCapture log(tmp() / "log");
  {
    auto db = Start(2);
    EXPECT_EQ(db->StartResult(), ObjectInUse);
    EXPECT_EQ(log.Count("Table=TM eObjectError=2"), 1u);
    EXPECT_EQ(log.Count("Error=2"), 2u);  // the open thread's and the finish entry
    EXPECT_EQ(db->TM->State, TableClosed);
    EXPECT_EQ(db->TF->State, TableLevel1);
    EXPECT_EQ(db->GetReadyState(), 2);
    DBLiteDesc = db.get();
    EXPECT_FALSE(VerifyDbLiteReady(true));
    DBLiteDesc = nullptr;
    EXPECT_EQ(log.Count("DB lite"), 1u);
  }
  holder.Close();
  EXPECT_EQ(ztest::ReadFileBytes(Db() / "TM.dbl"), before);
  EXPECT_EQ(log.Count("Recovery"), 0u);
}

TEST_F(CacheDb, UninstallModeOpensNothing) {
  auto db = std::make_unique<TDBLiteDesc>(U16(Db()));
  db->Start(true);
  platform::Sleep(50);
  EXPECT_EQ(db->GetReadyState(), 1);
  db.reset();
  EXPECT_TRUE(fs::is_empty(Db()));
}

TEST_F(CacheDb, ObsoleteRowLosesEveryDependentRowButKeepsItsNumber) {
  Start().reset();
  auto db = Start();
  const RowId r = InsertFile(*db->TF, u"/movie", 100);
  uint32_t seq;
  {
    TDBLiteShared s(*db->TF);
    seq = uint32_t(db->TF->ReadInt(db->TF->RowAt(r), fTF_RowSeq));
  }
  InsertImageRows(*db->TISH, seq);
  InsertImageRows(*db->TISH, seq + 1);  // another file's rows stay
  {
    TDBLiteExclusive x(*db->TASH);
    sTASHRow a{seq, 5};
    db->TASH->InsertRow(&a, 0, false);
  }
  {
    uint8_t* row = db->TM->BeginInsertRow(45, false);  // takes the exclusive lock
    sTMFixed m{};
    m.uiFK = seq;
    db->TM->CopyRowData(row, &m, sizeof m, false);
    uint8_t* cur = row + 40;
    for (uint32_t f = fTM_CameraMaker; f <= fTM_Comment; ++f) db->TM->WriteWText(row, cur, f, u"");
    db->TM->EndInsertRow(row);
  }
  ASSERT_TRUE(db->ObsoleteFileRow(r, 200, 300));
  EXPECT_EQ(ImageRows(*db->TISH, seq), 0u);
  EXPECT_EQ(ImageRows(*db->TISH, seq + 1), 10u);
  EXPECT_EQ(db->TASH->RowCount(), 0u);
  EXPECT_EQ(db->TM->RowCount(), 0u);
  TDBLiteShared s(*db->TF);
  sTFRow d;
  db->TF->ReadRowData(db->TF->RowAt(r), &d, sizeof d);
  const sTFRow orig = FileRow(u"/movie", 100);
  EXPECT_EQ(std::memcmp(d.PathHash, orig.PathHash, 16), 0);
  EXPECT_EQ(d.FileSize, 200u);
  EXPECT_EQ(d.FileDate, 300u);
  EXPECT_EQ(d.Checksum4K, 0u);
  EXPECT_EQ(d.ChecksumFullDone, 0u);
  EXPECT_EQ(d.RowSeq, seq);
  // The non-unique checksum index follows the change.
  TDBLiteKeyIterator it;
  EXPECT_EQ(db->TF->FindNextRowNonUnique(fTF_ChecksumFull, orig.ChecksumFull, it), nullptr);
}

TEST_F(CacheDb, ChangedChecksumSettingsEmptyTheChecksums) {
  sChecksumSettings s;
  s.HashAlgo = 4;
  Start(0, s).reset();
  {
    auto db = Start(0, s);
    InsertFile(*db->TF, u"/a", 1);
  }
  auto read = [&](TDBLiteDesc& db) {
    uint8_t key[16];
    PathHash(u"/a", key);
    TDBLiteShared x(*db.TF);
    sTFRow d;
    db.TF->ReadRowData(db.TF->FindRow128(0, key), &d, sizeof d);
    return d;
  };
  {
    auto db = Start(0, s);  // same settings: kept
    const sTFRow d = read(*db);
    EXPECT_EQ(d.ChecksumFullDone, 1);
    EXPECT_EQ(d.ChecksumPercentDone, 1);
  }
  s.Coverage1 = 6;
  {
    auto db = Start(0, s);  // coverage changed: only the partial checksum goes
    const sTFRow d = read(*db);
    EXPECT_EQ(d.ChecksumFullDone, 1);
    EXPECT_EQ(d.ChecksumFull, 1u ^ 0xAAAA);
    EXPECT_EQ(d.ChecksumPercentDone, 0);
    EXPECT_EQ(d.ChecksumPercent, 0u);
  }
  s.HashAlgo = 1;
  auto db = Start(0, s);  // algorithm changed: every checksum goes
  const sTFRow d = read(*db);
  EXPECT_EQ(d.Checksum4KDone, 0);
  EXPECT_EQ(d.ChecksumFullDone, 0);
  EXPECT_EQ(d.ChecksumFull, 0u);
  EXPECT_EQ(d.FileSize, 1u);
}

TEST_F(CacheDb, AnotherAudioFingerprintVersionEmptiesTheAudioSignatures) {
  Start().reset();
  uint32_t audioSeq, imageSeq;
  {
    auto db = Start();
    for (const char16_t* p : {u"/song", u"/picture"}) {
      sTFRow r = FileRow(p, 5);
      r.SubHashCount = p[1] == u's' ? 24 : 10;
      TDBLiteExclusive x(*db->TF);
      r.RowSeq = 0;
      db->TF->InsertRow(&r, 0, false);
    }
    TDBLiteShared s(*db->TF);
    uint8_t key[16];
    PathHash(u"/song", key);
    audioSeq = uint32_t(db->TF->ReadInt(db->TF->FindRow128(0, key), fTF_RowSeq));
    PathHash(u"/picture", key);
    imageSeq = uint32_t(db->TF->ReadInt(db->TF->FindRow128(0, key), fTF_RowSeq));
  }
  auto fill = [&](TDBLiteDesc& db) {
    TDBLiteExclusive x(*db.TASH);
    for (uint32_t i = 0; i < 24; ++i) {
      sTASHRow a{audioSeq, 0x1000u + i};
      db.TASH->InsertRow(&a, 0, false);
    }
  };
  auto subHashCount = [&](TDBLiteDesc& db, const char16_t* path) {
    uint8_t key[16];
    PathHash(path, key);
    TDBLiteShared x(*db.TF);
    return db.TF->ReadInt(db.TF->FindRow128(0, key), fTF_SubHashCount);
  };
  {
    auto db = Start();
    fill(*db);
    InsertImageRows(*db->TISH, imageSeq);
  }
  {
    auto db = Start();  // same version: kept
    EXPECT_EQ(db->TASH->RowCount(), 24u);
    EXPECT_EQ(subHashCount(*db, u"/song"), 24);
  }
  // A table file of the first version has the plain filler where the version goes.
  const fs::path tf = Db() / "TF.dbl";
  auto poke = [&](char a, char b) {
    std::fstream f(tf, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(16);
    f.put(a).put(b);
  };
  for (const auto& [mark, version] : {std::pair<char, char>{'X', 'X'}, std::pair<char, char>{'A', 1}}) {
    SCOPED_TRACE(int(version));
    poke(mark, version);
    LogCapture log(tmp() / ("log" + std::to_string(int(version))));
    {
      auto db = Start();
      EXPECT_EQ(db->TASH->RowCount(), 0u);
      EXPECT_EQ(subHashCount(*db, u"/song"), 0);
      EXPECT_EQ(subHashCount(*db, u"/picture"), 10);  // other signatures stay
      EXPECT_EQ(ImageRows(*db->TISH, imageSeq), 10u);
      fill(*db);  // made again
    }
    EXPECT_NE(log.Text().find("DBLite: audio fingerprint changed, audio signatures erased."), std::string::npos);
    EXPECT_NE(log.Text().find("Rows=1"), std::string::npos);
    auto db = Start();  // the present version is recorded
    EXPECT_EQ(db->TASH->RowCount(), 24u);
    std::ifstream f(tf, std::ios::binary);
    f.seekg(16);
    EXPECT_EQ(f.get(), 'A');
    EXPECT_EQ(f.get(), int(kAudioHashVersion));
  }
}

TEST_F(CacheDb, StartupStepAndMainWindowServices) {
  LogCapture log(tmp() / "log");
  int32_t step = 4;
  PrepareDBStep1(step, false);
  ASSERT_NE(DBLiteDesc, nullptr);
  EXPECT_EQ(step, 5);
  EXPECT_EQ(log.Count("Begin Step 5"), 1u);
  EXPECT_EQ(log.Count("End Step 5"), 1u);
  const fs::path work = home() / "data";
  EXPECT_TRUE(fs::is_directory(work / "DB"));
  EXPECT_TRUE(fs::is_directory(work / "DB_BCK"));
  EXPECT_EQ(WaitReady(*DBLiteDesc), 0);
  EXPECT_TRUE(VerifyDbLiteReady(true));
  InsertFile(*DBLiteDesc->TF, u"/z", 9);
  ClearCacheDbLite();
  EXPECT_EQ(DBLiteDesc->TF->RowCount(), 0u);
  EXPECT_EQ(log.Count("LiteDB cache erased"), 1u);
  delete DBLiteDesc;
  DBLiteDesc = nullptr;
  EXPECT_FALSE(VerifyDbLiteReady(true));
}

// A folder that cannot be made stops the step before the database exists, without its end entry.
TEST_F(CacheDb, StartupStepFailsWhenAFolderCannotBeMade) {
  LogCapture log(tmp() / "log");
  fs::create_directories(home() / "data");
  ztest::WriteFileBytes(home() / "data" / "DB_BCK", "not a folder");
  int32_t step = 4;
  try {
    PrepareDBStep1(step, false);
    ADD_FAILURE() << "no exception";
  } catch (const ExceptionEx& e) {
    EXPECT_EQ(e.Message, u"DbLite Failed! Cannot create Directory");
    EXPECT_EQ(e.Details, U16(home() / "data" / "DB_BCK"));
    EXPECT_EQ(e.Code, -1);
  }
  EXPECT_EQ(DBLiteDesc, nullptr);
  EXPECT_TRUE(fs::is_directory(home() / "data" / "DB"));
  EXPECT_EQ(log.Count("Begin Step 5"), 1u);
  EXPECT_EQ(log.Count("End Step"), 0u);
}

TEST_F(CacheDb, BackupPathsAndThreadViews) {
  // A folder named DB above the working folder does not move the backups.
  TDBLiteDesc nested(u"/srv/DB/work/DB");
  EXPECT_EQ(nested.BackupPath(*nested.TM), u"/srv/DB/work/DB_BCK/TM.dbl");

  Start().reset();
  std::string tf = ztest::ReadFileBytes(Db() / "TF.dbl");
  tf[0] = 'Q';
  ztest::WriteFileBytes(Db() / "TF.dbl", tf);
  auto db = Start();  // recovery fails (no backups), re-creation
  // Once the open threads are through, only the starting thread has a view of each table.
  ztest::WaitUntil([&] {
    bool settled = true;
    for (int t = 0; t < kCacheTableCount; ++t) settled &= db->Table(eCacheTable(t))->Map().ThreadViewCount() == 1;
    return settled;
  });
  for (int t = 0; t < kCacheTableCount; ++t) {
    EXPECT_EQ(db->Table(eCacheTable(t))->Map().ThreadViewCount(), 1u) << t;
    EXPECT_TRUE(db->Table(eCacheTable(t))->Map().HasThreadView(0)) << t;
  }

  // A worker registers with all five, works, and leaves; afterwards it cannot touch a row.
  const RowId r = InsertFile(*db->TF, u"/w", 1);
  std::string after;
  std::thread worker([&] {
    db->RegisterThread();
    {
      TDBLiteShared s(*db->TF);
      EXPECT_EQ(db->TF->ReadInt(db->TF->RowAt(r), fTF_FileSize), 1u);
    }
    InsertImageRows(*db->TISH, 77);
    db->UnregisterThread();
    try {
      TDBLiteShared s(*db->TF);
      db->TF->RowAt(r);
    } catch (const std::out_of_range& e) {
      after = e.what();
    }
  });
  worker.join();
  EXPECT_EQ(after, "map::at:  key not found");
  EXPECT_EQ(ImageRows(*db->TISH, 77), 10u);
}

TEST_F(CacheDb, EndingWhileStartingLeavesSoundFiles) {
  {
    auto db = Start();
    for (int i = 0; i < 3000; ++i) InsertFile(*db->TF, u"/p" + IntToStr(i), uint64_t(i));
  }
  Start().reset();  // backup of the filled tables
  for (int i = 0; i < 10; ++i) {
    TDBLiteDesc db(U16(Db()));
    db.Start(false);
    platform::Sleep(uint32_t(i));
  }
  LogCapture log(tmp() / "log");
  auto db = Start();
  EXPECT_EQ(log.Count("Recovery"), 0u);
  EXPECT_EQ(db->TF->RowCount(), 3000u);
}

// ---- a writer killed at random moments --------------------------------------------------------

// Waits (about 10 s at most) until no table file of the folder is locked by another open.
void WaitUntilReleased(const fs::path& db) {
  ztest::WaitUntil([&] {
    for (const char* n : {"TF", "TISH", "TVSH", "TASH", "TM"}) {
      const fs::path p = db / (std::string(n) + ".dbl");
      if (!fs::exists(p)) continue;
      platform::File f;
      if (!f.Open(U16(p), platform::FileAccess::ReadWrite, platform::FileShare::None,
                  platform::FileDisposition::OpenExisting))
        return false;
    }
    return true;
  });
}

// The child: writes files and their image rows until it is killed.
ZTEST_CHILD(DBLiteCrashWriter) {
  const char* dir = std::getenv("ZELKORA_DBL_CRASH_DIR");
  if (!dir) return 2;
  TDBLiteDesc db(platform::FromUtf8(std::string(dir) + "/DB"));
  db.Start(false);
  if (WaitReady(db) != 0) std::_Exit(3);
  std::mt19937_64 rnd(uint64_t(::getpid()));
  const bool pausing = fs::exists(fs::path(dir) / "pause");
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (uint64_t i = 0; std::chrono::steady_clock::now() < until; ++i) {
    // Past the first rows, the growths of the files cut at the last close are behind: most
    // moments then fall between two writes, so some rounds keep what they wrote.
    if (i == 20) ztest::WriteFileBytes(fs::path(dir) / "writing", "1");
    // In the parent's pausing rounds every set waits a little first: back-to-back sets on a
    // loaded machine leave almost no moment outside a write, and those rounds must be able to
    // keep what they wrote.
    if (pausing && i >= 20) std::this_thread::sleep_for(std::chrono::microseconds(300));
    const uint64_t v = rnd() >> 16;
    const RowId r = InsertFile(*db.TF, u"/f/" + IntToHex(v, 1), v);
    if (!r) continue;
    uint32_t seq;
    {
      TDBLiteShared s(*db.TF);
      seq = uint32_t(db.TF->ReadInt(db.TF->RowAt(r), fTF_RowSeq));
    }
    InsertImageRows(*db.TISH, seq);
    if (i % 5 == 4) {
      TDBLiteExclusive x(*db.TISH);
      db.TISH->DeleteRowsByKey(0, seq - 2);
    }
  }
  std::_Exit(0);
}

TEST(DBLiteCrash, KilledWriterNeverLeavesGarbage) {
  ztest::TempDir dir;
  fs::create_directories(dir.path() / "DB");
  fs::create_directories(dir.path() / "DB_BCK");
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string env = "ZELKORA_DBL_CRASH_DIR=" + dir.str();
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "ZELKORA_DBL_CRASH_DIR=", 22) != 0) envp.push_back(*e);
  envp.push_back(const_cast<char*>(env.c_str()));
  envp.push_back(nullptr);
  std::string child = "--zelkora-child=DBLiteCrashWriter";
  char* argv[] = {const_cast<char*>(self.c_str()), child.data(), nullptr};
  std::mt19937 rnd(12345);
  uint64_t seen = 0;
  int recovered = 0;
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    pid_t pid = 0;
    fs::remove(dir.path() / "writing");
    if (round % 4 == 1)
      ztest::WriteFileBytes(dir.path() / "pause", "1");
    else
      fs::remove(dir.path() / "pause");
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    const int spawned = ::posix_spawn(&pid, self.c_str(), &quiet, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&quiet);
    ASSERT_EQ(spawned, 0);
    // Even rounds die anywhere from the start on (opening, backup, recovery, writing); odd
    // rounds once the child writes rows.
    if (round % 2 == 1)
      ztest::WaitUntil([&] { return fs::exists(dir.path() / "writing"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(round % 2 ? rnd() % 20 : 5 + rnd() % 40));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The kernel lets go of a killed process's mapped files a little after it is reaped.
    WaitUntilReleased(dir.path() / "DB");
    LogCapture log(dir.path() / "log");  // outlives the database and its threads
    TDBLiteDesc db(U16(dir.path() / "DB"));
    db.Start(false);
    ASSERT_EQ(WaitReady(db), 0) << log.Text();
    ASSERT_EQ(db.StartResult(), 0);
    if (log.Count("DbLite: DB Backup Recovery succeed!")) ++recovered;
    ASSERT_EQ(log.Count("have NOT been opened"), 0u);
    // Every row reads back as it was written.
    uint64_t files = 0;
    {
      TDBLiteShared s(*db.TF);
      const RowId first = db.TF->Map().DataHeader().FirstRow();
      for (uint8_t* row = first ? db.TF->RowAt(first) : nullptr; row; row = db.TF->Map().NextRow(row, true)) {
        if (RowKind(row) != kRowLive) continue;
        ++files;
        sTFRow d;
        db.TF->ReadRowData(row, &d, sizeof d);
        const sTFRow want = FileRow(u"/f/" + IntToHex(d.FileSize, 1), d.FileSize);
        ASSERT_EQ(std::memcmp(&d, &want, offsetof(sTFRow, RowSeq)), 0);
      }
      EXPECT_EQ(files, db.TF->Map().DataHeader().RowCount());
    }
    {
      TDBLiteShared s(*db.TISH);
      const RowId first = db.TISH->Map().DataHeader().FirstRow();
      for (uint8_t* row = first ? db.TISH->RowAt(first) : nullptr; row; row = db.TISH->Map().NextRow(row, true)) {
        if (RowKind(row) != kRowLive) continue;
        sTISHRow d;
        db.TISH->ReadRowData(row, &d, sizeof d);
        ASSERT_LT(d.Spare, 10u);
        ASSERT_EQ(d.ImageSubHash, uint64_t(d.uiFK) * 1000003u + d.Spare);
      }
    }
    seen += files;
  }
  EXPECT_GT(seen, 0u);
  RecordProperty("recovered", recovered);
  if (std::getenv("DBL_CRASH_REPORT")) fprintf(stderr, "recovered %d, rows seen %llu\n", recovered, (unsigned long long)seen);
}

// ---- a writer killed inside a file growth -----------------------------------------------------

// The child's place in the image set it is writing, and its growth kill.
int gRowOfSet = -1;
int gGrowthsToSkip = 0;
bool gGrowing = false;

// In a growth while a set is half written: dies unless this growth is one to let pass.
void KillIfInsideASet() {
  if (gRowOfSet <= 0) return;
  if (gGrowthsToSkip-- > 0) return;
  ::kill(::getpid(), SIGKILL);
}

constexpr uint32_t kFillerKey = 0xFFFFFF00u;

// The child: writes files with their ten image rows, each set under one lock, and kills itself
// inside a growth of the image table while a set is half written.
ZTEST_CHILD(DBLiteGrowthWriter) {
  const char* dir = std::getenv("ZELKORA_DBL_GROWTH_DIR");
  const char* round = std::getenv("ZELKORA_DBL_GROWTH_ROUND");
  if (!dir || !round) return 2;
  const int r = std::atoi(round);
  ztest::FaultInjector faults;
  TDBLiteDesc db(platform::FromUtf8(std::string(dir) + "/DB"));
  db.Start(false);
  if (WaitReady(db) != 0) std::_Exit(3);
  // Even rounds die as the file grows (the mapping closed), odd ones as the grown file is
  // mapped again; every other pair lets the first growth inside a set pass.
  gGrowthsToSkip = (r / 2) % 2;
  if (r % 2 == 0) {
    faults.Add({.call = ztest::Call::Fallocate, .times = 0, .hook = KillIfInsideASet, .pathContains = "TISH.dbl"});
  } else {
    faults.Add({.call = ztest::Call::Fallocate, .times = 0, .hook = [] { gGrowing = true; }, .pathContains = "TISH.dbl"});
    faults.Add({.call = ztest::Call::Mmap, .times = 0, .hook = [] { if (gGrowing) KillIfInsideASet(); },
                .pathContains = "TISH.dbl"});
  }
  {
    // A few rows outside any set move the place where the image table runs full.
    TDBLiteExclusive x(*db.TISH);
    for (int i = 0; i < r % 10; ++i) {
      sTISHRow f{kFillerKey, 0, 0};
      db.TISH->InsertRow(&f, 0, false);
    }
  }
  for (uint64_t i = 0; i < 100000; ++i) {
    const RowId row = InsertFile(*db.TF, u"/g/" + IntToStr(r) + u"/" + IntToStr(i), i);
    if (!row) continue;
    uint32_t seq;
    {
      TDBLiteShared s(*db.TF);
      seq = uint32_t(db.TF->ReadInt(db.TF->RowAt(row), fTF_RowSeq));
    }
    TDBLiteExclusive x(*db.TISH);
    for (uint32_t k = 0; k < 10; ++k) {
      gRowOfSet = int(k);
      gGrowing = false;
      sTISHRow t{seq, k, uint64_t(seq) * 1000003u + k};
      db.TISH->InsertRow(&t, 0, false);
    }
    gRowOfSet = -1;
  }
  std::_Exit(4);  // never reached a growth inside a set
}

TEST(DBLiteCrash, KillInsideGrowthLeavesNoPartialSet) {
  ztest::TempDir dir;
  fs::create_directories(dir.path() / "DB");
  fs::create_directories(dir.path() / "DB_BCK");
  {
    // Tables and a first backup, as a user's second start leaves them.
    for (int i = 0; i < 2; ++i) {
      TDBLiteDesc db(U16(dir.path() / "DB"));
      db.Start(false);
      ASSERT_EQ(WaitReady(db), 0);
    }
  }
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  std::string child = "--zelkora-child=DBLiteGrowthWriter";
  char* argv[] = {const_cast<char*>(self.c_str()), child.data(), nullptr};
  uint64_t setsSeen = 0;
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    const std::string envDir = "ZELKORA_DBL_GROWTH_DIR=" + dir.str();
    const std::string envRound = "ZELKORA_DBL_GROWTH_ROUND=" + std::to_string(round);
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "ZELKORA_DBL_GROWTH_", 19) != 0) envp.push_back(*e);
    envp.push_back(const_cast<char*>(envDir.c_str()));
    envp.push_back(const_cast<char*>(envRound.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, self.c_str(), &quiet, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&quiet);
    ASSERT_EQ(spawned, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;

    LogCapture log(dir.path() / "log");
    TDBLiteDesc db(U16(dir.path() / "DB"));
    db.Start(false);
    ASSERT_EQ(WaitReady(db), 0) << log.Text();
    EXPECT_EQ(log.Count("DBLite integrity error: ReadWrite flag set to Write! Expected Read."), 1u);
    EXPECT_EQ(log.Count("DbLite: DB Backup Recovery succeed!"), 1u);
    // Every image set is whole or absent.
    std::map<uint32_t, uint32_t> rows;
    {
      TDBLiteShared s(*db.TISH);
      const RowId first = db.TISH->Map().DataHeader().FirstRow();
      for (uint8_t* row = first ? db.TISH->RowAt(first) : nullptr; row;
           row = db.TISH->Map().NextRow(row, true)) {
        if (RowKind(row) != kRowLive) continue;
        sTISHRow d;
        db.TISH->ReadRowData(row, &d, sizeof d);
        if (d.uiFK != kFillerKey) ++rows[d.uiFK];
      }
    }
    for (const auto& [fk, n] : rows) ASSERT_EQ(n, 10u) << "uiFK " << fk;
    for (const auto& [fk, n] : rows) EXPECT_EQ(ImageRows(*db.TISH, fk), n);
    // The sets written here in earlier rounds are in the backup the child's start made; what
    // the children wrote went with the recovery.
    EXPECT_EQ(rows.size(), size_t(3 * round));
    setsSeen += rows.size();
    for (int k = 0; k < 3; ++k) {
      const RowId r = InsertFile(*db.TF, u"/kept/" + IntToStr(round) + u"/" + IntToStr(k), uint64_t(k));
      ASSERT_NE(r, 0u);
      uint32_t seq;
      {
        TDBLiteShared s(*db.TF);
        seq = uint32_t(db.TF->ReadInt(db.TF->RowAt(r), fTF_RowSeq));
      }
      InsertImageRows(*db.TISH, seq);
    }
  }
  EXPECT_GT(setsSeen, 0u);
}

}  // namespace

// The settings' age limit, once due, reaches the start of the cache: file rows stamped more than
// that many days ago go with their signature and metadata rows; younger ones stay.
TEST_F(CacheDb, RowsOlderThanTheAgeLimitGoWithTheirDependentRows) {
  const fs::path db = home() / "data" / "DB";
  fs::create_directories(db);
  fs::create_directories(home() / "data" / "DB_BCK");
  std::map<std::string, uint32_t> seq;
  {
    TDBLiteDesc d(U16(db));
    d.Start(false);
    ASSERT_EQ(WaitReady(d), 0);
    const uint16_t today = d.TF->DayNumber();
    for (const auto& [path, age] : std::vector<std::pair<std::string, int>>{{"/old", 40}, {"/edge", 30}, {"/new", 0}}) {
      const RowId r = InsertFile(*d.TF, U16(path), uint64_t(path.size()));
      TDBLiteExclusive x(*d.TF);
      uint8_t* row = d.TF->RowAt(r);
      SetRowDay(row, uint16_t(today - age));
      seq[path] = uint32_t(d.TF->ReadInt(row, fTF_RowSeq));
    }
    for (const auto& [path, s] : seq) {
      InsertImageRows(*d.TISH, s);
      TDBLiteExclusive x(*d.TASH);
      sTASHRow a{s, 7};
      d.TASH->InsertRow(&a, 0, false);
    }
  }
  const int32_t oldDays = RegistrySettings.DeleteCacheTooOldDays, oldNext = RegistrySettings.NextCheckDeleteCacheTooOld;
  RegistrySettings.DeleteCacheTooOldDays = 30;
  RegistrySettings.NextCheckDeleteCacheTooOld = 1000;  // long passed
  const int32_t days = ScheduleCacheCleaningAt(2000, RegistrySettings.NextCheckDeleteCacheTooOld,
                                               RegistrySettings.DeleteCacheTooOldDays);
  RegistrySettings.DeleteCacheTooOldDays = oldDays;
  RegistrySettings.NextCheckDeleteCacheTooOld = oldNext;
  ASSERT_EQ(days, 30);
  LogCapture log(tmp() / "log");
  int32_t step = 4;
  PrepareDBStep1(step, false, days);
  ASSERT_EQ(WaitReady(*DBLiteDesc), 0);
  auto present = [](TDBLiteTable& tf, const char16_t* path) {
    uint8_t key[16];
    PathHash(path, key);
    TDBLiteShared s(tf);
    return tf.FindRow128(0, key) != nullptr;
  };
  EXPECT_FALSE(present(*DBLiteDesc->TF, u"/old"));
  EXPECT_TRUE(present(*DBLiteDesc->TF, u"/edge"));
  EXPECT_TRUE(present(*DBLiteDesc->TF, u"/new"));
  EXPECT_EQ(DBLiteDesc->TF->RowCount(), 2u);
  EXPECT_EQ(ImageRows(*DBLiteDesc->TISH, seq["/old"]), 0u);
  EXPECT_EQ(ImageRows(*DBLiteDesc->TISH, seq["/new"]), 10u);
  EXPECT_EQ(ImageRows(*DBLiteDesc->TISH, seq["/edge"]), 10u);
  EXPECT_EQ(DBLiteDesc->TASH->RowCount(), 2u);
  EXPECT_EQ(log.Count("DBLite: rows older than the day limit removed."), 1u);
  delete DBLiteDesc;
  DBLiteDesc = nullptr;
}

// A cache whose tables cannot be opened at all stops the start-up with its two messages.
TEST_F(CacheDb, AStartThatCannotOpenAnyTableStopsTheProgram) {
  LogCapture log(tmp() / "log");
  // The program's own texts.
  auto lang = std::make_unique<TLang>(U16(tmp() / "lang"), u"<Zelkora>");
  ASSERT_TRUE(lang->SetSource(LANG_SRC_EXE));
  Lang.store(lang.get());
  int32_t step = 4;
  platform::FailThreadStartsForTest(5);
  try {
    PrepareDBStep1(step, false);
    ADD_FAILURE() << "no exception";
  } catch (const ExceptionEx& e) {
    EXPECT_EQ(e.Message, u"Zelkora will stop.");
    EXPECT_EQ(e.Operation, u"PrepareDBStep1");
    EXPECT_EQ(e.Code, -1);
  }
  platform::FailThreadStartsForTest(0);
  Lang.store(nullptr);
  ASSERT_NE(DBLiteDesc, nullptr);
  EXPECT_EQ(DBLiteDesc->GetReadyState(), 2);
  EXPECT_EQ(log.Count("End Step 5"), 0u);
  EXPECT_EQ(log.Count("DbLite Failed! Cannot start the open thread"), 5u);
  delete DBLiteDesc;
  DBLiteDesc = nullptr;
}

// Open threads that cannot all start: the ones that ran decide, and the cache still opens.
TEST_F(CacheDb, SomeOpenThreadsThatCannotStartStillOpenTheCache) {
  Start().reset();
  platform::FailThreadStartsForTest(2);
  auto db = std::make_unique<TDBLiteDesc>(U16(Db()));
  EXPECT_EQ(db->Start(false), 0);
  EXPECT_EQ(WaitReady(*db), 0);
  platform::FailThreadStartsForTest(0);
}
