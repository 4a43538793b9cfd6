// The tree of places: the Network node's servers and their shares.
#include <algorithm>
#include <cstring>
#include <thread>

#include "foundation/LibGenShell.h"
#include "foundation/Logs.h"
#include "foundation/SysInfo.h"
#include "places/DiskView.h"
#include "places/NetworkDiscovery.h"
#include "places/NetworkServers.h"
#include "places/NetworkShares.h"
#include "platform/secret.h"
#include "platform/smb.h"
#include "platform/thread.h"
#include "settings/RegistrySettings.h"

using NetServNS::EscapedName;
using NetServNS::IsValidServerName;
using NetServNS::IsValidShareName;

namespace {

constexpr const char16_t* kSource = u"DiskView";
// Besides telling the user to wait, this suffix is state: ShareEnum compares a server's suffix
// with it to see that a listing is already running.
const UnicodeString kBusyMark = u" (\u23F3)";

bool SameNoCase(const UnicodeString& a, const UnicodeString& b) { return AnsiLowerCase(a) == AnsiLowerCase(b); }

bool Holds(const std::vector<UnicodeString>& list, const UnicodeString& name) {
  return std::any_of(list.begin(), list.end(), [&](const UnicodeString& x) { return SameNoCase(x, name); });
}

// "\\name" or "//name" -> "name".
UnicodeString WithoutLeadingSlashes(const UnicodeString& line) {
  // Both slashes must be of the same kind, and just one pair is taken off: "\\nas" and "//nas"
  // give "nas", while "/nas" comes back unchanged.
  if (line.size() >= 2 && ((line[0] == u'\\' && line[1] == u'\\') || (line[0] == u'/' && line[1] == u'/')))
    return line.substr(2);
  return line;
}

// The caller passes its own line so that the log points at the check that failed; the name is
// escaped because it did not pass validation.
void RefusedServer(int32_t line, const UnicodeString& op, const UnicodeString& name) {
  LogIfPresent(kSource, line, op, u"Server name refused", LOG_WARNING, EscapedName(name), -1);
}

}  // namespace

// The view's own object goes before the global one. Both may be null, so callers test the result.
// The leading :: is needed because TDiskView has a method of the same name.
NetServNS::TNetworkDiscovery* TDiskView::Discovery_() const { return Discovery ? Discovery : ::NetworkDiscovery; }

TTreeExNode* TDiskView::ServerNode(const UnicodeString& name) const {
  if (!network_) return nullptr;
  for (int32_t i = 0; i < network_->ChildCount(); ++i)
    if (SameNoCase(network_->ChildAt(i)->GetName(), name)) return network_->ChildAt(i);
  return nullptr;
}

// Null means that no node was added, which covers a missing Network node, a refused name and a
// server that already has a node under another letter case.
TTreeExNode* TDiskView::AddServerNode(const UnicodeString& name) {
  if (!network_) return nullptr;
  if (!IsValidServerName(name)) {
    RefusedServer(__LINE__, u"AddServerNode", name);
    return nullptr;
  }
  if (ServerNode(name)) return nullptr;
  TTreeExNodeOptions o;
  o.Visible = network_->Expanded();
  o.InsertSorted = true;
  o.HasArrow = true;
  o.FreeChildrenOnCollapse = true;
  o.NameIsAbsolutePath = false;
  o.ReloadOnExpand = false;
  return tree_->AddNode(network_, dkServer, name, name, u"", &o);
}

// Brings the server nodes in line with the last completed discovery plus the manual host names.
// Nodes whose name is still listed are left alone, so they keep their children; the result tells
// whether a node was added or deleted.
bool TDiskView::RefreshServerNodes() {
  if (!network_) return false;
  std::vector<UnicodeString> names;
  if (NetServNS::TNetworkDiscovery* d = Discovery_()) d->GetServers(names);
  const THostNameList& manual = RegistrySettings.EnumManualHostNames;
  for (int i = 0; i < manual.Count(); ++i) {
    const UnicodeString name = WithoutLeadingSlashes(manual[i]);
    // The discovery's spelling wins: with "NAS" found and "nas" entered by hand, the list keeps
    // "NAS" alone.
    if (!Holds(names, name)) names.push_back(name);
  }
  // Names that would not make a node are left out, once, with a warning.
  names.erase(std::remove_if(names.begin(), names.end(),
                             [](const UnicodeString& n) {
                               if (IsValidServerName(n)) return false;
                               RefusedServer(__LINE__, u"RefreshServerNodes", n);
                               return true;
                             }),
              names.end());
  bool changed = false;
  // Runs from the last child down because a deletion shifts the indices of the children after it.
  for (int32_t i = network_->ChildCount() - 1; i >= 0; --i) {
    TTreeExNode* c = network_->ChildAt(i);
    if (!Holds(names, c->GetName())) {
      tree_->DeleteNode(c);
      changed = true;
    }
  }
  for (const UnicodeString& n : names)
    if (!ServerNode(n) && AddServerNode(n)) changed = true;
  return changed;
}

// Starts a scan in the background; its end is announced by WM_NetDiscoveryDone to the main window.
// Scan also refuses while another scan runs, and then a request by the user is answered at once
// from the results already held.
bool TDiskView::NetworkDiscovery(bool askedByUser) {
  NetServNS::TNetworkDiscovery* d = Discovery_();
  const bool started = d && d->Scan(MainWindow, WM_NetDiscoveryDone, RegistrySettings.EnumNet != 0,
                                    RegistrySettings.EnumIpScan != 0);
  if (started) {
    if (askedByUser && network_) network_->SetCaptionSuffix(kBusyMark);
    LogIfPresent(kSource, __LINE__, u"NetworkDiscovery", u"Network discovery started", LOG_INFO,
                 askedByUser ? u"Discovery Asked By User" : u"Discovery Not Asked By User", -1);
  } else if (askedByUser) {
    RefreshServerNodes();
  }
  return started;
}

void TDiskView::OnDiscoveryEnded() {
  if (network_) network_->SetCaptionSuffix(u"");
  RefreshServerNodes();
  tree_->Redraw(true);
}

// Acts on the first expansion only. Finished results are shown even if a newer scan is running, a
// first scan still under way just sets the busy mark, and otherwise a scan is started.
void TDiskView::ExpandNetwork() {
  if (!network_ || !network_->Expanded() || network_->ExpansionCount() != 1) return;
  NetServNS::TNetworkDiscovery* d = Discovery_();
  // See GetState: 1 is a first scan running, 2 a finished one, 3 a finished one with another
  // running. Without a discovery object the state is 0, and NetworkDiscovery then falls back to
  // the manual names.
  const int32_t state = d ? d->GetState() : 0;
  if (state >= 2) RefreshServerNodes();
  else if (state == 1) network_->SetCaptionSuffix(kBusyMark);
  else NetworkDiscovery(true);
}

// A listing counts from before its thread starts until its queued result has run on the main
// thread, not just until the thread ends.
int32_t TDiskView::ShareEnumsRunning() const { return alive_->Running.load(); }

// Lists the shares in the calling thread, with no fallback address and no login prompt. Results
// are appended as "//nas/music"; on failure the list stays as it was.
void TDiskView::WNetServerEnum(const NETRESOURCEW& server, std::vector<UnicodeString>& list) {
  const UnicodeString name = WithoutLeadingSlashes(server.lpRemoteName);
  std::vector<platform::smb::Share> shares;
  const int32_t rc = platform::smb::ListShares({platform::ToNativeName(name), ""}, shares);
  if (rc != 0) {
    LogIfPresent(kSource, __LINE__, u"WNetServerEnum", u"WNetServerEnum failed!", LOG_ERROR,
                 u"SMB error=" + IntToStr(rc) + u". " + platform::FromUtf8(std::strerror(rc)), rc);
    return;
  }
  for (const auto& s : shares)
    if (s.Type == 0) list.push_back(u"//" + name + u"/" + platform::FromNativeName(s.Name));
}

// Lists a server's shares in a detached thread and hands the names to AddShareNodes on the main
// thread. The busy mark set here is taken off there, so the paths that return early must do so
// before it is set.
void TDiskView::ShareEnum(TTreeExNode* server) {
  if (!server || server->Kind() != dkServer || server->Parent() != network_) return;
  const UnicodeString name = server->GetName();
  if (!IsValidServerName(name)) {
    RefusedServer(__LINE__, u"ShareEnum", name);
    return;
  }
  if (server->CaptionSuffix() == kBusyMark) return;  // a listing is under way
  const int32_t algo = RegistrySettings.NetEnumAlgo;
  if (algo != 1 && algo != 2) return;
  // Where the discovery saw it answer: tried when the name does not resolve.
  UnicodeString address;
  // A later matching record overwrites an earlier one; the address stays empty if no record has
  // one.
  if (NetServNS::TNetworkDiscovery* d = Discovery_())
    for (const auto& s : d->ServerRecords())
      if (SameNoCase(s.Name, name) && !s.Address.empty()) address = s.Address;
  server->SetCaptionSuffix(kBusyMark);
  tree_->Redraw(false);

  // Copied here so that the worker need not read the view. The shared TAlive outlives the view and
  // tells the queued calls whether it still exists.
  const bool showHidden = ShowHiddenShares;
  std::shared_ptr<TAlive> alive = alive_;
  // The login dialog runs on the main thread, once per server per session.
  platform::smb::AskLogin ask;
  if (AskLogin)
    ask = [this, alive](const std::string& srv, platform::NetworkLogin& login, bool& remember) {
      bool answered = false;
      platform::TThread::Synchronize([&] {
        // Synchronize holds the worker until this has run, so the references to its locals stay
        // valid. The view is touched only after the Ok test.
        if (!alive->Ok || !AskLogin) return;
        const UnicodeString s = platform::FromNativeName(srv);
        if (Holds(loginAsked_, s)) return;
        // Noted before the dialog opens, so a second listing that gets its turn while the dialog
        // is up does not ask again. A cancelled login is not asked for again either.
        loginAsked_.push_back(s);
        answered = AskLogin(s, login, remember);
      });
      return answered;
    };
  alive->Running.fetch_add(1);
  std::thread([this, alive, name, address, algo, showHidden, ask] {
    const platform::smb::Target target{platform::ToNativeName(name), platform::ToNativeName(address)};
    std::vector<platform::smb::Share> shares;
    platform::NetworkLogin login;  // wiped when it goes
    const int32_t rc = platform::smb::ListShares(target, shares, ask, &login);
    std::vector<UnicodeString> shown;
    // A failure does not return: the queued step at the end must still run to lower Running and
    // clear the busy mark.
    if (rc != 0) {
      if (algo == 1)
        LogIfPresent(kSource, __LINE__, u"ShareEnum", u"NetShareEnum error", LOG_WARNING, u"", -1);
      else
        LogIfPresent(kSource, __LINE__, u"WNetServerEnum", u"WNetServerEnum failed!", LOG_ERROR,
                     u"SMB error=" + IntToStr(rc) + u". " + platform::FromUtf8(std::strerror(rc)), rc);
    }
    for (const platform::smb::Share& s : shares) {
      const UnicodeString share = platform::FromNativeName(s.Name);
      // Both algorithms show only shares of type 0. They differ in the log: 1 records the other
      // types too, 2 skips them first.
      if (algo == 1) {
        LogIfPresent(kSource, __LINE__, u"ShareEnum", u"NetShareEnum", LOG_VERBOSE,
                     u"NetShareEnum found://" + name + u"/" + EscapedName(share) + u"  Shi1Type:" + IntToStr(s.Type), -1);
      } else {
        if (s.Type != 0) continue;  // the enumeration of disk resources gives no other
        LogIfPresent(kSource, __LINE__, u"ShareEnum", u"NetShareEnum", LOG_VERBOSE,
                     u"WNetServerEnum found:" + EscapedName(share), -1);
      }
      if (s.Type != 0) continue;
      if (!IsValidShareName(share)) {
        LogIfPresent(kSource, __LINE__, u"ShareEnum", u"Share name refused", LOG_WARNING,
                     u"//" + name + u"/" + EscapedName(share), -1);
        continue;
      }
      // A share is hidden if its name ends in $ or its root folder is hidden. The root is queried
      // only when the answer matters, and a failed query counts as hidden.
      bool hidden = !share.empty() && share.back() == u'$';
      if (!hidden && !showHidden) {
        bool rootHidden = true;
        if (!platform::smb::ShareRootHidden(target, s.Name, rootHidden, nullptr, &login)) rootHidden = true;
        hidden = rootHidden;
      }
      if (!hidden || showHidden) shown.push_back(share);
    }
    // Queue does not wait for the main thread, so name and shown are captured by value. Running is
    // lowered even when the view is gone.
    platform::TThread::Queue([this, alive, name, shown] {
      alive->Running.fetch_sub(1);
      if (alive->Ok) AddShareNodes(name, shown);
    });
  }).detach();
}

void TDiskView::AddShareNodes(const UnicodeString& server, const std::vector<UnicodeString>& shares) {
  // Looked up by name again because the node may have been deleted while the listing ran.
  TTreeExNode* node = ServerNode(server);
  if (!node) return;
  node->SetCaptionSuffix(u"");
  for (const UnicodeString& s : shares) {
    bool have = false;
    // Share names are compared exactly, unlike server names, so "Music" and "music" get a node
    // each.
    for (int32_t i = 0; i < node->ChildCount() && !have; ++i) have = node->ChildAt(i)->GetName() == s;
    if (have) continue;
    tree_->AddNode(node, dkNetworkDrive, s, s, u"");
    if (DeviceList) DeviceList->AddServer(u"//" + node->GetName());
  }
  tree_->Redraw(true);
}

UnicodeString TDiskView::LocalPath(const TTreeExNode* node) const {
  const UnicodeString path = tree_->GetFullPath(node);
  if (!IsNetworkPlacePath(path)) return path;
  return ShareToLocalPath(path);
}
