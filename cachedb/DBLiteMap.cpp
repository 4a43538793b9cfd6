// The mapping layer of a table: the file, its mapping, the head view and one view per thread.
#include <atomic>
#include <stdexcept>

#include "cachedb/DBLite.h"
#include "foundation/ExceptionEx.h"
#include "foundation/Logs.h"
#include "platform/errors.h"
#include "platform/thread.h"

namespace {

const char16_t kSrc[] = u"DBLite";

// Callers rely on this never returning: after a failed test they have no return of their own. They
// pass their own __LINE__, since one taken here would always give this function's line.
[[noreturn]] void Fail(int line, const char16_t* op, const char16_t* message,
                       const UnicodeString& detail, int32_t code) {
  throw ExceptionEx(kSrc, line, op, message, LOG_ERROR, detail, code);
}

int32_t SysError() { return int32_t(platform::GetLastError()); }

// The detail of a failure right after a failed platform call: the given one (the table's file
// name when none is given), followed by what the system said when the call was a system call.
UnicodeString Detail(const UnicodeString& fileName, const UnicodeString& given = {}) {
  // The cause belongs to the last platform call, so this must run before another one. With file
  // name T and cause X the result is "T; X", without a cause just "T".
  UnicodeString d = given.empty() ? fileName : given;
  const UnicodeString cause = platform::LastErrorCause();
  if (!cause.empty()) d += u"; " + cause;
  return d;
}

}  // namespace

TDBLiteMap::TDBLiteMap(const UnicodeString& fileName, int32_t headSize)
    : FileName(fileName), HeadSize(headSize) {}

// The thread records die here, so no other thread may still be using the table or a record
// obtained from AddThreadView.
TDBLiteMap::~TDBLiteMap() {
  viewsGuard_.AcquireExclusive();
  for (auto& e : views_) e.second->View.Unmap();
  views_.clear();
  viewsGuard_.ReleaseExclusive();
  try {
    // CloseTableMap reports failure by exception, and one leaving a destructor would end the
    // process, so it is dropped. The -1 keeps the file's size.
    CloseTableMap(-1);
  } catch (...) {
  }
}

dbl::TDataHeader TDBLiteMap::DataHeader() const {
  if (!head_.IsMapped())
    Fail(__LINE__, u"DataHeader", u"DBlite error: Table is not mapped.", FileName, -1);
  return dbl::TDataHeader(head_.Data() + dbl::kFileHeaderSize);
}

// Maps only the head. ViewSize, ViewCount and LastViewSize are computed in MapAll, which
// OpenTableMap calls, and no thread view is added here either.
void TDBLiteMap::CreateTableMap(int64_t size) {
  if (!file_.Open(FileName, platform::FileAccess::ReadWrite, platform::FileShare::None,
                  platform::FileDisposition::CreateAlways))
    Fail(__LINE__, u"CreateTableMap", u"Error creating table (CreateFile)", Detail(FileName), SysError());
  MappedSize = size;
  if (!mapping_.Create(file_, platform::PageProtection::ReadWrite, uint64_t(size))) {
    // Code and detail are taken before the closing calls, which could replace the last error with
    // their own.
    const int32_t code = SysError();
    const UnicodeString detail = Detail(FileName);
    file_.Close();
    Fail(__LINE__, u"CreateTableMap", u"Error creating table (CreateFileMapping)", detail, code);
  }
  if (!head_.Map(mapping_, platform::ViewAccess::ReadWrite, 0, size_t(HeadSize))) {
    const int32_t code = SysError();
    const UnicodeString detail = Detail(FileName);
    mapping_.Close();
    file_.Close();
    Fail(__LINE__, u"CreateTableMap", u"Error creating table (MapViewOfFile)", detail, code);
  }
}

// A process that held the file and was just killed may keep its lock for a short while after
// it is gone: a file found locked is tried again for up to a second before the open fails.
void TDBLiteMap::OpenFileWaiting() {
  const uint64_t start = platform::GetTickCount64();
  bool waited = false;
  for (;;) {
    if (file_.Open(FileName, platform::FileAccess::ReadWrite, platform::FileShare::None,
                   platform::FileDisposition::OpenExisting))
      break;
    const int32_t code = SysError();
    const UnicodeString detail = Detail(FileName);  // before any log write clears the cause
    const uint64_t elapsed = platform::GetTickCount64() - start;
    // Only a sharing violation is worth waiting for; with any other error the open fails at once.
    // The elapsed time is tested after each failed attempt, so at least one attempt is always
    // made.
    if (code != int32_t(platform::ERROR_SHARING_VIOLATION) || elapsed >= kLockedFileWaitMs) {
      if (waited)
        LogIfPresent(kSrc, __LINE__, u"OpenTableMap", u"DBlite: Table file still locked after wait.",
                     LOG_WARNING, u"File=" + FileName + u" Waited=" + UIntToStr(elapsed) + u" ms",
                     -1, false);
      Fail(__LINE__, u"OpenTableMap", u"DBlite error: Cannot open DB file.", detail, code);
    }
    if (!waited)
      LogIfPresent(kSrc, __LINE__, u"OpenTableMap", u"DBlite: Table file locked, waiting.",
                   LOG_INFO, u"File=" + FileName, -1, false);
    waited = true;
    platform::Sleep(kLockedFileRetryMs);
  }
  if (waited)
    LogIfPresent(kSrc, __LINE__, u"OpenTableMap", u"DBlite: Table file free after wait.", LOG_INFO,
                 u"File=" + FileName + u" Waited=" +
                     UIntToStr(platform::GetTickCount64() - start) + u" ms",
                 -1, false);
}

// A size of 0 maps the file at its present length. Any other value replaces that length in
// MappedSize, with a warning only when it cuts off the end of the file.
void TDBLiteMap::OpenTableMap(int64_t size) {
  OpenFileWaiting();
  MappedSize = file_.Size();
  if (size != 0) {
    if (MappedSize > size)
      LogIfPresent(kSrc, __LINE__, u"OpenTableMap",
                   u"DBlite warning: Table mapped with smaller size than real file size!!",
                   LOG_WARNING, FileName, -1, false);
    MappedSize = size;
  }
  if (!mapping_.Create(file_, platform::PageProtection::ReadWrite, uint64_t(MappedSize))) {
    const int32_t code = SysError();
    const UnicodeString detail = Detail(FileName, u"File=" + FileName);
    file_.Close();
    MappedSize = 0;
    Fail(__LINE__, u"OpenTableMap", u"Error Opening table (CreateFileMapping)", detail, code);
  }
  // Registers the opening thread alone. Every other thread needs its own AddThreadView before it
  // asks for rows, or CallerView throws.
  AddThreadView(0);
  MapAll();
}

// Cuts the file into equal views, the last one taking the rest. With a granularity of 65536 a view
// has 655360 bytes, so a file of 1500000 bytes gives ViewCount 3 and LastViewSize 1500000 - 2 *
// 655360 = 189280. An exact multiple gives a full last view.
void TDBLiteMap::MapAll() {
  if (!head_.Map(mapping_, platform::ViewAccess::ReadWrite, 0, size_t(HeadSize)))
    Fail(__LINE__, u"MapAll", u"Map Error", Detail(FileName), -1);
  ViewSize = int32_t(10 * platform::AllocationGranularity);
  ViewCount = int32_t((MappedSize + ViewSize - 1) / ViewSize);
  LastViewSize = int32_t(MappedSize - int64_t(ViewCount - 1) * ViewSize);
}

// Takes everything down in dependency order: views first, then the mapping, then the file. The
// system refuses to shorten a file that is still mapped, so SetSize has to come after both. Row
// pointers handed out before become invalid. A second call finds nothing open and returns early.
void TDBLiteMap::CloseTableMap(int64_t newSize) {
  head_.Unmap();
  viewsGuard_.AcquireExclusive();
  // The records stay in the map with a null Address, so threads remain registered and MapView
  // fills their records again after a reopen.
  for (auto& e : views_) {
    e.second->View.Unmap();
    e.second->Address = nullptr;
  }
  viewsGuard_.ReleaseExclusive();
  {
    platform::TCriticalSectionLock g(wholeGuard_);
    // The published pointer is cleared before the unmapping, so that WholeFile maps anew next time
    // instead of returning a dead address.
    wholeData_.store(nullptr, std::memory_order_relaxed);
    whole_.Unmap();
  }
  if (mapping_.IsOpen() && !mapping_.Close())
    Fail(__LINE__, u"CloseTableMap", u"CloseHandle error", Detail(FileName, u"hMapFile " + FileName), SysError());
  if (!file_.IsOpen()) return;
  if (newSize != -1 && !file_.SetSize(newSize))
    Fail(__LINE__, u"CloseTableMap", u"SetEndOfFile error", Detail(FileName), SysError());
  if (!file_.Close())
    Fail(__LINE__, u"CloseTableMap", u"CloseHandle error", Detail(FileName, u"hFile " + FileName), SysError());
  MappedSize = 0;
}

// The record is used after the lock is released. That works because it sits on the heap behind a
// unique_ptr: threads added meanwhile may rearrange the map but don't move it. It lives until its
// thread is removed or the table map is destroyed.
TDBLiteThreadView* TDBLiteMap::CallerView() const {
  const uint32_t id = platform::GetCurrentThreadId();
  viewsGuard_.AcquireShared();
  auto it = views_.find(id);
  TDBLiteThreadView* v = it == views_.end() ? nullptr : it->second.get();
  viewsGuard_.ReleaseShared();
  if (!v) throw std::out_of_range("map::at:  key not found");
  return v;
}

bool TDBLiteMap::HasThreadView(uint32_t thread) const {
  if (thread == 0) thread = platform::GetCurrentThreadId();
  viewsGuard_.AcquireShared();
  bool found = views_.count(thread) != 0;
  viewsGuard_.ReleaseShared();
  return found;
}

size_t TDBLiteMap::ThreadViewCount() const {
  viewsGuard_.AcquireShared();
  size_t n = views_.size();
  viewsGuard_.ReleaseShared();
  return n;
}

// When the last row lies before this view, or the table has no rows, the view's first position
// gets a free row header with zero links and length. A reader then finds an empty row there
// instead of leftover bytes. With Offset 655360, a last row of 600000 causes the write and one of
// 700000 does not.
void TDBLiteMap::WriteEmptyHeaderIfBeyond(TDBLiteThreadView* v) {
  // Several readers may do this at once on the same view; they write the same bytes, so the
  // stores are atomic (the row header at a view's first row position is 16-byte aligned).
  const RowId last = DataHeader().LastRow();
  if (last != 0 && last >= RowId(v->Offset)) return;
  uint8_t* r = FirstRowPosition(v);
  std::atomic_ref<uint8_t>(r[dbl::rh::Kind]).store(dbl::kRowFree, std::memory_order_relaxed);
  std::atomic_ref<uint16_t>(*reinterpret_cast<uint16_t*>(r + dbl::rh::Prev))
      .store(0, std::memory_order_relaxed);
  std::atomic_ref<uint16_t>(*reinterpret_cast<uint16_t*>(r + dbl::rh::Next))
      .store(0, std::memory_order_relaxed);
  std::atomic_ref<uint16_t>(*reinterpret_cast<uint16_t*>(r + dbl::rh::Len))
      .store(0, std::memory_order_relaxed);
}

// Maps the file once, on first use, for all threads. The acquire load pairs with the release store
// below, so a thread that sees the pointer also sees the finished mapping. The second test under
// the lock stops two threads that both found null from mapping twice.
uint8_t* TDBLiteMap::WholeFile() {
  if (uint8_t* d = wholeData_.load(std::memory_order_acquire)) return d;
  platform::TCriticalSectionLock g(wholeGuard_);
  if (uint8_t* d = wholeData_.load(std::memory_order_relaxed)) return d;
  if (!whole_.Map(mapping_, platform::ViewAccess::ReadWrite, 0, size_t(MappedSize)))
    Fail(__LINE__, u"MapView", u"Error mapping allocation", Detail(FileName), -1);
  wholeData_.store(whole_.Data(), std::memory_order_release);
  return whole_.Data();
}

// Points a record, the caller's own when none is given, at view n. Asking for the view it already
// has returns at once, the usual case when walking neighbouring rows.
TDBLiteThreadView* TDBLiteMap::MapView(uint32_t n, TDBLiteThreadView* record) {
  if (!mapping_.IsOpen() || !head_.IsMapped())
    Fail(__LINE__, u"MapView", u"DBlite error: Table is not mapped.", FileName, -1);
  if (!record) record = CallerView();
  if (record->Address) {
    if (record->ViewNumber == n) return record;
    // Address is null from here until the new view is set, so a failure in between leaves the
    // record without a view rather than with a wrong one.
    UnmapView(record);
  }
  if (n >= uint32_t(ViewCount)) Fail(__LINE__, u"MapView", u"Error mapping allocation", FileName, -1);
  const uint32_t size = ViewSizeOf(n);
  const int64_t offset = int64_t(n) * ViewSize;
  // A thread's view is a window on the whole file's mapping: moving it costs no system call
  // (a lookup that jumps between views would otherwise unmap and map once per row).
  uint8_t* whole = WholeFile();
  record->ViewNumber = n;
  record->Offset = offset;
  record->Size = size;
  record->Address = whole + offset;
  WriteEmptyHeaderIfBeyond(record);
  return record;
}

// Address points into the shared whole-file mapping, so clearing it is enough to leave a view. The
// record's own View is released only if it is mapped.
void TDBLiteMap::UnmapView(TDBLiteThreadView* record) {
  record->Address = nullptr;
  if (record->View.IsMapped() && !record->View.Unmap())
    Fail(__LINE__, u"UnmapView", u"UnmapViewOfFile error", Detail(FileName), SysError());
}

// Turns a row id, which is a byte offset in the file, into an address. With ViewSize 655360, row
// 700000 lies in view 1 at 700000 - 655360 = 44640. Id 0 means no row and gives null. The call may
// move the calling thread's record to another view.
uint8_t* TDBLiteMap::RowAt(RowId r) {
  if (r == 0) return nullptr;
  if (ViewSize <= 0 || MappedSize <= 0)
    Fail(__LINE__, u"MapView", u"DBlite error: Table is not mapped.", FileName, -1);
  // The sum is made in 64 bits so that an id near the top of its range cannot wrap round and pass
  // the test.
  if (int64_t(r) + int64_t(dbl::kRowHeaderSize) > MappedSize)
    Fail(__LINE__, u"MapView", u"DBlite error: Row out of table file.", FileName, -1);
  // A row header never straddles the end of a view.
  const uint32_t n = uint32_t(r / uint32_t(ViewSize));
  if (n >= uint32_t(ViewCount) || r % uint32_t(ViewSize) + dbl::kRowHeaderSize > ViewSizeOf(n))
    Fail(__LINE__, u"MapView", u"DBlite error: Row out of table file.", FileName, -1);
  TDBLiteThreadView* v = MapView(n);
  return v->Address + (int64_t(r) - v->Offset);
}

// The reverse of RowAt: Address minus Offset is the start of the mapping, so the distance from
// there is the id. The calling thread's record must have a view at this moment.
RowId TDBLiteMap::RowIdOf(const uint8_t* row) const {
  if (!row) return 0;
  TDBLiteThreadView* v = CallerView();
  return RowId(row - v->Address + v->Offset);
}

// Follows the link inside a view; a link of 0 marks the view's last row. With cross set, the walk
// goes on at the start of the next view, unless this was the table's last row or the last view.
// The row must lie in the caller's current view, because the next view's number is counted from
// there.
uint8_t* TDBLiteMap::NextRow(uint8_t* row, bool cross) {
  const uint16_t next = dbl::RowNext(row);
  if (next) return row + next;
  TDBLiteThreadView* v = CallerView();
  const RowId id = RowId(row - v->Address + v->Offset);
  if (!cross || id == DataHeader().LastRow()) return nullptr;
  if (v->ViewNumber + 1 >= uint32_t(ViewCount)) return nullptr;
  MapView(v->ViewNumber + 1, v);
  return v->Address;
}

// Adding a thread twice is harmless: the existing record is returned with its view intact. Thread
// 0 stands for the caller.
TDBLiteThreadView* TDBLiteMap::AddThreadView(uint32_t thread) {
  if (thread == 0) thread = platform::GetCurrentThreadId();
  viewsGuard_.AcquireExclusive();
  auto& slot = views_[thread];
  if (!slot) slot = std::make_unique<TDBLiteThreadView>();
  TDBLiteThreadView* v = slot.get();
  viewsGuard_.ReleaseExclusive();
  return v;
}

// Returns 0 when the record is gone, and 1 when the thread had none or its view could not be
// unmapped. In the latter case the record stays registered, with a null Address.
int TDBLiteMap::RemoveThreadView(uint32_t thread) {
  if (thread == 0) thread = platform::GetCurrentThreadId();
  viewsGuard_.AcquireExclusive();
  auto it = views_.find(thread);
  int result = 1;
  if (it != views_.end()) {
    TDBLiteThreadView* v = it->second.get();
    bool ok = true;
    if (v->Address) {
      v->Address = nullptr;
      ok = !v->View.IsMapped() || v->View.Unmap();
    }
    if (ok) {
      views_.erase(it);
      result = 0;
    }
  }
  viewsGuard_.ReleaseExclusive();
  return result;
}
