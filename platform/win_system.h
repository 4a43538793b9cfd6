// The system's answers in the records and with the outcomes of the Windows calls the program
// was designed on (process memory, system performance, logical processors, firmware type),
// read from /proc and /sys. foundation/DynApi puts them in its table of system functions.
#pragma once
#include <cstdint>

namespace platform {

// Process memory counters, in the layout of the extended record (80 bytes).
struct PROCESS_MEMORY_COUNTERS_EX {
  uint32_t cb;
  uint32_t PageFaultCount;
  uint64_t PeakWorkingSetSize;
  uint64_t WorkingSetSize;
  uint64_t QuotaPeakPagedPoolUsage;
  uint64_t QuotaPagedPoolUsage;
  uint64_t QuotaPeakNonPagedPoolUsage;
  uint64_t QuotaNonPagedPoolUsage;
  uint64_t PagefileUsage;
  uint64_t PeakPagefileUsage;
  uint64_t PrivateUsage;
};
static_assert(sizeof(PROCESS_MEMORY_COUNTERS_EX) == 80);

// System performance information (104 bytes); the commit, physical and kernel values are pages.
struct PERFORMANCE_INFORMATION {
  uint32_t cb;
  uint64_t CommitTotal;
  uint64_t CommitLimit;
  uint64_t CommitPeak;
  uint64_t PhysicalTotal;
  uint64_t PhysicalAvailable;
  uint64_t SystemCache;
  uint64_t KernelTotal;
  uint64_t KernelPaged;
  uint64_t KernelNonpaged;
  uint64_t PageSize;
  uint32_t HandleCount;
  uint32_t ProcessCount;
  uint32_t ThreadCount;
};
static_assert(sizeof(PERFORMANCE_INFORMATION) == 104);

enum LOGICAL_PROCESSOR_RELATIONSHIP : int32_t {
  RelationProcessorCore = 0,
  RelationNumaNode = 1,
  RelationCache = 2,
  RelationProcessorPackage = 3,
};
enum PROCESSOR_CACHE_TYPE : int32_t { CacheUnified = 0, CacheInstruction = 1, CacheData = 2, CacheTrace = 3 };

struct CACHE_DESCRIPTOR {
  uint8_t Level;
  uint8_t Associativity;
  uint16_t LineSize;
  uint32_t Size;
  PROCESSOR_CACHE_TYPE Type;
};

// One record of the logical processor information (32 bytes).
struct SYSTEM_LOGICAL_PROCESSOR_INFORMATION {
  uint64_t ProcessorMask;
  LOGICAL_PROCESSOR_RELATIONSHIP Relationship;
  union {
    struct {
      uint8_t Flags;  // 1 when the core runs more than one logical processor
    } ProcessorCore;
    struct {
      uint32_t NodeNumber;
    } NumaNode;
    CACHE_DESCRIPTOR Cache;
    uint64_t Reserved[2];
  };
};
static_assert(sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION) == 32);

// False with the last error when the record is too small or the system cannot be read.
bool GetProcessMemoryInfo(PROCESS_MEMORY_COUNTERS_EX* counters, uint32_t size);
bool GetPerformanceInfo(PERFORMANCE_INFORMATION* info, uint32_t size);
// One record per core, NUMA node, cache and package. With a buffer too small (or none) *length
// becomes the size needed and the last error ERROR_INSUFFICIENT_BUFFER.
bool GetLogicalProcessorInformation(SYSTEM_LOGICAL_PROCESSOR_INFORMATION* buffer, uint32_t* length);
// 1 BIOS, 2 UEFI.
bool GetFirmwareType(uint32_t* type);

}  // namespace platform
