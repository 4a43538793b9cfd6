// Storage queries on a volume (a mount point): drive type, the block device and whole disks
// behind it (sysfs below the system root), TRIM, volume information and space. Results are
// Windows error codes, 0 for success. Any thread may call these.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>
#include "platform/text.h"

namespace platform {

// Drive types, as the platform numbers them.
enum : uint32_t {
  DRIVE_UNKNOWN = 0,
  DRIVE_NO_ROOT_DIR = 1,
  DRIVE_REMOVABLE = 2,
  DRIVE_FIXED = 3,
  DRIVE_REMOTE = 4,
  DRIVE_CDROM = 5,
  DRIVE_RAMDISK = 6,
};

// The volume of a path: its mount point; below a desktop (gvfs) network mount, the mount point
// and the share's folder. Empty when no mount holds the path.
UnicodeString VolumeOf(std::u16string_view path);
struct MountTable;
// The same on a table the caller holds (one table for several questions about a path).
UnicodeString VolumeOf(const MountTable& table, std::u16string_view path);
UnicodeString NetworkServerOf(const MountTable& table, const UnicodeString& path);
// 1 when no mount holds the volume; network mounts 4; tmpfs, ramfs, zram 6; optical (sr*) 5;
// removable disks 2; other block devices 3; anything else 0.
uint32_t DriveType(const UnicodeString& volume);
// The mount's source ("//srv/share", "srv:/export", "/dev/sda1"); empty when none.
UnicodeString MountSource(const UnicodeString& volume);
// The server of a path on a network mount ("srv" for //srv/share, srv:/export, user@srv:/x and
// gvfs "smb-share:server=srv,share=x"); empty when the path is on no network mount.
UnicodeString NetworkServerOf(const UnicodeString& path);

// The file-system label of the volume's device (/dev/disk/by-label); empty when none.
UnicodeString VolumeLabel(const UnicodeString& volume);

// The block device of a volume and the whole disks under it.
struct BlockDevice {
  std::string Name;                // kernel name of the mounted device ("sda1", "dm-0")
  std::string SysPath;             // its sysfs folder ("/sys/devices/.../block/sda/sda1")
  std::vector<std::string> Disks;  // sysfs folders of the whole disks, several when spanned
};
// ERROR_FILE_NOT_FOUND when the volume has no block device or its sysfs entry is missing.
uint32_t OpenVolumeDevice(const UnicodeString& volume, BlockDevice& out);

// Bus types (the platform's numbering).
enum : uint32_t {
  BusTypeUnknown = 0,
  BusTypeScsi = 1,
  BusTypeiScsi = 9,
  BusTypeSas = 10,
  BusTypeSata = 11,
  BusTypeSd = 12,
  BusTypeMmc = 13,
  BusTypeVirtual = 14,
  BusTypeFileBackedVirtual = 15,
  BusTypeUsb = 7,
  BusTypeRAID = 8,
  BusTypeNvme = 17,
};

struct StorageDescriptor {
  bool RemovableMedia = false;
  bool CommandQueueing = false;
  uint32_t BusType = 0;
  std::string Vendor, Product, Revision, Serial;  // trimmed
};
// The single disk's descriptor; a spanned device describes itself (md, dm).
uint32_t QueryStorageDevice(const BlockDevice& device, StorageDescriptor& out);
// One disk: extents 1 and its number (major * 2^20 + minor); spanned: ERROR_MORE_DATA.
uint32_t QueryDiskExtents(const BlockDevice& device, int32_t& extents, int32_t& diskNumber);
// 1 discards reach the disk, 0 a rotating disk without them, -1 unknown; an unreadable queue
// gives ERROR_NOT_SUPPORTED.
uint32_t QueryTrim(const BlockDevice& device, int32_t& trim);
// The disk's I/O counters file ("stat") can be read.
uint32_t QueryDiskPerformance(const BlockDevice& device);

struct VolumeInformation {
  UnicodeString Label;     // /dev/disk/by-label; empty when none
  std::string FileSystem;  // the mount's type
  uint32_t Serial = 0;     // first 32 bits of the UUID, else 0
  bool ReadOnly = false;   // mounted "ro"
};
// Fails with the statvfs error, or ERROR_NOT_READY when a network volume does not answer
// within the network bound.
uint32_t QueryVolumeInformation(const UnicodeString& volume, VolumeInformation& out);

struct DiskSpace {
  uint64_t TotalBytes = 0, FreeBytes = 0;
  uint32_t SectorsPerCluster = 0, BytesPerSector = 0, FreeClusters = 0, TotalClusters = 0;
};
uint32_t QueryDiskSpace(const UnicodeString& volume, DiskSpace& out);

// The file-system statistics call (statvfs), replaceable for tests: answers 0 or an errno.
struct FsStats {
  uint64_t FragmentSize = 0;  // f_frsize
  uint64_t Blocks = 0;        // f_blocks
  uint64_t FreeBlocks = 0;    // f_bfree
};
using FsStatsFunction = std::function<int(const std::string& path, FsStats& out)>;
// An empty function restores the system call.
void SetFsStatsFunction(FsStatsFunction f);
// How long a network volume may take to answer (milliseconds, 3000 by default). A volume whose
// last query still hangs answers ERROR_NOT_READY at once.
void SetNetworkWaitBound(uint32_t ms);

// The mount points that stand for drives: the root (whatever backs it), block-backed,
// tmpfs/ramfs and network mounts, sorted, each once.
std::vector<UnicodeString> DriveMountPoints();

}  // namespace platform
