// The taskbar entry of the program on the desktop's dock or panel: a progress bar shown on the
// program's launcher icon (the com.canonical.Unity.LauncherEntry signal on the session bus).
#pragma once
#include <string>

namespace platform {

// The desktop file the entry names ("application://zelkora.desktop").
constexpr const char* kLauncherAppUri = "application://zelkora.desktop";

// True when a session bus can be reached; without one every update is dropped.
bool LauncherEntryAvailable();
// Sends "progress" (0 to 1) and "progress-visible"; false when nothing was sent.
bool SendLauncherEntry(double progress, bool visible);

}  // namespace platform
