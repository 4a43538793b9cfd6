/*
 * Moves files into the desktop's trash by rename, without copying data. An entry is checked, its
 * absolute path worked out, and a trash folder chosen: the home trash when the device matches,
 * otherwise one at the top of the entry's mount. An info file with the old path and date is
 * written first, then the entry is renamed into files/ under the same name. TrashPath and TrashAt
 * do this for one entry and sync its info file; TrashBatch keeps the trash folders open between
 * entries and leaves syncing to the SyncSet it was given. Helpers pass errno values, with EXDEV as
 * the signal to try another trash, and the public functions turn them into system error codes.
 */
#include "platform/trash.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/fs.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/errors.h"
#include "platform/fsutil.h"
#include "platform/fsutil_sys.h"

namespace platform {

namespace {

// Sets the last error and hands the same code back, so a caller can refuse and report in one
// return statement.
uint32_t Fail(uint32_t code) {
  SetLastError(code);
  return code;
}

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// Empty when there is neither an absolute XDG_DATA_HOME nor a HOME; HomeTarget then reports that
// there is no home trash.
std::string HomeTrashNative() {
  std::string data = Env("XDG_DATA_HOME");
  if (data.empty() || data[0] != '/') {
    const std::string home = Env("HOME");
    if (home.empty()) return {};
    data = home + "/.local/share";
  }
  while (data.size() > 1 && data.back() == '/') data.pop_back();
  return data + "/Trash";
}

// Owns one descriptor and closes it at the end of its scope; -1 stands for none. It cannot be
// copied, since two owners would close the same number twice.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) sys::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Must not be given the descriptor it already holds: that one is closed first.
  void reset(int fd) {
    if (fd_ >= 0) sys::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// O_NOFOLLOW concerns the last part of the name; links in the folders above it are still followed.
int OpenDirNoFollow(int dirfd, const char* name) {
  return sys::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
}

// A trash folder's own sub-folder (files/ or info/): made 0700 when missing, and a real folder.
int OpenOrMakeSub(int trashFd, const char* name) {
  // EEXIST passes here because the open that follows finds out whether the existing thing is a
  // real folder.
  if (sys::mkdirat(trashFd, name, 0700) != 0 && errno != EEXIST) return -1;
  return OpenDirNoFollow(trashFd, name);
}

// A folder the user owns, made 0700 when missing; a link or someone else's folder is refused.
int OpenOwnedFolder(const std::string& path, bool create) {
  if (create && sys::mkdirat(AT_FDCWD, path.c_str(), 0700) != 0 && errno != EEXIST) return -1;
  const int fd = OpenDirNoFollow(AT_FDCWD, path.c_str());
  if (fd < 0) return -1;
  struct stat st{};
  if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) {
    sys::close(fd);
    // Set after the close, which may itself change errno.
    errno = EACCES;
    return -1;
  }
  return fd;
}

struct TrashTarget {
  std::string root;     // the trash folder
  std::string topdir;   // "" for the home trash (absolute Path= values)
};

// Returns 0 when the call fails or the kernel does not report mount ids. Mounts are compared
// rather than devices because a rename between two mounts of one file system fails with EXDEV.
uint64_t MountIdAt(int dirfd, const char* name, int flags) {
  struct statx sx{};
  if (sys::statx(dirfd, name, flags | AT_NO_AUTOMOUNT, STATX_MNT_ID, &sx) != 0 || !(sx.stx_mask & STATX_MNT_ID))
    return 0;
  return sx.stx_mnt_id;
}

// The highest folder above (and including) `folder` on the same mount.
std::string TopDirOf(const std::string& folder) {
  // `folder` must be absolute, as AbsolutePaths makes it, or the climb would not reach "/". With a
  // mount at /mnt/usb, /mnt/usb/a/b climbs to /mnt/usb and stops, since /mnt has another id.
  const uint64_t id = MountIdAt(AT_FDCWD, folder.c_str(), 0);
  std::string top = folder;
  while (top != "/") {
    const size_t slash = top.rfind('/');
    const std::string parent = slash == 0 ? "/" : top.substr(0, slash);
    if (MountIdAt(AT_FDCWD, parent.c_str(), 0) != id) break;
    top = parent;
  }
  return top;
}

// The slash stays as it is, so a path remains readable. A line break in a name becomes %0A and
// cannot start a new line in the info file.
std::string PercentEncode(const std::string& s) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~' || c == '/') {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string DeletionDate() {
  const time_t now = ::time(nullptr);
  struct tm tm{};
  ::localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return buf;
}

// Names tried in files/: the name itself, then numbered ones, then random ones; each leaves room
// for ".trashinfo" within a name's 255 bytes.
std::string CandidateName(const std::string& leaf, int attempt) {
  std::string suffix;
  // Attempt 0 adds nothing, 1 to 7 add ".2" to ".8", and from 8 on 16 random hex digits make a
  // further clash unlikely.
  if (attempt > 0 && attempt < 8) {
    suffix = "." + std::to_string(attempt + 1);
  } else if (attempt >= 8) {
    thread_local std::mt19937_64 rng{std::random_device{}()};
    char buf[24];
    std::snprintf(buf, sizeof buf, ".%016llx", static_cast<unsigned long long>(rng()));
    suffix = buf;
  }
  // The 10 is the length of ".trashinfo". With ".2" a name keeps up to 243 bytes, with a random
  // suffix 228.
  const size_t room = 255 - 10 - suffix.size();
  std::string base = leaf.size() > room ? leaf.substr(0, room) : leaf;
  return base + suffix;
}

// Renames without replacing an existing target and returns 0 or an errno value. The fallback suits
// entries that are not folders, which is all that CheckEntry lets through: a folder could not be
// renamed over the placeholder file.
int RenameNoReplaceFd(int fromDir, const char* from, int toDir, const char* to) {
  if (sys::renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0) return 0;
  const int err = errno;
  // These three say that the kernel or file system does not know the flag; other errors are real
  // results, EEXIST and EXDEV among them.
  if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return err;
  // O_EXCL claims the target name with an empty file, which the plain rename then replaces. If the
  // name is taken, this fails with EEXIST just as the first way does.
  const int fd = sys::openat(toDir, to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return errno;
  struct stat own{};
  ::fstat(fd, &own);
  sys::close(fd);
  if (sys::renameat(fromDir, from, toDir, to) == 0) return 0;
  // Saved before the clean-up, whose calls may overwrite errno.
  const int renameErr = errno;
  struct stat now{};
  // Removes the placeholder after a failed rename, but not a file with another inode that has
  // taken the name since.
  if (::fstatat(toDir, to, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_ino == own.st_ino) ::unlinkat(toDir, to, 0);
  return renameErr;
}

// Puts the entry into a trash folder whose files/ and info/ are open. errno-style result; EXDEV
// when the trash is on another file system (nothing was done). With `sync` the info file is
// synced before the rename.
int PutIntoOpen(const TrashTarget& t, int filesFd, int infoFd, int folderFd, const std::string& name,
                const std::string& fullPath, std::string* trashedAs, bool sync) {
  std::string stored = fullPath;
  if (!t.topdir.empty()) {
    const std::string prefix = t.topdir == "/" ? "/" : t.topdir + "/";
    if (stored.compare(0, prefix.size(), prefix) == 0) stored = stored.substr(prefix.size());
  }
  const std::string content =
      "[Trash Info]\nPath=" + PercentEncode(stored) + "\nDeletionDate=" + DeletionDate() + "\n";
  std::string leaf = name;
  for (int attempt = 0; attempt < 64; ++attempt) {
    const std::string cand = CandidateName(leaf, attempt);
    const std::string infoName = cand + ".trashinfo";
    // Creating the info file with O_EXCL reserves the name, so two programs trashing "a.txt" at
    // once end up with different names.
    const int fd = sys::openat(infoFd, infoName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return errno;
    }
    int err = 0;
    size_t done = 0;
    while (!err && done < content.size()) {
      const ssize_t w = sys::pwrite(fd, content.data() + done, content.size() - done, off_t(done));
      if (w < 0 && errno == EINTR) continue;
      // A write of 0 bytes counts as a full disk; without that the loop would not end.
      if (w <= 0) err = w < 0 ? errno : ENOSPC;
      else done += size_t(w);
    }
    if (!err && sync && sys::fsync(fd) != 0) err = errno;
    // Some file systems report a failed write at close, so its error counts unless an earlier one
    // is already held.
    if (sys::close(fd) != 0 && !err) err = errno;
    if (err) {
      ::unlinkat(infoFd, infoName.c_str(), 0);
      return err;
    }
    // The info file is complete before the entry moves, so an entry in files/ does not lack its
    // old path. If the rename fails, the info file is removed again.
    err = RenameNoReplaceFd(folderFd, name.c_str(), filesFd, cand.c_str());
    if (err) {
      ::unlinkat(infoFd, infoName.c_str(), 0);
      // files/ can hold a name that has no info file; the next candidate is tried then.
      if (err == EEXIST) continue;
      return err;
    }
    // The folders are not synced: after a crash the file is where it was or in the trash.
    if (trashedAs) *trashedAs = t.root + "/files/" + cand;
    return 0;
  }
  return EEXIST;
}

// Opens the folders for a single entry. The trash folder itself must exist by now; files/ and
// info/ are made when missing. A returned errno is read before the Fd destructors close anything.
int PutInto(const TrashTarget& t, int folderFd, const std::string& name, const std::string& fullPath,
            std::string* trashedAs) {
  Fd trash(OpenDirNoFollow(AT_FDCWD, t.root.c_str()));
  if (trash.get() < 0) return errno;
  Fd files(OpenOrMakeSub(trash.get(), "files"));
  if (files.get() < 0) return errno;
  Fd info(OpenOrMakeSub(trash.get(), "info"));
  if (info.get() < 0) return errno;
  return PutIntoOpen(t, files.get(), info.get(), folderFd, name, fullPath, trashedAs, true);
}

// The trash folder of a file system's top folder, made when missing.
bool TopDirTrash(const std::string& topdir, TrashTarget& t, int& err) {
  const std::string uid = std::to_string(::geteuid());
  const std::string base = topdir == "/" ? "" : topdir;
  const std::string shared = base + "/.Trash";
  struct stat st{};
  // The shared folder counts when it is a real folder, not a link, with the sticky bit set. If it
  // fails this test or the user's folder in it cannot be used, the user's own .Trash-uid is taken.
  if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
    const int fd = OpenOwnedFolder(shared + "/" + uid, true);
    if (fd >= 0) {
      sys::close(fd);
      t.root = shared + "/" + uid;
      t.topdir = topdir;
      return true;
    }
  }
  const std::string own = base + "/.Trash-" + uid;
  const int fd = OpenOwnedFolder(own, true);
  if (fd < 0) {
    err = errno;
    return false;
  }
  sys::close(fd);
  t.root = own;
  t.topdir = topdir;
  return true;
}

// ENOENT and EEXIST get their codes here, whatever the general translation would choose for them.
uint32_t CodeOf(int err) {
  switch (err) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    default: return WinErrorFromErrno(err);
  }
}

}  // namespace

UnicodeString HomeTrashFolder() { return FromNativeName(HomeTrashNative()); }

namespace {

// The entry's folder as an absolute path, and the entry's own; false when no absolute path.
bool AbsolutePaths(const std::string& folderPathIn, const std::string& name, std::string& folderPath,
                   std::string& fullPath) {
  folderPath = folderPathIn;
  // "" and "." stand for the current folder and "sub" for a folder below it. Parts such as ".."
  // are kept as they are.
  if (folderPath.empty() || folderPath[0] != '/') {
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return false;
    folderPath = std::string(cwd) + (folderPath.empty() || folderPath == "." ? "" : "/" + folderPath);
  }
  while (folderPath.size() > 1 && folderPath.back() == '/') folderPath.pop_back();
  fullPath = (folderPath == "/" ? "" : folderPath) + "/" + name;
  return true;
}

// The home trash, made when missing, when the entry is on its file system.
bool HomeTarget(const struct stat& st, TrashTarget& t) {
  const std::string home = HomeTrashNative();
  if (home.empty()) return false;
  std::string probe = home;
  struct stat hs{};
  // The trash may not exist yet, so the nearest existing folder above it tells which device it
  // would be on.
  while (::stat(probe.c_str(), &hs) != 0 && probe.size() > 1) {
    const size_t slash = probe.rfind('/');
    probe = slash == 0 ? "/" : probe.substr(0, slash);
  }
  if (hs.st_dev != st.st_dev) return false;
  const int fd = OpenOwnedFolder(home, false);
  // mkdirat makes one level, so the folders above the trash must be there before the second
  // attempt.
  if (fd < 0 && ForceFolders(FromNativeName(home.substr(0, home.rfind('/')))) == 0) {
    const int made = OpenOwnedFolder(home, true);
    if (made >= 0) sys::close(made);
  } else if (fd >= 0) {
    sys::close(fd);
  }
  t = TrashTarget{home, ""};
  return true;
}

// Checks the entry: 0, or the code that refuses it.
uint32_t CheckEntry(int folderFd, const std::string& name, struct stat& st) {
  // The name is used relative to an open folder and must be a single part: a slash or ".." would
  // lead out of that folder.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
    return Fail(ERROR_INVALID_NAME);
  // A link is examined itself, not its target, because the link is what gets moved.
  if (::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return Fail(errno == ENOENT ? ERROR_FILE_NOT_FOUND : WinErrorFromErrno(errno));
  if (S_ISDIR(st.st_mode)) return Fail(ERROR_DIRECTORY);
  return 0;
}

// "/a/b/" gives "/a" and "b", and "b" gives "." and "b". "/" leaves an empty name, which
// CheckEntry refuses.
void SplitPath(const UnicodeString& path, std::string& folder, std::string& name) {
  std::string p = ToNativeName(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const size_t slash = p.rfind('/');
  folder = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
  name = slash == std::string::npos ? p : p.substr(slash + 1);
}

}  // namespace

// folderFd and folderPathIn must mean the same folder: the entry is checked and moved through the
// descriptor, while the text supplies the path in the info file and the search for the top folder.
uint32_t TrashAt(int folderFd, const std::string& folderPathIn, const std::string& name, std::string* trashedAs) {
  struct stat st{};
  if (const uint32_t e = CheckEntry(folderFd, name, st)) return e;
  std::string folderPath, fullPath;
  if (!AbsolutePaths(folderPathIn, name, folderPath, fullPath)) return Fail(ERROR_PATH_NOT_FOUND);

  // The home trash when the entry is on its file system.
  TrashTarget home;
  if (HomeTarget(st, home)) {
    const int err = PutInto(home, folderFd, name, fullPath, trashedAs);
    if (err == 0) return 0;
    // Equal device numbers do not ensure that the rename works, for example between two mounts of
    // one file system. EXDEV means nothing was moved, so the mount's own trash comes next.
    if (err != EXDEV) return Fail(CodeOf(err));
  }
  TrashTarget t;
  int err = 0;
  if (!TopDirTrash(TopDirOf(folderPath), t, err)) return Fail(CodeOf(err));
  err = PutInto(t, folderFd, name, fullPath, trashedAs);
  if (err) return Fail(err == EXDEV ? ERROR_NOT_SAME_DEVICE : CodeOf(err));
  return 0;
}

// One trash folder with files/ and info/ held open, so later entries from the same device need no
// new search. The descriptor of the trash folder itself is closed when Open returns; the other two
// do not depend on it.
struct TrashBatch::Place {
  dev_t dev = 0;
  TrashTarget target;
  Fd files, info;
  // Opens files/ and info/ of the target; errno-style.
  int Open() {
    Fd trash(OpenDirNoFollow(AT_FDCWD, target.root.c_str()));
    if (trash.get() < 0) return errno;
    files.reset(OpenOrMakeSub(trash.get(), "files"));
    if (files.get() < 0) return errno;
    info.reset(OpenOrMakeSub(trash.get(), "info"));
    if (info.get() < 0) return errno;
    return 0;
  }
};

// The batch keeps a reference, so `written` must outlive it.
TrashBatch::TrashBatch(SyncSet& written) : written_(written) {}
// Stands here because destroying the Place objects needs their full definition, which this file
// holds.
TrashBatch::~TrashBatch() = default;

uint32_t TrashBatch::Trash(const UnicodeString& path, UnicodeString* trashedAs) {
  std::string folder, name;
  SplitPath(path, folder, name);
  Fd dir(sys::openat(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  if (dir.get() < 0) return Fail(ERROR_PATH_NOT_FOUND);
  struct stat st{};
  if (const uint32_t e = CheckEntry(dir.get(), name, st)) return e;
  std::string folderPath, fullPath;
  if (!AbsolutePaths(folder, name, folderPath, fullPath)) return Fail(ERROR_PATH_NOT_FOUND);
  std::string as;
  auto put = [&](Place& p) {
    const int err = PutIntoOpen(p.target, p.files.get(), p.info.get(), dir.get(), name, fullPath, &as, false);
    if (err == 0) {
      // The batch passes sync as false, so no info file is synced on its own; its folder is noted
      // in written_ instead.
      written_.Note(p.info.get());
      if (trashedAs) *trashedAs = FromNativeName(as);
    }
    return err;
  };
  // A kept place is tried first. If it answers EXDEV, the entry lies on another mount of that
  // device and the search starts afresh.
  for (auto& p : places_)
    if (p->dev == st.st_dev) {
      const int err = put(*p);
      if (err == 0) return 0;
      if (err != EXDEV) return Fail(CodeOf(err));
      break;
    }
  // The trash of this file system, found as TrashPath finds it, kept for the next entries.
  auto place = std::make_unique<Place>();
  place->dev = st.st_dev;
  // Starting with EXDEV sends an entry that has no home trash on its device straight to the branch
  // for the mount's trash.
  int err = EXDEV;
  if (HomeTarget(st, place->target)) {
    err = place->Open();
    if (!err) err = put(*place);
    if (err && err != EXDEV) return Fail(CodeOf(err));
  }
  if (err) {
    // A fresh Place drops the target and descriptors left from the home attempt.
    place = std::make_unique<Place>();
    place->dev = st.st_dev;
    int why = 0;
    if (!TopDirTrash(TopDirOf(folderPath), place->target, why)) return Fail(CodeOf(why));
    err = place->Open();
    if (!err) err = put(*place);
    if (err) return Fail(err == EXDEV ? ERROR_NOT_SAME_DEVICE : CodeOf(err));
  }
  // Reached after a successful move. A place kept for the same device is replaced, so the list
  // holds one per device and the latest that worked is tried next.
  for (auto& p : places_)
    if (p->dev == st.st_dev) {
      p = std::move(place);
      return 0;
    }
  places_.push_back(std::move(place));
  return 0;
}

uint32_t TrashPath(const UnicodeString& path, UnicodeString* trashedAs) {
  std::string p = ToNativeName(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const size_t slash = p.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
  const std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  Fd dir(sys::openat(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  if (dir.get() < 0) return Fail(ERROR_PATH_NOT_FOUND);
  std::string as;
  const uint32_t r = TrashAt(dir.get(), folder, name, &as);
  // Written on success; after a failure the caller's string is untouched.
  if (r == 0 && trashedAs) *trashedAs = FromNativeName(as);
  return r;
}

}  // namespace platform
