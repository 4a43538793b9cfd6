// The table engine: tables kept in memory-mapped table files, each thread working through its
// own view of the file, rows found through in-memory indexes.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "cachedb/DBLiteFormat.h"
#include "cachedb/DBLiteHeap.h"
#include "cachedb/DBLiteIndex.h"
#include "platform/file.h"
#include "platform/sync.h"
#include "platform/text.h"

// Result codes of the table operations.
enum eObjectError : int32_t {
  ObjectOk = 0,
  ObjectMissing = 1,
  ObjectInUse = 2,
  BadMagic = 3,
  BadKind = 4,
  BadVersion = 5,
  BadStructure = 6,
  WrongState = 7,
  ObjectExists = 8,
  ObjectFailed = 9,
};

// Table states.
enum : int32_t { TableClosed = 0, TableLevel1 = 1, TableLevel2 = 2, TableBusy = 3 };

// 32 upper-case hex digits: bytes 8-15 (little-endian) first, then bytes 0-7.
UnicodeString UInt128ToHex(const void* key16);

// The process-wide day number stamped on new rows (days since 1970-01-01 UTC, computed once).
uint16_t DBLiteDayNumber();

// ---- mapping layer ------------------------------------------------------------------------

// One registered thread's view of the table file.
struct TDBLiteThreadView {
  uint32_t ViewNumber = 0;
  int64_t Offset = 0;
  uint32_t Size = 0;
  uint8_t* Address = nullptr;  // none while nothing is mapped
  platform::MappedView View;
};

// Threads: any registered thread; views_ is guarded by viewsGuard_, the mapping itself by the
// table lock (exclusive for open, close and growth, shared or exclusive for row access).
class TDBLiteMap {
 public:
  // How long an open waits for a file locked by another process, and how often it tries.
  static constexpr uint32_t kLockedFileWaitMs = 1000;
  static constexpr uint32_t kLockedFileRetryMs = 10;

  TDBLiteMap(const UnicodeString& fileName, int32_t headSize);
  ~TDBLiteMap();
  TDBLiteMap(const TDBLiteMap&) = delete;
  TDBLiteMap& operator=(const TDBLiteMap&) = delete;

  // File-level operations; failures throw ExceptionEx (source "DBLite").
  void CreateTableMap(int64_t size);
  // size 0: the file's own size; a larger size grows the file.
  void OpenTableMap(int64_t size);
  void MapAll();
  // -1 keeps the file's size.
  void CloseTableMap(int64_t newSize);

  // Makes view n the record's current view (the calling thread's record when none is given).
  TDBLiteThreadView* MapView(uint32_t n, TDBLiteThreadView* record = nullptr);
  void UnmapView(TDBLiteThreadView* record);
  // Next row of the chain, or null; with cross it maps the next view when the row ends one.
  uint8_t* NextRow(uint8_t* row, bool cross);

  TDBLiteThreadView* AddThreadView(uint32_t thread);
  // 0 removed; 1 no record, or unmapping failed.
  int RemoveThreadView(uint32_t thread);
  bool HasThreadView(uint32_t thread) const;
  size_t ThreadViewCount() const;

  // The calling thread's record; std::out_of_range "map::at:  key not found" when it has none.
  TDBLiteThreadView* CallerView() const;
  // The row at r in the calling thread's view (maps its view when needed).
  uint8_t* RowAt(RowId r);
  // RowId of an address inside the calling thread's current view (0 for null).
  RowId RowIdOf(const uint8_t* row) const;
  // First row position of a view (608 in view 0).
  uint8_t* FirstRowPosition(const TDBLiteThreadView* v) const {
    return v->Address + (v->ViewNumber == 0 ? HeadSize : 0);
  }
  uint32_t ViewSizeOf(uint32_t n) const { return n + 1 == uint32_t(ViewCount) ? LastViewSize : ViewSize; }

  bool HeadMapped() const { return head_.IsMapped(); }
  uint8_t* Head() const { return head_.Data(); }
  // The data header; throws when the table has no mapping.
  dbl::TDataHeader DataHeader() const;
  bool FileOpen() const { return file_.IsOpen(); }

  int32_t ViewSize = 0;
  int32_t LastViewSize = 0;
  int32_t ViewCount = 0;
  UnicodeString FileName;
  int64_t MappedSize = 0;
  int32_t HeadSize;

 private:
  void WriteEmptyHeaderIfBeyond(TDBLiteThreadView* v);
  void OpenFileWaiting();
  // The mapping of the whole file that the threads' views point into, made at the first view
  // after an open; none after a close.
  uint8_t* WholeFile();

  platform::File file_;
  platform::FileMapping mapping_;
  platform::MappedView head_;
  // Made under wholeGuard_ (readers may race for it under the table's shared lock); dropped by
  // CloseTableMap under the exclusive lock. Views of it need no system call.
  platform::TCriticalSection wholeGuard_;
  platform::MappedView whole_;
  std::atomic<uint8_t*> wholeData_{nullptr};
  // Guarded by viewsGuard_: lookups shared, insertions and removals exclusive. Each record is
  // used only by its own thread, except while the table is held exclusively.
  mutable platform::TSRWLock viewsGuard_;
  std::map<uint32_t, std::unique_ptr<TDBLiteThreadView>> views_ GUARDED_BY(viewsGuard_);
};

// ---- tables -------------------------------------------------------------------------------

// Iteration state over the rows of one key of a non-unique index.
struct TDBLiteKeyIterator {
  int32_t Count = -1;
  int32_t Position = -1;
  TDBLiteRowList* List = nullptr;
};

// A place for a new row.
struct TDBLitePlace {
  uint8_t* Previous = nullptr;
  uint8_t* Place = nullptr;
  bool Reused = false;
};

class TDBLiteTable;

// The keys of the indexed fields of the live rows, gathered in chain order for a bulk build of
// the indexes: by the row-chain check of a level-2 open, or by the build's own walk.
// Threads: one at a time: the thread that builds the table's indexes.
class TDBLiteIndexRows {
 public:
  TDBLiteIndexRows(const TDBLiteTable& table, size_t expected);
  void Add(const uint8_t* row, RowId id);

  std::vector<uint32_t> Fields;  // the fields that get an index, in field order
  std::vector<uint32_t> Widths;  // their key widths
  std::vector<RowId> Rows;
  std::vector<std::vector<uint8_t>> Keys;  // per field: the raw key of row i at i x width

 private:
  const TDBLiteTable& table_;
};

// Threads: any thread registered with the table (RegisterThread). Row reads take the table lock
// shared (TDBLiteShared), changes exclusive (TDBLiteExclusive); the lifecycle operations take
// OpenCloseMutex. Schema figures are fixed at construction and read without a lock.
class TDBLiteTable {
 public:
  TDBLiteTable(const UnicodeString& folder, const UnicodeString& name, const TDBLiteField* fields,
               uint32_t fieldCount, int16_t schemaNumber, bool resumeFreePlaces);
  ~TDBLiteTable();
  TDBLiteTable(const TDBLiteTable&) = delete;
  TDBLiteTable& operator=(const TDBLiteTable&) = delete;

  // ---- identity and schema
  const UnicodeString& Folder() const { return folder_; }
  const UnicodeString& Name() const { return name_; }
  UnicodeString TablePath() const;
  const TDBLiteField* Fields() const { return fields_; }
  uint32_t FieldCount() const { return fieldCount_; }
  int16_t SchemaNumber() const { return schema_; }
  bool ResumeFreePlaces() const { return resume_; }
  // Negated when the table has a variable field.
  int32_t DataLengthFigure() const { return dataLen_; }
  int32_t RowLengthFigure() const { return rowLen_; }
  int32_t MinRowLength() const { return minRowLen_; }
  uint32_t MaxDataLength() const { return uint32_t(dataLen_ < 0 ? -dataLen_ : dataLen_); }
  uint32_t MaxRowLength() const { return uint32_t(rowLen_ < 0 ? -rowLen_ : rowLen_); }
  int32_t FieldOffset(uint32_t field) const { return offsets_[field]; }
  int32_t FirstVariableField() const { return firstVar_; }
  uint16_t DayNumber() const { return day_; }
  void SetGrid(void* grid) { grid_ = grid; }
  void* Grid() const { return grid_; }

  TDBLiteMap& Map() { return *map_; }
  TDBLitePrivateHeap& PrivateHeap() { return heap_; }
  platform::TCriticalSection& OpenCloseMutex() { return mutex_; }

  // State kept for the lifecycle operations.
  int32_t State = TableClosed;
  int32_t LastError = ObjectOk;
  std::atomic<uint8_t> StopFlag{0};
  void RequestStop() { StopFlag.store(1); }
  // Longest wait of LockRow for a row another running thread holds.
  uint32_t RowLockWaitMs = 5000;
  // True after a growth step failed to map the file again, until the file is mapped again;
  // row operations throw meanwhile.
  bool Failed() const { return failed_ && !map_->HeadMapped(); }

  // ---- lifecycle (DBLiteCheck.cpp): true when already closed; 0 emptied, 1 not at level 2;
  // the statistics lines (the calling thread needs its own view)
  bool CloseTable();
  int32_t ClearTable();
  void GetStatistics(std::vector<UnicodeString>& lines);

  // ---- file presence
  bool TableFileExists() const;
  bool DeleteObject();
  // Writes the file header and the empty data header through the head view.
  void WriteEmptyHeaders();

  // ---- table lock (exclusive acquisition shows 'W' in the status byte)
  void LockExclusive() ACQUIRE(lock_);
  void UnlockExclusive() RELEASE(lock_);
  void LockShared() ACQUIRE_SHARED(lock_) { lock_.AcquireShared(); }
  void UnlockShared() RELEASE_SHARED(lock_) { lock_.ReleaseShared(); }

  // ---- threads and row locks (take the table lock themselves)
  void RegisterThread(uint32_t thread = 0);
  int UnregisterThread(uint32_t thread = 0);
  // Waits at most RowLockWaitMs for a row held by a running thread (then false, with a
  // warning); the lock of a thread that ended is taken over.
  bool LockRow(RowId row, int32_t wait);
  bool UnlockRow(RowId row, bool force);
  // Live rows, under the shared lock.
  uint64_t RowCount();

  // ---- rows and addresses (caller holds the table lock)
  uint8_t* RowAt(RowId r) { return map_->RowAt(r); }
  RowId RowIdOf(const uint8_t* row) const { return map_->RowIdOf(row); }
  uint32_t SlackAfter(const uint8_t* row) const;

  // ---- field reads
  uint64_t ReadInt(const uint8_t* row, uint32_t field) const;
  void ReadUInt128(void* buffer, const uint8_t* row, uint32_t field) const;
  void ReadUInt256(void* buffer, const uint8_t* row, uint32_t field) const;
  uint8_t* FieldPosition(const uint8_t* row, uint32_t field, const uint8_t* previous = nullptr,
                         bool content = false) const;
  UnicodeString ReadWText(const uint8_t* row, uint8_t** cursor, uint32_t field) const;
  AnsiString ReadText(const uint8_t* row, uint8_t** cursor, uint32_t field) const;
  uint8_t* FieldData(const uint8_t* row, uint32_t field, uint32_t* length = nullptr) const;
  float ReadFloat(const uint8_t* row, uint32_t field) const;

  // ---- key lookups (need the indexes)
  uint8_t* FindRow64(uint32_t field, uint64_t key);
  uint8_t* FindRow128(uint32_t field, const void* key16);
  uint8_t* FindNextRowNonUnique(uint32_t field, uint64_t key, TDBLiteKeyIterator& it);
  uint8_t* FindNextRowT2(uint32_t field, uint64_t key, uint8_t* previous);
  uint8_t* FindNextRowByScan(uint32_t field, uint64_t key, uint8_t* previous);
  uint64_t IndexLookup64(uint32_t field, uint64_t key) const;
  uint64_t IndexLookup128(uint32_t field, const void* key16) const;
  uint64_t IndexLookup256(uint32_t field, const void* key32) const;

  // ---- row-key upkeep
  int32_t AddRowToIndexes(uint8_t* row, int32_t field);
  void RemoveRowFromIndexes(uint8_t* row, int32_t field);

  // ---- indexes
  void BuildIndexes();
  void FreeIndexes();
  // Makes the next row-chain check gather the rows for the next BuildIndexes (dropped by
  // FreeIndexes); the check hands them over through GatheredIndexRows.
  void GatherIndexRows();
  TDBLiteIndexRows* GatheredIndexRows() const { return gathered_.get(); }
  bool HasIndexes() const { return !indexes_.empty(); }
  TDBLiteIndex* IndexOf(uint32_t field) const {
    return field < indexes_.size() ? indexes_[field].get() : nullptr;
  }

  // ---- row storage (caller holds the exclusive lock, except Begin/EndInsertRow)
  uint8_t* InsertRow(const void* data, int32_t length, bool lock);
  uint8_t* BeginInsertRow(int32_t length, bool lock) ACQUIRE(lock_);
  bool EndInsertRow(uint8_t* row) RELEASE(lock_);
  bool UpdateRow(uint8_t* row, const void* data);
  bool DeleteRow(uint8_t* row);
  uint64_t DeleteRowsByKey(uint32_t field, uint64_t key);
  void ReleaseRow(uint8_t* row);
  void ReadRowData(const uint8_t* row, void* buffer, int32_t length) const;
  void CopyRowData(uint8_t* row, const void* data, int32_t length, bool numbering);
  void ExtendFile();
  TDBLitePlace FindPlace(uint32_t needed);
  uint8_t* PlaceAfter(uint8_t* row, uint32_t needed) const;
  void LinkNewRow(uint8_t* previous, uint8_t* row);

  // ---- field writes
  bool WriteInt(uint8_t* row, uint32_t field, uint64_t value);
  void WriteIntAt(uint8_t* row, uint8_t*& cursor, uint32_t field, uint64_t value);
  void WriteWText(uint8_t* row, uint8_t*& cursor, uint32_t field, std::u16string_view text);

 private:
  uint32_t NormaliseLength(int32_t length) const;
  uint8_t* PlaceNewRow(uint32_t length, bool lock);
  void RollbackIndexes(uint8_t* row, int32_t refusedField);
  void FillIndexes(RowId first, std::unique_ptr<TDBLiteIndexRows> gathered);
  size_t ExpectedRows() const;
  uint32_t StoredLength(uint32_t field, const uint8_t* p) const;
  void NumberField(uint8_t* pos, uint32_t field);
  bool IsSequenced(uint32_t field) const;
  RowId NextRowIdOf(const uint8_t* row, RowId id);
  dbl::TDataHeader Hdr() const;

  UnicodeString folder_;
  UnicodeString name_;
  bool resume_;
  std::vector<std::unique_ptr<TDBLiteIndex>> indexes_;
  std::unique_ptr<TDBLiteIndexRows> gathered_;
  const TDBLiteField* fields_;
  std::vector<int32_t> offsets_;
  int32_t firstVar_ = -1;
  platform::TCriticalSection mutex_;
  platform::TSRWLock lock_;
  uint32_t fieldCount_;
  int32_t dataLen_ = 0;
  int32_t rowLen_ = 0;
  int32_t minRowLen_ = 0;
  int32_t beginRows_ = dbl::BeginRows;
  void* grid_ = nullptr;
  int16_t schema_;
  uint16_t day_;
  bool failed_ = false;
  TDBLitePrivateHeap heap_;
  std::unique_ptr<TDBLiteMap> map_;
};

// A database: a folder and its tables in the order they were added.
// Threads: tables are added by one thread before any other uses the database.
class TDBLite {
 public:
  explicit TDBLite(const UnicodeString& folder) : Folder(folder) {}
  ~TDBLite();
  TDBLite(const TDBLite&) = delete;
  TDBLite& operator=(const TDBLite&) = delete;

  TDBLiteTable* AddTable(const UnicodeString& folder, const UnicodeString& name,
                         const TDBLiteField* fields, uint32_t fieldCount, int16_t schemaNumber,
                         bool resumeFreePlaces);
  const std::vector<std::unique_ptr<TDBLiteTable>>& Tables() const { return tables_; }

  UnicodeString Folder;

 private:
  std::vector<std::unique_ptr<TDBLiteTable>> tables_;
};

// Scoped table locks.
// Threads: the thread that made it; held for the scope.
class TDBLiteExclusive {
 public:
  explicit TDBLiteExclusive(TDBLiteTable& t) : t_(t) { t_.LockExclusive(); }
  ~TDBLiteExclusive() { t_.UnlockExclusive(); }
  TDBLiteExclusive(const TDBLiteExclusive&) = delete;
  TDBLiteExclusive& operator=(const TDBLiteExclusive&) = delete;

 private:
  TDBLiteTable& t_;
};

class TDBLiteShared {
 public:
  explicit TDBLiteShared(TDBLiteTable& t) : t_(t) { t_.LockShared(); }
  ~TDBLiteShared() { t_.UnlockShared(); }
  TDBLiteShared(const TDBLiteShared&) = delete;
  TDBLiteShared& operator=(const TDBLiteShared&) = delete;

 private:
  TDBLiteTable& t_;
};
