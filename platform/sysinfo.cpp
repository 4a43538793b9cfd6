/*
 * Answers questions about memory, processors, caches, host and user, mostly by parsing text files
 * of /proc and /sys. Paths given to the readers are absolute and get the system root put in front,
 * so SetSystemRoot can redirect them to another tree. ReadSystemFile does the reading, and the
 * line, integer and key-value readers build on it. Several queries fall back to a C library call
 * or a default when a file is missing. The root, guarded by a mutex, and the highest private
 * memory use seen are the state kept between calls.
 */
#include "platform/sysinfo.h"
#include <dirent.h>
#include <fcntl.h>
#include <cerrno>
#include <mutex>
#include <sys/stat.h>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include "platform/errors.h"
#include "platform/syscalls.h"

namespace platform {

void ResetMountTable();  // mounts.cpp

namespace {

std::mutex gRootLock;
std::string gRoot;  // empty for "/"

// "Key:   123 kB" lines into a map of byte (or plain) values.
bool ReadKeyValues(const char* path, std::map<std::string, uint64_t>& out) {
  std::string text;
  if (!ReadSystemFile(path, text)) return false;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::istringstream rest(line.substr(colon + 1));
    uint64_t v = 0;
    std::string unit;
    // Lines whose value does not start with a number, such as a process name or state, are
    // skipped.
    if (!(rest >> v)) continue;
    rest >> unit;
    // "MemTotal: 16 kB" is stored as 16384, while a value without that unit, such as a thread
    // count, stays as it is.
    if (unit == "kB") v *= 1024;
    out[line.substr(0, colon)] = v;
  }
  return true;
}

// A missing key reads as 0; callers that must tell the two apart test m.count first.
uint64_t Get(const std::map<std::string, uint64_t>& m, const char* key) {
  auto it = m.find(key);
  return it == m.end() ? 0 : it->second;
}

bool ReadText(const std::string& path, std::string& out) {
  std::string text;
  if (!ReadSystemFile(path, text)) return false;
  // Keeps the first line untrimmed, or the whole text when it has no newline, since find then
  // answers npos.
  out = text.substr(0, text.find('\n'));
  return true;
}

bool ReadInt(const std::string& path, int64_t& out) { return ReadSystemInt(path, out); }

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
    // "0-3,8" gives 0, 1, 2, 3, 8. A reversed range adds nothing, and the upper limit keeps a
    // damaged list from filling memory.
    for (unsigned long i = a; i <= b && i < 65536; ++i) ids.push_back(static_cast<uint32_t>(i));
  }
  return ids;
}

// Highest PrivateUsage that any ReadProcessMemory call has seen; a peak between two calls goes
// unnoticed.
std::atomic<uint64_t> gPeakPrivate{0};

}  // namespace

void SetSystemRoot(const std::string& root) {
  // Trailing slashes go because SystemPath appends paths that begin with one. "/" therefore
  // becomes the empty string, which SystemRoot turns back into "/".
  std::string r = root;
  while (!r.empty() && r.back() == '/') r.pop_back();
  {
    std::lock_guard<std::mutex> g(gRootLock);
    gRoot = r;
  }
  // Called after the lock is released, so that code run by the reset can ask for a system path;
  // gRootLock is not recursive.
  ResetMountTable();
}

std::string SystemRoot() {
  std::lock_guard<std::mutex> g(gRootLock);
  return gRoot.empty() ? std::string("/") : gRoot;
}

std::string SystemPath(std::string_view path) {
  std::lock_guard<std::mutex> g(gRootLock);
  // No separator is added, so path must start with a slash: "/tmp/r" and "/proc/stat" give
  // "/tmp/r/proc/stat".
  return gRoot + std::string(path);
}

bool ReadSystemFile(std::string_view path, std::string& out) {
  out.clear();
  const std::string p = SystemPath(path);
  int fd;
  do {
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer, and O_NOCTTY keeps a
    // terminal from becoming the controlling one.
    fd = Sys().open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  struct stat st {};
  // Opening a folder for reading succeeds, so it has to be refused here.
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    Sys().close(fd);
    return false;
  }
  constexpr size_t kMax = 4u << 20;
  char buf[8192];
  bool ok = true;
  // Reads to the end instead of trusting st_size, which is 0 for most /proc files. The cap is
  // tested before each read, so the text can pass 4 MiB by less than one buffer; a longer file is
  // cut and still counts as success.
  while (out.size() < kMax) {
    const ptrdiff_t n = Sys().read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) { ok = false; break; }
    if (n == 0) break;
    out.append(buf, size_t(n));
  }
  Sys().close(fd);
  // A read error discards what came before it, so callers do not parse half a file.
  if (!ok) out.clear();
  return ok;
}

bool ReadSystemLine(std::string_view path, std::string& out) {
  std::string text;
  if (!ReadSystemFile(path, text)) return false;
  text = text.substr(0, text.find('\n'));
  // Trims spaces and control characters at both ends. The uint8_t cast keeps UTF-8 bytes, which
  // may be negative as char, from being trimmed. An empty line is a success with an empty result.
  size_t b = 0, e = text.size();
  while (b < e && uint8_t(text[b]) <= ' ') ++b;
  while (e > b && uint8_t(text[e - 1]) <= ' ') --e;
  out = text.substr(b, e - b);
  return true;
}

bool ReadSystemInt(std::string_view path, int64_t& out) {
  std::string s;
  if (!ReadSystemLine(path, s) || s.empty()) return false;
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it, so an old ERANGE would otherwise reject
  // a good number.
  errno = 0;
  const long long v = std::strtoll(s.c_str(), &end, 10);
  // The whole line must be the number: "-1" passes, "12 kB" fails. On failure out keeps its value.
  if (end == s.c_str() || *end != '\0' || errno == ERANGE) return false;
  out = v;
  return true;
}

uint32_t ReadSystemMemory(SystemMemory& out) {
  std::map<std::string, uint64_t> m;
  // MemTotal decides whether the file is usable; without it out is left untouched. Other missing
  // keys merely read as 0.
  if (!ReadKeyValues("/proc/meminfo", m) || !m.count("MemTotal")) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return ERROR_NOT_SUPPORTED;
  }
  out = SystemMemory{};
  out.TotalPhys = Get(m, "MemTotal");
  // Kernels without MemAvailable get an estimate: free memory plus buffers and page cache.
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
  // file-nr holds several numbers; strtoull stops after the first, the allocated file handles.
  if (ReadText("/proc/sys/fs/file-nr", s)) out.HandleCount = std::strtoull(s.c_str(), nullptr, 10);
  // /proc/loadavg: "0.1 0.2 0.3 running/total lastpid"; total counts every thread.
  if (ReadText("/proc/loadavg", s)) {
    auto slash = s.find('/');
    // From "0.1 0.2 0.3 2/345 6789" this takes 345.
    if (slash != std::string::npos) out.ThreadCount = std::strtoull(s.c_str() + slash + 1, nullptr, 10);
  }
  if (DIR* d = ::opendir(SystemPath("/proc").c_str())) {
    while (dirent* e = ::readdir(d)) {
      const char* n = e->d_name;
      // Process folders are the entries of /proc whose names are all digits. The *n test is needed
      // because all_of is true for an empty name.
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
  // The maximum keeps the peak from falling below the current value when VmHWM is missing or lags
  // behind.
  out.PeakWorkingSet = std::max(Get(m, "VmHWM"), out.WorkingSet);
  out.PrivateUsage = Get(m, "RssAnon") + Get(m, "VmSwap");
  uint64_t peak = gPeakPrivate.load(std::memory_order_relaxed);
  // Raises the shared peak without a lock. A failed exchange reloads peak, and the loop ends once
  // this value is stored or another thread has stored one at least as high.
  while (out.PrivateUsage > peak &&
         !gPeakPrivate.compare_exchange_weak(peak, out.PrivateUsage, std::memory_order_relaxed)) {
  }
  // A successful exchange leaves the old value in peak: with 100 stored and 120 now, peak is still
  // 100, and the maximum gives 120.
  out.PeakPrivateUsage = std::max(peak, out.PrivateUsage);
  // /proc/self/stat: fields 10 (minflt) and 12 (majflt), after the parenthesised name.
  std::string stat;
  if (ReadText("/proc/self/stat", stat)) {
    // The name may itself contain spaces or parentheses, so the last closing one marks its end.
    // Skipping two characters lands on field 3, where the loop starts counting.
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

std::string EffectiveUserName() {
  passwd pw{};
  passwd* found = nullptr;
  std::vector<char> buf(16384);
  // A user without an entry gives return value 0 and a null found, so both are tested. The name
  // points into buf and is copied into the result before buf is freed.
  if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !pw.pw_name) return {};
  return pw.pw_name;
}

bool EffectiveUserIsRoot() { return ::geteuid() == 0; }

std::string HomeFolder() {
  std::string h;
  // A non-empty HOME wins over the user database, even if it names another user's folder. Trailing
  // slashes are removed later, but "/" itself stays.
  if (const char* e = std::getenv("HOME"); e && *e) {
    h = e;
  } else {
    passwd pw{};
    passwd* found = nullptr;
    std::vector<char> buf(16384);
    if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && pw.pw_dir) h = pw.pw_dir;
  }
  while (h.size() > 1 && h.back() == '/') h.pop_back();
  return h;
}

std::string HostName() {
  std::string s;
  if (ReadSystemLine("/proc/sys/kernel/hostname", s) && !s.empty()) return s;
  // One byte is held back and zeroed, because gethostname need not terminate a name it had to cut.
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

std::string KernelRelease() {
  std::string s;
  if (ReadSystemLine("/proc/sys/kernel/osrelease", s) && !s.empty()) return s;
  utsname u{};
  if (::uname(&u) != 0) return {};
  return u.release;
}

// Counts by reading the whole topology again on each call, so callers in a hot path should keep
// the result.
uint32_t ProcessorCount() { return uint32_t(std::max<size_t>(1, ReadLogicalCpus().size())); }

uint32_t PageSize() {
  long p = ::sysconf(_SC_PAGESIZE);
  return p > 0 ? static_cast<uint32_t>(p) : 4096u;
}

uint32_t FirmwareType() {
  struct stat st{};
  // The kernel creates this folder when it was started through EFI. Any stat failure, not just a
  // missing folder, answers 1.
  return ::stat(SystemPath("/sys/firmware/efi").c_str(), &st) == 0 ? 2u : 1u;
}

std::vector<LogicalCpu> ReadLogicalCpus() {
  std::vector<LogicalCpu> cpus;
  std::string online;
  std::vector<uint32_t> ids;
  if (ReadText("/sys/devices/system/cpu/online", online)) ids = ParseCpuList(online);
  if (ids.empty()) {
    long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    // Without a usable online list the ids are taken as 0 to n-1, with at least one processor even
    // if sysconf fails.
    for (long i = 0; i < std::max(1L, n); ++i) ids.push_back(static_cast<uint32_t>(i));
  }
  // NUMA nodes: node<N>/cpulist.
  std::map<uint32_t, int32_t> nodeOf;
  if (DIR* d = ::opendir(SystemPath("/sys/devices/system/node").c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      // Passes over entries such as "online", and a bare "node" that has no number to parse.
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
    // Without topology files each processor counts as its own core, in package 0. Core numbers may
    // repeat across packages, so compare them together with Package.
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
  // Caches already listed, by level, type and processor list. The type is needed because the level
  // 1 data and instruction caches of a core usually share the same list.
  std::set<std::pair<std::string, std::vector<uint32_t>>> seen;
  for (const LogicalCpu& cpu : ReadLogicalCpus()) {
    for (int idx = 0; idx < 16; ++idx) {
      const std::string base =
          "/sys/devices/system/cpu/cpu" + std::to_string(cpu.Id) + "/cache/index" + std::to_string(idx) + "/";
      std::string level, type, size, ways, line, shared;
      // Indexes are taken as contiguous: the first one without a level ends this processor's
      // caches.
      if (!ReadText(base + "level", level)) break;
      ReadText(base + "type", type);
      if (!ReadText(base + "shared_cpu_list", shared)) shared = std::to_string(cpu.Id);
      std::vector<uint32_t> cpus = ParseCpuList(shared);
      // A cache shared with a processor listed before is known already.
      if (seen.count({level + "/" + type, cpus})) continue;
      ReadText(base + "size", size);
      ReadText(base + "ways_of_associativity", ways);
      ReadText(base + "coherency_line_size", line);
      CpuCache c;
      c.Level = static_cast<uint8_t>(std::atoi(level.c_str()));
      c.Type = type == "Instruction" ? 1u : type == "Data" ? 2u : 0u;
      uint64_t sz = std::strtoull(size.c_str(), nullptr, 10);
      // sysfs writes sizes such as "32K", which becomes 32768. The result is capped to fit 32
      // bits.
      if (!size.empty() && (size.back() == 'K')) sz *= 1024;
      if (!size.empty() && (size.back() == 'M')) sz *= 1024 * 1024;
      c.Size = static_cast<uint32_t>(std::min<uint64_t>(sz, 0xFFFFFFFFu));
      int w = std::atoi(ways.c_str());
      // 0xFF stands for a missing or zero way count, so real counts stop at 0xFE to stay distinct
      // from it.
      c.Associativity = w <= 0 ? 0xFF : static_cast<uint8_t>(std::min(w, 0xFE));
      c.LineSize = static_cast<uint16_t>(std::atoi(line.c_str()));
      c.Cpus = std::move(cpus);
      // cpus was moved into c above, so the key uses c.Cpus, and it must be inserted before c is
      // moved in turn.
      seen.insert({level + "/" + type, c.Cpus});
      caches.push_back(std::move(c));
    }
  }
  return caches;
}

}  // namespace platform
