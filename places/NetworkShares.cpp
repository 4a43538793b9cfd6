/*
 * Translates between share paths such as "//nas/docs/a" and local paths below the mounts that
 * already exist; it mounts nothing itself. SplitSharePath takes apart both the path asked about
 * and the source of a cifs mount, while a gvfs mount holds its shares as folders whose names
 * ParseGvfsName reads. The overloads without a table pass the current platform::Mounts() to those
 * that do the work. An empty result means that no mount fits.
 */
#include "places/NetworkShares.h"

#include "platform/fsutil.h"
#include "platform/mounts.h"

namespace {

bool SameNoCase(const UnicodeString& a, const UnicodeString& b) { return AnsiLowerCase(a) == AnsiLowerCase(b); }

// server, share and the rest ("" or "/..."), of "//srv/share[/rest]".
bool SplitSharePath(const UnicodeString& p, UnicodeString& server, UnicodeString& share, UnicodeString& rest) {
  if (!IsNetworkPlacePath(p)) return false;
  // The search starts behind the "//": "//nas/docs/a" gives s1 = 5, server "nas", share "docs" and
  // rest "/a". "//nas" has no further slash and is refused.
  const size_t s1 = p.find(u'/', 2);
  if (s1 == UnicodeString::npos || s1 == 2) return false;
  server = p.substr(2, s1 - 2);
  const size_t s2 = p.find(u'/', s1 + 1);
  share = p.substr(s1 + 1, s2 == UnicodeString::npos ? UnicodeString::npos : s2 - s1 - 1);
  rest = s2 == UnicodeString::npos ? UnicodeString() : p.substr(s2);
  // A lone trailing slash counts as no rest, so a mount source "//nas/docs/" still passes the
  // callers' test for an empty rest.
  if (rest == u"/") rest.clear();
  return !share.empty();
}

// server and share of a gvfs folder name "smb-share:server=srv,share=x[,user=u...]".
bool ParseGvfsName(const UnicodeString& name, UnicodeString& server, UnicodeString& share) {
  static const UnicodeString prefix = u"smb-share:";
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  server.clear();
  share.clear();
  size_t i = prefix.size();
  // The options may come in any order, and others such as user= are skipped. After a trailing
  // comma i equals the size, which gives one empty option and then ends the loop.
  while (i <= name.size()) {
    size_t j = name.find(u',', i);
    if (j == UnicodeString::npos) j = name.size();
    const UnicodeString kv = name.substr(i, j - i);
    if (kv.compare(0, 7, u"server=") == 0) server = kv.substr(7);
    else if (kv.compare(0, 6, u"share=") == 0) share = kv.substr(6);
    i = j + 1;
  }
  return !server.empty() && !share.empty();
}

bool IsCifs(const platform::MountEntry& e) { return e.FsType == "cifs" || e.FsType == "smb3"; }
bool IsGvfs(const platform::MountEntry& e) { return e.FsType == "fuse.gvfsd-fuse"; }

}  // namespace

bool IsNetworkPlacePath(const UnicodeString& path) {
  return path.size() > 2 && path[0] == u'/' && path[1] == u'/' && path[2] != u'/';
}

UnicodeString ShareToLocalPath(const UnicodeString& networkPath) { return ShareToLocalPath(*platform::Mounts(), networkPath); }

UnicodeString ShareToLocalPath(const platform::MountTable& table, const UnicodeString& networkPath) {
  UnicodeString server, share, rest;
  if (!SplitSharePath(networkPath, server, share, rest)) return {};
  // A cifs mount of the share itself (topmost wins: the table is in mount order).
  for (auto it = table.Entries.rbegin(); it != table.Entries.rend(); ++it) {
    if (!IsCifs(*it)) continue;
    UnicodeString s, h, r;
    // A mount of a subfolder, with a source like "//nas/docs/sub", is passed over: its mount point
    // is not the root of the share, so appending rest would name the wrong folder.
    if (!SplitSharePath(it->Source, s, h, r) || !r.empty()) continue;
    if (SameNoCase(s, server) && SameNoCase(h, share)) return it->MountPoint + rest;
  }
  for (const platform::MountEntry& e : table.Entries) {
    if (!IsGvfs(e)) continue;
    platform::Folder f;
    // A gvfs mount that cannot be opened is skipped, so that a later one can still match.
    if (f.Open(e.MountPoint) != 0) continue;
    UnicodeString name;
    bool isFolder = false;
    while (f.NextKind(name, isFolder)) {
      UnicodeString s, h;
      if (ParseGvfsName(name, s, h) && SameNoCase(s, server) && SameNoCase(h, share))
        return e.MountPoint + u"/" + name + rest;
    }
  }
  return {};
}

UnicodeString LocalToSharePath(const UnicodeString& localPath) { return LocalToSharePath(*platform::Mounts(), localPath); }

UnicodeString LocalToSharePath(const platform::MountTable& table, const UnicodeString& localPath) {
  const platform::MountEntry* e = table.Find(localPath);
  if (!e) return {};
  if (IsCifs(*e)) {
    UnicodeString s, h, r;
    if (!SplitSharePath(e->Source, s, h, r) || !r.empty()) return {};
    return u"//" + s + u"/" + h + localPath.substr(e->MountPoint.size());
  }
  // The extra 1 steps over the slash behind the mount point. The gvfs mount point itself belongs
  // to no single share and gives "".
  if (IsGvfs(*e) && localPath.size() > e->MountPoint.size() + 1) {
    const UnicodeString rest = localPath.substr(e->MountPoint.size() + 1);
    const size_t slash = rest.find(u'/');
    UnicodeString s, h;
    if (!ParseGvfsName(rest.substr(0, slash), s, h)) return {};
    return u"//" + s + u"/" + h + (slash == UnicodeString::npos ? UnicodeString() : rest.substr(slash));
  }
  return {};
}

UnicodeString UnmountedShareText(const UnicodeString& networkPath) {
  UnicodeString server, share, rest;
  if (!SplitSharePath(networkPath, server, share, rest)) return networkPath;
  // The command names only server and share, without the rest, because the share is the unit that
  // gets mounted.
  return u"The network share " + networkPath + u" is not mounted and is left out of the search. Mount it with the "
         u"file manager, or with: gio mount smb://" + server + u"/" + share;
}
