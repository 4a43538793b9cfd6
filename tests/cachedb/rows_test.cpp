#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <random>
#include <stdexcept>

#include "cachedb/DBLiteCheck.h"
#include "tests/cachedb/dbl_fixture.h"

using namespace dbltest;
using namespace dbl;

namespace {

class Rows : public TableTest {
 protected:
  // Row header fields of the row at r.
  struct Hd {
    uint8_t kind;
    uint16_t prev, next, len;
  };
  static Hd At(TDBLiteTable& t, RowId r) {
    uint8_t* p = t.RowAt(r);
    return {RowKind(p), RowPrev(p), RowNext(p), RowDataLen(p)};
  }
  // Walks the chain and checks the chain rules; answers the RowIds of live rows.
  static std::vector<RowId> Chain(TDBLiteTable& t) {
    std::vector<RowId> live;
    TDataHeader h = H(t);
    RowId first = h.FirstRow();
    if (first == 0) {
      EXPECT_EQ(h.RowCount(), 0u);
      return live;
    }
    EXPECT_EQ(first, 608u);
    uint8_t* row = t.RowAt(first);
    RowId prevId = 0, id = 0;
    while (row) {
      id = t.RowIdOf(row);
      const uint8_t k = RowKind(row);
      EXPECT_TRUE(k == 'C' || k == 'L') << id;
      if (RowPrev(row)) {
        EXPECT_EQ(id - RowPrev(row), prevId) << id;
      } else {
        EXPECT_TRUE(id == 608 || id % V == 0) << id;
      }
      if (RowNext(row)) {
        EXPECT_GE(RowNext(row), RowLength(row));
      }
      // A row never crosses the end of its view.
      EXPECT_LE(id % V + RowLength(row), V) << id;
      if (k == 'C') live.push_back(id);
      prevId = id;
      row = t.Map().NextRow(row, true);
    }
    EXPECT_EQ(id, h.LastRow());
    EXPECT_EQ(live.size(), h.RowCount());
    EXPECT_LE(h.SearchRow(), h.LastRow());
    return live;
  }
  static bool Delete(TDBLiteTable& t, RowId r) {
    TDBLiteExclusive x(t);
    return t.DeleteRow(t.RowAt(r));
  }
};

TEST_F(Rows, FirstInsertAndDeletingTheOnlyRow) {
  auto t = OpenTest();
  const RowId r = Insert(*t, {.key = 1});
  EXPECT_EQ(r, 608u);
  Hd h = At(*t, r);
  EXPECT_EQ(h.kind, 'C');
  EXPECT_EQ(h.prev, 0);
  EXPECT_EQ(h.next, 0);
  EXPECT_EQ(h.len, LengthOf(2));
  EXPECT_EQ(H(*t).FirstRow(), 608u);
  EXPECT_EQ(H(*t).LastRow(), 608u);
  EXPECT_EQ(H(*t).SearchRow(), 608u);
  EXPECT_EQ(H(*t).RowCount(), 1u);

  EXPECT_FALSE(Delete(*t, r));
  EXPECT_EQ(H(*t).RowCount(), 0u);
  EXPECT_EQ(H(*t).FirstRow(), 0u);
  EXPECT_EQ(H(*t).LastRow(), 0u);
  EXPECT_EQ(H(*t).SearchRow(), 0u);
  EXPECT_EQ(At(*t, r).kind, 'C');  // the header is left as it was
  EXPECT_EQ(Insert(*t, {.key = 2}), 608u);
  EXPECT_EQ(Chain(*t).size(), 1u);
}

TEST_F(Rows, DeletingFirstMiddleAndLastRows) {
  auto t = OpenTest();
  // Rows of 40 bytes (data length 24).
  std::vector<RowId> ids;
  for (uint32_t k = 1; k <= 5; ++k) ids.push_back(Insert(*t, {.key = k, .owner = uint16_t(k), .blob = 2}));
  ASSERT_EQ(ids[1] - ids[0], 40u);

  // Middle row with 40 on both sides: its span goes to the row before.
  EXPECT_FALSE(Delete(*t, ids[2]));
  EXPECT_EQ(At(*t, ids[1]).next, 80);
  EXPECT_EQ(At(*t, ids[3]).prev, 80);
  EXPECT_EQ(At(*t, ids[2]).kind, 'D');
  EXPECT_EQ(H(*t).RowCount(), 4u);

  // First row while others remain: a free place of data length 0 at 608.
  EXPECT_FALSE(Delete(*t, ids[0]));
  Hd f = At(*t, 608);
  EXPECT_EQ(f.kind, 'L');
  EXPECT_EQ(f.len, 0);
  EXPECT_EQ(f.next, 40);
  EXPECT_EQ(H(*t).FirstRow(), 608u);

  // Last row of the view: the row before becomes last of its view and of the chain.
  EXPECT_FALSE(Delete(*t, ids[4]));
  EXPECT_EQ(At(*t, ids[3]).next, 0);
  EXPECT_EQ(H(*t).LastRow(), ids[3]);
  EXPECT_EQ(Chain(*t), (std::vector<RowId>{ids[1], ids[3]}));

  // Lookups no longer see the deleted rows.
  TDBLiteShared s(*t);
  EXPECT_EQ(t->FindRow64(0, 1), nullptr);
  EXPECT_EQ(t->FindRow64(0, 3), nullptr);
  EXPECT_EQ(t->RowIdOf(t->FindRow64(0, 4)), ids[3]);
}

TEST_F(Rows, NextViewAndGrowth) {
  // A file of exactly one view, rows of 30,016 bytes: 21 fit in view 0.
  auto t = OpenTest(false, V);
  const int32_t big = 30000;
  std::vector<RowId> ids;
  for (uint32_t k = 1; k <= 21; ++k) ids.push_back(Insert(*t, {.key = k}, big));
  EXPECT_EQ(ids.back(), 608u + 20 * 30016);
  EXPECT_EQ(t->Map().MappedSize, int64_t(V));

  // No room left in the only view: the file grows one step and the row opens view 1.
  const RowId r22 = Insert(*t, {.key = 22}, big);
  EXPECT_EQ(r22, V);
  EXPECT_EQ(t->Map().MappedSize, int64_t(SeriesSize(ExtendStep(V, SeriesBase(238)), SeriesBase(238))));
  EXPECT_EQ(At(*t, r22).prev, 0);
  EXPECT_EQ(At(*t, ids.back()).next, 0);
  EXPECT_EQ(H(*t).LastRow(), r22);
  const RowId r23 = Insert(*t, {.key = 23}, big);
  EXPECT_EQ(r23, V + 30016);
  EXPECT_EQ(At(*t, r23).prev, 30016);
  auto live = Chain(*t);
  EXPECT_EQ(live.size(), 23u);

  // A walk crosses views only when asked to.
  TDBLiteShared s(*t);
  uint8_t* last0 = t->RowAt(ids.back());
  // The last row of view 0 owns the rest of its view, not the rest of the file.
  EXPECT_EQ(t->SlackAfter(last0), V - (ids.back() + 30016));
  EXPECT_EQ(t->Map().NextRow(last0, false), nullptr);
  uint8_t* n = t->Map().NextRow(last0, true);
  EXPECT_EQ(t->RowIdOf(n), V);
  EXPECT_EQ(t->Map().CallerView()->ViewNumber, 1u);
  EXPECT_EQ(t->Map().NextRow(t->RowAt(r23), true), nullptr);
  for (uint32_t k = 1; k <= 23; ++k) ASSERT_EQ(t->ReadInt(t->FindRow64(0, k), 0), k);
}

TEST_F(Rows, ATooSmallNextViewIsGrownFirst) {
  // The second view has only 100 bytes: a row must not be placed there.
  auto t = OpenTest();
  t->Map().CloseTableMap(-1);
  t->Map().OpenTableMap(V + 100);
  for (uint32_t k = 1; k <= 21; ++k) Insert(*t, {.key = k}, 30000);
  const RowId r = Insert(*t, {.key = 22}, 30000);
  EXPECT_EQ(r, V);
  EXPECT_GT(t->Map().LastViewSize, 30016);
  EXPECT_EQ(Chain(*t).size(), 22u);
}

TEST_F(Rows, EmptyTableSmallerThanTheRowIsExtendedFirst) {
  auto t = OpenTest(false, 700);
  const RowId r = Insert(*t, {.key = 1}, 2000);
  EXPECT_EQ(r, 608u);
  EXPECT_EQ(t->Map().MappedSize, int64_t(SeriesSize(1, SeriesBase(238))));
}

TEST_F(Rows, AFirstRowLargerThanOneGrowthStepGrowsAsOftenAsNeeded) {
  const TDBLiteField tiny[] = {{"b", FieldUInt8, 0, 1, IndexNone, 0}};
  auto t = Open(tiny, 1, u"Tiny");  // B = 17,000
  std::vector<uint8_t> d(60000, 7);
  TDBLiteExclusive x(*t);
  uint8_t* r = t->InsertRow(d.data(), 60000, false);
  EXPECT_EQ(t->RowIdOf(r), 608u);
  EXPECT_EQ(t->Map().MappedSize, int64_t(SeriesSize(4, 17000)));
  EXPECT_EQ(t->ReadInt(r, 0), 7u);
}

TEST_F(Rows, FreePlacesAreReusedWithTheResumeOption) {
  auto t = OpenTest(true);
  std::vector<RowId> ids;
  for (uint32_t k = 1; k <= 4; ++k) ids.push_back(Insert(*t, {.key = k}));
  EXPECT_FALSE(Delete(*t, ids[0]));  // 608 becomes a free place of span 40
  EXPECT_EQ(H(*t).SearchRow(), 608u);
  const RowId r = Insert(*t, {.key = 9});
  EXPECT_EQ(r, 608u);
  Hd h = At(*t, r);
  EXPECT_EQ(h.kind, 'C');
  EXPECT_EQ(h.next, 40);  // links kept
  EXPECT_EQ(H(*t).RowCount(), 4u);
  EXPECT_EQ(Chain(*t).size(), 4u);
  // Without the option rows are appended after the last row.
  auto u = Open(kTestFields, kTestFieldCount, u"U");
  std::vector<RowId> uids;
  for (uint32_t k = 1; k <= 3; ++k) uids.push_back(Insert(*u, {.key = k}));
  Delete(*u, uids[0]);
  EXPECT_EQ(Insert(*u, {.key = 9}), uids[2] + 40);
}

TEST_F(Rows, ANewRowGoesIntoSpareRoomBetweenRows) {
  auto t = OpenTest(true);
  std::vector<RowId> ids;
  for (uint32_t k = 1; k <= 3; ++k) ids.push_back(Insert(*t, {.key = k}));
  EXPECT_FALSE(Delete(*t, ids[1]));  // row 1 takes row 2's span: next = 80
  EXPECT_EQ(At(*t, ids[0]).next, 80);
  // A row of 40 bytes fits in row 1's spare room and is linked between rows 1 and 3.
  const RowId r = Insert(*t, {.key = 7});
  EXPECT_EQ(r, ids[0] + 40);
  EXPECT_EQ(At(*t, ids[0]).next, 40);
  EXPECT_EQ(At(*t, r).prev, 40);
  EXPECT_EQ(At(*t, r).next, 40);
  EXPECT_EQ(At(*t, ids[2]).prev, 40);
  EXPECT_EQ(Chain(*t).size(), 3u);
}

TEST_F(Rows, AWideGapStaysAFreePlaceAndALaterNeighbourAbsorbsIt) {
  auto t = OpenTest(true);
  const RowId a = Insert(*t, {.key = 1}, 30000);
  const RowId x = Insert(*t, {.key = 2}, 2000);
  const RowId b = Insert(*t, {.key = 3}, 34000);
  const RowId c = Insert(*t, {.key = 4});
  EXPECT_FALSE(Delete(*t, x));  // a now owns x's bytes as spare room
  EXPECT_EQ(At(*t, a).next, 32032);
  EXPECT_FALSE(Delete(*t, b));  // 32032 + 34016 passes 65535: b stays as a free place
  Hd fb = At(*t, b);
  EXPECT_EQ(fb.kind, 'L');
  EXPECT_EQ(fb.len, 34000);
  EXPECT_EQ(H(*t).SearchRow(), a);
  // A small row lands in a's spare room; the free place after it is released into its span.
  const RowId r = Insert(*t, {.key = 5});
  EXPECT_EQ(r, a + 30016);
  EXPECT_EQ(At(*t, b).kind, 'D');
  EXPECT_EQ(At(*t, r).next, c - r);
  EXPECT_EQ(At(*t, c).prev, c - r);
  EXPECT_EQ(Chain(*t), (std::vector<RowId>{a, r, c}));
}

TEST_F(Rows, RefusedInsertLeavesTheTableAndUsesItsNumber) {
  auto t = OpenTest();
  ASSERT_NE(Insert(*t, {.key = 1, .group = 5}), 0u);
  const uint64_t seqBefore = H(*t).Seq32();
  EXPECT_EQ(Insert(*t, {.key = 1, .group = 6}), 0u);
  EXPECT_EQ(H(*t).RowCount(), 1u);
  const RowId r = Insert(*t, {.key = 2});
  TDBLiteShared s(*t);
  EXPECT_EQ(t->ReadInt(t->RowAt(r), 1), seqBefore + 2);
  // The refused row left no trace in the non-unique index of the field before the refusal.
  TDBLiteKeyIterator it;
  EXPECT_EQ(t->FindNextRowNonUnique(2, 6, it), nullptr);
  EXPECT_EQ(Chain(*t).size(), 2u);
}

TEST_F(Rows, RefusedInsertKeepsTheEarlierRowOfAKindTwoKey) {
  // Owner (kind 2) passes a second row with the key over; a later unique refusal must not
  // take the first row's key out of that index.
  const TDBLiteField fields[] = {
      {"Owner", FieldUInt16, 0, 2, IndexBTreeUniqueT2, 0},
      {"Key", FieldUInt32, 0, 4, IndexBTreeUnique, 0},
  };
  auto t = Open(fields, 2, u"K2");
  uint8_t a[6] = {7, 0, 1, 0, 0, 0}, b[6] = {7, 0, 1, 0, 0, 0};
  {
    TDBLiteExclusive x(*t);
    ASSERT_NE(t->InsertRow(a, 0, false), nullptr);
    EXPECT_EQ(t->InsertRow(b, 0, false), nullptr);  // refused by Key
  }
  TDBLiteShared s(*t);
  EXPECT_EQ(t->RowIdOf(t->FindRow64(0, 7)), 608u);
}

TEST_F(Rows, AnInsertThatCannotBeIndexedFails) {
  auto t = OpenTest();
  ASSERT_NE(Insert(*t, {.key = 1, .group = 3}), 0u);
  ASSERT_NE(Insert(*t, {.key = 2, .group = 3}), 0u);
  t->PrivateHeap().SetMaximum(t->PrivateHeap().UsedBytes());  // the key's list cannot grow
  RowId refused = 1;
  for (uint32_t k = 3; k < 10 && refused; ++k) refused = Insert(*t, {.key = k, .group = 3});
  EXPECT_EQ(refused, 0u);
  t->PrivateHeap().SetMaximum(0);
  // The refused row is gone from the chain and from every index.
  const uint64_t count = H(*t).RowCount();
  EXPECT_EQ(Chain(*t).size(), count);
  TDBLiteShared s(*t);
  TDBLiteKeyIterator it;
  uint64_t listed = 0;
  while (t->FindNextRowNonUnique(2, 3, it)) ++listed;
  EXPECT_EQ(listed, count);
  EXPECT_EQ(t->FindRow64(0, count + 1), nullptr);
}

TEST_F(Rows, DeleteRowsByKeyPerIndexKind) {
  auto t = OpenTest();
  std::vector<RowId> ids;
  for (uint32_t k = 1; k <= 6; ++k)
    ids.push_back(Insert(*t, {.key = k, .group = k <= 3 ? 50u : 60u, .owner = uint16_t(k <= 4 ? 9 : k),
                              .small = int16_t(k % 2)}));
  ASSERT_TRUE(t->LockRow(ids[1], -1));
  {
    TDBLiteExclusive x(*t);
    EXPECT_EQ(t->DeleteRowsByKey(2, 50), 3u);  // non-unique: locked row counted, kept
  }
  EXPECT_EQ(Chain(*t), (std::vector<RowId>{ids[1], ids[3], ids[4], ids[5]}));
  {
    TDBLiteShared s(*t);
    TDBLiteKeyIterator it;
    EXPECT_EQ(t->RowIdOf(t->FindNextRowNonUnique(2, 50, it)), ids[1]);
    EXPECT_EQ(t->FindNextRowNonUnique(2, 50, it), nullptr);
  }
  EXPECT_TRUE(t->UnlockRow(ids[1], false));
  {
    TDBLiteExclusive x(*t);
    EXPECT_EQ(t->DeleteRowsByKey(0, 5), 1u);   // unique
    EXPECT_EQ(t->DeleteRowsByKey(0, 5), 0u);
    EXPECT_EQ(t->DeleteRowsByKey(4, 1), 0u);   // no index: no row left with small 1
    EXPECT_EQ(t->DeleteRowsByKey(4, 0), 3u);   // keys 2, 4 and 6
  }
  EXPECT_TRUE(Chain(*t).empty());
}

TEST_F(Rows, DeleteRowsByKeyOfAKindTwoKeyTakesAllItsRows) {
  auto t = OpenTest();
  std::vector<RowId> ids;
  for (uint32_t k = 1; k <= 5; ++k) ids.push_back(Insert(*t, {.key = k, .owner = uint16_t(k == 3 ? 8 : 4)}));
  TDBLiteExclusive x(*t);
  EXPECT_EQ(t->DeleteRowsByKey(3, 4), 4u);
  EXPECT_EQ(H(*t).RowCount(), 1u);
  EXPECT_EQ(t->RowIdOf(t->FindRow64(3, 8)), ids[2]);
}

TEST_F(Rows, UpdateRowChecksUniqueKeys) {
  auto t = OpenTest();
  const RowId a = Insert(*t, {.key = 1, .group = 10});
  const RowId b = Insert(*t, {.key = 2, .group = 20, .owner = 3});
  TDBLiteExclusive x(*t);
  auto clash = Build({.key = 2, .group = 99});
  clash.resize(t->MaxDataLength());
  EXPECT_FALSE(t->UpdateRow(t->RowAt(a), clash.data()));
  EXPECT_EQ(t->ReadInt(t->RowAt(a), 2), 10u);
  EXPECT_EQ(t->RowIdOf(t->FindRow64(0, 2)), b);
  auto same = Build({.key = 1, .group = 11, .owner = 5});
  same.resize(t->MaxDataLength());
  EXPECT_TRUE(t->UpdateRow(t->RowAt(a), same.data()));
  TDBLiteKeyIterator it;
  EXPECT_EQ(t->RowIdOf(t->FindNextRowNonUnique(2, 11, it)), a);
  TDBLiteKeyIterator old;
  EXPECT_EQ(t->FindNextRowNonUnique(2, 10, old), nullptr);
}

TEST_F(Rows, LengthArguments) {
  auto t = OpenTest();
  auto d = Build({.key = 1}, t->MaxDataLength());
  TDBLiteExclusive x(*t);
  uint8_t* r = t->InsertRow(d.data(), 0, false);
  EXPECT_EQ(RowDataLen(r), t->MaxDataLength());
  d[0] = 2;
  r = t->InsertRow(d.data(), -100, false);
  EXPECT_EQ(RowDataLen(r), t->MaxDataLength() - 100);
  d[0] = 3;
  EXPECT_THROW(t->InsertRow(d.data(), 70000, false), ExceptionEx);
  std::vector<uint8_t> back(t->MaxDataLength());
  t->ReadRowData(r, back.data(), 0);
  EXPECT_EQ(back[0], 2);
  t->ReadRowData(nullptr, back.data(), 0);
  EXPECT_TRUE(t->DeleteRow(nullptr));
}

TEST_F(Rows, FailedGrowthReleasesTheLockAndFailsCleanly) {
  auto t = OpenTest(false, V);
  for (uint32_t k = 1; k <= 21; ++k) Insert(*t, {.key = k}, 30000);
  // Take the file away so that the growth step cannot open it again.
  const std::string moved = PathOf("moved");
  std::filesystem::rename(PathOf("T"), moved);
  EXPECT_THROW(t->BeginInsertRow(30000, false), ExceptionEx);
  EXPECT_TRUE(t->Failed());
  // The lock was given back: another thread gets it at once.
  auto other = std::async(std::launch::async, [&] {
    t->LockExclusive();
    t->UnlockExclusive();
    return true;
  });
  ASSERT_EQ(other.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // The file keeps its write mark: rows written under the lock before the growth may be an
  // unfinished set, so the next start must treat the file as interrupted during a write.
  EXPECT_EQ(ztest::ReadFileBytes(moved)[544 + 8], 'W');
  // Later calls get a clear error.
  TDBLiteExclusive x(*t);
  auto d = Build({.key = 99});
  EXPECT_THROW(t->InsertRow(d.data(), LengthOf(2), false), ExceptionEx);
  EXPECT_THROW(t->RowAt(608), ExceptionEx);
}

TEST_F(Rows, ATableMappedAgainAfterAFailedGrowthTakesRowsAgain) {
  auto t = OpenTest(false, V);
  for (uint32_t k = 1; k <= 21; ++k) Insert(*t, {.key = k}, 30000);
  const std::string moved = PathOf("moved");
  std::filesystem::rename(PathOf("T"), moved);
  EXPECT_THROW(t->BeginInsertRow(30000, false), ExceptionEx);
  ASSERT_TRUE(t->Failed());
  // The file comes back and the table is mapped again: the failure is over.
  std::filesystem::rename(moved, PathOf("T"));
  t->Map().OpenTableMap(0);
  EXPECT_FALSE(t->Failed());
  EXPECT_EQ(Insert(*t, {.key = 99}, 30000), RowId(V));
  EXPECT_EQ(H(*t).RowCount(), 22u);
}

TEST_F(Rows, BeginAndEndInsert) {
  auto t = OpenTest();
  uint8_t* row = t->BeginInsertRow(LengthOf(4), true);
  EXPECT_EQ(H(*t).Status(), 'W');
  auto d = Build({.key = 5, .seq = 77, .blob = 4});
  t->CopyRowData(row, d.data(), LengthOf(4), false);
  EXPECT_FALSE(t->EndInsertRow(row));
  EXPECT_EQ(H(*t).Status(), 'R');
  {
    TDBLiteShared s(*t);
    uint8_t* r = t->FindRow64(0, 5);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(t->ReadInt(r, 1), 77u);  // not numbered
    EXPECT_EQ(RowLockHolder(r), platform::GetCurrentThreadId());
  }
  row = t->BeginInsertRow(LengthOf(4), false);
  t->CopyRowData(row, d.data(), LengthOf(4), false);
  EXPECT_TRUE(t->EndInsertRow(row));  // key 5 again
  EXPECT_EQ(H(*t).Status(), 'R');
  EXPECT_EQ(Chain(*t).size(), 1u);
}

TEST_F(Rows, ManyInsertsAndDeletesKeepTheChainSound) {
  auto t = OpenTest(true);
  std::mt19937 rng(5);
  std::map<uint32_t, RowId> live;
  for (int op = 0; op < 4000; ++op) {
    const uint32_t k = rng() % 600 + 1;
    auto it = live.find(k);
    if (it == live.end()) {
      const uint16_t blob = uint16_t(rng() % 200);
      const int32_t len = rng() % 8 == 0 ? 20000 : LengthOf(blob);
      const RowId r = Insert(*t, {.key = k, .blob = blob}, len);
      ASSERT_NE(r, 0u);
      live[k] = r;
    } else {
      ASSERT_FALSE(Delete(*t, it->second));
      live.erase(it);
    }
  }
  auto chain = Chain(*t);
  std::vector<RowId> expected;
  for (auto& [k, r] : live) expected.push_back(r);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(chain, expected);
  TDBLiteShared s(*t);
  for (auto& [k, r] : live) ASSERT_EQ(t->RowIdOf(t->FindRow64(0, k)), r);
}

}  // namespace

namespace {

// Reopening builds the indexes as adding the live rows one by one in chain order would: a row
// whose unique key an earlier row holds is refused and stays out of the indexes after that
// field, a kind-2 key names its first row, free places stay out. The same whether the indexes
// come from the rows the check walked (level 2 from closed), from a walk of their own (level 1,
// then 2), or row by row (a heap with a limit).
class Reopen : public Rows {};

TEST_F(Reopen, IndexesMatchRowByRowAddsOnEveryPath) {
  RowId r[6];
  {
    auto t = OpenTest();
    r[0] = Insert(*t, {.key = 100, .group = 10, .owner = 5});
    r[1] = Insert(*t, {.key = 1, .group = 10, .owner = 5});
    r[2] = Insert(*t, {.key = 2, .group = 10, .owner = 5, .blob = 30});
    r[3] = Insert(*t, {.key = 3, .group = 20, .owner = 6});
    r[4] = Insert(*t, {.key = 4, .group = 20, .owner = 7});
    r[5] = Insert(*t, {.key = 5, .group = 10, .owner = 8, .blob = 0});
    {
      TDBLiteExclusive x(*t);
      EXPECT_FALSE(t->DeleteRow(t->RowAt(r[0])));  // the first row: a free place at 608
      St32(t->RowAt(r[4]) + 16, 1);                // key 1 a second time, written past the index
    }
    t->UnregisterThread();
    ASSERT_FALSE(CloseTable(*t));
  }
  enum Path { FromCheck, OwnWalk, RowByRow };
  for (Path path : {FromCheck, OwnWalk, RowByRow}) {
    SCOPED_TRACE(int(path));
    TDBLiteTable t(Folder(), u"T", kTestFields, kTestFieldCount, 7, false);
    if (path == RowByRow) t.PrivateHeap().SetMaximum(size_t(1) << 40);
    if (path == OwnWalk) {
      ASSERT_EQ(OpenTable(t, 1), ObjectOk);
    }
    ASSERT_EQ(OpenTable(t, 2), ObjectOk);
    TDBLiteShared s(t);
    EXPECT_EQ(t.RowIdOf(t.FindRow64(0, 1)), r[1]);
    EXPECT_EQ(t.FindRow64(0, 4), nullptr);
    EXPECT_EQ(t.FindRow64(0, 100), nullptr);
    EXPECT_EQ(t.RowIdOf(t.FindRow64(0, 5)), r[5]);
    auto list = [&](uint64_t group) {
      std::vector<RowId> got;
      TDBLiteKeyIterator it;
      for (uint8_t* row = t.FindNextRowNonUnique(2, group, it); row; row = t.FindNextRowNonUnique(2, group, it))
        got.push_back(t.RowIdOf(row));
      return got;
    };
    EXPECT_EQ(list(10), (std::vector<RowId>{r[1], r[2], r[5]}));
    EXPECT_EQ(list(20), (std::vector<RowId>{r[3]}));  // the refused row is not listed
    EXPECT_EQ(t.IndexLookup64(3, 5), r[1]);
    EXPECT_EQ(t.IndexLookup64(3, 6), r[3]);
    EXPECT_EQ(t.IndexLookup64(3, 7), 0u);
    EXPECT_EQ(t.IndexLookup64(3, 8), r[5]);
    EXPECT_EQ(t.RowIdOf(t.FindNextRowT2(3, 5, t.FindRow64(0, 1))), r[2]);
  }
}

// A table reopened after a bulk build takes new rows, deletes and updates as before.
TEST_F(Reopen, BulkBuiltIndexesKeepWorking) {
  std::map<uint32_t, RowId> live;
  {
    auto t = OpenTest();
    for (uint32_t k = 1; k <= 3000; ++k) live[k] = Insert(*t, {.key = k * 7, .group = k % 13, .owner = uint16_t(k)});
    t->UnregisterThread();
    ASSERT_FALSE(CloseTable(*t));
  }
  TDBLiteTable t(Folder(), u"T", kTestFields, kTestFieldCount, 7, false);
  ASSERT_EQ(OpenTable(t, 2), ObjectOk);
  std::mt19937 rng(5);
  for (int op = 0; op < 4000; ++op) {
    const uint32_t k = 1 + rng() % 4000;
    TDBLiteExclusive x(t);
    if (live.count(k)) {
      EXPECT_FALSE(t.DeleteRow(t.FindRow64(0, k * 7)));
      live.erase(k);
    } else {
      auto d = Build({.key = k * 7, .group = k % 13, .owner = uint16_t(k)});
      uint8_t* row = t.InsertRow(d.data(), LengthOf(2), false);
      ASSERT_NE(row, nullptr);
      live[k] = t.RowIdOf(row);
    }
  }
  TDBLiteShared s(t);
  for (uint32_t k = 1; k <= 4000; ++k) {
    uint8_t* row = t.FindRow64(0, k * 7);
    if (!live.count(k)) {
      EXPECT_EQ(row, nullptr) << k;
      continue;
    }
    ASSERT_NE(row, nullptr) << k;
    EXPECT_EQ(t.ReadInt(row, 2), k % 13);
  }
  size_t listed = 0;
  for (uint64_t g = 0; g < 13; ++g) {
    TDBLiteKeyIterator it;
    RowId last = 0;
    for (uint8_t* row = t.FindNextRowNonUnique(2, g, it); row; row = t.FindNextRowNonUnique(2, g, it)) {
      EXPECT_GT(t.RowIdOf(row), last);
      last = t.RowIdOf(row);
      EXPECT_EQ(t.ReadInt(row, 2), g);
      ++listed;
    }
  }
  EXPECT_EQ(listed, live.size());
}

}  // namespace
