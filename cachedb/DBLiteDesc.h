// The cache database: the five cache tables in the working folder's "DB" folder, opened in the
// background at start (one thread per table), backed up to "DB_BCK" when sound, restored from
// there or re-created when not.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "cachedb/CacheTables.h"
#include "cachedb/DBLite.h"
#include "platform/sync.h"
#include "platform/thread.h"

// The settings that decide what the checksum fields of TF mean: the checksum algorithm and the
// partial-coverage settings. The cache remembers them and empties the checksums when they
// change between runs.
struct sChecksumSettings {
  int32_t HashAlgo = 0;  // 1 CRC-32, 2 CRC-64, 3 MurmurHash3, any other XXH3 64-bit
  int32_t FileSizeThreshold1 = 5000000;
  int32_t Coverage1 = 5;
  int32_t FileSizeThreshold2 = 50000000;
  int32_t Coverage2 = 1;
  UnicodeString ListExtFileX = u"-";
  UnicodeString ListExtImage;
  UnicodeString ListExtVideo = u"-";
  UnicodeString ListExtAudio;
};

class TDBLiteDesc;

// Opens one table at one level, then runs the database's end step.
// Threads: started by TDBLiteDesc's start procedure, ends on its own; the owner joins it.
class TOpenDBTableTh : public platform::TThread {
 public:
  TOpenDBTableTh(TDBLiteDesc* owner, TDBLiteTable* table, int32_t level);
  ~TOpenDBTableTh() override;

 protected:
  void Execute() override;

 private:
  TDBLiteDesc* owner_;
  TDBLiteTable* table_;
  int32_t level_;
};

// Threads: made, started and destroyed on the main thread; GetReadyState, RegisterThread and
// UnregisterThread from any thread; cs_ guards the start procedure's state (threads_, busy flag,
// the pass counters). The program-wide pointer to it (startup/PrepareDB.h) is set by the start-up
// step before any worker thread exists and cleared only after they all ended.
class TDBLiteDesc : public TDBLite {
 public:
  // Adds the five tables for the folder; opens nothing.
  explicit TDBLiteDesc(const UnicodeString& folder);
  ~TDBLiteDesc();

  // Starts the background opening (unless in uninstall mode) and returns at once: 0, or
  // non-zero when no table can be opened (the cache is then unusable for the run). With a day
  // limit above 0, a successful opening removes the TF rows stamped more than that many days
  // ago, with their signature and metadata rows, before the cache is ready.
  int32_t Start(bool uninstall, const sChecksumSettings& settings = {}, int32_t dayLimit = 0);
  // 0 ready, 1 still starting, 2 finished with a table not open at level 2.
  int32_t GetReadyState();
  // Registers (unregisters) a thread (0 = the calling thread) with the five tables in order.
  void RegisterThread(uint32_t thread = 0);
  void UnregisterThread(uint32_t thread = 0);
  // Empties the five tables; a table not open at level 2 is left as it is. No other thread may
  // use the tables meanwhile.
  void ClearOTHERS();

  // A file's TF row whose size or date changed: deletes the file's rows from the three signature
  // tables and from TM, zeroes its fields 3 to 23, sets the present size and date and keeps the
  // key and RowSeq. The calling thread is registered with the five tables and holds no table
  // lock. False when the row is not a live row.
  bool ObsoleteFileRow(RowId tfRow, uint64_t fileSize, uint64_t fileDate);

  TDBLiteTable* Table(eCacheTable t) const { return tables_[t]; }
  // The table's file in the backup folder "DB_BCK" beside the database folder "DB".
  UnicodeString BackupPath(const TDBLiteTable& t) const;
  // The checksum settings the cache's values are made with (given to Start).
  const sChecksumSettings& ChecksumSettings() const { return settings_; }
  // The result code the start procedure finished with (-1 while it has not).
  int32_t StartResult() const { return startResult_; }

  TDBLiteTable* TF = nullptr;
  TDBLiteTable* TISH = nullptr;
  TDBLiteTable* TVSH = nullptr;
  TDBLiteTable* TASH = nullptr;
  TDBLiteTable* TM = nullptr;

 private:
  friend class TOpenDBTableTh;
  // The number of open threads started.
  int32_t StartThreadsOTHERS(int32_t level);
  // The end step of an open thread; true for the thread that took the pass's decision.
  bool OnOpenThreadEnded(int32_t level);
  void Decide(int32_t level);
  void MakeTableBackup();
  eObjectError BackupRecovery();
  eObjectError OpenOTHERS(int32_t level);
  eObjectError RecreateOTHERS();
  void OpenDbFinished(int32_t code);
  bool AllAtLevel(int32_t level) const;
  void RegisterStartingThread();
  // Compares the recorded checksum settings with the present ones, empties the checksums of
  // TF when they differ and records the present ones.
  void ApplyChecksumSettings();
  void WriteChecksumTag();
  // Compares the recorded audio fingerprint version with the present one; on a change, empties
  // TASH, sets SubHashCount 0 in the TF rows that had audio signatures and records the present
  // version.
  void ApplyAudioHashVersion();
  void WriteAudioHashTag();
  void RemoveRowsTooOld();

  platform::TCriticalSection cs_;
  bool busy_ = false;
  uint32_t startingThread_ = 0;
  int32_t openThreads_ = 0;
  TDBLiteTable* tables_[kCacheTableCount] = {};
  std::vector<TOpenDBTableTh*> threads_ GUARDED_BY(cs_);  // joined by the destructor
  sChecksumSettings settings_;
  int32_t dayLimit_ = 0;
  std::atomic<int32_t> startResult_{-1};
};
