/*
 * Fills one table of system function pointers at program start and calls those functions through
 * small wrappers. Each wrapper tests its table entry first and returns a fixed code when it is
 * null, so callers need no test of their own. The two list functions also manage a malloc'ed
 * buffer that grows until the data fits.
 */
#include "foundation/DynApi.h"
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>
#include "platform/errors.h"
#include "platform/sysinfo.h"
#include "platform/win_system.h"

TDynApis DynApis;

namespace {

// Runs before the program's main code, so the table is complete before any thread exists.
struct TDynApisLoader {
  TDynApisLoader() { LoadDynamicApis(); }
} gLoader;

}  // namespace

void LoadDynamicApis() {
  // Built in a local and assigned in one step at the end, so entries not set here become null in
  // DynApis.
  TDynApis t;
  // No display scaling service, no adapter list in the system's record form and no property
  // system: those entries stay missing and their wrappers give the fixed answers.
  platform::SystemMemory sm;
  // A trial read decides whether the memory functions are offered; the process counters need a
  // second successful read of their own.
  t.Psapi = platform::ReadSystemMemory(sm) == 0;
  if (t.Psapi) {
    t.GetPerformanceInfo = platform::GetPerformanceInfo;
    platform::ProcessMemory pm;
    if (platform::ReadProcessMemory(pm) == 0) t.GetProcessMemoryInfo = platform::GetProcessMemoryInfo;
  }
  t.Kernel32 = true;
  t.GetLogicalProcessorInformation = platform::GetLogicalProcessorInformation;
  t.GetFirmwareType = platform::GetFirmwareType;
  DynApis = t;
}

int32_t DynGetScaleFactorForDevice() {
  if (!DynApis.GetScaleFactorForDevice) return 0;
  return DynApis.GetScaleFactorForDevice(0);
}

int32_t DynGetProcessMemoryInfo(PROCESS_MEMORY_COUNTERS_EX& counters) {
  if (!DynApis.GetProcessMemoryInfo) return -1;
  if (DynApis.GetProcessMemoryInfo(&counters, sizeof(counters))) return 0;
  return static_cast<int32_t>(platform::GetLastError());
}

int32_t DynGetPerformanceInfo(PERFORMANCE_INFORMATION& info) {
  if (!DynApis.GetPerformanceInfo) return -1;
  if (DynApis.GetPerformanceInfo(&info, sizeof(info))) return 0;
  return static_cast<int32_t>(platform::GetLastError());
}

int32_t DynGetLogicalProcessorInformation(SYSTEM_LOGICAL_PROCESSOR_INFORMATION*& buffer, uint32_t& length) {
  if (!DynApis.GetLogicalProcessorInformation) return -1;
  // A call that finds the buffer too small writes the needed size to length. The loop repeats
  // because that size can change between calls.
  while (!DynApis.GetLogicalProcessorInformation(buffer, &length)) {
    uint32_t e = platform::GetLastError();
    if (e != platform::ERROR_INSUFFICIENT_BUFFER) return static_cast<int32_t>(e);
    std::free(buffer);
    // malloc(0) may return null, which would look like lack of memory, so at least one byte is
    // requested.
    buffer = static_cast<SYSTEM_LOGICAL_PROCESSOR_INFORMATION*>(std::malloc(length ? length : 1));
    if (!buffer) return platform::ERROR_NOT_ENOUGH_MEMORY;
  }
  return 0;
}

int32_t DynGetFirmwareType() {
  if (!DynApis.GetFirmwareType) return -1;
  uint32_t type = 0;
  // A failed call gives 0, which stays distinct from the -1 of a null entry.
  return DynApis.GetFirmwareType(&type) ? static_cast<int32_t>(type) : 0;
}

int32_t DynGetAdaptersAddresses(uint32_t family, uint32_t flags, void* reserved, void*& buffer) {
  if (!DynApis.GetAdaptersAddresses) return -1;
  // The first size is a guess; each overflow replaces it with the size the system reports.
  uint32_t length = 16384;
  buffer = std::malloc(length);
  if (!buffer) return platform::ERROR_NOT_ENOUGH_MEMORY;
  for (int call = 1;; ++call) {
    uint32_t r = DynApis.GetAdaptersAddresses(family, flags, reserved, buffer, &length);
    // Also leaves on errors other than overflow with the buffer still allocated, so the caller
    // frees it then too.
    if (r != platform::ERROR_BUFFER_OVERFLOW) return static_cast<int32_t>(r);
    std::free(buffer);
    buffer = nullptr;
    // Gives up after the third overflow, with buffer already null so that freeing it is harmless.
    if (call == 3) return static_cast<int32_t>(platform::ERROR_BUFFER_OVERFLOW);
    buffer = std::malloc(length);
    if (!buffer) return platform::ERROR_NOT_ENOUGH_MEMORY;
  }
}

int32_t DynPropVariantToDoubleVector(const void* propvar, double* values, uint32_t count, uint32_t* fetched) {
  if (!DynApis.PropVariantToDoubleVector) return DYN_E_FAIL;
  return DynApis.PropVariantToDoubleVector(propvar, values, count, fetched);
}

int32_t DynPropVariantGetStringElem(const void* propvar, uint32_t index, char16_t** value) {
  if (!DynApis.PropVariantGetStringElem) return DYN_E_FAIL;
  return DynApis.PropVariantGetStringElem(propvar, index, value);
}
