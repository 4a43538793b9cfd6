// The per-user single-instance lock: an advisory lock on a file of a private folder, held by
// an open descriptor until the process ends or releases it.
#pragma once
#include <cstdint>
#include "platform/text.h"

namespace platform {

// The folder of the lock file: $ZELKORA_HOME/run when set, else $XDG_RUNTIME_DIR/zelkora, else
// the private temporary folder.
UnicodeString InstanceLockFolder();

enum class InstanceLockResult { Taken, HeldElsewhere, Failed };

// Takes the exclusive lock of `folder`/"instance.lock" without waiting; the folder is made
// private first (refused when another user owns it or others may write). On Taken, `fd` holds
// the open descriptor (close-on-exec). On Failed, `error` holds the system error code.
InstanceLockResult TryTakeInstanceLock(const UnicodeString& folder, int& fd, uint32_t& error);
// Unlocks and closes; -1 does nothing.
void ReleaseInstanceLock(int fd);

}  // namespace platform

namespace platform {
// SIGTERM and SIGINT set a flag instead of ending the process; the main window polls it.
void CatchTerminationSignals();
bool TerminationRequested();
// Forgets a request already seen (tests; a run that declined to close).
void ClearTerminationRequest();
}  // namespace platform

namespace platform {
// The mark a crash of this program leaves for its next start. ArmCrashMark opens (making it,
// mode 0600) the mark file at `path`, answers whether the run before left a mark in it, empties
// it, and has the fatal signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) write the mark into
// it before they end the process as before, with async-signal-safe calls only. A kill from
// outside (SIGKILL, an out-of-memory kill, a power cut) leaves no mark. Arming again takes the
// new file; DisarmCrashMark closes it.
bool ArmCrashMark(const UnicodeString& path);
void DisarmCrashMark();
}  // namespace platform
