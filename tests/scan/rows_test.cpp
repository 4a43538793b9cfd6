// The item's rows on a real cache database: finding, creating, reading held rows, refreshing
// obsolete rows, status writes, take-overs, metadata and signatures.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>

#include "cachedb/DBLite.h"
#include "foundation/Logs.h"
#include "foundation/ProgramFolders.h"
#include "platform/fsutil.h"
#include "scan/ItemCache.h"
#include "scan/Signatures.h"
#include "scan_fixture.h"

namespace {

namespace fs = std::filesystem;
using scantest::TWorld;

UnicodeString U16(const fs::path& p) { return platform::FromUtf8(p.string()); }

// The walk hands each found row back to FindNextRowT2 to get the next one and ends on null. The
// shared hold lasts for the whole walk, because r points at a row between the calls.
uint32_t CountRows(TDBLiteTable& t, uint32_t fk) {
  TDBLiteShared s(t);
  uint32_t n = 0;
  for (uint8_t* r = t.FindNextRowT2(0, fk, nullptr); r; r = t.FindNextRowT2(0, fk, r)) ++n;
  return n;
}

// The found pointer is compared with null while the shared hold lasts and does not leave the
// function, so callers get a plain yes or no.
bool HasMetadataRow(TDBLiteTable& tm, uint32_t fk) {
  TDBLiteShared s(tm);
  return tm.FindRow64(fTM_uiFK, fk) != nullptr;
}

// Hash values run up from base, so each stored word tells its position: base 900 with n 10 gives
// 900 to 909. The function takes the exclusive hold on the table itself, so callers must have let
// go of theirs first.
void InsertImageRows(TDBLiteTable& tish, uint32_t fk, uint32_t n, uint64_t base) {
  TDBLiteExclusive x(tish);
  for (uint32_t i = 0; i < n; ++i) {
    sTISHRow r{fk, 0, base + i};
    tish.InsertRow(&r, sizeof r, false);
  }
}

class ItemRows : public scantest::WithCacheDb {
 protected:
  // The base class opens the database and installs it first. IdCards and the retry settings are
  // program-wide, so both are set here before a test makes its first item. The short retry values
  // keep a test that meets a held row from waiting long.
  void SetUp() override {
    WithCacheDb::SetUp();
    TIdCardsSources s = TIdCardsSources::Defaults();
    s.GlobFiles.clear();
    cards_ = std::make_unique<TIdCards>(s);
    IdCards = cards_.get();
    RowRetrySettings() = {5, 10};
    files_ = tmp() / "files";
    fs::create_directories(files_);
  }
  // IdCards is cleared here, while cards_ still lives, so the global does not outlast its object.
  // Resetting the retry settings to their defaults keeps one test's values from reaching the next.
  void TearDown() override {
    IdCards = nullptr;
    RowRetrySettings() = {};
    WithCacheDb::TearDown();
  }
  // A real file, and an item of it found now.
  TScanItem* File(TWorld& w, const std::string& name, const std::string& bytes, uint64_t date = 1000) {
    // The file is written before the item is made, because making an item can already read it. The
    // size is that of the bytes, but the date is the caller's and not the one on disk, which lets
    // a test age a file at will.
    ztest::WriteFileBytes(files_ / name, bytes);
    return w.Add(U16(files_), platform::FromUtf8(name), bytes.size(), date);
  }
  UnicodeString Folder() const { return U16(files_); }

 private:
  std::unique_ptr<TIdCards> cards_;
  fs::path files_;
};

TEST_F(ItemRows, NamesDifferingInCaseGetTwoRows) {
  TWorld w(1);
  TScanItem* a = File(w, "a.jpg", "one");
  TScanItem* b = File(w, "A.jpg", "two");
  // Zero means no row: the item was made before its path had one, and making it did not create
  // one.
  EXPECT_EQ(a->RowIdent, 0u);
  ASSERT_TRUE(a->CreateFileRow(false, false));
  ASSERT_TRUE(b->CreateFileRow(false, false));
  EXPECT_NE(a->RowIdent, b->RowIdent);
  EXPECT_NE(a->Row.RowSeq, b->Row.RowSeq);
  EXPECT_EQ(Db().TF->RowCount(), 2u);
  // A second item of the same path finds the row at construction and reads it.
  TScanItem* again = w.Add(Folder(), u"a.jpg", 3, 1000);
  EXPECT_EQ(again->RowIdent, a->RowIdent);
  EXPECT_EQ(again->Row.RowSeq, a->Row.RowSeq);
  // Creating it again is refused and, with the read flag, reads the existing row.
  EXPECT_FALSE(again->CreateFileRow(false, true));
  EXPECT_EQ(again->RowIdent, a->RowIdent);
  // Clearing the number by hand shows that FindFileRow gets it back from the path alone, without
  // making a new item.
  again->RowIdent = 0;
  again->FindFileRow();
  EXPECT_EQ(again->RowIdent, a->RowIdent);
}

// A row held by one thread is read from another. With the short retry settings the reader gives
// up; with more retries it outlasts the hold. Checksum4K is the marker: 42 means the row was
// copied, 0 that it was not.
TEST_F(ItemRows, ARowHeldByAnotherThreadIsRetriedThenLeft) {
  TWorld w(1);
  TScanItem* holder = File(w, "held.jpg", "abc");
  ASSERT_TRUE(holder->CreateFileRow(true, false));  // held by this thread
  holder->Row.Checksum4K = 42;
  // The value has to be in the table before any reader starts. The holder can write its row while
  // it still holds it.
  ASSERT_TRUE(holder->WriteFileRow());

  auto readInThread = [&](TScanItem** out) {
    std::thread t([&] {
      Db().RegisterThread();
      *out = w.Add(Folder(), u"held.jpg", 3, 1000);
      Db().UnregisterThread();
    });
    return t;
  };
  TScanItem* blocked = nullptr;
  readInThread(&blocked).join();
  ASSERT_NE(blocked, nullptr);
  // Finding and reading are separate steps: the item knows its row's number even though the
  // contents could not be copied.
  EXPECT_EQ(blocked->RowIdent, holder->RowIdent);
  EXPECT_EQ(blocked->Row.Checksum4K, 0u);  // never copied

  // Released while the reader waits: the reader gets the row.
  RowRetrySettings() = {5, 40};
  TScanItem* patient = nullptr;
  std::thread t = readInThread(&patient);
  // The pause gives the reader time to meet the held row before it is released. A reader that
  // starts late finds the row free and reads 42 as well. No item may be added to w here meanwhile,
  // since Add appends to the same device list in the other thread.
  platform::Sleep(20);
  Db().TF->UnlockRow(holder->RowIdent, false);
  t.join();
  EXPECT_EQ(patient->Row.Checksum4K, 42u);
}

// A row found beforehand for the path is taken only when it still holds that path, and is
// checked as a row just looked up: a touched file still loses its values.
TEST_F(ItemRows, ARowHintIsTakenOnlyForItsOwnPath) {
  TWorld w(1);
  TScanItem* a = File(w, "a.bin", "aaaa", 1000);
  TScanItem* b = File(w, "b.bin", "bbbb", 1000);
  ASSERT_TRUE(a->CreateFileRow(false, false));
  ASSERT_TRUE(b->CreateFileRow(false, false));
  // The 11 marks this row, so that the checks below can tell by value which row an item has read.
  a->Row.ChecksumFull = 11;
  a->Row.ChecksumFullDone = 1;
  ASSERT_TRUE(a->WriteFileRow());
  // The wrong-hint case below needs two different rows. Were they the same, b's number would be a
  // right hint for a.bin.
  ASSERT_NE(a->RowIdent, b->RowIdent);
  // The right row.
  TScanItem* right = w.Add(Folder(), u"a.bin", 4, 1000, 0x20, a->RowIdent);
  EXPECT_EQ(right->RowIdent, a->RowIdent);
  EXPECT_EQ(right->Row.ChecksumFull, 11u);
  // Another path's row: the item finds its own.
  TScanItem* wrong = w.Add(Folder(), u"a.bin", 4, 1000, 0x20, b->RowIdent);
  EXPECT_EQ(wrong->RowIdent, a->RowIdent);
  EXPECT_EQ(wrong->Row.ChecksumFull, 11u);
  // A path without a row: a hint to another row leaves it without one.
  TScanItem* none = w.Add(Folder(), u"c.bin", 4, 1000, 0x20, b->RowIdent);
  // The item has neither the hinted row nor its contents: b.bin's row exists, but it holds another
  // path.
  EXPECT_EQ(none->RowIdent, 0u);
  EXPECT_EQ(none->Row.ChecksumFullDone, 0);
  // The right row of a file touched since: reset as the lookup would.
  TScanItem* touched = w.Add(Folder(), u"a.bin", 5, 2000, 0x20, a->RowIdent);
  // The row keeps its number, while date and size move from 1000 and 4 to 2000 and 5 and the
  // checksum mark is cleared.
  EXPECT_EQ(touched->RowIdent, a->RowIdent);
  EXPECT_EQ(touched->Row.FileDate, 2000u);
  EXPECT_EQ(touched->Row.FileSize, 5u);
  EXPECT_EQ(touched->Row.ChecksumFullDone, 0);
  // The same size and date without a hint take the ordinary lookup, which must end with the same
  // values as the hinted one.
  TScanItem* again = w.Add(Folder(), u"a.bin", 5, 2000);
  EXPECT_EQ(again->Row.ChecksumFullDone, 0);
  EXPECT_EQ(again->Row.FileDate, 2000u);
}

TEST_F(ItemRows, ATouchedFileLosesItsSignatureMetadataAndPictures) {
  TWorld w(1);
  TScanItem* a = File(w, "p.jpg", "picture", 1000);
  ASSERT_TRUE(a->CreateFileRow(false, false));
  a->Row.ChecksumFull = 77;
  a->Row.ChecksumFullDone = 1;
  a->Row.SubHashCount = 10;
  ASSERT_TRUE(a->WriteFileRow());
  // TISH, TASH and metadata rows hang on RowSeq, and a refreshed row keeps that number. Rows left
  // behind under it would therefore pass for those of the new content, which is why the refresh
  // has to delete them.
  const uint32_t seq = a->Row.RowSeq;
  InsertImageRows(*Db().TISH, seq, 10, 500);
  sItemMetadata md;
  md.Fixed.uiFK = seq;
  md.Texts[mdCameraMaker] = u"Maker";
  ASSERT_TRUE(a->WriteMetadataRow(md));
  // Rows of another kind under the same number go too.
  {
    // The hold must end with this block, because making item b below deletes rows from this same
    // table.
    TDBLiteExclusive x(*Db().TASH);
    sTASHRow r{seq, 9};
    Db().TASH->InsertRow(&r, sizeof r, false);
  }
  const UnicodeString folder = a->GetCacheFolder(a->GetKeyHex());
  // An empty folder name would turn the paths below into ones starting at the root, such as
  // /Stripe, so the test stops here instead of writing there.
  ASSERT_FALSE(folder.empty());
  ASSERT_EQ(platform::ForceFolders(folder + u"/Stripe"), 0u);
  ztest::WriteFileBytes(platform::ToUtf8(folder + u"/Thumbnail.jpg"), "jpeg");
  ztest::WriteFileBytes(platform::ToUtf8(folder + u"/Stripe/S00000000.jpg"), "jpeg");
  EXPECT_TRUE(a->HasCachedThumbnail());
  // The Thumbnail.jpg written by hand is enough to count as cached; no thumbnail state was stored
  // in the row.
  EXPECT_FALSE(a->NeedsThumbnail());

  // Same content, new date.
  TScanItem* b = w.Add(Folder(), u"p.jpg", 7, 2000);
  // The size is still 7, the length of "picture", so the date going from 1000 to 2000 is by itself
  // enough to make the row obsolete.
  EXPECT_EQ(b->RowIdent, a->RowIdent);
  EXPECT_EQ(b->Row.RowSeq, seq);
  EXPECT_EQ(b->Row.FileDate, 2000u);
  EXPECT_EQ(b->Row.SubHashCount, 0);
  EXPECT_EQ(b->Row.ChecksumFullDone, 0);
  EXPECT_EQ(CountRows(*Db().TISH, seq), 0u);
  EXPECT_EQ(CountRows(*Db().TASH, seq), 0u);
  EXPECT_FALSE(HasMetadataRow(*Db().TM, seq));
  // The cache folder itself stays; its files and the Stripe folder inside it go.
  EXPECT_TRUE(fs::is_directory(platform::ToUtf8(folder)));
  EXPECT_TRUE(fs::is_empty(platform::ToUtf8(folder)));
  // The table row itself is refreshed.
  TScanItem* c = w.Add(Folder(), u"p.jpg", 7, 2000);
  EXPECT_EQ(c->Row.FileDate, 2000u);
  EXPECT_EQ(c->Row.ChecksumFull, 0u);
}

// A link inside a cache folder is removed as an entry of that folder, while what it points to is
// left alone. The keep.txt file outside is the witness.
TEST_F(ItemRows, EmptyingACacheFolderNeverFollowsALink) {
  TWorld w(1);
  TScanItem* a = File(w, "l.jpg", "x");
  const UnicodeString folder = a->GetCacheFolder(a->GetKeyHex());
  ASSERT_EQ(platform::ForceFolders(folder), 0u);
  const fs::path outside = tmp() / "outside";
  fs::create_directories(outside);
  ztest::WriteFileBytes(outside / "keep.txt", "keep");
  fs::create_directory_symlink(outside, platform::ToUtf8(folder + u"/Stripe"));
  EXPECT_TRUE(EmptyCacheFolder(folder));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
  // symlink_status looks at the link itself and not at its target, so a link left in place would
  // be noticed even if its target were gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(platform::ToUtf8(folder + u"/Stripe"))));
  // Nothing outside the cache folder is emptied.
  EXPECT_FALSE(EmptyCacheFolder(U16(outside)));
  // The cache root is refused as well, so one call cannot empty the folders of all items at once.
  EXPECT_FALSE(EmptyCacheFolder(GetCacheDir()));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
}

TEST_F(ItemRows, StatusThreeStaysInMemory) {
  TWorld w(1);
  TScanItem* a = File(w, "s.jpg", "x");
  a->SetFileRowStatus(3);
  EXPECT_EQ(a->RowIdent, 0u);  // no row made for it
  EXPECT_EQ(a->Row.RowStatus, 3);
  EXPECT_FALSE(a->IsWorkable());
  // Status 1, unlike 3, is worth storing, so setting it makes the missing row.
  a->SetFileRowStatus(1);
  ASSERT_NE(a->RowIdent, 0u);
  // Now a row exists, and 3 still must not reach it: item b below reads the 1 stored before.
  a->SetFileRowStatus(3);
  TScanItem* b = w.Add(Folder(), u"s.jpg", 1, 1000);
  EXPECT_EQ(b->Row.RowStatus, 1);
  a->SetThumbnailCached(2);
  TScanItem* c = w.Add(Folder(), u"s.jpg", 1, 1000);
  EXPECT_EQ(c->Row.ThumbnailState, 2);
  // Without any row the thumbnail write makes one.
  TScanItem* d = File(w, "t.jpg", "y");
  d->SetThumbnailCached(1);
  EXPECT_NE(d->RowIdent, 0u);
  EXPECT_EQ(w.Add(Folder(), u"t.jpg", 1, 1000)->Row.ThumbnailState, 1);
}

// Two files of the same content: the second takes over the first's signature.
class TakeOver : public ItemRows {
 protected:
  // Builds the source of a take-over: a row with its values, ten signature rows holding 900 to
  // 909, a metadata row and a thumbnail file. The checks are EXPECT ones because gtest's ASSERT
  // macros return without a value and so need a void function.
  TScanItem* Known(TWorld& w) {
    TScanItem* a = File(w, "known.jpg", "same bytes");
    EXPECT_TRUE(a->CreateFileRow(false, false));
    a->Row.ChecksumFull = 0xABCDEF;
    a->Row.ChecksumFullDone = 1;
    a->Row.SubHashCount = 10;
    a->Row.MediaWidth = 640;
    a->Row.MediaHeight = 480;
    a->Row.InfoRetrieved = 1;
    a->Row.MetadataStored = 1;
    EXPECT_TRUE(a->WriteFileRow());
    InsertImageRows(*Db().TISH, a->Row.RowSeq, 10, 900);
    sItemMetadata md;
    md.Fixed.uiFK = a->Row.RowSeq;
    md.Fixed.DateTaken = 1234;
    md.Texts[mdCameraModel] = u"Model";
    EXPECT_TRUE(a->WriteMetadataRow(md));
    const UnicodeString folder = a->GetCacheFolder(a->GetKeyHex());
    platform::ForceFolders(folder);
    ztest::WriteFileBytes(platform::ToUtf8(folder + u"/Thumbnail.jpg"), "thumb");
    return a;
  }
  // Sets up the taker: a row of its own with the same full checksum marked as present, and none of
  // the other values. Those must come from the take-over.
  TScanItem* Copy(TWorld& w) {
    TScanItem* b = File(w, "copy.jpg", "same bytes");
    EXPECT_TRUE(b->CreateFileRow(false, false));
    b->Row.ChecksumFull = 0xABCDEF;
    b->Row.ChecksumFullDone = 1;
    EXPECT_TRUE(b->WriteFileRow());
    return b;
  }
};

TEST_F(TakeOver, CopiesRowsThumbnailAndMetadata) {
  TWorld w(1);
  TScanItem* a = Known(w);
  EXPECT_EQ(a->FindIdenticalRow(), 0u);  // never its own row
  TScanItem* b = Copy(w);
  // The taker's own number is noted first: the copied rows must end up under it, and the take-over
  // must not replace it with the source's.
  const uint32_t seq = b->Row.RowSeq;
  const RowId r = b->FindIdenticalRow();
  ASSERT_EQ(r, a->RowIdent);
  ASSERT_TRUE(b->ReuseIdenticalSignature(r));
  EXPECT_EQ(b->Row.RowSeq, seq);
  EXPECT_EQ(b->Row.SubHashCount, 10);
  EXPECT_EQ(b->Row.MediaWidth, 640);
  EXPECT_EQ(b->Row.MetadataStored, 1);
  EXPECT_EQ(CountRows(*Db().TISH, seq), 10u);
  EXPECT_TRUE(b->HasCachedThumbnail());
  sItemMetadata md;
  // The metadata is looked up under the taker's number, so this reads its own copy and not the
  // source's row.
  ASSERT_TRUE(b->ReadMetadataRow(md, seq));
  EXPECT_EQ(md.Fixed.DateTaken, 1234u);
  EXPECT_EQ(md.Texts[mdCameraModel], u"Model");
  // The row as stored carries the item's own identity.
  TScanItem* again = w.Add(Folder(), u"copy.jpg", 10, 1000);
  EXPECT_EQ(again->Row.RowSeq, seq);
  EXPECT_EQ(again->Row.SubHashCount, 10);
  // LoadSignature returns the number of entries read. The last of the ten words is 900 + 9 = 909,
  // so the rows were copied with their values and in order.
  EXPECT_EQ(again->LoadSignature(10), 10);
  EXPECT_EQ(static_cast<const uint64_t*>(again->Signature->Buffer.Words)[9], 909u);
}

// The source row promises ten signature rows but has nine, so the take-over must fail and leave
// the taker's record, signature rows, thumbnail and stored row as they were.
TEST_F(TakeOver, AFailedTakeOverChangesNothing) {
  TWorld w(1);
  TScanItem* a = Known(w);
  {
    // One signature row lost.
    TDBLiteExclusive x(*Db().TISH);
    Db().TISH->DeleteRowsByKey(0, a->Row.RowSeq);
  }
  // Nine rows, 900 to 908, go back in against a SubHashCount of 10. This stands outside the block
  // above because InsertImageRows takes the exclusive hold itself.
  InsertImageRows(*Db().TISH, a->Row.RowSeq, 9, 900);
  TScanItem* b = Copy(w);
  const sTFRow before = b->Row;
  const RowId r = b->FindIdenticalRow();
  // The source is still found, since its row and checksum are intact. The shortage shows up later,
  // in ReuseIdenticalSignature.
  ASSERT_EQ(r, a->RowIdent);
  EXPECT_FALSE(b->ReuseIdenticalSignature(r));
  EXPECT_EQ(std::memcmp(&before, &b->Row, sizeof before), 0);
  EXPECT_EQ(CountRows(*Db().TISH, b->Row.RowSeq), 0u);
  EXPECT_FALSE(b->HasCachedThumbnail());
  // A new item reads the row from the table, which shows that no half-done copy was stored either.
  TScanItem* again = w.Add(Folder(), u"copy.jpg", 10, 1000);
  EXPECT_EQ(again->Row.SubHashCount, 0);
  EXPECT_EQ(again->Row.MediaWidth, 0);
}

TEST_F(ItemRows, NoIdenticalRowWithoutTheWholeChecksum) {
  TWorld w(1);
  TScanItem* a = File(w, "n.jpg", "n");
  a->CreateFileRow(false, false);
  a->Row.ChecksumFull = 5;  // not marked present
  EXPECT_EQ(a->FindIdenticalRow(), 0u);
}

TEST_F(ItemRows, SignatureSavesReplaceEarlierRows) {
  TWorld w(1);
  TScanItem* a = File(w, "sig.jpg", "s");
  ASSERT_TRUE(a->CreateFileRow(false, false));
  ASSERT_TRUE(a->AllocSubHashBuffer(10));
  auto* words = static_cast<uint64_t*>(a->Signature->Buffer.Words);
  for (int i = 0; i < 10; ++i) words[i] = 100 + i;
  a->SaveSignature();
  // One word changes from 100 to 7 between the two saves, so the loaded value tells which save the
  // table holds.
  words[0] = 7;
  a->SaveSignature();
  // Ten rows and not twenty: the second save replaced the rows of the first.
  EXPECT_EQ(CountRows(*Db().TISH, a->Row.RowSeq), 10u);
  a->FreeSignature();
  EXPECT_FALSE(a->Signature);
  EXPECT_EQ(a->LoadSignature(10), 10);
  EXPECT_EQ(static_cast<const uint64_t*>(a->Signature->Buffer.Words)[0], 7u);
  EXPECT_EQ(a->LoadSignature(10), 0);  // loaded already: the table is not read again
  ReallocRecordInHeap(*a->Signature, w.Pool->Heap);
  EXPECT_EQ(a->Signature->Buffer.Bytes, 40u);
  // Word 4 takes bytes 32 to 39, the last whole word within the 40 bytes, and must still read 100
  // + 4 after the move.
  EXPECT_EQ(static_cast<const uint64_t*>(a->Signature->Buffer.Words)[4], 104u);
}

class SignatureLog : public ztest::WithPlainLog {
 protected:
  // The log is opened before the database starts, since the database's threads use it. The wait
  // for the ready state polls at most 4000 times, 5 ms apart, so a database that never gets ready
  // holds the test up for about 20 seconds.
  void SetUp() override {
    WithPlainLog::SetUp();
    const auto folder = tmp() / "DB";
    fs::create_directories(folder);
    db_ = std::make_unique<TDBLiteDesc>(U16(folder));
    db_->Start(false);
    for (int i = 0; i < 4000 && db_->GetReadyState() == 1; ++i) platform::Sleep(5);
    DBLiteDesc = db_.get();
  }
  // This undoes SetUp in reverse: first the global pointer, then the database and its threads, and
  // the log last.
  void TearDown() override {
    DBLiteDesc = nullptr;
    db_.reset();
    WithPlainLog::TearDown();
  }
  std::unique_ptr<TDBLiteDesc> db_;
};

TEST_F(SignatureLog, TooFewRowsAreLoggedAndLeaveNoBuffer) {
  TWorld w(1);
  TScanItem* a = w.Add(u"/none", u"x.jpg", 1);
  // The item has no file behind it. Setting RowSeq by hand is enough, because LoadSignature finds
  // the signature rows by this number.
  a->Row.RowSeq = 4242;
  InsertImageRows(*db_->TISH, 4242, 9, 1);
  // A shortage gives -1, unlike the 0 of a signature that is already loaded. The holder exists
  // afterwards, but its buffer must be null, so code using it has to check Words and not just
  // Signature.
  EXPECT_EQ(a->LoadSignature(10), -1);
  ASSERT_TRUE(a->Signature);
  EXPECT_EQ(a->Signature->Buffer.Words, nullptr);
  const std::string log = LogText();
  EXPECT_NE(log.find("Too few image SubHash in database"), std::string::npos);
  EXPECT_NE(log.find("uiFK=4242 Found=9 Expected=10"), std::string::npos);

  TWorld audio(3);
  TScanItem* s = audio.Add(u"/none", u"x.mp3", 1);
  s->Row.RowSeq = 77;
  {
    TDBLiteExclusive x(*db_->TASH);
    // The thirty values run from 0 to 29, so the word at index 23 must be 23 if the first 24 rows
    // were read in order.
    for (uint32_t i = 0; i < 30; ++i) {
      sTASHRow r{77, i};
      db_->TASH->InsertRow(&r, sizeof r, false);
    }
  }
  EXPECT_EQ(s->LoadSignature(0), 24);  // extra rows are not read
  EXPECT_EQ(static_cast<const uint32_t*>(s->Signature->Buffer.Words)[23], 23u);
}

TEST_F(SignatureLog, VideoEntriesKeepTheirFlagsAndSections) {
  TWorld w(2);
  TScanItem* v = w.Add(u"/none", u"v.mkv", 1);
  v->Row.RowSeq = 9;
  sVideoFrameLists* lists = v->FrameLists();
  ASSERT_NE(lists, nullptr);
  // The first index is the section and the second the position in it. The three entries differ in
  // their flags, so a flag lost or swapped on the way through the table shows.
  lists->List[0][0] = {0x11, true, false};
  lists->List[0][1000] = {0x22, false, true};
  lists->List[1][500] = {0x33, true, true};
  v->SaveSignature();
  // Section 0 has two entries but counts 1, while the entry of section 1 with both flags set
  // counts too. GapFill by itself therefore does not leave an entry out.
  EXPECT_EQ(CountVideoSubHashes(*v->Signature, 0), 1);
  EXPECT_EQ(CountVideoSubHashes(*v->Signature, 1), 1);
  v->FreeSignature();

  TScanItem* u = w.Add(u"/none", u"v2.mkv", 1);
  u->Row.RowSeq = 9;
  // For videos the number of entries to read comes from the row and not from the argument, so the
  // count has to be set by hand on an item without a stored row.
  u->Row.SubHashCount = 3;
  EXPECT_EQ(u->LoadSignature(0), 3);
  const auto& l = u->Signature->Video->Frames.List;
  ASSERT_EQ(l[0].size(), 2u);
  EXPECT_TRUE(l[0].at(0).KeyFrame);
  EXPECT_FALSE(l[0].at(0).GapFill);
  EXPECT_FALSE(l[0].at(1000).KeyFrame);
  EXPECT_TRUE(l[0].at(1000).GapFill);
  EXPECT_EQ(l[1].at(500).Hash, 0x33u);
  EXPECT_EQ(u->LoadSignature(0), 0);

  // A count beyond the rows, or a negative one, reads what is there or nothing.
  TScanItem* big = w.Add(u"/none", u"v3.mkv", 1);
  big->Row.RowSeq = 9;
  big->Row.SubHashCount = 32000;
  EXPECT_EQ(big->LoadSignature(0), 3);
  TScanItem* neg = w.Add(u"/none", u"v4.mkv", 1);
  neg->Row.RowSeq = 9;
  neg->Row.SubHashCount = -5;
  EXPECT_EQ(neg->LoadSignature(0), 0);
}

TEST(VideoIndex, UniqueMaskedHashesAndKeySet) {
  sSignatureHolder h;
  h.Kind = 2;
  h.Video = std::make_unique<sVideoSubHashes>();
  auto& s0 = h.Video->Frames.List[0];
  s0[0] = {0x01000005, false, false};
  s0[10] = {0x02000005, false, false};  // same under the mask 0xFFFFFF
  s0[20] = {0x03000005, false, false};  // a third one stays missing too
  s0[30] = {0x00000007, false, false};
  h.Video->Frames.List[1][5] = {0x00000005, false, false};  // another section has its own index
  // The first mask is applied to hashes before they are compared: 0x01000005, 0x02000005 and
  // 0x03000005 all become 5. A value met more than once in a section is dropped from its index,
  // which leaves 7 at position 30 in section 0.
  BuildVideoSubHashIndex(h, 0xFFFFFF, 0, 60000);
  ASSERT_TRUE(h.Video->Index[0] && h.Video->Index[1] && h.Video->KeySet && h.Video->Plan);
  EXPECT_EQ(h.Video->Index[0]->size(), 1u);
  EXPECT_EQ(h.Video->Index[0]->at(7), 30u);
  EXPECT_EQ(h.Video->Index[1]->at(5), 5u);
  // The key mask is 0 here, so every hash gives the key 0 and the set holds that one value.
  EXPECT_EQ(*h.Video->KeySet, std::set<uint32_t>{0});
  EXPECT_EQ(h.Video->Plan->DurationMs, 60000u);
  // Built once: later calls keep what exists.
  BuildVideoSubHashIndex(h, 0xFF, 0xFFFFFFFF, 1);
  EXPECT_EQ(h.Video->Index[0]->size(), 1u);
  EXPECT_EQ(h.Video->Plan->DurationMs, 60000u);
  sSignatureHolder k;
  k.Kind = 2;
  k.Video = std::make_unique<sVideoSubHashes>();
  k.Video->Frames.List[0][0] = {0xABCD, false, false};
  k.Video->Frames.List[1][0] = {0x1234, false, false};
  BuildVideoSubHashIndex(k, 0xFFFFFF, 0xFF00, 1000);
  // The key mask 0xFF00 turns 0xABCD into 0xAB00 and 0x1234 into 0x1200. Both sections feed the
  // same set.
  EXPECT_EQ(*k.Video->KeySet, (std::set<uint32_t>{0xAB00, 0x1200}));
}

}  // namespace

namespace {

std::string Be32(uint32_t v) {
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}
// Spreads the number over four bytes of seven bits with the top bit clear, as ID3 tag sizes need:
// 200 is 128 + 72 and becomes 0, 0, 1, 72. Values must fit in 28 bits.
std::string Syncsafe(uint32_t v) {
  return {char((v >> 21) & 0x7F), char((v >> 14) & 0x7F), char((v >> 7) & 0x7F), char(v & 0x7F)};
}
// An ID3v2.3 tag with Latin-1 text frames before stand-in audio bytes.
std::string Mp3WithTags(const std::vector<std::pair<std::string, std::string>>& frames) {
  std::string body;
  // A frame's size counts the encoding byte and the text but not the ten bytes of frame header, so
  // a text of 60 characters gives 61. The two zero bytes are the flags; the third zero selects
  // Latin-1.
  for (const auto& [id, text] : frames) body += id + Be32(uint32_t(text.size() + 1)) + std::string(2, '\0') + '\0' + text;
  // The version bytes need an explicit length, as the zeros in the literal would end the string
  // early. The tag size leaves out the tag's own ten-byte header: texts of 60 and 11 characters
  // give 71 + 22 = 93.
  return "ID3" + std::string("\x03\x00\x00", 3) + Syncsafe(uint32_t(body.size())) + body + std::string(400, '\x55');
}

class ItemMetadata : public ItemRows {
 protected:
  // Media by properties only: items load their metadata when they are made.
  static sCriteria Off2() {
    sCriteria c;
    c.SetAllOff();
    c.Mode = 2;
    c.Audios = 1;
    c.AudioSameTitle = 0;
    c.AudioSameArtist = 0;
    // This comes last because it works from the fields set above.
    c.CalculateConstants();
    return c;
  }
};

TEST_F(ItemMetadata, TextsAreCutBeforeTheNameKeysAreMade) {
  sCriteria c = Off2();
  TWorld w(3, c);
  const std::string title(60, 'T');
  ztest::WriteFileBytes(tmp() / "files" / "long.mp3", Mp3WithTags({{"TIT2", title}, {"TPE1", "Some Artist"}}));
  TScanItem* first = w.Add(Folder(), u"long.mp3", 10, 1000);
  ASSERT_TRUE(first->Metadata);
  ASSERT_NE(first->RowIdent, 0u);
  // Both the text and the key made from it must have the cut length. Were the key made from the
  // full 60 characters, the first item's key would differ from the one the second item makes from
  // the stored row.
  EXPECT_EQ(first->Metadata->Texts[mdTitle].size(), kTMTextChars);
  EXPECT_EQ(first->Row.MetadataStored, 1);
  // The key is the artist in lower case without its space.
  EXPECT_EQ((*first->NameKeys)[7], u"someartist");
  // The next search reads the row.
  TScanItem* second = w.Add(Folder(), u"long.mp3", 10, 1000);
  ASSERT_TRUE(second->Metadata);
  EXPECT_EQ((*second->NameKeys)[5], (*first->NameKeys)[5]);
  EXPECT_EQ((*second->NameKeys)[5].size(), kTMTextChars);
  EXPECT_TRUE(first->MatchMetadataCriteria(*second));
}

TEST_F(ItemMetadata, UnreadableMetadataStoresNothing) {
  sCriteria c = Off2();
  TWorld w(3, c);
  TScanItem* gone = w.Add(Folder(), u"missing.mp3", 10, 1000);  // no such file
  ASSERT_TRUE(gone->Metadata);
  // An item whose file cannot be read still gets a metadata object, with its unread GPS values at
  // -32768. Nothing is stored for it, so the failure is not taken for a result later.
  EXPECT_EQ(gone->Metadata->Fixed.GpsLatitude, -32768.0f);
  EXPECT_EQ(gone->Row.MetadataStored, 0);
  EXPECT_FALSE(HasMetadataRow(*Db().TM, gone->Row.RowSeq));
  // An extension outside the list is never read.
  TScanItem* other = File(w, "x.txt", "text");
  ASSERT_TRUE(other->Metadata);
  EXPECT_EQ(other->Metadata->Fixed.GpsAltitude, -32768);
  EXPECT_EQ(other->Row.MetadataStored, 0);
}

}  // namespace
