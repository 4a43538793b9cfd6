/*
 * Keeps three maps, for memory blocks, objects and handles, each keyed by address or handle value
 * and holding where the item was acquired. An acquiring call inserts an entry and the matching
 * releasing call erases it, so whatever remains has not been released. An insert that finds the
 * key taken, or an erase that finds nothing, is reported to the log. One lock guards the maps and
 * the counters, and it is released before the log is written.
 */
#include "foundation/MemLeak.h"
#include <mutex>
#include "foundation/ExceptionEx.h"
#include "foundation/Logs.h"
#include "platform/thread.h"

TMemLeak MemLeak;

namespace {

// Pointers are widened to 64 bits so that addresses and handles can share one entry type.
uint64_t KeyOf(const void* p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }

UnicodeString PtrText(const AnsiString& file, int32_t line, uint64_t address, uint32_t thread) {
  return platform::AnsiToUnicode(file) + u"-L" + IntToStr(line) + u" ptr=0x" + IntToHex(address, 8) +
         u" ThreadId=0x" + IntToHex(thread, 8);
}

UnicodeString PtrText(const TMemLeak::TEntry& e) { return PtrText(e.File, e.Line, e.Key, e.ThreadId); }

UnicodeString HandleText(const TMemLeak::TEntry& e) {
  return platform::AnsiToUnicode(e.File) + u"-L" + IntToStr(e.Line) + u" 0x" + IntToHex(e.Key, 0);
}

// The line comes from the caller's __LINE__, so the log entry points at the check that failed and
// not at this helper.
void Report(int32_t line, const UnicodeString& operation, const UnicodeString& description, const UnicodeString& dump) {
  LogIfPresent(SourceFileName(__FILE__), line, operation, description, LOG_ERROR, dump, -1, false);
}

// Runs before the lock is taken, which keeps the locked section short. A null file name becomes an
// empty text.
TMemLeak::TEntry MakeEntry(uint64_t key, const char* file, int32_t line) {
  TMemLeak::TEntry e;
  e.Key = key;
  e.File = file ? file : "";
  e.Line = line;
  e.ThreadId = platform::GetCurrentThreadId();
  return e;
}

}  // namespace

// A null address is reported and neither stored nor counted. For a duplicate the first entry stays
// in the map and the new one is dropped, though the counter still rises.
void TMemLeak::New(const void* address, const char* file, int32_t line) {
  if (!address) {
    Report(__LINE__, u"New", u"MEMORY LEAK: adding NULL address!!!",
           PtrText(file ? file : "", line, 0, platform::GetCurrentThreadId()));
    return;
  }
  TEntry fresh = MakeEntry(KeyOf(address), file, line);
  UnicodeString problem;
  {
    std::lock_guard<platform::TCriticalSection> g(lock_);
    ++counters_[0];
    auto [it, inserted] = allocations_.emplace(fresh.Key, fresh);
    // The old entry belongs to the map, so its text must be built while the lock is held; another
    // thread could erase it afterwards.
    if (!inserted) problem = u" New=" + PtrText(fresh) + u" Old=" + PtrText(it->second);
  }
  if (!problem.empty()) Report(__LINE__, u"New", u"MEMORY LEAK: address already added!!!", problem);
}

// The counter also rises for an unknown address, so it counts calls with a non-null address and
// not successful removals.
void TMemLeak::Delete(const void* address, const char* /*file*/) {
  if (!address) {
    Report(__LINE__, u"Delete", u"MEMORY LEAK: deletting NULL address!!!", PtrText("", -1, 0, 0));
    return;
  }
  bool found;
  {
    std::lock_guard<platform::TCriticalSection> g(lock_);
    ++counters_[1];
    found = allocations_.erase(KeyOf(address)) != 0;
  }
  if (!found) Report(__LINE__, u"Delete", u"MEMORY LEAK: delete not found", u"0x" + IntToHex(KeyOf(address), 8));
}

// Objects have a map of their own, because an object can share its address with the block recorded
// by New. In one map the two would collide.
void TMemLeak::Constructor(const void* object, const char* file, int32_t line) {
  TEntry fresh = MakeEntry(KeyOf(object), file, line);
  bool inserted;
  {
    std::lock_guard<platform::TCriticalSection> g(lock_);
    ++counters_[2];
    inserted = objects_.emplace(fresh.Key, fresh).second;
  }
  if (!inserted) Report(__LINE__, u"Constructor", u"MEMORY LEAK: object already added!!!", PtrText(fresh));
}

void TMemLeak::Destructor(const void* object) {
  bool found;
  {
    std::lock_guard<platform::TCriticalSection> g(lock_);
    ++counters_[3];
    found = objects_.erase(KeyOf(object)) != 0;
  }
  if (!found) Report(__LINE__, u"Destructor", u"MEMORY LEAK: Object not found", u"0x" + IntToHex(KeyOf(object), 8));
}

void TMemLeak::AddHandle(uint64_t handle, const char* file, int32_t line) {
  TEntry fresh = MakeEntry(handle, file, line);
  bool inserted;
  {
    std::lock_guard<platform::TCriticalSection> g(lock_);
    ++counters_[4];
    inserted = handles_.emplace(handle, fresh).second;
  }
  if (!inserted) Report(__LINE__, u"AddHandle", u"MEMORY LEAK: Handle already added!!!", HandleText(fresh));
}

// Handle values are recorded as they come, zero included; a second close of the same value finds
// no entry and is reported.
void TMemLeak::CloseHandle(uint64_t handle) {
  bool found;
  {
    std::lock_guard<platform::TCriticalSection> g(lock_);
    ++counters_[5];
    found = handles_.erase(handle) != 0;
  }
  if (!found) Report(__LINE__, u"CloseHandle", u"MEMORY LEAK: Handle not found", UIntToStr(handle));
}

// The three maps are read under one lock, so the answer describes a single moment.
bool TMemLeak::IsEmpty() {
  std::lock_guard<platform::TCriticalSection> g(lock_);
  return allocations_.empty() && objects_.empty() && handles_.empty();
}

UnicodeString TMemLeak::Dump(bool toLog) {
  const UnicodeString result = u"Memory Leak OFF";
  if (toLog && Logs) Logs->Log(ZSRC, u"Dump", u"MEMORY LEAK: result:", LOG_ERROR, result, -1, false);
  return result;
}

// An index outside 0 to 5 gives 0 instead of reading past the array.
int32_t TMemLeak::Count(int index) {
  std::lock_guard<platform::TCriticalSection> g(lock_);
  return index >= 0 && index < 6 ? counters_[index] : 0;
}
