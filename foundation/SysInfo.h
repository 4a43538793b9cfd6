// What storage a path lives on and how hard it may be worked (disk information, the device
// list with its thread limits, the processor counts), what the machine is (system
// information) and the support and computer reports.
//
// A volume is a mount point (platform/storage: VolumeOf); local devices are keyed by mount
// point, servers by "//server", portable devices by "#Name".
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <vector>
#include "platform/text.h"

// ---- Disk information ----

// One volume: its drive type, the disk and bus behind it, the device's identity, TRIM, and the
// volume's names and sizes. Filled once by the constructor; any thread may build one.
struct TDiskInfo {
  UnicodeString Volume;  // the mount point
  uint32_t DriveType = 0;
  bool Mounted = true;
  int32_t DiskExtents = 0;
  int32_t DiskNumber = -1;  // -1 until read, so a drive that cannot be queried joins no disk
  bool ReadOnly = false;
  bool RemovableMedia = false;
  bool CommandQueueing = false;
  uint32_t BusType = 0;
  UnicodeString Vendor;
  UnicodeString Product;
  UnicodeString Revision;
  UnicodeString SerialNumber;
  uint32_t VolumeSerial = 0;
  UnicodeString DisplayName;
  UnicodeString FileSystem;
  uint64_t TotalBytes = 0;
  uint64_t FreeBytes = 0;
  uint32_t SectorsPerCluster = 0;
  uint32_t BytesPerSector = 0;
  uint32_t FreeClusters = 0;
  uint32_t TotalClusters = 0;
  int32_t Trim = -1;
  UnicodeString RemoteName;  // network volumes: the share ("//srv/share", "srv:/export")

  TDiskInfo() = default;
  // The volume that holds `path`, filled.
  explicit TDiskInfo(const UnicodeString& path);
  // 0, or the code of the volume-information or free-space step that failed.
  uint32_t RetrieveData();
  // 1 solid-state, 0 not (or the test does not apply), -1 undetermined.
  int32_t GetSsdState() const;
  // The disk number for removable and fixed drives, -1 for the others.
  int32_t DriveDiskNumber() const;

  static UnicodeString DriveTypeText(uint32_t type);
  static UnicodeString BusTypeText(uint32_t bus);
  static UnicodeString SsdStateText(int32_t state);
};

// A size with its top bit set is stored negated (logged once per such size).
uint64_t WorkaroundISSUE20250124(uint64_t size);

// ---- Devices ----

// Thread-limit marks: the logical processor count and the physical core count.
constexpr int32_t ThreadLimitLogical = 0x7FFFFFFF;
constexpr int32_t ThreadLimitPhysical = int32_t(0x80000000u);

// A sorted list of texts that refuses duplicates (exact comparison).
// Threads: one at a time per list.
class TSortedStrings {
 public:
  // Raises platform::Exception "String list does not allow duplicates" for a duplicate.
  void Add(const UnicodeString& s);
  int32_t Count() const { return int32_t(items_.size()); }
  const UnicodeString& operator[](int32_t i) const { return items_.at(size_t(i)); }
  const std::vector<UnicodeString>& Items() const { return items_; }

 private:
  std::vector<UnicodeString> items_;
};

// One storage device a search reads from. Owned by the device list; main thread only.
struct TDevice {
  int32_t Kind = 0;          // 0 local disk, 1 network server, 2 portable device
  int32_t StorageClass = 0;  // 0 unknown, 1 HDD, 2 SSD, 3 optical, 4 RAM disk, 5 removable, 6 remote
  uint32_t BusType = 0;
  int32_t DiskNumber = 0;
  int32_t ThreadLimits[4] = {0, 0, 0, 0};  // files, images, videos, audio
  TSortedStrings RootPaths;

  // The key under which this device files a path: local disk its volume, server "//server"
  // (also for a path below a mount of that server), portable device "#Name".
  UnicodeString RootOfPath(const UnicodeString& path) const;
  // Some root equals RootOfPath(path).
  bool HoldsPath(const UnicodeString& path) const;
  // Local disks: the path's volume lies on this device's physical disk.
  bool IsOnSameDisk(const UnicodeString& path) const;
  // Appends every root, no separator.
  void PathsText(UnicodeString& text) const;
  bool IsNetworkOrRemovable() const;
  // The limit of a pool kind (0-3) with the marks resolved; 0 for other kinds.
  int32_t ThreadCount(int32_t poolKind) const;
  // The four stored limits, marks unresolved, joined by "/".
  UnicodeString ThreadLimitsText() const;

  // The limits a new device gets.
  static void DefaultThreadLimits(int32_t kind, int32_t storageClass, uint32_t busType, int32_t limits[4]);
};

// The devices in the order of addition; never removed while the list lives. Main thread only.
class TDeviceList {
 public:
  int32_t Count() const { return int32_t(devices_.size()); }
  TDevice* Get(int32_t index) const { return devices_.at(size_t(index)).get(); }
  int32_t IndexOf(int32_t kind, const UnicodeString& path) const;
  TDevice* FindByPath(const UnicodeString& path) const;
  int32_t IndexOfPath(const UnicodeString& path) const;
  // Files the drive's volume under its physical disk; a network drive files its server.
  TDevice* AddDrive(const TDiskInfo& info);
  TDevice* AddServer(const UnicodeString& root);
  TDevice* AddPortableDevice(const UnicodeString& root, int32_t index);

 private:
  std::vector<std::unique_ptr<TDevice>> devices_;
};

// ---- Processor counts ----

uint32_t GetLogicalProcessorCount();
uint32_t GetPhysicalCoreCount();
// The counting routine: 0, the system error, or -1 when the system lacks the function.
int32_t GetLogicalProcessorInformation(uint32_t* logical, uint32_t* cores);
// Forgets the cached counts (tests).
void ResetProcessorCounts();

// A path on a portable device begins with "#".
bool IsWpdPath(const UnicodeString& path);
// The disk's I/O counters can be read; a failure is logged.
bool DiskPerformance(const UnicodeString& path);

// The mount points that stand for drives (the drive strings of the reports and the places
// tree): block-backed, tmpfs/ramfs and network mounts, sorted, without those inside a system
// folder (the root, the mounts that hold the user's home and the temporary folders stay).
std::vector<UnicodeString> GetLogicalDrives();

// ---- System information ----

UnicodeString GetRamText();
UnicodeString GetProcessorDescription();
float GetScreenScaleFactor();
int32_t GetProgramBits();
int32_t GetCurrentBuildNumber();
int32_t GetWindowsVersionCode();
int32_t BuildNumberToVersionCode(int32_t build);
UnicodeString WindowsVersionName(int32_t code, bool server);
UnicodeString GetWindowsDescription();
UnicodeString GetUserAccount();
UnicodeString GetUserProfileDir();
UnicodeString GetUserProfileName();
UnicodeString GetComputerNameText();
UnicodeString GetSystemDriveLetter();
UnicodeString GetUILanguage(int32_t* primary = nullptr, int32_t* sub = nullptr);
// The language identifier of a locale name ("fr_FR.UTF-8" -> 0x040C); 0x0409 for others.
uint32_t LanguageIdOfLocale(const std::string& locale);
UnicodeString GetHardwareInformation(std::map<UnicodeString, UnicodeString>* values, const UnicodeString& className,
                                     const std::vector<UnicodeString>& properties);
UnicodeString GetWmiProperty(const UnicodeString& className, const UnicodeString& property);
UnicodeString GetBaseBoardSerial();
UnicodeString GetMotherboardDescription();
bool GetProcessMemoryCounters(uint64_t* privateUsage, uint64_t* workingSet, uint64_t* peakPagefile,
                              uint64_t* peakWorkingSet);
bool IsUserAnAdmin();

// ---- Reports ----

UnicodeString AnalyseDisks(bool brief);
UnicodeString GetSupportSummary();
UnicodeString GetComputerSummary();
