// Memory, processor and firmware facts read from /proc and /sys.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Every read of the system's own files (below /proc, /sys, /etc, /dev/disk and /run/udev) goes
// below one root folder: "/" by default; tests hand a fixture tree. Setting it drops what was
// read from the previous root (the mount table included). Any thread may call these.
void SetSystemRoot(const std::string& root);
std::string SystemRoot();
// The host path of a system file: SystemPath("/proc/cpuinfo") is "<root>/proc/cpuinfo".
std::string SystemPath(std::string_view path);
// The whole of a small system file (at most 4 MB); false when it cannot be read.
bool ReadSystemFile(std::string_view path, std::string& out);
// The first line of a system file without its line break and surrounding blanks.
bool ReadSystemLine(std::string_view path, std::string& out);
// A system file holding one decimal integer; false when missing, empty or not a number.
bool ReadSystemInt(std::string_view path, int64_t& out);

// The system's memory, in bytes (from /proc/meminfo).
struct SystemMemory {
  uint64_t TotalPhys = 0;      // MemTotal
  uint64_t AvailPhys = 0;      // MemAvailable (MemFree + Buffers + Cached on old kernels)
  uint64_t CommitTotal = 0;    // Committed_AS
  uint64_t CommitLimit = 0;    // CommitLimit
  uint64_t SwapTotal = 0;
  uint64_t SwapFree = 0;
  uint64_t Cached = 0;         // page cache
  uint64_t KernelTotal = 0;    // Slab
  uint64_t KernelPaged = 0;    // SReclaimable
  uint64_t KernelNonpaged = 0; // SUnreclaim
  uint64_t HandleCount = 0;    // open file handles of the system
  uint64_t ProcessCount = 0;
  uint64_t ThreadCount = 0;
};
// 0 on success, else a Windows error code.
uint32_t ReadSystemMemory(SystemMemory& out);

// The running process's memory, in bytes (from /proc/self/status).
struct ProcessMemory {
  uint64_t WorkingSet = 0;       // VmRSS
  uint64_t PeakWorkingSet = 0;   // VmHWM
  uint64_t PrivateUsage = 0;     // RssAnon + VmSwap: private memory in use
  uint64_t PeakPrivateUsage = 0; // highest PrivateUsage read in this process
  uint64_t PageFaults = 0;       // minor + major faults (/proc/self/stat)
};
uint32_t ReadProcessMemory(ProcessMemory& out);

// The effective user's name (empty when it cannot be read) and whether it is root.
std::string EffectiveUserName();
bool EffectiveUserIsRoot();
// $HOME, else the effective user's home from the user database; no trailing separator.
std::string HomeFolder();
// The host name (/proc/sys/kernel/hostname, else the system call); empty when unreadable.
std::string HostName();
// The kernel release (/proc/sys/kernel/osrelease, else uname).
std::string KernelRelease();
// The number of online logical processors (at least 1).
uint32_t ProcessorCount();

// The memory page size in bytes.
uint32_t PageSize();

// 1 for a legacy BIOS, 2 for UEFI (/sys/firmware/efi present).
uint32_t FirmwareType();

// One logical processor with its placement (from /sys/devices/system/cpu).
struct LogicalCpu {
  uint32_t Id = 0;
  int32_t Core = 0;     // core_id
  int32_t Package = 0;  // physical_package_id
  int32_t Node = 0;     // NUMA node
};
// One processor cache shared by a set of logical processors.
struct CpuCache {
  uint8_t Level = 0;
  uint8_t Associativity = 0;  // ways; 0xFF when fully associative
  uint16_t LineSize = 0;
  uint32_t Size = 0;          // bytes
  uint32_t Type = 0;          // 0 unified, 1 instruction, 2 data
  std::vector<uint32_t> Cpus; // logical processor ids sharing it
};
// The online logical processors in id order; never empty (one processor when /sys is missing).
std::vector<LogicalCpu> ReadLogicalCpus();
// The distinct caches of the online processors.
std::vector<CpuCache> ReadCpuCaches();

}  // namespace platform
