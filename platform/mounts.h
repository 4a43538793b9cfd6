// The mount table (/proc/self/mountinfo below the system root) and the volume of a path.
// The table is read once and kept; it is read again when the kernel reports a change of the
// mounts (asked at most once a millisecond) or on RefreshMounts. Any thread may call these.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>
#include "platform/text.h"

namespace platform {

struct MountEntry {
  int32_t Id = 0;
  int32_t ParentId = 0;
  uint32_t Major = 0;        // 0 for mounts without a block device (proc, tmpfs, network...)
  uint32_t Minor = 0;
  std::string Root;          // the folder of the file system mounted here ("/" when whole)
  UnicodeString MountPoint;  // escapes decoded, lossless (FromNativeName)
  std::string Options;       // per-mount options ("rw,noatime")
  std::string FsType;        // "ext4", "fuse.sshfs"...
  UnicodeString Source;      // "/dev/sda1", "//srv/share", "srv:/export"...
  std::string SuperOptions;

  bool ReadOnly() const;
  // cifs, smb3, nfs, nfs4, fuse.sshfs, fuse.gvfsd-fuse.
  bool IsNetwork() const;
};

struct MountTable {
  std::vector<MountEntry> Entries;  // in the kernel's order (a later mount lies on top)
  std::vector<std::string> Skipped; // lines that did not parse
  bool Readable = false;            // the mountinfo file could be read
  uint64_t Generation = 0;          // grows with every read of the file

  // The entry whose mount point is the longest that holds `path` on whole components (by text,
  // links not followed; "/mnt/a" does not hold "/mnt/ab"); the topmost of stacked mounts.
  // Null for a path that does not begin with "/" or when no entry holds it.
  const MountEntry* Find(std::u16string_view path) const;
  // The topmost entry mounted exactly at `mountPoint`, or null.
  const MountEntry* AtMountPoint(std::u16string_view mountPoint) const;

  // Entry indexes by mount-point length, longest first (built by ParseMountInfo).
  std::vector<uint32_t> ByLength;
};

// Parses mountinfo text (octal escapes \040 \011 \012 \134 decoded); garbled lines go to
// Skipped.
std::shared_ptr<const MountTable> ParseMountInfo(std::string_view text);

// The current table (never null; empty when the file cannot be read).
std::shared_ptr<const MountTable> Mounts();
// Reads the table again now.
void RefreshMounts();

// The mount point of the volume that holds `path`; empty when none does (relative paths,
// server paths, an unreadable table).
UnicodeString MountPointOf(std::u16string_view path);

// True when `path` equals `base` or lies below it on whole components ("/" holds every
// absolute path).
bool PathWithin(std::u16string_view path, std::u16string_view base);

}  // namespace platform
