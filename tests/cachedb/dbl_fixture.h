// Shared helpers of the table engine tests: declarations, row builders and a table opened
// the way the lifecycle operations open one (file created with empty headers, mapped,
// the calling thread registered, indexes built).
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cachedb/DBLite.h"
#include "tests/cachedb/file_table_shape.h"
#include "foundation/ExceptionEx.h"
#include "platform/thread.h"
#include "platform/time.h"
#include "tests/common/test_env.h"

namespace dbltest {


// A general test table: unique, sequence, non-unique, kind-2 and plain fields, then bytes.
inline const TDBLiteField kTestFields[] = {
    {"Key", FieldUInt32, 0, 4, IndexBTreeUnique, 0},      // 16
    {"Seq", FieldUInt32, 0, 4, IndexNone, Seq32},         // 20
    {"Group", FieldUInt64, 0, 8, IndexBTreeNonUnique, 0},  // 24
    {"Owner", FieldUInt16, 0, 2, IndexBTreeUniqueT2, 0},   // 32
    {"Small", FieldInt16, 0, 2, IndexNone, 0},             // 34
    {"Blob", FieldVarBinary2, 0, 200, IndexNone, 0},       // 36
};
constexpr uint32_t kTestFieldCount = 6;

// The metadata shape: eight fixed fields of 24 bytes, then seven VARUCHAR1 texts of size 100.
inline const TDBLiteField kMetaFields[] = {
    {"k", FieldUInt64, 0, 8, IndexStdUnique, 0}, {"a", FieldUInt32, 0, 4, 0, 0},
    {"b", FieldUInt16, 0, 2, 0, 0},              {"c", FieldUInt16, 0, 2, 0, 0},
    {"d", FieldUInt16, 0, 2, 0, 0},              {"e", FieldUInt16, 0, 2, 0, 0},
    {"f", FieldUInt16, 0, 2, 0, 0},              {"g", FieldUInt16, 0, 2, 0, 0},
    {"t1", FieldVarUChar1, 0, 100, 0, 0},        {"t2", FieldVarUChar1, 0, 100, 0, 0},
    {"t3", FieldVarUChar1, 0, 100, 0, 0},        {"t4", FieldVarUChar1, 0, 100, 0, 0},
    {"t5", FieldVarUChar1, 0, 100, 0, 0},        {"t6", FieldVarUChar1, 0, 100, 0, 0},
    {"t7", FieldVarUChar1, 0, 100, 0, 0},
};
constexpr uint32_t kMetaFieldCount = 15;
constexpr uint32_t kTestFixed = 20;  // data bytes before the blob's prefix

struct TestRow {
  uint32_t key = 0;
  uint32_t seq = 0;
  uint64_t group = 0;
  uint16_t owner = 0;
  int16_t small = 0;
  uint16_t blob = 2;  // bytes of the blob field
};

// Data bytes of a test row, padded with zeros to `length` when that is larger.
inline std::vector<uint8_t> Build(const TestRow& r, size_t length = 0) {
  std::vector<uint8_t> d(kTestFixed + 2 + r.blob);
  dbl::St32(d.data(), r.key);
  dbl::St32(d.data() + 4, r.seq);
  dbl::St64(d.data() + 8, r.group);
  dbl::St16(d.data() + 16, r.owner);
  dbl::St16(d.data() + 18, uint16_t(r.small));
  dbl::St16(d.data() + 20, r.blob);
  for (uint16_t i = 0; i < r.blob; ++i) d[22 + i] = uint8_t(r.key + i);
  if (d.size() < length) d.resize(length);
  return d;
}
// Data length of a row built with blob bytes.
inline int32_t LengthOf(uint16_t blob) { return int32_t(kTestFixed + 2 + blob); }

constexpr uint32_t V = 10 * 65536;

class TableTest : public ztest::HermeticTest {
 protected:
  UnicodeString Folder() const { return platform::FromUtf8(tmp().string()); }
  std::string PathOf(const char* name) const { return (tmp() / (std::string(name) + ".dbl")).string(); }

  // Creates the file (size from the series unless given), writes the empty headers, then
  // opens it for the calling thread with its indexes built.
  std::unique_ptr<TDBLiteTable> Open(const TDBLiteField* fields, uint32_t count,
                                     const UnicodeString& name = u"T", bool resume = false,
                                     int64_t size = 0) {
    auto t = std::make_unique<TDBLiteTable>(Folder(), name, fields, count, 7, resume);
    t->Map().CreateTableMap(size ? size
                                 : int64_t(dbl::SeriesSize(0, dbl::SeriesBase(t->MaxRowLength()))));
    t->WriteEmptyHeaders();
    t->Map().CloseTableMap(-1);
    t->Map().OpenTableMap(0);
    t->RegisterThread();
    t->BuildIndexes();
    t->State = TableLevel2;
    return t;
  }
  std::unique_ptr<TDBLiteTable> OpenTest(bool resume = false, int64_t size = 0) {
    return Open(kTestFields, kTestFieldCount, u"T", resume, size);
  }

  // Inserts under the exclusive lock; answers the new RowId (0 when refused).
  static RowId Insert(TDBLiteTable& t, const TestRow& r, int32_t length = 0, bool lock = false) {
    const int32_t len = length ? length : LengthOf(r.blob);
    auto d = Build(r, size_t(len));
    TDBLiteExclusive x(t);
    uint8_t* row = t.InsertRow(d.data(), len, lock);
    return t.RowIdOf(row);
  }
  static dbl::TDataHeader H(TDBLiteTable& t) { return t.Map().DataHeader(); }
  static uint8_t* Row(TDBLiteTable& t, RowId r) { return t.RowAt(r); }
};

}  // namespace dbltest
