// Diagnosis aid: records where memory blocks, objects and handles were acquired and reports
// double releases, unknown releases and double recordings to the log.
#pragma once
#include <cstdint>
#include <map>
#include "platform/sync.h"
#include "platform/text.h"

class TMemLeak {
 public:
  struct TEntry {
    uint64_t Key = 0;
    AnsiString File;
    int32_t Line = 0;
    uint32_t ThreadId = 0;
  };

  void New(const void* address, const char* file, int32_t line);
  void Delete(const void* address, const char* file);
  void Constructor(const void* object, const char* file, int32_t line);
  void Destructor(const void* object);
  void AddHandle(uint64_t handle, const char* file, int32_t line);
  void CloseHandle(uint64_t handle);
  bool IsEmpty();
  // The result text, "Memory Leak OFF"; with `toLog` also written to the log at level Error.
  UnicodeString Dump(bool toLog);

  // Counters: allocations added, removed, objects added, removed, handles added, removed.
  int32_t Count(int index);

 private:
  platform::TCriticalSection lock_;
  std::map<uint64_t, TEntry> allocations_;
  std::map<uint64_t, TEntry> objects_;
  std::map<uint64_t, TEntry> handles_;
  int32_t counters_[6] = {0, 0, 0, 0, 0, 0};
};

// The process's one tracker.
extern TMemLeak MemLeak;
