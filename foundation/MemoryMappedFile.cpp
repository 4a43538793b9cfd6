/*
 * Opens a file, creates a mapping over all or the first part of it, and moves one view along that
 * mapping as ranges are requested. Open fixes the mapped size and the window size; Map then either
 * serves a request from the current view or replaces the view with one that starts at a granule
 * boundary. A failure in either releases everything before the exception leaves. Open must succeed
 * before Map is used.
 */
#include "foundation/MemoryMappedFile.h"

#include <algorithm>
#include "foundation/ExceptionEx.h"
#include "foundation/Logs.h"
#include "platform/errors.h"

namespace {
// The largest window a 32-bit view length can describe, in whole granules.
constexpr uint64_t MaxWindow = 0xFFFFFFFFull / platform::AllocationGranularity *
                               platform::AllocationGranularity;
}  // namespace

TMemoryMappedFile::TMemoryMappedFile() : granularity_(platform::AllocationGranularity) {}

TMemoryMappedFile::~TMemoryMappedFile() { Close(); }

void TMemoryMappedFile::Open(const UnicodeString& fileName, platform::FileAccess desiredAccess,
                             platform::FileShare shareMode,
                             platform::FileDisposition creationDisposition,
                             platform::PageProtection pageProtection,
                             platform::ViewAccess viewAccess, uint64_t sizeLimit,
                             int32_t windowGranules) {
  viewAccess_ = viewAccess;
  fileName_ = fileName;

  if (!file_.Open(fileName, desiredAccess, shareMode, creationDisposition)) {
    // The error code is read at once, since later system calls may replace it. The other failure
    // paths also read it before Release.
    const int32_t code = static_cast<int32_t>(platform::GetLastError());
    throw ExceptionEx(ZSRC, u"Open", u"CreateFile failed!", LOG_ERROR, fileName_, code);
  }

  fileSize_ = file_.Size();
  if (fileSize_ < 0) {
    const int32_t code = static_cast<int32_t>(platform::GetLastError());
    fileSize_ = 0;
    Release();
    throw ExceptionEx(ZSRC, u"Open", u"CreateFileMapping error", LOG_ERROR, fileName_, code);
  }
  mappedSize_ = fileSize_;
  // A limit at or above the file size has no effect, so the mapped part never exceeds the file.
  if (sizeLimit != 0 && sizeLimit < static_cast<uint64_t>(fileSize_))
    mappedSize_ = static_cast<int64_t>(sizeLimit);

  const uint64_t g = granularity_;
  if (windowGranules != 0) {
    // A start offset can lie up to one byte short of a granule into the view. With two granules,
    // more than one full granule still follows it. Negative counts also end up as 2.
    const uint64_t granules = std::max<int64_t>(2, windowGranules);
    windowSize_ = static_cast<uint32_t>(std::min(granules * g, MaxWindow));
  } else {
    // Rounds up to whole granules: with granules of 65536, a mapped part of 70000 bytes gives a
    // window of 131072.
    const uint64_t whole = (static_cast<uint64_t>(mappedSize_) + g - 1) / g * g;
    windowSize_ = static_cast<uint32_t>(std::min(whole, MaxWindow));
  }

  // The mapping covers only the mapped part and never grows the file. An empty file (or an
  // empty mapped part) cannot be mapped. The mapping shares the file's descriptor: Close
  // closes the mapping first.
  if (mappedSize_ == 0 ||
      !mapping_.Create(file_, pageProtection, static_cast<uint64_t>(mappedSize_), true)) {
    // For an empty part no system call has failed, so there is no last error to read and a fixed
    // code is used.
    const int32_t code = static_cast<int32_t>(
        mappedSize_ == 0 ? platform::ERROR_FILE_INVALID : platform::GetLastError());
    Release();
    throw ExceptionEx(ZSRC, u"Open", u"CreateFileMapping error", LOG_ERROR, fileName_, code);
  }
  opened_ = true;
}

// Callers must use the returned Length, which can be shorter than asked, and go on from there with
// another call.
TMappedRange TMemoryMappedFile::Map(uint64_t offset, uint64_t length) {
  TMappedRange r;
  const uint64_t mapped = static_cast<uint64_t>(mappedSize_);
  if (offset >= mapped) return r;

  uint64_t wanted = length != 0 ? length : windowSize_;
  // Comparing with the remainder avoids offset + length, which could overflow for a huge length.
  if (wanted > mapped - offset) wanted = mapped - offset;

  if (view_.IsMapped()) {
    // The view is reused only if the whole request fits. A request that starts inside it but runs
    // past its end maps a new view.
    if (wanted != 0 && viewOffset_ <= offset && offset + wanted <= viewOffset_ + viewLength_) {
      // A read-only view is read from the file only as far as requests reach.
      if (!view_.Fill(mapping_, static_cast<size_t>(offset - viewOffset_ + wanted))) {
        const int32_t code = static_cast<int32_t>(platform::GetLastError());
        Release();
        throw ExceptionEx(ZSRC, u"Map", u"MapViewOfFile failed!!", LOG_ERROR, fileName_, code);
      }
      r.Data = view_.Data() + (offset - viewOffset_);
      r.Length = wanted;
      r.Remapped = false;
      return r;
    }
    if (!view_.Unmap()) {
      const uint32_t err = platform::GetLastError();
      Release();
      throw ExceptionEx(ZSRC, u"Map", u"UnmapViewOfFile failed!!", LOG_ERROR,
                        FormatA("%i", static_cast<int>(err)), -1);
    }
  }

  r.Remapped = true;
  // With granules of 65536 and a window of 131072, offset 70000 gives shift 4464 and a view from
  // 65536. In a large enough file at most 126608 bytes can then be returned.
  const uint64_t shift = offset % granularity_;
  viewOffset_ = offset - shift;
  viewLength_ = static_cast<uint32_t>(std::min<uint64_t>(windowSize_, mapped - viewOffset_));

  // The view always reaches past the shift, because offset lies below the mapped size and the
  // window holds at least one granule. The result therefore has at least one byte.
  const uint64_t lengthOut = std::min<uint64_t>(wanted, viewLength_ - shift);
  if (!view_.Map(mapping_, viewAccess_, viewOffset_, viewLength_,
                 static_cast<size_t>(shift + lengthOut))) {
    const int32_t code = static_cast<int32_t>(platform::GetLastError());
    Release();
    throw ExceptionEx(ZSRC, u"Map", u"MapViewOfFile failed!!", LOG_ERROR, fileName_, code);
  }

  r.Data = view_.Data() + shift;
  r.Length = lengthOut;
  return r;
}

uint64_t TMemoryMappedFile::LastWindowOffset() const {
  const uint64_t mapped = static_cast<uint64_t>(mappedSize_);
  if (windowSize_ >= mapped) return 0;
  const uint64_t g = granularity_;
  // Rounds up, because rounding down could leave the tail outside the window. With granules of
  // 65536, a window of 131072 and 300000 mapped bytes, 168928 becomes 196608, and the window from
  // there covers the end.
  return (mapped - windowSize_ + g - 1) / g * g;
}

uint32_t TMemoryMappedFile::GranulesOf(uint64_t bytes) const {
  return static_cast<uint32_t>((bytes + granularity_ - 1) / granularity_);
}

// Releases in the reverse order of Open: view, mapping, file. The sizes and the file name keep
// their last values, so Opened is what tells whether the object can be used.
void TMemoryMappedFile::Close() {
  view_.Unmap();
  mapping_.Close();
  file_.Close();
  viewLength_ = 0;
  opened_ = false;
}
