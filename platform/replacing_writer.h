// A file written whole in place of another: the bytes go to a new hidden file in the
// destination's folder (created exclusively, mode 0600 while it is written), every write is
// checked, and only a complete file is synced, given the mode the umask allows and renamed over
// the destination, after which the folder is synced. On any failure the temporary file is
// removed and an existing destination keeps its bytes. A destination that is a symbolic link
// stays one: the file it names (after every link) is replaced in its own folder; a link that
// names nothing fails.
// Threads: one object belongs to one thread.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/text.h"
#include "platform/time.h"

namespace platform {

class ReplacingFileWriter {
 public:
  ReplacingFileWriter() = default;
  ~ReplacingFileWriter();  // aborts an unfinished file
  ReplacingFileWriter(const ReplacingFileWriter&) = delete;
  ReplacingFileWriter& operator=(const ReplacingFileWriter&) = delete;

  // 0, or the Windows error code (also the last error): ERROR_PATH_NOT_FOUND for a missing
  // folder, ERROR_ACCESS_DENIED for no rights or a destination that is a folder.
  uint32_t Begin(const UnicodeString& path);
  // Buffered; the first failure is kept and later writes do nothing.
  void Write(std::string_view bytes);
  // Publishes the file; 0 or the first failure's code (the temporary file is then gone).
  uint32_t Commit();
  // Removes the temporary file.
  void Abort();
  uint32_t Error() const { return error_; }
  // The system's errno behind Error() (0 when none); its text by platform::ErrnoMessage.
  int Errno() const { return errno_; }
  // What the system said when Begin failed, with the call and the path ("" when it did not).
  const UnicodeString& Cause() const { return cause_; }

 private:
  void Flush();
  void Fail(int err);

  int dir_ = -1;
  int fd_ = -1;
  std::string temp_, leaf_, native_;
  std::string buffer_;
  uint32_t error_ = 0;
  int errno_ = 0;
  UnicodeString cause_;
};

// Creation (birth, else change), last-access and last-write times of what the path names, links
// followed, read without opening the file (a FIFO never blocks). False when it cannot be read.
bool QueryFileTimes(const UnicodeString& path, FILETIME& creation, FILETIME& access, FILETIME& write);

}  // namespace platform
