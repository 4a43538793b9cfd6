// System functions looked up once at start; each wrapper answers a fixed value when the
// system lacks the function.
#pragma once
#include <cstdint>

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

// The table written once by LoadDynamicApis; a null function is a missing one.
struct TDynApis {
  bool Shcore = false, Psapi = false, Kernel32 = false, Iphlpapi = false, Propsys = false;
  int32_t (*GetScaleFactorForDevice)(int32_t device) = nullptr;
  bool (*GetProcessMemoryInfo)(PROCESS_MEMORY_COUNTERS_EX* counters, uint32_t size) = nullptr;
  bool (*GetPerformanceInfo)(PERFORMANCE_INFORMATION* info, uint32_t size) = nullptr;
  bool (*GetLogicalProcessorInformation)(SYSTEM_LOGICAL_PROCESSOR_INFORMATION* buffer, uint32_t* length) = nullptr;
  bool (*GetFirmwareType)(uint32_t* type) = nullptr;
  uint32_t (*GetAdaptersAddresses)(uint32_t family, uint32_t flags, void* reserved, void* buffer,
                                   uint32_t* length) = nullptr;
  int32_t (*PropVariantToDoubleVector)(const void* propvar, double* values, uint32_t count,
                                       uint32_t* fetched) = nullptr;
  int32_t (*PropVariantGetStringElem)(const void* propvar, uint32_t index, char16_t** value) = nullptr;
};
extern TDynApis DynApis;

// Looks up every function once; runs as a static initialiser before the program's main code.
void LoadDynamicApis();

constexpr int32_t DYN_E_FAIL = static_cast<int32_t>(0x80004005u);

// The primary display's scale factor in percent; 0 when missing.
int32_t DynGetScaleFactorForDevice();
// 0 on success, else the system error; -1 when missing.
int32_t DynGetProcessMemoryInfo(PROCESS_MEMORY_COUNTERS_EX& counters);
int32_t DynGetPerformanceInfo(PERFORMANCE_INFORMATION& info);
// Grows the caller's malloc'ed buffer (null with length 0 to start) until the records fit.
int32_t DynGetLogicalProcessorInformation(SYSTEM_LOGICAL_PROCESSOR_INFORMATION*& buffer, uint32_t& length);
// The firmware type (1 BIOS, 2 UEFI); 0 when the call fails; -1 when missing.
int32_t DynGetFirmwareType();
// The adapter list in a malloc'ed buffer the caller frees; 8 without memory; -1 when missing.
int32_t DynGetAdaptersAddresses(uint32_t family, uint32_t flags, void* reserved, void*& buffer);
// E_FAIL when missing.
int32_t DynPropVariantToDoubleVector(const void* propvar, double* values, uint32_t count, uint32_t* fetched);
int32_t DynPropVariantGetStringElem(const void* propvar, uint32_t index, char16_t** value);
