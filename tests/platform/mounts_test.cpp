/*
 * Checks how mountinfo text becomes a snapshot of entries and how paths are matched against it.
 * The parse and lookup tests share one fixed table, so a line added there shifts the indexes and
 * counts that the parse test expects. The two tests at the end go through the process-wide
 * functions instead, first over a fake system root and then over the real one.
 */
#include <gtest/gtest.h>

#include "platform/mounts.h"
#include "platform/sysinfo.h"
#include "tests/common/fake_system.h"

namespace {

// Eleven lines parse, three are rejected (no fields, a parent id of x, no dash before the type)
// and the blank line counts as neither. Escapes are octal: \040 is 32, a space, and \134 is 92, a
// backslash. Ids 31 and 38 share /mnt/a, which the stacking check in the lookup test relies on.
const char kTable[] =
    "22 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n"
    "23 22 0:21 / /proc rw,nosuid shared:12 - proc proc rw\n"
    "30 22 259:3 / /home rw,relatime shared:2 - ext4 /dev/nvme0n1p3 rw\n"
    "31 22 8:1 / /mnt/a rw shared:3 - ext4 /dev/sda1 rw\n"
    "32 22 8:17 / /mnt/my\\040disk ro,noatime shared:4 master:9 - vfat /dev/sdb1 rw\n"
    "33 22 8:18 / /mnt/tab\\011and\\012line rw - ext4 /dev/sdb2 rw\n"
    "34 22 8:19 / /mnt/back\\134slash rw - ext4 /dev/sdb3 rw\n"
    "garbled line without fields\n"
    "35 x 8:20 / /mnt/bad rw - ext4 /dev/sdb4 rw\n"
    "36 22 8:21 / /mnt/nodash rw ext4 /dev/sdb5 rw x y\n"
    "\n"
    "37 30 259:3 /u/data /home/u/data rw - ext4 /dev/nvme0n1p3 rw\n"
    "38 22 0:50 / /mnt/a rw - tmpfs tmpfs rw,size=1024k\n"
    "39 22 0:51 / /srv/net rw - cifs //srv/share rw,vers=3.0\n"
    "40 22 0:52 / /mnt/new rw - weirdfs none rw\n";

TEST(Mounts, ParsesFieldsEscapesAndSkipsGarbledLines) {
  const auto t = platform::ParseMountInfo(kTable);
  ASSERT_EQ(t->Entries.size(), 11u);
  EXPECT_EQ(t->Skipped.size(), 3u);
  const platform::MountEntry& root = t->Entries[0];
  EXPECT_EQ(root.Id, 22);
  EXPECT_EQ(root.ParentId, 1);
  EXPECT_EQ(root.Major, 259u);
  EXPECT_EQ(root.Minor, 2u);
  EXPECT_EQ(root.MountPoint, u"/");
  EXPECT_EQ(root.FsType, "ext4");
  EXPECT_EQ(root.Source, u"/dev/nvme0n1p2");
  EXPECT_FALSE(root.ReadOnly());

  const struct {
    size_t index;
    const char16_t* point;
    bool readOnly;
  } escaped[] = {{4, u"/mnt/my disk", true}, {5, u"/mnt/tab\tand\nline", false}, {6, u"/mnt/back\\slash", false}};
  for (const auto& c : escaped) {
    EXPECT_EQ(t->Entries[c.index].MountPoint, c.point);
    EXPECT_EQ(t->Entries[c.index].ReadOnly(), c.readOnly);
  }
  EXPECT_EQ(t->Entries[4].FsType, "vfat");
  // Rejected lines take no index: id 34 is entry 6, and id 37, which follows the bad lines, is
  // entry 7. Root is the folder inside the mounted file system, so it differs from the mount
  // point.
  EXPECT_EQ(t->Entries[7].Root, "/u/data");
  EXPECT_TRUE(t->Entries[9].IsNetwork());
  EXPECT_FALSE(t->Entries[10].IsNetwork());
  EXPECT_EQ(t->Entries[10].FsType, "weirdfs");  // unknown types are kept
}

TEST(Mounts, LongestMountPointOnWholeComponents) {
  const auto t = platform::ParseMountInfo(kTable);
  const struct {
    const char16_t* path;
    const char16_t* point;  // null: none
  } cases[] = {
      {u"/", u"/"},
      {u"/etc/passwd", u"/"},
      {u"/home", u"/home"},
      {u"/homer", u"/"},
      {u"/home/u/data/x.jpg", u"/home/u/data"},
      {u"/home/u/database", u"/home"},
      {u"/mnt/ab", u"/"},
      {u"/mnt/a", u"/mnt/a"},
      {u"/mnt/a/b", u"/mnt/a"},
      {u"/mnt/my disk/p.png", u"/mnt/my disk"},
      {u"/proc/1/status", u"/proc"},
      {u"/srv/net/dir", u"/srv/net"},
      {u"/HOME/x", u"/"},  // exact case
      {u"relative/path", nullptr},
      {u"", nullptr},
      {u"//srv/share", nullptr},
      {u"#Phone/DCIM", nullptr},
  };
  for (const auto& c : cases) {
    // A mount point must end where a path component ends: /home/u/database falls back to /home
    // because /home/u/data covers only part of its last component. A path that does not start with
    // exactly one slash gets no entry, not even the root.
    const platform::MountEntry* e = t->Find(c.path);
    if (!c.point) {
      EXPECT_EQ(e, nullptr) << platform::ToUtf8(c.path);
    } else {
      ASSERT_NE(e, nullptr) << platform::ToUtf8(c.path);
      EXPECT_EQ(e->MountPoint, c.point) << platform::ToUtf8(c.path);
    }
  }
  // Two mounts at one point: the later lies on top.
  EXPECT_EQ(t->Find(u"/mnt/a/x")->FsType, "tmpfs");
  EXPECT_EQ(t->AtMountPoint(u"/mnt/a")->FsType, "tmpfs");
  // AtMountPoint wants the exact point, where Find would fall back to the root entry.
  EXPECT_EQ(t->AtMountPoint(u"/mnt"), nullptr);
}

TEST(Mounts, PathWithin) {
  const struct {
    const char16_t* path;
    const char16_t* base;
    bool within;
  } cases[] = {{u"/a", u"/a", true},    {u"/a/b", u"/a", true},   {u"/ab", u"/a", false},
               {u"/a", u"/a/b", false}, {u"/x", u"/", true},      {u"/", u"/", true},
               {u"/A/b", u"/a", false}, {u"/a/b", u"/a/", true},  {u"a", u"", false}};
  for (const auto& c : cases)
    EXPECT_EQ(platform::PathWithin(c.path, c.base), c.within)
        << platform::ToUtf8(c.path) << " in " << platform::ToUtf8(c.base);
}

TEST(Mounts, TableComesFromTheSystemRootAndIsReadAgainOnRefresh) {
  ztest::FakeSystem sys;
  sys.SetMountInfo("22 1 8:1 / / rw - ext4 /dev/sda1 rw\n");
  auto first = platform::Mounts();
  EXPECT_TRUE(first->Readable);
  EXPECT_EQ(platform::MountPointOf(u"/media/usb/x"), u"/");
  // A changed file is seen after a refresh; the old snapshot stays valid for its holder.
  sys.SetMountInfo("22 1 8:1 / / rw - ext4 /dev/sda1 rw\n23 22 8:17 / /media/usb rw - vfat /dev/sdb1 rw\n");
  EXPECT_EQ(platform::MountPointOf(u"/media/usb/x"), u"/media/usb");
  EXPECT_GT(platform::Mounts()->Generation, first->Generation);
  EXPECT_EQ(first->Entries.size(), 1u);

  sys.Remove("/proc/self/mountinfo");
  // With the file gone, the refresh gives an unreadable snapshot instead of keeping the last good
  // one, so not even the root is found and the answer is empty.
  platform::RefreshMounts();
  EXPECT_FALSE(platform::Mounts()->Readable);
  EXPECT_EQ(platform::MountPointOf(u"/media/usb/x"), u"");
}

TEST(Mounts, TheMachinesOwnTableHoldsTheRoot) {
  platform::SetSystemRoot("/");
  const auto t = platform::Mounts();
  ASSERT_TRUE(t->Readable);
  // Nothing skipped means that the parser copes with the lines of a real kernel's table.
  EXPECT_TRUE(t->Skipped.empty());
  ASSERT_NE(t->AtMountPoint(u"/"), nullptr);
  EXPECT_FALSE(platform::MountPointOf(u"/proc/self").empty());
}

}  // namespace
