// Folder creation, file existence and deletion. Results are Windows error codes (0 for success).
#pragma once
#include <cstdint>
#include "platform/text.h"

namespace platform {

// Creates a folder and its missing parents; 0 when it exists afterwards.
uint32_t ForceFolders(const UnicodeString& path);
bool PathIsFile(const UnicodeString& path);
// Deletes a file; 0 on success.
uint32_t RemoveFile(const UnicodeString& path);

}  // namespace platform
