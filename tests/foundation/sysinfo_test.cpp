/*
 * Runs the disk, device, processor and machine queries against a made-up Linux system. The
 * FixtureMachine fixture writes sysfs and procfs files, udev links and a mount table into a
 * FakeSystem, replaces the file system statistics with fixed figures and sets the locale
 * variables. The disk tests follow a path through its mount and its device numbers to the disk
 * record, then to a device with its thread limits, and lastly to the report text. Several results
 * are cached by the program, so the fixture and the tests must reset those caches whenever they
 * change what lies beneath.
 */
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/DynApi.h"
#include "foundation/Format.h"
#include "foundation/Logs.h"
#include "platform/exception.h"
#include "foundation/LibGenPaths.h"
#include "foundation/SysInfo.h"
#include "platform/errors.h"
#include "platform/mounts.h"
#include "platform/storage.h"
#include "settings/RegistrySettings.h"
#include "tests/common/fake_system.h"

namespace fs = std::filesystem;

namespace {

std::string S(const UnicodeString& s) { return platform::ToUtf8(s); }

// Sets or unsets environment variables for one scope and restores the earlier state at its end,
// including the difference between an empty and an absent variable.
class ScopedEnv {
 public:
  explicit ScopedEnv(const std::map<std::string, std::optional<std::string>>& vars) {
    for (const auto& [k, v] : vars) {
      const char* old = std::getenv(k.c_str());
      // Copies the text at once, because the pointer from getenv may become invalid when setenv
      // runs.
      saved_[k] = old ? std::optional<std::string>(old) : std::nullopt;
      if (v) setenv(k.c_str(), v->c_str(), 1);
      else unsetenv(k.c_str());
    }
    // The system folder locations depend on these variables, so they are reset after the change
    // and again after the restore.
    ResetSystemFolderLocations();
  }
  ~ScopedEnv() {
    for (const auto& [k, v] : saved_) {
      if (v) setenv(k.c_str(), v->c_str(), 1);
      else unsetenv(k.c_str());
    }
    ResetSystemFolderLocations();
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

constexpr uint64_t kFrag = 4096, kBlocks = 262144, kFree = 65536;  // 1 GiB, a quarter free

// A machine of many disks, its mounts and its processor tree.
class FixtureMachine : public ztest::WithPlainLog {
 protected:
  // The fake system comes first because the Build methods write into it. The processor counts are
  // reset after the processor tree exists, so that they are worked out from it.
  void SetUp() override {
    WithPlainLog::SetUp();
    sys_ = std::make_unique<ztest::FakeSystem>();
    env_ = std::make_unique<ScopedEnv>(std::map<std::string, std::optional<std::string>>{
        {"HOME", "/home/guest"},
        {"XDG_RUNTIME_DIR", "/run/user/1000"},
        {"XDG_DATA_HOME", std::nullopt},
        {"XDG_CONFIG_HOME", std::nullopt},
        {"TMPDIR", std::nullopt},
        {"LC_ALL", "fr_FR.UTF-8"}});
    BuildDisks();
    BuildMounts();
    BuildMachine();
    // Gives the same size for whatever path is asked, apart from /proc paths, which fail with
    // ENOENT.
    platform::SetFsStatsFunction([](const std::string& path, platform::FsStats& out) {
      if (path.rfind("/proc", 0) == 0) return ENOENT;
      out.FragmentSize = kFrag;
      out.Blocks = kBlocks;
      out.FreeBlocks = kFree;
      return 0;
    });
    ResetProcessorCounts();
    // The expected report texts are written with a decimal point; the previous separator is kept
    // for TearDown.
    separator_ = GetDecimalSeparator();
    SetDecimalSeparator(u'.');
  }
  void TearDown() override {
    SetDecimalSeparator(separator_);
    platform::SetFsStatsFunction(nullptr);
    // Puts back the bound that the hanging volume test lowers to 100.
    platform::SetNetworkWaitBound(3000);
    ResetProcessorCounts();
    env_.reset();
    sys_.reset();
    WithPlainLog::TearDown();
  }

  // Writes the block queue files from which the trim and SSD states are derived; the values end in
  // a newline as they do in sysfs.
  void Queue(const std::string& disk, const std::string& discard, const std::string& rotational) {
    sys_->Write(disk + "/queue/discard_max_bytes", discard + "\n");
    sys_->Write(disk + "/queue/rotational", rotational + "\n");
    sys_->Write(disk + "/queue/logical_block_size", "512\n");
  }
  void Device(const std::string& disk, const std::map<std::string, std::string>& files) {
    for (const auto& [name, value] : files) sys_->Write(disk + "/device/" + name, value + "\n");
  }

  void BuildDisks() {
    ztest::FakeSystem& s = *sys_;
    // NVMe SSD with three partitions.
    const auto nvme = s.AddDisk("pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0", "nvme0n1", "259:0");
    Queue(nvme, "2199023255040", "0");
    // The padding around model and serial must be gone in the record: the expected serial is
    // "S5GXNF0R123456" without the two leading spaces.
    Device(nvme, {{"model", "Samsung SSD 980 PRO 1TB                 "}, {"serial", "  S5GXNF0R123456"},
                  {"firmware_rev", "5B2QGXA7"}});
    s.Write(nvme + "/removable", "0\n");
    s.AddPartition(nvme, "nvme0n1", "nvme0n1p1", "259:1");
    s.AddPartition(nvme, "nvme0n1", "nvme0n1p2", "259:2");
    s.AddPartition(nvme, "nvme0n1", "nvme0n1p3", "259:3");
    s.Link("/dev/disk/by-label/root", "../../nvme0n1p1");
    // udev writes a space in a label as \x20; the expected display name is "my home".
    s.Link("/dev/disk/by-label/my\\x20home", "../../nvme0n1p2");
    // The volume serial is taken from the first eight hex digits, which gives 0xA1B2C3D4 for the
    // root volume.
    s.Link("/dev/disk/by-uuid/a1b2c3d4-1111-2222-3333-444455556666", "../../nvme0n1p1");
    s.Link("/dev/disk/by-uuid/12AB-34CD", "../../nvme0n1p3");
    // SATA hard disk, serial only in the udev database.
    const auto hdd = s.AddDisk("pci0000:00/0000:00:17.0/ata2/host1/target1:0:0/1:0:0:0", "sda", "8:0");
    Queue(hdd, "0", "1");
    // A queue depth of 32 is expected to read as command queueing, whereas the USB SSD with a
    // depth of 1 is expected not to have it.
    Device(hdd, {{"vendor", "ATA     "}, {"model", "WDC WD40EFRX-68N"}, {"rev", "0A82"}, {"queue_depth", "32"}});
    // The serial must come from ID_SERIAL_SHORT, not from the longer ID_SERIAL before it.
    s.Write("/run/udev/data/b8:0", "S:disk/by-id/x\nE:ID_SERIAL=WDC_x\nE:ID_SERIAL_SHORT=WD-WCC7K1234567\n");
    s.AddPartition(hdd, "sda", "sda1", "8:1");
    // Virtual disk that says it rotates but takes discards.
    const auto vda = s.AddDisk("pci0000:00/0000:00:04.0/virtio1", "vda", "254:0");
    // Accepting discards outweighs the rotational flag: the row for /mnt/virt expects trim 1 and
    // SSD 1.
    Queue(vda, "1073741824", "1");
    Device(vda, {{"vendor", "0x1af4"}});
    s.AddPartition(vda, "vda", "vda1", "254:1");
    // USB SSD without discards.
    const auto t7 = s.AddDisk("pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host2/target2:0:0/2:0:0:0", "sdb", "8:16");
    // No discards on a disk that does not rotate leaves trim unknown (-1), yet the SSD state is
    // expected to be 1.
    Queue(t7, "0", "0");
    Device(t7, {{"vendor", "Samsung"}, {"model", "PSSD T7"}, {"rev", "0"}, {"queue_depth", "1"}});
    s.AddPartition(t7, "sdb", "sdb1", "8:17");
    // USB stick.
    const auto stick = s.AddDisk("pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/host3/target3:0:0/3:0:0:0", "sdc", "8:32");
    Queue(stick, "0", "1");
    Device(stick, {{"vendor", "SanDisk"}, {"model", "Cruzer Blade"}, {"rev", "1.00"}});
    s.Write(stick + "/removable", "1\n");
    s.AddPartition(stick, "sdc", "sdc1", "8:33");
    s.Link("/dev/disk/by-label/STICK", "../../sdc1");
    // SD card.
    const auto sd = s.AddDisk("platform/fe340000.mmc/mmc_host/mmc0/mmc0:aaaa", "mmcblk0", "179:0");
    // The queue values equal those of the USB SSD, but for this card the SSD state is expected to
    // stay undefined (-1).
    Queue(sd, "0", "0");
    // With no model file present, the product is expected to come from name.
    Device(sd, {{"name", "SC32G"}, {"type", "SD"}, {"serial", "0x1234abcd"}});
    s.Write(sd + "/removable", "1\n");
    s.AddPartition(sd, "mmcblk0", "mmcblk0p1", "179:1");
    // dm-crypt over a SATA SSD's partition.
    const auto ssd = s.AddDisk("pci0000:00/0000:00:17.0/ata3/host4/target4:0:0/4:0:0:0", "sdd", "8:48");
    Queue(ssd, "4294966784", "0");
    Device(ssd, {{"vendor", "ATA"}, {"model", "Samsung SSD 870 EVO 1TB"}, {"rev", "SVT02B6Q"}, {"queue_depth", "32"}});
    const auto sdd2 = s.AddPartition(ssd, "sdd", "sdd2", "8:50");
    const auto dm = s.AddVirtual("dm-0", "253:0");
    // The mapper device itself claims no discards. The row for /srv/crypt still expects trim 1 and
    // the Samsung model, because the record follows the slave link to the disk below.
    Queue(dm, "0", "0");
    s.AddSlave(dm, sdd2);
    // md RAID over two disks.
    const auto sde = s.AddDisk("pci0000:00/0000:00:17.0/ata4/host5/target5:0:0/5:0:0:0", "sde", "8:64");
    const auto sdf = s.AddDisk("pci0000:00/0000:00:17.0/ata5/host6/target6:0:0/6:0:0:0", "sdf", "8:80");
    Queue(sde, "0", "1");
    Queue(sdf, "0", "1");
    const auto sde1 = s.AddPartition(sde, "sde", "sde1", "8:65");
    const auto sdf1 = s.AddPartition(sdf, "sdf", "sdf1", "8:81");
    const auto md = s.AddVirtual("md0", "9:0");
    Queue(md, "0", "1");
    // Two slaves on different disks leave no single disk to name, so the row for /srv/raid expects
    // disk number -1, extents -1 and the RAID bus.
    s.AddSlave(md, sde1);
    s.AddSlave(md, sdf1);
    // Optical drive with a disc.
    const auto sr = s.AddDisk("pci0000:00/0000:00:17.0/ata6/host7/target7:0:0/7:0:0:0", "sr0", "11:0");
    Queue(sr, "0", "1");
    Device(sr, {{"vendor", "HL-DT-ST"}, {"model", "DVDRAM GH24NSD1"}, {"rev", "LG00"}});
    s.Write(sr + "/removable", "1\n");
    s.Link("/dev/disk/by-label/MYDVD", "../../sr0");
  }

  void BuildMounts() {
    // The third field, major:minor, ties a mount to a disk. 8:97 has no device in the tree, so
    // /mnt/lost stays without disk data. The entry for /srv/photos shows a subfolder of the volume
    // mounted on /home, so both must lead to the same disk. The last line cannot be parsed and
    // must be skipped and logged.
    sys_->SetMountInfo(
        "22 1 259:1 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p1 rw\n"
        "23 22 0:21 / /proc rw,nosuid - proc proc rw\n"
        "24 22 0:22 / /sys rw,nosuid - sysfs sysfs rw\n"
        "25 22 0:5 / /dev rw - devtmpfs udev rw\n"
        "26 25 0:23 / /dev/shm rw - tmpfs tmpfs rw\n"
        "27 22 259:3 / /boot/efi rw - vfat /dev/nvme0n1p3 rw\n"
        "28 22 259:2 / /home rw - ext4 /dev/nvme0n1p2 rw\n"
        "29 22 0:30 / /tmp rw - tmpfs tmpfs rw,size=1048576k\n"
        "30 22 0:31 / /run rw - tmpfs tmpfs rw\n"
        "31 30 0:32 / /run/user/1000 rw - tmpfs tmpfs rw\n"
        "32 31 0:33 / /run/user/1000/gvfs rw - fuse.gvfsd-fuse gvfsd-fuse rw,user_id=1000\n"
        "33 22 8:1 / /mnt/hdd rw - ext4 /dev/sda1 rw\n"
        "34 22 254:1 / /mnt/virt rw - xfs /dev/vda1 rw\n"
        "35 22 8:17 / /media/guest/T7 rw - exfat /dev/sdb1 rw\n"
        "36 22 8:33 / /media/guest/STICK rw - vfat /dev/sdc1 rw\n"
        "37 22 179:1 / /media/guest/SD rw - vfat /dev/mmcblk0p1 rw\n"
        "38 22 253:0 / /srv/crypt rw - ext4 /dev/mapper/crypt rw\n"
        "39 22 9:0 / /srv/raid rw - ext4 /dev/md0 rw\n"
        "40 22 8:97 / /mnt/lost rw - ext4 /dev/sdg1 rw\n"
        "41 22 11:0 / /media/guest/DVD ro - iso9660 /dev/sr0 ro\n"
        "42 22 0:40 / /mnt/srvshare rw - cifs //srv/share rw,vers=3.0\n"
        "43 22 0:41 / /mnt/nfs rw - nfs4 srv:/export rw\n"
        "44 22 0:42 / /mnt/ssh rw - fuse.sshfs guest@srv:/home/guest rw\n"
        "45 28 259:2 /guest/photos /srv/photos rw - ext4 /dev/nvme0n1p2 rw\n"
        "a garbled line\n");
  }

  void BuildMachine() {
    ztest::FakeSystem& s = *sys_;
    // 4 cores with 2 threads each.
    s.Write("/sys/devices/system/cpu/online", "0-7\n");
    // cpu % 4 gives processors 0 and 4 the same core, 1 and 5 the next, and so on: 8 logical
    // processors on 4 cores.
    for (int cpu = 0; cpu < 8; ++cpu) {
      const std::string base = "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
      s.Write(base + "core_id", std::to_string(cpu % 4) + "\n");
      s.Write(base + "physical_package_id", "0\n");
    }
    // The second processor has another name and speed, which shows that the description uses the
    // first entry.
    s.Write("/proc/cpuinfo",
            "processor\t: 0\nvendor_id\t: AuthenticAMD\nmodel name\t: AMD Ryzen 7 5800X 8-Core Processor  \n"
            "cpu MHz\t\t: 3792.864\n\nprocessor\t: 1\nmodel name\t: other\ncpu MHz\t\t: 1.0\n");
    s.Write("/proc/meminfo", "MemTotal:       16384000 kB\nMemFree:         1000000 kB\nMemAvailable:    8192000 kB\n");
    // The computer name is the part before the first dot, "fixturehost".
    s.Write("/proc/sys/kernel/hostname", "fixturehost.example.org\n");
    s.Write("/proc/sys/kernel/osrelease", "6.1.0-18-amd64\n");
    s.Write("/etc/os-release",
            "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nID=debian\n");
    s.Write("/sys/class/dmi/id/board_vendor", "Micro-Star International Co., Ltd.\n");
    s.Write("/sys/class/dmi/id/board_name", "MAG B550 TOMAHAWK (MS-7C91)\n");
    s.Write("/sys/class/dmi/id/board_version", "1.0\n");
    // A filler text that must count as no serial; the expected motherboard text has nothing after
    // its last semicolon.
    s.Write("/sys/class/dmi/id/board_serial", "Default string\n");
    s.Write("/sys/class/dmi/id/bios_version", "A.60\n");
    s.Write("/sys/class/dmi/id/bios_date", "03/15/2023\n");
    // That this folder exists is enough for the motherboard text to begin with (UEFI); without it
    // the text begins with (BIOS).
    s.MakeDir("/sys/firmware/efi");
  }

  std::unique_ptr<ztest::FakeSystem> sys_;
  std::unique_ptr<ScopedEnv> env_;
  char16_t separator_ = u'.';
};

// Builds the space figures with SizeToStr, so they follow the separator set by the fixture. 65536
// blocks of 4096 bytes are free out of 262144.
UnicodeString Space() {
  return u"[HD space=" + SizeToStr(int64_t(kFree * kFrag), 0, u" ") + u"B/" + SizeToStr(int64_t(kBlocks * kFrag), 0, u" ") +
         u"B]";
}
UnicodeString Total() { return u"[" + SizeToStr(int64_t(kBlocks * kFrag), 0, u" ") + u"B]"; }

// Disk numbers are the major number shifted left by 20 bits, or-ed with the minor. 259:0 becomes
// 271581184, the number seen in the report lines.
constexpr int32_t kNvmeDisk = (259 << 20) | 0;
constexpr int32_t kSdaDisk = 8 << 20;

// The expected results for one path: first the disk record, then the device it is filed under,
// then the two report lines.
struct DriveRow {
  const char16_t* path;    // a path on the drive
  const char16_t* volume;
  // 2 is removable, 3 fixed, 4 remote, 5 optical and 6 a RAM disk, matching the words in the
  // report lines.
  uint32_t type;
  // extents is 1 when one disk was found, 0 when there is none to ask, and -1 when the set spans
  // several disks.
  int32_t diskNumber, extents;
  // As the report lines show, 7 is USB, 8 RAID, 11 SATA, 12 SD, 14 virtual, 17 NVMe and 0 unknown.
  uint32_t bus;
  // Both hold 1 for yes, 0 for no and -1 for undefined.
  int32_t trim, ssd;
  bool removable, queueing;
  const char16_t *vendor, *product, *revision, *serial;
  const char16_t *fileSystem, *display;
  uint32_t volumeSerial;
  bool readOnly;
  const char16_t* remote;
  int32_t storageClass;  // -1: filed as a server
  int32_t device;        // index in the list built in table order
  int32_t limits[4];     // resolved: P = 4, L = 8
  const char16_t* fullLine;  // null: not a drive
  const char16_t* briefLine;
};

// The order matters twice: the report lines are joined in this order, which must be that of the
// mount points, and the device indexes count new devices as the rows are added. The three volumes
// on the NVMe disk share index 0, and the four paths on the server srv share index 7.
const DriveRow kRows[] = {
    {u"/etc/hosts", u"/", 3, kNvmeDisk, 1, 17, 1, 1, false, true, u"", u"Samsung SSD 980 PRO 1TB", u"5B2QGXA7",
     u"S5GXNF0R123456", u"ext4", u"root", 0xA1B2C3D4, false, u"", 2, 0, {8, 8, 8, 8},
     u"/: FIXED[DiskNumber=271581184][SSD][NCQ][Nvme bus][Mounted-ext4]$S[Cluster size=4096 bytes]\t\t\t\t"
     u"[|Samsung SSD 980 PRO 1TB|5B2QGXA7|S5GXNF0R123456]",
     u"/: FIXED[SSD]$T[|Samsung SSD 980 PRO 1TB|5B2QGXA7|S5GXNF0R123456]"},
    {u"/home/guest/x.jpg", u"/home", 3, kNvmeDisk, 1, 17, 1, 1, false, true, u"", u"Samsung SSD 980 PRO 1TB",
     u"5B2QGXA7", u"S5GXNF0R123456", u"ext4", u"my home", 0, false, u"", 2, 0, {8, 8, 8, 8},
     u"/home: FIXED[DiskNumber=271581184][SSD][NCQ][Nvme bus][Mounted-ext4]$S[Cluster size=4096 bytes]\t\t\t\t"
     u"[|Samsung SSD 980 PRO 1TB|5B2QGXA7|S5GXNF0R123456]",
     u"/home: FIXED[SSD]$T[|Samsung SSD 980 PRO 1TB|5B2QGXA7|S5GXNF0R123456]"},
    {u"/media/guest/DVD/VIDEO_TS", u"/media/guest/DVD", 5, (11 << 20), 1, 11, -1, 0, true, false, u"HL-DT-ST",
     u"DVDRAM GH24NSD1", u"LG00", u"", u"iso9660", u"MYDVD", 0, true, u"", 3, 1, {1, 1, 1, 1},
     u"/media/guest/DVD: CDROM[DiskNumber=-1][No SSD][SATA bus][Mounted-iso9660]$S[Cluster size=4096 bytes]\t\t\t\t"
     u"[HL-DT-ST|DVDRAM GH24NSD1|LG00|]",
     u"/media/guest/DVD: CDROM[No SSD]$T[HL-DT-ST|DVDRAM GH24NSD1|LG00|]"},
    {u"/media/guest/SD/DCIM", u"/media/guest/SD", 2, (179 << 20), 1, 12, -1, -1, true, false, u"", u"SC32G", u"",
     u"0x1234abcd", u"vfat", u"/media/guest/SD", 0, false, u"", 5, 2, {4, 4, 4, 4},
     u"/media/guest/SD: REMOVABLE[DiskNumber=187695104][SSD undefined][SD bus][Mounted-vfat]$S"
     u"[Cluster size=4096 bytes]\t\t\t\t[|SC32G||0x1234abcd]",
     u"/media/guest/SD: REMOVABLE[SSD undefined]$T[|SC32G||0x1234abcd]"},
    {u"/media/guest/STICK/a", u"/media/guest/STICK", 2, (8 << 20) | 32, 1, 7, 0, 0, true, false, u"SanDisk",
     u"Cruzer Blade", u"1.00", u"", u"vfat", u"STICK", 0, false, u"", 5, 3, {4, 4, 4, 4},
     u"/media/guest/STICK: REMOVABLE[DiskNumber=8388640][No SSD][USB bus][Mounted-vfat]$S"
     u"[Cluster size=4096 bytes]\t\t\t\t[SanDisk|Cruzer Blade|1.00|]",
     u"/media/guest/STICK: REMOVABLE[No SSD]$T[SanDisk|Cruzer Blade|1.00|]"},
    {u"/media/guest/T7/b", u"/media/guest/T7", 3, (8 << 20) | 16, 1, 7, -1, 1, false, false, u"Samsung", u"PSSD T7",
     u"0", u"", u"exfat", u"/media/guest/T7", 0, false, u"", 2, 4, {8, 8, 8, 8},
     u"/media/guest/T7: FIXED[DiskNumber=8388624][SSD][USB bus][Mounted-exfat]$S[Cluster size=4096 bytes]\t\t\t\t"
     u"[Samsung|PSSD T7|0|]",
     u"/media/guest/T7: FIXED[SSD]$T[Samsung|PSSD T7|0|]"},
    {u"/mnt/hdd/f", u"/mnt/hdd", 3, kSdaDisk, 1, 11, 0, 0, false, true, u"ATA", u"WDC WD40EFRX-68N", u"0A82",
     u"WD-WCC7K1234567", u"ext4", u"/mnt/hdd", 0, false, u"", 1, 5, {1, 8, 6, 4},
     u"/mnt/hdd: FIXED[DiskNumber=8388608][No SSD][NCQ][SATA bus][Mounted-ext4]$S[Cluster size=4096 bytes]\t\t\t\t"
     u"[ATA|WDC WD40EFRX-68N|0A82|WD-WCC7K1234567]",
     u"/mnt/hdd: FIXED[No SSD]$T[ATA|WDC WD40EFRX-68N|0A82|WD-WCC7K1234567]"},
    {u"/mnt/lost/x", u"/mnt/lost", 3, -1, 0, 0, -1, -1, false, false, u"", u"", u"", u"", u"ext4", u"/mnt/lost", 0,
     false, u"", 1, 6, {1, 6, 6, 4},
     u"/mnt/lost: FIXED[DiskNumber=-1][SSD undefined][Unknown bus][Mounted-ext4]$S[Cluster size=4096 bytes]\t\t\t\t"
     u"[|||]",
     u"/mnt/lost: FIXED[SSD undefined]$T[|||]"},
    {u"/mnt/nfs/y", u"/mnt/nfs", 4, -1, 0, 0, -1, -1, false, false, u"", u"", u"", u"", u"nfs4", u"/mnt/nfs", 0,
     false, u"srv:/export", -1, 7, {2, 8, 6, 8},
     u"/mnt/nfs: REMOTE(srv:/export)[DiskNumber=-1][SSD undefined][Unknown bus][Mounted-nfs4]$S"
     u"[Cluster size=4096 bytes]\t\t\t\t[|||]",
     u"/mnt/nfs: REMOTE(srv:/export)[SSD undefined]$T[|||]"},
    {u"/mnt/srvshare/z", u"/mnt/srvshare", 4, -1, 0, 0, -1, -1, false, false, u"", u"", u"", u"", u"cifs",
     u"/mnt/srvshare", 0, false, u"//srv/share", -1, 7, {2, 8, 6, 8},
     u"/mnt/srvshare: REMOTE(//srv/share)[DiskNumber=-1][SSD undefined][Unknown bus][Mounted-cifs]$S"
     u"[Cluster size=4096 bytes]\t\t\t\t[|||]",
     u"/mnt/srvshare: REMOTE(//srv/share)[SSD undefined]$T[|||]"},
    {u"/mnt/ssh/w", u"/mnt/ssh", 4, -1, 0, 0, -1, -1, false, false, u"", u"", u"", u"", u"fuse.sshfs", u"/mnt/ssh", 0,
     false, u"guest@srv:/home/guest", -1, 7, {2, 8, 6, 8},
     u"/mnt/ssh: REMOTE(guest@srv:/home/guest)[DiskNumber=-1][SSD undefined][Unknown bus][Mounted-fuse.sshfs]$S"
     u"[Cluster size=4096 bytes]\t\t\t\t[|||]",
     u"/mnt/ssh: REMOTE(guest@srv:/home/guest)[SSD undefined]$T[|||]"},
    {u"/mnt/virt/v", u"/mnt/virt", 3, (254 << 20), 1, 14, 1, 1, false, false, u"0x1af4", u"", u"", u"", u"xfs",
     u"/mnt/virt", 0, false, u"", 2, 8, {8, 8, 8, 8},
     u"/mnt/virt: FIXED[DiskNumber=266338304][SSD][Virtual bus][Mounted-xfs]$S[Cluster size=4096 bytes]\t\t\t\t"
     u"[0x1af4|||]",
     u"/mnt/virt: FIXED[SSD]$T[0x1af4|||]"},
    {u"/srv/crypt/c", u"/srv/crypt", 3, (8 << 20) | 48, 1, 11, 1, 1, false, true, u"ATA", u"Samsung SSD 870 EVO 1TB",
     u"SVT02B6Q", u"", u"ext4", u"/srv/crypt", 0, false, u"", 2, 9, {8, 8, 8, 8},
     u"/srv/crypt: FIXED[DiskNumber=8388656][SSD][NCQ][SATA bus][Mounted-ext4]$S[Cluster size=4096 bytes]\t\t\t\t"
     u"[ATA|Samsung SSD 870 EVO 1TB|SVT02B6Q|]",
     u"/srv/crypt: FIXED[SSD]$T[ATA|Samsung SSD 870 EVO 1TB|SVT02B6Q|]"},
    {u"/srv/photos/p.jpg", u"/srv/photos", 3, kNvmeDisk, 1, 17, 1, 1, false, true, u"", u"Samsung SSD 980 PRO 1TB",
     u"5B2QGXA7", u"S5GXNF0R123456", u"ext4", u"my home", 0, false, u"", 2, 0, {8, 8, 8, 8},
     u"/srv/photos: FIXED[DiskNumber=271581184][SSD][NCQ][Nvme bus][Mounted-ext4]$S[Cluster size=4096 bytes]"
     u"\t\t\t\t[|Samsung SSD 980 PRO 1TB|5B2QGXA7|S5GXNF0R123456]",
     u"/srv/photos: FIXED[SSD]$T[|Samsung SSD 980 PRO 1TB|5B2QGXA7|S5GXNF0R123456]"},
    {u"/srv/raid/r", u"/srv/raid", 3, -1, -1, 8, 0, 0, false, false, u"", u"", u"", u"", u"ext4", u"/srv/raid", 0,
     false, u"", 1, 10, {1, 8, 6, 4},
     u"/srv/raid: FIXED[DiskNumber=-1][No SSD][RAID bus][Mounted-ext4]$S[Cluster size=4096 bytes]\t\t\t\t[|||]",
     u"/srv/raid: FIXED[No SSD]$T[|||]"},
    {u"/tmp/t", u"/tmp", 6, -1, 0, 0, -1, 0, false, false, u"", u"", u"", u"", u"tmpfs", u"/tmp", 0, false, u"", 4, 11,
     {8, 8, 8, 8},
     u"/tmp: RAMDISK[DiskNumber=-1][No SSD][Unknown bus][Mounted-tmpfs]$S[Cluster size=4096 bytes]\t\t\t\t[|||]",
     u"/tmp: RAMDISK[No SSD]$T[|||]"},
    {u"/run/user/1000/gvfs/smb-share:server=srv,share=x/dir/f", u"/run/user/1000/gvfs/smb-share:server=srv,share=x",
     4, -1, 0, 0, -1, -1, false, false, u"", u"", u"", u"", u"fuse.gvfsd-fuse",
     u"/run/user/1000/gvfs/smb-share:server=srv,share=x", 0, false, u"smb-share:server=srv,share=x", -1, 7,
     {2, 8, 6, 8}, nullptr, nullptr},
};

// Fills in the figures shared by the report lines: $S for free and total space in the full form,
// $T for the total in the brief one.
UnicodeString Expand(const char16_t* line) {
  UnicodeString s = StringReplaceAll(line, u"$S", Space());
  return StringReplaceAll(s, u"$T", Total()) + u"\r\n";
}

TEST_F(FixtureMachine, DiskRecordsDevicesAndReportLines) {
  // Filled row by row in the loop, so a row's device index holds only if the rows before it were
  // added first.
  TDeviceList list;
  for (const DriveRow& r : kRows) {
    SCOPED_TRACE(S(r.path));
    const TDiskInfo d(r.path);
    EXPECT_EQ(d.Volume, r.volume);
    EXPECT_EQ(d.DriveType, r.type);
    EXPECT_TRUE(d.Mounted);
    // DriveDiskNumber gives the number for removable and fixed drives alone; the optical drive
    // reports -1 even though it has a device.
    EXPECT_EQ(d.DriveDiskNumber(), r.type == 2 || r.type == 3 ? r.diskNumber : -1);
    if (r.type == 2 || r.type == 3) {
      EXPECT_EQ(d.DiskNumber, r.diskNumber);
    }
    EXPECT_EQ(d.DiskExtents, r.extents);
    EXPECT_EQ(d.BusType, r.bus);
    EXPECT_EQ(d.Trim, r.trim);
    EXPECT_EQ(d.GetSsdState(), r.ssd);
    EXPECT_EQ(d.RemovableMedia, r.removable);
    EXPECT_EQ(d.CommandQueueing, r.queueing);
    EXPECT_EQ(d.Vendor, r.vendor);
    EXPECT_EQ(d.Product, r.product);
    EXPECT_EQ(d.Revision, r.revision);
    EXPECT_EQ(d.SerialNumber, r.serial);
    EXPECT_EQ(d.FileSystem, r.fileSystem);
    EXPECT_EQ(d.DisplayName, r.display);
    EXPECT_EQ(d.VolumeSerial, r.volumeSerial);
    EXPECT_EQ(d.ReadOnly, r.readOnly);
    EXPECT_EQ(d.RemoteName, r.remote);
    EXPECT_EQ(d.TotalBytes, kBlocks * kFrag);
    EXPECT_EQ(d.FreeBytes, kFree * kFrag);
    EXPECT_EQ(d.BytesPerSector, 512u);
    // 4096 bytes per cluster divided by 512 per sector is 8.
    EXPECT_EQ(d.SectorsPerCluster, 8u);
    EXPECT_EQ(d.TotalClusters, kBlocks);
    EXPECT_EQ(d.FreeClusters, kFree);

    TDevice* dev = list.AddDrive(d);
    ASSERT_NE(dev, nullptr);
    // Stops the test before an index beyond the list is used.
    ASSERT_LT(r.device, list.Count());
    EXPECT_EQ(dev, list.Get(r.device));
    // Kind 1 marks a server, which has no storage class to compare.
    EXPECT_EQ(dev->Kind, r.storageClass < 0 ? 1 : 0);
    if (r.storageClass >= 0) {
      EXPECT_EQ(dev->StorageClass, r.storageClass);
    }
    for (int k = 0; k < 4; ++k) EXPECT_EQ(dev->ThreadCount(k), r.limits[k]) << "pool " << k;
    EXPECT_EQ(list.IndexOfPath(r.path), r.device);
  }
  // 17 rows give 12 devices, as three volumes share the NVMe disk and four paths share one server.
  ASSERT_EQ(list.Count(), 12);

  UnicodeString paths;
  list.Get(0)->PathsText(paths);
  // The root paths are joined without a separator: "/", "/home" and "/srv/photos".
  EXPECT_EQ(paths, u"//home/srv/photos");
  EXPECT_EQ(list.Get(0)->RootPaths.Count(), 3);
  EXPECT_EQ(list.Get(0)->DiskNumber, kNvmeDisk);
  // This text shows the stored limits, where the largest int stands for the logical processor
  // count and the smallest for the physical core count. ThreadCount turns them into 8 and 4 on
  // this machine.
  EXPECT_EQ(list.Get(0)->ThreadLimitsText(), u"2147483647/2147483647/2147483647/2147483647");
  EXPECT_EQ(list.Get(5)->ThreadLimitsText(), u"1/8/6/-2147483648");
  const TDevice* server = list.Get(7);
  ASSERT_EQ(server->RootPaths.Count(), 1);
  // The three network mounts and the gvfs share are filed under their common server, which is
  // added once.
  EXPECT_EQ(server->RootPaths[0], u"//srv");
  EXPECT_TRUE(server->IsNetworkOrRemovable());
  EXPECT_EQ(list.IndexOfPath(u"//srv/share/dir"), 7);
  // The server name is compared with its case.
  EXPECT_EQ(list.IndexOfPath(u"//SRV/share"), -1);
  // A path with no mount of its own falls to the device that holds "/".
  EXPECT_EQ(list.IndexOfPath(u"/var/log/syslog"), 0);
  EXPECT_EQ(list.IndexOfPath(u"relative"), -1);
  EXPECT_EQ(list.IndexOfPath(u"#Phone/DCIM"), -1);
  EXPECT_FALSE(list.Get(0)->IsNetworkOrRemovable());
  EXPECT_TRUE(list.Get(1)->IsNetworkOrRemovable());  // optical
  EXPECT_TRUE(list.Get(3)->IsNetworkOrRemovable());  // removable
  EXPECT_EQ(list.FindByPath(u"/mnt/hdd/x"), list.Get(5));
  EXPECT_EQ(list.FindByPath(u"/nowhere/x"), list.Get(0));

  // The reports: one line per drive, in mount-point order; system mounts are no drives.
  UnicodeString full, brief;
  // The gvfs share has no report line because it is a folder inside a mount, not a drive.
  for (const DriveRow& r : kRows)
    if (r.fullLine) {
      full += Expand(r.fullLine);
      brief += Expand(r.briefLine);
    }
  const std::vector<UnicodeString> drives = GetLogicalDrives();
  const std::vector<UnicodeString> expected = {
      u"/",         u"/home",       u"/media/guest/DVD", u"/media/guest/SD", u"/media/guest/STICK", u"/media/guest/T7",
      u"/mnt/hdd",  u"/mnt/lost",   u"/mnt/nfs",         u"/mnt/srvshare",   u"/mnt/ssh",           u"/mnt/virt",
      u"/srv/crypt", u"/srv/photos", u"/srv/raid",       u"/tmp"};
  EXPECT_EQ(drives, expected);
  EXPECT_EQ(AnalyseDisks(false), full);
  EXPECT_EQ(AnalyseDisks(true), brief);
  EXPECT_NE(LogText().find("Desc: Local drives"), std::string::npos);
  EXPECT_NE(LogText().find("# drives=16 Drives=/ /home /media/guest/DVD "), std::string::npos);
  EXPECT_EQ(platform::Mounts()->Skipped.size(), 1u);
  EXPECT_NE(LogText().find("Desc: Mount table line skipped"), std::string::npos);
  EXPECT_NE(LogText().find("Dump: [a garbled line]"), std::string::npos);
  // The md set cannot name one disk: logged, the record keeps -1.
  EXPECT_NE(LogText().find("Fct:\"RetrivePhysicalDrive\""), std::string::npos);
}

// Missing, empty or non-numeric sysfs files leave the fields at their start values.
TEST_F(FixtureMachine, JunkInSysfs) {
  const std::string hdd = "/sys/devices/pci0000:00/0000:00:17.0/ata2/host1/target1:0:0/1:0:0:0/block/sda";
  sys_->Write(hdd + "/device/queue_depth", "lots\n");
  sys_->Write(hdd + "/queue/discard_max_bytes", "\n");
  sys_->Write(hdd + "/queue/rotational", "x1\n");
  sys_->Write(hdd + "/removable", "");
  sys_->Remove(hdd + "/device/model");
  // Without readable device numbers the disk cannot be identified, which gives -1 for both disk
  // number and extents.
  sys_->Write(hdd + "/dev", "garbage\n");
  const TDiskInfo d(u"/mnt/hdd/x");
  // The drive type survives because the mount table is still intact.
  EXPECT_EQ(d.DriveType, 3u);
  EXPECT_FALSE(d.CommandQueueing);
  EXPECT_FALSE(d.RemovableMedia);
  EXPECT_EQ(d.Trim, -1);
  EXPECT_EQ(d.Product, u"");
  EXPECT_EQ(d.Vendor, u"ATA");
  EXPECT_EQ(d.DiskNumber, -1);
  EXPECT_EQ(d.DiskExtents, -1);
  EXPECT_EQ(d.GetSsdState(), -1);
  EXPECT_TRUE(d.Mounted);
  EXPECT_NE(LogText().find("Error Getting Disk Info. RetriveTrim Method 1"), std::string::npos);

  // The disk's counters file decides the performance query; an unknown volume is not opened.
  EXPECT_TRUE(DiskPerformance(u"/mnt/hdd/x"));
  EXPECT_NE(LogText().find("Disk Performance failed!"), std::string::npos);
  sys_->Write(hdd + "/stat", "  100 0 800 20 0 0 0 0 0 30 20\n");
  // The earlier failure message stays in the log, so the second search starts after it.
  const size_t before = LogText().size();
  EXPECT_TRUE(DiskPerformance(u"/mnt/hdd"));
  EXPECT_EQ(LogText().find("Disk Performance failed!", before), std::string::npos);
  EXPECT_FALSE(DiskPerformance(u"/mnt/lost/y"));
  EXPECT_FALSE(DiskPerformance(u"relative"));
}

TEST_F(FixtureMachine, SizesWithTheTopBitSetAreNegated) {
  EXPECT_EQ(WorkaroundISSUE20250124(12345), 12345u);
  // This value is -4096 when read as signed, so its negation is 4096.
  EXPECT_EQ(WorkaroundISSUE20250124(0xFFFFFFFFFFFFF000ull), 4096u);
  EXPECT_NE(LogText().find("Dump: [WorkaroundISSUE20250124-4096=>4096]"), std::string::npos);
  platform::SetFsStatsFunction([](const std::string&, platform::FsStats& out) {
    out.FragmentSize = 4096;
    // 2^51 blocks of 2^12 bytes make 2^63, which has the top bit alone and is unchanged by
    // negation.
    out.Blocks = 0x8000000000000ull;  // times 4096: the top bit
    out.FreeBlocks = 1;
    return 0;
  });
  const TDiskInfo d(u"/mnt/hdd");
  EXPECT_EQ(d.TotalBytes, 0x8000000000000000ull);  // its own negation
  EXPECT_EQ(d.FreeBytes, 4096u);
  // 2^51 clusters do not fit the 32-bit field, which is held at its maximum.
  EXPECT_EQ(d.TotalClusters, 0xFFFFFFFFu);
  uint64_t privateUsage = 0, workingSet = 0;
  // TearDown resets this pointer again, which does nothing on an empty unique_ptr.
  sys_.reset();  // the process's own counters come from the machine
  // Figures that are not wanted may be passed as null.
  EXPECT_TRUE(GetProcessMemoryCounters(&privateUsage, &workingSet, nullptr, nullptr));
  EXPECT_GT(workingSet, 0u);
}

TEST_F(FixtureMachine, ThreadLimitTable) {
  constexpr int32_t L = ThreadLimitLogical, P = ThreadLimitPhysical;
  // The limits are compared in stored form, with L and P unresolved. Class 1 shows the effect of
  // the bus: unknown or USB gives 1, 6, 6 and a fixed 4, while SATA gives 1, 8, 6 and the core
  // count. Classes 0 and 9 share the fallback 2, 6, 6, 6.
  const struct {
    int32_t kind, storageClass;
    uint32_t bus;
    int32_t limits[4];
  } rows[] = {
      {2, 0, 0, {8, 4, 8, 12}},  {1, 0, 0, {2, 8, 6, L}},   {0, 1, 0, {1, 6, 6, 4}},   {0, 1, 7, {1, 6, 6, 4}},
      {0, 1, 11, {1, 8, 6, P}},  {0, 2, 17, {L, L, L, L}},  {0, 3, 11, {1, 1, 1, 1}},  {0, 4, 0, {L, L, L, L}},
      {0, 5, 7, {P, P, P, P}},   {0, 5, 12, {P, P, P, P}},  {0, 5, 13, {P, P, P, P}},  {0, 5, 11, {1, 1, 1, 1}},
      {0, 6, 7, {2, 8, 6, P}},   {0, 6, 12, {2, 8, 6, P}},  {0, 6, 0, {6, 8, 6, P}},   {0, 6, 11, {2, P, P, P}},
      {0, 0, 0, {2, 6, 6, 6}},   {0, 9, 0, {2, 6, 6, 6}},
  };
  for (const auto& r : rows) {
    int32_t got[4];
    TDevice::DefaultThreadLimits(r.kind, r.storageClass, r.bus, got);
    for (int k = 0; k < 4; ++k)
      EXPECT_EQ(got[k], r.limits[k]) << "kind " << r.kind << " class " << r.storageClass << " bus " << r.bus;
  }
  TDevice d;
  TDevice::DefaultThreadLimits(0, 6, 0, d.ThreadLimits);
  // Stored as 6, 8, 6, P: the first is returned as it is, the last becomes the 4 cores of the
  // fixture.
  EXPECT_EQ(d.ThreadCount(0), 6);
  EXPECT_EQ(d.ThreadCount(3), 4);
  // Pool numbers run from 0 to 3; outside that range the count is 0.
  EXPECT_EQ(d.ThreadCount(-1), 0);
  EXPECT_EQ(d.ThreadCount(4), 0);
  d.StorageClass = 6;
  EXPECT_TRUE(d.IsNetworkOrRemovable());
}

TEST_F(FixtureMachine, ServersAndPortableDevices) {
  TDeviceList list;
  TDevice* a = list.AddServer(u"//srv");
  // A server is filed once per name, so the second call returns the first device and adds no root
  // path.
  EXPECT_EQ(list.AddServer(u"//srv"), a);
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(a->RootPaths.Count(), 1);
  TDevice* p1 = list.AddPortableDevice(u"#Phone", 0);
  // Portable devices differ by number as well as name, so the same name with number 1 makes a new
  // device.
  TDevice* p2 = list.AddPortableDevice(u"#Phone", 1);
  EXPECT_NE(p1, p2);
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(p2->DiskNumber, 1);
  // Both devices have the root #Phone; the search returns the first, at index 1 after the server.
  EXPECT_EQ(list.IndexOfPath(u"#Phone/Card/DCIM"), 1);
  EXPECT_EQ(list.IndexOfPath(u"#Phone"), 1);
  EXPECT_EQ(p1->ThreadCount(3), 12);
  EXPECT_FALSE(p1->IsNetworkOrRemovable());
  EXPECT_FALSE(p1->IsOnSameDisk(u"/"));
  // A path on the NFS mount is traced to its server through the mount table. Asking for kind 0
  // with the server's own name finds nothing.
  EXPECT_EQ(list.IndexOf(1, u"/mnt/nfs/x"), 0);
  EXPECT_EQ(list.IndexOf(0, u"//srv"), -1);
  // The # must be the first character of the path.
  EXPECT_TRUE(IsWpdPath(u"#"));
  EXPECT_FALSE(IsWpdPath(u""));
  EXPECT_FALSE(IsWpdPath(u"/#x"));
  // Adding a root path that is already in the list throws.
  EXPECT_THROW(a->RootPaths.Add(u"//srv"), platform::Exception);
}

TEST_F(FixtureMachine, ProcessorCounts) {
  // Starts from 99 so that a call which leaves the outputs untouched is noticed.
  uint32_t logical = 99, cores = 99;
  EXPECT_EQ(GetLogicalProcessorInformation(&logical, &cores), 0);
  EXPECT_EQ(logical, 8u);
  EXPECT_EQ(cores, 4u);
  EXPECT_EQ(GetLogicalProcessorCount(), 8u);
  EXPECT_EQ(GetPhysicalCoreCount(), 4u);

  // Without the system function both counts are the processor count.
  const auto saved = DynApis.GetLogicalProcessorInformation;
  DynApis.GetLogicalProcessorInformation = nullptr;
  // The counts are kept after the first query; without this reset the values 8 and 4 from above
  // would be returned again.
  ResetProcessorCounts();
  EXPECT_EQ(GetLogicalProcessorInformation(&logical, &cores), -1);
  EXPECT_EQ(logical, 0u);
  EXPECT_EQ(cores, 0u);
  EXPECT_EQ(GetLogicalProcessorCount(), 8u);
  EXPECT_EQ(GetPhysicalCoreCount(), 8u);
  // TearDown does not restore this function pointer, so it is put back here.
  DynApis.GetLogicalProcessorInformation = saved;
}

// Names the effective user, the same identity that the administrator test in the summary relies
// on.
std::string UserName() {
  const passwd* pw = ::getpwuid(::geteuid());
  return pw ? pw->pw_name : "???";
}

TEST_F(FixtureMachine, SummariesByteExact) {
  // The whole settings object is saved because the start and crash counters below appear in the
  // summary.
  const TRegistrySettings saved = RegistrySettings;
  RegistrySettings.NumStarts = 12;
  RegistrySettings.NumAppliCr = 3;
  RegistrySettings.NumThreadCr = 0;
  // Built by the program itself: the report lines have a test of their own, and here their place
  // in the summaries is what counts.
  const UnicodeString disksBrief = AnalyseDisks(true);
  const UnicodeString disksFull = AnalyseDisks(false);
  const UnicodeString support = u"ZKW:ZKW DEMO v12.005 INNO x64\r\n"
                                u"Num Starts:12\r\n"
                                u"Num appli crash:3\r\n"
                                u"Num thread crash:0\r\n"
                                u"Win:Debian GNU/Linux 12 (bookworm)|6.1.0-18-amd64|debian||64 bits\r\n"
                                u"ComputerName:fixturehost\r\n"
                                u"MB:(UEFI);MB=[Micro-Star International Co., Ltd.;MAG B550 TOMAHAWK (MS-7C91);1.0;]"
                                u"BIOS=[03/15/2023;A.60]\r\n"
                                u"Disks:\r\n" +
                                disksBrief;
  EXPECT_EQ(GetSupportSummary(), support);

  // meminfo counts in units of 1024 bytes, and the available figure is MemAvailable, not MemFree.
  const UnicodeString ram = SizeToStr(8192000LL * 1024, 0, u" ") + u"Bytes. / " +
                            SizeToStr(16384000LL * 1024, 0, u" ") + u"Bytes.";
  const UnicodeString exe = platform::FromNativeName(fs::read_symlink("/proc/self/exe").string());
  // 3792.864 MHz appears as 3.79 GHz, and fr_FR from the fixture's LC_ALL gives the language
  // identifiers 0x0C and 0x01.
  const UnicodeString computer =
      u"AMD Ryzen 7 5800X 8-Core Processor, 3.79 GHz SSE2=YES, 4/8 cores (Physical/Logical)"
      u"\r\nRAM: available " + ram +
      u"\r\nComputer name:fixturehost"
      u"\r\n\"" + platform::FromNativeName(UserName()) + u"\"" +
      (::geteuid() == 0 ? u" is an administrator or run as administrator." : u" is an user.") +
      u"\r\nExeName:" + exe +
      u"\r\nWin:Debian GNU/Linux 12 (bookworm)|6.1.0-18-amd64|debian||64 bits"
      u"\r\nMotherboard:(UEFI);MB=[Micro-Star International Co., Ltd.;MAG B550 TOMAHAWK (MS-7C91);1.0;]"
      u"BIOS=[03/15/2023;A.60]"
      u"\r\nPrimary/Sub language Identifier:0x0C 0x01"
      u"\r\n\r\nDisks\r\n=====\r\n" + disksFull +
      u"\r\n\r\nComputer Summary\r\n================\r\n" + support + u"\r\n";
  EXPECT_EQ(GetComputerSummary(), computer);
  EXPECT_TRUE(disksBrief.find(u"/mnt/hdd: FIXED[No SSD]") != UnicodeString::npos);
  RegistrySettings = saved;
}

TEST_F(FixtureMachine, MachineFactsWithoutDmiOrFrequency) {
  sys_->Remove("/sys/class/dmi");
  sys_->Remove("/sys/firmware/efi");
  sys_->Write("/proc/cpuinfo", "processor\t: 0\nmodel name\t: Some CPU\n");
  // Missing values leave their places empty, but the separators stay.
  EXPECT_EQ(GetMotherboardDescription(), u"(BIOS);MB=[;;;]BIOS=[;]");
  EXPECT_EQ(GetWmiProperty(u"Win32_BaseBoard", u"Product"), u"");
  EXPECT_EQ(GetWmiProperty(u"Win32_Processor", u"Name"), u"");
  // With no speed found anywhere the description shows a frequency of zero.
  EXPECT_EQ(GetProcessorDescription(), u"Some CPU, " + SizeToStrDecimal(0, 2, u" ") + u"Hz SSE2=YES");
  // cpufreq counts in kHz, so 4200000 reads as 4.20 GHz. It is used here because cpuinfo has no
  // MHz line.
  sys_->Write("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", "4200000\n");
  EXPECT_EQ(GetProcessorDescription(), u"Some CPU, 4.20 GHz SSE2=YES");

  std::map<UnicodeString, UnicodeString> map;
  sys_->Write("/sys/class/dmi/id/board_vendor", "Maker\n");
  sys_->Write("/sys/class/dmi/id/board_serial", "SN123\n");
  EXPECT_EQ(GetHardwareInformation(&map, u"Win32_BaseBoard", {u"Product", u"Manufacturer", u"SerialNumber"}), u"");
  // Product has no file, so it gets no entry; the manufacturer and the serial number make 2.
  EXPECT_EQ(map.size(), 2u);
  EXPECT_EQ(map[u"Win32_BaseBoard::Manufacturer"], u"Maker");
  EXPECT_EQ(GetBaseBoardSerial(), u"SN123");

  sys_->Write("/proc/sys/kernel/hostname", "a-very-long-host-name-indeed.lan\n");
  // The name is cut to 15 characters.
  EXPECT_EQ(GetComputerNameText(), u"a-very-long-hos");
  EXPECT_EQ(GetWindowsVersionCode(), 4096);
  EXPECT_EQ(GetCurrentBuildNumber(), 0);
  EXPECT_EQ(WindowsVersionName(8192, false), u"Windows 11");
  EXPECT_EQ(WindowsVersionName(4096, true), u"Windows 10 (Server)");
  EXPECT_EQ(WindowsVersionName(0x4000, false), u"Windows 12");
  EXPECT_EQ(WindowsVersionName(77, false), u"Windows ???");
  // Pairs on both sides of a step check the limits: 21999 gives 4096 and 22000 gives 8192, 2599
  // gives 0 and 2600 gives 256, 6001 gives 256 and 6002 gives 512.
  const struct {
    int32_t build, code;
  } builds[] = {{22000, 8192}, {21999, 4096}, {10240, 4096}, {9600, 2049}, {9200, 2048}, {7601, 1025},
                {7600, 1024}, {6002, 512},  {2599, 0},     {2600, 256},  {6001, 256}};
  for (const auto& b : builds) EXPECT_EQ(BuildNumberToVersionCode(b.build), b.code) << b.build;
  EXPECT_EQ(GetProgramBits(), 64);
  EXPECT_EQ(GetSystemDriveLetter(), u"/");
  EXPECT_FLOAT_EQ(GetScreenScaleFactor(), 1.0f);
}

TEST(SysInfoLanguage, LocalesToIdentifiers) {
  // An identifier holds the sublanguage above bit 10 and the primary language below: fr_FR is 1 *
  // 1024 + 0x0C = 0x040C. A known language with an unlisted country takes its default, as de_BE
  // gives 0x0407, while sv_SE falls back to 0x0409.
  const struct {
    const char* locale;
    uint32_t id;
  } cases[] = {{"fr_FR.UTF-8", 0x040C}, {"pt_BR.UTF-8@euro", 0x0416}, {"pt_PT", 0x0816}, {"de_AT.UTF-8", 0x0C07},
               {"de", 0x0407},         {"de_BE.UTF-8", 0x0407},      {"en_GB", 0x0809}, {"ja_JP.eucJP", 0x0411},
               {"C.UTF-8", 0x0409},    {"C", 0x0409},                {"POSIX", 0x0409}, {"", 0x0409},
               {"sv_SE.UTF-8", 0x0409}, {"ru_RU.KOI8-R", 0x0419}};
  for (const auto& c : cases) EXPECT_EQ(LanguageIdOfLocale(c.locale), c.id) << c.locale;

  // An empty LC_ALL is passed over, and LC_MESSAGES then wins over LANG.
  ScopedEnv env({{"LC_ALL", ""}, {"LC_MESSAGES", "fr_FR.UTF-8"}, {"LANG", "de_DE.UTF-8"}});
  int32_t primary = 0, sub = 0;
  EXPECT_EQ(GetUILanguage(&primary, &sub), u"0x0C 0x01");
  EXPECT_EQ(primary, 0x0C);
  EXPECT_EQ(sub, 1);
  // Nested in the first ScopedEnv, so LC_ALL is still empty and LANG decides. The inner object is
  // destroyed first, which restores the variables in the right order.
  ScopedEnv c({{"LC_MESSAGES", std::nullopt}, {"LANG", "C"}});
  EXPECT_EQ(GetUILanguage(), u"0x09 0x01");
}

// A network volume that does not answer is reported Not_Mounted within the bound.
TEST_F(FixtureMachine, HangingNetworkVolumeIsNotMounted) {
  // Holds the query for one volume until the test opens it, and counts how many queries got that
  // far.
  struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    std::atomic<int> calls{0};
  };
  auto gate = std::make_shared<Gate>();
  // The function holds its own share of the gate, so the gate lives as long as a query that may
  // still be waiting on it.
  platform::SetFsStatsFunction([gate](const std::string& path, platform::FsStats& out) {
    if (path == "/mnt/nfs") {
      ++gate->calls;
      std::unique_lock<std::mutex> lk(gate->m);
      gate->cv.wait(lk, [&] { return gate->open; });
    }
    out.FragmentSize = kFrag;
    out.Blocks = kBlocks;
    out.FreeBlocks = kFree;
    return 0;
  });
  platform::SetNetworkWaitBound(100);
  TDiskInfo d;
  // Set by hand instead of through the path constructor, so that the error code of RetrieveData
  // can be checked.
  d.Volume = u"/mnt/nfs";
  EXPECT_EQ(d.RetrieveData(), platform::ERROR_NOT_READY);
  EXPECT_FALSE(d.Mounted);
  EXPECT_EQ(d.TotalBytes, 0u);
  // Asked again while the first query still hangs: no second worker, the same answer.
  TDiskInfo again(u"/mnt/nfs/x");
  EXPECT_FALSE(again.Mounted);
  EXPECT_EQ(gate->calls.load(), 1);
  // The local disk passes through the same statistics function without waiting, so one hanging
  // volume must not hold up another.
  const TDiskInfo local(u"/mnt/hdd");
  EXPECT_TRUE(local.Mounted);
  {
    // The flag changes under the mutex the waiting query uses, so the wake-up cannot be missed.
    std::lock_guard<std::mutex> g(gate->m);
    gate->open = true;
  }
  gate->cv.notify_all();
  // With the gate open the blocked query can finish, and the report must still contain the line
  // for the volume.
  EXPECT_NE(AnalyseDisks(false).find(u"/mnt/nfs: REMOTE(srv:/export)"), UnicodeString::npos);
}

}  // namespace
