// Minimal whole-file and append-only file access for the log and the byte buffer.
// Results are Windows system error codes (0 for success).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>
#include "platform/text.h"

namespace platform {

// A file created anew for writing (others may read it), written with one call per block.
class TAppendFile {
 public:
  TAppendFile() = default;
  ~TAppendFile();
  TAppendFile(const TAppendFile&) = delete;
  TAppendFile& operator=(const TAppendFile&) = delete;

  // Creates (or truncates) the file; false with the error code on failure.
  bool Create(const UnicodeString& path, uint32_t& error);
  // Opens or creates the file and positions at its end; `wasEmpty` tells whether it held nothing.
  bool OpenAppend(const UnicodeString& path, uint32_t& error, bool& wasEmpty);
  // Writes all bytes; false when the write failed (partial writes are retried).
  bool Write(const void* data, size_t size);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Reads a whole file. An empty file is refused with ERROR_FILE_INVALID, as a mapping would be.
uint32_t ReadWholeFile(const UnicodeString& path, std::vector<uint8_t>& out);
// Creates the file anew with the bytes.
uint32_t WriteWholeFile(const UnicodeString& path, const void* data, size_t size);
// Creates a folder and its missing parents; 0 when it exists afterwards.
uint32_t ForceFolders(const UnicodeString& path);
bool PathIsFile(const UnicodeString& path);
// Deletes a file; 0 on success.
uint32_t RemoveFile(const UnicodeString& path);

}  // namespace platform
