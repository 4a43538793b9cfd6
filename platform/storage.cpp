/*
 * Describes mounted volumes in the terms of the Windows storage calls: drive type, label, serial,
 * free space, bus and disk identity. A path is matched to its entry in the mount table, the entry
 * gives a device number, and that leads to a sysfs folder from which the whole disks beneath are
 * collected. The storage queries then work on the BlockDevice that OpenVolumeDevice filled, so it
 * has to be called first. Size queries go through StatVolume, which runs them on a separate thread
 * for network volumes and gives up after a bound. The replaceable stat function, that bound and
 * the set of unanswered volumes are shared by all threads under gFsLock.
 */
#include "platform/storage.h"

#include <dirent.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include "platform/errors.h"
#include "platform/mounts.h"
#include "platform/sysinfo.h"

namespace platform {

namespace {

constexpr uint32_t kErrorMoreData = 234;

bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

std::string Basename(const std::string& p) {
  const size_t i = p.find_last_of('/');
  return i == std::string::npos ? p : p.substr(i + 1);
}

// "/a/b" gives "/a"; "/a" and a name without a slash give "/".
std::string Parent(const std::string& p) {
  const size_t i = p.find_last_of('/');
  return i == std::string::npos || i == 0 ? std::string("/") : p.substr(0, i);
}

bool IsTmpfs(const MountEntry& e) { return e.FsType == "tmpfs" || e.FsType == "ramfs"; }
bool IsGvfs(const MountEntry& e) { return e.FsType == "fuse.gvfsd-fuse"; }

// The real path of a file below the system root, as a path below that root; empty when it
// does not resolve.
std::string RealSystemPath(const std::string& path) {
  char buf[PATH_MAX];
  if (!::realpath(SystemPath(path).c_str(), buf)) return {};
  std::string real = buf;
  const std::string root = SystemRoot();
  if (root == "/") return real;
  char rootBuf[PATH_MAX];
  // The root is resolved too, because realpath has already followed its links in `real`. With a
  // root of /tmp/r, "/tmp/r/sys/x" becomes "/sys/x".
  const std::string realRoot = ::realpath(root.c_str(), rootBuf) ? std::string(rootBuf) : root;
  if (real == realRoot) return "/";
  // The added slash keeps a neighbour such as "/tmp/rx" from counting as below "/tmp/r". A link
  // that leads out of the root gives an empty path.
  if (!StartsWith(real, realRoot + "/")) return {};
  return real.substr(realRoot.size());
}

bool Exists(const std::string& path) { return ::access(SystemPath(path).c_str(), F_OK) == 0; }

std::vector<std::string> ListSystemFolder(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(SystemPath(path).c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
  }
  // readdir gives no fixed order; sorting makes the order of the disks and the choice among
  // several links repeatable. A folder that cannot be opened gives an empty list.
  std::sort(names.begin(), names.end());
  return names;
}

// Drops spaces and control characters at both ends, among them the newline that ends sysfs values.
// A file that cannot be read looks the same as an empty one.
std::string ReadTrimmed(const std::string& path) {
  std::string s;
  if (!ReadSystemFile(path, s)) return {};
  size_t b = 0, e = s.size();
  while (b < e && uint8_t(s[b]) <= ' ') ++b;
  while (e > b && uint8_t(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

// Reads "8:1" as 8 and 1. Both numbers must be present and nothing may follow the second, so "8:"
// and "8:1x" fail; on failure the outputs are left as they were.
bool ParseMajMin(const std::string& text, uint32_t& major, uint32_t& minor) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size()) return false;
  char* end = nullptr;
  const unsigned long a = std::strtoul(text.c_str(), &end, 10);
  if (end != text.c_str() + colon) return false;
  const unsigned long b = std::strtoul(text.c_str() + colon + 1, &end, 10);
  if (*end != '\0') return false;
  major = uint32_t(a);
  minor = uint32_t(b);
  return true;
}

// The device numbers of a mount: its own, or, for file systems that report an anonymous one
// (btrfs), those of the device named by its source.
bool DeviceNumbers(const MountEntry& e, uint32_t& major, uint32_t& minor) {
  if (e.Major != 0) {
    major = e.Major;
    minor = e.Minor;
    return true;
  }
  const std::string source = ToNativeName(e.Source);
  if (!StartsWith(source, "/dev/")) return false;
  char buf[PATH_MAX];
  // Follows links such as /dev/mapper/home to the kernel's name, say dm-0, because
  // /sys/class/block is sorted by that name. If the path does not resolve, its last part is used.
  const std::string dev = ::realpath(SystemPath(source).c_str(), buf) ? Basename(buf) : Basename(source);
  return ParseMajMin(ReadTrimmed("/sys/class/block/" + dev + "/dev"), major, minor) && major != 0;
}

// A partition's disk, or the folder itself.
std::string DiskOf(const std::string& dir) { return Exists(dir + "/partition") ? Parent(dir) : dir; }

// Walks down from a device to the whole disks under it, through the "slaves" folders of stacked
// devices. A volume dm-0 built on sda2 and sdb1 gives sda and sdb. A device without resolvable
// slaves is a disk itself and is added once, even when two of its partitions are in use.
void CollectDisks(const std::string& dir, std::vector<std::string>& out, int depth) {
  const std::string disk = DiskOf(dir);
  // The depth limit ends the recursion should the links form a loop; at depth 8 the device counts
  // as a disk.
  const auto slaves = depth < 8 ? ListSystemFolder(disk + "/slaves") : std::vector<std::string>();
  bool any = false;
  for (const std::string& s : slaves) {
    const std::string real = RealSystemPath(disk + "/slaves/" + s);
    if (real.empty()) continue;
    any = true;
    CollectDisks(real, out, depth + 1);
  }
  if (!any && std::find(out.begin(), out.end(), disk) == out.end()) out.push_back(disk);
}

// Guesses the bus from the parts of the sysfs path, so the order of the tests matters. USB, SATA,
// SAS and iSCSI disks also have "/host" and "/target" in their paths, and the plain SCSI test must
// therefore come after them.
uint32_t BusTypeOf(const std::string& disk) {
  const std::string name = Basename(disk);
  auto has = [&disk](const char* part) { return disk.find(part) != std::string::npos; };
  if (has("/usb")) return BusTypeUsb;
  if (has("/nvme") || StartsWith(name, "nvme")) return BusTypeNvme;
  if (has("/mmc")) return ReadTrimmed(disk + "/device/type") == "MMC" ? BusTypeMmc : BusTypeSd;
  if (has("/ata")) return BusTypeSata;
  if (has("/end_device-") || has("/sas_")) return BusTypeSas;
  if (has("/session")) return BusTypeiScsi;
  if (StartsWith(name, "md")) return BusTypeRAID;
  if (has("/virtio")) return BusTypeVirtual;
  if (StartsWith(name, "loop")) return BusTypeFileBackedVirtual;
  if (has("/host") && has("/target")) return BusTypeScsi;
  return BusTypeUnknown;
}

// The folder that describes the device: its single disk, else the device's own disk.
std::string DescribingDisk(const BlockDevice& d) { return d.Disks.size() == 1 ? d.Disks[0] : DiskOf(d.SysPath); }

// "\x20" escapes of the udev link names.
std::string UdevUnescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // An escape needs the backslash, the x and two hex digits; anything else is copied as it
    // stands. "My\x20Disk" becomes "My Disk".
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x' && std::isxdigit(uint8_t(s[i + 2])) &&
        std::isxdigit(uint8_t(s[i + 3]))) {
      out.push_back(char(std::strtoul(s.substr(i + 2, 2).c_str(), nullptr, 16)));
      // Three characters here and one from the loop step over the four of the escape.
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// The name of the /dev/disk/<kind> link that points at the device `name`; empty when none.
std::string DiskLinkName(const char* kind, const std::string& name) {
  const std::string folder = std::string("/dev/disk/") + kind;
  for (const std::string& link : ListSystemFolder(folder)) {
    char buf[PATH_MAX];
    // readlink does not end the text with a zero, hence the byte kept free for it.
    const ssize_t n = ::readlink(SystemPath(folder + "/" + link).c_str(), buf, sizeof buf - 1);
    if (n <= 0) continue;
    buf[n] = '\0';
    // Links here look like "../../sda1", so comparing the last part is enough. The first match in
    // sorted order wins.
    if (Basename(buf) == name) return UdevUnescape(link);
  }
  return {};
}

// ---- statvfs, bounded for network volumes ----

std::mutex gFsLock;
// Empty means SystemFsStats.
FsStatsFunction gFsStats;
// In milliseconds.
uint32_t gNetworkBound = 3000;
std::set<std::string> gHanging;  // network volumes whose query has not come back

// Returns 0 or the errno, and repeats a call that a signal interrupted.
int SystemFsStats(const std::string& path, FsStats& out) {
  struct statvfs st {};
  int r;
  do {
    r = ::statvfs(path.c_str(), &st);
  } while (r != 0 && errno == EINTR);
  if (r != 0) return errno;
  // statvfs counts blocks in units of f_frsize; f_bsize stands in when a file system leaves that
  // at 0.
  out.FragmentSize = st.f_frsize ? st.f_frsize : st.f_bsize;
  out.Blocks = st.f_blocks;
  out.FreeBlocks = st.f_bfree;
  return 0;
}

uint32_t CodeOfErrno(int err) { return err == 0 ? 0 : WinErrorFromErrno(err); }

// Gets the block counts of a volume without letting a dead server block the caller for longer than
// the bound. Local volumes are asked directly on the calling thread.
uint32_t StatVolume(const UnicodeString& volume, FsStats& out) {
  const auto table = Mounts();
  const MountEntry* e = table->Find(volume);
  if (!e) return ERROR_PATH_NOT_FOUND;
  FsStatsFunction fn;
  uint32_t bound;
  {
    std::lock_guard<std::mutex> g(gFsLock);
    // Function and bound are copied under the lock, so a later change does not touch a query
    // already running, and the lock is not held during the query.
    fn = gFsStats ? gFsStats : FsStatsFunction(SystemFsStats);
    bound = gNetworkBound;
  }
  const std::string path = ToNativeName(volume);
  if (!e->IsNetwork()) return CodeOfErrno(fn(path, out));

  // Shared by caller and worker through a shared_ptr. A worker that answers after the caller has
  // given up still writes to live memory, and the last holder frees it.
  struct Job {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    int err = 0;
    FsStats st;
  };
  {
    std::lock_guard<std::mutex> g(gFsLock);
    // One query per path at a time: while one is out, others get ERROR_NOT_READY at once.
    // Otherwise each call to a dead server would leave one more blocked thread behind.
    if (!gHanging.insert(path).second) return ERROR_NOT_READY;
  }
  auto job = std::make_shared<Job>();
  try {
    // Detached, because joining a thread stuck in statvfs would bring back the very wait this
    // avoids. It captures copies and uses nothing from the caller's stack.
    std::thread([job, fn, path] {
      FsStats st;
      const int err = fn(path, st);
      {
        std::lock_guard<std::mutex> g(gFsLock);
        // Cleared before `done` is signalled, so a caller that gets its answer can ask again
        // straight away without meeting its own mark.
        gHanging.erase(path);
      }
      std::lock_guard<std::mutex> g(job->m);
      job->st = st;
      job->err = err;
      job->done = true;
      job->cv.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    std::lock_guard<std::mutex> g(gFsLock);
    // No thread runs to clear the mark, so it is taken back here; otherwise the volume would stay
    // "not ready" for good.
    gHanging.erase(path);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  std::unique_lock<std::mutex> lk(job->m);
  // The predicate covers both an answer that came before the wait began and a spurious wake-up. On
  // a time-out the worker goes on, and the path stays marked until it returns.
  if (!job->cv.wait_for(lk, std::chrono::milliseconds(bound), [&job] { return job->done; })) return ERROR_NOT_READY;
  out = job->st;
  return CodeOfErrno(job->err);
}

}  // namespace

UnicodeString VolumeOf(std::u16string_view path) { return VolumeOf(*Mounts(), path); }

// Returns the mount point the path belongs to, or "" when there is none. GVfs puts all its network
// places under one mount, so there each first-level folder counts as a volume:
// "<mount>/smb-share:server=srv,share=x/docs" gives "<mount>/smb-share:server=srv,share=x".
UnicodeString VolumeOf(const MountTable& table, std::u16string_view path) {
  const MountEntry* e = table.Find(path);
  if (!e) return {};
  if (IsGvfs(*e) && path.size() > e->MountPoint.size() + 1) {
    const std::u16string_view rest = path.substr(e->MountPoint.size() + 1);
    const size_t slash = rest.find(u'/');
    return e->MountPoint + u"/" + UnicodeString(rest.substr(0, slash));
  }
  return e->MountPoint;
}

// Classifies by the mount entry first, as network and memory file systems have no disk to look at.
// Only the rest are opened as devices.
uint32_t DriveType(const UnicodeString& volume) {
  const auto table = Mounts();
  const MountEntry* e = table->Find(volume);
  if (!e) return DRIVE_NO_ROOT_DIR;
  if (e->IsNetwork()) return DRIVE_REMOTE;
  if (IsTmpfs(*e)) return DRIVE_RAMDISK;
  BlockDevice d;
  if (OpenVolumeDevice(volume, d) != 0) {
    uint32_t major, minor;
    // The device has numbers but no usable sysfs folder: still a disk, only without details.
    return DeviceNumbers(*e, major, minor) ? DRIVE_FIXED : DRIVE_UNKNOWN;
  }
  if (StartsWith(d.Name, "zram")) return DRIVE_RAMDISK;
  // The optical and removable tests need one definite disk; a volume over several disks is
  // reported as fixed.
  if (d.Disks.size() == 1) {
    if (StartsWith(Basename(d.Disks[0]), "sr")) return DRIVE_CDROM;
    if (ReadTrimmed(d.Disks[0] + "/removable") == "1") return DRIVE_REMOVABLE;
  }
  return DRIVE_FIXED;
}

// For a GVfs place the source is the part after the mount point, since the entry's own source is
// shared by all places under it.
UnicodeString MountSource(const UnicodeString& volume) {
  const auto table = Mounts();
  const MountEntry* e = table->Find(volume);
  if (!e) return {};
  if (IsGvfs(*e) && volume.size() > e->MountPoint.size() + 1) return volume.substr(e->MountPoint.size() + 1);
  return e->Source;
}

UnicodeString NetworkServerOf(const UnicodeString& path) { return NetworkServerOf(*Mounts(), path); }

// Takes the server's name out of the mount source, or out of the folder name for GVfs. Local
// volumes and sources of an unknown form give "".
UnicodeString NetworkServerOf(const MountTable& table, const UnicodeString& path) {
  const MountEntry* e = table.Find(path);
  if (!e || !e->IsNetwork()) return {};
  std::string source;
  if (IsGvfs(*e)) {
    // "smb-share:server=srv,share=x", "sftp:host=srv,user=u"
    if (path.size() <= e->MountPoint.size() + 1) return {};
    UnicodeString rest = path.substr(e->MountPoint.size() + 1);
    rest = rest.substr(0, rest.find(u'/'));
    const std::string s = ToNativeName(rest);
    const size_t colon = s.find(':');
    if (colon == std::string::npos) return {};
    size_t i = colon + 1;
    // Goes through the comma-separated fields and returns the first "server=" or "host="; others,
    // such as "share=", are passed over. When no comma follows, the end of the text closes the
    // last field.
    while (i < s.size()) {
      size_t j = s.find(',', i);
      if (j == std::string::npos) j = s.size();
      const std::string kv = s.substr(i, j - i);
      if (StartsWith(kv, "server=")) return FromNativeName(kv.substr(7));
      if (StartsWith(kv, "host=")) return FromNativeName(kv.substr(5));
      i = j + 1;
    }
    return {};
  }
  source = ToNativeName(e->Source);
  std::string server;
  if (StartsWith(source, "//")) {
    // "//nas/share" gives "nas": the next slash is at 5, less the 2 leading ones makes 3
    // characters. Without a further slash the rest is the server.
    server = source.substr(2, source.find('/', 2) == std::string::npos ? std::string::npos : source.find('/', 2) - 2);
  } else {
    const size_t at = source.find('@');
    // Drops a user name, so "user@nas:/dir" goes on as "nas:/dir".
    std::string s = source.substr(at == std::string::npos ? 0 : at + 1);
    // An IPv6 address has colons of its own, so the bracketed form must be handled before the
    // search for the first colon: "[fe80::1]:/x" gives "fe80::1".
    if (StartsWith(s, "[")) {
      const size_t close = s.find(']');
      server = close == std::string::npos ? std::string() : s.substr(1, close - 1);
    } else {
      const size_t colon = s.find(':');
      server = colon == std::string::npos ? std::string() : s.substr(0, colon);
    }
  }
  return FromNativeName(server);
}

UnicodeString VolumeLabel(const UnicodeString& volume) {
  BlockDevice d;
  if (OpenVolumeDevice(volume, d) != 0) return {};
  return FromNativeName(DiskLinkName("by-label", d.Name));
}

// Fills `out` from the volume's device number. For 8:2 the link /sys/dev/block/8:2 may resolve to
// a folder ending in "sda/sda2": Name is then "sda2" and Disks holds the sda folder. `out` is
// reset first, so after a failure SysPath is empty, which the queries below answer with
// ERROR_INVALID_HANDLE.
uint32_t OpenVolumeDevice(const UnicodeString& volume, BlockDevice& out) {
  out = BlockDevice{};
  const auto table = Mounts();
  const MountEntry* e = table->Find(volume);
  uint32_t major = 0, minor = 0;
  if (!e || !DeviceNumbers(*e, major, minor)) return ERROR_FILE_NOT_FOUND;
  const std::string dir = RealSystemPath("/sys/dev/block/" + std::to_string(major) + ":" + std::to_string(minor));
  if (dir.empty()) return ERROR_FILE_NOT_FOUND;
  out.Name = Basename(dir);
  out.SysPath = dir;
  CollectDisks(dir, out.Disks, 0);
  return 0;
}

uint32_t QueryStorageDevice(const BlockDevice& device, StorageDescriptor& out) {
  out = StorageDescriptor{};
  if (device.SysPath.empty()) return ERROR_INVALID_HANDLE;
  const std::string disk = DescribingDisk(device);
  if (!Exists(disk)) return ERROR_FILE_NOT_FOUND;
  // Over several disks there is no single bus to name: an md array is reported as RAID, anything
  // else as 0.
  out.BusType = device.Disks.size() == 1 ? BusTypeOf(disk) : StartsWith(Basename(disk), "md") ? uint32_t(BusTypeRAID) : 0u;
  out.RemovableMedia = ReadTrimmed(disk + "/removable") == "1";
  int64_t depth = 0;
  // NVMe counts as queueing without a look at the file; other disks need a queue depth above 1.
  out.CommandQueueing = out.BusType == BusTypeNvme || (ReadSystemInt(disk + "/device/queue_depth", depth) && depth > 1);
  out.Vendor = ReadTrimmed(disk + "/device/vendor");
  out.Product = ReadTrimmed(disk + "/device/model");
  // The attribute names differ between kinds of device, hence the second choices here and for the
  // revision.
  if (out.Product.empty()) out.Product = ReadTrimmed(disk + "/device/name");
  out.Revision = ReadTrimmed(disk + "/device/rev");
  if (out.Revision.empty()) out.Revision = ReadTrimmed(disk + "/device/firmware_rev");
  out.Serial = ReadTrimmed(disk + "/device/serial");
  if (out.Serial.empty()) {
    std::string db;
    // With no serial in sysfs, the udev database is tried; its file is named after the device
    // number, for example "b8:0".
    if (ReadSystemFile("/run/udev/data/b" + ReadTrimmed(disk + "/dev"), db)) {
      constexpr std::string_view kKey = "E:ID_SERIAL_SHORT=";
      for (size_t i = 0; i < db.size();) {
        size_t j = db.find('\n', i);
        if (j == std::string::npos) j = db.size();
        const std::string_view line(db.data() + i, j - i);
        if (StartsWith(line, kKey)) {
          std::string v(line.substr(kKey.size()));
          while (!v.empty() && uint8_t(v.back()) <= ' ') v.pop_back();
          out.Serial = v;
          break;
        }
        i = j + 1;
      }
    }
  }
  return 0;
}

// Reports one extent for a volume on one disk, and kErrorMoreData when there are several.
uint32_t QueryDiskExtents(const BlockDevice& device, int32_t& extents, int32_t& diskNumber) {
  if (device.Disks.empty()) return ERROR_INVALID_HANDLE;
  if (device.Disks.size() > 1) return kErrorMoreData;
  uint32_t major, minor;
  if (!ParseMajMin(ReadTrimmed(device.Disks[0] + "/dev"), major, minor)) return ERROR_INVALID_DATA;
  extents = 1;
  // Packs the device number into one value, with the minor in the low 20 bits: 8:16 gives 8 *
  // 1048576 + 16 = 8388624.
  diskNumber = int32_t((major << 20) | (minor & 0xFFFFF));
  return 0;
}

// `trim` is 1 when the disk accepts discards and 0 when it does not and is rotational. It stays -1
// when neither is certain, as for a non-rotational disk without discard, although the call
// succeeds.
uint32_t QueryTrim(const BlockDevice& device, int32_t& trim) {
  trim = -1;
  if (device.SysPath.empty()) return ERROR_INVALID_HANDLE;
  const std::string disk = DescribingDisk(device);
  int64_t discard = 0, rotational = 0;
  const bool hasDiscard = ReadSystemInt(disk + "/queue/discard_max_bytes", discard);
  const bool hasRotational = ReadSystemInt(disk + "/queue/rotational", rotational);
  if (!hasDiscard) return ERROR_NOT_SUPPORTED;
  if (discard > 0) trim = 1;
  else if (hasRotational && rotational == 1) trim = 0;
  return 0;
}

// Only tells whether the disk has counters: the stat file must be readable and not empty, and its
// numbers are not parsed.
uint32_t QueryDiskPerformance(const BlockDevice& device) {
  if (device.SysPath.empty()) return ERROR_INVALID_HANDLE;
  std::string s;
  return ReadSystemFile(DescribingDisk(device) + "/stat", s) && !s.empty() ? 0u : uint32_t(ERROR_NOT_SUPPORTED);
}

uint32_t QueryVolumeInformation(const UnicodeString& volume, VolumeInformation& out) {
  out = VolumeInformation{};
  FsStats st;
  // The counts are not used here; the call tells whether the volume answers at all, so an
  // unreachable share fails before the rest is gathered.
  if (uint32_t e = StatVolume(volume, st)) return e;
  // Looked up anew, because the volume may have been unmounted during the wait.
  const auto table = Mounts();
  const MountEntry* e = table->Find(volume);
  if (!e) return ERROR_PATH_NOT_FOUND;
  out.FileSystem = e->FsType;
  out.ReadOnly = e->ReadOnly();
  BlockDevice d;
  if (OpenVolumeDevice(volume, d) == 0) {
    out.Label = FromNativeName(DiskLinkName("by-label", d.Name));
    const std::string uuid = DiskLinkName("by-uuid", d.Name);
    uint32_t serial = 0;
    int digits = 0;
    // Builds the 32-bit serial from the first eight hex digits of the UUID, skipping dashes:
    // "1234-ABCD" gives 0x1234ABCD, and a long UUID gives its first group. Without a UUID the
    // serial is 0.
    for (char c : uuid) {
      if (c == '-') continue;
      if (!std::isxdigit(uint8_t(c)) || digits == 8) break;
      serial = serial * 16 + uint32_t(std::isdigit(uint8_t(c)) ? c - '0' : (std::tolower(uint8_t(c)) - 'a' + 10));
      ++digits;
    }
    out.Serial = serial;
  }
  return 0;
}

uint32_t QueryDiskSpace(const UnicodeString& volume, DiskSpace& out) {
  out = DiskSpace{};
  FsStats st;
  if (uint32_t e = StatVolume(volume, st)) return e;
  const uint64_t cluster = st.FragmentSize;
  uint64_t sector = 512;
  BlockDevice d;
  int64_t logical = 0;
  if (OpenVolumeDevice(volume, d) == 0 && ReadSystemInt(DiskOf(d.SysPath) + "/queue/logical_block_size", logical) &&
      logical > 0)
    sector = uint64_t(logical);
  // Sectors must divide the cluster evenly. With 4096 and 512 there are 8 per cluster; a cluster
  // of 1024 on 4096-byte sectors makes the sector 1024 and the count 1. A cluster of 0 uses 1,
  // which avoids a division by zero below.
  if (cluster == 0 || cluster < sector || cluster % sector != 0) sector = cluster ? cluster : 1;
  out.TotalBytes = st.Blocks * cluster;
  out.FreeBytes = st.FreeBlocks * cluster;
  out.BytesPerSector = uint32_t(std::min<uint64_t>(sector, 0xFFFFFFFFu));
  out.SectorsPerCluster = uint32_t(std::min<uint64_t>(cluster / sector, 0xFFFFFFFFu));
  // The 32-bit cluster counts stop at their maximum on huge volumes, so code that needs exact
  // sizes should take the byte totals, which come from the uncut counts.
  out.TotalClusters = uint32_t(std::min<uint64_t>(st.Blocks, 0xFFFFFFFFu));
  out.FreeClusters = uint32_t(std::min<uint64_t>(st.FreeBlocks, 0xFFFFFFFFu));
  return 0;
}

// An empty function brings back the real statvfs query.
void SetFsStatsFunction(FsStatsFunction f) {
  std::lock_guard<std::mutex> g(gFsLock);
  gFsStats = std::move(f);
}

void SetNetworkWaitBound(uint32_t ms) {
  std::lock_guard<std::mutex> g(gFsLock);
  gNetworkBound = ms;
}

// Lists the mounts a user would see as drives: the root, network and memory file systems, and
// whatever has a real device. Kernel file systems such as proc fall out, having neither a device
// number nor a source under /dev.
std::vector<UnicodeString> DriveMountPoints() {
  const auto table = Mounts();
  std::vector<UnicodeString> out;
  for (const MountEntry& e : table->Entries) {
    uint32_t major, minor;
    if (e.MountPoint == u"/" || e.IsNetwork() || IsTmpfs(e) || DeviceNumbers(e, major, minor))
      out.push_back(e.MountPoint);
  }
  std::sort(out.begin(), out.end());
  // One folder can be mounted over several times. unique removes only neighbouring duplicates, so
  // the sort has to come first.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace platform
