/*
 * Gathers facts about the machine and turns them into disk records, device records with thread
 * limits, and text reports. Constructing a disk record finds the volume of a path and runs the
 * device, volume and space queries in a fixed order; a failed volume or space query marks the
 * record as not mounted. The device list takes these records, puts volumes of one disk or one
 * server under one device, and later finds the device of a path by comparing a key made from the
 * path with each device's sorted roots. Processor counts are read on first use into two shared
 * atomics, which thread limits refer to through markers. The report functions near the end call
 * the others and join their answers into text.
 */
#include "foundation/SysInfo.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include "foundation/DynApi.h"
#include "foundation/Format.h"
#include "foundation/LibGenPaths.h"
#include "foundation/LogSupport.h"
#include "foundation/Logs.h"
#include "platform/appdirs.h"
#include "platform/errors.h"
#include "platform/exception.h"
#include "platform/mounts.h"
#include "platform/storage.h"
#include "platform/sysinfo.h"
#include "settings/RegistrySettings.h"
#include "ui/Forms.h"

namespace {

const UnicodeString kCrLf = u"\r\n";

UnicodeString Native(const std::string& s) { return platform::FromNativeName(s); }

// Device texts: 8-bit, trimmed of blanks and control characters at both ends.
UnicodeString DeviceText(const std::string& s) { return Trim(platform::AnsiToUnicode(s)); }

UnicodeString VolumeDetails(const TDiskInfo& d) { return u"Volume=" + d.Volume; }

// ---- Retrieval steps of a disk record ----

uint32_t RetriveStorageDevice(TDiskInfo& d, const platform::BlockDevice& dev) {
  platform::StorageDescriptor s;
  // On failure the record's device fields stay as they were, and the returned code makes
  // RetrieveData skip the disk number step.
  if (uint32_t e = platform::QueryStorageDevice(dev, s)) {
    LogIfPresent(ZSRC, u"RetriveStorageDevice", u"Error Getting Disk Info!", LOG_WARNING, VolumeDetails(d),
                 int32_t(e));
    return e;
  }
  d.RemovableMedia = s.RemovableMedia;
  d.CommandQueueing = s.CommandQueueing;
  d.BusType = s.BusType;
  d.Vendor = DeviceText(s.Vendor);
  d.Product = DeviceText(s.Product);
  d.Revision = DeviceText(s.Revision);
  d.SerialNumber = DeviceText(s.Serial);
  return 0;
}

// Finds which physical disk the volume lies on. After a failure both fields are -1, which
// IsOnSameDisk takes as unknown, so two volumes without a known disk are not merged by number.
void RetrivePhysicalDrive(TDiskInfo& d, const platform::BlockDevice& dev) {
  int32_t extents = 0, number = 0;
  if (uint32_t e = platform::QueryDiskExtents(dev, extents, number)) {
    d.DiskExtents = -1;
    d.DiskNumber = -1;
    LogIfPresent(ZSRC, u"RetrivePhysicalDrive", u"Error Getting Disk Info!", LOG_WARNING, VolumeDetails(d),
                 int32_t(e));
    return;
  }
  d.DiskExtents = extents;
  d.DiskNumber = number;
}

// After a failed query Trim keeps its earlier value, and GetSsdState has to judge by the product
// and file system names instead.
void RetriveTrim(TDiskInfo& d, const platform::BlockDevice& dev) {
  int32_t trim = -1;
  if (uint32_t e = platform::QueryTrim(dev, trim)) {
    LogIfPresent(ZSRC, u"RetriveTrim", u"Error Getting Disk Info. RetriveTrim Method 1", LOG_VERBOSE,
                 VolumeDetails(d), int32_t(e));
    return;
  }
  d.Trim = trim;
}

uint32_t RetrieveVolumeInformation(TDiskInfo& d) {
  platform::VolumeInformation v;
  if (uint32_t e = platform::QueryVolumeInformation(d.Volume, v)) {
    LogIfPresent(ZSRC, u"RetrieveVolumeInformation", u"Error Getting Disk Info.", LOG_WARNING, VolumeDetails(d),
                 int32_t(e));
    return e;
  }
  d.VolumeSerial = v.Serial;
  // RetrieveData has already filled the display name with the mount label or the volume path, so
  // the label found here counts just when both were empty.
  if (d.DisplayName.empty()) d.DisplayName = v.Label;
  d.FileSystem = Native(v.FileSystem);
  d.ReadOnly = v.ReadOnly;
  return 0;
}

// The cluster step and the byte step of the free-space query, from one statistics call.
uint32_t RetrieveDiskSpace(TDiskInfo& d) {
  platform::DiskSpace s;
  const uint32_t e = platform::QueryDiskSpace(d.Volume, s);
  // One failed call stands for two steps, so it is logged under both names. The cluster figures
  // are zeroed, which makes the reported cluster size 0; the byte totals are left untouched.
  if (e) {
    d.SectorsPerCluster = d.BytesPerSector = d.FreeClusters = d.TotalClusters = 0;
    LogIfPresent(ZSRC, u"RetriveGetDiskFreeSpace", u"Error Getting Disk Info!", LOG_WARNING, VolumeDetails(d),
                 int32_t(e));
    LogIfPresent(ZSRC, u"RetriveGetDiskFreeSpaceEx", u"Error Getting Disk Info!", LOG_WARNING, VolumeDetails(d),
                 int32_t(e));
    return e;
  }
  d.SectorsPerCluster = s.SectorsPerCluster;
  d.BytesPerSector = s.BytesPerSector;
  d.FreeClusters = s.FreeClusters;
  d.TotalClusters = s.TotalClusters;
  // Totals pass through the sign correction because later code casts them to int64_t, where a set
  // top bit would show as a negative size.
  d.TotalBytes = WorkaroundISSUE20250124(s.TotalBytes);
  d.FreeBytes = WorkaroundISSUE20250124(s.FreeBytes);
  return 0;
}

// Matched as substrings of the upper-cased product name, so a new entry must be in upper case or
// it can't match.
constexpr const char16_t* kSsdWords[] = {u"SSD",     u"NVME",  u"OCZ",     u"SPCC",    u"PATRIOT",
                                         u"SOLID",   u"SILICONHARDDISK", u"PHOTOFAST", u"STT_FTM",
                                         u"SUPER TALENT", u"KINGSTON", u"SANDISK", u"ADATA", u"CORSAIR",
                                         u"CRUCIAL", u"SKILL", u"INTEL",   u"LITEONIT", u"PNY",
                                         u"HYNIX"};

bool IsServerPath(const UnicodeString& p) { return p.size() >= 2 && p[0] == u'/' && p[1] == u'/'; }

// The key under which a server's device is stored: "//srv/share/dir" gives "//srv", since the
// search for the slash starts after the leading pair. A path below a network mount gives "//" plus
// the server of that mount, so both spellings reach the same device. Other paths give an empty
// key.
UnicodeString ServerKey(const platform::MountTable& table, const UnicodeString& path) {
  if (IsServerPath(path)) {
    const size_t slash = path.find(u'/', 2);
    return slash == UnicodeString::npos ? path : path.substr(0, slash);
  }
  const UnicodeString server = platform::NetworkServerOf(table, path);
  return server.empty() ? UnicodeString() : u"//" + server;
}

// The part before the first slash: "a/b/c" gives "a", and a text without a slash is its own key. A
// leading slash gives an empty key, which RootsHold refuses.
UnicodeString PortableKey(const UnicodeString& path) {
  const size_t slash = path.find(u'/');
  return slash == UnicodeString::npos ? path : path.substr(0, slash);
}

// The volume of an absolute path. Empty, relative and "//server" paths get an empty key, so they
// match no local device.
UnicodeString LocalKey(const platform::MountTable& table, const UnicodeString& path) {
  if (path.empty() || path[0] != u'/' || IsServerPath(path)) return {};
  return platform::VolumeOf(table, path);
}

// The keys of one path, computed at most once per lookup, on one mount table.
class PathKeys {
 public:
  // Holds a reference, not a copy: the path must outlive this object. Both lookups below keep it
  // on their stack for the length of one search.
  explicit PathKeys(const UnicodeString& path) : path_(path) {}
  const UnicodeString& Of(int32_t kind) {
    // Keeps an unexpected kind from indexing past the three-element arrays; the empty key it gets
    // matches no root.
    if (kind < 0 || kind > 2) return none_;
    if (!done_[kind]) {
      // Portable keys come from the text alone, so the mount table is fetched just for kinds 0 and
      // 1, and then kept so that both are computed from the same table.
      if (kind != 2 && !table_) table_ = platform::Mounts();
      key_[kind] = kind == 0 ? LocalKey(*table_, path_) : kind == 1 ? ServerKey(*table_, path_) : PortableKey(path_);
      done_[kind] = true;
    }
    return key_[kind];
  }

 private:
  const UnicodeString& path_;
  std::shared_ptr<const platform::MountTable> table_;
  UnicodeString key_[3];
  bool done_[3] = {false, false, false};
  UnicodeString none_;
};

// The binary search relies on the ascending order that TSortedStrings::Add maintains. An empty key
// means the path has none of this kind, so it is refused before the search.
bool RootsHold(const TSortedStrings& roots, const UnicodeString& key) {
  if (key.empty()) return false;
  const auto& v = roots.Items();
  return std::binary_search(v.begin(), v.end(), key);
}

// Lines of the mount table that did not parse are logged once per reading of the table.
std::atomic<uint64_t> gCheckedGeneration{0};

void CheckMountTable() {
  const auto table = platform::Mounts();
  uint64_t seen = gCheckedGeneration.load(std::memory_order_relaxed);
  if (seen == table->Generation) return;
  // Several threads may see the same new generation at once; the exchange lets one of them through
  // to log, and the others leave here.
  if (!gCheckedGeneration.compare_exchange_strong(seen, table->Generation)) return;
  if (!table->Readable)
    LogIfPresent(ZSRC, u"ReadMountTable", u"Mount table unreadable", LOG_WARNING, u"/proc/self/mountinfo", -1);
  for (const std::string& line : table->Skipped)
    LogIfPresent(ZSRC, u"ReadMountTable", u"Mount table line skipped", LOG_WARNING, Native(line), -1);
}

// Zero means not read yet; the getters below then read both counts. ResetProcessorCounts puts them
// back to this state.
std::atomic<uint32_t> gLogicalCount{0};
std::atomic<uint32_t> gCoreCount{0};

}  // namespace

// ---------------------------------------------------------------------------------------------
// TDiskInfo

TDiskInfo::TDiskInfo(const UnicodeString& path) {
  // Volume has to be set first, because each query step works from it. The result code of
  // RetrieveData is dropped here, so callers learn of a failure from Mounted.
  Volume = platform::VolumeOf(path);
  RetrieveData();
}

// Runs the query steps in order. Errors of the device steps are logged and passed over, since a
// volume can be measured without its device; an error of the volume or space step ends the run,
// clears Mounted and is returned.
uint32_t TDiskInfo::RetrieveData() {
  CheckMountTable();
  DriveType = platform::DriveType(Volume);
  DisplayName = platform::VolumeLabel(Volume);
  // The volume path stands in for a missing label, so an empty display name after this line means
  // the volume itself is empty.
  if (DisplayName.empty()) DisplayName = Volume;
  if (DisplayName.empty())
    LogIfPresent(ZSRC, u"RetrieveData", u"SHGetFileInfoW error", LOG_ERROR, u"", -1);
  if (DriveType == platform::DRIVE_REMOTE) {
    // Network volumes are measured (within the network bound); their devices are not queried.
    RemoteName = platform::MountSource(Volume);
  } else {
    platform::BlockDevice dev;
    if (uint32_t e = platform::OpenVolumeDevice(Volume, dev)) {
      LogIfPresent(ZSRC, u"RetrieveData", u"Error Getting Disk Info.", LOG_VERBOSE, VolumeDetails(*this),
                   int32_t(e));
    } else {
      // The disk number is asked for after the storage query has answered. The trim query doesn't
      // depend on that answer and runs for removable and fixed drives either way.
      if (RetriveStorageDevice(*this, dev) == 0) RetrivePhysicalDrive(*this, dev);
      if (DriveType == platform::DRIVE_REMOVABLE || DriveType == platform::DRIVE_FIXED) RetriveTrim(*this, dev);
    }
  }
  // A failure here skips the space query too, so the sizes and cluster figures keep the values
  // they had before the call.
  if (uint32_t e = RetrieveVolumeInformation(*this)) {
    Mounted = false;
    return e;
  }
  if (uint32_t e = RetrieveDiskSpace(*this)) {
    Mounted = false;
    return e;
  }
  return 0;
}

// Answers 1 for an SSD, 0 for none and -1 for undecided. An unmounted volume, or a drive type
// other than removable, fixed or remote, is 0 at once. A trim answer of 0 or 1 decides next, and
// names are searched just when trim is unknown.
int32_t TDiskInfo::GetSsdState() const {
  if (!Mounted || (DriveType != 2 && DriveType != 3 && DriveType != 4)) return 0;
  if (Trim == 0 || Trim == 1) return Trim;
  const UnicodeString product = AnsiUpperCase(Product);
  for (const char16_t* w : kSsdWords)
    if (product.find(w) != UnicodeString::npos) return 1;
  // Unlike the product name, the file system name is searched as it stands, so case matters here.
  if (FileSystem.find(u"SSD") != UnicodeString::npos || FileSystem.find(u"M.2") != UnicodeString::npos) return 1;
  return -1;
}

// Other drive types report -1, even if the extents query gave them a number, which keeps them from
// being merged by disk in IsOnSameDisk.
int32_t TDiskInfo::DriveDiskNumber() const {
  return DriveType == platform::DRIVE_REMOVABLE || DriveType == platform::DRIVE_FIXED ? DiskNumber : -1;
}

UnicodeString TDiskInfo::DriveTypeText(uint32_t type) {
  static const char16_t* const kTexts[] = {u"??? (Type 0)", u"??? (Type 1)", u"REMOVABLE", u"FIXED",
                                           u"REMOTE",       u"CDROM",        u"RAMDISK"};
  return type < 7 ? kTexts[type] : u"??? (Type ?)";
}

// The table starts at bus 1, hence the shift by one: 7 gives "USB bus" and 17 gives "Nvme bus".
// Bus 0 and values above 20 fall to the unknown text.
UnicodeString TDiskInfo::BusTypeText(uint32_t bus) {
  static const char16_t* const kTexts[] = {
      u"SCSI bus", u"ATAPI bus", u"FIXED bus", u"IEEE-1394 bus", u"SSA bus", u"Fibre bus",
      u"USB bus",  u"RAID bus",  u"iSCSI bus", u"SAS bus",       u"SATA bus", u"SD bus",
      u"MMC bus",  u"Virtual bus", u"File Backed Virtual bus", u"Spaces bus", u"Nvme bus",
      u"Unknown bus", u"Unknown bus", u"Max bus"};
  return bus >= 1 && bus <= 20 ? kTexts[bus - 1] : u"Unknown bus";
}

UnicodeString TDiskInfo::SsdStateText(int32_t state) {
  switch (state) {
    case -1: return u"SSD undefined";
    case 0: return u"No SSD";
    case 1: return u"SSD";
    default: return u"Unexpected case!!!";
  }
}

// A size with its top bit set is taken as a negative number and its sign is turned:
// 0xFFFFFFFFFFFFF000 reads as -4096 and becomes 4096. The subtraction is unsigned, so it wraps
// without overflow. Sizes below 2^63 pass unchanged and unlogged.
uint64_t WorkaroundISSUE20250124(uint64_t size) {
  const int64_t v = int64_t(size);
  if (v >= 0) return size;
  const uint64_t negated = uint64_t(0) - size;
  LogIfPresent(ZSRC, u"WorkaroundISSUE20250124", u"ISSUE20250124", LOG_DEBUGREL,
               u"WorkaroundISSUE20250124" + IntToStr(v) + u"=>" + IntToStr(int64_t(negated)), -1);
  return negated;
}

// ---------------------------------------------------------------------------------------------
// Devices

void TSortedStrings::Add(const UnicodeString& s) {
  // Inserting at the lower bound keeps the list in ascending order, which the binary search of
  // RootsHold needs. A duplicate raises an exception, so a caller that may meet one has to test
  // first, as AddDrive does.
  const auto it = std::lower_bound(items_.begin(), items_.end(), s);
  if (it != items_.end() && *it == s) throw platform::Exception(u"String list does not allow duplicates");
  items_.insert(it, s);
}

// The device's kind decides how a path is cut down to a key. Kinds 0 and 1 ask for the mount table
// on each call; the list lookups use PathKeys to avoid repeating that for each device.
UnicodeString TDevice::RootOfPath(const UnicodeString& path) const {
  switch (Kind) {
    case 0: return LocalKey(*platform::Mounts(), path);
    case 1: return ServerKey(*platform::Mounts(), path);
    case 2: return PortableKey(path);
    default: return {};
  }
}

bool TDevice::HoldsPath(const UnicodeString& path) const { return RootsHold(RootPaths, RootOfPath(path)); }

// Builds a full disk record for the path, so a call on a local device runs the device, volume and
// space queries. An unknown disk number of -1 on the path's side matches nothing, not even another
// -1.
bool TDevice::IsOnSameDisk(const UnicodeString& path) const {
  if (Kind != 0) return false;
  const TDiskInfo d(path);
  return (d.DriveType == platform::DRIVE_REMOVABLE || d.DriveType == platform::DRIVE_FIXED) && d.DiskNumber != -1 &&
         d.DiskNumber == DiskNumber;
}

// Appends to the caller's text, with no separator between the roots.
void TDevice::PathsText(UnicodeString& text) const {
  for (const UnicodeString& r : RootPaths.Items()) text += r;
}

// For local devices the classes are those AddDrive assigns: 3 for CD-ROM, 5 for removable and 6
// for remote drives without a known server.
bool TDevice::IsNetworkOrRemovable() const {
  if (Kind == 2) return false;
  if (Kind == 1) return true;
  return StorageClass == 3 || StorageClass == 5 || StorageClass == 6;
}

// Limits may hold a marker instead of a number. Markers are resolved here, at the time of the
// call, so the result follows the current processor counts. A pool kind outside 0 to 3 gives 0
// threads.
int32_t TDevice::ThreadCount(int32_t poolKind) const {
  if (poolKind < 0 || poolKind > 3) return 0;
  const int32_t limit = ThreadLimits[poolKind];
  if (limit == ThreadLimitLogical) return int32_t(GetLogicalProcessorCount());
  if (limit == ThreadLimitPhysical) return int32_t(GetPhysicalCoreCount());
  return limit;
}

// Prints the stored values, so a marker appears as its raw number and not as the processor count
// it resolves to.
UnicodeString TDevice::ThreadLimitsText() const {
  return IntToStr(ThreadLimits[0]) + u"/" + IntToStr(ThreadLimits[1]) + u"/" + IntToStr(ThreadLimits[2]) + u"/" +
         IntToStr(ThreadLimits[3]);
}

// Fills the four limits in the order ThreadCount indexes them by pool kind. L and P are stored as
// markers, not as counts. Kinds 1 and 2 are settled before the storage class is looked at, so
// class and bus matter for local disks alone.
void TDevice::DefaultThreadLimits(int32_t kind, int32_t storageClass, uint32_t bus, int32_t limits[4]) {
  constexpr int32_t L = ThreadLimitLogical, P = ThreadLimitPhysical;
  auto set = [limits](int32_t a, int32_t b, int32_t c, int32_t d) {
    limits[0] = a;
    limits[1] = b;
    limits[2] = c;
    limits[3] = d;
  };
  // USB, SD and MMC in the numbering of BusTypeText. For removable drives this picks the physical
  // core count over a single thread in all four pools.
  const bool flashBus = bus == 7 || bus == 12 || bus == 13;
  if (kind == 2) return set(8, 4, 8, 12);
  if (kind == 1) return set(2, 8, 6, L);
  switch (storageClass) {
    // Class 1 is a fixed drive not recognised as an SSD. An unknown bus (0) or USB gets lower
    // limits in the second and fourth pools, for example 1/6/6/4 instead of 1/8/6/P.
    case 1: return bus == 0 || bus == 7 ? set(1, 6, 6, 4) : set(1, 8, 6, P);
    case 2: return set(L, L, L, L);
    case 3: return set(1, 1, 1, 1);
    case 4: return set(L, L, L, L);
    case 5: return flashBus ? set(P, P, P, P) : set(1, 1, 1, 1);
    case 6: return flashBus ? set(2, 8, 6, P) : bus == 0 ? set(6, 8, 6, P) : set(2, P, P, P);
    default: return set(2, 6, 6, 6);
  }
}

// Finds a device of one kind by disk number or by root and returns the first match, -1 if there is
// none. For kind 0 the disk comparison comes first and queries the path's volume again for each
// local device tried, so this suits adding devices rather than frequent lookups.
int32_t TDeviceList::IndexOf(int32_t kind, const UnicodeString& path) const {
  PathKeys keys(path);
  for (size_t i = 0; i < devices_.size(); ++i) {
    const TDevice& d = *devices_[i];
    if (d.Kind != kind) continue;
    if ((kind == 0 && d.IsOnSameDisk(path)) || RootsHold(d.RootPaths, keys.Of(d.Kind))) return int32_t(i);
  }
  return -1;
}

// The device stays owned by the list. Devices are held by pointer, so the address stays good when
// the list grows.
TDevice* TDeviceList::FindByPath(const UnicodeString& path) const {
  const int32_t i = IndexOfPath(path);
  return i < 0 ? nullptr : devices_[size_t(i)].get();
}

// Compares keys with roots across the devices of all kinds and asks no disk for its number, so it
// is much cheaper than IndexOf. A path on a known disk but on a volume that was not added is not
// found here.
int32_t TDeviceList::IndexOfPath(const UnicodeString& path) const {
  PathKeys keys(path);
  for (size_t i = 0; i < devices_.size(); ++i)
    if (RootsHold(devices_[i]->RootPaths, keys.Of(devices_[i]->Kind))) return int32_t(i);
  return -1;
}

// A network volume whose server is known becomes part of that server's device; other volumes are
// grouped by physical disk. The returned device belongs to the list and may be one that was there
// before.
TDevice* TDeviceList::AddDrive(const TDiskInfo& info) {
  const UnicodeString root = info.Volume;
  if (info.DriveType == platform::DRIVE_REMOTE) {
    const UnicodeString server = platform::NetworkServerOf(root);
    if (!server.empty()) return AddServer(u"//" + server);
  }
  int32_t storageClass = 0;
  switch (info.DriveType) {
    // An undecided SSD state (-1) counts as class 1, the same as a clear no.
    case 3: storageClass = info.GetSsdState() == 1 ? 2 : 1; break;
    case 5: storageClass = 3; break;
    case 6: storageClass = 4; break;
    case 2: storageClass = 5; break;
    case 4: storageClass = 6; break;
    default: storageClass = 0; break;
  }
  const int32_t found = IndexOf(0, root);
  // Another volume of a known disk joins the existing device, which keeps the class, bus and
  // thread limits it got from its first volume. The root is tested first because adding it twice
  // would raise an exception.
  if (found >= 0) {
    TDevice* d = devices_[size_t(found)].get();
    if (!d->HoldsPath(root)) d->RootPaths.Add(root);
    return d;
  }
  auto d = std::make_unique<TDevice>();
  d->Kind = 0;
  d->DiskNumber = info.DriveDiskNumber();
  d->StorageClass = storageClass;
  d->BusType = info.BusType;
  TDevice::DefaultThreadLimits(0, storageClass, info.BusType, d->ThreadLimits);
  d->RootPaths.Add(root);
  devices_.push_back(std::move(d));
  return devices_.back().get();
}

// Expects the bare "//server" form: the root is stored as given, while lookups compare it with
// keys cut after the server name, so "//srv/share" stored here would not match the key "//srv". A
// known server's device is returned unchanged.
TDevice* TDeviceList::AddServer(const UnicodeString& root) {
  const int32_t found = IndexOf(1, root);
  if (found >= 0) return devices_[size_t(found)].get();
  auto d = std::make_unique<TDevice>();
  d->Kind = 1;
  TDevice::DefaultThreadLimits(1, 0, 0, d->ThreadLimits);
  d->RootPaths.Add(root);
  devices_.push_back(std::move(d));
  return devices_.back().get();
}

// Doesn't look for an existing device: adding the same root twice makes two, and lookups then
// return the earlier one. DiskNumber carries the caller's index here, not a physical disk.
TDevice* TDeviceList::AddPortableDevice(const UnicodeString& root, int32_t index) {
  auto d = std::make_unique<TDevice>();
  d->Kind = 2;
  d->DiskNumber = index;
  TDevice::DefaultThreadLimits(2, 0, 0, d->ThreadLimits);
  d->RootPaths.Add(root);
  devices_.push_back(std::move(d));
  return devices_.back().get();
}

// ---------------------------------------------------------------------------------------------
// Processor counts

int32_t GetLogicalProcessorInformation(uint32_t* logical, uint32_t* cores) {
  // Cleared before anything can fail, so a caller that ignores the result still finds 0, which
  // ReadProcessorCounts treats as unknown.
  if (logical) *logical = 0;
  if (cores) *cores = 0;
  // Room for the records of a large machine up front: each call reads the system's processor
  // files again, so the size query is best left out.
  uint32_t length = 1024 * sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION);
  auto* buffer = static_cast<SYSTEM_LOGICAL_PROCESSOR_INFORMATION*>(std::malloc(length));
  // Without a buffer the length must say so too, or the call would be told of room that doesn't
  // exist.
  if (!buffer) length = 0;
  const int32_t r = DynGetLogicalProcessorInformation(buffer, length);
  if (r != 0) {
    std::free(buffer);
    return r;
  }
  uint32_t nLogical = 0, nCores = 0;
  const size_t count = length / sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION);
  for (size_t i = 0; i < count; ++i) {
    const SYSTEM_LOGICAL_PROCESSOR_INFORMATION& rec = buffer[i];
    switch (rec.Relationship) {
      case RelationProcessorCore:
        ++nCores;
        // The mask has one bit for each logical processor of the core: 0b11 adds two logical
        // processors to one core.
        nLogical += uint32_t(__builtin_popcountll(rec.ProcessorMask));
        break;
      // These records describe groupings, not further cores, so they are passed over without the
      // warning given for unknown values.
      case RelationNumaNode:
      case RelationCache:
      case RelationProcessorPackage:
        break;
      default:
        LogIfPresent(ZSRC, u"GetLogicalProcessorInformation", u"Unsupported LOGICAL_PROCESSOR_RELATIONSHIP value",
                     LOG_WARNING, u"", -1);
        break;
    }
  }
  std::free(buffer);
  if (logical) *logical = nLogical;
  if (cores) *cores = nCores;
  return 0;
}

namespace {

// Both counts come from one reading of the processor records.
void ReadProcessorCounts() {
  uint32_t logical = 0, cores = 0;
  // The result code can be ignored because failure leaves both counts at 0. Each missing count is
  // then replaced by the platform's processor count, so cores equal logical processors when
  // nothing better is known.
  GetLogicalProcessorInformation(&logical, &cores);
  if (logical == 0) logical = platform::ProcessorCount();
  if (cores == 0) cores = platform::ProcessorCount();
  gCoreCount.store(cores, std::memory_order_relaxed);
  gLogicalCount.store(logical, std::memory_order_relaxed);
}

}  // namespace

uint32_t GetLogicalProcessorCount() {
  if (gLogicalCount.load(std::memory_order_relaxed) == 0) ReadProcessorCounts();
  return gLogicalCount.load(std::memory_order_relaxed);
}

uint32_t GetPhysicalCoreCount() {
  if (gCoreCount.load(std::memory_order_relaxed) == 0) ReadProcessorCounts();
  return gCoreCount.load(std::memory_order_relaxed);
}

// The next getter call reads both counts again. Thread limits held as markers follow the new
// counts, since ThreadCount resolves them on each call.
void ResetProcessorCounts() {
  gLogicalCount.store(0);
  gCoreCount.store(0);
}

bool IsWpdPath(const UnicodeString& path) { return !path.empty() && path[0] == u'#'; }

bool DiskPerformance(const UnicodeString& path) {
  const UnicodeString volume = platform::VolumeOf(path);
  platform::BlockDevice dev;
  if (platform::OpenVolumeDevice(volume, dev) != 0) return false;
  if (uint32_t e = platform::QueryDiskPerformance(dev))
    LogIfPresent(ZSRC, u"DiskPerformance", u"Disk Performance failed!", LOG_WARNING, u"Disk=" + volume, int32_t(e));
  return true;
}

// Lists the mount points worth showing as drives. The root and the mount that holds the user's
// folder stay in even when they lie in a system area; other system mounts are left out.
std::vector<UnicodeString> GetLogicalDrives() {
  CheckMountTable();
  const UnicodeString home = GetUserFolder();
  std::vector<UnicodeString> out;
  for (const UnicodeString& m : platform::DriveMountPoints()) {
    const bool holdsHome = !home.empty() && platform::PathWithin(home, m);
    if (m == u"/" || holdsHome || !(IsSystemFolder(m) || InSystemArea(m))) out.push_back(m);
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// System information

namespace {

// "key : value" lines of /proc/cpuinfo: the first value of a key.
std::string CpuInfoValue(const std::string& text, const std::string& key) {
  size_t i = 0;
  while (i < text.size()) {
    size_t e = text.find('\n', i);
    if (e == std::string::npos) e = text.size();
    const std::string line = text.substr(i, e - i);
    // At the last line this steps past the end of the text, which ends the loop.
    i = e + 1;
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string k = line.substr(0, colon);
    while (!k.empty() && (k.back() == ' ' || k.back() == '\t')) k.pop_back();
    // Compared whole after trailing blanks are cut, so a line "model name\t: X" answers to the key
    // "model name", while "model" alone doesn't match it.
    if (k != key) continue;
    std::string v = line.substr(colon + 1);
    const size_t b = v.find_first_not_of(" \t");
    return b == std::string::npos ? std::string() : v.substr(b);
  }
  return {};
}

// One value of an os-release file, unquoted.
std::string OsReleaseValue(const std::string& text, const std::string& key) {
  size_t i = 0;
  std::string found;
  while (i < text.size()) {
    size_t e = text.find('\n', i);
    if (e == std::string::npos) e = text.size();
    std::string line = text.substr(i, e - i);
    i = e + 1;
    // The key must start the line and be followed directly by "=", so "ID" matches neither
    // "ID_LIKE=" nor "VERSION_ID=".
    if (line.compare(0, key.size() + 1, key + "=") != 0) continue;
    std::string v = line.substr(key.size() + 1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\r')) v.pop_back();
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
      const char q = v.front();
      std::string u;
      for (size_t k = 1; k + 1 < v.size(); ++k) {
        // In double quotes a backslash is dropped and the character after it kept, so \" yields a
        // quote. The bound stops the closing quote from being taken as escaped; in single quotes
        // the backslash stays.
        if (q == '"' && v[k] == '\\' && k + 2 < v.size()) ++k;
        u.push_back(v[k]);
      }
      v = u;
    }
    // The scan goes on after a match, so the last line with a key wins, as it does when a shell
    // reads the file.
    found = v;
  }
  return found;
}

// Languages of the program's language texts: language_TERRITORY -> identifier; the first row
// of a language is its default.
struct LocaleRow {
  const char* name;
  uint16_t id;
};
constexpr LocaleRow kLocales[] = {
    {"en_US", 0x0409}, {"en_GB", 0x0809}, {"en_AU", 0x0C09}, {"en_CA", 0x1009}, {"en_NZ", 0x1409},
    {"en_IE", 0x1809}, {"en_ZA", 0x1C09}, {"en_IN", 0x4009}, {"de_DE", 0x0407}, {"de_CH", 0x0807},
    {"de_AT", 0x0C07}, {"de_LU", 0x1007}, {"de_LI", 0x1407}, {"es_ES", 0x0C0A}, {"es_MX", 0x080A},
    {"es_AR", 0x2C0A}, {"es_CO", 0x240A}, {"es_CL", 0x340A}, {"es_US", 0x540A}, {"fr_FR", 0x040C},
    {"fr_BE", 0x080C}, {"fr_CA", 0x0C0C}, {"fr_CH", 0x100C}, {"fr_LU", 0x140C}, {"it_IT", 0x0410},
    {"it_CH", 0x0810}, {"ja_JP", 0x0411}, {"ko_KR", 0x0412}, {"nl_NL", 0x0413}, {"nl_BE", 0x0813},
    {"pl_PL", 0x0415}, {"pt_BR", 0x0416}, {"pt_PT", 0x0816}, {"ru_RU", 0x0419},
};

// The dmi file of one WMI class property; null when the class or property has none.
const char* DmiFile(const UnicodeString& className, const UnicodeString& property) {
  if (className == u"Win32_BIOS") {
    if (property == u"Name") return "bios_version";
  } else if (className == u"Win32_BaseBoard") {
    if (property == u"Manufacturer") return "board_vendor";
    if (property == u"Product") return "board_name";
    if (property == u"Version") return "board_version";
    if (property == u"SerialNumber") return "board_serial";
  }
  return nullptr;
}

std::string DmiValue(const char* file) {
  std::string v;
  if (!platform::ReadSystemLine(std::string("/sys/class/dmi/id/") + file, v)) return {};
  return v;
}

}  // namespace

UnicodeString GetRamText() {
  platform::SystemMemory m;
  platform::ReadSystemMemory(m);
  return SizeToStr(int64_t(m.AvailPhys), 0, u" ") + u"Bytes." + u" / " + SizeToStr(int64_t(m.TotalPhys), 0, u" ") +
         u"Bytes.";
}

UnicodeString GetProcessorDescription() {
  std::string info;
  platform::ReadSystemFile("/proc/cpuinfo", info);
  const std::string name = CpuInfoValue(info, "model name");
  int64_t mhz = 0;
  const std::string mhzText = CpuInfoValue(info, "cpu MHz");
  // Prefers the measured speed, rounded to whole MHz: "2894.561" becomes 2895, shown from
  // 2895000000 Hz. Otherwise the first processor's maximum in kHz is divided by 1000, and if
  // neither can be read the speed is 0.
  if (!mhzText.empty()) {
    mhz = std::llround(std::strtod(mhzText.c_str(), nullptr));
  } else {
    int64_t khz = 0;
    if (platform::ReadSystemInt("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", khz)) mhz = khz / 1000;
  }
  return Trim(Native(name)) + u", " + SizeToStrDecimal(mhz * 1000000, 2, u" ") + u"Hz" + u" SSE2=YES";
}

// 96 pixels per inch is scale 1.0, so 144 gives 1.5. Before the screen object exists, or with a
// density of 0 or less, the scale is 1.0.
float GetScreenScaleFactor() {
  const int ppi = ui::Screen ? ui::Screen->PixelsPerInch() : 96;
  return float(ppi > 0 ? ppi : 96) / 96.0f;
}

int32_t GetProgramBits() { return 64; }

int32_t GetCurrentBuildNumber() { return 0; }

int32_t GetWindowsVersionCode() { return 4096; }

// The thresholds run from high to low and the first that fits wins, so a new one must go in its
// place in that order. Build 22000 gives 8192, 19045 gives 4096, 7601 gives 1025 and 2599 gives 0.
int32_t BuildNumberToVersionCode(int32_t build) {
  if (build > 21999) return 8192;
  if (build > 10239) return 4096;
  if (build > 9599) return 2049;
  if (build > 9199) return 2048;
  if (build > 7600) return 1025;
  if (build == 7600) return 1024;
  if (build > 6001) return 512;
  if (build < 2600) return 0;
  return 256;
}

// Also knows codes that BuildNumberToVersionCode doesn't produce, such as 0x4000 and the service
// pack codes 513, 514 and 257 to 259.
UnicodeString WindowsVersionName(int32_t code, bool server) {
  UnicodeString name;
  switch (code) {
    case 0x4000: name = u"Windows 12"; break;
    case 8192: name = u"Windows 11"; break;
    case 4096: name = u"Windows 10"; break;
    case 2049: name = u"Windows 8.1"; break;
    case 2048: name = u"Windows 8"; break;
    case 1025: name = u"Windows 7 SP1"; break;
    case 1024: name = u"Windows 7"; break;
    case 514: name = u"Windows Vista SP2"; break;
    case 513: name = u"Windows Vista SP1"; break;
    case 512: name = u"Windows Vista"; break;
    case 259: name = u"Windows XP SP3"; break;
    case 258: name = u"Windows XP SP2"; break;
    case 257: name = u"Windows XP SP1"; break;
    case 256: name = u"Windows XP"; break;
    default: name = u"Windows ???"; break;
  }
  return server ? name + u" (Server)" : name;
}

// Describes the running system from its os-release file and kernel release, with the second path
// tried when the first can't be read. A missing value leaves its field empty but the bars stay, so
// the fields keep their positions.
UnicodeString GetWindowsDescription() {
  std::string osRelease;
  if (!platform::ReadSystemFile("/etc/os-release", osRelease)) platform::ReadSystemFile("/usr/lib/os-release", osRelease);
  return Native(OsReleaseValue(osRelease, "PRETTY_NAME")) + u"|" + Native(platform::KernelRelease()) + u"|" +
         Native(OsReleaseValue(osRelease, "ID")) + u"|" + u"" + u"|" + u"64" + u" bits";
}

UnicodeString GetUserAccount() {
  const std::string name = platform::EffectiveUserName();
  return name.empty() ? UnicodeString(u"???") : Native(name);
}

UnicodeString GetUserProfileDir() {
  static std::mutex lock;
  static UnicodeString kept;
  std::lock_guard<std::mutex> g(lock);
  // An empty result isn't kept: HOME is looked up again on the next call until it gives a text,
  // and after that later changes to it have no effect.
  if (kept.empty()) {
    const char* home = std::getenv("HOME");
    if (home) kept = Native(home);
  }
  return kept;
}

UnicodeString GetUserProfileName() {
  static std::mutex lock;
  static UnicodeString kept;
  std::lock_guard<std::mutex> g(lock);
  if (kept.empty()) {
    // GetUserProfileDir takes its own lock, a different one from the lock held here, so the nested
    // call can't deadlock. Of "/home/user" the part "user" is kept.
    const UnicodeString dir = GetUserProfileDir();
    const size_t slash = dir.rfind(u'/');
    kept = (slash == UnicodeString::npos ? dir : dir.substr(slash + 1)).substr(0, 9999);
  }
  return kept;
}

UnicodeString GetComputerNameText() {
  std::string host = platform::HostName();
  // Drops the domain, then limits the name to 15 bytes: "workstation-number-7.lan" becomes
  // "workstation-num".
  host = host.substr(0, host.find('.'));
  return Native(host.substr(0, 15));
}

UnicodeString GetSystemDriveLetter() { return u"/"; }

// Cuts off the encoding and modifier, then prefers an exact match over the language's first row.
// "de_AT.UTF-8" gives 0x0C07; "de" or a German locale not in the table gives 0x0407; "C" or an
// empty locale gives 0x0409.
uint32_t LanguageIdOfLocale(const std::string& locale) {
  std::string name = locale.substr(0, locale.find_first_of(".@"));
  const std::string language = name.substr(0, name.find('_'));
  const LocaleRow* first = nullptr;
  for (const LocaleRow& r : kLocales) {
    if (name == r.name) return r.id;
    // The scan continues after this, since an exact row may follow. The size test keeps a
    // three-letter code from matching on its first two letters.
    if (!first && std::strncmp(r.name, language.c_str(), 2) == 0 && language.size() == 2) first = &r;
  }
  return first ? first->id : 0x0409;
}

UnicodeString GetUILanguage(int32_t* primary, int32_t* sub) {
  std::string locale;
  // The first variable that is set and not empty wins, in the POSIX order of precedence for
  // message language. With none set the empty locale yields US English.
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    if (v && *v) {
      locale = v;
      break;
    }
  }
  const uint32_t id = LanguageIdOfLocale(locale);
  // The low ten bits are the primary language and the rest the sublanguage: 0x0809 splits into 9
  // and 2.
  const int32_t p = int32_t(id & 0x3FF), s = int32_t(id >> 10);
  if (primary) *primary = p;
  if (sub) *sub = s;
  return u"0x" + IntToHex(uint32_t(p), 2) + u" 0x" + IntToHex(uint32_t(s), 2);
}

// Stores each value that could be read under "class::property" when a map is given. The return
// value belongs to the first property alone and is empty when that one is unknown or unreadable,
// even if others were read.
UnicodeString GetHardwareInformation(std::map<UnicodeString, UnicodeString>* values, const UnicodeString& className,
                                     const std::vector<UnicodeString>& properties) {
  UnicodeString answer;
  for (size_t i = 0; i < properties.size(); ++i) {
    const char* file = DmiFile(className, properties[i]);
    if (!file) continue;
    std::string v;
    if (!platform::ReadSystemLine(std::string("/sys/class/dmi/id/") + file, v)) continue;
    const UnicodeString text = platform::AnsiToUnicode(v);
    if (values) (*values)[className + u"::" + properties[i]] = text;
    if (i == 0) answer = text;
  }
  return answer;
}

UnicodeString GetWmiProperty(const UnicodeString& className, const UnicodeString& property) {
  return GetHardwareInformation(nullptr, className, {property});
}

UnicodeString GetBaseBoardSerial() {
  const UnicodeString s = GetWmiProperty(u"Win32_BaseBoard", u"SerialNumber");
  // Boards whose serial reads exactly "Default string" are treated as having none.
  return s == u"Default string" ? UnicodeString() : s;
}

UnicodeString GetMotherboardDescription() {
  UnicodeString firmware;
  switch (DynGetFirmwareType()) {
    case 1: firmware = u"(BIOS);"; break;
    case 2: firmware = u"(UEFI);"; break;
    case 3: firmware = u"(MAX);"; break;
    default: firmware = u"(?);"; break;
  }
  // Both calls fill one map; a property that could not be read is absent from it, and the lookup
  // below turns that into an empty field.
  std::map<UnicodeString, UnicodeString> map;
  GetHardwareInformation(&map, u"Win32_BIOS", {u"Name"});
  GetHardwareInformation(&map, u"Win32_BaseBoard", {u"Manufacturer", u"Product", u"Version"});
  auto get = [&map](const char16_t* key) {
    const auto it = map.find(key);
    return it == map.end() ? UnicodeString() : it->second;
  };
  // The serial goes through its own function for the "Default string" test, and the BIOS date is
  // read directly because DmiFile maps no property to it.
  return firmware + u"MB=[" + get(u"Win32_BaseBoard::Manufacturer") + u";" + get(u"Win32_BaseBoard::Product") + u";" +
         get(u"Win32_BaseBoard::Version") + u";" + GetBaseBoardSerial() + u"]" + u"BIOS=[" +
         platform::AnsiToUnicode(DmiValue("bios_date")) + u";" + get(u"Win32_BIOS::Name") + u"]";
}

// Any of the pointers may be null. On failure none of the targets is written, so callers must test
// the result before using them.
bool GetProcessMemoryCounters(uint64_t* privateUsage, uint64_t* workingSet, uint64_t* peakPagefile,
                              uint64_t* peakWorkingSet) {
  PROCESS_MEMORY_COUNTERS_EX c;
  std::memset(&c, 0, sizeof c);
  const int32_t r = DynGetProcessMemoryInfo(c);
  if (r != 0) {
    LogIfPresent(ZSRC, u"GetProcessMemoryCounters", u"Cannot access to function GetProcessMemoryInfo in Psapi.dll.",
                 LOG_WARNING, IntToStr(r), -1);
    return false;
  }
  if (privateUsage) *privateUsage = c.PrivateUsage;
  if (workingSet) *workingSet = c.WorkingSetSize;
  if (peakPagefile) *peakPagefile = c.PeakPagefileUsage;
  if (peakWorkingSet) *peakWorkingSet = c.PeakWorkingSetSize;
  return true;
}

bool IsUserAnAdmin() { return platform::EffectiveUserIsRoot(); }

// ---------------------------------------------------------------------------------------------
// Reports

UnicodeString AnalyseDisks(bool brief) {
  const std::vector<UnicodeString> drives = GetLogicalDrives();
  // The list of drives is logged for the full report alone, so GetComputerSummary, which runs both
  // forms, logs it once.
  if (!brief) {
    UnicodeString details = u"# drives=" + IntToStr(int64_t(drives.size())) + u" Drives=";
    for (const UnicodeString& d : drives) details += d + u" ";
    LogIfPresent(ZSRC, u"AnalyseDisks", u"Local drives", LOG_INIT, details, -1);
  }
  UnicodeString out;
  for (const UnicodeString& drive : drives) {
    // Each drive is queried anew here, so the report shows the present state and takes as long as
    // those queries need.
    const TDiskInfo d(drive);
    UnicodeString line = drive + u": " + TDiskInfo::DriveTypeText(d.DriveType);
    if (d.DriveType == platform::DRIVE_REMOTE) line += u"(" + d.RemoteName + u")";
    if (!brief) line += u"[DiskNumber=" + IntToStr(d.DriveDiskNumber()) + u"]";
    line += u"[" + TDiskInfo::SsdStateText(d.GetSsdState()) + u"]";
    if (brief) {
      line += u"[" + SizeToStr(int64_t(d.TotalBytes), 0, u" ") + u"B]";
    } else {
      if (d.CommandQueueing) line += u"[NCQ]";
      line += u"[" + TDiskInfo::BusTypeText(d.BusType) + u"]";
      // The conversion to a string object is needed for the joining: two plain literals can't be
      // added. The dash is part of the mounted text, giving for example "Mounted-ext4".
      line += u"[" + UnicodeString(d.Mounted ? u"Mounted-" : u"Not_Mounted") + d.FileSystem + u"][HD space=" +
              SizeToStr(int64_t(d.FreeBytes), 0, u" ") + u"B/" + SizeToStr(int64_t(d.TotalBytes), 0, u" ") + u"B]";
      // Widened to 64 bits before multiplying, so the product can't overflow 32 bits: 8 sectors of
      // 512 bytes give 4096. After a failed space query it is 0.
      line += u"[Cluster size=" + UIntToStr(uint64_t(d.SectorsPerCluster) * d.BytesPerSector) + u" bytes]";
      line += u"\t\t\t\t";
    }
    line += u"[" + d.Vendor + u"|" + d.Product + u"|" + d.Revision + u"|" + d.SerialNumber + u"]" + kCrLf;
    out += line;
  }
  return out;
}

UnicodeString GetSupportSummary() {
  UnicodeString s;
  s += u"ZKW:" + GetProductLabel(1, true, u" ", ProductInstallerFlag, true) + kCrLf;
  s += u"Num Starts:" + IntToStr(RegistrySettings.NumStarts) + kCrLf;
  s += u"Num appli crash:" + IntToStr(RegistrySettings.NumAppliCr) + kCrLf;
  s += u"Num thread crash:" + IntToStr(RegistrySettings.NumThreadCr) + kCrLf;
  s += u"Win:" + GetWindowsDescription() + kCrLf;
  s += u"ComputerName:" + GetComputerNameText() + kCrLf;
  s += u"MB:" + GetMotherboardDescription() + kCrLf;
  // Each disk line already ends with a line break, so none is added here.
  s += u"Disks:\r\n" + AnalyseDisks(true);
  return s;
}

UnicodeString GetComputerSummary() {
  UnicodeString s = GetProcessorDescription() + u", " + UIntToStr(GetPhysicalCoreCount()) + u"/" +
                    UIntToStr(GetLogicalProcessorCount()) + u" cores (Physical/Logical)";
  s += u"\r\nRAM: available " + GetRamText();
  s += u"\r\nComputer name:" + GetComputerNameText();
  s += u"\r\n\"" + GetUserAccount() + u"\"" +
       (IsUserAnAdmin() ? u" is an administrator or run as administrator." : u" is an user.");
  s += u"\r\nExeName:" + platform::ExecutablePath();
  s += u"\r\nWin:" + GetWindowsDescription();
  s += u"\r\nMotherboard:" + GetMotherboardDescription();
  s += u"\r\nPrimary/Sub language Identifier:" + GetUILanguage();
  s += u"\r\n\r\nDisks\r\n=====\r\n" + AnalyseDisks(false);
  // The support summary brings its own brief disk list, so the drives are queried a second time
  // after the full list above.
  s += u"\r\n\r\nComputer Summary\r\n================\r\n" + GetSupportSummary() + kCrLf;
  return s;
}
