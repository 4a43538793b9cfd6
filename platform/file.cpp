/*
 * Does file, mapping and view work through POSIX calls and reports failures as Windows codes in
 * the thread's last error. An open File lends or duplicates its descriptor to a FileMapping, and a
 * MappedView takes a range of that mapping: through mmap when the mapping is read-write, by pread
 * into a buffer of its own when it is read-only. A view keeps no pointer to its mapping, so Fill
 * must be given it again.
 */
#include "platform/file.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include "platform/errors.h"
#include "platform/syscalls.h"

namespace platform {
namespace {

// For failures found by a check rather than a system call: the recorded cause is cleared.
bool Fail(uint32_t code) {
  SetLastError(code);
  return false;
}

// Fails with errno, naming the call and the path.
bool FailErrno(const char* call, const std::string& path) {
  // errno is read only here, so nothing that may change it can run between the failed call and
  // this helper; CloseFd restores it for that reason.
  SetLastErrorFromErrno(errno, call, path);
  return false;
}

// For callers that need another code than the general mapping gives, or that saved errno earlier.
bool FailWith(uint32_t code, int err, const char* call, const std::string& path) {
  SetLastErrorWithCause(code, err, call, path);
  return false;
}

// ENOENT is "file not found" only when the folder that should hold the file exists.
uint32_t MissingCode(const std::string& path) {
  // For /a/b.txt the folder tested is /a, for /b.txt it is the root. A name without a slash lies
  // in the current folder, which is taken to exist. The stat call may change errno, so callers
  // save theirs first.
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ERROR_FILE_NOT_FOUND;
  const std::string parent = slash == 0 ? std::string("/") : path.substr(0, slash);
  struct stat st {};
  if (::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return ERROR_FILE_NOT_FOUND;
  return ERROR_PATH_NOT_FOUND;
}

// Opening differs from the general mapping in two codes: ENOENT may become 3 instead of 2, and
// EEXIST becomes ERROR_FILE_EXISTS (80) instead of ERROR_ALREADY_EXISTS (183).
uint32_t OpenErrorCode(int err, const std::string& path) {
  switch (err) {
    case ENOENT: return MissingCode(path);
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EEXIST: return ERROR_FILE_EXISTS;
    default: return WinErrorFromErrno(err);
  }
}

// A signal can interrupt an open that waits, so EINTR is retried. The mode matters only with
// O_CREAT.
int OpenFd(const std::string& path, int flags, mode_t mode = 0666) {
  int fd;
  do {
    fd = Sys().open(path.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Closes without touching errno, for failure paths that report an earlier error.
void CloseFd(int fd) {
  if (fd < 0) return;
  const int err = errno;
  Sys().close(fd);
  errno = err;
}

// With a unit of 65536, 1 gives 65536, 65536 stays as it is and 65537 gives 131072; zero stays
// zero.
uint64_t RoundUp(uint64_t n, uint64_t unit) { return (n + unit - 1) / unit * unit; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// File

File::~File() { Close(); }

File::File(File&& other) noexcept : fd_(other.fd_), access_(other.access_), path_(std::move(other.path_)) {
  // Only one object may own the descriptor, otherwise both destructors would close it.
  other.fd_ = -1;
}

File& File::operator=(File&& other) noexcept {
  // Without this test a self-assignment would close the descriptor it is about to keep.
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    access_ = other.access_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

bool File::Open(const UnicodeString& path, FileAccess access, FileShare share,
                FileDisposition disposition) {
  // The old file goes first, so a failed Open leaves the object closed, not on its former file.
  Close();
  const std::string native = ToNativeName(path);
  if (native.empty()) return Fail(ERROR_PATH_NOT_FOUND);
  if (disposition == FileDisposition::TruncateExisting && access == FileAccess::Read)
    return Fail(ERROR_INVALID_PARAMETER);

  // O_NONBLOCK keeps a FIFO from blocking the open; it is cleared again below.
  int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  flags |= access == FileAccess::Read ? O_RDONLY : access == FileAccess::Write ? O_WRONLY : O_RDWR;

  int fd = -1;
  bool existed = false;
  switch (disposition) {
    case FileDisposition::CreateNew:
      fd = OpenFd(native, flags | O_CREAT | O_EXCL);
      break;
    case FileDisposition::CreateAlways:
    case FileDisposition::OpenAlways:
      // Tell "found" from "created" without a race: open, else create exclusively, retry.
      for (int attempt = 0; attempt < 8; ++attempt) {
        // Only this plain open sets existed; a file made by the exclusive create below counts as
        // new and is neither truncated nor reported as existing.
        fd = OpenFd(native, flags);
        if (fd >= 0) {
          existed = true;
          break;
        }
        if (errno != ENOENT) break;
        fd = OpenFd(native, flags | O_CREAT | O_EXCL);
        if (fd >= 0) break;
        // EEXIST means the name appeared after the first open missed it, so the next round tries
        // to open it. The limit of eight ends cases that never settle, such as a dangling symbolic
        // link, which answers ENOENT to the open and EEXIST to the exclusive create each time.
        if (errno != EEXIST) break;
      }
      break;
    case FileDisposition::OpenExisting:
    case FileDisposition::TruncateExisting:
      fd = OpenFd(native, flags);
      break;
  }
  if (fd < 0) {
    // Saved because OpenErrorCode may call stat, which can overwrite errno.
    const int err = errno;
    return FailWith(OpenErrorCode(err, native), err, "open", native);
  }

  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    CloseFd(fd);
    return FailErrno("fstat", native);
  }
  // Linux lets a folder be opened for reading, so the open alone does not refuse one.
  if (S_ISDIR(st.st_mode)) {
    CloseFd(fd);
    return Fail(ERROR_ACCESS_DENIED);
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);

  // Sharing: the lock is taken before anything changes the file, so a refused open leaves it
  // untouched. File systems without flock support open unlocked.
  if (::flock(fd, (share == FileShare::None ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0 &&
      errno == EWOULDBLOCK) {
    CloseFd(fd);
    return FailWith(ERROR_SHARING_VIOLATION, EWOULDBLOCK, "flock", native);
  }

  const bool truncate = (disposition == FileDisposition::CreateAlways && existed) ||
                        disposition == FileDisposition::TruncateExisting;
  // An empty file needs no cut, so CreateAlways with read access succeeds on one. On a file with
  // content, ftruncate refuses the read-only descriptor with EINVAL or EBADF, which is reported as
  // access denied.
  if (truncate && st.st_size != 0 && Sys().ftruncate(fd, 0) != 0) {
    const int err = errno;
    CloseFd(fd);
    return FailWith(err == EINVAL || err == EBADF ? ERROR_ACCESS_DENIED : WinErrorFromErrno(err), err,
                    "ftruncate", native);
  }

  // The members are set only after the last step that can fail, so no error path leaves a
  // half-open object.
  fd_ = fd;
  access_ = access;
  path_ = native;
  const bool reportExisting = existed && (disposition == FileDisposition::CreateAlways ||
                                          disposition == FileDisposition::OpenAlways);
  SetLastError(reportExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return true;
}

bool File::IsRegular() const {
  struct stat st {};
  return fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
}

int64_t File::Size() const {
  if (fd_ < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return -1;
  }
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    FailErrno("fstat", path_);
    return -1;
  }
  return static_cast<int64_t>(st.st_size);
}

// Growth reserves the range from the old end to the new one, then ftruncate sets the size;
// shrinking uses ftruncate alone. Growing from 100 to 250 reserves 150 bytes at offset 100.
bool File::SetSize(int64_t size) {
  if (fd_ < 0) return Fail(ERROR_INVALID_HANDLE);
  if (size < 0) return Fail(ERROR_NEGATIVE_SEEK);
  if (!CanWrite()) return Fail(ERROR_ACCESS_DENIED);
  const int64_t current = Size();
  if (current < 0) return false;
  if (size > current) {
    int r;
    do {
      r = Sys().fallocate(fd_, current, size - current);
    } while (r == EINTR);
    // posix_fallocate returns its error instead of setting errno, hence the tests on r. EOPNOTSUPP
    // and EINVAL can mean that the file system cannot reserve blocks; growth then goes on through
    // ftruncate.
    if (r != 0 && r != EOPNOTSUPP && r != EINVAL) {
      // Whatever part was reserved goes again: a failed growth leaves the size as it was.
      (void)!Sys().ftruncate(fd_, current);
      SetLastErrorFromErrno(r, "posix_fallocate", path_);
      return false;
    }
  }
  if (Sys().ftruncate(fd_, size) != 0) return FailErrno("ftruncate", path_);
  SetLastError(ERROR_SUCCESS);
  return true;
}

// Loops because pread may return less than asked. Reaching the end is a success with a short
// count: in a 10-byte file, 4 bytes asked at offset 8 give done = 2 and true. After an error, done
// still tells how much arrived before it.
bool File::ReadAt(uint64_t offset, void* buffer, uint32_t count, uint32_t& done) const {
  done = 0;
  if (fd_ < 0) return Fail(ERROR_INVALID_HANDLE);
  if (!CanRead()) return Fail(ERROR_ACCESS_DENIED);
  auto* p = static_cast<uint8_t*>(buffer);
  while (done < count) {
    const ssize_t n = Sys().pread(fd_, p + done, count - done, static_cast<int64_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return FailErrno("pread", path_);
    }
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
  }
  SetLastError(ERROR_SUCCESS);
  return true;
}

// When this fails, the first done bytes have already been written and are not taken back.
bool File::WriteAt(uint64_t offset, const void* buffer, uint32_t count, uint32_t& done) {
  done = 0;
  if (fd_ < 0) return Fail(ERROR_INVALID_HANDLE);
  if (!CanWrite()) return Fail(ERROR_ACCESS_DENIED);
  const auto* p = static_cast<const uint8_t*>(buffer);
  while (done < count) {
    const ssize_t n = Sys().pwrite(fd_, p + done, count - done, static_cast<int64_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return FailErrno("pwrite", path_);
    }
    // A write that moves nothing would be asked again for ever: the disk takes no more.
    if (n == 0) return FailWith(ERROR_DISK_FULL, ENOSPC, "pwrite", path_);
    done += static_cast<uint32_t>(n);
  }
  SetLastError(ERROR_SUCCESS);
  return true;
}

bool File::Flush() {
  if (fd_ < 0) return Fail(ERROR_INVALID_HANDLE);
  if (!CanWrite()) return Fail(ERROR_ACCESS_DENIED);
  // fsync answers EINVAL for descriptors that cannot be synced, such as pipes; that counts as
  // success.
  if (Sys().fsync(fd_) != 0 && errno != EINVAL) return FailErrno("fsync", path_);
  return true;
}

bool File::Close() {
  if (fd_ < 0) return true;
  const int fd = fd_;
  // Cleared before the close because Linux releases the descriptor even when close reports an
  // error. A second close could hit a file that has since been given the same number. EINTR counts
  // as closed for the same reason.
  fd_ = -1;
  // Moved out so that the object is already empty while a failure can still name the path.
  const std::string path = std::move(path_);
  path_.clear();
  if (Sys().close(fd) != 0 && errno != EINTR) return FailErrno("close", path);
  return true;
}

// ---------------------------------------------------------------------------------------------
// FileMapping

FileMapping::~FileMapping() { Close(); }

bool FileMapping::Create(const File& file, PageProtection protection, uint64_t maxSize,
                         bool shareHandle) {
  Close();
  if (!file.IsOpen()) return Fail(ERROR_INVALID_HANDLE);
  const bool needWrite = protection == PageProtection::ReadWrite;
  // Read access is needed even for a read-write mapping: its views are always mapped with
  // PROT_READ, which a write-only descriptor does not allow.
  if (!file.CanRead() || (needWrite && !file.CanWrite())) return Fail(ERROR_ACCESS_DENIED);
  const int64_t fileSize = file.Size();
  if (fileSize < 0) return false;

  uint64_t size = maxSize;
  if (size == 0) {
    if (fileSize == 0) return Fail(ERROR_FILE_INVALID);
    size = static_cast<uint64_t>(fileSize);
  } else if (size > static_cast<uint64_t>(fileSize)) {
    if (!needWrite) return Fail(ERROR_NOT_ENOUGH_MEMORY);
    // A writable mapping larger than the file grows the file; the new bytes read as zero.
    if (!const_cast<File&>(file).SetSize(static_cast<int64_t>(size))) return false;
  }

  // A duplicate refers to the same open file, and so to the same flock lock. Closing the File
  // therefore does not end its lock while the mapping still holds the duplicate.
  const int fd = shareHandle ? file.NativeHandle() : Sys().dup(file.NativeHandle());
  if (fd < 0) return FailErrno("fcntl(F_DUPFD_CLOEXEC)", file.Path());
  fd_ = fd;
  ownsFd_ = !shareHandle;
  path_ = file.Path();
  size_ = size;
  protection_ = protection;
  SetLastError(ERROR_SUCCESS);
  return true;
}

// Existing views survive this, since mmap pages and read buffers do not depend on the descriptor.
// A partly filled view can no longer be filled, though. path_ stays for the error message.
bool FileMapping::Close() {
  if (fd_ < 0) return true;
  const int fd = fd_;
  fd_ = -1;
  size_ = 0;
  if (!ownsFd_) return true;
  if (Sys().close(fd) != 0 && errno != EINTR) return FailErrno("close", path_);
  return true;
}

// ---------------------------------------------------------------------------------------------
// MappedView

MappedView::~MappedView() {
  Unmap();
  std::free(buffer_);
}

MappedView::MappedView(MappedView&& other) noexcept
    : data_(other.data_), length_(other.length_), offset_(other.offset_), mapped_(other.mapped_),
      filled_(other.filled_), buffer_(other.buffer_), capacity_(other.capacity_) {
  // Reset leaves buffer_ and capacity_ alone, so they are cleared by hand here; otherwise both
  // objects would free the same buffer.
  other.data_ = nullptr;
  other.buffer_ = nullptr;
  other.capacity_ = 0;
  other.Reset();
}

MappedView& MappedView::operator=(MappedView&& other) noexcept {
  if (this != &other) {
    Unmap();
    std::free(buffer_);
    data_ = other.data_;
    length_ = other.length_;
    offset_ = other.offset_;
    mapped_ = other.mapped_;
    filled_ = other.filled_;
    buffer_ = other.buffer_;
    capacity_ = other.capacity_;
    other.data_ = nullptr;
    other.buffer_ = nullptr;
    other.capacity_ = 0;
    other.Reset();
  }
  return *this;
}

// Forgets the view but keeps the read buffer, so the next Map can use it again without allocating.
void MappedView::Reset() {
  data_ = nullptr;
  length_ = 0;
  offset_ = 0;
  mapped_ = false;
  filled_ = 0;
}

bool MappedView::Map(const FileMapping& mapping, ViewAccess access, uint64_t offset, size_t length,
                     size_t fill) {
  if (!Unmap()) return false;
  if (!mapping.IsOpen()) return Fail(ERROR_INVALID_HANDLE);
  if (offset % AllocationGranularity != 0) return Fail(ERROR_MAPPED_ALIGNMENT);
  const bool write = access == ViewAccess::ReadWrite;
  if (write && mapping.protection_ != PageProtection::ReadWrite) return Fail(ERROR_ACCESS_DENIED);
  // An offset at the end is refused too, so the subtractions below cannot wrap and the range is
  // never empty. With size 100000 and offset 65536, length 0 becomes 34464. Comparing length with
  // the remainder also avoids an overflow in offset + length.
  if (offset >= mapping.size_) return Fail(ERROR_ACCESS_DENIED);
  if (length == 0) length = static_cast<size_t>(mapping.size_ - offset);
  if (length > mapping.size_ - offset) return Fail(ERROR_ACCESS_DENIED);

  if (mapping.protection_ == PageProtection::ReadWrite) {
    // Never map past the current end of the file: touching such pages would fault.
    struct stat st {};
    if (::fstat(mapping.fd_, &st) != 0) return FailErrno("fstat", mapping.path_);
    if (static_cast<uint64_t>(st.st_size) < offset + length) return Fail(ERROR_HANDLE_EOF);
    void* p = Sys().mmap(nullptr, length, PROT_READ | (write ? PROT_WRITE : 0), MAP_SHARED,
                         mapping.fd_, static_cast<int64_t>(offset));
    if (p == MAP_FAILED) return FailErrno("mmap", mapping.path_);
    data_ = static_cast<uint8_t*>(p);
    mapped_ = true;
    length_ = length;
    offset_ = offset;
    SetLastError(ERROR_SUCCESS);
    return true;
  }

  // aligned_alloc wants a size that is a multiple of the alignment: a length of 100000 takes
  // 131072 bytes. The old buffer is freed first, not copied, as its content belongs to an earlier
  // view.
  const size_t need = static_cast<size_t>(RoundUp(length, AllocationGranularity));
  if (need > capacity_) {
    std::free(buffer_);
    buffer_ = static_cast<uint8_t*>(std::aligned_alloc(AllocationGranularity, need));
    capacity_ = buffer_ ? need : 0;
    if (!buffer_) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  // These fields must be set before Fill, which refuses a null data_ and reads by length_, offset_
  // and filled_.
  data_ = buffer_;
  mapped_ = false;
  length_ = length;
  offset_ = offset;
  filled_ = 0;
  if (!Fill(mapping, fill == 0 ? length : fill)) {
    Reset();  // the last error and its cause stay those of the read
    return false;
  }
  SetLastError(ERROR_SUCCESS);
  return true;
}

// Reads on from filled_ to the rounded end, capped at the view's length. In a view of 200000
// bytes, end 70000 reads up to 131072; a later end of 200000 rounds to 262144 and is cut to
// 200000. Bytes read before a failure stay counted, so another call goes on from there.
bool MappedView::Fill(const FileMapping& mapping, size_t end) {
  if (!data_) return Fail(ERROR_INVALID_PARAMETER);
  if (mapped_ || end <= filled_) return true;
  if (!mapping.IsOpen()) return Fail(ERROR_INVALID_HANDLE);
  end = std::min(length_, static_cast<size_t>(RoundUp(end, AllocationGranularity)));
  while (filled_ < end) {
    const ssize_t n = Sys().pread(mapping.fd_, buffer_ + filled_, end - filled_,
                                  static_cast<int64_t>(offset_ + filled_));
    if (n < 0) {
      if (errno == EINTR) continue;
      return FailErrno("pread", mapping.path_);
    }
    if (n == 0) return Fail(ERROR_HANDLE_EOF);  // the file was cut below the mapped size
    filled_ += static_cast<size_t>(n);
  }
  return true;
}

bool MappedView::Unmap() {
  if (!data_) return true;
  // If munmap fails, the fields stay as they were and the view is still held. A buffered view has
  // nothing to release here, as its memory stays for the next Map.
  if (mapped_ && Sys().munmap(data_, length_) != 0) return FailErrno("munmap", {});
  Reset();
  return true;
}

bool MappedView::Flush(size_t offset, size_t length) {
  if (!data_ || offset > length_) return Fail(ERROR_INVALID_PARAMETER);
  // A buffered view comes from a read-only mapping and can't have been asked for write access, so
  // there is nothing to write back.
  if (!mapped_) return true;
  if (length == 0 || length > length_ - offset) length = length_ - offset;
  if (length == 0) return true;
  // msync needs a start on a page boundary, but not an end on one. With 4096-byte pages, offset
  // 5000 moves the start back to 4096 within the view while the end stays, so 904 extra bytes are
  // covered.
  const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const uintptr_t start = reinterpret_cast<uintptr_t>(data_ + offset) / page * page;
  const uintptr_t end = reinterpret_cast<uintptr_t>(data_ + offset + length);
  if (Sys().msync(reinterpret_cast<void*>(start), end - start, MS_SYNC) != 0) return FailErrno("msync", {});
  return true;
}

}  // namespace platform
