// The desktop's trash (the freedesktop Trash layout, version 1.0) for files and links. Folders are not
// trashed: callers trash a folder's files and remove the emptied folder.
//  - the home trash ($XDG_DATA_HOME/Trash) for files on its file system;
//  - else the file system's own: $topdir/.Trash/$uid when $topdir/.Trash is a real folder with
//    the sticky bit, else $topdir/.Trash-$uid (made 0700, refused when it is not the user's).
// The info file is created first (O_EXCL, under a free name) and written, then the file is
// renamed into files/ without replacing; a failed rename removes the info file. A file is never
// copied across file systems and never deleted instead.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include "platform/text.h"

namespace platform {

// The home trash folder ("" when neither XDG_DATA_HOME nor HOME is set).
UnicodeString HomeTrashFolder();

// Trashes the entry at `path` (a file or a link, not followed). 0, or the Windows code of the
// failure (ERROR_DIRECTORY for a folder); `trashedAs`, when given, receives the path it got in
// the trash's files/ folder.
uint32_t TrashPath(const UnicodeString& path, UnicodeString* trashedAs = nullptr);

// The same for the entry `name` of the open folder `folderFd`, whose own path is `folderPath`.
uint32_t TrashAt(int folderFd, const std::string& folderPath, const std::string& name,
                 std::string* trashedAs = nullptr);

class SyncSet;

// Trashes many entries: the trash folders found are kept for the next entries of the same file
// system, and nothing is synced per entry; the file systems written to are noted in `written`
// for one sync when the batch is done. Threads: one at a time.
class TrashBatch {
 public:
  explicit TrashBatch(SyncSet& written);
  ~TrashBatch();
  TrashBatch(const TrashBatch&) = delete;
  TrashBatch& operator=(const TrashBatch&) = delete;
  // As TrashPath.
  uint32_t Trash(const UnicodeString& path, UnicodeString* trashedAs = nullptr);

 private:
  struct Place;
  SyncSet& written_;
  std::vector<std::unique_ptr<Place>> places_;
};

}  // namespace platform
