// Zip archives through libzip.
#pragma once
#include <cstdint>
#include "platform/text.h"

namespace platform {

// Creates `archivePath` anew (replacing any file of that name) holding one entry `entryName`
// with the content of `filePath`, compressed with Deflate. The archive is written beside the
// target as "<archive>.part" and put in place durably (platform/fsutil.h). 0 on success, else
// a Windows error code; on failure no partial archive is left behind and a file that was at
// `archivePath` stays as it was.
uint32_t ZipSingleFile(const UnicodeString& archivePath, const UnicodeString& filePath,
                       const UnicodeString& entryName);
// The same, keeping the entries of an archive already at `archivePath` (an entry of the same
// name is replaced); a missing archive is made.
uint32_t ZipAddFile(const UnicodeString& archivePath, const UnicodeString& filePath, const UnicodeString& entryName);

}  // namespace platform
