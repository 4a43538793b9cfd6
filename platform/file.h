// Files, file mappings and views, with the outcomes and error codes of the Windows calls they
// stand in for. Every failing call returns false (or -1) and sets the thread's last error
// (platform/errors.h); successful opens set it too, as CreateFile does.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include "platform/text.h"

namespace platform {

// Views start at multiples of this, whatever the page size of the machine.
constexpr uint32_t AllocationGranularity = 65536;

enum class FileAccess { Read, Write, ReadWrite };

// Sharing allowed to other opens. An open that shares nothing holds an exclusive advisory lock
// on the file; any other open holds a shared one. A conflicting open fails with
// ERROR_SHARING_VIOLATION. Locks are per open: two opens in one process conflict too.
enum class FileShare { None, Read, ReadWrite };

enum class FileDisposition {
  CreateNew,         // fails with ERROR_FILE_EXISTS when present
  CreateAlways,      // truncates when present (last error ERROR_ALREADY_EXISTS)
  OpenExisting,      // fails with ERROR_FILE_NOT_FOUND when missing
  OpenAlways,        // creates when missing; last error ERROR_ALREADY_EXISTS when present
  TruncateExisting,  // needs write access; fails when missing
};

// Threads: one at a time per object; ReadAt and WriteAt of different objects, or of one
// object from several threads at distinct offsets, are safe (positional calls, no shared state).
class File {
 public:
  File() = default;
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;

  // Opens `path` (a regular file; folders are refused with ERROR_ACCESS_DENIED). On success the
  // last error is ERROR_ALREADY_EXISTS when CreateAlways/OpenAlways found the file, else 0.
  bool Open(const UnicodeString& path, FileAccess access, FileShare share, FileDisposition disposition);
  bool IsOpen() const { return fd_ >= 0; }
  bool CanRead() const { return fd_ >= 0 && access_ != FileAccess::Write; }
  bool CanWrite() const { return fd_ >= 0 && access_ != FileAccess::Read; }

  // Current size in bytes, -1 on failure.
  int64_t Size() const;
  // True for a regular file (not a FIFO, socket or device).
  bool IsRegular() const;
  // Sets the end of the file. Growth reserves the disk blocks now, so a full disk fails here
  // with ERROR_DISK_FULL (the size is left unchanged), never later through a mapped view.
  bool SetSize(int64_t size);
  // Positional reads and writes; `done` receives the bytes moved (0 at or past the end on read).
  bool ReadAt(uint64_t offset, void* buffer, uint32_t count, uint32_t& done) const;
  bool WriteAt(uint64_t offset, const void* buffer, uint32_t count, uint32_t& done);
  // Writes the file's data to the disk.
  bool Flush();
  // Closes the file; true when nothing was open.
  bool Close();

  int NativeHandle() const { return fd_; }
  // The path given to Open, as the system spells it (UTF-8); empty when nothing is open.
  const std::string& Path() const { return path_; }

 private:
  int fd_ = -1;
  FileAccess access_ = FileAccess::Read;
  std::string path_;
};

enum class PageProtection { ReadOnly, ReadWrite };
enum class ViewAccess { Read, ReadWrite };

class MappedView;

// The mapped part of one file, from which views are taken. It keeps its own reference to the
// file, so the File may be closed while the mapping lives.
//  - ReadWrite mappings are backed by the file's pages (mmap): views see each other's writes.
//  - ReadOnly mappings fill each view by reading the file into a buffer, so that a file cut
//    short by someone else gives a clean error instead of a fault.
// Threads: set up and closed by one thread; views may be taken from it on any thread.
class FileMapping {
 public:
  FileMapping() = default;
  ~FileMapping();
  FileMapping(const FileMapping&) = delete;
  FileMapping& operator=(const FileMapping&) = delete;

  // Maps the first `maxSize` bytes (0 = the whole file). ReadWrite needs a read-write file and
  // grows the file when `maxSize` passes its end; ReadOnly needs read access and refuses a size
  // past the end (ERROR_NOT_ENOUGH_MEMORY). An empty file with `maxSize` 0 fails with
  // ERROR_FILE_INVALID. With `shareHandle` the mapping reads through the file's own descriptor
  // instead of a duplicate: the file must then stay open until the mapping is closed.
  bool Create(const File& file, PageProtection protection, uint64_t maxSize,
              bool shareHandle = false);
  bool Close();
  bool IsOpen() const { return fd_ >= 0; }
  uint64_t Size() const { return size_; }
  PageProtection Protection() const { return protection_; }

 private:
  friend class MappedView;
  int fd_ = -1;
  bool ownsFd_ = true;
  std::string path_;  // for the causes of failures
  uint64_t size_ = 0;
  PageProtection protection_ = PageProtection::ReadOnly;
};

// One view of a mapping. The view stays valid after its mapping is closed.
// Threads: one at a time per view; the bytes of a read-write view are shared with every other
// view of the same file, with no lock of their own.
class MappedView {
 public:
  MappedView() = default;
  ~MappedView();
  MappedView(const MappedView&) = delete;
  MappedView& operator=(const MappedView&) = delete;
  MappedView(MappedView&& other) noexcept;
  MappedView& operator=(MappedView&& other) noexcept;

  // Maps `length` bytes (0 = up to the end of the mapping) from `offset`, replacing any view
  // this object held. Fails with ERROR_MAPPED_ALIGNMENT for an offset that is not a multiple
  // of AllocationGranularity, ERROR_ACCESS_DENIED for a range past the mapping or write access
  // to a read-only mapping, ERROR_HANDLE_EOF when the file was cut below the range.
  //
  // A view of a ReadOnly mapping may be filled only in part: with `fill` non-zero, only the
  // first `fill` bytes (rounded up to the granularity) are read now, and Fill reads more on
  // demand. Views of ReadWrite mappings are always whole.
  bool Map(const FileMapping& mapping, ViewAccess access, uint64_t offset, size_t length,
           size_t fill = 0);
  // Makes the first `end` bytes of the view valid, reading what is missing from `mapping`
  // (the one the view was mapped from). ERROR_HANDLE_EOF when the file was cut below them.
  bool Fill(const FileMapping& mapping, size_t end);
  // Bytes valid now.
  size_t Filled() const { return mapped_ ? length_ : filled_; }
  // Releases the view; true when none was held.
  bool Unmap();
  // Writes `length` bytes (0 = all) of the view from `offset` within it back to the file.
  bool Flush(size_t offset = 0, size_t length = 0);

  bool IsMapped() const { return data_ != nullptr; }
  uint8_t* Data() const { return data_; }
  size_t Length() const { return length_; }
  uint64_t Offset() const { return offset_; }

 private:
  void Reset();
  uint8_t* data_ = nullptr;
  size_t length_ = 0;
  uint64_t offset_ = 0;
  bool mapped_ = false;  // data_ comes from mmap, else from buffer_
  size_t filled_ = 0;    // bytes of buffer_ read so far
  uint8_t* buffer_ = nullptr;  // granule-aligned read buffer, kept across maps
  size_t capacity_ = 0;
};

}  // namespace platform
