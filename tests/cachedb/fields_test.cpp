/*
 * Finds rows by key, walks rows that share a key, and reads and writes single fields, checking
 * what the calls answer and which keys the indexes hold afterwards. Tests insert rows through the
 * fixture, then hold a shared lock to look up or an exclusive one to change. Where a row is built
 * in place, BeginInsertRow takes the lock, the data is filled in, and EndInsertRow or
 * UnlockExclusive finishes the work. Row data starts 16 bytes after the row pointer, and a running
 * position passed from field to field saves locating each one again.
 */
#include <gtest/gtest.h>

#include "tests/cachedb/dbl_fixture.h"

using namespace dbltest;
using namespace dbl;

namespace {

class Lookups : public TableTest {};

TEST_F(Lookups, LookupsAnswerOnlyForTheirIndexKinds) {
  auto t = OpenTest();
  // The row holds the values looked up below (key 5, group 1, small -1 stored as 65535), so a null
  // answer comes from the kind of index and not from a missing value.
  const RowId a = Insert(*t, {.key = 5, .group = 1, .owner = 5, .small = -1});
  TDBLiteShared s(*t);
  EXPECT_EQ(t->RowIdOf(t->FindRow64(0, 5)), a);
  EXPECT_EQ(t->FindRow64(2, 1), nullptr);  // non-unique
  EXPECT_EQ(t->FindRow64(4, 65535), nullptr);  // no index
  TDBLiteKeyIterator it;
  EXPECT_EQ(t->FindNextRowNonUnique(0, 5, it), nullptr);
  EXPECT_EQ(it.Position, -1);
  EXPECT_EQ(t->FindNextRowT2(0, 5, nullptr), nullptr);
}

TEST_F(Lookups, KeysAreCutForTheIndexButNotForTheWalk) {
  auto t = OpenTest();
  const RowId a = Insert(*t, {.key = 5, .owner = 5});
  TDBLiteShared s(*t);
  EXPECT_EQ(t->RowIdOf(t->FindRow64(0, 4294967301ull)), a);  // 2^32 + 5 on a uint32 field
  EXPECT_EQ(t->RowIdOf(t->FindRow64(3, 65541)), a);          // 2^16 + 5 on the kind-2 field
  // The index cuts 65541 to 5, but the stored 5 is not equal to 65541, so the row is not answered.
  EXPECT_EQ(t->FindNextRowT2(3, 65541, nullptr), nullptr);    // the walk compares the full key
  EXPECT_EQ(t->RowIdOf(t->FindNextRowT2(3, 5, nullptr)), a);
}

TEST_F(Lookups, ReadIntZeroExtendsAndIgnoresOtherTypes) {
  const TDBLiteField fields[] = {
      {"i8", FieldInt8, 0, 1, 0, 0},     {"i16", FieldInt16, 0, 2, 0, 0},
      {"i32", FieldInt32, 0, 4, 0, 0},   {"i64", FieldInt64, 0, 8, 0, 0},
      {"f", FieldFloat, 0, 4, 0, 0},     {"k", FieldUInt128, 0, 16, 0, 0},
      {"c", FieldChar, 0, 6, 0, 0},      {"b", FieldBinary, 0, 3, 0, 0},
  };
  auto t = Open(fields, 8, u"R");
  uint8_t d[44];
  // Fields are packed without alignment gaps: the four integers fill bytes 0 to 14, the float
  // starts at 15, the 128-bit value at 19, the text at 35 and the three binary bytes at 41.
  std::memset(d, 0xFF, 15);
  const float pi = 3.25f;
  std::memcpy(d + 15, &pi, 4);
  for (int i = 0; i < 16; ++i) d[19 + i] = uint8_t(i);
  std::memcpy(d + 35, "abc\0zz", 6);
  d[41] = 1, d[42] = 2, d[43] = 3;
  TDBLiteExclusive x(*t);
  uint8_t* r = t->InsertRow(d, 0, false);
  // A stored -1 reads as 255 here. A caller that wants the sign has to cast back to the width of
  // the field.
  EXPECT_EQ(t->ReadInt(r, 0), 255u);
  EXPECT_EQ(t->ReadInt(r, 1), 65535u);
  EXPECT_EQ(t->ReadInt(r, 2), 4294967295u);
  EXPECT_EQ(t->ReadInt(r, 3), ~0ull);
  // Floats, 128-bit values and a null row read as 0, which cannot be told from a stored 0.
  EXPECT_EQ(t->ReadInt(r, 4), 0u);
  EXPECT_EQ(t->ReadInt(r, 5), 0u);
  EXPECT_EQ(t->ReadInt(nullptr, 0), 0u);
  EXPECT_FLOAT_EQ(t->ReadFloat(r, 4), 3.25f);
  EXPECT_EQ(t->ReadFloat(r, 3), 0.0f);
  uint8_t k[16];
  t->ReadUInt128(k, r, 5);
  EXPECT_EQ(k[15], 15);
  // The text ends at its first NUL, so the two bytes after it are not returned.
  EXPECT_EQ(t->ReadText(r, nullptr, 6), "abc");
  uint32_t len = 0;
  uint8_t* bin = t->FieldData(r, 7, &len);
  ASSERT_NE(bin, nullptr);
  EXPECT_EQ(len, 3u);
  EXPECT_EQ(bin[2], 3);
  EXPECT_EQ(t->FieldData(r, 6, &len), nullptr);
}

TEST_F(Lookups, NonUniqueIteration) {
  auto t = OpenTest();
  std::vector<RowId> ids;
  for (uint32_t k = 1; k <= 4; ++k) ids.push_back(Insert(*t, {.key = k, .group = k == 2 ? 8u : 7u}));
  TDBLiteShared s(*t);
  TDBLiteKeyIterator none;
  EXPECT_EQ(t->FindNextRowNonUnique(2, 99, none), nullptr);
  EXPECT_EQ(none.List, nullptr);
  TDBLiteKeyIterator it;
  std::vector<RowId> got;
  while (uint8_t* r = t->FindNextRowNonUnique(2, 7, it)) got.push_back(t->RowIdOf(r));
  // Row 2 is in group 8, so the walk gives rows 1, 3 and 4, in the order they were inserted.
  EXPECT_EQ(got, (std::vector<RowId>{ids[0], ids[2], ids[3]}));
  EXPECT_EQ(it.Count, 3);
  // A finished iterator keeps answering null and does not start over, so a new walk needs a new
  // iterator.
  EXPECT_EQ(t->FindNextRowNonUnique(2, 7, it), nullptr);
}

TEST_F(Lookups, KindTwoAndScanWalks) {
  auto t = OpenTest();
  std::vector<RowId> ids;
  const uint16_t owners[] = {3, 3, 4, 3, 5};
  for (uint32_t k = 0; k < 5; ++k) ids.push_back(Insert(*t, {.key = k + 1, .owner = owners[k]}));
  {
    TDBLiteExclusive x(*t);
    // The kind-2 index keeps one row for a key, here ids[0] for owner 3. Deleting that row does
    // not put ids[1] or ids[3] in its place.
    t->DeleteRow(t->RowAt(ids[0]));  // a free place at 608
  }
  TDBLiteShared s(*t);
  // The index lost key 3 with the first row; the later rows are reached by scan.
  EXPECT_EQ(t->FindNextRowT2(3, 3, nullptr), nullptr);
  std::vector<RowId> got;
  for (uint8_t* r = t->FindNextRowByScan(3, 3, nullptr); r; r = t->FindNextRowByScan(3, 3, r))
    got.push_back(t->RowIdOf(r));
  EXPECT_EQ(got, (std::vector<RowId>{ids[1], ids[3]}));
  uint8_t* r4 = t->FindNextRowT2(3, 4, nullptr);
  EXPECT_EQ(t->RowIdOf(r4), ids[2]);
  EXPECT_EQ(t->FindNextRowT2(3, 4, r4), nullptr);
}

TEST_F(Lookups, KindTwoWalkFindsLaterRowsOfTheKey) {
  auto t = OpenTest();
  std::vector<RowId> ids;
  for (uint32_t k = 1; k <= 4; ++k) ids.push_back(Insert(*t, {.key = k, .owner = uint16_t(k == 3 ? 2 : 1)}));
  TDBLiteShared s(*t);
  std::vector<RowId> got;
  // A null row starts the walk at the row the index holds, and passing the last answer back
  // continues after it. That is how ids[1] and ids[3] are reached, although the index does not
  // list them.
  for (uint8_t* r = t->FindNextRowT2(3, 1, nullptr); r; r = t->FindNextRowT2(3, 1, r))
    got.push_back(t->RowIdOf(r));
  EXPECT_EQ(got, (std::vector<RowId>{ids[0], ids[1], ids[3]}));
}

TEST_F(Lookups, ScanOfAnEmptyTable) {
  auto t = OpenTest();
  TDBLiteShared s(*t);
  EXPECT_EQ(t->FindNextRowByScan(0, 0, nullptr), nullptr);
}

TEST_F(Lookups, RowKeyUpkeep) {
  auto t = OpenTest();
  const RowId a = Insert(*t, {.key = 1, .group = 4, .owner = 6});
  // A second row built by hand with the same key 1 and owner 6 (the table stays locked).
  uint8_t* b = t->BeginInsertRow(LengthOf(2), false);
  auto d = Build({.key = 1, .group = 4, .owner = 6});
  t->CopyRowData(b, d.data(), LengthOf(2), false);
  // The answer is the number of the field that refused the row, or -1 when none did. The second
  // argument picks one field, and -1 tries the indexed fields together.
  EXPECT_EQ(t->AddRowToIndexes(b, -1), 0);      // refused by the unique key
  EXPECT_EQ(t->AddRowToIndexes(b, 2), -1);      // non-unique takes it
  EXPECT_EQ(t->AddRowToIndexes(b, 3), -1);      // kind 2 passes it over
  // An answer of -1 does not mean the row was listed: owner 6 still leads to the first row.
  EXPECT_EQ(t->RowIdOf(t->FindRow64(3, 6)), a);
  t->RemoveRowFromIndexes(b, 2);
  TDBLiteKeyIterator it;
  EXPECT_EQ(t->RowIdOf(t->FindNextRowNonUnique(2, 4, it)), a);
  EXPECT_EQ(t->FindNextRowNonUnique(2, 4, it), nullptr);
  // Removing a row that was never added takes the key out of a unique index regardless.
  t->RemoveRowFromIndexes(b, 0);
  // Key 1 belonged to the first row, which is still in the table but can no longer be found by
  // that key. A row refused by a unique index must therefore not be removed from it.
  EXPECT_EQ(t->FindRow64(0, 1), nullptr);
  t->RemoveRowFromIndexes(b, 2);  // not listed: nothing changes
  TDBLiteKeyIterator again;
  EXPECT_EQ(t->RowIdOf(t->FindNextRowNonUnique(2, 4, again)), a);
  // EndInsertRow is not called for this row, so the lock has to be given back by hand.
  t->UnlockExclusive();  // BeginInsertRow's lock
}

class Fields : public TableTest {};

TEST_F(Fields, WriteIntChecksKeysNumbersAndCuts) {
  auto t = OpenTest();
  const RowId a = Insert(*t, {.key = 1});
  const RowId b = Insert(*t, {.key = 2});
  TDBLiteExclusive x(*t);
  uint8_t* ra = t->RowAt(a);
  // Row b holds key 2, so the write is refused and the old value stays. Writing the value a row
  // already has is not a duplicate.
  EXPECT_FALSE(t->WriteInt(ra, 0, 2));
  EXPECT_EQ(t->ReadInt(ra, 0), 1u);
  EXPECT_TRUE(t->WriteInt(ra, 0, 1));
  EXPECT_TRUE(t->WriteInt(ra, 0, 10));
  // A changed key moves in the index: 10 now leads to the row and 1 leads nowhere.
  EXPECT_EQ(t->RowIdOf(t->FindRow64(0, 10)), a);
  EXPECT_EQ(t->FindRow64(0, 1), nullptr);
  // A sequence field takes the next number whatever is passed.
  const uint32_t seq = H(*t).Seq32();
  EXPECT_TRUE(t->WriteInt(ra, 1, 12345));
  EXPECT_EQ(t->ReadInt(ra, 1), seq + 1u);
  // Values are cut to the field's width.
  EXPECT_TRUE(t->WriteInt(ra, 4, 0x1FFFF));
  EXPECT_EQ(t->ReadInt(ra, 4), 0xFFFFu);
  EXPECT_TRUE(t->WriteInt(ra, 2, 77));
  TDBLiteKeyIterator it;
  EXPECT_EQ(t->RowIdOf(t->FindNextRowNonUnique(2, 77, it)), a);
  // The kind-2 field refuses a value another row holds.
  EXPECT_TRUE(t->WriteInt(t->RowAt(b), 3, 40));
  // Inserted rows may share a kind-2 value, but WriteInt refuses to create such a pair, so its
  // answer must be checked for this kind too.
  EXPECT_FALSE(t->WriteInt(t->RowAt(a), 3, 40));
}

TEST_F(Fields, WriteIntAtOnOtherFieldsLeavesThem) {
  const TDBLiteField fields[] = {
      {"b", FieldUInt8, 0, 1, 0, 0},
      {"s", FieldUInt32, 0, 4, 0, Seq64},  // wrong pairing: neither numbered nor written
      {"f", FieldFloat, 0, 4, 0, 0},
  };
  auto t = Open(fields, 3, u"W");
  uint8_t d[9] = {0, 9, 0, 0, 0, 0, 0, 0, 0};
  TDBLiteExclusive x(*t);
  uint8_t* r = t->InsertRow(d, 0, false);
  uint8_t* cur = nullptr;
  // With a null position the call locates the field itself, then leaves the position after it.
  // Fields that are not written are still stepped over, so the position ends 1 + 4 + 4 = 9 bytes
  // into the data.
  t->WriteIntAt(r, cur, 0, 0x1FF);
  t->WriteIntAt(r, cur, 1, 5);
  t->WriteIntAt(r, cur, 2, 5);
  EXPECT_EQ(cur, r + 16 + 9);
  EXPECT_EQ(t->ReadInt(r, 0), 0xFFu);
  EXPECT_EQ(t->ReadInt(r, 1), 9u);
  EXPECT_EQ(H(*t).Seq64(), 0u);
  EXPECT_EQ(t->ReadFloat(r, 2), 0.0f);
}

TEST_F(Fields, WideTextsWithARunningPosition) {
  auto t = Open(kMetaFields, kMetaFieldCount, u"M");
  const std::u16string texts[7] = {u"Title", u"", std::u16string(60, u'x'), u"Ärtist ☃",
                                   u"g", u"comment", u"last"};
  size_t chars = 0;
  // A text field of 100 bytes holds 50 UTF-16 units, one of them the NUL, so at most 49 characters
  // count.
  for (auto& s : texts) chars += std::min<size_t>(s.size(), 49);
  uint8_t fixed[24] = {42};
  // The 45 bytes are 24 of fixed fields, 7 one-byte prefixes and 7 two-byte NULs. With 74
  // characters the row data is 193 bytes, and the texts must fill it exactly.
  uint8_t* row = t->BeginInsertRow(int32_t(45 + 2 * chars), false);
  t->CopyRowData(row, fixed, 24, false);
  uint8_t* cur = row + 40;
  for (int i = 0; i < 7; ++i) t->WriteWText(row, cur, uint32_t(8 + i), texts[i]);
  EXPECT_EQ(cur, row + 16 + 45 + 2 * chars);
  EXPECT_FALSE(t->EndInsertRow(row));

  TDBLiteShared s(*t);
  uint8_t* r = t->FindRow64(0, 42);
  ASSERT_NE(r, nullptr);
  uint8_t* rc = r + 40;
  for (int i = 0; i < 7; ++i)
    EXPECT_EQ(t->ReadWText(r, &rc, uint32_t(8 + i)), texts[i].substr(0, 49)) << i;
  // The empty text is the prefix 2 and one NUL; the long one is cut with the prefix 100.
  uint8_t* p1 = t->FieldPosition(r, 9);
  EXPECT_EQ(p1[0], 2);
  EXPECT_EQ(Ld16(p1 + 1), 0);
  // Given the place of field 9, the search steps over that one field: a prefix byte and a two-byte
  // NUL, so 3 bytes on. The next check walks from the start of the row and must agree.
  uint8_t* p2 = t->FieldPosition(r, 10, p1);
  EXPECT_EQ(p2[0], 100);
  EXPECT_EQ(t->FieldPosition(r, 10), p2);
  EXPECT_EQ(t->FieldPosition(r, 10, nullptr, true), p2 + 1);
  // Without a cursor each read locates its own field.
  EXPECT_EQ(t->ReadWText(r, nullptr, 14), u"last");
  // A field that is not a text, or a null row, reads as an empty text.
  EXPECT_EQ(t->ReadWText(r, nullptr, 0), u"");
  EXPECT_EQ(t->ReadWText(nullptr, nullptr, 8), u"");
}

TEST_F(Fields, FixedAndTwoBytePrefixTexts) {
  const TDBLiteField fields[] = {
      {"k", FieldUInt32, 0, 4, IndexBTreeUnique, 0},
      {"u", FieldUChar, 0, 10, 0, 0},
      {"v", FieldVarUChar2, 0, 600, 0, 0},
      {"a", FieldVarChar1, 0, 20, 0, 0},
      {"n", FieldVarBinary2, 0, 50, 0, 0},
      {"z", FieldUInt16, 0, 2, 0, 0},
  };
  auto t = Open(fields, 6, u"X");
  const std::u16string longText(400, u'q');
  // The sum follows the field order: 4 for the key, 10 for the fixed text, 2 + 598 + 2 for the
  // long text with prefix and NUL, 1 + 4, then 2 + 3, and 2 for the last number, 628 in all.
  uint8_t* row = t->BeginInsertRow(4 + 10 + 2 + 2 * 299 + 2 + 1 + 4 + 2 + 3 + 2, false);
  uint8_t* cur = row + 16;
  t->WriteIntAt(row, cur, 0, 3);
  t->WriteWText(row, cur, 1, u"abcdefgh");  // at most 4 characters and a NUL
  t->WriteWText(row, cur, 2, longText);     // at most 299
  cur[0] = 4;                                // VARCHAR1 "abc" with its NUL
  std::memcpy(cur + 1, "abc", 4);
  cur += 5;
  // A binary prefix counts the data bytes alone, with no NUL. After writing by hand the position
  // must move by prefix and data, 2 + 3, or the next value lands in the wrong place.
  St16(cur, 3);
  cur[2] = 7, cur[3] = 8, cur[4] = 9;
  cur += 5;
  St16(cur, 0xBEEF);
  EXPECT_FALSE(t->EndInsertRow(row));
  TDBLiteShared s(*t);
  uint8_t* r = t->FindRow64(0, 3);
  EXPECT_EQ(t->ReadWText(r, nullptr, 1), u"abcd");
  EXPECT_EQ(t->ReadWText(r, nullptr, 2), longText.substr(0, 299));
  // The prefix counts bytes and includes the NUL: 2 * 299 + 2 = 600, the full size of the field.
  EXPECT_EQ(Ld16(t->FieldPosition(r, 2)), 600);
  EXPECT_EQ(t->ReadText(r, nullptr, 3), "abc");
  uint32_t len = 0;
  uint8_t* bin = t->FieldData(r, 4, &len);
  EXPECT_EQ(len, 3u);
  EXPECT_EQ(bin[0], 7);
  EXPECT_EQ(t->ReadInt(r, 5), 0xBEEFu);  // found by walking over the variable fields
}

TEST_F(Fields, EmptyVariableFieldsBeforeAField) {
  const TDBLiteField fields[] = {
      {"k", FieldUInt32, 0, 4, IndexBTreeUnique, 0},
      {"a", FieldVarBinary1, 0, 10, 0, 0},
      {"b", FieldVarBinary2, 0, 10, 0, 0},
      {"z", FieldUInt32, 0, 4, IndexBTreeUnique, 0},
  };
  auto t = Open(fields, 4, u"E");
  // An empty variable field still takes its prefix, one byte for the first and two for the second,
  // so the last number starts at byte 7.
  uint8_t d[4 + 1 + 2 + 4] = {1, 0, 0, 0, 0, 0, 0, 0x44, 0x33, 0x22, 0x11};
  TDBLiteExclusive x(*t);
  uint8_t* r = t->InsertRow(d, sizeof d, false);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(t->ReadInt(r, 3), 0x11223344u);
  // The index must take its key from the same byte 7, or this lookup would miss. 608 is the place
  // of the first row in a new table.
  EXPECT_EQ(t->RowIdOf(t->FindRow64(3, 0x11223344u)), 608u);
}

}  // namespace
