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
// Readable (an eventfd) once a termination signal arrived, so that an event loop wakes for it;
// -1 before CatchTerminationSignals.
int TerminationWakeFd();
}  // namespace platform
