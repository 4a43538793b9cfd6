#include "platform/fsutil.h"
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <vector>
#include "platform/errors.h"

namespace platform {

namespace {
std::string Native(const UnicodeString& p) { return ToNativeName(p); }

std::string ParentOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

int OpenRetry(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Writes all of `n` bytes; a write that moves nothing ends with ENOSPC.
bool WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (w == 0) {
      errno = ENOSPC;
      return false;
    }
    p += w;
    n -= size_t(w);
  }
  return true;
}

bool SyncFolder(const std::string& folder) {
  const int fd = OpenRetry(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0 || errno == EINVAL;  // some file systems cannot sync folders
  const int err = errno;
  ::close(fd);
  errno = err;
  return ok;
}

bool CopyData(int in, int out) {
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    if (!WriteAll(out, buffer.data(), size_t(n))) return false;
  }
}

}  // namespace

uint32_t ForceFolders(const UnicodeString& path) {
  std::string p = Native(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return ERROR_PATH_NOT_FOUND;
  }
  struct stat st{};
  if (::stat(p.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return 0;
    SetLastError(ERROR_ALREADY_EXISTS);
    return ERROR_ALREADY_EXISTS;
  }
  size_t slash = p.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    uint32_t e = ForceFolders(FromNativeName(p.substr(0, slash)));
    if (e) return e;
  }
  if (::mkdir(p.c_str(), 0777) != 0 && errno != EEXIST) return SetLastErrorFromErrno();
  return 0;
}

bool PathIsFile(const UnicodeString& path) {
  struct stat st{};
  return ::stat(Native(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool PathExists(const UnicodeString& path) {
  struct stat st{};
  return ::stat(Native(path).c_str(), &st) == 0;
}

int64_t PathSize(const UnicodeString& path) {
  struct stat st{};
  if (::stat(Native(path).c_str(), &st) != 0) {
    SetLastErrorFromErrno();
    return -1;
  }
  return int64_t(st.st_size);
}

uint32_t RemoveFile(const UnicodeString& path) {
  if (::unlink(Native(path).c_str()) != 0) return SetLastErrorFromErrno();
  return 0;
}

uint32_t SetOwnerOnlyAccess(const UnicodeString& path) {
  if (::chmod(Native(path).c_str(), S_IRUSR | S_IWUSR) != 0) return SetLastErrorFromErrno();
  return 0;
}

uint32_t CopyFileOver(const UnicodeString& from, const UnicodeString& to) {
  const std::string source = Native(from);
  const std::string target = Native(to);
  const std::string temp = target + ".part";
  const int in = OpenRetry(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return SetLastErrorFromErrno();
  const int out = OpenRetry(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (out < 0) {
    const uint32_t code = SetLastErrorFromErrno();
    ::close(in);
    return code;
  }
  bool ok = CopyData(in, out) && ::fchmod(out, S_IRUSR | S_IWUSR) == 0 && ::fsync(out) == 0;
  int err = errno;
  ::close(in);
  if (::close(out) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && ::rename(temp.c_str(), target.c_str()) == 0) {
    // The rename is durable only once the folder that holds the name is synced.
    if (SyncFolder(ParentOf(target))) return 0;
    return SetLastErrorFromErrno();
  }
  if (ok) err = errno;
  ::unlink(temp.c_str());
  errno = err;
  return SetLastErrorFromErrno();
}

}  // namespace platform
