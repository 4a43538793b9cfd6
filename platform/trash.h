// The desktop's trash (the freedesktop Trash layout, version 1.0) for files and links. Folders are not
// trashed: callers trash a folder's files and remove the emptied folder.
//  - the home trash ($XDG_DATA_HOME/Trash) for files on its file system;
//  - else the file system's own: $topdir/.Trash/$uid when $topdir/.Trash is a real folder with
//    the sticky bit, else $topdir/.Trash-$uid (made 0700, refused when it is not the user's).
// The info file is written first (under a free name, synced), then the file is renamed into
// files/ without replacing; a failed rename removes the info file. A file is never copied
// across file systems and never deleted instead.
#pragma once
#include <cstdint>
#include <string>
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

}  // namespace platform
