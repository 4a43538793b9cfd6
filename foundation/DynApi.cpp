#include "foundation/DynApi.h"
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <vector>
#include "platform/errors.h"
#include "platform/sysinfo.h"

TDynApis DynApis;

namespace {

constexpr uint32_t kErrorBufferOverflow = 111;

// The system answers behind the table, from /proc and /sys.

bool SysGetProcessMemoryInfo(PROCESS_MEMORY_COUNTERS_EX* c, uint32_t size) {
  if (!c || size < sizeof(PROCESS_MEMORY_COUNTERS_EX)) {
    platform::SetLastError(platform::ERROR_INSUFFICIENT_BUFFER);
    return false;
  }
  platform::ProcessMemory m;
  if (uint32_t e = platform::ReadProcessMemory(m)) {
    platform::SetLastError(e);
    return false;
  }
  std::memset(c, 0, sizeof(*c));
  c->cb = sizeof(*c);
  c->PageFaultCount = static_cast<uint32_t>(m.PageFaults);
  c->PeakWorkingSetSize = m.PeakWorkingSet;
  c->WorkingSetSize = m.WorkingSet;
  c->PagefileUsage = m.PrivateUsage;
  c->PeakPagefileUsage = m.PeakPrivateUsage;
  c->PrivateUsage = m.PrivateUsage;
  return true;
}

bool SysGetPerformanceInfo(PERFORMANCE_INFORMATION* p, uint32_t size) {
  if (!p || size < sizeof(PERFORMANCE_INFORMATION)) {
    platform::SetLastError(24);  // ERROR_BAD_LENGTH
    return false;
  }
  platform::SystemMemory m;
  if (uint32_t e = platform::ReadSystemMemory(m)) {
    platform::SetLastError(e);
    return false;
  }
  const uint64_t page = platform::PageSize();
  std::memset(p, 0, sizeof(*p));
  p->cb = sizeof(*p);
  p->CommitTotal = m.CommitTotal / page;
  p->CommitLimit = m.CommitLimit / page;
  p->CommitPeak = m.CommitTotal / page;  // the kernel keeps no system-wide peak
  p->PhysicalTotal = m.TotalPhys / page;
  p->PhysicalAvailable = m.AvailPhys / page;
  p->SystemCache = m.Cached / page;
  p->KernelTotal = m.KernelTotal / page;
  p->KernelPaged = m.KernelPaged / page;
  p->KernelNonpaged = m.KernelNonpaged / page;
  p->PageSize = page;
  p->HandleCount = static_cast<uint32_t>(m.HandleCount);
  p->ProcessCount = static_cast<uint32_t>(m.ProcessCount);
  p->ThreadCount = static_cast<uint32_t>(m.ThreadCount);
  return true;
}

uint64_t MaskOf(const std::vector<uint32_t>& cpus) {
  uint64_t mask = 0;
  for (uint32_t c : cpus)
    if (c < 64) mask |= uint64_t(1) << c;
  return mask;
}

// Records: one per core, NUMA node, cache and package, as the system lists them.
std::vector<SYSTEM_LOGICAL_PROCESSOR_INFORMATION> ProcessorRecords() {
  const auto cpus = platform::ReadLogicalCpus();
  std::map<std::pair<int32_t, int32_t>, std::vector<uint32_t>> cores;
  std::map<int32_t, std::vector<uint32_t>> packages, nodes;
  for (const auto& c : cpus) {
    cores[{c.Package, c.Core}].push_back(c.Id);
    packages[c.Package].push_back(c.Id);
    nodes[c.Node].push_back(c.Id);
  }
  std::vector<SYSTEM_LOGICAL_PROCESSOR_INFORMATION> out;
  auto add = [&out](uint64_t mask, LOGICAL_PROCESSOR_RELATIONSHIP rel) -> SYSTEM_LOGICAL_PROCESSOR_INFORMATION& {
    SYSTEM_LOGICAL_PROCESSOR_INFORMATION r;
    std::memset(&r, 0, sizeof(r));
    r.ProcessorMask = mask;
    r.Relationship = rel;
    out.push_back(r);
    return out.back();
  };
  for (const auto& [key, ids] : cores) add(MaskOf(ids), RelationProcessorCore).ProcessorCore.Flags = ids.size() > 1 ? 1 : 0;
  for (const auto& [node, ids] : nodes) add(MaskOf(ids), RelationNumaNode).NumaNode.NodeNumber = static_cast<uint32_t>(node);
  for (const auto& c : platform::ReadCpuCaches()) {
    auto& r = add(MaskOf(c.Cpus), RelationCache);
    r.Cache.Level = c.Level;
    r.Cache.Associativity = c.Associativity;
    r.Cache.LineSize = c.LineSize;
    r.Cache.Size = c.Size;
    r.Cache.Type = static_cast<PROCESSOR_CACHE_TYPE>(c.Type);
  }
  for (const auto& [pkg, ids] : packages) add(MaskOf(ids), RelationProcessorPackage);
  return out;
}

bool SysGetLogicalProcessorInformation(SYSTEM_LOGICAL_PROCESSOR_INFORMATION* buffer, uint32_t* length) {
  if (!length) {
    platform::SetLastError(platform::ERROR_INVALID_PARAMETER);
    return false;
  }
  const auto records = ProcessorRecords();
  const uint32_t need = static_cast<uint32_t>(records.size() * sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION));
  if (!buffer || *length < need) {
    *length = need;
    platform::SetLastError(platform::ERROR_INSUFFICIENT_BUFFER);
    return false;
  }
  std::memcpy(buffer, records.data(), need);
  *length = need;
  return true;
}

bool SysGetFirmwareType(uint32_t* type) {
  if (!type) {
    platform::SetLastError(platform::ERROR_INVALID_PARAMETER);
    return false;
  }
  *type = platform::FirmwareType();
  return true;
}

// Runs before the program's main code, so the table is complete before any thread exists.
struct TDynApisLoader {
  TDynApisLoader() { LoadDynamicApis(); }
} gLoader;

}  // namespace

void LoadDynamicApis() {
  TDynApis t;
  // No display scaling service, no adapter list in the system's record form and no property
  // system: those entries stay missing and their wrappers give the fixed answers.
  platform::SystemMemory sm;
  t.Psapi = platform::ReadSystemMemory(sm) == 0;
  if (t.Psapi) {
    t.GetPerformanceInfo = SysGetPerformanceInfo;
    platform::ProcessMemory pm;
    if (platform::ReadProcessMemory(pm) == 0) t.GetProcessMemoryInfo = SysGetProcessMemoryInfo;
  }
  t.Kernel32 = true;
  t.GetLogicalProcessorInformation = SysGetLogicalProcessorInformation;
  t.GetFirmwareType = SysGetFirmwareType;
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
  while (!DynApis.GetLogicalProcessorInformation(buffer, &length)) {
    uint32_t e = platform::GetLastError();
    if (e != platform::ERROR_INSUFFICIENT_BUFFER) return static_cast<int32_t>(e);
    std::free(buffer);
    buffer = static_cast<SYSTEM_LOGICAL_PROCESSOR_INFORMATION*>(std::malloc(length ? length : 1));
    if (!buffer) return platform::ERROR_NOT_ENOUGH_MEMORY;
  }
  return 0;
}

int32_t DynGetFirmwareType() {
  if (!DynApis.GetFirmwareType) return -1;
  uint32_t type = 0;
  return DynApis.GetFirmwareType(&type) ? static_cast<int32_t>(type) : 0;
}

int32_t DynGetAdaptersAddresses(uint32_t family, uint32_t flags, void* reserved, void*& buffer) {
  if (!DynApis.GetAdaptersAddresses) return -1;
  uint32_t length = 16384;
  buffer = std::malloc(length);
  if (!buffer) return platform::ERROR_NOT_ENOUGH_MEMORY;
  for (int call = 1;; ++call) {
    uint32_t r = DynApis.GetAdaptersAddresses(family, flags, reserved, buffer, &length);
    if (r != kErrorBufferOverflow) return static_cast<int32_t>(r);
    std::free(buffer);
    buffer = nullptr;
    if (call == 3) return static_cast<int32_t>(kErrorBufferOverflow);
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
