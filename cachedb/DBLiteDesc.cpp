// The cache database: start procedure, backup and recovery, readiness, thread registration and
// emptying of the five cache tables.
#include "platform/errors.h"
#include "cachedb/DBLiteDesc.h"

#include <xxhash.h>

#include <cstring>
#include <mutex>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "cachedb/DBLiteCheck.h"
#include "foundation/ExceptionEx.h"
#include "foundation/LogSupport.h"
#include "foundation/Logs.h"
#include "signatures/AudioHash.h"
#include "platform/fsutil.h"

using namespace dbl;

namespace {

const char16_t kSrc[] = u"DBLiteDesc";

void Log(int line, const char16_t* op, const UnicodeString& text, int32_t level,
         const UnicodeString& details = {}) {
  LogIfPresent(kSrc, line, op, text, level, details, -1, false);
}

// Copies a whole table file over another (durably, through a temporary file beside the
// target), so the target holds either its old or its new bytes. Throws ExceptionEx on failure.
void CopyFileOver(const UnicodeString& from, const UnicodeString& to, const char16_t* op) {
  // A zero code means the copy is done; any other code becomes the exception's own code, with both
  // paths in its details.
  if (const uint32_t code = platform::CopyFileOver(from, to))
    throw ExceptionEx(kSrc, __LINE__, op, u"File copy failed", LOG_ERROR,
                      from + u" -> " + to + u"; " + platform::LastErrorCause(), int32_t(code));
}

// Layout of the checksum settings tag in TF's file header filler (bytes 6 to 23): mark,
// algorithm and coverage hash in bytes 6 to 15; mark and audio fingerprint version in 16, 17.
constexpr uint32_t kTagAt = 6;
// Without this mark in byte 6 the recorded settings count as unknown, and ApplyChecksumSettings
// erases the full, 4K and partial checksums.
constexpr uint8_t kTagMark = 'S';
constexpr uint32_t kAudioTagAt = 16;
constexpr uint8_t kAudioTagMark = 'A';

// Everything outside 1 to 3 is folded into 4, so a change of the setting from 0 to 9 leaves the
// tag equal and erases nothing.
uint8_t NormalAlgo(int32_t a) { return a >= 1 && a <= 3 ? uint8_t(a) : uint8_t(4); }

// The separators keep neighbouring values apart, so 5 and 1 cannot hash like 51. The lists are
// hashed exactly as written: a new order or letter case counts as a change. Changing this text
// format changes the hash of existing databases too, which costs them their partial checksums
// once. The algorithm is left out because the tag holds it separately.
uint64_t CoverageHash(const sChecksumSettings& s) {
  UnicodeString text = IntToStr(s.FileSizeThreshold1) + u"|" + IntToStr(s.Coverage1) + u"|" +
                       IntToStr(s.FileSizeThreshold2) + u"|" + IntToStr(s.Coverage2) + u"|" +
                       s.ListExtFileX + u"\n" + s.ListExtImage + u"\n" + s.ListExtVideo + u"\n" +
                       s.ListExtAudio;
  return XXH3_64bits(text.data(), text.size() * sizeof(char16_t));
}

}  // namespace

// ---- open threads -------------------------------------------------------------------------

TOpenDBTableTh::TOpenDBTableTh(TDBLiteDesc* owner, TDBLiteTable* table, int32_t level)
    : TThread(false), owner_(owner), table_(table), level_(level) {}

// Execute works with members of this class, which no longer exist once the base destructor runs,
// so the thread is ended here.
TOpenDBTableTh::~TOpenDBTableTh() { EndThread(); }

// The result of OpenTable goes no further than the log; Decide later judges the pass by the State
// and LastError of the tables.
void TOpenDBTableTh::Execute() {
  const UnicodeString name = table_->Name();
  Log(__LINE__, u"Execute", u"Begin thread open DbLite", LOG_INIT,
      u"Table=" + name + u" Level " + IntToStr(level_));
  const eObjectError r = OpenTable(*table_, level_);
  // A missing file is no error here: Decide answers it with recovery or re-creation.
  if (r != ObjectOk && r != ObjectMissing)
    Log(__LINE__, u"Execute", u"DbLite Failed!", LOG_ERROR,
        u"Table=" + name + u" eObjectError=" + IntToStr(r));
  // The statistics need this thread's own view of the table, so they are taken before it
  // unregisters.
  if (r == ObjectOk && level_ == 2) {
    std::vector<UnicodeString> lines;
    GetStatistics(*table_, lines);
    UnicodeString text;
    for (const UnicodeString& l : lines) text += l + u"\r\n";
    Log(__LINE__, u"Execute", u"DB " + name + u" info", LOG_INIT, text);
  }
  // The thread leaves its table before the end step, while no other thread may be closing it.
  table_->UnregisterThread(0);
  // The deciding thread may register with every table again (closing, recovery, settings):
  // it leaves all of them.
  if (owner_->OnOpenThreadEnded(level_))
    for (TDBLiteTable* t : owner_->tables_) t->UnregisterThread(0);
  Log(__LINE__, u"Execute", u"End thread open DbLite", LOG_INIT, u"Table=" + name);
}

// ---- database -----------------------------------------------------------------------------

TDBLiteDesc::TDBLiteDesc(const UnicodeString& folder) : TDBLite(folder) {
  // The index is the eCacheTable value, which Table() relies on. The same order is used for
  // registering, opening and closing.
  for (int32_t i = 0; i < kCacheTableCount; ++i) {
    const eCacheTable c = eCacheTable(i);
    const sCacheTableDecl& d = CacheTableDecl(c);
    tables_[i] = AddTable(folder, d.Name, CacheTableFields(c), d.FieldCount, d.Schema, false);
  }
  TF = tables_[ctTF];
  TISH = tables_[ctTISH];
  TVSH = tables_[ctTVSH];
  TASH = tables_[ctTASH];
  TM = tables_[ctTM];
}

TDBLiteDesc::~TDBLiteDesc() {
  for (TDBLiteTable* t : tables_) t->RequestStop();
  // The count is polled rather than the threads joined at once, because the last thread of level 1
  // may add the threads of level 2. It does so under the same lock in which it took the count to
  // 0, so a 0 seen here means that no further pass follows.
  for (;;) {
    int32_t n;
    {
      platform::TCriticalSectionLock g(cs_);
      n = openThreads_;
    }
    if (n == 0) break;
    platform::Sleep(2);
  }
  std::vector<TOpenDBTableTh*> threads;
  {
    platform::TCriticalSectionLock g(cs_);
    threads.swap(threads_);
  }
  // A count of 0 does not mean the threads are over: they may still be unregistering from tables
  // and logging. The tables may be closed only after these joins.
  for (TOpenDBTableTh* th : threads) {
    th->WaitFor();
    delete th;
  }
  for (TDBLiteTable* t : tables_) CloseTable(*t);
}

UnicodeString TDBLiteDesc::BackupPath(const TDBLiteTable& t) const {
  // The backup folder is the sibling of the database folder: the "/DB/" that names the
  // database folder is the last one of the path, whatever folders named DB lie above it.
  UnicodeString p = t.TablePath();
  static const UnicodeString from = u"/DB/", to = u"/DB_BCK/";
  // "/DB/a/DB/T" becomes "/DB/a/DB_BCK/T". A path without "/DB/" comes back unchanged, so the
  // backup is a separate file only when the database folder is named DB.
  const size_t at = p.rfind(from);
  if (at != UnicodeString::npos) p.replace(at, from.size(), to);
  return p;
}

int32_t TDBLiteDesc::Start(bool uninstall, const sChecksumSettings& settings, int32_t dayLimit) {
  {
    // All of this is set before the first thread starts, since the deciding thread reads the
    // settings, the day limit and the starting thread's id.
    platform::TCriticalSectionLock g(cs_);
    busy_ = true;
    startingThread_ = platform::GetCurrentThreadId();
    settings_ = settings;
    dayLimit_ = dayLimit;
  }
  if (uninstall || StartThreadsOTHERS(1) != 0) return 0;
  // Not one table can be opened: the cache is unusable for this run.
  platform::TCriticalSectionLock g(cs_);
  OpenDbFinished(ObjectFailed);
  return ObjectFailed;
}

int32_t TDBLiteDesc::StartThreadsOTHERS(int32_t level) {
  Log(__LINE__, u"StartThreadsOTHERS", u"DbLite: Open Level " + IntToStr(level), LOG_INIT);
  // Held over the whole loop: a thread that finishes early waits in OnOpenThreadEnded, so the
  // count cannot reach 0 and trigger the decision before all tables had their turn.
  platform::TCriticalSectionLock g(cs_);
  int32_t started = 0;
  for (TDBLiteTable* t : tables_) {
    ++openThreads_;
    try {
      threads_.push_back(platform::NewThread<TOpenDBTableTh>(this, t, level));
      ++started;
    } catch (const std::system_error& e) {
      // The table stays closed; the pass's decision treats it as a table that failed to open.
      --openThreads_;
      Log(__LINE__, u"StartThreadsOTHERS", u"DbLite Failed! Cannot start the open thread", LOG_ERROR,
          u"Table=" + t->Name() + u" " + platform::FromUtf8(e.what()));
    }
  }
  // A second pass that cannot start leaves nobody to decide: it ends here.
  if (started == 0 && level == 2) OpenDbFinished(ObjectFailed);
  return started;
}

int32_t TDBLiteDesc::GetReadyState() {
  platform::TCriticalSectionLock g(cs_);
  // Tested first, because the table states are still changing while the start procedure runs.
  if (busy_) return 1;
  return AllAtLevel(TableLevel2) ? 0 : 2;
}

// The match is exact: a table at level 2 does not pass as level 1.
bool TDBLiteDesc::AllAtLevel(int32_t level) const {
  for (TDBLiteTable* t : tables_)
    if (t->State != level) return false;
  return true;
}

void TDBLiteDesc::RegisterThread(uint32_t thread) {
  for (TDBLiteTable* t : tables_) t->RegisterThread(thread);
}

void TDBLiteDesc::UnregisterThread(uint32_t thread) {
  for (TDBLiteTable* t : tables_) t->UnregisterThread(thread);
}

// Registers the thread that called Start by its id, from the deciding thread. This comes after any
// closing and before busy_ is cleared, so that thread finds itself registered once the state is
// ready.
void TDBLiteDesc::RegisterStartingThread() {
  for (TDBLiteTable* t : tables_) t->RegisterThread(startingThread_);
}

void TDBLiteDesc::ClearOTHERS() {
  for (TDBLiteTable* t : tables_) {
    const bool cleared = ClearTable(*t) == 0;
    // Both tags lie in TF's header; writing them again lets the next start find the present
    // settings and fingerprint version recorded.
    if (cleared && t == TF) {
      WriteChecksumTag();
      WriteAudioHashTag();
    }
  }
}

// The last thread of a pass decides while holding cs_, so GetReadyState waits until the decision
// is made. StartThreadsOTHERS enters cs_ again on this path, so the lock must allow re-entry by
// its own thread.
bool TDBLiteDesc::OnOpenThreadEnded(int32_t level) {
  platform::TCriticalSectionLock g(cs_);
  if (--openThreads_ != 0) return false;
  Decide(level);
  return true;
}

void TDBLiteDesc::Decide(int32_t level) {
  if (level == 1) {
    // The backup is made between the passes, when all five files have passed their checks, so a
    // damaged table does not replace a good copy.
    if (AllAtLevel(TableLevel1)) {
      MakeTableBackup();
      StartThreadsOTHERS(2);
      return;
    }
    for (TDBLiteTable* t : tables_) {
      // A table in use ends the start here, because recovery and re-creation would overwrite or
      // delete files that are held elsewhere.
      if (t->LastError == ObjectInUse) {
        OpenDbFinished(ObjectInUse);
        return;
      }
    }
    // One bad table sends all five to recovery: the other tables refer to TF rows by RowSeq, so
    // files of different times would not fit together. They are closed first because their files
    // are about to be replaced.
    for (TDBLiteTable* t : tables_) CloseTable(*t);
    eObjectError r = BackupRecovery();
    if (r == ObjectOk) r = OpenOTHERS(2);
    if (r != ObjectOk) r = RecreateOTHERS();
    if (r != ObjectOk) {
      OpenDbFinished(r);
      return;
    }
    // A restored backup may carry the tags of older settings and a new table has none recorded
    // yet, so these steps are needed here as well. They run before busy_ is cleared, so the cache
    // is not reported ready with outdated checksums or rows.
    ApplyChecksumSettings();
    ApplyAudioHashVersion();
    RemoveRowsTooOld();
    RegisterStartingThread();
    OpenDbFinished(0);
    return;
  }
  if (AllAtLevel(TableLevel2)) {
    ApplyChecksumSettings();
    ApplyAudioHashVersion();
    RemoveRowsTooOld();
    RegisterStartingThread();
    OpenDbFinished(0);
  } else {
    OpenDbFinished(ObjectFailed);
  }
}

// Callers hold cs_, which guards busy_; the result is atomic because StartResult reads it without
// the lock.
void TDBLiteDesc::OpenDbFinished(int32_t code) {
  Log(__LINE__, u"OpenDbFinished", u"DBLite:DBLite starting procedure finished", LOG_INIT,
      u"Error=" + IntToStr(code));
  startResult_ = code;
  busy_ = false;
}

void TDBLiteDesc::MakeTableBackup() {
  Log(__LINE__, u"MakeTableBackup", u"DbLite: Start DB backup", LOG_INIT, u"DB->DB_BCK");
  for (TDBLiteTable* t : tables_) {
    // A failed copy is logged and the loop goes on, so one table's trouble stops neither the other
    // backups nor the start.
    try {
      const UnicodeString to = BackupPath(*t);
      // A backup that already holds the table's bytes stays as it is: nothing to copy or sync.
      if (!platform::SameFileBytes(t->TablePath(), to)) CopyFileOver(t->TablePath(), to, u"MakeTableBackup");
      ExtendUsersGroupRights(to);
    } catch (const ExceptionEx& e) {
      if (Logs) Logs->LogException(e, false);
    }
  }
  Log(__LINE__, u"MakeTableBackup", u"DbLite: End DB backup", LOG_INIT);
}

eObjectError TDBLiteDesc::BackupRecovery() {
  static const char16_t kOp[] = u"BackupRecovery";
  Log(__LINE__, kOp, u"DbLite: Start DB Backup Recovery", LOG_INIT, u"DB_BCK->DB");
  // All five backups are checked before the first copy, so a missing or damaged one leaves the
  // database files untouched.
  for (TDBLiteTable* t : tables_) {
    const UnicodeString backup = BackupPath(*t);
    if (!platform::PathExists(backup)) {
      Log(__LINE__, kOp, u"DbLite: DB Backup Recovery failed!", LOG_INIT, u"Missing file " + backup);
      return ObjectMissing;
    }
    const UnicodeString folder = backup.substr(0, backup.rfind(u'/'));
    eObjectError r;
    {
      // A temporary table on the backup folder runs the normal level 1 checks on the copy; it is
      // closed and gone before the copying begins.
      TDBLiteTable check(folder, t->Name(), t->Fields(), t->FieldCount(), t->SchemaNumber(), false);
      r = OpenTable(check, 1);
      CloseTable(check);
    }
    if (r != ObjectOk) {
      Log(__LINE__, kOp, u"DbLite: DB Backup Recovery failed!", LOG_INIT,
          u"OjectError=" + IntToStr(r) + u" " + backup);
      return r;
    }
  }
  for (TDBLiteTable* t : tables_) {
    const UnicodeString backup = BackupPath(*t);
    try {
      CopyFileOver(backup, t->TablePath(), kOp);
      ExtendUsersGroupRights(t->TablePath());
    } catch (const ExceptionEx&) {
      Log(__LINE__, kOp, u"DbLite: DB Backup Recovery failed!", LOG_INIT, u"File copy failed:" + backup);
      // Some files may already be replaced at this point; the failure makes Decide call
      // RecreateOTHERS, which deletes all five, so a mixed set is not opened.
      return ObjectFailed;
    }
  }
  Log(__LINE__, kOp, u"DbLite: DB Backup Recovery succeed!", LOG_INIT);
  return ObjectOk;
}

eObjectError TDBLiteDesc::OpenOTHERS(int32_t level) {
  for (TDBLiteTable* t : tables_) {
    const eObjectError r = OpenTable(*t, level);
    if (r != ObjectOk) {
      Log(__LINE__, u"OpenOTHERS", u"DBLite failed! Cannot open table!", LOG_ERROR,
          u"Table=" + t->Name());
      // All or nothing: tables opened earlier in the loop are closed too, so the caller can delete
      // or replace the files.
      for (TDBLiteTable* u : tables_) CloseTable(*u);
      return r;
    }
  }
  return ObjectOk;
}

eObjectError TDBLiteDesc::RecreateOTHERS() {
  static const char16_t kOp[] = u"RecreateOTHERS";
  Log(__LINE__, kOp, u"DBLite. TFILES TISH TVSH TASH TMETA will be recreated.", LOG_WARNING);
  // The three loops keep their order: a file is deleted after its table is closed, and CreateTable
  // needs a closed table whose file is missing or empty.
  for (TDBLiteTable* t : tables_) CloseTable(*t);
  for (TDBLiteTable* t : tables_) t->DeleteObject();
  for (TDBLiteTable* t : tables_) CreateTable(*t);
  const eObjectError r = OpenOTHERS(2);
  if (r != ObjectOk)
    Log(__LINE__, kOp, u"DBLite failed!. TFILES TISH TVSH TASH TMETA have NOT been opened on the second try.",
        LOG_ERROR);
  else
    Log(__LINE__, kOp, u"DBLite. TFILES TISH TVSH TASH TMETA have been opened on the second try.", LOG_INFO);
  return r;
}

// ---- checksum settings --------------------------------------------------------------------

void TDBLiteDesc::WriteChecksumTag() {
  TDBLiteExclusive x(*TF);
  // The mark goes to byte 6, the algorithm to 7 and the hash to 8 to 15, which ends right before
  // the audio tag at 16.
  uint8_t* tag = TF->Map().Head() + kTagAt;
  tag[0] = kTagMark;
  tag[1] = NormalAlgo(settings_.HashAlgo);
  St64(tag + 2, CoverageHash(settings_));
}

void TDBLiteDesc::ApplyChecksumSettings() {
  // The deciding thread left its own table before the end step, so it registers again here;
  // Execute unregisters it from all five afterwards.
  TF->RegisterThread();
  const uint8_t algo = NormalAlgo(settings_.HashAlgo);
  const uint64_t coverage = CoverageHash(settings_);
  bool all, percent;
  {
    TDBLiteShared s(*TF);
    const uint8_t* tag = TF->Map().Head() + kTagAt;
    const bool known = tag[0] == kTagMark;
    // Going from algorithm 1 to 2 sets both flags; a new coverage alone sets only percent, and the
    // 4K and full checksums stay.
    all = !known || tag[1] != algo;
    percent = all || Ld64(tag + 2) != coverage;
  }
  if (!percent) return;
  uint64_t rows = 0;
  {
    TDBLiteExclusive x(*TF);
    const RowId first = TF->Map().DataHeader().FirstRow();
    for (uint8_t* row = first ? TF->RowAt(first) : nullptr; row; row = TF->Map().NextRow(row, true)) {
      if (RowKind(row) != kRowLive) continue;
      ++rows;
      TF->WriteInt(row, fTF_ChecksumPercent, 0);
      TF->WriteInt(row, fTF_ChecksumPercentDone, 0);
      if (!all) continue;
      TF->WriteInt(row, fTF_Checksum4K, 0);
      TF->WriteInt(row, fTF_Checksum4KDone, 0);
      TF->WriteInt(row, fTF_ChecksumFull, 0);
      TF->WriteInt(row, fTF_ChecksumFullDone, 0);
    }
  }
  // Written after the rows are erased: if the program ends in between, the old tag remains and the
  // next start erases again. The block above has already released its exclusive lock.
  WriteChecksumTag();
  if (rows)
    Log(__LINE__, u"ApplyChecksumSettings",
        all ? u"DBLite: checksum algorithm changed, checksums erased."
            : u"DBLite: checksum coverage changed, partial checksums erased.",
        LOG_INFO, u"Rows=" + UIntToStr(rows));
}

// ---- audio fingerprint version -------------------------------------------------------------

void TDBLiteDesc::WriteAudioHashTag() {
  TDBLiteExclusive x(*TF);
  uint8_t* tag = TF->Map().Head() + kAudioTagAt;
  tag[0] = kAudioTagMark;
  tag[1] = kAudioHashVersion;
}

void TDBLiteDesc::ApplyAudioHashVersion() {
  TF->RegisterThread();
  TASH->RegisterThread();
  {
    TDBLiteShared s(*TF);
    const uint8_t* tag = TF->Map().Head() + kAudioTagAt;
    if (tag[0] == kAudioTagMark && tag[1] == kAudioHashVersion) return;
  }
  // Fingerprints of another version cannot be compared with new ones: their files lose them
  // and get new ones at the next search.
  std::unordered_set<uint32_t> files;
  {
    // Column 0 of TASH holds the RowSeq of the file; the set keeps it once however many
    // fingerprints the file has.
    TDBLiteShared s(*TASH);
    const RowId first = TASH->Map().DataHeader().FirstRow();
    for (uint8_t* row = first ? TASH->RowAt(first) : nullptr; row; row = TASH->Map().NextRow(row, true))
      if (RowKind(row) == kRowLive) files.insert(uint32_t(TASH->ReadInt(row, 0)));
  }
  uint64_t rows = 0;
  if (!files.empty()) {
    {
      // The counts are zeroed before TASH is emptied, since TASH is what tells which files are
      // affected. If it were emptied first and the run ended there, the next start would find no
      // files and leave their counts standing.
      TDBLiteExclusive x(*TF);
      const RowId first = TF->Map().DataHeader().FirstRow();
      for (uint8_t* row = first ? TF->RowAt(first) : nullptr; row; row = TF->Map().NextRow(row, true)) {
        if (RowKind(row) != kRowLive || !files.count(uint32_t(TF->ReadInt(row, fTF_RowSeq)))) continue;
        ++rows;
        TF->WriteInt(row, fTF_SubHashCount, 0);
      }
    }
    ClearTable(*TASH);
  }
  WriteAudioHashTag();
  if (rows)
    Log(__LINE__, u"ApplyAudioHashVersion", u"DBLite: audio fingerprint changed, audio signatures erased.",
        LOG_INFO, u"Rows=" + UIntToStr(rows));
}

// ---- rows too old -------------------------------------------------------------------------

void TDBLiteDesc::RemoveRowsTooOld() {
  // A limit of 0 or less turns the removal off.
  if (dayLimit_ <= 0) return;
  for (TDBLiteTable* t : tables_) t->RegisterThread();
  const int32_t today = TF->DayNumber();
  // The file rows stamped more than the limit ago, with the keys of their dependent rows.
  std::vector<RowId> rows;
  std::unordered_set<uint32_t> seqs;
  {
    TDBLiteShared s(*TF);
    const RowId first = TF->Map().DataHeader().FirstRow();
    for (uint8_t* row = first ? TF->RowAt(first) : nullptr; row; row = TF->Map().NextRow(row, true)) {
      // With a limit of 30 and today at 1000, a row of day 969 is 31 days old and goes, while one
      // of day 970 stays. A day later than today gives a negative age and stays too.
      if (RowKind(row) != kRowLive || today - int32_t(RowDay(row)) <= dayLimit_) continue;
      // Rows are collected first and deleted later, so the walk does not follow a chain it is
      // changing. Ids are kept instead of pointers and resolved again under the exclusive lock.
      rows.push_back(TF->RowIdOf(row));
      seqs.insert(uint32_t(TF->ReadInt(row, fTF_RowSeq)));
    }
  }
  if (rows.empty()) return;
  uint64_t removed = 0;
  {
    TDBLiteExclusive x(*TF);
    for (const RowId r : rows)
      if (!TF->DeleteRow(TF->RowAt(r))) ++removed;
  }
  for (TDBLiteTable* t : {TISH, TVSH, TASH, TM}) {
    // Each table is locked on its own, after TF has been released, so no two table locks are held
    // together.
    TDBLiteExclusive x(*t);
    for (const uint32_t seq : seqs) t->DeleteRowsByKey(0, seq);
  }
  Log(__LINE__, u"RemoveRowsTooOld", u"DBLite: rows older than the day limit removed.", LOG_INFO,
      u"Days=" + IntToStr(dayLimit_) + u" Rows=" + UIntToStr(removed));
}

// ---- obsolete file rows -------------------------------------------------------------------

bool TDBLiteDesc::ObsoleteFileRow(RowId tfRow, uint64_t fileSize, uint64_t fileDate) {
  uint32_t seq;
  {
    TDBLiteShared s(*TF);
    const uint8_t* row = TF->RowAt(tfRow);
    if (!row || RowKind(row) != kRowLive) return false;
    seq = uint32_t(TF->ReadInt(row, fTF_RowSeq));
  }
  // Whatever kind the file has now, none of its old signature or metadata rows stays.
  for (TDBLiteTable* t : {TISH, TVSH, TASH, TM}) {
    TDBLiteExclusive x(*t);
    t->DeleteRowsByKey(0, seq);
  }
  TDBLiteExclusive x(*TF);
  uint8_t* row = TF->RowAt(tfRow);
  // TF was unlocked while the other tables were cleaned, so the row may have been deleted
  // meanwhile and is tested again.
  if (RowKind(row) != kRowLive) return false;
  sTFRow d;
  TF->ReadRowData(row, &d, sizeof d);
  // Clears from Checksum4K up to, but not including, RowSeq, so it depends on the member order of
  // sTFRow: a member added between the two is cleared as well, one placed outside them is kept.
  std::memset(reinterpret_cast<uint8_t*>(&d) + offsetof(sTFRow, Checksum4K), 0,
              offsetof(sTFRow, RowSeq) - offsetof(sTFRow, Checksum4K));
  d.FileSize = fileSize;
  d.FileDate = fileDate;
  return TF->UpdateRow(row, &d);
}
