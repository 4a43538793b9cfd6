// Waitable directory-change notifications on one inotify descriptor, with a wake event of its
// own, so that one thread can wait on the wake event and many watched folders at once.
//
// A handle is a number that is never reused within a hub (0 is none). A watch is signalled
// when a name of its kind (folders, or anything else) is created, deleted or moved in or out of
// its folder, when the folder itself goes (deleted, moved, unmounted: the watch is then dead
// and stays signalled), and when the kernel's queue overflowed (every watch). It stays
// signalled until re-armed, so no change between a signal and the re-arm is lost: the owner
// re-arms before it looks at the folder again.
//
// Every operation may be called from any thread; Wait is meant for one thread at a time.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>
#include "platform/text.h"

namespace platform {

class DirWatchHub {
 public:
  using Handle = uint64_t;
  static constexpr uint32_t kWaitTimeout = 0x102;
  static constexpr uint32_t kWaitFailed = 0xFFFFFFFFu;
  enum Kind : int32_t { kFileNames = 0, kFolderNames = 1 };

  DirWatchHub();
  ~DirWatchHub();
  DirWatchHub(const DirWatchHub&) = delete;
  DirWatchHub& operator=(const DirWatchHub&) = delete;
  // The descriptors could be made; otherwise Error() holds the system error code.
  bool Ok() const;
  uint32_t Error() const;

  // The hub's manual-reset wake event.
  Handle WakeHandle() const;
  void SetWake();
  void ResetWake();

  // Starts watching a folder for names of one kind. 0 on failure, with the Windows error code
  // in `error` (2/3 missing, 5 no access, 267 not a folder, 8 no more watches).
  Handle Open(const UnicodeString& folder, Kind kind, uint32_t& error);
  // Clears the signal; false for a handle that is closed or whose folder is gone.
  bool Rearm(Handle h);
  // Stops watching (the kernel watch goes when its last handle does). Unknown handles are
  // ignored. Safe while another thread waits on the handle: it simply never signals.
  void Close(Handle h);
  // Signalled now (unknown handles are not).
  bool Signalled(Handle h) const;

  // Waits until one of the handles is signalled (any: the lowest index; all: every one, giving
  // 0), or `timeoutMs` passes (-1 waits without limit). Returns the index, kWaitTimeout, or
  // kWaitFailed (and the system error in Error()).
  uint32_t Wait(const Handle* handles, uint32_t count, bool waitAll, int32_t timeoutMs);

  // Changes read from the kernel so far, and queue overflows seen (tests and logs).
  uint64_t EventsRead() const;
  uint64_t Overflows() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace platform
