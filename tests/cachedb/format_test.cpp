/*
 * Pins the on-disk form of a table file byte by byte, together with the figures it is derived from
 * and the way the file is mapped, grown, cut back and deleted. Expected bytes are built by hand
 * and compared with what the engine leaves on disk. A file holds 608 bytes of headers, 544 for the
 * file and 64 for the table, and the rows follow from there. Tests close the mapping before they
 * read the contents back, and the size passed to CloseTableMap decides where the file is cut, with
 * -1 leaving its length alone.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "foundation/Logs.h"

#include "tests/cachedb/dbl_fixture.h"

using namespace dbltest;

namespace {

// The first 608 bytes of a new table file, built from the layout tables.
std::string ExpectedHead(const std::u16string& name, uint16_t schema, uint16_t fields,
                         uint16_t minLen, uint16_t maxLen) {
  // Bytes not set below stay zero, among them the row count and the three row positions of the
  // table header, so a test with rows has to patch those in.
  std::string b(608, '\0');
  for (int i = 0; i < 544; ++i) b[size_t(i)] = 'X';
  b.replace(0, 4, "DBLT");
  b[4] = 3;
  b[5] = 'T';
  // The name field is 260 UTF-16 units from byte 24, so the filler 'X' survives in bytes 6 to 23
  // alone. A short name is padded with zeros up to byte 543.
  for (int i = 24; i < 544; ++i) b[size_t(i)] = 0;
  for (size_t i = 0; i < name.size() && i < 260; ++i) {
    b[24 + 2 * i] = char(name[i] & 0xFF);
    b[25 + 2 * i] = char(name[i] >> 8);
  }
  // The table header starts right behind the name field, at 544. Its two-byte numbers are stored
  // low byte first, so 112 becomes 70 00 in hex.
  char* d = b.data() + 544;
  d[8] = 'R';
  d[12] = char(schema & 0xFF), d[13] = char(schema >> 8);
  d[14] = char(fields & 0xFF), d[15] = char(fields >> 8);
  d[16] = char(minLen & 0xFF), d[17] = char(minLen >> 8);
  d[18] = char(maxLen & 0xFF), d[19] = char(maxLen >> 8);
  std::memcpy(d + 56, "<=DATA=>", 8);
  return b;
}

// Offsets count from the start of the row, so the 16-byte row header is included: the first field
// sits at 16, the second at 16 + 16 = 32 and the last four-byte field at 112 - 4 = 108. Fields are
// packed without padding.
TEST(Figures, RowSizesAndOffsets) {
  auto f = dbl::ComputeFigures(kFileFields, kFileFieldCount);
  EXPECT_EQ(f.MinRowLen, 112u);
  EXPECT_EQ(f.MaxRowLen, 112u);
  EXPECT_EQ(f.MaxDataLen, 96u);
  EXPECT_FALSE(f.HasVariable);
  EXPECT_EQ(f.Offsets[0], 16);
  EXPECT_EQ(f.Offsets[1], 32);
  EXPECT_EQ(f.Offsets[12], 108);

  auto m = dbl::ComputeFigures(kMetaFields, kMetaFieldCount);
  EXPECT_EQ(m.MinRowLen, 47u);
  EXPECT_EQ(m.MaxRowLen, 747u);
  EXPECT_TRUE(m.HasVariable);
  EXPECT_EQ(m.FirstVariable, 8);
  EXPECT_EQ(m.Offsets[8], 40);
  // The first variable field still has a fixed place, 40. Fields behind it get -1, because where
  // they start depends on the lengths stored in the row itself.
  EXPECT_EQ(m.Offsets[9], -1);
  EXPECT_EQ(m.Offsets[14], -1);
}

// ExtendStep gives the step to grow to, and SeriesSize turns a step into bytes. From 130000, which
// lies between step 0 (112000) and step 1 (168000), the size is rounded up to step 1 and then
// moved one further, to 252000. Sizes below the base, even 0, go to step 1.
TEST(Figures, SizeSeries) {
  const uint32_t b = dbl::SeriesBase(112);
  ASSERT_EQ(b, 112000u);
  // Every size of the series grows by 1.5; a size cut off between steps jumps to the next one.
  const std::pair<uint64_t, uint64_t> steps[] = {
      {0, 168000},      {50000, 168000},  {112000, 168000}, {168000, 252000},
      {252000, 378000}, {378000, 567000}, {130000, 252000}, {567000, 850500},
  };
  for (auto [from, to] : steps) {
    const uint32_t k = dbl::ExtendStep(from, b);
    EXPECT_EQ(dbl::SeriesSize(k, b), to) << from;
  }
  EXPECT_EQ(dbl::ExtendStep(112000, b), 1u);
  EXPECT_EQ(dbl::ExtendStep(168000, b), 2u);
  EXPECT_EQ(dbl::SeriesSize(0, b), 112000u);
  // Far along the series the single-precision quotient still lands on the next step.
  uint64_t s = b;
  // Each pass starts from an exact size of the series. A quotient rounded slightly down could give
  // the same size again, so no growth, and one rounded up would skip a step.
  for (uint32_t j = 0; j < 20; ++j) {
    EXPECT_EQ(dbl::ExtendStep(s, b), j + 1) << j;
    s = dbl::SeriesSize(j + 1, b);
  }
}

TEST(Figures, TypeNamesAndHex) {
  EXPECT_STREQ(FieldTypeName(FieldVarUChar1), "VARUCHAR1");
  EXPECT_STREQ(FieldTypeName(FieldUInt128), "uint128");
  // An unknown type gives an empty string and not a null pointer.
  EXPECT_STREQ(FieldTypeName(0x3000), "");
  uint8_t key[16] = {1};
  // The 16 bytes are printed as one little-endian number, so byte 0 ends up in the last two digits
  // and byte 8, the lowest of the second word, just before the final 16 digits.
  EXPECT_EQ(UInt128ToHex(key), u"00000000000000000000000000000001");
  key[0] = 0;
  key[8] = 0xAB;
  EXPECT_EQ(UInt128ToHex(key), u"00000000000000AB0000000000000000");
}

class FileFormat : public TableTest {};

TEST_F(FileFormat, NewFileIsByteExact) {
  TDBLiteTable t(Folder(), u"Files", kFileFields, kFileFieldCount, 3, false);
  EXPECT_EQ(t.TablePath(), Folder() + u"/Files.dbl");
  t.Map().CreateTableMap(112000);
  t.WriteEmptyHeaders();
  t.Map().CloseTableMap(-1);
  const std::string bytes = ztest::ReadFileBytes(PathOf("Files"));
  ASSERT_EQ(bytes.size(), 112000u);
  EXPECT_EQ(bytes.substr(0, 608), ExpectedHead(u"Files", 3, 13, 112, 112));
  // Behind the headers a new file is zeros to its end; no row place has been prepared yet.
  EXPECT_EQ(bytes.find_first_not_of('\0', 608), std::string::npos);
}

TEST_F(FileFormat, LongNameIsCutWithoutTerminator) {
  std::u16string name(300, u'n');
  // Unit 259 is the last one that fits. Giving it its own letter shows that the copy reaches the
  // end of the field and that no terminator takes its place.
  name[259] = u'z';
  TDBLiteTable t(Folder(), u"L", kFileFields, kFileFieldCount, 1, false);
  std::vector<uint8_t> head(608, 0);
  dbl::WriteFileHeader(head.data(), name);
  EXPECT_EQ(std::string(head.begin(), head.begin() + 24),
            ExpectedHead(name, 0, 0, 0, 0).substr(0, 24));
  EXPECT_EQ(head[24 + 2 * 259], 'z');
  EXPECT_EQ(head[25 + 2 * 259], 0);
  for (int i = 0; i < 260; ++i) ASSERT_NE(dbl::Ld16(&head[size_t(24 + 2 * i)]), 0) << i;
}

TEST_F(FileFormat, RowsAndHeadersAfterInsertsAreByteExact) {
  auto t = Open(kFileFields, kFileFieldCount, u"Files");
  uint8_t data[96];
  for (int i = 0; i < 96; ++i) data[i] = uint8_t(i + 1);
  {
    TDBLiteExclusive x(*t);
    ASSERT_NE(t->InsertRow(data, 0, false), nullptr);
    // The key index is unique, so the second row needs a different key or its insert would be
    // refused.
    data[0] = 0xEE;  // another key
    ASSERT_NE(t->InsertRow(data, 0, true), nullptr);
  }
  const uint16_t day = t->DayNumber();
  const uint32_t me = platform::GetCurrentThreadId();
  // 608 + 2 * 112 = 832 cuts the file right behind the second row, so the comparison covers
  // headers and rows with no tail.
  t->Map().CloseTableMap(608 + 2 * 112);
  const std::string b = ztest::ReadFileBytes(PathOf("Files"));
  ASSERT_EQ(b.size(), 832u);

  std::string head = ExpectedHead(u"Files", 7, 13, 112, 112);
  char* d = head.data() + 544;
  d[0] = 2;                                       // iRowCount
  d[20] = 2;                                      // Seq32
  dbl::St64(reinterpret_cast<uint8_t*>(d + 32), 608);  // first
  dbl::St64(reinterpret_cast<uint8_t*>(d + 40), 720);  // last
  dbl::St64(reinterpret_cast<uint8_t*>(d + 48), 720);  // search
  EXPECT_EQ(b.substr(0, 608), head);

  // The links to the previous and next row are 16-bit distances, not file positions: the rows at
  // 608 and 720 point at each other with 112, and 0 marks an end of the chain. The lock field
  // holds a thread id for the row inserted with true as third argument and 0 for the other.
  auto rowHeader = [&](uint16_t prev, uint16_t next, uint32_t lock) {
    std::string h(16, '\0');
    auto* p = reinterpret_cast<uint8_t*>(h.data());
    p[1] = 'C';
    dbl::St16(p + 2, day);
    dbl::St32(p + 4, lock);
    dbl::St16(p + 8, prev);
    dbl::St16(p + 10, next);
    dbl::St16(p + 12, 96);
    return h;
  };
  // Bytes 0 and 14-15 of a row header are reserved; compare 1..13.
  EXPECT_EQ(b.substr(608 + 1, 13), rowHeader(0, 112, 0).substr(1, 13));
  EXPECT_EQ(b.substr(720 + 1, 13), rowHeader(112, 0, me).substr(1, 13));
  // Row data as given, with the sequence field numbered.
  std::string row1(reinterpret_cast<const char*>(data), 96);
  // The buffer still holds the second row's key, so the first key byte is put back before
  // comparing. The sequence number lies at data offset 16, behind the key.
  row1[0] = 1;
  dbl::St32(reinterpret_cast<uint8_t*>(row1.data() + 16), 1);
  EXPECT_EQ(b.substr(624, 96), row1);
  std::string row2(reinterpret_cast<const char*>(data), 96);
  dbl::St32(reinterpret_cast<uint8_t*>(row2.data() + 16), 2);
  EXPECT_EQ(b.substr(736, 96), row2);
}

TEST_F(FileFormat, DayNumberIsDaysSinceEpochAndShared) {
  TDBLiteTable a(Folder(), u"A", kFileFields, kFileFieldCount, 1, false);
  TDBLiteTable b(Folder(), u"B", kFileFields, kFileFieldCount, 1, false);
  EXPECT_EQ(a.DayNumber(), b.DayNumber());
  const uint64_t now = platform::FileTimeToUInt64(platform::GetSystemTimeAsFileTime());
  const uint64_t days = (now - platform::kFileTimeUnixEpoch) / platform::kFileTimeTicksPerDay;
  // The tables took their day before the clock was read here. If midnight passes in between, the
  // stored day is one behind, which the two bounds allow.
  EXPECT_LE(uint64_t(a.DayNumber()), days);
  EXPECT_GE(uint64_t(a.DayNumber()) + 1, days);
}

TEST_F(FileFormat, GrowthFollowsTheSeries) {
  auto t = Open(kFileFields, kFileFieldCount, u"Files");
  auto size = [&] { return std::filesystem::file_size(PathOf("Files")); };
  ASSERT_EQ(size(), 112000u);
  {
    TDBLiteExclusive x(*t);
    t->ExtendFile();
    EXPECT_EQ(size(), 168000u);
    // The status stays 'W' while the exclusive section is held and is back to 'R' once it ends, so
    // it has to be checked inside the scope here and outside it below.
    EXPECT_EQ(H(*t).Status(), 'W');
    t->ExtendFile();
    EXPECT_EQ(size(), 252000u);
  }
  EXPECT_EQ(H(*t).Status(), 'R');
  EXPECT_EQ(t->Map().MappedSize, 252000);
  // A file cut back to 130,000 bytes grows to 252,000.
  t->Map().CloseTableMap(130000);
  ASSERT_EQ(size(), 130000u);
  // A size of 0 maps the file at its present length, here the 130000 bytes left by the cut.
  t->Map().OpenTableMap(0);
  {
    TDBLiteExclusive x(*t);
    t->ExtendFile();
  }
  EXPECT_EQ(size(), 252000u);
}

TEST_F(FileFormat, MappingGeometryAndSizes) {
  auto t = Open(kFileFields, kFileFieldCount, u"Files");
  TDBLiteMap& m = t->Map();
  EXPECT_EQ(m.ViewCount, 1);
  EXPECT_EQ(m.LastViewSize, 112000);
  m.CloseTableMap(-1);
  // A larger size grows the file with zeros; an exact multiple of V ends in a full view.
  m.OpenTableMap(2 * V);
  EXPECT_EQ(m.ViewCount, 2);
  EXPECT_EQ(m.LastViewSize, int32_t(V));
  EXPECT_EQ(std::filesystem::file_size(PathOf("Files")), 2u * V);
  m.CloseTableMap(-1);
  EXPECT_EQ(std::filesystem::file_size(PathOf("Files")), 2u * V);
  // A smaller size maps only that much and leaves the file as it is.
  m.OpenTableMap(V + 100);
  EXPECT_EQ(m.ViewCount, 2);
  EXPECT_EQ(m.LastViewSize, 100);
  m.CloseTableMap(-1);
  EXPECT_EQ(std::filesystem::file_size(PathOf("Files")), 2u * V);
  // Cutting an empty table back leaves 608 bytes.
  m.OpenTableMap(0);
  m.CloseTableMap(608);
  EXPECT_EQ(std::filesystem::file_size(PathOf("Files")), 608u);
}

// An open table keeps its file to itself, even against a second table object in the same process.
// Opening a missing file throws as well and does not create it.
TEST_F(FileFormat, SecondOpenOfAFileInUseFailsWith32) {
  auto t = Open(kFileFields, kFileFieldCount, u"Files");
  TDBLiteTable other(Folder(), u"Files", kFileFields, kFileFieldCount, 7, false);
  try {
    other.Map().OpenTableMap(0);
    FAIL() << "opened twice";
  } catch (const ExceptionEx& e) {
    EXPECT_EQ(e.Code, 32);
    EXPECT_EQ(e.Message, u"DBlite error: Cannot open DB file.");
    EXPECT_EQ(e.File, u"DBLite");
    EXPECT_EQ(e.Operation, u"OpenTableMap");
  }
  TDBLiteTable missing(Folder(), u"Nope", kFileFields, kFileFieldCount, 7, false);
  EXPECT_THROW(missing.Map().OpenTableMap(0), ExceptionEx);
}

// DeleteObject answers true when there is nothing to delete. A zero-length file falls under that
// rule and stays on disk, while a single byte is enough to make it a table file that is removed.
TEST_F(FileFormat, FileExistsAndDelete) {
  TDBLiteTable t(Folder(), u"E", kFileFields, kFileFieldCount, 1, false);
  EXPECT_FALSE(t.TableFileExists());
  EXPECT_TRUE(t.DeleteObject());
  ztest::WriteFileBytes(PathOf("E"), "");
  EXPECT_FALSE(t.TableFileExists());  // empty counts as missing
  EXPECT_TRUE(t.DeleteObject());
  EXPECT_TRUE(std::filesystem::exists(PathOf("E")));  // nothing deleted
  ztest::WriteFileBytes(PathOf("E"), "x");
  EXPECT_TRUE(t.TableFileExists());
  EXPECT_TRUE(t.DeleteObject());
  EXPECT_FALSE(std::filesystem::exists(PathOf("E")));
}


TEST_F(FileFormat, GrowthIsLogged) {
  auto t = Open(kFileFields, kFileFieldCount, u"Files");
  const UnicodeString logFolder = platform::FromUtf8((tmp() / "logs").string());
  std::string text;
  {
    TLogs logs(2, false, logFolder, platform::GetSystemTimeAsFileTime());
    Logs = &logs;
    {
      TDBLiteExclusive x(*t);
      t->ExtendFile();
    }
    // The global pointer must be cleared before the local logger goes out of scope, or later code
    // would log through a dangling pointer.
    Logs = nullptr;
    const std::string raw = ztest::ReadFileBytes(tmp() / "logs" / "Logs.dat");
    text = platform::ToUtf8(platform::FromUtf16LEBytes(reinterpret_cast<const uint8_t*>(raw.data()), raw.size()));
  }
  EXPECT_NE(text.find("Extending table Begin"), std::string::npos) << text;
  // The logged ids agree with ExtendStep for each size: 112000 gives 1 and 168000 gives 2.
  EXPECT_NE(text.find("Table=Files.  Prev file size=112000 bytes.  PrevExtendId=1"), std::string::npos);
  EXPECT_NE(text.find("Extending table End"), std::string::npos);
  EXPECT_NE(text.find("Table=Files.  New file size=168000 bytes.  NewExtendId=2"), std::string::npos);
}

TEST_F(FileFormat, MappingAViewOfAnEmptyTableWritesAnEmptyFreePlace) {
  TDBLiteTable t(Folder(), u"Files", kFileFields, kFileFieldCount, 7, false);
  t.Map().CreateTableMap(112000);
  t.WriteEmptyHeaders();
  t.Map().CloseTableMap(-1);
  {
    std::fstream f(PathOf("Files"), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(608);
    // The junk stands where the first row would be. Opening rewrites the kind, both links and the
    // data length, and leaves bytes 4 to 7, which hold 3, 4, 5, 6 and read back as 0x06050403.
    const char junk[16] = {'?', 'C', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    f.write(junk, 16);
  }
  t.Map().OpenTableMap(0);
  uint8_t* r = t.RowAt(608);
  EXPECT_EQ(dbl::RowKind(r), 'L');
  EXPECT_EQ(dbl::RowPrev(r), 0);
  EXPECT_EQ(dbl::RowNext(r), 0);
  EXPECT_EQ(dbl::RowDataLen(r), 0);
  EXPECT_EQ(r[0], '?');                    // the other header bytes are left
  EXPECT_EQ(dbl::RowLockHolder(r), 0x06050403u);
}


// Adding tables and destroying the database create no file; a table stays closed until it is
// opened. The returned pointers belong to the database and stay in the order of adding.
TEST_F(FileFormat, DatabaseKeepsTablesInOrderAndTouchesNoFile) {
  {
    TDBLite db(Folder());
    TDBLiteTable* a = db.AddTable(Folder(), u"TF", kFileFields, kFileFieldCount, 1, false);
    TDBLiteTable* b = db.AddTable(Folder(), u"TM", kFileFields, kFileFieldCount, 2, false);
    ASSERT_EQ(db.Tables().size(), 2u);
    EXPECT_EQ(db.Tables()[0].get(), a);
    EXPECT_EQ(db.Tables()[1].get(), b);
    EXPECT_EQ(b->TablePath(), Folder() + u"/TM.dbl");
    EXPECT_EQ(a->State, TableClosed);
  }
  EXPECT_TRUE(std::filesystem::is_empty(tmp()));
}

}  // namespace
