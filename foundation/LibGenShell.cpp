/*
 * Starts programs and default applications, waits while messages are processed, and lists network
 * servers and shares. The listing runs through one loop, WNetServerEnum, over an enumeration that
 * NewEnumeration supplies: one from the factory set with SetWNetFactory, or else TMountedNetwork,
 * which gathers its entries in Open and hands them out in Enum. The factory is shared between
 * threads under g_wnetLock, while the last enumeration is kept per thread, so WNetErrorText has to
 * be called on the thread that did the listing.
 */
#include "foundation/LibGenShell.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "foundation/ExceptionEx.h"
#include "foundation/Logs.h"
#include "platform/desktop.h"
#include "platform/errors.h"
#include "platform/fsutil.h"
#include "platform/mdns.h"
#include "platform/messages.h"
#include "platform/mounts.h"
#include "platform/net.h"
#include "platform/smb.h"
#include "platform/storage.h"
#include "platform/process.h"
#include "platform/thread.h"

// Expands to two arguments, the unit name and the line. Being a macro, it records the line of the
// call that uses it.
#define LIBGEN u"LibGen", __LINE__

int32_t RunAndWait(const UnicodeString& program, const std::vector<UnicodeString>& args, bool wait,
                   const AnsiString* input) {
  if (!platform::PathIsFile(program)) {
    platform::SetLastError(platform::ERROR_FILE_NOT_FOUND);
    return -1;
  }
  std::vector<std::string> argv = {platform::ToNativeName(program)};
  for (const auto& a : args) argv.push_back(platform::ToNativeName(a));
  platform::SpawnOptions o;
  o.SearchPath = false;
  o.StdinPipe = input != nullptr;
  int in = -1;
  const int pid = platform::SpawnProcessEx(argv, o, input ? &in : nullptr);
  if (pid < 0) return -1;
  // The input has to be written and the pipe closed before the wait below: a child that reads to
  // the end of its input would otherwise never exit.
  if (input) platform::WriteAndClosePipe(in, *input);
  if (!wait) {
    platform::ReapInBackground(pid);
    return 0;
  }
  return platform::WaitExitStatus(pid);
}

UnicodeString AssocExeForExtension(const UnicodeString& extension) {
  return platform::DefaultApplicationForExtension(extension);
}

// With `byAssociation` a missing default program is only logged; the open is tried in either case
// and alone decides the result.
bool ExeDefaultProgramForFile(const UnicodeString& file, bool byAssociation) {
  if (byAssociation) {
    const size_t slash = file.rfind(u'/');
    const size_t dot = file.rfind(u'.');
    UnicodeString ext;
    // The dot counts only inside the last component and not as its first character: "/a.b/c"
    // (slash 4, dot 2) and "/a/.rc" (slash 2, dot 3) both leave `ext` empty, "/a/x.txt" gives
    // ".txt".
    if (dot != UnicodeString::npos && (slash == UnicodeString::npos || dot > slash + 1)) ext = file.substr(dot);
    if (AssocExeForExtension(ext).empty())
      LogIfPresent(LIBGEN, u"ExeDefaultProgramForFile", u"Default program not found!", LOG_WARNING, file, -1);
  }
  return !platform::OpenWithDefaultProgram(file, 200);
}

// Sleeps in steps of 100 ms between message rounds, so the wait can overrun: 250 ms takes three
// rounds and ends at about 300. With 0 no message is processed.
uint64_t WaitWithMessages(uint32_t ms) {
  const uint64_t end = platform::GetTickCount64() + ms;
  uint64_t now = platform::GetTickCount64();
  while (now < end) {
    platform::ProcessMessages();
    platform::Sleep(100);
    now = platform::GetTickCount64();
  }
  return now;
}

// ---------------------------------------------------------------------------------------------
// Network servers and shares

namespace {

// The network mounts as the machine's enumeration: servers at the root, SMB shares below
// "//server". Servers that are not mounted are not known here: they answer "none found".
class TMountedNetwork : public TWNetEnumeration {
 public:
  // Collects (server, share) pairs from the mounts first and then from the network, and finally
  // turns those that fit the container into entries. Scope, type and usage are not used as
  // filters.
  uint32_t Open(uint32_t /*scope*/, uint32_t /*type*/, uint32_t /*usage*/, const NETRESOURCEW* container) override {
    entries_.clear();
    given_ = false;
    const auto table = platform::Mounts();
    std::vector<std::pair<UnicodeString, UnicodeString>> found;  // server, share ("" for none)
    for (const auto& e : table->Entries) {
      if (!e.IsNetwork()) continue;
      // This one mount holds a folder entry for each desktop network mount, so its children are
      // examined instead of the mount itself.
      if (e.FsType == "fuse.gvfsd-fuse") {
        for (const auto& child : ListBounded(e.MountPoint)) {
          const UnicodeString server = platform::NetworkServerOf(*table, e.MountPoint + u"/" + child);
          if (server.empty()) continue;
          found.emplace_back(server, StartsText(u"smb-share:", child) ? ValueOf(child, u"share=") : UnicodeString());
        }
        continue;
      }
      const UnicodeString server = platform::NetworkServerOf(*table, e.MountPoint);
      if (server.empty()) continue;
      UnicodeString share;
      // The offset skips "//", the server and the next slash: with server "nas", "//nas/docs/sub"
      // is cut at 6 to "docs/sub" and then to "docs". The size test keeps substr in range and
      // leaves the share empty for a bare "//nas/".
      if ((e.FsType == "cifs" || e.FsType == "smb3") && e.Source.size() > 2 + server.size() + 1) {
        share = e.Source.substr(2 + server.size() + 1);
        share = share.substr(0, share.find(u'/'));
      }
      found.emplace_back(server, share);
    }
    const UnicodeString parent = container ? container->lpRemoteName : UnicodeString();
    // Beside the mounts: the servers that announce themselves, and the shares a server lists.
    if (parent.empty()) {
      std::vector<std::pair<UnicodeString, UnicodeString>> announced;
      int32_t code = 0;
      if (platform::BrowseSmbServers(announced, error_, code, {})) {
        error_.clear();
        for (const auto& a : announced)
          if (platform::net::IsValidServerName(a.first)) found.emplace_back(a.first, UnicodeString());
      } else {
        // A failed browse does not fail Open: the mounted servers are still listed, and the
        // failure can be read through LastError.
        errorCode_ = uint32_t(code);
      }
    } else if (parent.size() > 2 && parent.find(u'/', 2) == UnicodeString::npos &&
               platform::net::IsValidServerName(parent.substr(2))) {
      std::vector<platform::smb::Share> shares;
      // A server that refuses the listing adds nothing, and the shares known from the mounts
      // remain.
      if (platform::smb::ListShares({platform::ToNativeName(parent.substr(2)), ""}, shares) == 0)
        for (const auto& sh : shares) {
          const UnicodeString name = platform::FromNativeName(sh.Name);
          if (sh.Type == 0 && platform::net::IsValidShareName(name)) found.emplace_back(parent.substr(2), name);
        }
    }
    for (const auto& [server, share] : found) {
      NETRESOURCEW r;
      r.dwScope = RESOURCE_GLOBALNET;
      if (parent.empty()) {
        r.dwDisplayType = RESOURCEDISPLAYTYPE_SERVER;
        r.lpRemoteName = u"//" + server;
      } else {
        // Pairs without a share name only tell of a server, so they have no place below a
        // container.
        if (share.empty() || !SameText(parent, u"//" + server)) continue;
        r.dwType = RESOURCETYPE_DISK;
        r.dwDisplayType = RESOURCEDISPLAYTYPE_SHARE;
        r.dwUsage = RESOURCEUSAGE_CONNECTABLE;
        r.lpRemoteName = parent + u"/" + share;
      }
      // A server turns up once for each of its mounts and again when it announces itself. The
      // first spelling found is kept, and mounts come before announcements.
      bool seen = false;
      for (const auto& x : entries_) seen |= SameText(x.lpRemoteName, r.lpRemoteName);
      if (!seen) entries_.push_back(r);
    }
    return 0;
  }
  // Hands out entries from the front and removes them, so repeated calls page through the list:
  // five entries asked for by twos come as 2, 2 and 1, then ERROR_NO_MORE_ITEMS. An empty list
  // gives that code at once.
  uint32_t Enum(uint32_t& count, std::vector<NETRESOURCEW>& out) override {
    out.clear();
    if (given_ || entries_.empty()) {
      count = 0;
      return platform::ERROR_NO_MORE_ITEMS;
    }
    const size_t n = std::min<size_t>(count, entries_.size());
    out.assign(entries_.begin(), entries_.begin() + long(n));
    entries_.erase(entries_.begin(), entries_.begin() + long(n));
    given_ = entries_.empty();
    count = uint32_t(n);
    return 0;
  }
  uint32_t Close() override { return 0; }
  // The mDNS browse's failure, when it had one.
  bool LastError(uint32_t& code, UnicodeString& text, UnicodeString& provider) override {
    if (error_.empty()) return false;
    code = errorCode_;
    text = error_;
    provider = u"mDNS/DNS-SD";
    return true;
  }

 private:
  // Returns the text after `key` up to the next comma or the end:
  // "smb-share:server=nas,share=docs" with "share=" gives "docs". Without the key the result is
  // empty.
  static UnicodeString ValueOf(const UnicodeString& text, const UnicodeString& key) {
    const size_t at = text.find(key);
    if (at == UnicodeString::npos) return {};
    const size_t start = at + key.size();
    return text.substr(start, text.find(u',', start) - start);
  }
  // The entries of a desktop network mount, read on a worker so that a stale mount costs at
  // most two seconds.
  static std::vector<UnicodeString> ListBounded(const UnicodeString& folder) {
    // Owned jointly by the caller and the detached worker, since a worker stuck on a stale mount
    // can outlive this call. For the same reason the lambda captures by value.
    struct Shared {
      std::mutex m;
      std::condition_variable cv;
      bool done = false;
      std::vector<UnicodeString> names;
    };
    auto shared = std::make_shared<Shared>();
    std::thread([shared, folder]() {
      std::vector<UnicodeString> names;
      platform::Folder f;
      if (f.Open(folder) == 0) {
        UnicodeString name;
        platform::FileEntryInfo info;
        while (f.Next(name, info)) names.push_back(name);
      }
      // The names are collected outside the lock and published whole, so the caller is not held up
      // by slow reads and never sees a partial list.
      std::lock_guard<std::mutex> lock(shared->m);
      shared->names = std::move(names);
      shared->done = true;
      shared->cv.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(shared->m);
    // The predicate covers a worker that finished before the wait began as well as spurious
    // wake-ups. After a timeout the result is empty.
    shared->cv.wait_for(lock, std::chrono::seconds(2), [&] { return shared->done; });
    return shared->done ? shared->names : std::vector<UnicodeString>();
  }
  std::vector<NETRESOURCEW> entries_;
  bool given_ = false;
  UnicodeString error_;
  uint32_t errorCode_ = 0;
};

std::mutex g_wnetLock;
TWNetFactory g_wnetFactory;
// Keeps the enumeration alive after WNetServerEnum returns, because its extended error can only be
// asked of the object itself.
thread_local std::unique_ptr<TWNetEnumeration> t_lastWNet;

std::unique_ptr<TWNetEnumeration> NewEnumeration() {
  TWNetFactory f;
  {
    // The factory is copied under the lock but called after its release, so a factory that itself
    // calls SetWNetFactory cannot deadlock.
    std::lock_guard<std::mutex> lock(g_wnetLock);
    f = g_wnetFactory;
  }
  if (f) return f();
  return std::make_unique<TMountedNetwork>();
}

bool IsHiddenShare(const UnicodeString& name) {
  return !name.empty() && (name.back() == u'$' || name.front() == u'.');
}

void LogWNet(int32_t line, const UnicodeString& dump, int32_t code) {
  LogIfPresent(u"LibGen", line, u"WNetServerEnum", u"WNetServerEnum failed!", LOG_ERROR, dump, code);
}

UnicodeString ErrorTextOf(TWNetEnumeration& e) {
  uint32_t code = 0;
  UnicodeString text, provider;
  if (!e.LastError(code, text, provider)) return {};
  return u"WNet error=" + IntToStr(int64_t(code)) + u". " + text + u" | " + provider;
}

}  // namespace

TWNetFactory SetWNetFactory(TWNetFactory factory) {
  std::lock_guard<std::mutex> lock(g_wnetLock);
  TWNetFactory old = std::move(g_wnetFactory);
  g_wnetFactory = std::move(factory);
  return old;
}

// Leaves `result` untouched when this thread has listed nothing yet or the last enumeration has no
// extended error.
void WNetErrorText(UnicodeString& result) {
  if (!t_lastWNet) return;
  uint32_t code = 0;
  UnicodeString text, provider;
  if (!t_lastWNet->LastError(code, text, provider)) return;
  result = u"WNet error=" + IntToStr(int64_t(code)) + u". " + text + u" | " + provider;
}

// Appends to `list` without clearing it: servers by full name for kind 1, shares for kind 2. False
// comes from a failed Open or Close; a failing Enum is logged and the entries already added stay.
bool WNetServerEnum(const NETRESOURCEW* container, std::vector<UnicodeString>& list, int32_t kind, bool includeHidden) {
  std::unique_ptr<TWNetEnumeration> e = NewEnumeration();
  const uint32_t opened = e->Open(RESOURCE_GLOBALNET, kind == 1 ? RESOURCETYPE_ANY : RESOURCETYPE_DISK, 0, container);
  if (opened) {
    // The error text must be taken before the next line moves `e` away.
    LogWNet(__LINE__, ErrorTextOf(*e), int32_t(opened));
    t_lastWNet = std::move(e);
    return false;
  }
  const UnicodeString prefix = container ? container->lpRemoteName + u"/" : UnicodeString();
  uint32_t result = 0;
  std::vector<NETRESOURCEW> batch;
  for (;;) {
    // Enum overwrites `count` with the number delivered, so it is set again for each round.
    uint32_t count = 0xFFFFFFFF;  // as many as fit, every time
    result = e->Enum(count, batch);
    if (result != 0) break;
    // Without this exit, a source that keeps reporting success with no entries would loop forever.
    if (count == 0 || batch.empty()) {  // a success with nothing in it ends like the last page
      result = platform::ERROR_NO_MORE_ITEMS;
      break;
    }
    for (size_t i = 0; i < batch.size() && i < count; ++i) {
      const NETRESOURCEW& r = batch[i];
      if (kind == 2 && r.dwDisplayType == RESOURCEDISPLAYTYPE_SHARE) {
        UnicodeString name = r.lpRemoteName;
        // Below "//nas" the prefix is "//nas/", so "//nas/docs" is listed as "docs". A name with
        // another beginning is kept whole.
        if (!prefix.empty() && name.compare(0, prefix.size(), prefix) == 0) name = name.substr(prefix.size());
        if (includeHidden || !IsHiddenShare(name)) list.push_back(name);
      } else if (kind == 1 && r.dwDisplayType == RESOURCEDISPLAYTYPE_SERVER) {
        list.push_back(r.lpRemoteName);
      }
      // Each level has its own `batch`, so `r` stays valid as the container during the recursion.
      if (r.dwUsage & RESOURCEUSAGE_CONTAINER) WNetServerEnum(&r, list, kind, true);
    }
  }
  if (result != platform::ERROR_NO_MORE_ITEMS) LogWNet(__LINE__, ErrorTextOf(*e), int32_t(result));
  const uint32_t closed = e->Close();
  if (closed) {
    LogWNet(__LINE__, ErrorTextOf(*e), int32_t(closed));
    t_lastWNet = std::move(e);
    return false;
  }
  t_lastWNet = std::move(e);
  return true;
}

// Returns 0 even when the enumeration fails; the failure shows in the log and through
// WNetErrorText.
int32_t GetServerEnum(std::vector<UnicodeString>& list) {
  LogIfPresent(LIBGEN, u"GetServerEnum", u"GetServerEnum", LOG_VERBOSE, u"", -1);
  WNetServerEnum(nullptr, list, 1, true);
  return 0;
}

// `server` needs its leading slashes ("//nas"), as TMountedNetwork compares it with "//" plus the
// server name. The result is 0 here too, whatever happened.
int32_t GetShareEnum(const UnicodeString& server, std::vector<UnicodeString>& list, bool includeHidden) {
  NETRESOURCEW container;
  container.lpRemoteName = server;
  WNetServerEnum(&container, list, 2, includeHidden);
  return 0;
}

AnsiString MappedDriveRemoteName(const AnsiString& drive) {
  const UnicodeString path = platform::FromNativeName(drive);
  // Held until the return because `e` points into this table; both lookups thus see the same
  // mounts.
  const auto table = platform::Mounts();
  const platform::MountEntry* e = table->Find(path);
  if (!e || !e->IsNetwork()) return {};
  return platform::ToNativeName(platform::MountSource(platform::VolumeOf(*table, path)));
}
