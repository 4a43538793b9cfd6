// Real mounts, made inside a private mount namespace that dies with its process, so a crashed
// test leaves none behind. Needs root, util-linux (unshare, mount) and mkfs.ext4.
#include <gtest/gtest.h>

#include <sys/statvfs.h>
#include <unistd.h>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "foundation/SysInfo.h"
#include "platform/appdirs.h"
#include "platform/mounts.h"
#include "platform/process.h"
#include "platform/storage.h"
#include "tests/common/test_env.h"

namespace fs = std::filesystem;

namespace {

// Marks the child process. The same test body runs in both processes and uses this variable to
// decide which part it plays.
constexpr const char* kInNamespace = "ZELKORA_TEST_MOUNT_NAMESPACE";

uint64_t StatTotal(const fs::path& p) {
  struct statvfs st {};
  if (::statvfs(p.c_str(), &st) != 0) return 0;
  // Blocks are counted in units of f_frsize, not f_bsize. Widening before the multiplication keeps
  // large disks from overflowing where f_blocks is narrower.
  return uint64_t(st.f_blocks) * st.f_frsize;
}

// The body, run by the child inside its own namespace.
void MountAndQuery() {
  ztest::TempDir dir;
  const fs::path image = dir.path() / "disk.img", ext = dir.path() / "ext", ram = dir.path() / "ram";
  fs::create_directories(ext);
  fs::create_directories(ram);
  ztest::WriteFileBytes(image, "");
  // Extends the empty file to 32 MiB, which reads as zeros. mkfs.ext4 then needs -F because the
  // target is a regular file and not a block device, and the loop option attaches it to a device
  // for mounting.
  fs::resize_file(image, 32u << 20);
  ASSERT_EQ(platform::RunProcess({"mkfs.ext4", "-q", "-F", "-L", "zkwtest", image.string()}), 0);
  ASSERT_EQ(platform::RunProcess({"mount", "-o", "loop", image.string(), ext.string()}), 0);
  ASSERT_EQ(platform::RunProcess({"mount", "-t", "tmpfs", "-o", "size=8m", "tmpfs", ram.string()}), 0);
  ztest::WriteFileBytes(ext / "a.txt", "a");
  ztest::WriteFileBytes(ram / "b.txt", "b");

  const UnicodeString extPoint = platform::FromNativeName(ext.string());
  const UnicodeString ramPoint = platform::FromNativeName(ram.string());
  EXPECT_EQ(platform::MountPointOf(extPoint + u"/a.txt"), extPoint);  // the change is seen without a refresh

  const TDiskInfo e(extPoint + u"/a.txt");
  EXPECT_EQ(e.Volume, extPoint);
  EXPECT_EQ(e.DriveType, 3u);
  EXPECT_TRUE(e.Mounted);
  EXPECT_EQ(e.BusType, 15u);
  EXPECT_EQ(e.FileSystem, u"ext4");
  // Either name is accepted: the volume label, or the mount point when no label is reported.
  EXPECT_EQ(e.DisplayName == u"zkwtest" || e.DisplayName == extPoint, true);
  EXPECT_EQ(e.TotalBytes, StatTotal(ext));
  // The file system's own structures take part of the 32 MiB, so only a lower bound is fixed. It
  // also rules out the 0 that StatTotal returns on failure, which could otherwise match an empty
  // result.
  EXPECT_GT(e.TotalBytes, 16u << 20);
  EXPECT_NE(e.DiskNumber, -1);
  // The device's major number sits above the low 20 bits, so values from 7340032 to 8388607 pass
  // and it doesn't matter which loop device was free.
  EXPECT_EQ(uint32_t(e.DiskNumber) >> 20, 7u);  // loop devices

  const TDiskInfo r(ramPoint + u"/b.txt");
  EXPECT_EQ(r.Volume, ramPoint);
  EXPECT_EQ(r.DriveType, 6u);
  EXPECT_TRUE(r.Mounted);
  // A tmpfs reports exactly the size it was mounted with, so this can be an equality: 8,388,608
  // bytes.
  EXPECT_EQ(r.TotalBytes, 8u << 20);
  EXPECT_EQ(r.FileSystem, u"tmpfs");

  const auto drives = GetLogicalDrives();
  EXPECT_NE(std::find(drives.begin(), drives.end(), extPoint), drives.end());
  EXPECT_NE(std::find(drives.begin(), drives.end(), ramPoint), drives.end());
  EXPECT_NE(AnalyseDisks(false).find(extPoint + u": FIXED[DiskNumber="), UnicodeString::npos);

  TDeviceList list;
  const TDevice* de = list.AddDrive(e);
  const TDevice* dr = list.AddDrive(r);
  ASSERT_NE(de, dr);
  EXPECT_EQ(list.FindByPath(extPoint + u"/a.txt"), de);
  EXPECT_EQ(list.FindByPath(ramPoint + u"/b.txt"), dr);
  // The image lies beside the two mount points but on the surrounding file system, which was not
  // added to the list. A lookup must not settle for a neighbouring device.
  EXPECT_EQ(list.IndexOfPath(platform::FromNativeName(dir.path().string()) + u"/disk.img"), -1);

  // Unmounted while dir still exists, so that its cleanup finds ordinary folders and not busy
  // mount points.
  platform::RunProcess({"umount", ext.string()});
  platform::RunProcess({"umount", ram.string()});
}

// Runs twice: the parent checks the requirements and starts this same program under unshare, and
// the child, recognised by the environment variable, does the mounting. Missing requirements skip
// the test instead of failing it.
TEST(RealMounts, LoopExt4AndSizedTmpfs) {
  if (std::getenv(kInNamespace)) {
    MountAndQuery();
    return;
  }
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for mounts in a private mount namespace";
  if (platform::FindOnPath("unshare").empty() || platform::FindOnPath("mkfs.ext4").empty())
    GTEST_SKIP() << "needs util-linux unshare and mkfs.ext4";
  // A trial run with a command that does nothing separates a system that forbids namespaces from a
  // real failure in the child.
  if (platform::RunProcess({"unshare", "--mount", "--propagation", "private", "true"}) != 0)
    GTEST_SKIP() << "mount namespaces are not available here";
  // Set just before the start so that the child inherits it, and removed afterwards so that a
  // repeated run in this process acts as the parent again.
  setenv(kInNamespace, "1", 1);
  std::string output;
  const int status = platform::RunProcessOutput(
      {"unshare", "--mount", "--propagation", "private", platform::ToUtf8(platform::ExecutablePath()),
       "--gtest_filter=RealMounts.LoopExt4AndSizedTmpfs"},
      output);
  unsetenv(kInNamespace);
  EXPECT_EQ(status, 0) << output;
  // Exit status 0 is not enough, since a filter that matches nothing or a skipped test also ends
  // with 0.
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;  // the child ran the body
}

}  // namespace
