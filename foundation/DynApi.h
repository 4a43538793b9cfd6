// System functions looked up once at start; each wrapper answers a fixed value when the
// system lacks the function.
#pragma once
#include <cstdint>

#include "platform/errors.h"
#include "platform/win_system.h"

using platform::CACHE_DESCRIPTOR;
using platform::LOGICAL_PROCESSOR_RELATIONSHIP;
using platform::PERFORMANCE_INFORMATION;
using platform::PROCESS_MEMORY_COUNTERS_EX;
using platform::PROCESSOR_CACHE_TYPE;
using platform::SYSTEM_LOGICAL_PROCESSOR_INFORMATION;
using platform::RelationProcessorCore;
using platform::RelationNumaNode;
using platform::RelationCache;
using platform::RelationProcessorPackage;
using platform::CacheUnified;
using platform::CacheInstruction;
using platform::CacheData;
using platform::CacheTrace;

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

constexpr int32_t DYN_E_FAIL = platform::E_FAIL;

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
