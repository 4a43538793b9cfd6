// Network places read through the mounts the user already has: a share "//srv/share/..." and
// the local path of its gvfs or cifs mount, both ways, on whole path components. Server and
// share names compare without regard to case (as the file servers treat them); the rest of
// the path is kept exactly. Any thread.
#pragma once
#include "platform/text.h"

namespace platform {
struct MountTable;
}

// "//srv/share/rest" -> "<mount>/rest"; "" when the share is not mounted or the path is not a
// share path.
UnicodeString ShareToLocalPath(const UnicodeString& networkPath);
UnicodeString ShareToLocalPath(const platform::MountTable& table, const UnicodeString& networkPath);
// The other way: "<mount>/rest" -> "//srv/share/rest"; "" when the path lies on no share mount.
UnicodeString LocalToSharePath(const UnicodeString& localPath);
UnicodeString LocalToSharePath(const platform::MountTable& table, const UnicodeString& localPath);
// A path of the "//server..." form.
bool IsNetworkPlacePath(const UnicodeString& path);
// The warning text for a checked share that is not mounted: names it and says how to mount it.
UnicodeString UnmountedShareText(const UnicodeString& networkPath);
