// Read (or read-write) access to one file through a mapping and a single sliding view whose
// start is aligned to the allocation granularity.
#pragma once
#include <cstdint>
#include "platform/file.h"
#include "platform/text.h"

struct TMappedRange {
  uint8_t* Data = nullptr;  // null when the range is empty
  uint64_t Length = 0;
  bool Remapped = false;    // a new view was mapped for this request
};

// Threads: one at a time per object (each hasher thread opens its own).
class TMemoryMappedFile {
 public:
  TMemoryMappedFile();
  ~TMemoryMappedFile();
  TMemoryMappedFile(const TMemoryMappedFile&) = delete;
  TMemoryMappedFile& operator=(const TMemoryMappedFile&) = delete;

  // Opens the file and its mapping (no view yet). `sizeLimit` 0 maps the whole file;
  // `windowGranules` 0 makes one view hold the whole mapped part, any other count gives
  // windows of at least two granules. Raises ExceptionEx on failure, leaving the object closed.
  void Open(const UnicodeString& fileName, platform::FileAccess desiredAccess,
            platform::FileShare shareMode, platform::FileDisposition creationDisposition,
            platform::PageProtection pageProtection, platform::ViewAccess viewAccess,
            uint64_t sizeLimit, int32_t windowGranules);
  // Bytes from `offset`: up to `length` (0 = one window), fewer when the view or the mapped
  // part ends first; an empty range at or past the end. The pointer stays valid until the next
  // call that remaps, Close or destruction. Raises ExceptionEx on failure.
  TMappedRange Map(uint64_t offset, uint64_t length);
  // The aligned offset from which one window reaches the end of the mapped part.
  uint64_t LastWindowOffset() const;
  // Granules needed to hold `bytes`, rounded up.
  uint32_t GranulesOf(uint64_t bytes) const;
  void Close();
  void Release() { Close(); }

  const UnicodeString& FileName() const { return fileName_; }
  bool Opened() const { return opened_; }
  int64_t FileSize() const { return fileSize_; }
  int64_t MappedSize() const { return mappedSize_; }
  uint32_t WindowSize() const { return windowSize_; }
  uint32_t Granularity() const { return granularity_; }
  uint64_t ViewOffset() const { return viewOffset_; }
  uint32_t ViewLength() const { return viewLength_; }

 protected:
  platform::File file_;
  platform::FileMapping mapping_;
  uint64_t viewOffset_ = 0;
  uint32_t viewLength_ = 0;
  platform::MappedView view_;
  platform::ViewAccess viewAccess_ = platform::ViewAccess::Read;
  uint32_t windowSize_ = 0;
  uint32_t granularity_;
  UnicodeString fileName_;
  int64_t mappedSize_ = 0;
  bool opened_ = false;
  int64_t fileSize_ = 0;
};
