#include "platform/fsutil.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <memory>
#include <random>
#include <string>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>
#include <xxhash.h>

#include "platform/appdirs.h"
#include "platform/errors.h"
#include "platform/fsutil_sys.h"
#include "platform/trash.h"

namespace platform {

namespace {

constexpr size_t kCopyBuffer = 128 << 10;

uint32_t Fail(uint32_t code) {
  SetLastError(code);
  return code;
}

uint32_t FailErrno(int err) { return Fail(WinErrorFromErrno(err)); }

// Splits "a/b/c" into "a/b" and "c"; a name without a folder has the folder ".".
void SplitLeaf(const std::string& path, std::string& folder, std::string& leaf) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const size_t slash = p.rfind('/');
  if (slash == std::string::npos) {
    folder = ".";
    leaf = p;
  } else {
    folder = slash == 0 ? "/" : p.substr(0, slash);
    leaf = p.substr(slash + 1);
  }
}

// ENOENT means "file not found" when the folder that should hold it exists.
uint32_t MissingCode(const std::string& path) {
  std::string folder, leaf;
  SplitLeaf(path, folder, leaf);
  struct stat st{};
  if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return ERROR_FILE_NOT_FOUND;
  return ERROR_PATH_NOT_FOUND;
}

// Code of a failed create or rename onto `path`.
uint32_t CreateCode(int err, const std::string& path) {
  switch (err) {
    case ENOENT: return MissingCode(path);
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EEXIST: case ENOTEMPTY: return ERROR_ALREADY_EXISTS;
    case EINVAL: return ERROR_INVALID_NAME;  // a name the file system refuses (":" on vfat)
    case EISDIR: return ERROR_ACCESS_DENIED;
    default: return WinErrorFromErrno(err);
  }
}

// A file system that holds no symbolic links (vfat answers EPERM, FUSE ones ENOSYS).
bool NoLinksHere(int err) { return err == EPERM || err == ENOSYS || err == EOPNOTSUPP; }

uint64_t RandomToken() {
  thread_local std::mt19937_64 rng{std::random_device{}() ^ (uint64_t(::getpid()) << 32)};
  return rng();
}

// Carries the process id, so that a later job can tell a dead process's temporary.
std::string HiddenTempName() {
  char buf[64];
  std::snprintf(buf, sizeof buf, ".zk-%ld-%016llx.tmp", static_cast<long>(::getpid()),
                static_cast<unsigned long long>(RandomToken()));
  return buf;
}

// The process id of a name "<pid>-<16 lower-case hex digits><suffix>", 0 when it is not one.
long OwnerOf(const char* p, const char* suffix) {
  long pid = 0;
  int digits = 0;
  for (; *p >= '0' && *p <= '9' && digits < 10; ++p, ++digits) pid = pid * 10 + (*p - '0');
  if (digits == 0 || *p != '-') return 0;
  ++p;
  for (int i = 0; i < 16; ++i, ++p)
    if (!((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f'))) return 0;
  return std::strcmp(p, suffix) == 0 ? pid : 0;
}

// The process id of a hidden temporary's name, 0 when the name is not one.
long TempOwner(const char* name) { return std::strncmp(name, ".zk-", 4) == 0 ? OwnerOf(name + 4, ".tmp") : 0; }

bool StatxAt(int dirfd, const char* name, int flags, struct statx& sx) {
  return sys::statx(dirfd, name, flags | AT_NO_AUTOMOUNT,
                    STATX_BASIC_STATS | STATX_BTIME | STATX_MNT_ID, &sx) == 0;
}

FILETIME StxTime(const struct statx_timestamp& t) {
  struct timespec ts{};
  ts.tv_sec = t.tv_sec;
  ts.tv_nsec = t.tv_nsec;
  return TimespecToFileTime(ts);
}

bool IsMountRoot(const struct statx& sx, uint64_t parentMountId) {
  if (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) {
    if (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) return true;
  }
  return parentMountId != 0 && (sx.stx_mask & STATX_MNT_ID) && sx.stx_mnt_id != parentMountId;
}

void FillEntry(int dirfd, const char* name, const std::string& leaf, const struct statx& sx,
               uint64_t parentMountId, FileEntryInfo& info) {
  info = FileEntryInfo{};
  const mode_t mode = sx.stx_mode;
  uint32_t a = 0;
  if (S_ISLNK(mode)) {
    info.IsLink = true;
    a |= FILE_ATTRIBUTE_REPARSE_POINT;
    struct stat target{};
    if (::fstatat(dirfd, name, &target, 0) == 0 && S_ISDIR(target.st_mode)) a |= FILE_ATTRIBUTE_DIRECTORY;
  } else if (S_ISDIR(mode)) {
    a |= FILE_ATTRIBUTE_DIRECTORY;
    if (IsMountRoot(sx, parentMountId)) {
      info.IsMountPoint = true;
      a |= FILE_ATTRIBUTE_REPARSE_POINT;
    } else {
      info.IsFolder = true;
    }
  } else {
    info.IsRegular = S_ISREG(mode);
    info.Size = sx.stx_size;
  }
  if ((mode & S_IWUSR) == 0 && !S_ISLNK(mode)) a |= FILE_ATTRIBUTE_READONLY;
  if (!leaf.empty() && leaf[0] == '.' && leaf != "." && leaf != "..") a |= FILE_ATTRIBUTE_HIDDEN;
  if (a == 0) a = FILE_ATTRIBUTE_NORMAL;
  info.Attributes = a;
  info.CreationTime = StxTime((sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_ctime);
  info.LastAccessTime = StxTime(sx.stx_atime);
  info.LastWriteTime = StxTime(sx.stx_mtime);
  info.Device = (uint64_t(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
  info.Index = sx.stx_ino;
  info.Links = sx.stx_nlink;
}

// Mount id of the folder holding `path` ("" parent: the current folder).
uint64_t ParentMountId(const std::string& path) {
  std::string folder, leaf;
  SplitLeaf(path, folder, leaf);
  struct statx sx{};
  if (!StatxAt(AT_FDCWD, folder.c_str(), 0, sx)) return 0;
  return (sx.stx_mask & STATX_MNT_ID) ? sx.stx_mnt_id : 0;
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    const int f = fd_;
    fd_ = -1;
    return f;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) sys::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

int OpenFolderFd(int dirfd, const char* name, bool follow) {
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  if (!follow) flags |= O_NOFOLLOW;
  int fd;
  do {
    fd = sys::openat(dirfd, name, flags, 0);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The rename that never replaces, between two folders by descriptor.
int RenameNoReplaceAt(int fromDir, const char* from, int toDir, const char* to, bool isFolder) {
  if (sys::renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0) return 0;
  const int err = errno;
  if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return err;
  // The file system refuses the flag (NFS, some FUSE): reserve the name, then rename onto the
  // placeholder. A rename onto an existing name is never tried without owning that name.
  struct stat own{};
  if (isFolder) {
    if (sys::mkdirat(toDir, to, 0700) != 0) return errno;
  } else {
    const int fd = sys::openat(toDir, to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return errno;
    ::fstat(fd, &own);
    sys::close(fd);
  }
  if (isFolder) ::fstatat(toDir, to, &own, AT_SYMLINK_NOFOLLOW);
  if (sys::renameat(fromDir, from, toDir, to) == 0) return 0;
  const int renameErr = errno;
  struct stat now{};
  if (::fstatat(toDir, to, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_ino == own.st_ino && now.st_dev == own.st_dev) {
    if (::unlinkat(toDir, to, isFolder ? AT_REMOVEDIR : 0) == 0 && isFolder) {
      // Some file systems never rename a folder over another (fusefat): the name was ours a
      // moment ago, and a folder can only ever replace an empty one.
      if (sys::renameat(fromDir, from, toDir, to) == 0) return 0;
    }
  }
  return renameErr;
}

bool SameIgnoringAsciiCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// True when the folder lists an entry of exactly this name.
bool FolderLists(const std::string& folder, const std::string& leaf) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) return true;  // unknown: assume a distinct entry
  bool found = false;
  while (dirent* de = ::readdir(d)) {
    if (leaf == de->d_name) {
      found = true;
      break;
    }
  }
  ::closedir(d);
  return found;
}

// True when `to` names the same entry as `from` only through a lookup that ignores letter case:
// the same file (one link) or the same folder, or, where the file system numbers its entries per
// lookup (FUSE), a name of the same folder that differs only in case and is listed nowhere.
bool SameEntryOtherCase(const std::string& from, const std::string& to) {
  struct stat a{}, b{};
  if (::lstat(from.c_str(), &a) != 0 || ::lstat(to.c_str(), &b) != 0) return false;
  if (a.st_dev != b.st_dev) return false;
  if (a.st_ino == b.st_ino) return S_ISDIR(a.st_mode) || a.st_nlink == 1;
  std::string fromFolder, fromLeaf, toFolder, toLeaf;
  SplitLeaf(from, fromFolder, fromLeaf);
  SplitLeaf(to, toFolder, toLeaf);
  if (fromFolder != toFolder || fromLeaf == toLeaf || !SameIgnoringAsciiCase(fromLeaf, toLeaf)) return false;
  return !FolderLists(toFolder, toLeaf);
}

// ---------------------------------------------------------------------------------------------
// Copies

struct SourceStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  struct timespec mtime{};
  struct timespec ctime{};
};

bool SameStamp(const SourceStamp& s, const struct stat& st) {
  return s.dev == st.st_dev && s.ino == st.st_ino && s.size == st.st_size &&
         s.mtime.tv_sec == st.st_mtim.tv_sec && s.mtime.tv_nsec == st.st_mtim.tv_nsec &&
         s.ctime.tv_sec == st.st_ctim.tv_sec && s.ctime.tv_nsec == st.st_ctim.tv_nsec;
}

bool MetadataErrorIgnorable(int err) {
  return err == EPERM || err == ENOTSUP || err == EOPNOTSUPP || err == E2BIG || err == ERANGE ||
         err == ENOSPC || err == EACCES || err == ENOSYS;
}

// user.* attributes; a destination that cannot hold them keeps none.
int CopyUserAttributes(int src, int dst) {
  ssize_t n = ::flistxattr(src, nullptr, 0);
  if (n <= 0) return 0;
  std::vector<char> names(size_t(n) + 1);
  n = ::flistxattr(src, names.data(), names.size());
  if (n <= 0) return 0;
  std::vector<char> value;
  for (ssize_t i = 0; i < n;) {
    const char* name = names.data() + i;
    const size_t len = std::strlen(name);
    i += ssize_t(len) + 1;
    if (std::strncmp(name, "user.", 5) != 0) continue;
    const ssize_t size = ::fgetxattr(src, name, nullptr, 0);
    if (size < 0) continue;
    value.resize(size_t(size) + 1);
    const ssize_t got = ::fgetxattr(src, name, value.data(), value.size());
    if (got < 0) continue;
    if (::fsetxattr(dst, name, value.data(), size_t(got), 0) != 0 && !MetadataErrorIgnorable(errno)) return errno;
  }
  return 0;
}

int CopyMetadata(int src, int dst, const struct stat& st) {
  if (::fchmod(dst, st.st_mode & 07777) != 0 && !MetadataErrorIgnorable(errno)) return errno;
  const int e = CopyUserAttributes(src, dst);
  if (e) return e;
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::futimens(dst, times) != 0 && !MetadataErrorIgnorable(errno)) return errno;
  return 0;
}

// Writes all of `count` bytes at `offset`. 0 or an errno value.
int WriteAll(int fd, const uint8_t* data, size_t count, off_t offset) {
  while (count > 0) {
    const ssize_t w = sys::pwrite(fd, data, count, offset);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (w == 0) return ENOSPC;
    data += w;
    count -= size_t(w);
    offset += w;
  }
  return 0;
}

// Reads the file from the disk again and hashes it.
int HashFromDisk(int fd, uint64_t& hash, off_t& size) {
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  std::unique_ptr<uint8_t[]> buf(new uint8_t[kCopyBuffer]);
  XXH3_state_t* state = XXH3_createState();
  XXH3_64bits_reset(state);
  off_t pos = 0;
  for (;;) {
    const ssize_t r = sys::pread(fd, buf.get(), kCopyBuffer, pos);
    if (r < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      XXH3_freeState(state);
      return e;
    }
    if (r == 0) break;
    XXH3_64bits_update(state, buf.get(), size_t(r));
    pos += r;
  }
  hash = XXH3_64bits_digest(state);
  size = pos;
  XXH3_freeState(state);
  return 0;
}

struct CopyResult {
  uint32_t code = 0;
  SourceStamp stamp;
};

// Opens a copy source: a regular file (links followed), opened without blocking. `st` describes
// the file opened; with `checkLater` it describes the name looked at, and the caller compares it
// with the open file once the copy is made.
uint32_t OpenSource(int dirfd, const std::string& name, const std::string& fullPath, Fd& fd, struct stat& st,
                    bool checkLater = false) {
  // What the name is, before anything is opened (a FIFO or a device is never opened).
  if (::fstatat(dirfd, name.c_str(), &st, 0) != 0) {
    const int e = errno;
    return Fail(e == ENOENT ? MissingCode(fullPath) : e == ENOTDIR ? ERROR_PATH_NOT_FOUND : WinErrorFromErrno(e));
  }
  if (S_ISDIR(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  if (!S_ISREG(st.st_mode)) return Fail(ERROR_NOT_SUPPORTED);
  fd.reset(sys::openat(dirfd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0));
  if (fd.get() < 0) return FailErrno(errno);
  if (checkLater) return 0;
  // The file opened is the one looked at, not one swapped in since.
  struct stat again{};
  if (::fstat(fd.get(), &again) != 0) return FailErrno(errno);
  if (again.st_dev != st.st_dev || again.st_ino != st.st_ino || !S_ISREG(again.st_mode))
    return Fail(ERROR_SHARING_VIOLATION);
  st = again;  // O_NONBLOCK has no effect on a regular file's reads: it stays
  return 0;
}

// Copies the open source into a new hidden file of `dstDir` and leaves it there, synced, under
// `tempName`. On failure nothing is left.
// With `sync` false the copy is neither synced nor read back: a tree copy syncs its file system
// once and reads its files back afterwards, from `hashOut`.
uint32_t CopyToHidden(int src, const struct stat& st, int dstDir, const std::string& tempName, bool verify,
                      bool sync = true, uint64_t* hashOut = nullptr) {
  Fd dst(sys::openat(dstDir, tempName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (dst.get() < 0) return Fail(CreateCode(errno, tempName));
  int err = 0;
  auto drop = [&]() {
    dst.reset();
    ::unlinkat(dstDir, tempName.c_str(), 0);
  };
  // The blocks are reserved first, so a full disk fails before anything is written; a tmpfs
  // would only clear every page once more (its writes fail as early).
  struct statfs fsInfo{};
  const bool inMemory = ::fstatfs(dst.get(), &fsInfo) == 0 && fsInfo.f_type == TMPFS_MAGIC;
  if (st.st_size > 0 && !inMemory) {
    if (sys::fallocate(dst.get(), 0, 0, st.st_size) != 0 && errno != EOPNOTSUPP && errno != ENOSYS &&
        errno != EINVAL) {
      err = errno;
      drop();
      return FailErrno(err);
    }
  }
  std::unique_ptr<uint8_t[]> buf(new uint8_t[kCopyBuffer]);
  XXH3_state_t* state = verify || hashOut ? XXH3_createState() : nullptr;
  if (state) XXH3_64bits_reset(state);
  off_t pos = 0;
  for (;;) {
    const ssize_t r = sys::pread(src, buf.get(), kCopyBuffer, pos);
    if (r < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    if (r == 0) break;
    if (pos + r > st.st_size) {  // the source grew while it was copied
      err = -1;
      break;
    }
    if (state) XXH3_64bits_update(state, buf.get(), size_t(r));
    err = WriteAll(dst.get(), buf.get(), size_t(r), pos);
    if (err) break;
    pos += r;
  }
  uint64_t hash = state ? XXH3_64bits_digest(state) : 0;
  if (state) XXH3_freeState(state);
  if (!err && pos != st.st_size) err = -1;  // cut short while it was copied
  if (!err) err = CopyMetadata(src, dst.get(), st);
  if (hashOut) *hashOut = hash;
  if (!err && sync && sys::fsync(dst.get()) != 0) err = errno;
  if (!err) {
    if (sys::close(dst.release()) != 0) err = errno;
  }
  if (!err && verify && sync) {
    // Read back through a new open: network and FUSE file systems promise what a reader sees
    // only from close to open.
    Fd back(sys::openat(dstDir, tempName.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0));
    if (back.get() < 0) {
      err = errno;
    } else {
      uint64_t backHash = 0;
      off_t backSize = 0;
      err = HashFromDisk(back.get(), backHash, backSize);
      if (!err && (backHash != hash || backSize != pos)) err = EIO;
    }
  }
  if (err) {
    drop();
    return Fail(err < 0 ? ERROR_SHARING_VIOLATION : err == EINVAL ? ERROR_INVALID_NAME : WinErrorFromErrno(err));
  }
  return 0;
}

// The source's path must still name the file copied, unchanged.
bool SourceUnchanged(int src, int srcDir, const std::string& srcName, const struct stat& before) {
  SourceStamp s{before.st_dev, before.st_ino, before.st_size, before.st_mtim, before.st_ctim};
  struct stat now{}, byName{};
  if (::fstat(src, &now) != 0 || !SameStamp(s, now)) return false;
  if (::fstatat(srcDir, srcName.c_str(), &byName, 0) != 0) return false;
  return byName.st_dev == before.st_dev && byName.st_ino == before.st_ino;
}

uint32_t RemoveTreeAt(int parentFd, const std::string& name, uint64_t parentMount);
uint64_t MountIdOf(int fd);

// Copies one entry `srcName` of `srcDir` into `dstDir` as `dstName` (a new name). Folders are
// copied with their tree, synced once at the top; links as links. `inTree`: the entry lies in
// a folder being copied. Used for moves across file systems and copies of folders.
uint32_t CopyEntryForMove(int srcDir, const std::string& srcName, const std::string& srcFull, uint64_t srcMount,
                          int dstDir, const std::string& dstName, bool inTree = false) {
  struct statx sx{};
  if (!StatxAt(srcDir, srcName.c_str(), AT_SYMLINK_NOFOLLOW, sx)) return FailErrno(errno);
  const mode_t mode = sx.stx_mode;
  if (S_ISLNK(mode)) {
    std::vector<char> target(PATH_MAX + 1);
    const ssize_t n = ::readlinkat(srcDir, srcName.c_str(), target.data(), PATH_MAX);
    if (n < 0) return FailErrno(errno);
    target[size_t(n)] = 0;
    if (::symlinkat(target.data(), dstDir, dstName.c_str()) != 0)
      return Fail(NoLinksHere(errno) ? ERROR_PRIVILEGE_NOT_HELD : CreateCode(errno, dstName));
    return 0;
  }
  if (S_ISREG(mode)) {
    Fd src;
    struct stat st{};
    uint32_t e = OpenSource(srcDir, srcName, srcFull, src, st);
    if (e) return e;
    // Inside a tree copy the folder is new and hidden already: the file takes its own name.
    const std::string temp = inTree ? dstName : HiddenTempName();
    e = CopyToHidden(src.get(), st, dstDir, temp, false, !inTree);
    if (e) return e;
    if (inTree) return 0;
    if (!SourceUnchanged(src.get(), srcDir, srcName, st)) {
      ::unlinkat(dstDir, temp.c_str(), 0);
      return Fail(ERROR_SHARING_VIOLATION);
    }
    const int r = RenameNoReplaceAt(dstDir, temp.c_str(), dstDir, dstName.c_str(), false);
    if (r) {
      ::unlinkat(dstDir, temp.c_str(), 0);
      return Fail(CreateCode(r, dstName));
    }
    return 0;
  }
  if (!S_ISDIR(mode)) return Fail(ERROR_NOT_SUPPORTED);
  if (IsMountRoot(sx, srcMount)) return Fail(ERROR_BUSY);
  Fd from(OpenFolderFd(srcDir, srcName.c_str(), false));
  if (from.get() < 0) return Fail(errno == ELOOP || errno == ENOTDIR ? ERROR_CANT_RESOLVE_FILENAME : WinErrorFromErrno(errno));
  struct statx self{};
  if (!StatxAt(from.get(), "", AT_EMPTY_PATH, self)) return FailErrno(errno);
  if ((self.stx_mask & STATX_MNT_ID) && (sx.stx_mask & STATX_MNT_ID) && self.stx_mnt_id != sx.stx_mnt_id)
    return Fail(ERROR_BUSY);
  if (sys::mkdirat(dstDir, dstName.c_str(), 0700) != 0) return Fail(CreateCode(errno, dstName));
  auto undo = [&]() { RemoveTreeAt(dstDir, dstName, 0); };
  Fd to(OpenFolderFd(dstDir, dstName.c_str(), false));
  if (to.get() < 0) {
    const int e = errno;
    undo();
    return FailErrno(e);
  }
  const int listFd = ::dup(from.get());
  DIR* d = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
  if (!d) {
    const int e = errno;
    if (listFd >= 0) ::close(listFd);
    undo();
    return FailErrno(e);
  }
  uint32_t code = 0;
  const uint64_t mount = (self.stx_mask & STATX_MNT_ID) ? self.stx_mnt_id : 0;
  for (;;) {
    errno = 0;
    dirent* de = ::readdir(d);
    if (!de) {
      if (errno) code = FailErrno(errno);
      break;
    }
    if (!std::strcmp(de->d_name, ".") || !std::strcmp(de->d_name, "..")) continue;
    code = CopyEntryForMove(from.get(), de->d_name, srcFull + "/" + de->d_name, mount, to.get(), de->d_name, true);
    if (code) break;
  }
  ::closedir(d);
  if (!code) {
    struct stat st{};
    if (::fstat(from.get(), &st) != 0) {
      code = FailErrno(errno);
    } else {
      const int e = CopyMetadata(from.get(), to.get(), st);
      if (e) code = FailErrno(e);
    }
  }
  // The top folder: the whole file system synced once. Each file's length was checked as it
  // was written; a read-back right after the write would come from the page cache.
  if (!code && !inTree && ::syncfs(to.get()) != 0) code = FailErrno(errno);
  if (code) {
    to.reset();
    undo();
  }
  return code;
}

// Removes entry `name` of the folder `parentFd`: a file or a link by unlinking; a folder with
// its tree, never entering a link or a mount point.
uint32_t RemoveTreeAt(int parentFd, const std::string& name, uint64_t parentMount) {
  struct statx sx{};
  if (!StatxAt(parentFd, name.c_str(), AT_SYMLINK_NOFOLLOW, sx)) return FailErrno(errno);
  if (!S_ISDIR(sx.stx_mode)) {
    if (::unlinkat(parentFd, name.c_str(), 0) != 0) return FailErrno(errno);
    return 0;
  }
  if (IsMountRoot(sx, parentMount)) return Fail(ERROR_BUSY);
  Fd fd(OpenFolderFd(parentFd, name.c_str(), false));
  if (fd.get() < 0) {
    if (errno == ELOOP || errno == ENOTDIR) {  // swapped for a link or a file: unlink the entry
      if (::unlinkat(parentFd, name.c_str(), 0) != 0) return FailErrno(errno);
      return 0;
    }
    return FailErrno(errno);
  }
  struct statx self{};
  if (!StatxAt(fd.get(), "", AT_EMPTY_PATH, self)) return FailErrno(errno);
  if ((self.stx_mask & STATX_MNT_ID) && (sx.stx_mask & STATX_MNT_ID) && self.stx_mnt_id != sx.stx_mnt_id)
    return Fail(ERROR_BUSY);
  const uint64_t mount = (self.stx_mask & STATX_MNT_ID) ? self.stx_mnt_id : 0;
  const int listFd = ::dup(fd.get());
  DIR* d = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
  if (!d) {
    const int e = errno;
    if (listFd >= 0) ::close(listFd);
    return FailErrno(e);
  }
  uint32_t code = 0;
  for (;;) {
    errno = 0;
    dirent* de = ::readdir(d);
    if (!de) {
      if (errno) code = FailErrno(errno);
      break;
    }
    if (!std::strcmp(de->d_name, ".") || !std::strcmp(de->d_name, "..")) continue;
    code = RemoveTreeAt(fd.get(), de->d_name, mount);
    if (code) break;
  }
  ::closedir(d);
  if (code) return code;
  fd.reset();
  if (::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) != 0)
    return Fail(errno == EBUSY ? ERROR_BUSY : errno == ENOTEMPTY || errno == EEXIST ? ERROR_DIR_NOT_EMPTY
                                                                                     : WinErrorFromErrno(errno));
  return 0;
}

// True when the tree at `b` holds every entry of the tree at `a` by name, kind and size: a file
// system that loses entries on a rename (some FUSE ones do) is caught before the source goes.
// The names of a folder's entries, sorted; false when it cannot be listed. A listing asks the
// file system itself, where a lookup by name may be answered from the kernel's cache.
bool ListNames(int dirFd, std::vector<std::string>& names) {
  const int listFd = ::dup(dirFd);
  DIR* d = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
  if (!d) {
    if (listFd >= 0) ::close(listFd);
    return false;
  }
  errno = 0;
  while (dirent* de = ::readdir(d))
    if (std::strcmp(de->d_name, ".") && std::strcmp(de->d_name, "..")) names.emplace_back(de->d_name);
  const bool ok = errno == 0;
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return ok;
}

// Whether the tree `bName` holds what `aName` holds: the same names, kinds and file sizes.
bool TreeMatches(int aDir, const std::string& aName, int bDir, const std::string& bName) {
  struct stat sa{}, sb{};
  if (::fstatat(aDir, aName.c_str(), &sa, AT_SYMLINK_NOFOLLOW) != 0 ||
      ::fstatat(bDir, bName.c_str(), &sb, AT_SYMLINK_NOFOLLOW) != 0)
    return false;
  if ((sa.st_mode & S_IFMT) != (sb.st_mode & S_IFMT)) return false;
  if (S_ISREG(sa.st_mode)) return sa.st_size == sb.st_size;
  if (!S_ISDIR(sa.st_mode)) return true;
  Fd a(OpenFolderFd(aDir, aName.c_str(), false)), b(OpenFolderFd(bDir, bName.c_str(), false));
  if (a.get() < 0 || b.get() < 0) return false;
  std::vector<std::string> inA, inB;
  if (!ListNames(a.get(), inA) || !ListNames(b.get(), inB) || inA != inB) return false;
  for (const std::string& name : inA)
    if (!TreeMatches(a.get(), name, b.get(), name)) return false;
  return true;
}

}  // namespace

UnicodeString RealPath(const UnicodeString& path) {
  char* r = ::realpath(ToNativeName(path).c_str(), nullptr);
  if (!r) {
    SetLastErrorFromErrno();
    return {};
  }
  const UnicodeString out = FromUtf8(r);
  std::free(r);
  return out;
}

UnicodeString CurrentFolder() {
  char* c = ::getcwd(nullptr, 0);
  if (!c) return {};
  const UnicodeString out = FromUtf8(c);
  std::free(c);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Entries

bool QueryEntry(const UnicodeString& path, FileEntryInfo& info) {
  const std::string p = ToNativeName(path);
  if (p.empty()) return Fail(ERROR_PATH_NOT_FOUND), false;
  struct statx sx{};
  if (!StatxAt(AT_FDCWD, p.c_str(), AT_SYMLINK_NOFOLLOW, sx)) {
    const int e = errno;
    Fail(e == ENOENT ? MissingCode(p) : e == ENOTDIR ? ERROR_PATH_NOT_FOUND : WinErrorFromErrno(e));
    return false;
  }
  std::string folder, leaf;
  SplitLeaf(p, folder, leaf);
  // Only a folder can be a mount point: the parent is looked at for folders alone.
  FillEntry(AT_FDCWD, p.c_str(), leaf, sx, p == "/" || !S_ISDIR(sx.stx_mode) ? 0 : ParentMountId(p), info);
  SetLastError(0);
  return true;
}

bool QueryIdentity(const UnicodeString& path, FileIdentity& id) {
  const std::string p = ToNativeName(path);
  Fd fd(sys::openat(AT_FDCWD, p.c_str(), O_PATH | O_CLOEXEC, 0));
  if (fd.get() < 0) {
    const int e = errno;
    Fail(e == ENOENT ? MissingCode(p) : e == ENOTDIR ? ERROR_PATH_NOT_FOUND : WinErrorFromErrno(e));
    return false;
  }
  struct statx sx{};
  if (!StatxAt(fd.get(), "", AT_EMPTY_PATH, sx)) {
    FailErrno(errno);
    return false;
  }
  FileEntryInfo info;
  std::string folder, leaf;
  SplitLeaf(p, folder, leaf);
  FillEntry(fd.get(), "", leaf, sx, p == "/" ? 0 : ParentMountId(p), info);
  id.Device = (uint64_t(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
  id.Index = sx.stx_ino;
  id.Links = sx.stx_nlink;
  id.Attributes = info.Attributes;
  id.Size = info.Size;
  id.CreationTime = info.CreationTime;
  id.LastAccessTime = info.LastAccessTime;
  id.LastWriteTime = info.LastWriteTime;
  SetLastError(0);
  return true;
}

uint32_t GetFileAttributesOf(const UnicodeString& path) {
  FileEntryInfo info;
  return QueryEntry(path, info) ? info.Attributes : INVALID_FILE_ATTRIBUTES;
}

uint32_t SetFileTimesOf(const UnicodeString& path, const FILETIME* access, const FILETIME* write) {
  const std::string p = ToNativeName(path);
  struct timespec times[2];
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_nsec = UTIME_OMIT;
  if (access) times[0] = FileTimeToTimespec(*access);
  if (write) times[1] = FileTimeToTimespec(*write);
  if (::utimensat(AT_FDCWD, p.c_str(), times, 0) != 0)
    return Fail(errno == ENOENT ? MissingCode(p) : WinErrorFromErrno(errno));
  return 0;
}

uint32_t ForceFolders(const UnicodeString& path) {
  std::string p = ToNativeName(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p.empty()) return Fail(ERROR_PATH_NOT_FOUND);
  struct stat st{};
  if (::stat(p.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return 0;
    return Fail(ERROR_ALREADY_EXISTS);
  }
  const size_t slash = p.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    const uint32_t e = ForceFolders(FromNativeName(p.substr(0, slash)));
    if (e) return e;
  }
  if (sys::mkdirat(AT_FDCWD, p.c_str(), 0777) != 0 && errno != EEXIST)
    return SetLastErrorWithCause(CreateCode(errno, p), errno, "mkdir", p);
  return 0;
}

uint32_t FoldersBelow(const UnicodeString& base, const UnicodeString& relative, bool create) {
  Fd current(OpenFolderFd(AT_FDCWD, ToNativeName(base).c_str(), true));
  if (current.get() < 0) return Fail(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : WinErrorFromErrno(errno));
  const std::string rel = ToNativeName(relative);
  if (rel.empty()) return 0;
  size_t start = 0;
  for (;;) {
    const size_t slash = rel.find('/', start);
    const std::string part = rel.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part.empty() || part == "." || part == "..") return Fail(ERROR_INVALID_NAME);
    if (create && sys::mkdirat(current.get(), part.c_str(), 0700) != 0 && errno != EEXIST)
      return FailErrno(errno);
    const int fd = OpenFolderFd(current.get(), part.c_str(), false);
    if (fd < 0) {
      if (errno == ENOENT) return Fail(ERROR_PATH_NOT_FOUND);
      if (errno == ELOOP || errno == ENOTDIR) return Fail(ERROR_CANT_RESOLVE_FILENAME);
      return FailErrno(errno);
    }
    current.reset(fd);
    if (slash == std::string::npos) return 0;
    start = slash + 1;
  }
}

bool PathIsFile(const UnicodeString& path) {
  struct stat st{};
  return ::stat(ToNativeName(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool PathIsFolder(const UnicodeString& path) {
  struct stat st{};
  return ::stat(ToNativeName(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool PathExists(const UnicodeString& path) {
  struct stat st{};
  return ::stat(ToNativeName(path).c_str(), &st) == 0;
}

bool EntryExists(const UnicodeString& path) {
  struct stat st{};
  return ::lstat(ToNativeName(path).c_str(), &st) == 0;
}

int64_t PathSize(const UnicodeString& path) {
  struct stat st{};
  const std::string p = ToNativeName(path);
  if (::stat(p.c_str(), &st) != 0) {
    SetLastErrorFromErrno(errno, "stat", p);
    return -1;
  }
  return int64_t(st.st_size);
}

uint32_t SetOwnerOnlyAccess(const UnicodeString& path) {
  const std::string p = ToNativeName(path);
  if (::chmod(p.c_str(), S_IRUSR | S_IWUSR) != 0) return SetLastErrorFromErrno(errno, "chmod", p);
  return 0;
}

namespace {
std::string ParentOfNative(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

int OpenRetry(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = sys::openat(AT_FDCWD, path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Makes the names in `folder` durable (a rename into it). File systems that cannot sync a
// folder answer EINVAL, which counts as done.
uint32_t SyncFolderNative(const std::string& folder) {
  const int fd = OpenFolderFd(AT_FDCWD, folder.c_str(), true);
  if (fd < 0) return SetLastErrorFromErrno(errno, "open", folder);
  if (sys::fsync(fd) != 0 && errno != EINVAL) {
    const uint32_t code = SetLastErrorFromErrno(errno, "fsync", folder);
    sys::close(fd);
    return code;
  }
  sys::close(fd);
  return 0;
}

// Syncs the finished file `temp` (open as `fd`, closed here), renames it over `target` and
// syncs the folder. Before the rename a failure removes `temp`.
uint32_t CommitTemp(int fd, const std::string& temp, const std::string& target) {
  auto fail = [&](const char* call, const std::string& path) {
    const uint32_t code = SetLastErrorFromErrno(errno, call, path);
    if (fd >= 0) sys::close(fd);
    sys::unlink(temp.c_str());
    return code;
  };
  // The bytes reach the disk before the name points at them.
  if (sys::fsync(fd) != 0) return fail("fsync", temp);
  const int closing = fd;
  fd = -1;
  if (sys::close(closing) != 0) return fail("close", temp);
  if (sys::renameat(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str()) != 0) return fail("rename", temp);
  // The rename lasts through a power loss only once the folder holding the name is synced.
  return SyncFolderNative(ParentOfNative(target));
}
}  // namespace

uint32_t CopyFileOver(const UnicodeString& from, const UnicodeString& to) {
  const std::string source = ToNativeName(from);
  const std::string target = ToNativeName(to);
  const std::string temp = target + ".part";
  const int in = OpenRetry(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return SetLastErrorFromErrno(errno, "open", source);
  const int out = OpenRetry(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (out < 0) {
    const uint32_t code = SetLastErrorFromErrno(errno, "open", temp);
    sys::close(in);
    return code;
  }
  // Any failure before the rename removes the temporary file and leaves the target alone.
  auto fail = [&](int err, const char* call, const std::string& path) {
    const uint32_t code = SetLastErrorFromErrno(err, call, path);
    sys::close(in);
    sys::close(out);
    sys::unlink(temp.c_str());
    return code;
  };
  std::vector<uint8_t> buffer(kCopyBuffer);
  off_t pos = 0;
  for (;;) {
    const ssize_t n = sys::pread(in, buffer.data(), buffer.size(), pos);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno, "pread", source);
    }
    if (n == 0) break;
    if (const int e = WriteAll(out, buffer.data(), size_t(n), pos)) return fail(e, "pwrite", temp);
    pos += n;
  }
  if (::fchmod(out, S_IRUSR | S_IWUSR) != 0) return fail(errno, "fchmod", temp);
  sys::close(in);
  return CommitTemp(out, temp, target);
}

bool SameFileBytes(const UnicodeString& a, const UnicodeString& b) {
  const std::string pa = ToNativeName(a), pb = ToNativeName(b);
  const int fa = OpenRetry(pa.c_str(), O_RDONLY | O_CLOEXEC);
  if (fa < 0) return false;
  const int fb = OpenRetry(pb.c_str(), O_RDONLY | O_CLOEXEC);
  if (fb < 0) {
    sys::close(fa);
    return false;
  }
  struct stat sa{}, sb{};
  bool same = ::fstat(fa, &sa) == 0 && ::fstat(fb, &sb) == 0 && S_ISREG(sa.st_mode) && S_ISREG(sb.st_mode) &&
              sa.st_size == sb.st_size;
  if (same && !(sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino)) {
    std::vector<uint8_t> ba(kCopyBuffer), bb(kCopyBuffer);
    off_t pos = 0;
    while (same) {
      const ssize_t n = sys::pread(fa, ba.data(), ba.size(), pos);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // The end of a: b must end there too.
        same = n == 0 && pos == sb.st_size;
        break;
      }
      size_t got = 0;
      while (got < size_t(n)) {
        const ssize_t m = sys::pread(fb, bb.data() + got, size_t(n) - got, pos + off_t(got));
        if (m < 0 && errno == EINTR) continue;
        if (m <= 0) break;
        got += size_t(m);
      }
      same = got == size_t(n) && std::memcmp(ba.data(), bb.data(), got) == 0;
      pos += n;
    }
  }
  sys::close(fa);
  sys::close(fb);
  return same;
}

uint32_t ReplaceFileDurably(const UnicodeString& tempPath, const UnicodeString& to) {
  const std::string temp = ToNativeName(tempPath);
  const int fd = OpenRetry(temp.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const uint32_t code = SetLastErrorFromErrno(errno, "open", temp);
    sys::unlink(temp.c_str());
    return code;
  }
  return CommitTemp(fd, temp, ToNativeName(to));
}

uint32_t RemoveFile(const UnicodeString& path) {
  const std::string p = ToNativeName(path);
  if (sys::unlink(p.c_str()) != 0)
    return SetLastErrorWithCause(errno == ENOENT ? MissingCode(p) : WinErrorFromErrno(errno), errno, "unlink", p);
  return 0;
}

uint32_t RemoveFolder(const UnicodeString& path) {
  const std::string p = ToNativeName(path);
  struct stat st{};
  if (::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (::unlink(p.c_str()) != 0) return FailErrno(errno);
    return 0;
  }
  if (::rmdir(p.c_str()) != 0) {
    const int e = errno;
    if (e == ENOENT) return Fail(MissingCode(p));
    if (e == ENOTEMPTY || e == EEXIST) return Fail(ERROR_DIR_NOT_EMPTY);
    if (e == ENOTDIR) return Fail(ERROR_DIRECTORY);
    return FailErrno(e);
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Folder

Folder::~Folder() { Close(); }

Folder::Folder(Folder&& other) noexcept
    : fd_(other.fd_), dir_(other.dir_), path_(std::move(other.path_)), mountId_(other.mountId_) {
  other.fd_ = -1;
  other.dir_ = nullptr;
}

Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    dir_ = other.dir_;
    path_ = std::move(other.path_);
    mountId_ = other.mountId_;
    other.fd_ = -1;
    other.dir_ = nullptr;
  }
  return *this;
}

void Folder::Close() {
  if (dir_) ::closedir(static_cast<DIR*>(dir_));
  dir_ = nullptr;
  if (fd_ >= 0) sys::close(fd_);
  fd_ = -1;
}

namespace {
uint32_t StartListing(int fd, void*& dir) {
  const int listFd = ::dup(fd);
  if (listFd < 0) return FailErrno(errno);
  DIR* d = ::fdopendir(listFd);
  if (!d) {
    const int e = errno;
    ::close(listFd);
    return FailErrno(e);
  }
  dir = d;
  return 0;
}

uint64_t MountIdOf(int fd) {
  struct statx sx{};
  if (!StatxAt(fd, "", AT_EMPTY_PATH, sx) || !(sx.stx_mask & STATX_MNT_ID)) return 0;
  return sx.stx_mnt_id;
}
}  // namespace

uint32_t Folder::Open(const UnicodeString& path, bool followLink) {
  Close();
  const std::string p = ToNativeName(path);
  if (p.empty()) return Fail(ERROR_PATH_NOT_FOUND);
  const int fd = OpenFolderFd(AT_FDCWD, p.c_str(), followLink);
  if (fd < 0) {
    const int e = errno;
    if (e == ENOENT || e == ENOTDIR) return Fail(ERROR_PATH_NOT_FOUND);
    if (e == ELOOP) return Fail(ERROR_CANT_RESOLVE_FILENAME);
    return FailErrno(e);
  }
  fd_ = fd;
  path_ = path;
  mountId_ = MountIdOf(fd_);
  const uint32_t e = StartListing(fd_, dir_);
  if (e) Close();
  return e;
}

uint32_t Folder::OpenChild(const Folder& parent, const UnicodeString& name) {
  Close();
  if (!parent.IsOpen()) return Fail(ERROR_INVALID_HANDLE);
  const std::string n = ToNativeName(name);
  struct statx sx{};
  if (!StatxAt(parent.fd_, n.c_str(), AT_SYMLINK_NOFOLLOW, sx)) return Fail(errno == ENOENT ? ERROR_PATH_NOT_FOUND : WinErrorFromErrno(errno));
  if (S_ISLNK(sx.stx_mode)) return Fail(ERROR_CANT_RESOLVE_FILENAME);
  if (S_ISDIR(sx.stx_mode) && IsMountRoot(sx, parent.mountId_)) return Fail(ERROR_BUSY);
  const int fd = OpenFolderFd(parent.fd_, n.c_str(), false);
  if (fd < 0) {
    const int e = errno;
    // A link swapped in meanwhile (O_DIRECTORY with O_NOFOLLOW answers ENOTDIR for it).
    struct stat now{};
    if (e == ELOOP || (e == ENOTDIR && ::fstatat(parent.fd_, n.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
                       S_ISLNK(now.st_mode)))
      return Fail(ERROR_CANT_RESOLVE_FILENAME);
    if (e == ENOENT || e == ENOTDIR) return Fail(ERROR_PATH_NOT_FOUND);
    return FailErrno(e);
  }
  const uint64_t mount = MountIdOf(fd);
  if (mount != 0 && parent.mountId_ != 0 && mount != parent.mountId_) {  // mounted over meanwhile
    sys::close(fd);
    return Fail(ERROR_BUSY);
  }
  fd_ = fd;
  mountId_ = mount;
  path_ = parent.path_;
  if (path_.empty() || path_.back() != u'/') path_ += u'/';
  path_ += name;
  const uint32_t e = StartListing(fd_, dir_);
  if (e) Close();
  return e;
}

bool Folder::Next(UnicodeString& name, FileEntryInfo& info) {
  if (!dir_) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  for (;;) {
    errno = 0;
    dirent* de = ::readdir(static_cast<DIR*>(dir_));
    if (!de) {
      SetLastError(errno ? WinErrorFromErrno(errno) : ERROR_NO_MORE_ITEMS);
      return false;
    }
    if (!std::strcmp(de->d_name, ".") || !std::strcmp(de->d_name, "..")) continue;
    struct statx sx{};
    if (!StatxAt(fd_, de->d_name, AT_SYMLINK_NOFOLLOW, sx)) {
      if (errno == ENOENT) continue;  // gone since it was listed
      SetLastErrorFromErrno();
      return false;
    }
    FillEntry(fd_, de->d_name, de->d_name, sx, mountId_, info);
    name = FromNativeName(de->d_name);
    return true;
  }
}

bool Folder::NextKind(UnicodeString& name, bool& isFolder) {
  if (!dir_) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  for (;;) {
    errno = 0;
    dirent* de = ::readdir(static_cast<DIR*>(dir_));
    if (!de) {
      SetLastError(errno ? WinErrorFromErrno(errno) : ERROR_NO_MORE_ITEMS);
      return false;
    }
    if (!std::strcmp(de->d_name, ".") || !std::strcmp(de->d_name, "..")) continue;
    isFolder = false;
    if (de->d_type == DT_DIR || de->d_type == DT_UNKNOWN) {
      // Only folders need a closer look: a mount point is no folder of this tree.
      struct statx sx{};
      if (!StatxAt(fd_, de->d_name, AT_SYMLINK_NOFOLLOW, sx)) {
        if (errno == ENOENT) continue;
        SetLastErrorFromErrno();
        return false;
      }
      isFolder = S_ISDIR(sx.stx_mode) && !IsMountRoot(sx, mountId_);
    }
    name = FromNativeName(de->d_name);
    return true;
  }
}

void Folder::Rewind() {
  if (dir_) ::rewinddir(static_cast<DIR*>(dir_));
}

uint32_t Folder::RemoveChildFile(const UnicodeString& name) {
  if (!IsOpen()) return Fail(ERROR_INVALID_HANDLE);
  if (::unlinkat(fd_, ToNativeName(name).c_str(), 0) != 0)
    return Fail(errno == ENOENT ? ERROR_FILE_NOT_FOUND : WinErrorFromErrno(errno));
  return 0;
}

uint32_t Folder::RemoveChildFolder(const UnicodeString& name) {
  if (!IsOpen()) return Fail(ERROR_INVALID_HANDLE);
  const std::string n = ToNativeName(name);
  struct stat st{};
  if (::fstatat(fd_, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
    if (::unlinkat(fd_, n.c_str(), 0) != 0) return FailErrno(errno);
    return 0;
  }
  if (::unlinkat(fd_, n.c_str(), AT_REMOVEDIR) != 0) {
    const int e = errno;
    if (e == ENOENT) return Fail(ERROR_PATH_NOT_FOUND);
    if (e == ENOTEMPTY || e == EEXIST) return Fail(ERROR_DIR_NOT_EMPTY);
    if (e == ENOTDIR) return Fail(ERROR_DIRECTORY);
    return FailErrno(e);
  }
  return 0;
}

uint32_t Folder::TrashChild(const UnicodeString& name) {
  if (!IsOpen()) return Fail(ERROR_INVALID_HANDLE);
  return TrashAt(fd_, ToNativeName(path_), ToNativeName(name));
}

// ---------------------------------------------------------------------------------------------
// Renames, moves, copies

uint32_t RenameNoReplace(const UnicodeString& fromPath, const UnicodeString& toPath) {
  const std::string from = ToNativeName(fromPath), to = ToNativeName(toPath);
  struct stat src{};
  if (::lstat(from.c_str(), &src) != 0) return Fail(errno == ENOENT ? MissingCode(from) : WinErrorFromErrno(errno));
  const int err = RenameNoReplaceAt(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), S_ISDIR(src.st_mode));
  if (err == 0) return 0;
  if (err == EEXIST || err == ENOTEMPTY) {
    if (SameEntryOtherCase(from, to)) {
      if (sys::renameat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str()) != 0) return Fail(CreateCode(errno, to));
      return 0;
    }
    return Fail(ERROR_ALREADY_EXISTS);
  }
  if (err == EXDEV) return Fail(ERROR_NOT_SAME_DEVICE);
  return Fail(CreateCode(err, to));
}

uint32_t RenameReplace(const UnicodeString& fromPath, const UnicodeString& toPath) {
  const std::string from = ToNativeName(fromPath), to = ToNativeName(toPath);
  struct stat a{}, b{};
  if (::lstat(from.c_str(), &a) != 0) return Fail(errno == ENOENT ? MissingCode(from) : WinErrorFromErrno(errno));
  if (S_ISDIR(a.st_mode) || (::lstat(to.c_str(), &b) == 0 && S_ISDIR(b.st_mode))) return Fail(ERROR_ACCESS_DENIED);
  if (sys::renameat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str()) != 0) {
    if (errno == EXDEV) return Fail(ERROR_NOT_SAME_DEVICE);
    return Fail(CreateCode(errno, to));
  }
  return 0;
}

uint32_t MoveNoReplace(const UnicodeString& fromPath, const UnicodeString& toPath) {
  const uint32_t r = RenameNoReplace(fromPath, toPath);
  if (r != ERROR_NOT_SAME_DEVICE) return r;
  const std::string from = ToNativeName(fromPath), to = ToNativeName(toPath);
  std::string srcFolder, srcLeaf, dstFolder, dstLeaf;
  SplitLeaf(from, srcFolder, srcLeaf);
  SplitLeaf(to, dstFolder, dstLeaf);
  Fd srcDir(OpenFolderFd(AT_FDCWD, srcFolder.c_str(), true));
  if (srcDir.get() < 0) return FailErrno(errno);
  Fd dstDir(OpenFolderFd(AT_FDCWD, dstFolder.c_str(), true));
  if (dstDir.get() < 0) return Fail(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : WinErrorFromErrno(errno));
  struct stat probe{};
  if (::fstatat(dstDir.get(), dstLeaf.c_str(), &probe, AT_SYMLINK_NOFOLLOW) == 0) return Fail(ERROR_ALREADY_EXISTS);
  struct stat st{};
  if (::fstatat(srcDir.get(), srcLeaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return FailErrno(errno);
  const bool isFolder = S_ISDIR(st.st_mode);
  // The source must be removable afterwards (a read-only mount, a folder without write access),
  // else nothing is copied.
  if (::faccessat(srcDir.get(), ".", W_OK | X_OK, AT_EACCESS) != 0) return FailErrno(errno);
  // The copy is made under a hidden name and published when whole.
  const std::string hidden = HiddenTempName();
  uint32_t code = CopyEntryForMove(srcDir.get(), srcLeaf, from, MountIdOf(srcDir.get()), dstDir.get(), hidden);
  if (code) return code;
  if (!isFolder && S_ISREG(st.st_mode)) {
    struct stat now{};
    if (::fstatat(srcDir.get(), srcLeaf.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        !SameStamp(SourceStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim}, now)) {
      ::unlinkat(dstDir.get(), hidden.c_str(), 0);
      return Fail(ERROR_SHARING_VIOLATION);
    }
  }
  const int pub = RenameNoReplaceAt(dstDir.get(), hidden.c_str(), dstDir.get(), dstLeaf.c_str(), isFolder);
  if (pub) {
    RemoveTreeAt(dstDir.get(), hidden, 0);
    return Fail(CreateCode(pub, to));
  }
  if (sys::fsync(dstDir.get()) != 0) {
    // The copy may not be on the disk: the source stays, the copy goes.
    const int e = errno;
    RemoveTreeAt(dstDir.get(), dstLeaf, 0);
    return FailErrno(e);
  }
  // The published copy must still hold the tree: fusefat empties a folder it renames.
  if (!TreeMatches(srcDir.get(), srcLeaf, dstDir.get(), dstLeaf)) {
    RemoveTreeAt(dstDir.get(), dstLeaf, 0);
    return Fail(ERROR_GEN_FAILURE);
  }
  if (isFolder) {
    // A tree whose removal stops half-way keeps its whole copy.
    code = RemoveTreeAt(srcDir.get(), srcLeaf, MountIdOf(srcDir.get()));
    if (code) return code;
  } else if (::unlinkat(srcDir.get(), srcLeaf.c_str(), 0) != 0) {
    const int e = errno;
    ::unlinkat(dstDir.get(), dstLeaf.c_str(), 0);
    return FailErrno(e);
  }
  sys::fsync(srcDir.get());
  return 0;
}

uint32_t CopyTreeNoReplace(const UnicodeString& fromPath, const UnicodeString& toPath) {
  const std::string from = ToNativeName(fromPath), to = ToNativeName(toPath);
  std::string srcFolder, srcLeaf, dstFolder, dstLeaf;
  SplitLeaf(from, srcFolder, srcLeaf);
  SplitLeaf(to, dstFolder, dstLeaf);
  Fd srcDir(OpenFolderFd(AT_FDCWD, srcFolder.c_str(), true));
  if (srcDir.get() < 0) return Fail(ERROR_PATH_NOT_FOUND);
  Fd dstDir(OpenFolderFd(AT_FDCWD, dstFolder.c_str(), true));
  if (dstDir.get() < 0) return Fail(ERROR_PATH_NOT_FOUND);
  struct stat probe{};
  if (::fstatat(dstDir.get(), dstLeaf.c_str(), &probe, AT_SYMLINK_NOFOLLOW) == 0) return Fail(ERROR_ALREADY_EXISTS);
  const std::string hidden = HiddenTempName();
  // A copy keeps its source: the files are checked as they are written, not read back.
  uint32_t code = CopyEntryForMove(srcDir.get(), srcLeaf, from, MountIdOf(srcDir.get()), dstDir.get(), hidden);
  if (code) return code;
  const int pub = RenameNoReplaceAt(dstDir.get(), hidden.c_str(), dstDir.get(), dstLeaf.c_str(), true);
  if (pub) {
    RemoveTreeAt(dstDir.get(), hidden, 0);
    return Fail(CreateCode(pub, to));
  }
  sys::fsync(dstDir.get());
  // The published copy must still hold the tree: fusefat empties a folder it renames.
  if (!TreeMatches(srcDir.get(), srcLeaf, dstDir.get(), dstLeaf)) {
    RemoveTreeAt(dstDir.get(), dstLeaf, 0);
    return Fail(ERROR_GEN_FAILURE);
  }
  return 0;
}

uint32_t CopyFileSafe(const UnicodeString& fromPath, const UnicodeString& toPath, bool replace, bool verify) {
  const std::string from = ToNativeName(fromPath), to = ToNativeName(toPath);
  if (from.empty() || to.empty()) return Fail(ERROR_PATH_NOT_FOUND);
  std::string srcFolder, srcLeaf, dstFolder, dstLeaf;
  SplitLeaf(from, srcFolder, srcLeaf);
  SplitLeaf(to, dstFolder, dstLeaf);
  Fd srcDir(OpenFolderFd(AT_FDCWD, srcFolder.c_str(), true));
  if (srcDir.get() < 0) return Fail(ERROR_PATH_NOT_FOUND);
  Fd src;
  struct stat st{};
  uint32_t code = OpenSource(srcDir.get(), srcLeaf, from, src, st);
  if (code) return code;
  Fd dstDir(OpenFolderFd(AT_FDCWD, dstFolder.c_str(), true));
  if (dstDir.get() < 0) return Fail(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : WinErrorFromErrno(errno));
  struct stat existing{};
  const bool exists = ::fstatat(dstDir.get(), dstLeaf.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
  if (exists && !replace) return Fail(ERROR_FILE_EXISTS);
  if (exists && S_ISDIR(existing.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  const std::string temp = HiddenTempName();
  code = CopyToHidden(src.get(), st, dstDir.get(), temp, verify);
  if (code) return code;
  if (!SourceUnchanged(src.get(), srcDir.get(), srcLeaf, st)) {
    ::unlinkat(dstDir.get(), temp.c_str(), 0);
    return Fail(ERROR_SHARING_VIOLATION);
  }
  int err;
  if (replace) {
    err = sys::renameat(dstDir.get(), temp.c_str(), dstDir.get(), dstLeaf.c_str()) == 0 ? 0 : errno;
  } else {
    err = RenameNoReplaceAt(dstDir.get(), temp.c_str(), dstDir.get(), dstLeaf.c_str(), false);
  }
  if (err) {
    ::unlinkat(dstDir.get(), temp.c_str(), 0);
    if (err == EEXIST || err == ENOTEMPTY) return Fail(replace ? ERROR_ACCESS_DENIED : ERROR_FILE_EXISTS);
    if (err == EISDIR) return Fail(ERROR_ACCESS_DENIED);
    return Fail(CreateCode(err, to));
  }
  if (sys::fsync(dstDir.get()) != 0) return FailErrno(errno);
  return 0;
}

uint32_t CopyFileRawNew(const UnicodeString& fromPath, const UnicodeString& toPath, uint32_t bufferSize,
                        uint32_t mode) {
  const std::string from = ToNativeName(fromPath), to = ToNativeName(toPath);
  std::string srcFolder, srcLeaf;
  SplitLeaf(from, srcFolder, srcLeaf);
  Fd srcDir(OpenFolderFd(AT_FDCWD, srcFolder.c_str(), true));
  if (srcDir.get() < 0) return Fail(ERROR_PATH_NOT_FOUND);
  Fd src;
  struct stat st{};
  uint32_t code = OpenSource(srcDir.get(), srcLeaf, from, src, st);
  if (code) return code;
  Fd dst(sys::openat(AT_FDCWD, to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
  if (dst.get() < 0) {
    const int e = errno;
    return Fail(e == EEXIST ? ERROR_FILE_EXISTS : CreateCode(e, to));
  }
  if (bufferSize == 0) bufferSize = 65536;
  std::unique_ptr<uint8_t[]> buf(new uint8_t[bufferSize]);
  int err = 0;
  off_t pos = 0;
  for (;;) {
    const ssize_t r = sys::pread(src.get(), buf.get(), bufferSize, pos);
    if (r < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    if (r == 0) break;
    err = WriteAll(dst.get(), buf.get(), size_t(r), pos);
    if (err) break;
    pos += r;
  }
  if (!err && sys::fsync(dst.get()) != 0) err = errno;
  if (!err && sys::close(dst.release()) != 0) err = errno;
  if (err) {
    dst.reset();
    ::unlink(to.c_str());
    return FailErrno(err);
  }
  return 0;
}

namespace {
uint32_t MergeAt(int fromFd, int toFd) {
  const int listFd = ::dup(fromFd);
  DIR* d = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
  if (!d) {
    const int e = errno;
    if (listFd >= 0) ::close(listFd);
    return FailErrno(e);
  }
  uint32_t code = 0;
  for (;;) {
    errno = 0;
    dirent* de = ::readdir(d);
    if (!de) {
      if (errno) code = FailErrno(errno);
      break;
    }
    const char* n = de->d_name;
    if (!std::strcmp(n, ".") || !std::strcmp(n, "..")) continue;
    struct stat a{}, b{};
    if (::fstatat(fromFd, n, &a, AT_SYMLINK_NOFOLLOW) != 0) {
      code = FailErrno(errno);
      break;
    }
    const bool both = S_ISDIR(a.st_mode) && ::fstatat(toFd, n, &b, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(b.st_mode);
    if (both) {
      Fd sub(OpenFolderFd(fromFd, n, false)), dest(OpenFolderFd(toFd, n, false));
      if (sub.get() < 0 || dest.get() < 0) {
        code = FailErrno(errno);
        break;
      }
      code = MergeAt(sub.get(), dest.get());
      if (code) break;
      ::unlinkat(fromFd, n, AT_REMOVEDIR);
      continue;
    }
    if (sys::renameat(fromFd, n, toFd, n) != 0) {
      code = Fail(CreateCode(errno, n));
      break;
    }
  }
  ::closedir(d);
  if (!code) sys::fsync(toFd);
  return code;
}
}  // namespace

uint32_t MergeFolderInto(const UnicodeString& fromPath, const UnicodeString& toPath) {
  Fd from(OpenFolderFd(AT_FDCWD, ToNativeName(fromPath).c_str(), false));
  if (from.get() < 0) return Fail(ERROR_PATH_NOT_FOUND);
  Fd to(OpenFolderFd(AT_FDCWD, ToNativeName(toPath).c_str(), true));
  if (to.get() < 0) return Fail(ERROR_PATH_NOT_FOUND);
  return MergeAt(from.get(), to.get());
}

uint32_t RemoveTree(const UnicodeString& path) {
  const std::string p = ToNativeName(path);
  std::string folder, leaf;
  SplitLeaf(p, folder, leaf);
  if (leaf.empty() || leaf == "." || leaf == "..") return Fail(ERROR_INVALID_NAME);
  Fd dir(OpenFolderFd(AT_FDCWD, folder.c_str(), true));
  if (dir.get() < 0) return Fail(ERROR_PATH_NOT_FOUND);
  struct stat st{};
  if (::fstatat(dir.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return Fail(errno == ENOENT ? ERROR_PATH_NOT_FOUND : WinErrorFromErrno(errno));
  return RemoveTreeAt(dir.get(), leaf, MountIdOf(dir.get()));
}

uint32_t CreateSymbolicLinkAt(const UnicodeString& link, const UnicodeString& target) {
  const std::string l = ToNativeName(link);
  if (::symlink(ToNativeName(target).c_str(), l.c_str()) != 0) {
    const int e = errno;
    if (NoLinksHere(e)) return Fail(ERROR_PRIVILEGE_NOT_HELD);
    return Fail(CreateCode(e, l));
  }
  return 0;
}

uint32_t CreateHardLinkAt(const UnicodeString& link, const UnicodeString& existing) {
  const std::string l = ToNativeName(link), e = ToNativeName(existing);
  if (::link(e.c_str(), l.c_str()) != 0) {
    const int err = errno;
    if (err == EXDEV) return Fail(ERROR_NOT_SAME_DEVICE);
    if (err == ENOENT) {
      struct stat st{};
      if (::stat(e.c_str(), &st) != 0) return Fail(MissingCode(e));
    }
    return Fail(CreateCode(err, l));
  }
  return 0;
}

uint32_t WriteNewFile(const UnicodeString& path, std::string_view bytes, uint32_t mode) {
  const std::string p = ToNativeName(path);
  std::string folder, leaf;
  SplitLeaf(p, folder, leaf);
  Fd dir(OpenFolderFd(AT_FDCWD, folder.c_str(), true));
  if (dir.get() < 0) return Fail(ERROR_PATH_NOT_FOUND);
  struct stat probe{};
  if (::fstatat(dir.get(), leaf.c_str(), &probe, AT_SYMLINK_NOFOLLOW) == 0) return Fail(ERROR_ALREADY_EXISTS);
  const std::string temp = HiddenTempName();
  Fd fd(sys::openat(dir.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
  if (fd.get() < 0) return Fail(CreateCode(errno, p));
  int err = WriteAll(fd.get(), reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 0);
  if (!err && sys::fsync(fd.get()) != 0) err = errno;
  if (!err && sys::close(fd.release()) != 0) err = errno;
  if (!err) err = RenameNoReplaceAt(dir.get(), temp.c_str(), dir.get(), leaf.c_str(), false);
  if (err) {
    fd.reset();
    ::unlinkat(dir.get(), temp.c_str(), 0);
    return Fail(CreateCode(err, p));
  }
  sys::fsync(dir.get());
  return 0;
}

UnicodeString MakeNewFolder(const UnicodeString& parent, const UnicodeString& prefix) {
  std::string p = ToNativeName(parent);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  std::string templ = (p == "/" ? "" : p) + "/" + ToNativeName(prefix) + "XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back(0);
  if (!::mkdtemp(buf.data())) {
    Fail(CreateCode(errno, templ));
    return {};
  }
  return FromNativeName(buf.data());
}

uint32_t SyncFolder(const UnicodeString& path) {
  Fd dir(OpenFolderFd(AT_FDCWD, ToNativeName(path).c_str(), true));
  if (dir.get() < 0) return FailErrno(errno);
  if (sys::fsync(dir.get()) != 0) return FailErrno(errno);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Batches

namespace {

// The names in an open folder whose owner, the process id `owner` reads from a name (0 for none),
// has ended; this process's own and those of live processes (or not ours to tell) are left out.
std::vector<std::string> NamesOfEndedOwners(int dirFd, long (*owner)(const char*)) {
  std::vector<std::string> out;
  const int listFd = ::dup(dirFd);
  DIR* d = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
  if (!d) {
    if (listFd >= 0) ::close(listFd);
    return out;
  }
  while (dirent* de = ::readdir(d)) {
    const long pid = owner(de->d_name);
    if (pid <= 0 || pid == long(::getpid())) continue;
    if (::kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;
    out.emplace_back(de->d_name);
  }
  ::closedir(d);
  return out;
}

}  // namespace

int32_t RemoveDeadTemporaries(const UnicodeString& folder) {
  Fd dir(OpenFolderFd(AT_FDCWD, ToNativeName(folder).c_str(), true));
  if (dir.get() < 0) return 0;
  const std::vector<std::string> dead = NamesOfEndedOwners(dir.get(), TempOwner);
  int32_t n = 0;
  const uint64_t mount = MountIdOf(dir.get());
  for (const std::string& name : dead) n += RemoveTreeAt(dir.get(), name, mount) == 0 ? 1 : 0;
  return n;
}

SyncSet::~SyncSet() {
  for (const auto& f : fds_) sys::close(f.second);
}

void SyncSet::Note(int fd) {
  struct stat st{};
  if (fd < 0 || ::fstat(fd, &st) != 0) return;
  for (const auto& f : fds_)
    if (f.first == uint64_t(st.st_dev)) return;
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy >= 0) fds_.emplace_back(uint64_t(st.st_dev), copy);
}

uint32_t SyncSet::Sync() {
  uint32_t code = 0;
  for (const auto& f : fds_) {
    if (sys::syncfs(f.second) != 0 && !code) code = FailErrno(errno);
    sys::close(f.second);
  }
  fds_.clear();
  return code;
}

namespace {

constexpr size_t kChunk = 8u << 20;  // progress between pieces of this size

bool CanLinkUnnamed() {
  static const bool ok = ::access("/proc/self/fd", X_OK) == 0;
  return ok;
}

// Files from this size on get their blocks reserved first, so that a full disk fails before
// anything is written; a smaller file fails at its first write just as early.
constexpr off_t kReserveFrom = 1 << 20;

// Copies `size` bytes of `src` into the empty `dst`: shared extents while `clone` holds (it is
// cleared when the two file systems cannot share them), copy_file_range, else read and write.
// 0, -1 when the source was shorter than `size`, or an errno value. A source that grew is found
// by the caller's check of its size afterwards.
int CopyData(int src, off_t size, int dst, bool reserve, bool& clone, const CopyProgress& progress) {
  if (size == 0) return 0;
  if (clone) {
    if (::ioctl(dst, FICLONE, src) == 0) {
      if (progress) progress(uint64_t(size), uint64_t(size));
      return 0;
    }
    if (errno == EOPNOTSUPP || errno == EXDEV || errno == ENOTTY || errno == ENOSYS) clone = false;
  }
  if (reserve && size >= kReserveFrom && sys::fallocate(dst, 0, 0, size) != 0 && errno != EOPNOTSUPP &&
      errno != ENOSYS && errno != EINVAL)
    return errno;
  bool ranges = true;
  std::unique_ptr<uint8_t[]> buf;
  constexpr size_t kBuffer = 1u << 20;
  if (size > off_t(kBuffer)) ::posix_fadvise(src, 0, 0, POSIX_FADV_SEQUENTIAL);
  off_t pos = 0;
  while (pos < size) {
    const size_t want = size_t(std::min<off_t>(off_t(kChunk), size - pos));
    ssize_t n;
    if (ranges) {
      int64_t in = pos, out = pos;
      n = sys::copy_file_range(src, &in, dst, &out, want);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL && errno != EBADF &&
            errno != ETXTBSY)
          return errno;
        ranges = false;  // this pair of file systems copies through a buffer
        continue;
      }
    } else {
      if (!buf) buf.reset(new uint8_t[kBuffer]);
      n = sys::pread(src, buf.get(), std::min(want, kBuffer), pos);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      if (n > 0)
        if (const int e = WriteAll(dst, buf.get(), size_t(n), pos)) return e;
    }
    if (n == 0) return -1;  // the source is shorter now
    pos += n;
    if (progress && size > off_t(kChunk)) progress(uint64_t(pos), uint64_t(size));
  }
  return 0;
}

// The process's file mode creation mask, read once without changing it; -1 when unknown.
int ProcessUmask() {
  static const int mask = [] {
    int m = -1;
    if (FILE* f = std::fopen("/proc/self/status", "re")) {
      char line[256];
      while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "Umask:", 6) == 0) {
          m = int(std::strtoul(line + 6, nullptr, 8) & 0777);
          break;
        }
      std::fclose(f);
    }
    return m;
  }();
  return mask;
}

uint32_t CodeOfCopy(int err) {
  return Fail(err < 0 ? ERROR_SHARING_VIOLATION : err == EINVAL ? ERROR_INVALID_NAME : WinErrorFromErrno(err));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The journal of a batch of moves across file systems: written and synced before the first copy
// of the batch takes its real name, emptied once the batch's sources are gone. A process killed
// in between leaves it behind for FinishInterruptedMoves. Each move is a record of NUL-ended
// fields: source, destination, hidden name, then the copy's device and file number.

namespace {

constexpr const char* kJournalHead = "zelkora moves 1";
constexpr size_t kJournalFields = 5;

std::string MovesFolderOf(const UnicodeString& folder) {
  return ToNativeName(folder.empty() ? UserDataFolder() + u"/moves" : folder);
}

// The process id of a journal's name "<pid>-<16 hex digits>.moves", 0 when it is not one.
long JournalOwner(const char* name) { return OwnerOf(name, ".moves"); }

// Whether two open regular files hold the same bytes.
bool SameBytes(int a, int b) {
  struct stat sa{}, sb{};
  if (::fstat(a, &sa) != 0 || ::fstat(b, &sb) != 0 || !S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode) ||
      sa.st_size != sb.st_size)
    return false;
  constexpr size_t kPiece = 1u << 20;
  std::unique_ptr<uint8_t[]> x(new uint8_t[kPiece]), y(new uint8_t[kPiece]);
  for (off_t pos = 0; pos < sa.st_size;) {
    const size_t want = size_t(std::min<off_t>(off_t(kPiece), sa.st_size - pos));
    const ssize_t n = sys::pread(a, x.get(), want, pos);
    if (n <= 0) return false;
    for (ssize_t got = 0; got < n;) {
      const ssize_t m = sys::pread(b, y.get() + got, size_t(n - got), pos + got);
      if (m <= 0) return false;
      got += m;
    }
    if (std::memcmp(x.get(), y.get(), size_t(n)) != 0) return false;
    pos += n;
  }
  return true;
}

int OpenEntryToRead(const std::string& path) {
  return sys::openat(AT_FDCWD, path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
}

}  // namespace

struct FileBatch::Impl {
  struct Waiting {
    size_t tag = 0;
    bool move = false;
    std::string from, to;
    std::string hidden;  // a move's copy waits under this name beside `to`
    SourceStamp source;
    dev_t copyDev = 0;
    ino_t copyIno = 0;
    uint64_t bytes = 0;
  };
  // The folder of the last source or destination, kept open while the next file is in the same
  // folder (by path).
  struct HeldFolder {
    std::string path;
    Fd fd;
    dev_t dev = 0;
    bool inMemory = false;
    bool written = false, named = false;  // noted in the sets since their last sync
  };
  SyncSet written;
  SyncSet named;  // the folders of the moves' copies, synced again once they have their names
  std::vector<Waiting> waiting;
  uint64_t bytes = 0;
  HeldFolder sources, destinations;
  std::vector<std::pair<dev_t, dev_t>> noClone;  // pairs of file systems that share no extents
  std::string journalFolder;
  std::string journalPath;  // "" until the first batch of moves needs it
  Fd journal;
  bool journalFailed = false;

  ~Impl() {
    if (journal.get() >= 0) {
      journal.reset();
      ::unlink(journalPath.c_str());
    }
  }

  // Writes and syncs the journal of the moves about to take their names; false when it could
  // not be (the batch then goes on without one).
  bool WriteJournal(const std::vector<Waiting>& list, const std::vector<uint32_t>& codes) {
    if (journalFailed) return false;
    if (journal.get() < 0) {
      if (EnsurePrivateFolder(FromNativeName(journalFolder)) != 0) return journalFailed = true, false;
      char name[64];
      std::snprintf(name, sizeof name, "/%ld-%016llx.moves", static_cast<long>(::getpid()),
                    static_cast<unsigned long long>(RandomToken()));
      journalPath = journalFolder + name;
      journal.reset(sys::openat(AT_FDCWD, journalPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                                0600));
      if (journal.get() < 0 || SyncFolderNative(journalFolder) != 0) {
        if (journal.get() >= 0) ::unlink(journalPath.c_str());
        journal.reset();
        return journalFailed = true, false;
      }
    }
    std::string body = kJournalHead;
    body += '\0';
    for (size_t i = 0; i < list.size(); ++i) {
      const Waiting& w = list[i];
      if (!w.move || codes[i]) continue;
      for (const std::string* f : {&w.from, &w.to, &w.hidden}) {
        body += *f;
        body += '\0';
      }
      body += std::to_string(uint64_t(w.copyDev));
      body += '\0';
      body += std::to_string(uint64_t(w.copyIno));
      body += '\0';
    }
    if (WriteAll(journal.get(), reinterpret_cast<const uint8_t*>(body.data()), body.size(), 0) != 0 ||
        ::ftruncate(journal.get(), off_t(body.size())) != 0 || sys::fsync(journal.get()) != 0) {
      ClearJournal();
      return false;
    }
    return true;
  }
  // The batch is done: nothing left to finish.
  void ClearJournal() {
    if (journal.get() >= 0 && ::ftruncate(journal.get(), 0) != 0) {
      journal.reset();
      ::unlink(journalPath.c_str());
    }
  }

  // The open folder `path`, or -1 with errno set.
  int Enter(HeldFolder& f, const std::string& path, bool destination) {
    if (f.fd.get() >= 0 && f.path == path) return f.fd.get();
    f.fd.reset(OpenFolderFd(AT_FDCWD, path.c_str(), true));
    f.path.clear();
    if (f.fd.get() < 0) return -1;
    const int e = errno;
    struct stat st{};
    if (::fstat(f.fd.get(), &st) == 0) f.dev = st.st_dev;
    if (destination) {
      struct statfs fsInfo{};
      f.inMemory = ::fstatfs(f.fd.get(), &fsInfo) == 0 && fsInfo.f_type == TMPFS_MAGIC;
    }
    f.written = f.named = false;
    f.path = path;
    errno = e;
    return f.fd.get();
  }

  // Copies the open source into `dstDir` under the new name `leaf`. A copy's source is not
  // looked up again by name afterwards (`srcLeaf` empty); a move's is.
  uint32_t CopyIn(int src, const struct stat& st, int srcDir, const std::string& srcLeaf, int dstDir,
                  const std::string& leaf, const std::string& to, const CopyProgress& progress, Waiting& w,
                  bool hiddenName) {
    bool unnamed = false;
    std::string temp;
    Fd dst;
    // An unnamed file is never seen by anyone: it takes the source's permissions at once where
    // the creation mask keeps them, which saves changing them afterwards.
    const int mask = ProcessUmask();
    const mode_t wanted = st.st_mode & 07777;
    const bool modeAtOpen = mask >= 0 && (wanted & ~mode_t(mask)) == wanted;
    if (CanLinkUnnamed()) {
      dst.reset(sys::openat(dstDir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, modeAtOpen ? (wanted & 0777) : 0600));
      unnamed = dst.get() >= 0;
      if (!unnamed && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOSYS)
        return Fail(CreateCode(errno, to));
    }
    if (!unnamed) {
      temp = HiddenTempName();
      dst.reset(sys::openat(dstDir, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
      if (dst.get() < 0) return Fail(CreateCode(errno, to));
    }
    auto drop = [&]() {
      dst.reset();
      if (!unnamed) ::unlinkat(dstDir, temp.c_str(), 0);
    };
    const std::pair<dev_t, dev_t> pair{st.st_dev, destinations.dev};
    bool clone = std::find(noClone.begin(), noClone.end(), pair) == noClone.end();
    int err = CopyData(src, st.st_size, dst.get(), !destinations.inMemory, clone, progress);
    if (!clone && std::find(noClone.begin(), noClone.end(), pair) == noClone.end()) noClone.push_back(pair);
    if (!err && !(unnamed && modeAtOpen) && ::fchmod(dst.get(), wanted) != 0 && !MetadataErrorIgnorable(errno))
      err = errno;
    if (!err) err = CopyUserAttributes(src, dst.get());
    if (!err) {
      struct timespec times[2] = {st.st_atim, st.st_mtim};
      if (::futimens(dst.get(), times) != 0 && !MetadataErrorIgnorable(errno)) err = errno;
    }
    if (err) {
      drop();
      return CodeOfCopy(err);
    }
    // The file read is the one looked at, and it kept its size and times while it was read (and
    // a move's source its name).
    struct stat now{};
    if (::fstat(src, &now) != 0 ||
        !SameStamp(SourceStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim}, now) ||
        (!srcLeaf.empty() && !SourceUnchanged(src, srcDir, srcLeaf, st))) {
      drop();
      return Fail(ERROR_SHARING_VIOLATION);
    }
    struct stat mine{};
    ::fstat(dst.get(), &mine);
    // A copy takes its name now; a move's copy waits under a hidden name until the batch is
    // synced, so that a kill before then leaves the file in one place only.
    const std::string name = hiddenName ? (unnamed ? HiddenTempName() : temp) : leaf;
    int r = 0;
    if (unnamed) {
      char proc[48];
      std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", dst.get());
      r = ::linkat(AT_FDCWD, proc, dstDir, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
    } else if (!hiddenName) {
      r = RenameNoReplaceAt(dstDir, temp.c_str(), dstDir, leaf.c_str(), false);
    }
    if (r) {
      drop();
      return Fail(r == EEXIST || r == ENOTEMPTY ? ERROR_FILE_EXISTS : CreateCode(r, to));
    }
    // Network file systems report a failed write-back at the close.
    if (sys::close(dst.release()) != 0) {
      const int e = errno;
      ::unlinkat(dstDir, name.c_str(), 0);
      return FailErrno(e);
    }
    if (!destinations.written) written.Note(dstDir), destinations.written = true;
    if (hiddenName) {
      if (!destinations.named) named.Note(dstDir), destinations.named = true;
      std::string folder, ignored;
      SplitLeaf(to, folder, ignored);
      w.hidden = (folder == "/" ? "" : folder) + "/" + name;
    }
    w.source = SourceStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
    w.copyDev = mine.st_dev;
    w.copyIno = mine.st_ino;
    w.bytes = uint64_t(st.st_size);
    w.to = to;
    return 0;
  }

  // Removes a copy made here, when the name still holds it.
  static void RemoveCopy(const std::string& path, const Waiting& w) {
    struct stat now{};
    if (::lstat(path.c_str(), &now) == 0 && now.st_dev == w.copyDev && now.st_ino == w.copyIno)
      sys::unlink(path.c_str());
  }
  // The source still is the file that was copied.
  static bool SourceAsCopied(const Waiting& w) {
    struct stat now{};
    return ::lstat(w.from.c_str(), &now) == 0 && SameStamp(w.source, now);
  }
};

FileBatch::FileBatch(const UnicodeString& journalFolder) : impl_(std::make_unique<Impl>()) {
  impl_->journalFolder = MovesFolderOf(journalFolder);
}
FileBatch::~FileBatch() = default;

size_t FileBatch::Waiting() const { return impl_->waiting.size(); }
uint64_t FileBatch::WaitingBytes() const { return impl_->bytes; }
SyncSet& FileBatch::Written() { return impl_->written; }

uint32_t FileBatch::Copy(const UnicodeString& fromPath, const UnicodeString& toPath, size_t tag,
                         const CopyProgress& progress) {
  const std::string from = ToNativeName(fromPath), to = ToNativeName(toPath);
  if (from.empty() || to.empty()) return Fail(ERROR_PATH_NOT_FOUND);
  std::string srcFolder, srcLeaf, dstFolder, dstLeaf;
  SplitLeaf(from, srcFolder, srcLeaf);
  SplitLeaf(to, dstFolder, dstLeaf);
  const int srcDir = impl_->Enter(impl_->sources, srcFolder, false);
  if (srcDir < 0) return Fail(ERROR_PATH_NOT_FOUND);
  Fd src;
  struct stat st{};
  uint32_t code = OpenSource(srcDir, srcLeaf, from, src, st, true);
  if (code) return code;
  const int dstDir = impl_->Enter(impl_->destinations, dstFolder, true);
  if (dstDir < 0) return Fail(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : WinErrorFromErrno(errno));
  // An existing destination makes the link of the finished copy fail: nothing is replaced.
  Impl::Waiting w;
  code = impl_->CopyIn(src.get(), st, srcDir, {}, dstDir, dstLeaf, to, progress, w, false);
  if (code) return code;
  w.tag = tag;
  impl_->bytes += w.bytes;
  impl_->waiting.push_back(std::move(w));
  return 0;
}

uint32_t FileBatch::Move(const UnicodeString& fromPath, const UnicodeString& toPath, size_t tag, bool& waiting,
                         const CopyProgress& progress) {
  waiting = false;
  const uint32_t r = RenameNoReplace(fromPath, toPath);
  if (r != ERROR_NOT_SAME_DEVICE) return r;
  const std::string from = ToNativeName(fromPath), to = ToNativeName(toPath);
  std::string srcFolder, srcLeaf, dstFolder, dstLeaf;
  SplitLeaf(from, srcFolder, srcLeaf);
  SplitLeaf(to, dstFolder, dstLeaf);
  const int srcDir = impl_->Enter(impl_->sources, srcFolder, false);
  if (srcDir < 0) return FailErrno(errno);
  struct stat entry{};
  if (::fstatat(srcDir, srcLeaf.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) return FailErrno(errno);
  if (!S_ISREG(entry.st_mode)) return MoveNoReplace(fromPath, toPath);
  const int dstDir = impl_->Enter(impl_->destinations, dstFolder, true);
  if (dstDir < 0) return Fail(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : WinErrorFromErrno(errno));
  struct stat probe{};
  if (::fstatat(dstDir, dstLeaf.c_str(), &probe, AT_SYMLINK_NOFOLLOW) == 0) return Fail(ERROR_ALREADY_EXISTS);
  // The source must be removable afterwards, else nothing is copied.
  if (::faccessat(srcDir, ".", W_OK | X_OK, AT_EACCESS) != 0) return FailErrno(errno);
  Fd src;
  struct stat st{};
  uint32_t code = OpenSource(srcDir, srcLeaf, from, src, st, true);
  if (code) return code;
  if (st.st_dev != entry.st_dev || st.st_ino != entry.st_ino) return Fail(ERROR_SHARING_VIOLATION);
  Impl::Waiting w;
  code = impl_->CopyIn(src.get(), st, srcDir, srcLeaf, dstDir, dstLeaf, to, progress, w, true);
  if (code) return code == ERROR_FILE_EXISTS ? Fail(ERROR_ALREADY_EXISTS) : code;
  w.tag = tag;
  w.move = true;
  w.from = from;
  impl_->bytes += w.bytes;
  impl_->waiting.push_back(std::move(w));
  waiting = true;
  return 0;
}

uint32_t FileBatch::Commit(const std::function<void(size_t tag, uint32_t code)>& done) {
  // The data and the copies' names first.
  const uint32_t synced = impl_->written.Sync();
  impl_->destinations.written = impl_->destinations.named = false;
  std::vector<Impl::Waiting> list;
  list.swap(impl_->waiting);
  impl_->bytes = 0;
  std::vector<uint32_t> codes(list.size(), synced);
  // A source changed since its copy was made keeps its place and the copy goes.
  bool moves = false;
  for (size_t i = 0; i < list.size(); ++i) {
    const Impl::Waiting& w = list[i];
    if (!w.move) continue;
    if (!codes[i] && !Impl::SourceAsCopied(w)) codes[i] = ERROR_SHARING_VIOLATION;
    moves = moves || !codes[i];
  }
  // Once a copy has its real name and before its source goes the file is in two places: the
  // journal lets the next job finish what a killed one left so.
  const bool journaled = moves && impl_->WriteJournal(list, codes);
  // Each waiting move's copy takes its name, never replacing.
  for (size_t i = 0; i < list.size(); ++i) {
    const Impl::Waiting& w = list[i];
    if (!w.move) continue;
    if (!codes[i]) {
      const int r = RenameNoReplaceAt(AT_FDCWD, w.hidden.c_str(), AT_FDCWD, w.to.c_str(), false);
      if (r) codes[i] = r == EEXIST || r == ENOTEMPTY ? ERROR_ALREADY_EXISTS : CreateCode(r, w.to);
    }
    if (codes[i]) Impl::RemoveCopy(w.hidden, w);
  }
  // The names reach the disk before any source goes.
  const uint32_t renamed = impl_->named.Sync();
  for (size_t i = 0; i < list.size(); ++i) {
    const Impl::Waiting& w = list[i];
    if (w.move && !codes[i]) {
      if (renamed)
        codes[i] = renamed;
      else if (!Impl::SourceAsCopied(w))
        codes[i] = ERROR_SHARING_VIOLATION;
      else if (sys::unlink(w.from.c_str()) != 0)
        codes[i] = WinErrorFromErrno(errno);
      if (codes[i]) Impl::RemoveCopy(w.to, w);
    } else if (!w.move && codes[i]) {
      Impl::RemoveCopy(w.to, w);
    }
    if (done) done(w.tag, codes[i]);
  }
  if (journaled) impl_->ClearJournal();
  const uint32_t code = synced ? synced : renamed;
  if (code) SetLastError(code);
  return code;
}

int32_t FinishInterruptedMoves(const UnicodeString& journalFolder) {
  const std::string folder = MovesFolderOf(journalFolder);
  Fd dir(OpenFolderFd(AT_FDCWD, folder.c_str(), false));
  if (dir.get() < 0) return 0;
  // A journal of a live process: its job may still run.
  const std::vector<std::string> journals = NamesOfEndedOwners(dir.get(), JournalOwner);
  int32_t finished = 0;
  for (const std::string& name : journals) {
    Fd j(sys::openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0));
    if (j.get() < 0) continue;
    std::string body;
    char buf[65536];
    for (ssize_t n; (n = sys::pread(j.get(), buf, sizeof buf, off_t(body.size()))) > 0;) body.append(buf, size_t(n));
    j.reset();
    std::vector<std::string> fields;
    for (size_t at = 0; at < body.size();) {
      const size_t end = body.find('\0', at);
      if (end == std::string::npos) break;  // a record cut short was never acted on
      fields.push_back(body.substr(at, end - at));
      at = end + 1;
    }
    // A journal of another kind is left alone.
    if (!fields.empty() && fields[0] != kJournalHead) continue;
    struct Finish {
      std::string from;
      struct stat source;
    };
    std::vector<Finish> sources;
    SyncSet names;
    for (size_t i = 1; i + kJournalFields <= fields.size(); i += kJournalFields) {
      const std::string &from = fields[i], &to = fields[i + 1], &hidden = fields[i + 2];
      const uint64_t copyDev = std::strtoull(fields[i + 3].c_str(), nullptr, 10);
      const uint64_t copyIno = std::strtoull(fields[i + 4].c_str(), nullptr, 10);
      Fd src(OpenEntryToRead(from));
      const bool gone = src.get() < 0 && errno == ENOENT;
      struct stat st{};
      if (src.get() < 0 || ::fstat(src.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        // The source went: a copy still under its hidden name is all there is and takes the
        // real name when it is free.
        struct stat h{};
        if (gone && ::lstat(hidden.c_str(), &h) == 0 && uint64_t(h.st_dev) == copyDev &&
            uint64_t(h.st_ino) == copyIno)
          RenameNoReplaceAt(AT_FDCWD, hidden.c_str(), AT_FDCWD, to.c_str(), false);
        continue;
      }
      // The copy under its real name, or still hidden: its bytes decide, not its identity (a
      // file system mounted again may number its files anew).
      Fd dst(OpenEntryToRead(to));
      if (dst.get() >= 0 && SameBytes(src.get(), dst.get())) {
        names.Note(dst.get());
        sources.push_back({from, st});
        continue;
      }
      dst.reset();
      struct stat h{};
      if (::lstat(hidden.c_str(), &h) == 0 && S_ISREG(h.st_mode) && uint64_t(h.st_dev) == copyDev &&
          uint64_t(h.st_ino) == copyIno)
        sys::unlink(hidden.c_str());  // the source stays where it is
    }
    // The copies' names reach the disk before a source goes.
    if (!sources.empty() && names.Sync() != 0) continue;  // the journal stays for a later try
    for (const Finish& f : sources) {
      struct stat now{};
      if (::lstat(f.from.c_str(), &now) == 0 && now.st_dev == f.source.st_dev && now.st_ino == f.source.st_ino &&
          now.st_size == f.source.st_size && now.st_mtim.tv_sec == f.source.st_mtim.tv_sec &&
          now.st_mtim.tv_nsec == f.source.st_mtim.tv_nsec && sys::unlink(f.from.c_str()) == 0)
        ++finished;
    }
    ::unlinkat(dir.get(), name.c_str(), 0);
  }
  return finished;
}

}  // namespace platform
