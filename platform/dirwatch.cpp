/*
 * Lets a thread wait for name changes in several folders at once, over one inotify descriptor and
 * an eventfd for wake-ups. Open ties a handle to a kernel watch; Wait reads the queued events,
 * turns them into flags on the handles and returns the index of a flagged one. A flag stays up
 * until Rearm clears it, so a Wait without Rearm returns at once again. One mutex guards the flags
 * and maps, and it is not held while Wait sleeps.
 */
#include "platform/dirwatch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>

#include "platform/errors.h"
#include "platform/process_end.h"

namespace platform {

namespace {
// Covers names that come, go or move, and the folder itself; changes to a file's contents raise
// nothing.
constexpr uint32_t kWatchMask =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// 0 is the failure answer of Open and 1 the wake event, so folder handles start at 2.
constexpr DirWatchHub::Handle kWake = 1;

struct Watch {
  int wd = -1;
  DirWatchHub::Kind kind = DirWatchHub::kFileNames;
  bool signalled = false;
  bool dead = false;
};
}  // namespace

struct DirWatchHub::State {
  int ifd = -1;
  int efd = -1;
  uint32_t error = 0;
  mutable std::mutex m;
  bool wake = false;
  Handle next = kWake + 1;
  std::map<Handle, Watch> watches;
  // inotify gives the same descriptor for a folder watched twice, so one wd can serve several
  // handles.
  std::map<int, std::vector<Handle>> byWd;
  uint64_t events = 0, overflows = 0;

  // Reads what the kernel queued and signals the watches it concerns. Holds m.
  void Drain() {
    // Aligned because the bytes are read in place as inotify_event records.
    alignas(struct inotify_event) char buf[16384];
    while (true) {
      ssize_t n = read(ifd, buf, sizeof buf);
      // The descriptor does not block: an empty queue ends the loop here with EAGAIN.
      if (n <= 0) return;
      for (char* p = buf; p < buf + n;) {
        auto* e = reinterpret_cast<struct inotify_event*>(p);
        // A record is followed by e->len bytes of name, so the step varies.
        p += sizeof(struct inotify_event) + e->len;
        ++events;
        // Tested before the lookup, since an overflow event belongs to no watch (its wd is -1).
        if (e->mask & IN_Q_OVERFLOW) {
          // Changes were lost: every folder is to be looked at again.
          ++overflows;
          for (auto& [h, w] : watches) w.signalled = true;
          continue;
        }
        auto it = byWd.find(e->wd);
        if (it == byWd.end()) continue;
        // The kernel has dropped this watch, for example after the folder was deleted. Its handles
        // are signalled once more and marked dead, so that a waiter wakes and Rearm can tell it.
        if (e->mask & IN_IGNORED) {
          for (Handle h : it->second) {
            Watch& w = watches[h];
            w.signalled = true;
            w.dead = true;
            w.wd = -1;
          }
          byWd.erase(it);
          continue;
        }
        bool self = e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT);
        bool isDir = e->mask & IN_ISDIR;
        for (Handle h : it->second) {
          Watch& w = watches[h];
          // A new subfolder carries IN_ISDIR and signals kFolderNames handles only, a new file the
          // other kind; an event of the folder itself signals both.
          if (self || isDir == (w.kind == kFolderNames)) w.signalled = true;
        }
      }
    }
  }
  bool IsSignalled(Handle h) const {
    if (h == kWake) return wake;
    auto it = watches.find(h);
    return it != watches.end() && it->second.signalled;
  }
};

DirWatchHub::DirWatchHub() : s_(std::make_unique<State>()) {
  s_->ifd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (s_->ifd < 0) {
    s_->error = WinErrorFromErrno(errno);
    return;
  }
  s_->efd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (s_->efd < 0) s_->error = WinErrorFromErrno(errno);
}

DirWatchHub::~DirWatchHub() {
  // Closing a watch descriptor waits for the kernel to retire its watches, at times for
  // several milliseconds.
  CloseBesideCloseDown(s_->ifd, s_->efd);
}

bool DirWatchHub::Ok() const { return s_->ifd >= 0 && s_->efd >= 0; }
uint32_t DirWatchHub::Error() const {
  std::lock_guard<std::mutex> l(s_->m);
  return s_->error;
}
DirWatchHub::Handle DirWatchHub::WakeHandle() const { return kWake; }

// The flag is what Wait tests; the write to the eventfd gets a thread out of poll so that it tests
// again.
void DirWatchHub::SetWake() {
  std::lock_guard<std::mutex> l(s_->m);
  s_->wake = true;
  uint64_t one = 1;
  if (s_->efd >= 0) (void)!write(s_->efd, &one, sizeof one);
}

void DirWatchHub::ResetWake() {
  std::lock_guard<std::mutex> l(s_->m);
  s_->wake = false;
  uint64_t v;
  if (s_->efd >= 0) (void)!read(s_->efd, &v, sizeof v);
}

DirWatchHub::Handle DirWatchHub::Open(const UnicodeString& folder, Kind kind, uint32_t& error) {
  error = 0;
  if (!Ok()) {
    error = s_->error ? s_->error : 6;
    return 0;
  }
  std::string path = ToNativeName(folder);
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    error = WinErrorFromErrno(errno);
    return 0;
  }
  if (!S_ISDIR(st.st_mode)) {
    error = 267;  // ERROR_DIRECTORY
    return 0;
  }
  std::lock_guard<std::mutex> l(s_->m);
  // Adding a folder again replaces its mask. Both kinds therefore use the same mask, and Drain
  // sorts the events by kind.
  int wd = inotify_add_watch(s_->ifd, path.c_str(), kWatchMask);
  if (wd < 0) {
    int e = errno;
    // inotify reports ENOSPC when the limit on watches is reached, not for a full disk, so it gets
    // its own code.
    error = e == ENOSPC ? 8 : WinErrorFromErrno(e);
    return 0;
  }
  Handle h = s_->next++;
  s_->watches[h] = Watch{wd, kind, false, false};
  s_->byWd[wd].push_back(h);
  return h;
}

bool DirWatchHub::Rearm(Handle h) {
  std::lock_guard<std::mutex> l(s_->m);
  auto it = s_->watches.find(h);
  if (it == s_->watches.end()) return false;
  // A dead watch keeps its flag, so Wait goes on reporting it until Close.
  if (it->second.dead) return false;
  it->second.signalled = false;
  return true;
}

void DirWatchHub::Close(Handle h) {
  std::lock_guard<std::mutex> l(s_->m);
  auto it = s_->watches.find(h);
  if (it == s_->watches.end()) return;
  // Copied first, because the erase below invalidates the iterator.
  int wd = it->second.wd;
  s_->watches.erase(it);
  if (wd < 0) return;
  auto w = s_->byWd.find(wd);
  if (w == s_->byWd.end()) return;
  std::erase(w->second, h);
  // Other handles may still share the kernel watch, so it goes with the last one.
  if (w->second.empty()) {
    // The kernel watch goes first; its last events find no handle and are passed over.
    inotify_rm_watch(s_->ifd, wd);
    s_->byWd.erase(w);
  }
}

bool DirWatchHub::Signalled(Handle h) const {
  std::lock_guard<std::mutex> l(s_->m);
  return s_->IsSignalled(h);
}

uint64_t DirWatchHub::EventsRead() const {
  std::lock_guard<std::mutex> l(s_->m);
  return s_->events;
}
uint64_t DirWatchHub::Overflows() const {
  std::lock_guard<std::mutex> l(s_->m);
  return s_->overflows;
}

// Returns the lowest signalled index, or 0 once all are signalled with waitAll. A negative timeout
// waits without limit.
uint32_t DirWatchHub::Wait(const Handle* handles, uint32_t count, bool waitAll, int32_t timeoutMs) {
  if (!Ok()) return kWaitFailed;
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  while (true) {
    {
      std::lock_guard<std::mutex> l(s_->m);
      // Reading before testing lets a timeout of 0 still report changes that are already queued.
      s_->Drain();
      if (waitAll) {
        bool all = count > 0;
        for (uint32_t i = 0; i < count && all; ++i) all = s_->IsSignalled(handles[i]);
        if (all) return 0;
      } else {
        for (uint32_t i = 0; i < count; ++i)
          if (s_->IsSignalled(handles[i])) return i;
      }
    }
    int wait = -1;
    if (timeoutMs >= 0) {
      // Worked out anew in each round, since events for other handles also end the poll. Less than
      // 1 ms left is cut to 0 and counts as timed out.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return kWaitTimeout;
      wait = int(left);
    }
    struct pollfd fds[2] = {{s_->efd, POLLIN, 0}, {s_->ifd, POLLIN, 0}};
    int r = poll(fds, 2, wait);
    // A signal (EINTR) is no failure: the loop goes round with the time that is left.
    if (r < 0 && errno != EINTR) {
      std::lock_guard<std::mutex> l(s_->m);
      s_->error = WinErrorFromErrno(errno);
      return kWaitFailed;
    }
    // A wake-up of the event that was reset meanwhile leaves the counter set: drop it so that
    // poll does not spin, unless the event is still set.
    if (r > 0 && (fds[0].revents & POLLIN)) {
      std::lock_guard<std::mutex> l(s_->m);
      if (!s_->wake) {
        uint64_t v;
        (void)!read(s_->efd, &v, sizeof v);
      }
    }
  }
}

}  // namespace platform
