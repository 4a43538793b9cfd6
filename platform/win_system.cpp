/*
 * Answers four Windows-style queries about the process, the system memory, the processors and the
 * firmware type from what the sysinfo readers deliver. A call tests its arguments first; when it
 * refuses or a memory reader fails, it sets the last error, returns false and leaves the record
 * unfilled. The two memory queries clear the record before filling it, so fields without a source
 * read as 0. The processor query builds its list anew on every call, since nothing is kept between
 * calls.
 */
#include "platform/win_system.h"

#include <cstring>
#include <map>
#include <vector>

#include "platform/errors.h"
#include "platform/sysinfo.h"

namespace platform {

namespace {

// Bit n stands for logical processor n: ids 0, 2 and 5 give 1 + 4 + 32 = 37. Ids from 64 up do not
// fit the mask and are left out.
uint64_t MaskOf(const std::vector<uint32_t>& cpus) {
  uint64_t mask = 0;
  for (uint32_t c : cpus)
    if (c < 64) mask |= uint64_t(1) << c;
  return mask;
}

// Records: one per core, NUMA node, cache and package, as the system lists them.
std::vector<SYSTEM_LOGICAL_PROCESSOR_INFORMATION> ProcessorRecords() {
  const auto cpus = ReadLogicalCpus();
  // Cores are keyed by package and core together, because core numbers can repeat between packages
  // and would then merge into one record.
  std::map<std::pair<int32_t, int32_t>, std::vector<uint32_t>> cores;
  std::map<int32_t, std::vector<uint32_t>> packages, nodes;
  for (const auto& c : cpus) {
    cores[{c.Package, c.Core}].push_back(c.Id);
    packages[c.Package].push_back(c.Id);
    nodes[c.Node].push_back(c.Id);
  }
  std::vector<SYSTEM_LOGICAL_PROCESSOR_INFORMATION> out;
  // The returned reference points into the vector and holds only until the next add, which may
  // move the records.
  auto add = [&out](uint64_t mask, LOGICAL_PROCESSOR_RELATIONSHIP rel) -> SYSTEM_LOGICAL_PROCESSOR_INFORMATION& {
    SYSTEM_LOGICAL_PROCESSOR_INFORMATION r;
    // Clears the union too, so the bytes a relationship does not use reach the caller as 0.
    std::memset(&r, 0, sizeof(r));
    r.ProcessorMask = mask;
    r.Relationship = rel;
    out.push_back(r);
    return out.back();
  };
  for (const auto& [key, ids] : cores) add(MaskOf(ids), RelationProcessorCore).ProcessorCore.Flags = ids.size() > 1 ? 1 : 0;
  for (const auto& [node, ids] : nodes) add(MaskOf(ids), RelationNumaNode).NumaNode.NodeNumber = static_cast<uint32_t>(node);
  for (const auto& c : ReadCpuCaches()) {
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

}  // namespace

bool GetProcessMemoryInfo(PROCESS_MEMORY_COUNTERS_EX* c, uint32_t size) {
  if (!c || size < sizeof(PROCESS_MEMORY_COUNTERS_EX)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return false;
  }
  ProcessMemory m;
  if (uint32_t e = ReadProcessMemory(m)) {
    SetLastError(e);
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

bool GetPerformanceInfo(PERFORMANCE_INFORMATION* p, uint32_t size) {
  if (!p || size < sizeof(PERFORMANCE_INFORMATION)) {
    SetLastError(ERROR_BAD_LENGTH);
    return false;
  }
  SystemMemory m;
  if (uint32_t e = ReadSystemMemory(m)) {
    SetLastError(e);
    return false;
  }
  // The memory values are in bytes and the division rounds down: with pages of 4096 bytes, 10000
  // bytes count as 2 pages.
  const uint64_t page = PageSize();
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

bool GetLogicalProcessorInformation(SYSTEM_LOGICAL_PROCESSOR_INFORMATION* buffer, uint32_t* length) {
  if (!length) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const auto records = ProcessorRecords();
  const uint32_t need = static_cast<uint32_t>(records.size() * sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION));
  // The size is tested against the list just built, so a length learned from an earlier call may
  // no longer be enough.
  if (!buffer || *length < need) {
    *length = need;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return false;
  }
  std::memcpy(buffer, records.data(), need);
  *length = need;
  return true;
}

bool GetFirmwareType(uint32_t* type) {
  if (!type) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  *type = FirmwareType();
  return true;
}


}  // namespace platform
