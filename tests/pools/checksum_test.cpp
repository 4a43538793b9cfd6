// Content checksums: the four algorithms against their check values and independent
// computations, the sampled layout, the row values and the byte comparison.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <xxhash.h>
#include <zlib.h>

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "cachedb/DBLite.h"
#include "cachedb/DBLiteFormat.h"
#include "foundation/ExceptionEx.h"
#include "pools/ContentChecksum.h"
#include "scan/ScanItem.h"
#include "tests/pools/pools_fixture.h"
#include "tests/scan/scan_fixture.h"

using namespace pooltest;

namespace {

// Bitwise CRC-64/XZ, independent of the table code.
uint64_t BitwiseCrc64(const std::string& s) {
  // The register starts with all bits set and is inverted on return, so an empty string gives 0.
  uint64_t crc = ~0ull;
  for (unsigned char c : s) {
    crc ^= c;
    // The shift runs to the right with the low bit first, which is why each byte is XORed into the
    // low end of the register above.
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xC96C5795D7870F42ull : crc >> 1;
  }
  return ~crc;
}

// Runs the whole string through one `Update`. Only `Final` is returned, so for algorithm 3, whose
// result is 128 bits wide, the tests compare the low half here and ask `High` for the rest where
// they need it.
uint64_t OneShot(int32_t algo, uint64_t start, const std::string& s) {
  TContentHash h(algo);
  h.Begin(start);
  h.Update(s.data(), s.size());
  return h.Final();
}

// The value of the head and of the whole file as the rule defines them, computed apart from the
// checksum code: the CRCs over all bytes, XXH3 through the library's seeded one-shot function,
// MurmurHash3 through its stream (its check value is tested on its own).
struct sExpected {
  uint64_t Head, Full;
};
// A CRC can be continued from the value of the head, so for algorithms 1 and 2 the whole-file
// value is the plain CRC of all bytes. Algorithms 3 and 4 instead hash the rest with the head
// value as the seed: of 5000 bytes, the first 4096 give `Head`, and the other 904 seeded with it
// give `Full`.
sExpected Expect(int32_t algo, const std::string& bytes) {
  const std::string head = bytes.substr(0, 4096);
  // `substr` throws when its start lies beyond the end, so a string shorter than the head needs
  // the explicit empty rest.
  const std::string rest = bytes.size() > 4096 ? bytes.substr(4096) : std::string();
  sExpected e{};
  switch (algo) {
    case 1:
      e.Head = crc32(0, reinterpret_cast<const Bytef*>(head.data()), uInt(head.size()));
      e.Full = crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size()));
      break;
    case 2:
      e.Head = BitwiseCrc64(head);
      e.Full = BitwiseCrc64(bytes);
      break;
    case 3:
      e.Head = OneShot(3, 0, head);
      // Up to 4096 bytes the head is the whole file and its value is taken over as it is. Hashing
      // an empty rest with the head as seed would give another number.
      e.Full = bytes.size() > 4096 ? OneShot(3, e.Head, rest) : e.Head;
      break;
    default:
      e.Head = XXH3_64bits(head.data(), head.size());
      e.Full = bytes.size() > 4096 ? XXH3_64bits_withSeed(rest.data(), rest.size(), e.Head) : e.Head;
      break;
  }
  return e;
}

}  // namespace

TEST(ContentHash, CheckValues) {
  const std::string nine = "123456789";
  EXPECT_EQ(OneShot(1, 0, nine), 0xCBF43926u);
  EXPECT_EQ(OneShot(2, 0, nine), 0x995DC9BBDF1939FAull);
  EXPECT_EQ(Crc64Xz(0, nine.data(), nine.size()), 0x995DC9BBDF1939FAull);
  EXPECT_EQ(OneShot(4, 0, nine), XXH3_64bits(nine.data(), nine.size()));

  // The SMHasher verification of MurmurHash3 x64-128: keys {}, {0}, {0,1}, ... hashed with seed
  // 256 - length, the 256 results hashed with seed 0, the first four bytes of that.
  uint8_t key[256];
  uint8_t hashes[256 * 16];
  for (int i = 0; i < 256; ++i) {
    // The byte is stored before the hashing but lies just outside the hashed length: round i
    // covers bytes 0 to i - 1. Round 0 hashes an empty key with seed 256, round 255 hashes 255
    // bytes with seed 1.
    key[i] = uint8_t(i);
    TContentHash h(3);
    h.Begin(uint64_t(256 - i));
    h.Update(key, size_t(i));
    // The digest is laid out low half first, 16 bytes for each key. The copies take the byte order
    // of the machine, so the reference value below is met on a little-endian one.
    const uint64_t lo = h.Final(), hi = h.High();
    std::memcpy(hashes + i * 16, &lo, 8);
    std::memcpy(hashes + i * 16 + 8, &hi, 8);
  }
  TContentHash all(3);
  all.Begin(0);
  all.Update(hashes, sizeof hashes);
  EXPECT_EQ(uint32_t(all.Final()), 0x6384BA69u);
}

TEST(ContentHash, StreamsDoNotDependOnHowTheBytesAreCut) {
  const std::string bytes = Pattern(70001, 5);
  for (int32_t algo = 1; algo <= 4; ++algo) {
    // A start value other than 0 makes the comparison cover the seed as well as the bytes.
    const uint64_t whole = OneShot(algo, 77, bytes);
    TContentHash h(algo);
    h.Begin(77);
    size_t at = 0;
    // The steps work around the 16-byte block of MurmurHash3: 1 and 15 fill a block in two parts,
    // 16 is one whole block, 17 leaves one byte over, and 3, 4096 and 33 then all start in the
    // middle of a block. Together they take 4181 bytes, and the last call gets the other 65820.
    for (size_t step : {1, 15, 16, 17, 3, 4096, 33}) {
      h.Update(bytes.data() + at, step);
      at += step;
    }
    h.Update(bytes.data() + at, bytes.size() - at);
    EXPECT_EQ(h.Final(), whole) << "algorithm " << algo;
  }
}

TEST(ContentHash, SampledChunks) {
  struct Case {
    uint64_t Size;
    int32_t Percent;
    uint64_t Length;
    std::vector<uint64_t> Offsets;
  };
  // For 6,000,000 bytes the tail after the head is 5,995,904 bytes, and 5 % of it is about
  // 299,795. Split over five chunks and rounded up, that is 59,960 bytes each. The starts are
  // spread evenly from 4096 to 6,000,000 - 59,960 = 5,940,040, so they lie 1,483,986 apart. In the
  // second case the spacing is not a whole number and the starts are rounded down.
  const Case cases[] = {
      {6000000, 5, 59960, {4096, 1488082, 2972068, 4456054, 5940040}},
      {50000000, 1, 62495, {4096, 7137440, 14270784, 21404128, 28537472, 35670816, 42804160, 49937505}},
  };
  for (const Case& c : cases) {
    const std::vector<sSampleChunk> chunks = SampleChunks(c.Size, c.Percent);
    ASSERT_EQ(chunks.size(), c.Offsets.size());
    for (size_t k = 0; k < chunks.size(); ++k) {
      EXPECT_EQ(chunks[k].Offset, c.Offsets[k]);
      EXPECT_EQ(chunks[k].Length, c.Length);
    }
    // The last chunk ends exactly at the end of the file, so a change in the final byte is seen by
    // a sampled value too.
    EXPECT_EQ(chunks.back().Offset + chunks.back().Length, c.Size);
  }
  // Whole tail, small files and 100 % need no chunks: the whole-file value stands for them.
  EXPECT_TRUE(SampleChunks(4096, 5).empty());
  EXPECT_TRUE(SampleChunks(5000, 100).empty());
  // The tail is a single byte here, so a share of 99 % cannot leave anything out.
  EXPECT_TRUE(SampleChunks(4097, 99).empty());
}

class Checksums : public WithDb {
 protected:
  // The item's size is taken from the bytes, and its date is the fixed number 1000, not the time
  // of the file on disk. A test can therefore rewrite a file and still present it to the cache as
  // unchanged.
  TScanItem* FileItem(scantest::TWorld& w, const std::string& name, const std::string& bytes) {
    WriteBytes(tmp() / name, bytes);
    return w.Add(U(tmp()), platform::FromUtf8(name), bytes.size(), 1000);
  }
  // Reads the row from the table under its shared lock, not from the item's own copy in `Row`, so
  // a test sees what was really written back. The item must have a row, which is why tests that
  // expect a failure check `RowIdent` for 0 first.
  sTFRow Stored(const TScanItem& i) {
    sTFRow r{};
    TDBLiteShared s(*Db().TF);
    const uint8_t* row = Db().TF->RowAt(i.RowIdent);
    Db().TF->ReadRowData(row, &r, sizeof r);
    return r;
  }
  // Gives 0 when nobody holds the row. The tests ask this after success, abort and failure alike,
  // since a row left locked would block the next one who wants it.
  uint32_t LockHolder(const TScanItem& i) {
    TDBLiteShared s(*Db().TF);
    return dbl::RowLockHolder(Db().TF->RowAt(i.RowIdent));
  }
};

TEST_F(Checksums, HeadAndWholeFileForEveryAlgorithmAndSize) {
  // The sizes sit on both sides of the 4096-byte head and a little past 64 KB, 1 MB and 3 MB, so
  // that an error of one byte at such a border shows up.
  const size_t sizes[] = {1, 4095, 4096, 4097, 65537, 1048576 + 7, 3 * 1048576 + 4097};
  for (int32_t algo = 1; algo <= 4; ++algo) {
    OpenDb(algo);
    scantest::TWorld w(0);
    for (size_t size : sizes) {
      SCOPED_TRACE(testing::Message() << "algorithm " << algo << " size " << size);
      const std::string bytes = Pattern(size, uint32_t(size));
      const sExpected e = Expect(algo, bytes);
      // The algorithm, the size and a suffix go into the name so that each item has a path of its
      // own. With a path used twice, size and date would match and the cached row would answer
      // instead of the computation.
      const std::string name = "a" + std::to_string(algo) + "_" + std::to_string(size);

      TScanItem* head = FileItem(w, name + "h", bytes);
      ASSERT_TRUE(RetreiveData(*head, 1, 100, nullptr));
      EXPECT_EQ(head->Row.Checksum4K, e.Head);
      EXPECT_EQ(head->Row.Checksum4KDone, 1);
      // A file of at most 4096 bytes is finished by the head alone, so asking for type 1 already
      // marks the whole-file value as done.
      EXPECT_EQ(head->Row.ChecksumFullDone, size <= 4096 ? 1 : 0);
      ASSERT_TRUE(RetreiveData(*head, 2, 100, nullptr));
      EXPECT_EQ(head->Row.ChecksumFull, e.Full);
      const sTFRow stored = Stored(*head);
      EXPECT_EQ(stored.Checksum4K, e.Head);
      EXPECT_EQ(stored.ChecksumFull, e.Full);
      EXPECT_EQ(stored.ChecksumFullDone, 1);
      EXPECT_EQ(LockHolder(*head), 0u);

      // The whole file asked first gives the same values (the head is made on the way), and
      // type 12 in one go gives them too.
      for (int32_t type : {2, 12}) {
        TScanItem* other = FileItem(w, name + "t" + std::to_string(type), bytes);
        ASSERT_TRUE(RetreiveData(*other, type, 100, nullptr));
        EXPECT_EQ(other->Row.Checksum4K, e.Head);
        EXPECT_EQ(other->Row.ChecksumFull, e.Full);
        EXPECT_EQ(other->Row.Checksum4KDone, 1);
      }
    }
  }
}

TEST_F(Checksums, ADifferenceAtAWindowEdgeOrInTheLastByteChangesTheWholeFileValue) {
  scantest::TWorld w(0);
  const std::string base = Pattern(3 * 1048576 + 4097, 9);
  TScanItem* ref = FileItem(w, "ref", base);
  ASSERT_TRUE(RetreiveData(*ref, 12, 100, nullptr));
  // The changed byte is the last one of the first megabyte, the first one of the second, or the
  // last of the file. All three lie beyond the head, so the 4K value must stay equal while the
  // whole-file value changes.
  for (size_t at : {size_t(1048575), size_t(1048576), base.size() - 1}) {
    std::string changed = base;
    changed[at] = char(changed[at] ^ 1);
    TScanItem* i = FileItem(w, "c" + std::to_string(at), changed);
    ASSERT_TRUE(RetreiveData(*i, 12, 100, nullptr));
    EXPECT_EQ(i->Row.Checksum4K, ref->Row.Checksum4K);
    EXPECT_NE(i->Row.ChecksumFull, ref->Row.ChecksumFull) << at;
    // The byte comparison answers 1 for different content and 0 for equal content.
    EXPECT_EQ(VerifyIdentical(*ref, *i, nullptr), 1);
  }
  TScanItem* same = FileItem(w, "same", base);
  EXPECT_EQ(VerifyIdentical(*ref, *same, nullptr), 0);
}

TEST_F(Checksums, AnAbortWritesNothing) {
  scantest::TWorld w(0);
  TScanItem* i = FileItem(w, "big", Pattern(2 * 1048576, 3));
  std::atomic<bool> abort{true};
  // The flag is set before the call, so not even the head may be finished. An abort is reported by
  // the return value and not by an exception.
  EXPECT_FALSE(RetreiveData(*i, 12, 100, &abort));
  EXPECT_EQ(i->Row.Checksum4KDone, 0);
  EXPECT_EQ(i->Row.ChecksumFullDone, 0);
  // The row has been created in spite of the abort; it just holds no values and no lock.
  ASSERT_NE(i->RowIdent, 0u);
  const sTFRow stored = Stored(*i);
  EXPECT_EQ(stored.Checksum4KDone, 0);
  EXPECT_EQ(stored.ChecksumFullDone, 0);
  EXPECT_EQ(LockHolder(*i), 0u);
}

TEST_F(Checksums, AFileGoneSinceTheCollectionFailsAndLeavesTheRowFree) {
  scantest::TWorld w(0);
  TScanItem* gone = FileItem(w, "gone", Pattern(10000, 1));
  std::filesystem::remove(tmp() / "gone");
  EXPECT_THROW(RetreiveData(*gone, 12, 100, nullptr), ExceptionEx);
  ASSERT_NE(gone->RowIdent, 0u);
  EXPECT_EQ(LockHolder(*gone), 0u);
  EXPECT_EQ(Stored(*gone).Checksum4KDone, 0);

  TScanItem* shrunk = FileItem(w, "shrunk", Pattern(10000, 1));
  // The item still claims 10000 bytes while the file now has 5000. Running out of data early has
  // to be an error, because a value over half the bytes would otherwise be cached for the old
  // size.
  std::filesystem::resize_file(tmp() / "shrunk", 5000);
  EXPECT_THROW(RetreiveData(*shrunk, 2, 100, nullptr), ExceptionEx);
  EXPECT_EQ(LockHolder(*shrunk), 0u);
}

TEST_F(Checksums, TheCacheAnswersForAnUnchangedSizeAndDate) {
  scantest::TWorld w(0);
  const std::string bytes = Pattern(20000, 4);
  TScanItem* first = FileItem(w, "f", bytes);
  ASSERT_TRUE(RetreiveData(*first, 12, 100, nullptr));
  const uint64_t full = first->Row.ChecksumFull;

  // Same size, other content, same date: the next item of that path reads the row, and the
  // values are the cached ones without reading the file.
  std::string other = bytes;
  // Byte 15000 lies behind the head, so only the whole-file value can reveal the change.
  other[15000] = char(other[15000] ^ 0x55);
  WriteBytes(tmp() / "f", other);
  TScanItem* again = w.Add(U(tmp()), u"f", bytes.size(), 1000);
  EXPECT_EQ(again->RowIdent, first->RowIdent);
  EXPECT_EQ(again->Row.ChecksumFullDone, 1);
  ASSERT_TRUE(RetreiveData(*again, 12, 100, nullptr));
  EXPECT_EQ(again->Row.ChecksumFull, full);
  // Forced, the values come from the file and the row is corrected.
  ASSERT_TRUE(RetreiveData(*again, 12, 100, nullptr, true));
  // The last argument of the call above makes it compute although the row is marked as done.
  EXPECT_NE(again->Row.ChecksumFull, full);
  EXPECT_EQ(Stored(*again).ChecksumFull, again->Row.ChecksumFull);
}

TEST_F(Checksums, ARowHeldByAnotherThreadIsWaitedFor) {
  scantest::TWorld w(0);
  const std::string bytes = Pattern(9000, 8);
  TScanItem* i = FileItem(w, "held", bytes);
  // The row has to exist before the other thread starts, because that thread locks it by its
  // `RowIdent`.
  ASSERT_TRUE(i->CreateFileRow(false, false));
  std::atomic<bool> locked{false}, release{false};
  std::thread holder([&] {
    // The helper thread registers with the database before it takes the lock and unregisters only
    // after giving it back.
    Db().RegisterThread();
    Db().TF->LockRow(i->RowIdent, 1);
    locked = true;
    while (!release) platform::Sleep(1);
    Db().TF->UnlockRow(i->RowIdent, false);
    Db().UnregisterThread();
  });
  while (!locked) platform::Sleep(1);
  // The main thread is about to block on the held row and cannot release it itself, so a third
  // thread ends the hold after 30 ms.
  std::thread releaser([&] {
    platform::Sleep(30);
    release = true;
  });
  ASSERT_TRUE(RetreiveData(*i, 12, 100, nullptr));
  holder.join();
  releaser.join();
  // This relies on the fixture opening its database with algorithm 4 when a test does not choose
  // one.
  EXPECT_EQ(i->Row.ChecksumFull, Expect(4, bytes).Full);
  EXPECT_EQ(LockHolder(*i), 0u);
}

TEST_F(Checksums, SampledShareAndSameContent) {
  scantest::TWorld w(0);
  const size_t size = 6000000;
  const std::string a = Pattern(size, 2);
  std::string b = a;
  // Between the first two chunks (they end at 64,056 and start at 1,488,082).
  b[700000] = char(b[700000] ^ 1);
  TScanItem* ia = FileItem(w, "a.bin", a);
  TScanItem* ib = FileItem(w, "b.bin", b);
  ASSERT_TRUE(RetreiveData(*ia, 3, 5, nullptr));
  ASSERT_TRUE(RetreiveData(*ib, 3, 5, nullptr));
  EXPECT_EQ(ia->Row.ChecksumPercentDone, 1);
  EXPECT_EQ(ia->Row.ChecksumPercent, ib->Row.ChecksumPercent);
  EXPECT_EQ(ia->Row.ChecksumFullDone, 0);

  // The expected share: the head value continued over the five chunks.
  TContentHash h(4);
  h.Begin(Expect(4, a).Head);
  // Only the chunks are fed in, in ascending order and without their offsets; the gaps between
  // them never enter the value.
  for (const sSampleChunk& c : SampleChunks(size, 5)) h.Update(a.data() + c.Offset, size_t(c.Length));
  EXPECT_EQ(ia->Row.ChecksumPercent, h.Final());

  // Sampled, they look the same; at 100 % they differ, and so do they once both rows hold the
  // whole-file value, whatever share is asked.
  EXPECT_TRUE(SameContentOfRows(*ia, *ib, 5, nullptr, true));
  EXPECT_FALSE(SameContentOfRows(*ia, *ib, 100, nullptr, true));
  // The order of the calls matters: the one before computed and kept the whole-file value for both
  // rows, and these now overrule the equal samples.
  EXPECT_FALSE(SameContentOfRows(*ia, *ib, 5, nullptr, true));

  // A share that covers the tail is the whole-file value.
  TScanItem* small = FileItem(w, "small.bin", a.substr(0, 4097));
  ASSERT_TRUE(RetreiveData(*small, 3, 99, nullptr));
  EXPECT_EQ(small->Row.ChecksumFull, Expect(4, a.substr(0, 4097)).Full);
  EXPECT_EQ(small->Row.ChecksumPercent, small->Row.ChecksumFull);
}

TEST_F(Checksums, SameContentWithoutComputingAnswersOnlyFromTheRows) {
  scantest::TWorld w(0);
  const std::string bytes = Pattern(12000, 6);
  TScanItem* a = FileItem(w, "x", bytes);
  TScanItem* b = FileItem(w, "y", bytes);
  TScanItem* c = FileItem(w, "z", Pattern(12001, 6));
  // Without leave to compute, false only means that the rows cannot prove equality. The same pair
  // gives true below once the values have been computed.
  EXPECT_FALSE(SameContentOfRows(*a, *b, 100, nullptr, false));
  EXPECT_FALSE(SameContentOfRows(*a, *c, 100, nullptr, true));  // sizes
  EXPECT_TRUE(SameContentOfRows(*a, *b, 100, nullptr, true));
  EXPECT_TRUE(SameContentOfRows(*a, *b, 100, nullptr, false));
}

TEST_F(Checksums, VerificationReportsWhichSideFailed) {
  scantest::TWorld w(0);
  const std::string bytes = Pattern(70000, 1);
  TScanItem* a = FileItem(w, "a", bytes);
  TScanItem* b = FileItem(w, "b", bytes);
  EXPECT_EQ(VerifyIdentical(*a, *b, nullptr), 0);
  std::atomic<bool> stop{true};
  // A stop is a result of its own, 2, and is not mixed up with a difference or a read failure.
  EXPECT_EQ(VerifyIdentical(*a, *b, &stop), 2);
  std::filesystem::remove(tmp() / "b");
  EXPECT_EQ(VerifyIdentical(*a, *b, nullptr), -2);
  // The sign marks a failure and the number the side: -2 for the second argument, -1 for the
  // first. Swapping the arguments shows that the code follows the position and not the item.
  EXPECT_EQ(VerifyIdentical(*b, *a, nullptr), -1);
}

TEST(ChecksumsWithoutCache, ValuesLiveInTheRowCopy) {
  ztest::TempDir dir;
  const std::string bytes = Pattern(5000, 2);
  WriteBytes(dir.path() / "f", bytes);
  scantest::TWorld w(0);
  TScanItem* i = w.Add(U(dir.path()), u"f", bytes.size(), 1);
  ASSERT_TRUE(RetreiveData(*i, 12, 100, nullptr));
  EXPECT_EQ(i->RowIdent, 0u);
  // No database fixes the algorithm in this test, so the expectation asks for the one in force.
  const sExpected e = Expect(ContentHashAlgorithm(), bytes);
  EXPECT_EQ(i->Row.Checksum4K, e.Head);
  EXPECT_EQ(i->Row.ChecksumFull, e.Full);
}

TEST_F(Checksums, ABatchGivesTheValuesOfSingleCallsAndFreesEveryRow) {
  scantest::TWorld w(0);
  std::vector<TScanItem*> items;
  std::vector<std::string> contents;
  for (int k = 0; k < 6; ++k) {
    // The sizes run from 3000 to 103000 bytes in steps of 20000. Only the first fits into the
    // head.
    contents.push_back(Pattern(3000 + 20000 * size_t(k), uint32_t(k)));
    items.push_back(FileItem(w, "batch" + std::to_string(k), contents.back()));
  }
  // One row exists already, one is held by another thread, one file is gone.
  ASSERT_TRUE(items[1]->CreateFileRow(false, false));
  ASSERT_TRUE(items[2]->CreateFileRow(false, false));
  std::atomic<bool> locked{false}, release{false};
  std::thread holder([&] {
    Db().RegisterThread();
    Db().TF->LockRow(items[2]->RowIdent, 1);
    locked = true;
    while (!release) platform::Sleep(1);
    Db().TF->UnlockRow(items[2]->RowIdent, false);
    Db().UnregisterThread();
  });
  while (!locked) platform::Sleep(1);
  std::thread releaser([&] {
    platform::Sleep(30);
    release = true;
  });
  std::filesystem::remove(tmp() / "batch5");
  std::vector<TScanItem*> seen, failed;
  ASSERT_TRUE(RetreiveDataBatch(
      items, [](const TScanItem*) { return 12; }, nullptr, [&](TScanItem* i) { seen.push_back(i); },
      [&](TScanItem* i, const UnicodeString&, int32_t) { failed.push_back(i); }));
  holder.join();
  releaser.join();
  // The hook is called for the failed item as well, so its count matches the whole batch and not
  // just the successes.
  EXPECT_EQ(seen.size(), items.size());
  ASSERT_EQ(failed, std::vector<TScanItem*>{items[5]});
  for (int k = 0; k < 5; ++k) {
    SCOPED_TRACE(k);
    const sExpected e = Expect(4, contents[size_t(k)]);
    EXPECT_EQ(items[size_t(k)]->Row.Checksum4K, e.Head);
    EXPECT_EQ(items[size_t(k)]->Row.ChecksumFull, e.Full);
    EXPECT_EQ(Stored(*items[size_t(k)]).ChecksumFull, e.Full);
  }
  for (TScanItem* i : items) EXPECT_EQ(LockHolder(*i), 0u);
  EXPECT_EQ(Stored(*items[5]).ChecksumFullDone, 0);

  // A throw from the hook ends the batch with every row given back.
  std::vector<TScanItem*> fresh;
  for (int k = 0; k < 3; ++k) fresh.push_back(FileItem(w, "again" + std::to_string(k), Pattern(5000, uint32_t(k))));
  EXPECT_THROW(RetreiveDataBatch(
                   fresh, [](const TScanItem*) { return 1; }, nullptr,
                   [&](TScanItem* i) {
                     // The throw comes at the second item, when the batch has work both behind and
                     // ahead of it.
                     if (i == fresh[1]) throw std::runtime_error("hook");
                   },
                   {}),
               std::runtime_error);
  for (TScanItem* i : fresh) {
    // The batch may have ended before an item got its row, and with `RowIdent` 0 there is nothing
    // to look up.
    if (i->RowIdent != 0) {
      EXPECT_EQ(LockHolder(*i), 0u);
    }
  }
}
