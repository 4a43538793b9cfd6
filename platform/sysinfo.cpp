#include "platform/sysinfo.h"
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include "platform/errors.h"

namespace platform {

namespace {

// "Key:   123 kB" lines into a map of byte (or plain) values.
bool ReadKeyValues(const char* path, std::map<std::string, uint64_t>& out) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::istringstream rest(line.substr(colon + 1));
    uint64_t v = 0;
    std::string unit;
    if (!(rest >> v)) continue;
    rest >> unit;
    if (unit == "kB") v *= 1024;
    out[line.substr(0, colon)] = v;
  }
  return true;
}

uint64_t Get(const std::map<std::string, uint64_t>& m, const char* key) {
  auto it = m.find(key);
  return it == m.end() ? 0 : it->second;
}

bool ReadText(const std::string& path, std::string& out) {
  std::ifstream in(path);
  if (!in) return false;
  std::getline(in, out);
  return true;
}

bool ReadInt(const std::string& path, int64_t& out) {
  std::string s;
  if (!ReadText(path, s) || s.empty()) return false;
  char* end = nullptr;
  out = std::strtoll(s.c_str(), &end, 10);
  return end != s.c_str();
}

// "0-3,8,10-11" into ids.
std::vector<uint32_t> ParseCpuList(const std::string& s) {
  std::vector<uint32_t> ids;
  std::stringstream ss(s);
  std::string part;
  while (std::getline(ss, part, ',')) {
    if (part.empty()) continue;
    auto dash = part.find('-');
    unsigned long a = std::strtoul(part.c_str(), nullptr, 10);
    unsigned long b = dash == std::string::npos ? a : std::strtoul(part.c_str() + dash + 1, nullptr, 10);
    for (unsigned long i = a; i <= b && i < 65536; ++i) ids.push_back(static_cast<uint32_t>(i));
  }
  return ids;
}

std::atomic<uint64_t> gPeakPrivate{0};

}  // namespace

uint32_t ReadSystemMemory(SystemMemory& out) {
  std::map<std::string, uint64_t> m;
  if (!ReadKeyValues("/proc/meminfo", m) || !m.count("MemTotal")) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return ERROR_NOT_SUPPORTED;
  }
  out = SystemMemory{};
  out.TotalPhys = Get(m, "MemTotal");
  out.AvailPhys = m.count("MemAvailable") ? Get(m, "MemAvailable")
                                          : Get(m, "MemFree") + Get(m, "Buffers") + Get(m, "Cached");
  out.CommitTotal = Get(m, "Committed_AS");
  out.CommitLimit = Get(m, "CommitLimit");
  out.SwapTotal = Get(m, "SwapTotal");
  out.SwapFree = Get(m, "SwapFree");
  out.Cached = Get(m, "Cached");
  out.KernelTotal = Get(m, "Slab");
  out.KernelPaged = Get(m, "SReclaimable");
  out.KernelNonpaged = Get(m, "SUnreclaim");

  std::string s;
  if (ReadText("/proc/sys/fs/file-nr", s)) out.HandleCount = std::strtoull(s.c_str(), nullptr, 10);
  // /proc/loadavg: "0.1 0.2 0.3 running/total lastpid"; total counts every thread.
  if (ReadText("/proc/loadavg", s)) {
    auto slash = s.find('/');
    if (slash != std::string::npos) out.ThreadCount = std::strtoull(s.c_str() + slash + 1, nullptr, 10);
  }
  if (DIR* d = ::opendir("/proc")) {
    while (dirent* e = ::readdir(d)) {
      const char* n = e->d_name;
      if (*n && std::all_of(n, n + std::char_traits<char>::length(n), [](char c) { return c >= '0' && c <= '9'; }))
        ++out.ProcessCount;
    }
    ::closedir(d);
  }
  return 0;
}

uint32_t ReadProcessMemory(ProcessMemory& out) {
  std::map<std::string, uint64_t> m;
  if (!ReadKeyValues("/proc/self/status", m) || !m.count("VmRSS")) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return ERROR_NOT_SUPPORTED;
  }
  out = ProcessMemory{};
  out.WorkingSet = Get(m, "VmRSS");
  out.PeakWorkingSet = std::max(Get(m, "VmHWM"), out.WorkingSet);
  out.PrivateUsage = Get(m, "RssAnon") + Get(m, "VmSwap");
  uint64_t peak = gPeakPrivate.load(std::memory_order_relaxed);
  while (out.PrivateUsage > peak &&
         !gPeakPrivate.compare_exchange_weak(peak, out.PrivateUsage, std::memory_order_relaxed)) {
  }
  out.PeakPrivateUsage = std::max(peak, out.PrivateUsage);
  // /proc/self/stat: fields 10 (minflt) and 12 (majflt), after the parenthesised name.
  std::string stat;
  if (ReadText("/proc/self/stat", stat)) {
    auto close = stat.rfind(')');
    if (close != std::string::npos) {
      std::istringstream f(stat.substr(close + 2));
      std::string field;
      uint64_t minflt = 0, majflt = 0;
      for (int i = 3; i <= 12 && (f >> field); ++i) {
        if (i == 10) minflt = std::strtoull(field.c_str(), nullptr, 10);
        if (i == 12) majflt = std::strtoull(field.c_str(), nullptr, 10);
      }
      out.PageFaults = minflt + majflt;
    }
  }
  return 0;
}

uint32_t PageSize() {
  long p = ::sysconf(_SC_PAGESIZE);
  return p > 0 ? static_cast<uint32_t>(p) : 4096u;
}

uint32_t FirmwareType() {
  struct stat st{};
  return ::stat("/sys/firmware/efi", &st) == 0 ? 2u : 1u;
}

std::vector<LogicalCpu> ReadLogicalCpus() {
  std::vector<LogicalCpu> cpus;
  std::string online;
  std::vector<uint32_t> ids;
  if (ReadText("/sys/devices/system/cpu/online", online)) ids = ParseCpuList(online);
  if (ids.empty()) {
    long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    for (long i = 0; i < std::max(1L, n); ++i) ids.push_back(static_cast<uint32_t>(i));
  }
  // NUMA nodes: node<N>/cpulist.
  std::map<uint32_t, int32_t> nodeOf;
  if (DIR* d = ::opendir("/sys/devices/system/node")) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n.rfind("node", 0) != 0 || n.size() == 4) continue;
      std::string list;
      if (!ReadText("/sys/devices/system/node/" + n + "/cpulist", list)) continue;
      int32_t node = std::atoi(n.c_str() + 4);
      for (uint32_t c : ParseCpuList(list)) nodeOf[c] = node;
    }
    ::closedir(d);
  }
  for (uint32_t id : ids) {
    LogicalCpu c;
    c.Id = id;
    const std::string base = "/sys/devices/system/cpu/cpu" + std::to_string(id) + "/topology/";
    int64_t v = 0;
    c.Core = ReadInt(base + "core_id", v) ? static_cast<int32_t>(v) : static_cast<int32_t>(id);
    c.Package = ReadInt(base + "physical_package_id", v) ? static_cast<int32_t>(v) : 0;
    auto it = nodeOf.find(id);
    c.Node = it == nodeOf.end() ? 0 : it->second;
    cpus.push_back(c);
  }
  return cpus;
}

std::vector<CpuCache> ReadCpuCaches() {
  std::vector<CpuCache> caches;
  std::set<std::pair<std::string, std::vector<uint32_t>>> seen;
  for (const LogicalCpu& cpu : ReadLogicalCpus()) {
    for (int idx = 0; idx < 16; ++idx) {
      const std::string base =
          "/sys/devices/system/cpu/cpu" + std::to_string(cpu.Id) + "/cache/index" + std::to_string(idx) + "/";
      std::string level, type, size, ways, line, shared;
      if (!ReadText(base + "level", level)) break;
      ReadText(base + "type", type);
      ReadText(base + "size", size);
      ReadText(base + "ways_of_associativity", ways);
      ReadText(base + "coherency_line_size", line);
      if (!ReadText(base + "shared_cpu_list", shared)) shared = std::to_string(cpu.Id);
      CpuCache c;
      c.Level = static_cast<uint8_t>(std::atoi(level.c_str()));
      c.Type = type == "Instruction" ? 1u : type == "Data" ? 2u : 0u;
      uint64_t sz = std::strtoull(size.c_str(), nullptr, 10);
      if (!size.empty() && (size.back() == 'K')) sz *= 1024;
      if (!size.empty() && (size.back() == 'M')) sz *= 1024 * 1024;
      c.Size = static_cast<uint32_t>(std::min<uint64_t>(sz, 0xFFFFFFFFu));
      int w = std::atoi(ways.c_str());
      c.Associativity = w <= 0 ? 0xFF : static_cast<uint8_t>(std::min(w, 0xFE));
      c.LineSize = static_cast<uint16_t>(std::atoi(line.c_str()));
      c.Cpus = ParseCpuList(shared);
      if (seen.insert({level + "/" + type, c.Cpus}).second) caches.push_back(std::move(c));
    }
  }
  return caches;
}

}  // namespace platform
