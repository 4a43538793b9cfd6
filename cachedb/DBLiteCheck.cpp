// Table lifecycle and the checks made when a table file is opened.
#include "cachedb/DBLiteCheck.h"

#include <cstring>
#include <exception>
#include <mutex>

#include "foundation/ExceptionEx.h"
#include "foundation/LogSupport.h"
#include "foundation/Logs.h"
#include "platform/fsutil.h"

using namespace dbl;

namespace {

// Creates, opens, closes and empties a table, moving State between closed, level 1 and level 2,
// with TableBusy set while a step runs. Opening from closed maps the file, compares its header
// with the schema, then walks the row chain; at level 2 the same walk gathers the live rows from
// which the indexes are then built. Create and open turn caught exceptions into a result code,
// also kept in LastError, and leave the table closed. The status byte links separate openings:
// closing puts it back to the read value, and the integrity check refuses a file with another
// value.
const char16_t kSrc[] = u"DBLite";

void LogCaught(const ExceptionEx& e) {
  if (Logs) Logs->LogException(e, false);
}

void LogCaughtStd(int line, const char16_t* op, const std::exception& e) {
  LogIfPresent(kSrc, line, op, platform::FromUtf8(e.what()), LOG_ERROR, {}, -1, false);
}

// For paths that already have a failure to report: an exception from this close would otherwise
// replace the first one. The file keeps its size.
void CloseMapQuietly(TDBLiteTable& t) {
  try {
    t.Map().CloseTableMap(-1);
  } catch (...) {
  }
}

// New table files are the user's own.
void OwnerOnly(const UnicodeString& path) { platform::SetOwnerOnlyAccess(path); }

// Logs the reason and hands back BadStructure, so a failed test can report and leave in one return
// statement.
eObjectError IntegrityFailure(TDBLiteTable& t, int line, const char16_t* message) {
  LogIfPresent(kSrc, line, u"CheckTableIntegrity", message, LOG_ERROR, u"Table: " + t.Name(), -1,
               false);
  return BadStructure;
}

// Bytes a row's fields take, walking the stored lengths of its variable fields; false when a
// length runs past `dataLen`.
bool FieldsFit(const TDBLiteTable& t, const uint8_t* row, uint32_t dataLen) {
  const int32_t firstVar = t.FirstVariableField();
  if (firstVar < 0) return true;
  const TDBLiteField* f = t.Fields();
  // FieldOffset counts from the start of the row, while pos counts from the end of the row header,
  // as dataLen does.
  uint32_t pos = uint32_t(t.FieldOffset(uint32_t(firstVar))) - kRowHeaderSize;
  for (uint32_t j = uint32_t(firstVar); j < t.FieldCount(); ++j) {
    if (IsVariableType(f[j].Type)) {
      const uint32_t pw = PrefixWidth(f[j].Type);
      // The length prefix must itself lie inside the data before it is read. With dataLen 20 and
      // pos 18, a two-byte prefix just fits; if it holds 5, pos becomes 25 and the row is refused
      // below.
      if (pos + pw > dataLen) return false;
      const uint8_t* p = row + kRowHeaderSize + pos;
      pos += pw + (pw == 1 ? uint32_t(p[0]) : uint32_t(Ld16(p)));
    } else {
      pos += FixedWidth(f[j]);
    }
    if (pos > dataLen) return false;
  }
  return true;
}

}  // namespace

eObjectError CreateTable(TDBLiteTable& t) {
  t.LastError = ObjectOk;
  if (t.State != TableClosed) return WrongState;
  if (t.TableFileExists()) return ObjectExists;
  t.State = TableBusy;
  const uint32_t base = SeriesBase(t.MaxRowLength());
  const int64_t held = t.Map().MappedSize;
  // A map whose MappedSize is 0 starts at step 0 of the size series; otherwise the step is derived
  // from that size.
  const uint32_t k = held == 0 ? 0 : ExtendStep(uint64_t(held), base);
  const int64_t size = int64_t(SeriesSize(k, base));
  eObjectError r = ObjectOk;
  try {
    t.Map().CreateTableMap(size);
    OwnerOnly(t.TablePath());
    ExtendUsersGroupRights(t.TablePath());
    t.WriteEmptyHeaders();
    t.Map().CloseTableMap(-1);
  } catch (const ExceptionEx& e) {
    LogCaught(e);
    // Code 32 is kept apart as ObjectInUse, so a caller can tell it from other failures.
    r = e.Code == 32 ? ObjectInUse : ObjectFailed;
  } catch (const std::exception& e) {
    LogCaughtStd(__LINE__, u"CreateTable", e);
    r = ObjectFailed;
  }
  // On success the map was already closed inside the try block.
  if (r != ObjectOk) CloseMapQuietly(t);
  t.State = TableClosed;
  t.LastError = r;
  return r;
}

eObjectError OpenTable(TDBLiteTable& t, int32_t level) {
  std::lock_guard<platform::TCriticalSection> guard(t.OpenCloseMutex());
  t.LastError = ObjectOk;
  // Level 1 opens only a closed table. Level 2 also accepts a table at level 1, which is then
  // raised without being mapped or checked again.
  if ((level == 1 && t.State != TableClosed) ||
      (level == 2 && (t.State == TableLevel2 || t.State == TableBusy))) {
    t.LastError = WrongState;
    return WrongState;
  }
  if (!t.TableFileExists()) {
    t.LastError = ObjectMissing;
    return ObjectMissing;
  }
  const int32_t old = t.State;
  t.State = TableBusy;
  eObjectError r = ObjectOk;
  try {
    if (old == TableClosed) {
      t.Map().OpenTableMap(0);
      // A level-2 open builds its indexes from the rows the check walks past.
      if (level == 2) t.GatherIndexRows();
      r = CheckTable(t);
      if (r != ObjectOk) {
        // Also drops the rows gathered so far, which must not feed a later build.
        t.FreeIndexes();
        t.Map().CloseTableMap(-1);
        t.State = TableClosed;
        t.LastError = r;
        return r;
      }
    }
    if (level == 2) {
      // Rows are read through the calling thread's own view, so the thread is registered before
      // the build.
      t.RegisterThread();
      t.BuildIndexes();
    }
    t.State = level;
    return ObjectOk;
  } catch (const ExceptionEx& e) {
    LogCaught(e);
    r = e.Code == 32 ? ObjectInUse : ObjectFailed;
  } catch (const std::exception& e) {
    LogCaughtStd(__LINE__, u"OpenTable", e);
    r = ObjectFailed;
  }
  // A partly built index list must not survive into a later open.
  t.FreeIndexes();
  // A failed rise from level 1 ends here too: the table becomes closed and does not return to
  // level 1.
  CloseMapQuietly(t);
  t.State = TableClosed;
  t.LastError = r;
  return r;
}

eObjectError CheckTable(TDBLiteTable& t) {
  const uint8_t* head = t.Map().Head();
  TDataHeader h = t.Map().DataHeader();
  eObjectError r = ObjectOk;
  // The first mismatch decides the code, and BadVersion covers both the file format and the schema
  // number. Schema figures are compared as 16-bit values, so a schema number of -1 matches a
  // stored 65535.
  if (std::memcmp(head, "DBLT", 4) != 0) r = BadMagic;
  else if (head[4] != kFormatVersion) r = BadVersion;
  else if (head[5] != kFileKindTable) r = BadKind;
  else if (h.Schema() != uint16_t(t.SchemaNumber())) r = BadVersion;
  else if (h.FieldCount() != uint16_t(t.FieldCount())) r = BadStructure;
  else if (h.MinRowLen() != uint16_t(t.MinRowLength())) r = BadStructure;
  else if (h.MaxRowLen() != uint16_t(t.MaxRowLength())) r = BadStructure;
  if (r != ObjectOk) {
    LogIfPresent(kSrc, __LINE__, u"CheckTable", u"DBLite: Header error", LOG_ERROR,
                 u"Table = " + t.Name(), -1, false);
    return r;
  }
  return CheckTableIntegrity(t);
}

eObjectError CheckTableIntegrity(TDBLiteTable& t) {
  TDBLiteMap& m = t.Map();
  TDataHeader h = m.DataHeader();
  const uint64_t size = uint64_t(m.MappedSize);
  const RowId first = h.FirstRow(), last = h.LastRow(), search = h.SearchRow();
  if (last < first)
    return IntegrityFailure(t, __LINE__, u"DBLite integrity error: First row > Last row.");
  if (first > size)
    return IntegrityFailure(t, __LINE__, u"DBLite integrity error: First row out of DB file.");
  if (last > size)
    return IntegrityFailure(t, __LINE__, u"DBLite integrity error: Last row out of DB file.");
  if (search > last)
    return IntegrityFailure(t, __LINE__, u"DBLite integrity error: Search row > Last row.");
  // LockExclusive shows 'W' in this byte, so a file whose last use ended during a change is
  // refused here.
  if (h.Status() != kStatusRead)
    return IntegrityFailure(t, __LINE__,
                            u"DBLite integrity error: ReadWrite flag set to Write! Expected Read.");

  static const char16_t kRowError[] = u"DBLite integrity error: row integrity error.";
  // Without a first row there is no row for the last and search positions to name.
  if (first == 0 && (last != 0 || search != 0)) return IntegrityFailure(t, __LINE__, kRowError);
  uint64_t live = 0;
  if (first != 0) {
    const uint32_t V = uint32_t(m.ViewSize);
    // RowAt maps the view that holds the position, so the view number is tested first. With views
    // of 65536 bytes and a ViewCount of 2, position 131072 gives view 2 and is refused.
    if (first / V >= uint64_t(m.ViewCount) || first + kRowHeaderSize > size)
      return IntegrityFailure(t, __LINE__, kRowError);
    uint8_t* row = m.RowAt(first);
    TDBLiteThreadView* v = m.CallerView();
    if (uint64_t(row - v->Address) + kRowHeaderSize > v->Size)
      return IntegrityFailure(t, __LINE__, kRowError);
    if (RowPrev(row) != 0)
      return IntegrityFailure(t, __LINE__,
                              u"DBLite integrity error: uiPrevRowOff should de 0 for 1st row.");
    const uint32_t minData = uint32_t(t.MinRowLength()) - kRowHeaderSize;
    TDBLiteIndexRows* gather = t.GatheredIndexRows();
    RowId prevId = first;
    // The last and search positions are followed later without a check of their own: they
    // must be rows met on the walk, the last one ending it.
    bool searchMet = search == 0;
    bool lastMet = false;
    // NextRow maps each next view into this same record.
    while (row) {
      if (lastMet) return IntegrityFailure(t, __LINE__, kRowError);  // a row after the last one
      // Every bound is tested before the bytes it guards are read.
      const int64_t pos = row - v->Address;
      if (pos < 0 || pos >= int64_t(v->Size)) return IntegrityFailure(t, __LINE__, kRowError);
      const RowId id = RowId(v->Offset + pos);
      if (id > size) return IntegrityFailure(t, __LINE__, kRowError);
      if (uint64_t(pos) + kRowHeaderSize > v->Size) return IntegrityFailure(t, __LINE__, kRowError);
      const uint32_t len = RowDataLen(row);
      // Summed in 64 bits so that it cannot wrap. A row must end inside its own view as well as
      // inside the file.
      const uint64_t end = uint64_t(pos) + kRowHeaderSize + len;
      if (end > v->Size || id + kRowHeaderSize + len > size)
        return IntegrityFailure(t, __LINE__, kRowError);
      const uint8_t kind = RowKind(row);
      if (kind != kRowLive && kind != kRowFree) return IntegrityFailure(t, __LINE__, kRowError);
      const uint16_t next = RowNext(row);
      // The link is a distance from the start of this row. For a row of 40 bytes, 48 leaves 8
      // bytes of slack, while 32 would land inside the row. A nonzero link thus always leads
      // forward, and the walk cannot circle within a view.
      if (next != 0 && next < RowLength(row)) return IntegrityFailure(t, __LINE__, kRowError);
      const uint16_t prev = RowPrev(row);
      // The back link is a distance too: at id 1000 a value of 40 requires the row before to be
      // 960. Zero is accepted without a comparison.
      if (prev != 0 && id - prev != prevId)
        return IntegrityFailure(t, __LINE__, u"DBLite integrity error: back link error.");
      // A live row holds at least its fixed fields, and its variable fields end inside it.
      if (kind == kRowLive && (len < minData || !FieldsFit(t, row, len)))
        return IntegrityFailure(t, __LINE__, kRowError);
      // OpenTable runs this check only on a table that was closed, so a holder found here was
      // stored during an earlier opening. It is cleared in the mapped row and not treated as
      // damage.
      if (RowLockHolder(row) != 0) {
        SetRowLockHolder(row, 0);
        LogIfPresent(kSrc, __LINE__, u"CheckTableIntegrity", u"Row unlocked opening table.",
                     LOG_WARNING, u"Table: " + t.Name() + u"RowId=0x" + IntToHex(uint32_t(id), 1),
                     -1, false);
      }
      // Free rows stay on the chain and pass the link checks, but are neither counted nor indexed.
      if (kind == kRowLive) {
        ++live;
        if (gather) gather->Add(row, id);
      }
      searchMet = searchMet || id == search;
      lastMet = id == last;
      prevId = id;
      // A zero link ends the chain within this view; NextRow then goes on to the next view, or
      // returns null and ends the walk.
      row = next ? row + next : m.NextRow(row, true);
    }
    if (!lastMet || !searchMet) return IntegrityFailure(t, __LINE__, kRowError);
  }
  if (live != h.RowCount())
    return IntegrityFailure(t, __LINE__, u"DBLite integrity error: mismatch row count.");
  return ObjectOk;
}

bool CloseTable(TDBLiteTable& t) {
  std::lock_guard<platform::TCriticalSection> guard(t.OpenCloseMutex());
  if (t.State == TableClosed) return true;
  t.State = TableBusy;
  try {
    // Must come before the exclusive lock, because RegisterThread takes the table lock itself.
    t.RegisterThread();
    // Threads that leave the table meanwhile look at its head: unmap it under the exclusive
    // lock, with the status byte back at 'R' in the file.
    TDBLiteExclusive x(t);
    try {
      TDataHeader h = t.Map().DataHeader();
      const RowId last = h.LastRow();
      // The file is cut back to the end of its last row: a last row at 5000 with length 120 gives
      // 5120. An empty table keeps just the bytes before BeginRows.
      int64_t end = BeginRows;
      if (last != 0) end = int64_t(last + RowLength(t.RowAt(last)));
      // Has to precede the unmapping, after which the header can no longer be reached.
      h.SetStatus(kStatusRead);
      t.Map().CloseTableMap(end);
    } catch (...) {
      // The failure may have come before or after the head was unmapped, so the status byte is
      // restored only while it is still reachable. The rethrow releases the table lock and lets
      // the outer handlers log.
      if (t.Map().HeadMapped()) t.Map().DataHeader().SetStatus(kStatusRead);
      CloseMapQuietly(t);
      throw;
    }
  } catch (const ExceptionEx& e) {
    LogCaught(e);
  } catch (const std::exception& e) {
    LogCaughtStd(__LINE__, u"CloseTable", e);
  }
  if (!t.StopFlag.load()) t.FreeIndexes();
  t.State = TableClosed;
  // False says only that the table was not closed on entry; a caught failure is logged and the
  // state still becomes closed.
  return false;
}

int32_t ClearTable(TDBLiteTable& t) {
  std::lock_guard<platform::TCriticalSection> guard(t.OpenCloseMutex());
  if (t.State != TableLevel2) return 1;
  t.State = TableBusy;
  {
    // Other threads may hold views of the table: empty it under its exclusive lock.
    TDBLiteExclusive x(t);
    t.WriteEmptyHeaders();
    // The fresh headers carry the read status that a newly created file needs, but the exclusive
    // lock is still held here, so the write status is put back.
    t.Map().DataHeader().SetStatus(kStatusWrite);
    // The old indexes refer to rows that are gone. Level 2 needs indexes for key lookups, so they
    // are rebuilt over the empty chain.
    t.FreeIndexes();
    t.BuildIndexes();
  }
  t.State = TableLevel2;
  return 0;
}

// The leading :: selects the free function; without it the name would find this member, which
// takes no argument.
bool TDBLiteTable::CloseTable() { return ::CloseTable(*this); }
int32_t TDBLiteTable::ClearTable() { return ::ClearTable(*this); }
