/*
 * Does whole-file and append work directly on POSIX descriptors. Paths go through Native to UTF-8,
 * and a failing system call has its errno turned into the returned code by SetLastErrorFromErrno,
 * with 0 for success. WriteWholeFile is built on TAppendFile, which owns its one descriptor and
 * closes it when destroyed; ReadWholeFile handles its own.
 */
#include "platform/rawfile.h"
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include "platform/errors.h"

namespace platform {

namespace {
std::string Native(const UnicodeString& p) { return ToUtf8(p); }

// Loops because write may take only part: of 10 bytes with 4 taken, p moves on 4 and 6 remain.
// After a failure the part already written stays in the file.
bool WriteAll(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}
}  // namespace

TAppendFile::~TAppendFile() { Close(); }

bool TAppendFile::Create(const UnicodeString& path, uint32_t& error) {
  // Gives up an earlier descriptor first, so one object can be opened again without leaking it.
  Close();
  fd_ = ::open(Native(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0) {
    error = SetLastErrorFromErrno();
    return false;
  }
  error = 0;
  return true;
}

bool TAppendFile::OpenAppend(const UnicodeString& path, uint32_t& error, bool& wasEmpty) {
  Close();
  // With O_APPEND the kernel puts each write at the current end, even when another process has
  // extended the file.
  fd_ = ::open(Native(path).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd_ < 0) {
    error = SetLastErrorFromErrno();
    return false;
  }
  struct stat st{};
  wasEmpty = ::fstat(fd_, &st) != 0 || st.st_size == 0;
  error = 0;
  return true;
}

bool TAppendFile::Write(const void* data, size_t size) { return fd_ >= 0 && WriteAll(fd_, data, size); }

void TAppendFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

uint32_t ReadWholeFile(const UnicodeString& path, std::vector<uint8_t>& out) {
  int fd = ::open(Native(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return SetLastErrorFromErrno();
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    uint32_t e = SetLastErrorFromErrno();
    ::close(fd);
    return e;
  }
  // Opening a folder read-only succeeds, so folders are turned away here.
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return ERROR_ACCESS_DENIED;
  }
  if (st.st_size == 0) {
    ::close(fd);
    SetLastError(ERROR_FILE_INVALID);
    return ERROR_FILE_INVALID;
  }
  std::vector<uint8_t> buf(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < buf.size()) {
    ssize_t n = ::read(fd, buf.data() + got, buf.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      uint32_t e = SetLastErrorFromErrno();
      ::close(fd);
      return e;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  // The file may have shrunk since fstat; only the bytes read are kept. `out` changes on success
  // only.
  buf.resize(got);
  out.swap(buf);
  return 0;
}

uint32_t WriteWholeFile(const UnicodeString& path, const void* data, size_t size) {
  TAppendFile f;
  uint32_t e = 0;
  if (!f.Create(path, e)) return e;
  // The code is taken from errno before f's destructor calls close.
  if (!f.Write(data, size)) return SetLastErrorFromErrno();
  f.Close();
  return 0;
}

// Makes parents first by recursion: "/a/b/" is trimmed to "/a/b", then "/a" is ensured, then "b"
// is made.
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
    uint32_t e = ForceFolders(FromUtf8(p.substr(0, slash)));
    if (e) return e;
  }
  // EEXIST is accepted, since another process may have made the folder after the stat.
  if (::mkdir(p.c_str(), 0777) != 0 && errno != EEXIST) return SetLastErrorFromErrno();
  return 0;
}

bool PathIsFile(const UnicodeString& path) {
  struct stat st{};
  return ::stat(Native(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

uint32_t RemoveFile(const UnicodeString& path) {
  if (::unlink(Native(path).c_str()) != 0) return SetLastErrorFromErrno();
  return 0;
}

}  // namespace platform
