// Table objects: construction, locks, thread registration, row locks, field reads and writes,
// key lookups, index upkeep and row storage.
#include "cachedb/DBLite.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>

#include "foundation/ExceptionEx.h"
#include "foundation/Logs.h"
#include "platform/errors.h"
#include "platform/fsutil.h"
#include "platform/thread.h"
#include "platform/time.h"

using namespace dbl;

namespace {

const char16_t kSrc[] = u"DBLite";

// Zero means not computed yet.
std::atomic<uint16_t> gDayNumber{0};

// For these kinds a lookup answers with one row id; for the non-unique kinds it answers with the
// address of a row list. Kind 2 belongs here although several rows may share its key, because its
// index names one of them.
bool IsUniqueKind(int32_t kind) {
  return kind == IndexBTreeUnique || kind == IndexBTreeUniqueT2 || kind == IndexStdUnique;
}

}  // namespace

// Days since the Unix epoch, for example 20089 for 1 January 2025. The value is fixed at the first
// call, so a process that runs past midnight goes on stamping rows with the day it started on.
uint16_t DBLiteDayNumber() {
  uint16_t d = gDayNumber.load();
  if (d == 0) {
    const uint64_t now = platform::FileTimeToUInt64(platform::GetSystemTimeAsFileTime());
    d = uint16_t((now - platform::kFileTimeUnixEpoch) / platform::kFileTimeTicksPerDay);
    uint16_t expected = 0;
    // When another thread stored its value first, that one is returned, so all callers see the
    // same day.
    if (!gDayNumber.compare_exchange_strong(expected, d)) d = expected;
  }
  return d;
}

// The high half sits in bytes 8-15 and is printed first, so the text reads as one 128-bit number.
UnicodeString UInt128ToHex(const void* key16) {
  const uint8_t* k = static_cast<const uint8_t*>(key16);
  return IntToHex(Ld64(k + 8), 16) + IntToHex(Ld64(k), 16);
}

// ---- database ---------------------------------------------------------------------------------

TDBLite::~TDBLite() {
  // Closes the tables in the order they were added, since each table's destructor closes its file.
  for (auto& t : tables_) t.reset();
  tables_.clear();
}

// The vector holds owning pointers, so the returned table stays at its address when more tables
// are added. The database keeps ownership.
TDBLiteTable* TDBLite::AddTable(const UnicodeString& folder, const UnicodeString& name,
                                const TDBLiteField* fields, uint32_t fieldCount,
                                int16_t schemaNumber, bool resumeFreePlaces) {
  tables_.push_back(std::make_unique<TDBLiteTable>(folder, name, fields, fieldCount, schemaNumber,
                                                   resumeFreePlaces));
  return tables_.back().get();
}

// ---- table object -----------------------------------------------------------------------------

TDBLiteTable::TDBLiteTable(const UnicodeString& folder, const UnicodeString& name,
                           const TDBLiteField* fields, uint32_t fieldCount, int16_t schemaNumber,
                           bool resumeFreePlaces)
    : folder_(folder),
      name_(name),
      resume_(resumeFreePlaces),
      fields_(fields),
      fieldCount_(fieldCount),
      schema_(schemaNumber),
      day_(DBLiteDayNumber()) {
  TSchemaFigures f = ComputeFigures(fields, fieldCount);
  offsets_ = std::move(f.Offsets);
  firstVar_ = f.FirstVariable;
  // A negative length marks a table with variable fields; its magnitude is the greatest length a
  // row can have.
  dataLen_ = f.HasVariable ? -int32_t(f.MaxDataLen) : int32_t(f.MaxDataLen);
  rowLen_ = f.HasVariable ? -int32_t(f.MaxRowLen) : int32_t(f.MaxRowLen);
  minRowLen_ = int32_t(f.MinRowLen);
  map_ = std::make_unique<TDBLiteMap>(TablePath(), beginRows_);
}

TDBLiteTable::~TDBLiteTable() {
  // Closing can throw, and an exception that leaves a destructor would end the process.
  try {
    CloseTable();
  } catch (...) {
  }
  map_.reset();
  FreeIndexes();
}

UnicodeString TDBLiteTable::TablePath() const { return folder_ + u"/" + name_ + u".dbl"; }

// A file of zero length counts as missing, so DeleteObject leaves it in place and still reports
// success.
bool TDBLiteTable::TableFileExists() const {
  const UnicodeString path = TablePath();
  if (!platform::PathExists(path)) return false;
  return platform::PathSize(path) != 0;  // unreadable (-1) counts as present
}

// True means there was nothing to delete or the file is gone. A failure is logged and returned as
// false, not thrown.
bool TDBLiteTable::DeleteObject() {
  if (!TableFileExists()) return true;
  if (const uint32_t code = platform::RemoveFile(TablePath())) {
    LogIfPresent(kSrc, __LINE__, u"DeleteObject", u"DbLite Failed! Cannot delete DBLite file!",
                 LOG_ERROR, FormatA("%lu", (unsigned long)code) + u"; " + platform::LastErrorCause(),
                 int32_t(code), false);
    return false;
  }
  return true;
}

void TDBLiteTable::WriteEmptyHeaders() {
  uint8_t* head = map_->Head();
  if (!head) throw ExceptionEx(kSrc, __LINE__, u"WriteEmptyHeaders", u"DBlite error: Table is not mapped.",
                               LOG_ERROR, name_, -1);
  // The file header comes first and the data header follows at kFileHeaderSize. Both are written
  // straight into the mapped head, which is why the map has to be open.
  WriteFileHeader(head, name_);
  WriteEmptyDataHeader(head + kFileHeaderSize, uint16_t(schema_), uint16_t(fieldCount_),
                       uint16_t(minRowLen_), uint16_t(MaxRowLength()));
}

dbl::TDataHeader TDBLiteTable::Hdr() const { return map_->DataHeader(); }

// ---- locks and threads --------------------------------------------------------------------

void TDBLiteTable::LockExclusive() {
  lock_.AcquireExclusive();
  // The write mark goes into the file only once the lock is held, and stays for as long as it is.
  // A process that dies in between leaves a file that says it was interrupted.
  if (map_->HeadMapped()) Hdr().SetStatus(kStatusWrite);
}

void TDBLiteTable::UnlockExclusive() {
  // The mark is cleared before the lock is released. In the other order a second writer could
  // already have set its own mark, and this line would erase it. After a failed extension no head
  // may be mapped, but the lock must still be released.
  if (map_->HeadMapped()) Hdr().SetStatus(kStatusRead);
  lock_.ReleaseExclusive();
}

void TDBLiteTable::RegisterThread(uint32_t thread) {
  // Adding a view changes the map's shared bookkeeping, so readers have to be kept out as well.
  TDBLiteExclusive x(*this);
  map_->AddThreadView(thread);
}

int TDBLiteTable::UnregisterThread(uint32_t thread) {
  TDBLiteExclusive x(*this);
  try {
    return map_->RemoveThreadView(thread);
  } catch (...) {
    // An exception from the map becomes the result 1, so a thread that is ending does not have to
    // catch anything here.
    return 1;
  }
}

// Takes the row for the calling thread. With wait -1 a held row gives false at once, even when its
// holder has ended; otherwise wait is the sleep in milliseconds between tries, up to RowLockWaitMs
// in total. The lock does not nest: the holder is not compared with the caller, so a thread that
// asks again for its own row waits for itself until the time runs out.
bool TDBLiteTable::LockRow(RowId id, int32_t wait) {
  if (id == 0) return false;
  const uint32_t me = platform::GetCurrentThreadId();
  const uint64_t start = platform::GetTickCount64();
  for (;;) {
    uint32_t holder;
    {
      // The table lock covers just this one look, so others can work and release the row during
      // the sleep. The row address is fetched anew in each pass because a growing file is mapped
      // again.
      TDBLiteShared s(*this);
      holder = RowLockHolder(RowAt(id));
    }
    if (holder != 0) {
      if (wait == -1) return false;
      // Thread ids are never reused: a holder that ended can never let go.
      if (!platform::ThreadIdLive(holder)) {
        TDBLiteExclusive x(*this);
        uint8_t* row = RowAt(id);
        // Between the shared and the exclusive lock another thread may have taken the row over or
        // freed it; then the whole decision starts again.
        if (RowLockHolder(row) != holder) continue;
        SetRowLockHolder(row, me);
        LogIfPresent(kSrc, __LINE__, u"LockRow", u"Row lock of an ended thread taken over.", LOG_WARNING,
                     u"Table=" + name_ + u" RowId=0x" + IntToHex(uint32_t(id), 1) + u" Holder=" + UIntToStr(holder),
                     -1, false);
        return true;
      }
      const uint64_t waited = platform::GetTickCount64() - start;
      if (waited >= RowLockWaitMs) {
        LogIfPresent(kSrc, __LINE__, u"LockRow", u"Row lock wait timed out.", LOG_WARNING,
                     u"Table=" + name_ + u" RowId=0x" + IntToHex(uint32_t(id), 1) + u" Holder=" +
                         UIntToStr(holder) + u" Waited=" + UIntToStr(waited) + u" ms",
                     -1, false);
        return false;
      }
      platform::Sleep(uint32_t(wait));
      continue;
    }
    TDBLiteExclusive x(*this);
    uint8_t* row = RowAt(id);
    // Checked a second time, now under the exclusive lock, because two threads can both have seen
    // the row free. The one that comes second goes round the loop.
    if (RowLockHolder(row) == 0) {
      SetRowLockHolder(row, me);
      return true;
    }
  }
}

// The result tells whether the row was locked when the call came, not whether this call released
// it. Another thread's lock stays without force, and the answer is still true.
bool TDBLiteTable::UnlockRow(RowId id, bool force) {
  if (id == 0) return false;
  TDBLiteExclusive x(*this);
  uint8_t* row = RowAt(id);
  // The row may have been deleted since it was locked, and a free place has no lock to give back.
  if (RowKind(row) != kRowLive) return false;
  const uint32_t holder = RowLockHolder(row);
  if (force || holder == platform::GetCurrentThreadId()) SetRowLockHolder(row, 0);
  return holder != 0;
}

uint64_t TDBLiteTable::RowCount() {
  TDBLiteShared s(*this);
  return map_->HeadMapped() ? Hdr().RowCount() : 0;
}

// ---- field positions and reads ------------------------------------------------------------

uint32_t TDBLiteTable::StoredLength(uint32_t field, const uint8_t* p) const {
  const TDBLiteField& f = fields_[field];
  // The prefix counts the bytes behind it, so its own width is added. The text "ab" in a VARUCHAR1
  // field has prefix 6 (four bytes of text, two of closing zero) and takes 7 bytes.
  if (IsVariableType(f.Type)) return PrefixWidth(f.Type) == 1 ? uint32_t(p[0]) + 1 : uint32_t(Ld16(p)) + 2;
  return uint32_t(f.Size);
}

// Finds a field in one of three ways: by its fixed offset, by stepping over the field before it,
// or by walking the variable fields. previous must be the start of field - 1 including its length
// prefix, so a position obtained with content set does not serve.
uint8_t* TDBLiteTable::FieldPosition(const uint8_t* row, uint32_t field, const uint8_t* previous,
                                     bool content) const {
  const uint8_t* p;
  if (offsets_[field] >= 0) {
    p = row + offsets_[field];
  } else if (previous) {
    p = previous + StoredLength(field - 1, previous);
  } else {
    uint32_t s = std::min<uint32_t>(uint32_t(firstVar_), field);
    uint16_t pos = uint16_t(offsets_[s]);
    // Each step reads a stored length, so the fields before this one must already be written. For
    // field 10 of TM the walk starts at field 8: with "ab" there (7 bytes) and an empty text in
    // field 9 (prefix 2, so 3 bytes), field 10 begins 10 bytes after field 8.
    for (uint32_t j = s; j < field; ++j) pos = uint16_t(pos + StoredLength(j, row + pos));
    p = row + pos;
  }
  if (content && IsVariableType(fields_[field].Type)) p += PrefixWidth(fields_[field].Type);
  return const_cast<uint8_t*>(p);
}

// Values come back zero-extended: -1 in a 16-bit field reads as 65535, so signed callers must cast
// and searches must pass their key in the same form. A null row or a non-integer field gives 0,
// which cannot be told from a stored 0.
uint64_t TDBLiteTable::ReadInt(const uint8_t* row, uint32_t field) const {
  if (!row) return 0;
  const uint8_t* p = FieldPosition(row, field);
  switch (fields_[field].Type) {
    case FieldInt8: case FieldUInt8: return p[0];
    case FieldInt16: case FieldUInt16: return Ld16(p);
    case FieldInt32: case FieldUInt32: return Ld32(p);
    case FieldInt64: case FieldUInt64: return Ld64(p);
    default: return 0;
  }
}

// With a null row the buffer keeps what it held. The type is not checked, so the caller must name
// a 16-byte field.
void TDBLiteTable::ReadUInt128(void* buffer, const uint8_t* row, uint32_t field) const {
  if (row) std::memcpy(buffer, FieldPosition(row, field), 16);
}

void TDBLiteTable::ReadUInt256(void* buffer, const uint8_t* row, uint32_t field) const {
  if (row) std::memcpy(buffer, FieldPosition(row, field), 32);
}

float TDBLiteTable::ReadFloat(const uint8_t* row, uint32_t field) const {
  if (!row || fields_[field].Type != FieldFloat) return 0.0f;
  return LdF32(FieldPosition(row, field));
}

// A set cursor is taken as the start of this field and is moved to the start of the next one, so
// texts read in field order need no walk from the first variable field. On a null row or a wrong
// type the cursor stays where it was.
UnicodeString TDBLiteTable::ReadWText(const uint8_t* row, uint8_t** cursor, uint32_t field) const {
  if (!row) return {};
  const TDBLiteField& f = fields_[field];
  if (f.Type != FieldUChar && f.Type != FieldVarUChar1 && f.Type != FieldVarUChar2) return {};
  uint8_t* p = (cursor && *cursor) ? *cursor : FieldPosition(row, field);
  UnicodeString s;
  if (f.Type == FieldUChar) {
    const uint32_t chars = uint32_t(f.Size) / 2;
    for (uint32_t i = 0; i < chars; ++i) {
      char16_t c = char16_t(Ld16(p + 2 * i));
      if (c == 0) break;
      s.push_back(c);
    }
    // Moves by the full field size even when the text ended early.
    if (cursor) *cursor = p + f.Size;
    return s;
  }
  const uint32_t pw = PrefixWidth(f.Type);
  const int32_t prefix = pw == 1 ? p[0] : Ld16(p);
  // The prefix includes the closing zero: prefix 6 gives (6 - 1) / 2 = 2 characters, and prefix 2,
  // an empty text, gives 0. A prefix of 0 is read as empty too.
  const int32_t n = prefix > 0 ? (prefix - 1) / 2 : 0;
  s.resize(size_t(n));
  for (int32_t i = 0; i < n; ++i) s[size_t(i)] = char16_t(Ld16(p + pw + 2 * i));
  if (cursor) *cursor = p + pw + prefix;
  return s;
}

AnsiString TDBLiteTable::ReadText(const uint8_t* row, uint8_t** cursor, uint32_t field) const {
  if (!row) return {};
  const TDBLiteField& f = fields_[field];
  if (f.Type != FieldChar && f.Type != FieldVarChar1 && f.Type != FieldVarChar2) return {};
  uint8_t* p = (cursor && *cursor) ? *cursor : FieldPosition(row, field);
  if (f.Type == FieldChar) {
    // A text that fills its field has no closing zero; then the field size is its length.
    const uint8_t* end = static_cast<const uint8_t*>(std::memchr(p, 0, size_t(f.Size)));
    AnsiString s(reinterpret_cast<const char*>(p), end ? size_t(end - p) : size_t(f.Size));
    if (cursor) *cursor = p + f.Size;
    return s;
  }
  const uint32_t pw = PrefixWidth(f.Type);
  const int32_t prefix = pw == 1 ? p[0] : Ld16(p);
  // One byte of the prefix is the closing zero, so prefix 4 is a text of three bytes.
  AnsiString s(reinterpret_cast<const char*>(p + pw), size_t(prefix > 0 ? prefix - 1 : 0));
  if (cursor) *cursor = p + pw + prefix;
  return s;
}

// Returns a pointer into the mapped row, not a copy, so it must not be used once the file may have
// been mapped again. For a type that is not binary the result is null and length is left unset.
uint8_t* TDBLiteTable::FieldData(const uint8_t* row, uint32_t field, uint32_t* length) const {
  if (!row) return nullptr;
  const TDBLiteField& f = fields_[field];
  if (f.Type == FieldBinary) {
    if (length) *length = uint32_t(f.Size);
    return FieldPosition(row, field);
  }
  if (f.Type == FieldVarBinary1 || f.Type == FieldVarBinary2) {
    uint8_t* p = FieldPosition(row, field);
    if (length) *length = PrefixWidth(f.Type) == 1 ? p[0] : Ld16(p);
    return p + PrefixWidth(f.Type);
  }
  return nullptr;
}

uint32_t TDBLiteTable::SlackAfter(const uint8_t* row) const {
  const uint16_t next = RowNext(row);
  const uint32_t len = RowLength(row);
  // The unused bytes between this row and the next: a link of 200 behind a row of 120 bytes leaves
  // 80. The last row of a view has link 0 and owns everything up to the end of the view.
  if (next != 0) return next > len ? uint32_t(next - len) : 0;
  TDBLiteThreadView* v = map_->CallerView();
  const int64_t end = int64_t(row - v->Address) + len;
  return end < int64_t(v->Size) ? uint32_t(int64_t(v->Size) - end) : 0;
}

// ---- indexes and lookups ----------------------------------------------------------------------

void TDBLiteTable::BuildIndexes() {
  // Taken out of the member first, so the gathered rows are freed on every way out, including the
  // early returns.
  std::unique_ptr<TDBLiteIndexRows> gathered = std::move(gathered_);
  if (!indexes_.empty()) return;
  // At least one slot, because an empty vector is what tells the other methods that the indexes
  // are not built.
  indexes_.resize(fieldCount_ ? fieldCount_ : 1);
  for (uint32_t i = 0; i < fieldCount_; ++i) indexes_[i].reset(MakeFieldIndex(fields_[i], &heap_));
  const RowId first = Hdr().FirstRow();
  if (first == 0 || StopFlag.load()) return;
  // A heap with a limit may refuse any single allocation: the rows then go in one by one, so
  // that a refusal lands on the very row it would.
  if (heap_.Maximum() != 0) {
    uint8_t* row = RowAt(first);
    while (row) {
      // Free places keep the stale keys of the rows they were; only live rows are indexed.
      if (RowKind(row) == kRowLive) AddRowToIndexes(row, -1);
      if (StopFlag.load()) break;
      row = map_->NextRow(row, true);
    }
    return;
  }
  FillIndexes(first, std::move(gathered));
}

// ---- bulk index build ---

TDBLiteIndexRows::TDBLiteIndexRows(const TDBLiteTable& t, size_t expected) : table_(t) {
  // Picks the fields that have an index and a key of known width. Each gets its own packed key
  // array that runs parallel to Rows, so entry i of every array belongs to the same row.
  for (uint32_t i = 0; i < t.FieldCount(); ++i) {
    const TDBLiteField& f = t.Fields()[i];
    const uint32_t w = KeyWidth(f.Type);
    if (f.IndexKind < IndexBTreeUnique || f.IndexKind > IndexStdNonUnique || w == 0) continue;
    Fields.push_back(i);
    Widths.push_back(w);
  }
  Rows.reserve(expected);
  Keys.resize(Fields.size());
  for (size_t f = 0; f < Fields.size(); ++f) Keys[f].resize((expected + 1) * Widths[f]);
}

void TDBLiteIndexRows::Add(const uint8_t* row, RowId id) {
  const size_t i = Rows.size();
  Rows.push_back(id);
  for (size_t f = 0; f < Fields.size(); ++f) {
    const uint32_t w = Widths[f];
    // Doubles when full: row 100 with 8-byte keys needs 808 bytes and gets 1616. The expected
    // count is therefore a hint and not a limit.
    if ((i + 1) * w > Keys[f].size()) Keys[f].resize(2 * (i + 1) * w);
    uint8_t* out = Keys[f].data() + i * w;
    const uint8_t* key = table_.FieldPosition(row, Fields[f]);
    // Constant lengths let the compiler replace the copy by a plain load and store, which counts
    // in a loop that runs for every row and field.
    switch (w) {
      case 16: std::memcpy(out, key, 16); break;
      case 8: std::memcpy(out, key, 8); break;
      case 4: std::memcpy(out, key, 4); break;
      case 2: std::memcpy(out, key, 2); break;
      default: std::memcpy(out, key, w); break;
    }
  }
}

// Live rows the file can hold at most, for reserving room: a live row takes at least the
// minimum row length.
size_t TDBLiteTable::ExpectedRows() const {
  const uint64_t most = uint64_t(map_->MappedSize) / uint64_t(std::max(minRowLen_, int32_t(kRowHeaderSize)));
  // The count in the header is capped by what the file has room for, so a damaged count cannot
  // reserve huge arrays. A file of 1,000,000 bytes with rows of at least 100 holds 10,000 at most.
  return size_t(std::min<uint64_t>(Hdr().RowCount(), most));
}

void TDBLiteTable::GatherIndexRows() {
  // With a limited heap BuildIndexes adds row by row and would throw the gathered rows away.
  if (heap_.Maximum() == 0) gathered_ = std::make_unique<TDBLiteIndexRows>(*this, ExpectedRows());
}

// Builds the indexes by one bulk fill per index, with the outcome of adding the live rows one
// by one in chain order to the indexes of all fields: a row that a unique index refuses (its
// key taken by an earlier row) goes into none of the indexes after it.
void TDBLiteTable::FillIndexes(RowId first, std::unique_ptr<TDBLiteIndexRows> g) {
  // Rows gathered earlier save the walk through the file; without them the chain is read here.
  if (!g) {
    g = std::make_unique<TDBLiteIndexRows>(*this, ExpectedRows());
    if (g->Fields.empty()) return;
    uint8_t* row = RowAt(first);
    TDBLiteThreadView* v = map_->CallerView();  // one record; NextRow maps each next view into it
    while (row) {
      // Free places keep the stale keys of the rows they were; only live rows are indexed.
      if (RowKind(row) == kRowLive) g->Add(row, RowId(v->Offset + (row - v->Address)));
      if (StopFlag.load(std::memory_order_relaxed)) return;
      const uint16_t next = RowNext(row);
      // Inside a view the link leads straight to the next row. NextRow is needed only at the end
      // of a view, where the next one has to be mapped.
      row = next ? row + next : map_->NextRow(row, true);
    }
  }
  const std::vector<uint32_t>& fields = g->Fields;
  const std::vector<RowId>& rows = g->Rows;
  // Stays empty until a first row is refused, so in the usual case the gathered arrays are used as
  // they are, without a copy.
  std::vector<uint8_t> refused;
  std::vector<RowId> keptRows;
  std::vector<uint8_t> keptKeys;
  for (size_t f = 0; f < fields.size(); ++f) {
    if (StopFlag.load()) return;
    TDBLiteIndex* ix = indexes_[fields[f]].get();
    if (!ix) continue;
    const uint32_t width = ix->Width;
    const RowId* r = rows.data();
    const uint8_t* k = g->Keys[f].data();
    size_t n = rows.size();
    if (!refused.empty()) {
      // Rows refused by an earlier field stay out of this one.
      keptRows.clear();
      keptKeys.clear();
      for (size_t i = 0; i < rows.size(); ++i) {
        if (refused[i]) continue;
        keptRows.push_back(rows[i]);
        keptKeys.insert(keptKeys.end(), k + i * width, k + (i + 1) * width);
      }
      r = keptRows.data();
      k = keptKeys.data();
      n = keptRows.size();
    }
    // For these two kinds a refusal has no effect on later fields, just as AddRowToIndexes passes
    // over their answers.
    const bool excludes = ix->Kind != IndexBTreeUniqueT2 && ix->Kind != IndexStdNonUnique;
    std::vector<uint8_t> mine(excludes ? n : 0, 0);
    // When the bulk fill is not done, the keys go in one by one and refusals are marked in the
    // same way.
    if (!ix->Fill(k, r, n, excludes ? mine.data() : nullptr)) {
      for (size_t i = 0; i < n; ++i)
        if (ix->Add(k + i * width, r[i]) != 0 && excludes) mine[i] = 1;
    }
    // Swapping with an empty vector gives the memory back at once; clear() would keep it until all
    // fields are done.
    std::vector<uint8_t>().swap(g->Keys[f]);  // this field's keys are in its index now
    if (std::find(mine.begin(), mine.end(), uint8_t(1)) == mine.end()) continue;
    // Carry this field's refusals over to the numbering of all rows.
    if (refused.empty()) refused.assign(rows.size(), 0);
    // i counts all rows and j only those offered to this field. With four rows and row 1 refused
    // earlier, mine has entries for rows 0, 2 and 3, so mine[1] speaks of row 2.
    for (size_t i = 0, j = 0; i < rows.size(); ++i) {
      if (refused[i]) continue;
      if (mine[j++]) refused[i] = 1;
    }
  }
}

void TDBLiteTable::FreeIndexes() {
  indexes_.clear();
  gathered_.reset();
}

// What comes back depends on the index kind: a row id for the unique kinds, the address of a row
// list for the others. Zero means not found, no index, or a key wider than 8 bytes.
uint64_t TDBLiteTable::IndexLookup64(uint32_t field, uint64_t key) const {
  TDBLiteIndex* ix = IndexOf(field);
  if (!ix || ix->Width > 8) return 0;
  uint8_t k[8];
  St64(k, key);  // the low bytes: the key cut to the field's width
  return ix->Lookup(k);
}

uint64_t TDBLiteTable::IndexLookup128(uint32_t field, const void* key16) const {
  TDBLiteIndex* ix = IndexOf(field);
  if (!ix || ix->Width != 16) return 0;
  return ix->Lookup(static_cast<const uint8_t*>(key16));
}

uint64_t TDBLiteTable::IndexLookup256(uint32_t, const void*) const {
  return 0;  // no 256-bit field carries an index object
}

uint8_t* TDBLiteTable::FindRow64(uint32_t field, uint64_t key) {
  // For a non-unique kind the lookup result is an address, which must not be passed to RowAt as a
  // row id.
  if (!IsUniqueKind(fields_[field].IndexKind)) return nullptr;
  const RowId r = IndexLookup64(field, key);
  return r ? RowAt(r) : nullptr;
}

uint8_t* TDBLiteTable::FindRow128(uint32_t field, const void* key16) {
  if (!IsUniqueKind(fields_[field].IndexKind)) return nullptr;
  const RowId r = IndexLookup128(field, key16);
  return r ? RowAt(r) : nullptr;
}

// Gives one row per call until null. The position is advanced before it is used, so a fresh
// iterator must stand one before the first entry. List and count are taken on the first call;
// adding or deleting rows with this key during the iteration would leave them stale.
uint8_t* TDBLiteTable::FindNextRowNonUnique(uint32_t field, uint64_t key, TDBLiteKeyIterator& it) {
  const int32_t kind = fields_[field].IndexKind;
  if (kind != IndexBTreeNonUnique && kind != IndexStdNonUnique) return nullptr;
  ++it.Position;
  if (!it.List) {
    it.List = reinterpret_cast<TDBLiteRowList*>(IndexLookup64(field, key));
    if (!it.List) return nullptr;
    it.Count = it.List->Count;
  }
  if (it.Position >= it.Count) return nullptr;
  const RowId r = it.List->Rows[it.Position];
  return r ? RowAt(r) : nullptr;
}

// The index leads to one row with the key; further ones are found by reading the chain after it.
// Matching rows need not be neighbours, so the search for the last of them runs to the end of the
// table.
uint8_t* TDBLiteTable::FindNextRowT2(uint32_t field, uint64_t key, uint8_t* previous) {
  if (fields_[field].IndexKind != IndexBTreeUniqueT2) return nullptr;
  uint8_t* c;
  if (previous) {
    c = map_->NextRow(previous, true);
  } else {
    const RowId r = IndexLookup64(field, key);
    if (!r) return nullptr;
    c = RowAt(r);
  }
  for (; c; c = map_->NextRow(c, true))
    if (RowKind(c) == kRowLive && ReadInt(c, field) == key) return c;
  return nullptr;
}

// Does the same without an index and starts at the first row, so a miss reads the whole table.
uint8_t* TDBLiteTable::FindNextRowByScan(uint32_t field, uint64_t key, uint8_t* previous) {
  uint8_t* c;
  if (previous) {
    c = map_->NextRow(previous, true);
  } else {
    const RowId first = Hdr().FirstRow();
    c = first ? RowAt(first) : nullptr;
  }
  for (; c; c = map_->NextRow(c, true))
    if (RowKind(c) == kRowLive && ReadInt(c, field) == key) return c;
  return nullptr;
}

// A negative field means all fields. The result is the field that refused the row, or -1 when none
// did. Work stops at the refusal, so the fields before it already hold the row and the caller has
// to undo them with RollbackIndexes.
int32_t TDBLiteTable::AddRowToIndexes(uint8_t* row, int32_t field) {
  if (indexes_.empty()) return -1;
  const uint32_t from = field < 0 ? 0 : uint32_t(field);
  const uint32_t to = field < 0 ? fieldCount_ : uint32_t(field) + 1;
  const RowId id = RowIdOf(row);
  for (uint32_t i = from; i < to; ++i) {
    TDBLiteIndex* ix = indexes_[i].get();
    if (!ix) continue;
    const int r = ix->Add(FieldPosition(row, i), id);
    switch (ix->Kind) {
      case IndexBTreeUniqueT2:
        break;  // a second row with the key stays out of the index
      case IndexStdNonUnique:
        break;  // its answer is not looked at (a failed allocation throws)
      default:
        if (r != 0) return int32_t(i);
    }
  }
  return -1;
}

// The keys are read from the row's current bytes. This has to run before the row is overwritten or
// its place released, or the old keys would stay in the indexes.
void TDBLiteTable::RemoveRowFromIndexes(uint8_t* row, int32_t field) {
  if (indexes_.empty()) return;
  const uint32_t from = field < 0 ? 0 : uint32_t(field);
  const uint32_t to = field < 0 ? fieldCount_ : uint32_t(field) + 1;
  const RowId id = RowIdOf(row);
  for (uint32_t i = from; i < to; ++i)
    if (TDBLiteIndex* ix = indexes_[i].get()) ix->Remove(FieldPosition(row, i), id);
}

// Takes a refused row back out of the indexes of the fields before the refusing one. A unique
// index is left alone unless it names this row: a kind-2 field that passed the row over still
// holds the key of an earlier row, which must stay findable.
void TDBLiteTable::RollbackIndexes(uint8_t* row, int32_t refusedField) {
  const RowId id = RowIdOf(row);
  // The refusing field and those after it did not take the row, so the loop ends before them.
  for (int32_t i = 0; i < refusedField; ++i) {
    TDBLiteIndex* ix = indexes_[size_t(i)].get();
    if (!ix) continue;
    const uint8_t* key = FieldPosition(row, uint32_t(i));
    if (IsUniqueKind(ix->Kind) && ix->Lookup(key) != id) continue;
    ix->Remove(key, id);
  }
}

// ---- row storage ------------------------------------------------------------------------------

uint32_t TDBLiteTable::NormaliseLength(int32_t length) const {
  // Zero asks for the greatest length and a negative value for that much less. With a maximum of
  // 96, 0 gives 96, -10 gives 86 and 40 stays 40. The upper limit keeps row and header together
  // within 16 bits.
  int64_t n = length == 0 ? int64_t(MaxDataLength())
              : length < 0 ? int64_t(MaxDataLength()) + length
                           : int64_t(length);
  if (n < 0 || n > int64_t(0xFFFF - kRowHeaderSize))
    throw ExceptionEx(kSrc, __LINE__, u"InsertRow", u"DBlite error: Bad row length.", LOG_ERROR,
                      u"Table=" + name_ + u" Length=" + IntToStr(n), -1);
  return uint32_t(n);
}

// Rows do not cross views, so a link of 0 means the chain goes on at the start of the next view.
// With views of 65536 bytes, a row at 70000 lies in view 1 and the next one starts at 131072. Zero
// is returned after the last row or the last view.
RowId TDBLiteTable::NextRowIdOf(const uint8_t* row, RowId id) {
  if (RowNext(row)) return id + RowNext(row);
  if (id == Hdr().LastRow()) return 0;
  const uint64_t v = id / uint32_t(map_->ViewSize);
  if (v + 1 >= uint64_t(map_->ViewCount)) return 0;
  return (v + 1) * uint32_t(map_->ViewSize);
}

// Offers either a whole free place or the slack behind a live row. A free place with link 0
// reaches to the end of its view. needed includes the row header.
uint8_t* TDBLiteTable::PlaceAfter(uint8_t* row, uint32_t needed) const {
  const uint8_t kind = RowKind(row);
  if (kind == kRowFree) {
    uint32_t span = RowNext(row);
    if (span == 0) {
      TDBLiteThreadView* v = map_->CallerView();
      span = uint32_t(int64_t(v->Size) - (row - v->Address));
    }
    return span >= needed ? row : nullptr;
  }
  if (kind == kRowLive && SlackAfter(row) >= needed) return row + kRowHeaderSize + RowDataLen(row);
  return nullptr;
}

// Looks for room in widening steps: the start of an empty table, the chain from the search row,
// the next view, and last a larger file, after which it tries again. It chooses the place but does
// not link it; PlaceNewRow does that.
TDBLitePlace TDBLiteTable::FindPlace(uint32_t needed) {
  for (;;) {
    TDataHeader h = Hdr();
    if (h.RowCount() == 0) {
      while (map_->MappedSize - int64_t(beginRows_) < int64_t(needed)) {
        ExtendFile();
        h = Hdr();
      }
      TDBLiteThreadView* v = map_->MapView(0);
      // With no rows left the old chain no longer counts, and the first row goes right behind the
      // headers.
      h.SetFirstRow(RowId(beginRows_));
      h.SetSearchRow(RowId(beginRows_));
      return {nullptr, v->Address + beginRows_, false};
    }
    // With resume_ the search goes on where the last one stopped or where room was freed; without
    // it new rows go to the end. A search row of 0 falls back to the last row.
    RowId start = resume_ ? h.SearchRow() : h.LastRow();
    if (start == 0) start = h.LastRow();
    uint8_t* row = RowAt(start);
    while (row) {
      if (uint8_t* p = PlaceAfter(row, needed)) {
        const bool reused = RowKind(row) == kRowFree;
        if (resume_) h.SetSearchRow(RowIdOf(p));
        // A reused place already has its links and so names no previous row; slack behind a live
        // row still has to be linked in after that row.
        return {reused ? nullptr : row, p, reused};
      }
      row = map_->NextRow(row, true);
    }
    // No room up to the end of the chain: the next view, when there is one big enough.
    TDBLiteThreadView* v = map_->CallerView();
    const uint32_t n = v->ViewNumber;
    // A row must fit into one view, so the rest of this view is passed over. The size is asked for
    // because a view can be too small for the row.
    if (n + 1 < uint32_t(map_->ViewCount) && map_->ViewSizeOf(n + 1) >= needed) {
      v = map_->MapView(n + 1, v);
      if (resume_) h.SetSearchRow(RowId(v->Offset));
      return {nullptr, v->Address, false};
    }
    ExtendFile();
    // The header is fetched again because the extension mapped the file anew and h refers to the
    // old mapping. The next round begins at the end of the chain, next to the new room.
    Hdr().SetSearchRow(Hdr().LastRow());
  }
}

// Links are 16-bit distances in bytes between neighbours of the same view, and 0 means there is
// none on that side. The new row is the first of its view, follows the last one, or goes between
// two.
void TDBLiteTable::LinkNewRow(uint8_t* previous, uint8_t* row) {
  TDataHeader h = Hdr();
  h.SetRowCount(h.RowCount() + 1);
  const RowId id = RowIdOf(row);
  h.SetSearchRow(id);
  if (!previous) {
    SetRowPrev(row, 0);
    SetRowNext(row, 0);
  } else if (RowNext(previous) == 0) {
    const uint16_t d = uint16_t(row - previous);
    SetRowNext(previous, d);
    SetRowPrev(row, d);
    SetRowNext(row, 0);
  } else {
    // With previous at 100, next at 400 and the new row at 220, the distance 300 is split into 120
    // and 180, each stored on both sides.
    uint8_t* next = previous + RowNext(previous);
    const uint16_t d = uint16_t(row - previous);
    const uint16_t e = uint16_t(next - row);
    SetRowNext(previous, d);
    SetRowPrev(row, d);
    SetRowNext(row, e);
    SetRowPrev(next, e);
    // A free place directly behind the new row is dissolved into that row's slack, so the space
    // can later be found in one piece. The place is not live, so ReleaseRow leaves the row count
    // alone.
    if (RowKind(next) == kRowFree && uint32_t(RowPrev(next)) + RowNext(next) <= 0x10000)
      ReleaseRow(next);
  }
  // The first row of an empty table sets the last row whatever the header held before.
  if (h.RowCount() == 1 || id > h.LastRow()) h.SetLastRow(id);
}

// Gives a row's space back, by merging it into the row before or by leaving a free place. A live
// row must be out of the indexes by now. LinkNewRow also calls this for free places, which changes
// links but not the count.
void TDBLiteTable::ReleaseRow(uint8_t* row) {
  TDataHeader h = Hdr();
  const bool live = RowKind(row) == kRowLive;
  // When the last live row goes, resetting the header is enough: FindPlace starts again behind the
  // headers when the count is 0.
  if (live && h.RowCount() == 1) {
    h.SetRowCount(0);
    h.SetFirstRow(0);
    h.SetLastRow(0);
    h.SetSearchRow(0);
    return;
  }
  const RowId id = RowIdOf(row);
  const uint16_t b = RowPrev(row);
  const uint16_t f = RowNext(row);
  const RowId before = b ? id - b : RowIdOf(map_->FirstRowPosition(map_->CallerView()));
  // The search moves back in front of the freed space, so that the next insert can find it.
  if (id <= h.SearchRow()) h.SetSearchRow(before);
  if (id == h.LastRow()) h.SetLastRow(before);
  if (b != 0 && f != 0) {
    // The neighbours are joined over the gap, for example 120 + 180 = 300. If the sum does not fit
    // the 16-bit link, the row has to stay in the chain as a free place.
    if (uint32_t(b) + f < 0x10000) {
      SetRowKind(row, kRowGone);
      SetRowNext(row - b, uint16_t(b + f));
      SetRowPrev(row + f, uint16_t(b + f));
    } else if (live) {
      SetRowKind(row, kRowFree);
    }
  } else if (b == 0 && f != 0) {
    // The first row of a view is not unlinked, because a walk enters the view at this position. It
    // stays as a free place.
    if (live) {
      SetRowKind(row, kRowFree);
      SetRowDataLen(row, 0);
    }
  } else if (b != 0) {
    // The last row of a view simply disappears, and its space becomes slack of the row before it.
    SetRowKind(row, kRowGone);
    SetRowNext(row - b, 0);
  } else if (live) {
    WriteEmptyFreePlace(row);
  }
  if (live) h.SetRowCount(h.RowCount() - 1);
}

// Numbering happens only when the sequence width and the field type agree.
bool TDBLiteTable::IsSequenced(uint32_t field) const {
  const TDBLiteField& f = fields_[field];
  return (f.SeqWidth == Seq64 && f.Type == FieldUInt64) || (f.SeqWidth == Seq32 && f.Type == FieldUInt32);
}

void TDBLiteTable::NumberField(uint8_t* pos, uint32_t field) {
  TDataHeader h = Hdr();
  if (fields_[field].Type == FieldUInt64) {
    // The counter lives in the file header, so numbering goes on after a reopen. Numbers are not
    // given back: a row refused after it was numbered leaves a gap.
    const uint64_t v = h.Seq64() + 1;
    h.SetSeq64(v);
    St64(pos, v);
  } else {
    const uint32_t v = h.Seq32() + 1;
    h.SetSeq32(v);
    St32(pos, v);
  }
}

void TDBLiteTable::CopyRowData(uint8_t* row, const void* data, int32_t length, bool numbering) {
  if (length > 0) std::memcpy(row + kRowHeaderSize, data, size_t(length));
  if (!numbering) return;
  // Runs after the copy, so the drawn numbers replace whatever the caller's data had in these
  // fields.
  for (uint32_t i = 0; i < fieldCount_; ++i)
    if (IsSequenced(i)) NumberField(FieldPosition(row, i), i);
}

void TDBLiteTable::ReadRowData(const uint8_t* row, void* buffer, int32_t length) const {
  if (!row) return;
  // Length 0 copies the row's stored data length, so the buffer must have room for the longest
  // row.
  const size_t n = length == 0 ? RowDataLen(row) : size_t(length);
  std::memcpy(buffer, row + kRowHeaderSize, n);
}

uint8_t* TDBLiteTable::PlaceNewRow(uint32_t length, bool lock) {
  // After an extension that failed there is no usable mapping to write to.
  if (Failed())
    throw ExceptionEx(kSrc, __LINE__, u"InsertRow", u"DBlite error: Table is not mapped.", LOG_ERROR,
                      u"Table=" + name_, -1);
  TDBLitePlace p = FindPlace(length + kRowHeaderSize);
  // A reused free place is already part of the chain, so it only has to be counted.
  if (p.Reused) {
    TDataHeader h = Hdr();
    h.SetRowCount(h.RowCount() + 1);
  } else {
    LinkNewRow(p.Previous, p.Place);
  }
  uint8_t* row = p.Place;
  SetRowKind(row, kRowLive);
  SetRowDay(row, day_);
  SetRowLockHolder(row, lock ? platform::GetCurrentThreadId() : 0);
  SetRowDataLen(row, uint16_t(length));
  return row;
}

// Does not lock, so the caller must hold the exclusive lock. Null means an index refused the row,
// which for a unique field is a key already present; the table then holds no trace of it except a
// used sequence number.
uint8_t* TDBLiteTable::InsertRow(const void* data, int32_t length, bool lock) {
  const uint32_t n = NormaliseLength(length);
  uint8_t* row = PlaceNewRow(n, lock);
  CopyRowData(row, data, int32_t(n), true);
  const int32_t k = AddRowToIndexes(row, -1);
  if (k == -1) return row;
  // The rollback reads the keys from the row's bytes, so it comes before the place is released.
  RollbackIndexes(row, k);
  ReleaseRow(row);
  return nullptr;
}

// On success the exclusive lock stays held while the caller writes the fields into the returned
// row; EndInsertRow releases it and must follow. If placing the row throws, the lock is released
// here.
uint8_t* TDBLiteTable::BeginInsertRow(int32_t length, bool lock) {
  LockExclusive();
  try {
    return PlaceNewRow(NormaliseLength(length), lock);
  } catch (...) {
    UnlockExclusive();
    throw;
  }
}

// Indexes the finished row and releases the lock that BeginInsertRow took, on the way out of an
// exception too. True means the row was refused and removed again, so the pointer must not be used
// any more.
bool TDBLiteTable::EndInsertRow(uint8_t* row) {
  bool refused = false;
  try {
    const int32_t k = AddRowToIndexes(row, -1);
    if (k != -1) {
      RollbackIndexes(row, k);
      ReleaseRow(row);
      refused = true;
    }
  } catch (...) {
    UnlockExclusive();
    throw;
  }
  UnlockExclusive();
  return refused;
}

// Replaces the whole data part. data must hold MaxDataLength() bytes. The unique keys are checked
// before anything is changed, so a result of false leaves row and indexes as they were.
bool TDBLiteTable::UpdateRow(uint8_t* row, const void* data) {
  const uint8_t* src = static_cast<const uint8_t*>(data);
  const RowId id = RowIdOf(row);
  for (uint32_t i = 0; i < fieldCount_; ++i) {
    const TDBLiteField& f = fields_[i];
    if (!IsUniqueKind(f.IndexKind) || offsets_[i] < 0) continue;
    if (!IsIntegerType(f.Type) && f.Type != FieldFloat && f.Type != FieldUInt128 && f.Type != FieldUInt256)
      continue;
    // Offsets count from the start of the row header, but data begins behind it.
    const uint8_t* key = src + offsets_[i] - kRowHeaderSize;
    uint64_t holder = 0;
    if (f.Type == FieldUInt128) holder = IndexLookup128(i, key);
    else if (f.Type == FieldUInt256) holder = IndexLookup256(i, key);
    else if (TDBLiteIndex* ix = IndexOf(i)) holder = ix->Lookup(key);
    // Finding the row itself is no conflict: its key simply stays the same.
    if (holder != 0 && holder != id) return false;
  }
  // The old keys must still be in the row here; after the copy they could not be found in the
  // indexes.
  RemoveRowFromIndexes(row, -1);
  std::memcpy(row + kRowHeaderSize, src, MaxDataLength());
  AddRowToIndexes(row, -1);
  return true;
}

// True means nothing was deleted, because the row is null or somebody holds its lock. False means
// it is gone.
bool TDBLiteTable::DeleteRow(uint8_t* row) {
  if (!row || RowLockHolder(row) != 0) return true;
  RemoveRowFromIndexes(row, -1);
  ReleaseRow(row);
  return false;
}

// The way to the rows depends on the index kind: a walk along the chain, a single lookup, or the
// row list of the key.
uint64_t TDBLiteTable::DeleteRowsByKey(uint32_t field, uint64_t key) {
  uint64_t count = 0;
  switch (fields_[field].IndexKind) {
    case IndexNone:
    case IndexBTreeUniqueT2: {
      // Walk the row chain: from the first row without an index, from the key's first row for kind 2.
      RowId cur = fields_[field].IndexKind == IndexNone ? Hdr().FirstRow() : IndexLookup64(field, key);
      while (cur) {
        uint8_t* row = RowAt(cur);
        // Read before the delete, which may merge this place into the row before it and change the
        // links.
        const RowId next = NextRowIdOf(row, cur);
        if (RowKind(row) == kRowLive && ReadInt(row, field) == key) {
          ++count;
          DeleteRow(row);
        }
        // Deleting the last live row resets the header, and the rest of the chain is no longer
        // valid.
        if (Hdr().RowCount() == 0) break;
        cur = next;
      }
      break;
    }
    case IndexBTreeUnique:
    case IndexStdUnique: {
      const RowId r = IndexLookup64(field, key);
      if (r) {
        ++count;
        DeleteRow(RowAt(r));
      }
      break;
    }
    case IndexBTreeNonUnique:
    case IndexStdNonUnique: {
      const TDBLiteRowList* list = reinterpret_cast<const TDBLiteRowList*>(IndexLookup64(field, key));
      if (!list) break;
      // Deleting takes rows out of this very list: walk a copy.
      const std::vector<RowId> rows(list->Rows, list->Rows + list->Count);
      count = rows.size();
      for (RowId r : rows) DeleteRow(RowAt(r));
      break;
    }
    default:
      break;
  }
  return count;
}

// Grows the file to the next size of a series that depends on the greatest row length, then maps
// it again. Row pointers and header objects taken before the call are invalid afterwards and must
// be fetched anew.
void TDBLiteTable::ExtendFile() {
  const uint32_t base = SeriesBase(MaxRowLength());
  const int64_t size = map_->MappedSize;
  const uint32_t k = ExtendStep(uint64_t(size), base);
  const uint64_t newSize = SeriesSize(k, base);
  LogIfPresent(kSrc, __LINE__, u"ExtendFile", u"Extending table Begin", LOG_INFO,
               u"Table=" + name_ + u".  Prev file size=" + IntToStr(size) +
                   u" bytes.  PrevExtendId=" + UIntToStr(k),
               -1, false);
  // Checked before the map is closed, so a table that has reached the limit stays usable for
  // reading.
  if (newSize > 0x7FFFFFFFull)
    throw ExceptionEx(kSrc, __LINE__, u"ExtendFile", u"DBlite error: Table file would reach 2 GiB.",
                      LOG_ERROR, u"Table=" + name_, -1);
  // The exclusive lock stays held across the remapping, and so does the write mark: rows
  // written under this lock before the growth may be part of a set that is not complete yet.
  // A crash, or a reopen that fails, leaves the file marked as interrupted during a write.
  try {
    map_->CloseTableMap(-1);
    map_->OpenTableMap(int64_t(newSize));
  } catch (...) {
    // Makes later inserts stop with an error in PlaceNewRow instead of writing through a missing
    // mapping.
    failed_ = true;
    try {
      // A second failure during this clean-up is swallowed, so that the caller gets the exception
      // that started it.
      map_->CloseTableMap(-1);
    } catch (...) {
    }
    throw;
  }
  LogIfPresent(kSrc, __LINE__, u"ExtendFile", u"Extending table End", LOG_INFO,
               u"Table=" + name_ + u".  New file size=" + UIntToStr(newSize) +
                   u" bytes.  NewExtendId=" + UIntToStr(ExtendStep(newSize, base)),
               -1, false);
}

// ---- field writes -----------------------------------------------------------------------------

bool TDBLiteTable::WriteInt(uint8_t* row, uint32_t field, uint64_t value) {
  const TDBLiteField& f = fields_[field];
  if (IsUniqueKind(f.IndexKind)) {
    // A unique value that another row holds is turned down before anything is written; writing a
    // row's own value again is allowed.
    const RowId holder = IndexLookup64(field, value);
    if (holder != 0 && holder != RowIdOf(row)) return false;
  }
  uint8_t* pos = FieldPosition(row, field);
  const bool indexed = f.IndexKind != IndexNone && IndexOf(field);
  // The index entry is found by the old value, so it goes out before the write and comes back with
  // the new one after it.
  if (indexed) RemoveRowFromIndexes(row, int32_t(field));
  WriteIntAt(row, pos, field, value);
  if (indexed) AddRowToIndexes(row, int32_t(field));
  return true;
}

// A null cursor is set to the field first; a fixed-size field then leaves it at the next field, so
// a row can be filled in order. The indexes are not touched, which suits rows between
// BeginInsertRow and EndInsertRow.
void TDBLiteTable::WriteIntAt(uint8_t* row, uint8_t*& cursor, uint32_t field, uint64_t value) {
  if (!cursor) cursor = FieldPosition(row, field);
  const TDBLiteField& f = fields_[field];
  // A sequenced field takes the next number from the header, and the value passed in is ignored.
  if (IsSequenced(field)) {
    NumberField(cursor, field);
  } else if (f.SeqWidth == SeqNone && IsIntegerType(f.Type)) {
    // The low byte of an integer type code is its width in bytes.
    switch (f.Type & 0xFF) {
      case 1: cursor[0] = uint8_t(value); break;
      case 2: St16(cursor, uint16_t(value)); break;
      case 4: St32(cursor, uint32_t(value)); break;
      default: St64(cursor, value); break;
    }
  }
  if (!IsVariableType(f.Type)) cursor += f.Size;
}

// Like WriteIntAt, starts at the cursor and leaves it at the next field. Variable texts have to be
// written in field order, because each one's position follows from the lengths before it.
void TDBLiteTable::WriteWText(uint8_t* row, uint8_t*& cursor, uint32_t field, std::u16string_view text) {
  const TDBLiteField& f = fields_[field];
  if (f.Type != FieldUChar && f.Type != FieldVarUChar1 && f.Type != FieldVarUChar2) return;
  if (!cursor) cursor = FieldPosition(row, field);
  // One character is kept back for the closing zero: size 100 allows 49. Longer texts are cut
  // without a report.
  const size_t limit = f.Size >= 2 ? size_t(f.Size / 2 - 1) : 0;
  const size_t n = std::min(text.size(), limit);
  if (f.Type == FieldUChar) {
    // Clears the whole field, so no rest of a longer earlier text remains behind a shorter one.
    std::memset(cursor, 0, size_t(f.Size));
    for (size_t i = 0; i < n; ++i) St16(cursor + 2 * i, uint16_t(text[i]));
    cursor += f.Size;
    return;
  }
  const uint32_t pw = PrefixWidth(f.Type);
  // The closing zero is counted in: 49 characters give 49 * 2 + 2 = 100, which fits a one-byte
  // prefix. An empty text has length 2, not 0.
  const uint32_t bytes = uint32_t(n * 2 + 2);
  if (pw == 1) cursor[0] = uint8_t(bytes);
  else St16(cursor, uint16_t(bytes));
  uint8_t* p = cursor + pw;
  for (size_t i = 0; i < n; ++i) St16(p + 2 * i, uint16_t(text[i]));
  St16(p + 2 * n, 0);
  cursor = p + bytes;
}
