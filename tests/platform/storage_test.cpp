/*
 * Feeds a made-up mount table and disk tree to the platform layer and checks what comes back. One
 * test follows paths through the mount table to their volume, drive type and server; the other
 * follows a volume to its disk and makes chosen reads fail on the way. Both set up their own
 * FakeSystem before the first query, since the answers come from its contents.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/mounts.h"
#include "platform/storage.h"
#include "tests/common/fake_system.h"
#include "tests/common/fault_injection.h"

namespace {

TEST(Storage, DrivesServersAndVolumes) {
  ztest::FakeSystem sys;
  // The fields follow Linux mountinfo: device number third, mount point fifth, and after the lone
  // dash the file system type and its source. Server names are taken from that source or, under
  // gvfs, from the path.
  sys.SetMountInfo(
      "1 0 0:40 / / rw - overlay overlay rw,lowerdir=/a\n"
      "2 1 0:21 / /proc rw - proc proc rw\n"
      "3 1 0:30 / /tmp rw - tmpfs tmpfs rw\n"
      "4 1 0:31 / /ram rw - ramfs ramfs rw\n"
      "5 1 8:1 / /data rw - ext4 /dev/sda1 rw\n"
      "6 1 0:41 / /n/cifs rw - cifs //srv1/share rw\n"
      "7 1 0:42 / /n/smb3 rw - smb3 //srv2/x/y rw\n"
      "8 1 0:43 / /n/nfs rw - nfs srv3:/export rw\n"
      "9 1 0:44 / /n/nfs4 rw - nfs4 [fd00::1]:/e rw\n"
      "10 1 0:45 / /n/ssh rw - fuse.sshfs user@srv4:/home rw\n"
      "11 1 0:46 / /n/gvfs rw - fuse.gvfsd-fuse gvfsd-fuse rw\n"
      "12 1 0:47 / /n/odd rw - cifs noslash rw\n"
      "13 1 0:48 / /n/fuse rw - fuse.other thing rw\n");
  const std::vector<UnicodeString> drives = platform::DriveMountPoints();
  // Ordered by path, not by mount order. /proc and the unknown fuse.other mount are left out,
  // while the overlay root stays in.
  const std::vector<UnicodeString> expected = {u"/",       u"/data",   u"/n/cifs", u"/n/gvfs", u"/n/nfs",
                                               u"/n/nfs4", u"/n/odd",  u"/n/smb3", u"/n/ssh",  u"/ram",
                                               u"/tmp"};
  EXPECT_EQ(drives, expected);

  // The type follows the file system: 4 for the network kinds, 6 for tmpfs and ramfs, 3 for the
  // ext4 disk. A user prefix and IPv6 brackets are cut from the server, so user@srv4:/home gives
  // srv4. The source "noslash" names no share, yet its mount keeps type 4.
  const struct {
    const char16_t* path;
    const char16_t* server;
    uint32_t type;
  } cases[] = {{u"/n/cifs/a", u"srv1", 4},
               {u"/n/smb3", u"srv2", 4},
               {u"/n/nfs/x/y", u"srv3", 4},
               {u"/n/nfs4/x", u"fd00::1", 4},
               {u"/n/ssh/x", u"srv4", 4},
               {u"/n/gvfs/smb-share:server=srv5,share=music/a.mp3", u"srv5", 4},
               {u"/n/gvfs/sftp:host=srv6,user=u/x", u"srv6", 4},
               {u"/n/gvfs/trash:", u"", 4},
               {u"/n/gvfs", u"", 4},
               {u"/n/odd/x", u"", 4},
               {u"/n/fuse/x", u"", 0},
               {u"/data/x", u"", 3},
               {u"/tmp/x", u"", 6},
               {u"/ram", u"", 6},
               {u"/etc", u"", 0},
               {u"rel", u"", 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(platform::NetworkServerOf(c.path), c.server) << platform::ToUtf8(c.path);
    EXPECT_EQ(platform::DriveType(platform::VolumeOf(c.path)), c.type) << platform::ToUtf8(c.path);
  }
  // One gvfs mount carries many shares, so the first folder below it counts as the volume and also
  // serves as its source.
  EXPECT_EQ(platform::VolumeOf(u"/n/gvfs/smb-share:server=srv5,share=music/a.mp3"),
            u"/n/gvfs/smb-share:server=srv5,share=music");
  EXPECT_EQ(platform::MountSource(u"/n/gvfs/smb-share:server=srv5,share=music"), u"smb-share:server=srv5,share=music");
  EXPECT_EQ(platform::MountSource(u"/n/nfs"), u"srv3:/export");
  EXPECT_EQ(platform::VolumeOf(u"/n/gvfs"), u"/n/gvfs");
  EXPECT_EQ(platform::VolumeOf(u"relative"), u"");
}

}  // namespace

namespace {

// A read that fails leaves its field at the start value; an interrupted one is made again.
TEST(Storage, FailedSystemReads) {
  ztest::FakeSystem sys;
  const auto disk = sys.AddDisk("pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0", "sda", "8:0");
  sys.Write(disk + "/device/queue_depth", "32\n");
  sys.Write(disk + "/device/model", "Disk One\n");
  sys.AddPartition(disk, "sda", "sda1", "8:1");
  // Device 8:1 is the partition, but model and queue_depth were written under the disk, so the
  // lookup has to climb from sda1 to sda.
  sys.SetMountInfo("1 0 8:1 / / rw - ext4 /dev/sda1 rw\n");

  platform::BlockDevice dev;
  ASSERT_EQ(platform::OpenVolumeDevice(u"/", dev), 0u);
  platform::StorageDescriptor s;
  {
    ztest::FaultInjector faults;
    faults.FailAt(ztest::Call::Read, 1, EIO, "queue_depth");
    faults.FailAt(ztest::Call::Read, 1, EINTR, "model");
    ASSERT_EQ(platform::QueryStorageDevice(dev, s), 0u);
    EXPECT_EQ(faults.Count(ztest::Call::Read, "model"), 3u);  // interrupted, data, end
  }
  EXPECT_FALSE(s.CommandQueueing);
  EXPECT_EQ(s.Product, "Disk One");
  EXPECT_EQ(s.BusType, platform::BusTypeSata);
  // The same descriptor is filled again without faults, and the queue depth of 32 now turns the
  // flag on.
  ASSERT_EQ(platform::QueryStorageDevice(dev, s), 0u);
  EXPECT_TRUE(s.CommandQueueing);

  {
    ztest::FaultInjector faults;
    faults.FailAt(ztest::Call::Read, 1, EIO, "mountinfo");
    platform::RefreshMounts();
    EXPECT_FALSE(platform::Mounts()->Readable);
    EXPECT_TRUE(platform::Mounts()->Entries.empty());
  }
  // Replaces the empty table left by the failed read.
  platform::RefreshMounts();
  EXPECT_EQ(platform::MountPointOf(u"/x"), u"/");
}

}  // namespace
