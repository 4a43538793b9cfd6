// Folder creation, file existence, size, permissions, deletion and whole-file copies. Results
// are Windows error codes (0 for success); a failure also sets the thread's last error.
#pragma once
#include <cstdint>
#include "platform/text.h"

namespace platform {

// Creates a folder and its missing parents; 0 when it exists afterwards.
uint32_t ForceFolders(const UnicodeString& path);
bool PathIsFile(const UnicodeString& path);
// True when anything (file, folder, device) exists at the path; a dangling link does not count.
bool PathExists(const UnicodeString& path);
// Size in bytes of what the path names, -1 when it cannot be read.
int64_t PathSize(const UnicodeString& path);
// Deletes a file; 0 on success.
uint32_t RemoveFile(const UnicodeString& path);
// Leaves read and write access to the owner alone (mode 0600).
uint32_t SetOwnerOnlyAccess(const UnicodeString& path);

// Copies the file `from` over `to` durably: into "<to>.part" beside the target (mode 0600), the
// copy synced, renamed over the target, then the folder synced. After a crash or power loss the
// target holds its old bytes or the new ones, never a mix or an empty file. On failure the
// temporary file is removed and the target is left as it was.
uint32_t CopyFileOver(const UnicodeString& from, const UnicodeString& to);

}  // namespace platform
