// Table files whose headers were damaged on disk: every position a header gives is checked
// before the engine follows it, so a damaged header is an integrity error, never a read outside
// the mapped file. Run under the address and undefined-behaviour sanitizers in CI.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>
#include <string>

#include "tests/cachedb/table_exercise.h"
#include "foundation/Logs.h"
#include "tests/common/test_env.h"

namespace fs = std::filesystem;
using namespace dbl;

namespace {

const fs::path kData = fs::path(ZELKORA_TEST_DATA) / "cachedb";

class DamagedHeader : public ztest::WithPlainLog {
 protected:
  // A folder of its own holding `bytes` as TM.dbl.
  UnicodeString Place(const std::string& bytes, const std::string& name) {
    const fs::path dir = tmp() / name;
    fs::create_directories(dir);
    ztest::WriteFileBytes(dir / "TM.dbl", bytes);
    return platform::FromUtf8(dir.string());
  }
  static eObjectError Reopen(const UnicodeString& folder, uint64_t* rows = nullptr) {
    const sCacheTableDecl& d = CacheTableDecl(ctTM);
    TDBLiteTable t(folder, d.Name, CacheTableFields(ctTM), d.FieldCount, d.Schema, false);
    const eObjectError r = OpenTable(t, 2);
    if (r == ObjectOk && rows) *rows = t.RowCount();
    CloseTable(t);
    return r;
  }
};

TEST_F(DamagedHeader, SoundTableTakesTheWholeExercise) {
  const UnicodeString dir = Place(ztest::ReadFileBytes(kData / "sound-TM.dbl"), "sound");
  const dblexercise::Outcome o = dblexercise::ExerciseMetadataTable(dir);
  ASSERT_EQ(o.Open, ObjectOk);
  EXPECT_GT(o.Walked, 0u);
  EXPECT_EQ(o.Inserted, 30u);
  EXPECT_EQ(o.Failed, 0u);
  uint64_t rows = 0;
  EXPECT_EQ(Reopen(dir, &rows), ObjectOk);
  // A third of the old rows and half of the new ones were deleted.
  EXPECT_EQ(rows, o.Walked - (o.Walked + 2) / 3 + 15);
}

// Eight flipped header bits move the last row 64 bytes past the real one: the open refuses
// the table as damaged instead of placing new rows from there.
TEST_F(DamagedHeader, LastRowOffTheChainIsAnIntegrityError) {
  const UnicodeString dir = Place(ztest::ReadFileBytes(kData / "damaged-header-TM.dbl"), "damaged");
  const dblexercise::Outcome o = dblexercise::ExerciseMetadataTable(dir);
  EXPECT_EQ(o.Open, BadStructure);
  EXPECT_EQ(LogCount("DBLite integrity error: row integrity error."), 1u);
  EXPECT_EQ(LogCount("Table: TM"), 1u);
}

// Each header position that does not name a row of the chain is refused at open.
TEST_F(DamagedHeader, HeaderPositionsMustNameRowsOfTheChain) {
  const std::string sound = ztest::ReadFileBytes(kData / "sound-TM.dbl");
  TDataHeader h(reinterpret_cast<uint8_t*>(const_cast<char*>(sound.data())) + kFileHeaderSize);
  const RowId first = h.FirstRow(), last = h.LastRow();
  ASSERT_GT(last, first);
  struct Case {
    const char* what;
    std::function<void(TDataHeader&)> damage;
  };
  const Case cases[] = {
      {"last row inside a row", [&](TDataHeader& d) { d.SetLastRow(last + 8); }},
      {"last row before the end of the chain",
       [&](TDataHeader& d) {
         d.SetLastRow(first);
         d.SetSearchRow(first);
       }},
      {"search row inside a row", [&](TDataHeader& d) { d.SetSearchRow(first + 4); }},
      {"rows without a first row",
       [&](TDataHeader& d) {
         d.SetFirstRow(0);
         d.SetRowCount(0);
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string b = sound;
    TDataHeader d(reinterpret_cast<uint8_t*>(b.data()) + kFileHeaderSize);
    c.damage(d);
    const UnicodeString dir = Place(b, "c" + std::to_string(n++));
    EXPECT_EQ(dblexercise::ExerciseMetadataTable(dir).Open, BadStructure);
    // A refused table is left as it was.
    EXPECT_EQ(ztest::ReadFileBytes(fs::path(platform::ToUtf8(dir)) / "TM.dbl"), b);
  }
}

// Seeded header mutations of a sound table: whatever the open accepts takes the whole exercise
// and reopens sound; whatever it refuses is refused cleanly.
TEST_F(DamagedHeader, MutatedHeadersNeverLeadOutsideTheFile) {
  const std::string sound = ztest::ReadFileBytes(kData / "sound-TM.dbl");
  std::mt19937 rng(46);
  constexpr int kCases = 2000;
  int accepted = 0;
  for (int i = 0; i < kCases; ++i) {
    std::string b = sound;
    const int flips = 1 + int(rng() % 8);
    for (int f = 0; f < flips; ++f) {
      // Half of the flips land in the data header, where the positions are.
      const uint32_t at = rng() % 2 ? kFileHeaderSize + rng() % kDataHeaderSize : rng() % BeginRows;
      b[at] = char(uint8_t(b[at]) ^ uint8_t(1u << (rng() % 8)));
    }
    const UnicodeString dir = Place(b, "m" + std::to_string(i));
    const dblexercise::Outcome o = dblexercise::ExerciseMetadataTable(dir, 5);
    if (o.Open == ObjectOk) {
      ++accepted;
      EXPECT_EQ(o.Failed, 0u) << "case " << i;
      EXPECT_EQ(Reopen(dir), ObjectOk) << "case " << i;
    } else {
      EXPECT_TRUE(o.Open == BadMagic || o.Open == BadVersion || o.Open == BadKind || o.Open == BadStructure)
          << "case " << i << " answered " << int(o.Open);
    }
    fs::remove_all(fs::path(platform::ToUtf8(dir)));
  }
  // Flips of unchecked bytes (the table name, counters) leave tables that open.
  EXPECT_GT(accepted, kCases / 10);
}

}  // namespace
