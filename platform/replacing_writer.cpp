/*
 * Writes to a temporary file and renames it over the destination once the data is on disk. Begin
 * resolves links and opens the destination's folder; creating, renaming and unlinking then go
 * through that one descriptor, so they stay in the same folder even if its path changes meanwhile.
 * Write fills a buffer that Flush empties, and Commit publishes the result. The first failure
 * sticks in error_ and turns later steps into no-ops until the next Begin, while Abort is the
 * shared cleanup, also run by the destructor.
 */
#include "platform/replacing_writer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>

#include "platform/errors.h"
#include "platform/fsutil_sys.h"

namespace platform {

namespace {

constexpr size_t kBufferSize = 1 << 20;

// The name takes 24 characters: ".zk-", 16 hex digits and ".tmp". Each thread has its own
// generator, so no lock is needed, and the process id is mixed into the upper half of the seed. A
// clash is still possible and is handled by the O_EXCL retry in Begin.
std::string TempName() {
  thread_local std::mt19937_64 rng{std::random_device{}() ^ (uint64_t(::getpid()) << 32)};
  char buf[40];
  std::snprintf(buf, sizeof buf, ".zk-%016llx.tmp", static_cast<unsigned long long>(rng()));
  return buf;
}

// The process's umask without changing it (umask(2) would, for every thread).
mode_t CurrentUmask() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("Umask:", 0) == 0) return mode_t(std::strtoul(line.c_str() + 6, nullptr, 8) & 0777);
  return 022;
}

FILETIME StxTime(const struct statx_timestamp& t) {
  struct timespec ts{};
  ts.tv_sec = t.tv_sec;
  ts.tv_nsec = t.tv_nsec;
  return TimespecToFileTime(ts);
}

}  // namespace

ReplacingFileWriter::~ReplacingFileWriter() { Abort(); }

// Keeps the first cause, since later errors are often mere consequences of it. An exhausted quota
// counts as a full disk.
void ReplacingFileWriter::Fail(int err) {
  if (error_ != 0) return;
  errno_ = err;
  error_ = err == ENOSPC || err == EDQUOT ? uint32_t(ERROR_DISK_FULL) : WinErrorFromErrno(err);
}

// Follows `path` while it names a symbolic link; the file the last link names (which need not
// exist). 0, or the errno of a loop or an unreadable link (the last error set).
int FollowLinks(std::string& path) {
  for (int hops = 0;; ++hops) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return 0;
    // Up to 40 links are followed; finding a 41st is treated as a loop.
    if (hops == 40) {
      SetLastErrorFromErrno(ELOOP, "readlink", path);
      return ELOOP;
    }
    // Some file systems report a link size of 0, hence the 255. The extra byte tells a complete
    // read from a cut one: a result that fills the whole buffer may be truncated and is refused
    // below.
    std::string target(size_t(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0 || size_t(n) >= target.size()) {
      const int err = n < 0 ? errno : ENAMETOOLONG;
      SetLastErrorFromErrno(err, "readlink", path);
      return err;
    }
    target.resize(size_t(n));
    // A relative target counts from the link's own folder: "/a/b/link" pointing to "../c" becomes
    // "/a/b/../c".
    if (target.empty() || target[0] != '/') {
      const size_t slash = path.rfind('/');
      target = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + target;
    }
    path = target;
  }
}

uint32_t ReplacingFileWriter::Begin(const UnicodeString& path) {
  Abort();
  error_ = 0;
  errno_ = 0;
  cause_.clear();
  native_ = ToNativeName(path);
  // A link stays a link: the file it names is replaced, its temporary file beside it.
  {
    std::string target = native_;
    if (const int err = FollowLinks(target)) {
      errno_ = err;
      error_ = GetLastError();
      cause_ = LastErrorCause();
      return error_;
    }
    if (target != native_) {
      struct stat st{};
      if (::lstat(target.c_str(), &st) != 0) {
        errno_ = errno;
        error_ = SetLastErrorFromErrno(errno_, "stat (target of the link)", target);
        cause_ = LastErrorCause();
        return error_;
      }
      native_ = target;
    }
  }
  const size_t slash = native_.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : native_.substr(0, slash));
  leaf_ = slash == std::string::npos ? native_ : native_.substr(slash + 1);
  // A path ending in "/" leaves an empty leaf. An embedded NUL would silently shorten the name at
  // the system calls.
  if (leaf_.empty() || leaf_ == "." || leaf_ == ".." || native_.find('\0') != std::string::npos) {
    error_ = ERROR_INVALID_NAME;
    errno_ = EINVAL;
    SetLastError(error_);
    return error_;
  }
  dir_ = Sys().open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (dir_ < 0) {
    const int err = errno;
    errno_ = err;
    error_ = SetLastErrorWithCause(err == ENOENT || err == ENOTDIR ? uint32_t(ERROR_PATH_NOT_FOUND) : WinErrorFromErrno(err),
                                   err, "open", folder);
    cause_ = LastErrorCause();
    return error_;
  }
  struct stat st{};
  // Checked before the temporary file exists, so a folder as destination fails here and not at the
  // rename after all data was written.
  if (::fstatat(dir_, leaf_.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode)) {
    error_ = ERROR_ACCESS_DENIED;
    errno_ = EISDIR;
    Abort();
    SetLastError(error_);
    return error_;
  }
  // Only a name already taken is worth another try; other errors end the loop at once.
  for (int attempt = 0; attempt < 8 && fd_ < 0; ++attempt) {
    temp_ = TempName();
    fd_ = sys::openat(dir_, temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ < 0) {
    const int err = errno;
    Fail(err);
    const std::string temp = temp_;
    // Cleared before Abort, which would otherwise unlink a file of that name belonging to someone
    // else.
    temp_.clear();
    const uint32_t e = error_;
    Abort();
    error_ = e;
    SetLastErrorWithCause(error_, err, "openat", folder + "/" + temp);
    cause_ = LastErrorCause();
    return error_;
  }
  buffer_.reserve(kBufferSize);
  return 0;
}

void ReplacingFileWriter::Flush() {
  size_t done = 0;
  while (error_ == 0 && done < buffer_.size()) {
    const ptrdiff_t n = Sys().write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail(errno);
    } else if (n == 0) {
      Fail(EIO);
    } else {
      done += size_t(n);
    }
  }
  buffer_.clear();
}

void ReplacingFileWriter::Write(std::string_view bytes) {
  if (fd_ < 0 || error_ != 0) return;
  // With 1,000,000 bytes waiting, a write of 100,000 would pass 1,048,576, so the old bytes go out
  // first. The buffer is therefore empty whenever the large-write branch below overwrites it.
  if (buffer_.size() + bytes.size() > kBufferSize) Flush();
  if (bytes.size() >= kBufferSize) {
    buffer_.assign(bytes);
    Flush();
    return;
  }
  buffer_.append(bytes);
}

// The order matters: the data must be synced before the rename, or a crash could leave the
// destination's name on an incomplete file. A second Commit, or one without Begin, gives
// ERROR_INVALID_HANDLE.
uint32_t ReplacingFileWriter::Commit() {
  if (fd_ < 0 && error_ == 0) error_ = ERROR_INVALID_HANDLE;
  if (error_ == 0) Flush();
  // With a umask of 022 the mode becomes 0644. It is set on the descriptor before the rename, so
  // the file appears under its final name with its final mode.
  if (error_ == 0 && ::fchmod(fd_, 0666 & ~CurrentUmask()) != 0) Fail(errno);
  if (error_ == 0 && sys::fsync(fd_) != 0) Fail(errno);
  if (error_ == 0) {
    const int fd = fd_;
    // Given up before the close, so that Abort does not close the same number again if close
    // reports an error.
    fd_ = -1;
    if (sys::close(fd) != 0) Fail(errno);
  }
  if (error_ == 0 && sys::renameat2(dir_, temp_.c_str(), dir_, leaf_.c_str(), 0) != 0) Fail(errno);
  if (error_ != 0) {
    const uint32_t e = error_;
    Abort();
    error_ = e;
    SetLastError(e);
    return e;
  }
  temp_.clear();
  sys::fsync(dir_);
  sys::close(dir_);
  dir_ = -1;
  return 0;
}

void ReplacingFileWriter::Abort() {
  if (fd_ >= 0) sys::close(fd_);
  fd_ = -1;
  if (dir_ >= 0) {
    if (!temp_.empty()) ::unlinkat(dir_, temp_.c_str(), 0);
    sys::close(dir_);
  }
  dir_ = -1;
  temp_.clear();
  buffer_.clear();
}

bool QueryFileTimes(const UnicodeString& path, FILETIME& creation, FILETIME& access, FILETIME& write) {
  struct statx sx{};
  const std::string p = ToNativeName(path);
  if (sys::statx(AT_FDCWD, p.c_str(), AT_NO_AUTOMOUNT, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return false;
  // File systems without a birth time leave STATX_BTIME out of the returned mask.
  creation = (sx.stx_mask & STATX_BTIME) ? StxTime(sx.stx_btime) : StxTime(sx.stx_ctime);
  access = StxTime(sx.stx_atime);
  write = StxTime(sx.stx_mtime);
  return true;
}

}  // namespace platform
