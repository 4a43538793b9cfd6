/*
 * Keeps a parsed snapshot of the kernel's mount list and answers which mount holds a path. Mounts
 * and RefreshMounts work on one locked state: they poll an open descriptor for changes, read the
 * file when needed and hand out a shared, constant table. A re-read publishes a new table instead
 * of editing the old one, so callers can go on using the one they hold. Lookups walk an index
 * sorted by mount-point length, which makes the first hit the most specific mount.
 */
#include "platform/mounts.h"

#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include "platform/syscalls.h"
#include "platform/sysinfo.h"

namespace platform {

namespace {

// Splits at blanks; mountinfo separates its fields by single spaces.
std::vector<std::string_view> Fields(std::string_view line) {
  // The views point into the line, so they must not outlive its text. Runs of blanks give no empty
  // fields.
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    if (i >= line.size()) break;
    size_t j = line.find(' ', i);
    if (j == std::string_view::npos) j = line.size();
    out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

// "\040" and the other three-digit octal escapes of the kernel's mount texts.
std::string Unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size()) {
      const char a = s[i + 1], b = s[i + 2], c = s[i + 3];
      // A first digit of at most 3 keeps the value within one byte. "\040" gives 0*64 + 4*8 + 0 =
      // 32, a space; anything that does not match is copied as it stands.
      if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
        out.push_back(char((a - '0') * 64 + (b - '0') * 8 + (c - '0')));
        i += 3;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

bool ParseInt(std::string_view s, int64_t& out) {
  // Eighteen digits stay below the int64_t limit, so the loop below cannot overflow.
  if (s.empty() || s.size() > 18) return false;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

bool ParseLine(std::string_view line, MountEntry& e) {
  const auto f = Fields(line);
  // id parent maj:min root point options [optional...] - type source superoptions
  if (f.size() < 10) return false;
  // The number of optional fields varies, so the separator is searched for from the seventh field
  // on. Without one, dash ends at f.size() and the next check rejects the line.
  size_t dash = 6;
  while (dash < f.size() && f[dash] != "-") ++dash;
  if (dash + 3 > f.size()) return false;
  int64_t id, parent, major, minor;
  const size_t colon = f[2].find(':');
  if (!ParseInt(f[0], id) || !ParseInt(f[1], parent) || colon == std::string_view::npos ||
      !ParseInt(f[2].substr(0, colon), major) || !ParseInt(f[2].substr(colon + 1), minor))
    return false;
  // The entry is filled only after the last check, so a rejected line leaves it untouched.
  const std::string point = Unescape(f[4]);
  if (point.empty() || point[0] != '/') return false;
  e.Id = int32_t(id);
  e.ParentId = int32_t(parent);
  e.Major = uint32_t(major);
  e.Minor = uint32_t(minor);
  e.Root = Unescape(f[3]);
  e.MountPoint = FromNativeName(point);
  e.Options = std::string(f[5]);
  e.FsType = Unescape(f[dash + 1]);
  e.Source = FromNativeName(Unescape(f[dash + 2]));
  e.SuperOptions = dash + 3 < f.size() ? std::string(f[dash + 3]) : std::string();
  return true;
}

// The state shared by all callers; its fields are read and written with the lock held.
struct State {
  std::mutex lock;
  std::shared_ptr<const MountTable> table;
  uint64_t generation = 0;
  int pollFd = -1;        // /proc/self/mountinfo, polled for changes
  int64_t lastPollNs = 0;  // monotonic time of the last poll
};

// The kernel is asked at most once per this interval; lookups in between share its answer.
constexpr int64_t kPollIntervalNs = 1000000;

int64_t MonotonicNs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

State& TheState() {
  static State* s = new State;  // lives to the end of the process, for late callers
  return *s;
}

constexpr const char* kMountInfo = "/proc/self/mountinfo";

// Under the state lock.
void ReadTable(State& s) {
  std::string text;
  const bool ok = ReadSystemFile(kMountInfo, text);
  auto parsed = ParseMountInfo(text);
  // The parser returns a constant table, so it is copied to set Readable and Generation before it
  // is published. A failed read also publishes a table, with Readable false.
  auto t = std::make_shared<MountTable>(*parsed);
  t->Readable = ok;
  t->Generation = ++s.generation;
  s.table = std::move(t);
}

// Under the state lock: true when the kernel reported a change since the last poll.
bool Changed(State& s) {
  if (s.pollFd < 0) return false;
  // The kernel flags a mount change on this file as POLLPRI with POLLERR. The zero timeout makes
  // this a query that does not wait.
  pollfd p{s.pollFd, POLLPRI, 0};
  int r;
  do {
    r = ::poll(&p, 1, 0);
  } while (r < 0 && errno == EINTR);
  return r > 0 && (p.revents & (POLLPRI | POLLERR)) != 0;
}

}  // namespace

bool MountEntry::ReadOnly() const {
  size_t i = 0;
  while (i <= Options.size()) {
    size_t j = Options.find(',', i);
    if (j == std::string::npos) j = Options.size();
    // Compares whole items, so "errors=remount-ro" does not count as "ro".
    if (Options.compare(i, j - i, "ro") == 0) return true;
    i = j + 1;
  }
  return false;
}

bool MountEntry::IsNetwork() const {
  return FsType == "cifs" || FsType == "smb3" || FsType == "nfs" || FsType == "nfs4" ||
         FsType == "fuse.sshfs" || FsType == "fuse.gvfsd-fuse";
}

bool PathWithin(std::u16string_view path, std::u16string_view base) {
  if (base.empty() || path.size() < base.size() || path.compare(0, base.size(), base) != 0) return false;
  // After the text match, the base must end at a component border: same length, a base ending in
  // "/" such as the root, or a "/" next in the path. "/mnt/ab" fails for "/mnt/a" because the next
  // character is "b".
  return path.size() == base.size() || base.back() == u'/' || path[base.size()] == u'/';
}

const MountEntry* MountTable::Find(std::u16string_view path) const {
  // Two leading slashes mark a server path, which the root mount would otherwise claim.
  if (path.empty() || path[0] != u'/' || (path.size() > 1 && path[1] == u'/')) return nullptr;
  for (uint32_t i : ByLength) {
    // The returned pointer leads into Entries, so the caller must keep the table alive while using
    // it.
    const MountEntry& e = Entries[i];
    if (PathWithin(path, e.MountPoint)) return &e;
  }
  return nullptr;
}

const MountEntry* MountTable::AtMountPoint(std::u16string_view mountPoint) const {
  for (uint32_t i : ByLength)
    if (Entries[i].MountPoint == mountPoint) return &Entries[i];
  return nullptr;
}

std::shared_ptr<const MountTable> ParseMountInfo(std::string_view text) {
  auto t = std::make_shared<MountTable>();
  t->Readable = true;
  size_t i = 0;
  while (i < text.size()) {
    size_t j = text.find('\n', i);
    if (j == std::string_view::npos) j = text.size();
    std::string_view line = text.substr(i, j - i);
    i = j + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
    MountEntry e;
    if (ParseLine(line, e)) t->Entries.push_back(std::move(e));
    else t->Skipped.emplace_back(line);
  }
  // Longest first; among equal points the later (upper) mount first.
  t->ByLength.resize(t->Entries.size());
  // Three entries start as 2, 1, 0. The sort must be stable to keep this newest-first order among
  // mount points of equal length, which both lookups rely on for stacked mounts.
  for (uint32_t k = 0; k < t->ByLength.size(); ++k) t->ByLength[k] = uint32_t(t->ByLength.size() - 1 - k);
  std::stable_sort(t->ByLength.begin(), t->ByLength.end(), [&t](uint32_t a, uint32_t b) {
    return t->Entries[a].MountPoint.size() > t->Entries[b].MountPoint.size();
  });
  return t;
}

void ResetMountTable() {
  State& s = TheState();
  std::lock_guard<std::mutex> g(s.lock);
  // The generation is not reset, so numbers keep growing across a reset. The next Mounts call
  // opens the file and reads it again.
  s.table.reset();
  if (s.pollFd >= 0) Sys().close(s.pollFd);
  s.pollFd = -1;
}

std::shared_ptr<const MountTable> Mounts() {
  State& s = TheState();
  std::lock_guard<std::mutex> g(s.lock);
  if (!s.table) {
    if (s.pollFd < 0) s.pollFd = Sys().open(SystemPath(kMountInfo).c_str(), O_RDONLY | O_CLOEXEC, 0);
    // Polling before reading matters: a mount made between the two is reported by a later poll and
    // costs at most one extra read, while the other order could lose it.
    Changed(s);  // clears a pending report: the read below sees the current mounts
    ReadTable(s);
    s.lastPollNs = MonotonicNs();
  } else {
    const int64_t now = MonotonicNs();
    if (now - s.lastPollNs >= kPollIntervalNs) {
      // The time is stored even when nothing changed, so the interval limits polls and not just
      // reads.
      s.lastPollNs = now;
      if (Changed(s)) ReadTable(s);
    }
  }
  return s.table;
}

void RefreshMounts() {
  State& s = TheState();
  std::lock_guard<std::mutex> g(s.lock);
  if (s.pollFd < 0) s.pollFd = Sys().open(SystemPath(kMountInfo).c_str(), O_RDONLY | O_CLOEXEC, 0);
  Changed(s);
  ReadTable(s);
  s.lastPollNs = MonotonicNs();
}

UnicodeString MountPointOf(std::u16string_view path) {
  const auto t = Mounts();
  // The local shared pointer keeps the entry valid while its mount point is copied out, even if
  // another thread replaces the table.
  const MountEntry* e = t->Find(path);
  return e ? e->MountPoint : UnicodeString();
}

}  // namespace platform
