// Servers and shares under the Network node: rebuilds from a discovery with fake work and the
// names added by hand, first expansion and discovery ends, share listings from a fake source
// and from a real Samba server on loopback, the add-server dialog, and the mapping between
// share paths and their mounts.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "foundation/Lang.h"
#include "foundation/Logs.h"
#include "foundation/SysInfo.h"
#include "places/AddServerName.h"
#include "places/DiskView.h"
#include "places/NetworkLogin.h"
#include "places/NetworkServers.h"
#include "places/NetworkShares.h"
#include "places/TreeExImages.h"
#include "platform/messages.h"
#include "platform/mounts.h"
#include "platform/net.h"
#include "platform/secret.h"
#include "platform/smb.h"
#include "settings/RegistrySettings.h"
#include "tests/common/netns.h"
#include "tests/common/samba_server.h"
#include "tests/common/session_bus.h"
#include "tests/common/test_env.h"
#include "ui/Forms.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace ui;
using namespace NetServNS;

namespace {

UnicodeString U(const fs::path& p) { return platform::FromNativeName(p.string()); }

// Installs the given discovery work for a scope. SetDiscoveryWork hands back the work it replaces,
// and the destructor puts that back.
class ScopedWork {
 public:
  explicit ScopedWork(TDiscoveryWork w) : old_(SetDiscoveryWork(std::move(w))) {}
  ~ScopedWork() { SetDiscoveryWork(old_); }

 private:
  TDiscoveryWork old_;
};

// The same arrangement for the SMB calls: the backend replaced in the constructor returns at the
// end of the scope.
class ScopedBackend {
 public:
  explicit ScopedBackend(platform::smb::Backend b) : old_(platform::smb::SetBackend(std::move(b))) {}
  ~ScopedBackend() { platform::smb::SetBackend(old_); }

 private:
  platform::smb::Backend old_;
};

// The names an mDNS browse "finds", changed by the test between runs.
struct Announced {
  // The test writes the names while a discovery may be reading them, so both sides go through this
  // lock.
  std::mutex m;
  std::vector<UnicodeString> names;
  // Hands out copies and leaves the list as it is, so every later discovery finds the same names
  // until Set changes them. The second half of each pair stays empty.
  std::vector<std::pair<UnicodeString, UnicodeString>> Take() {
    std::lock_guard<std::mutex> g(m);
    std::vector<std::pair<UnicodeString, UnicodeString>> out;
    for (auto& n : names) out.push_back({n, u""});
    return out;
  }
  void Set(std::vector<UnicodeString> n) {
    std::lock_guard<std::mutex> g(m);
    names = std::move(n);
  }
};

// Fixture for the Network node: a tree and a view as in the program, but the names come from a
// fake search and the end of a discovery reaches the view through a message window.
class NetPlacesTest : public ztest::WithPlainLog {
 protected:
  void SetUp() override {
    WithPlainLog::SetUp();
    form = std::make_unique<TForm>(nullptr);
    form->SetBounds(0, 0, 400, 400);
    sb = new TScrollBox(form.get());
    sb->SetParent(form.get());
    sb->SetBounds(0, 0, 300, 400);
    sb->SetColor(clWindow);
    pb = new TPaintBox(sb);
    pb->SetParent(sb);
    for (auto* l : {&arrows, &icons, &checks}) *l = std::make_unique<TImageList>(nullptr);
    MakeTreeExArrowImages(arrows.get());
    MakeTreeExKindIcons(icons.get(), 16);
    MakeTreeExCheckBoxImages(checks.get());
    tree = std::make_unique<TTreeEx>(
        [this](TTreeExNode* n, int code) {
          if (view) view->OnTreeEvent(n, code);
        },
        sb, pb, arrows.get(), icons.get(), checks.get());
    pb->OnPaint = [this](TObject*) { tree->Redraw(true); };
    fs::create_directories(tmp() / "lang");
    lang = std::make_unique<TLang>(U(tmp() / "lang"), u"<Zelkora>");
    EXPECT_TRUE(lang->SetSource(LANG_SRC_EXE));
    Lang.store(lang.get());
    // A discovery can start only with EnumNet on. The address scan is off and both waiting times
    // are zero, so a run has nothing to do but the fake search and ends quickly.
    RegistrySettings.EnumNet = 1;
    RegistrySettings.EnumIpScan = 0;
    RegistrySettings.EnumNetWaitFor = RegistrySettings.EnumIpScanWaitFor = 0;
    // The settings are global, so names left by an earlier test must go before this one builds its
    // nodes.
    RegistrySettings.EnumManualHostNames.Clear();
    RegistrySettings.NetEnumAlgo = 2;
    work = std::make_unique<ScopedWork>(TDiscoveryWork{
        {}, [this](auto& found, UnicodeString&, int32_t&, const std::function<bool()>&) {
          // Stands in for the browse on the network: the names set by the test are the whole
          // result, and true reports success.
          found = announced.Take();
          return true;
        }});
    window = platform::CreateMessageWindow(
        [this](platform::HWND, platform::UINT msg, platform::WPARAM, platform::LPARAM) -> platform::LRESULT {
          // The number of the message posted when a discovery ends. It arrives only while messages
          // are pumped, so ends and the tree change on the main thread.
          if (msg == 0x400 + 73) {
            // Counted even when there is no view, because the waiting functions look at this
            // number and not at the tree.
            ++ends;
            if (view) view->OnDiscoveryEnded();
          }
          return 0;
        });
    // Created after the fake work is installed, so no run can start with the real one.
    discovery = std::make_unique<TNetworkDiscovery>(TNetworkSettings{});
    // The view gets no files grid here: these tests deal with the tree alone.
    view = std::make_unique<TDiskView>(tree.get(), nullptr, 0);
    view->DriveSource = [] { return std::vector<TLocalDrive>{}; };
    view->Discovery = discovery.get();
    view->MainWindow = window;
    view->DeviceList = &devices;
  }
  void TearDown() override {
    // Share listings still running are waited for first, up to 15 seconds, because they report
    // back to the view that is destroyed next.
    platform::PumpMessagesUntil([this] { return view->ShareEnumsRunning() == 0; }, 15000);
    tree.reset();
    view.reset();
    // The discovery goes before the window that receives its message and before the fake work is
    // taken out, so neither disappears under a run.
    discovery.reset();
    platform::DestroyWindow(window);
    work.reset();
    form.reset();
    Lang.store(nullptr);
    lang.reset();
    RegistrySettings.EnumManualHostNames.Clear();
    WithPlainLog::TearDown();
  }
  std::vector<UnicodeString> Children(TTreeExNode* n) {
    std::vector<UnicodeString> out;
    for (int i = 0; i < n->ChildCount(); ++i) out.push_back(n->ChildAt(i)->GetName());
    return out;
  }
  TTreeExNode* Net() { return view->Network(); }
  void ExpandNetwork() {
    if (!Net()->Expanded()) Net()->ToggleExpand();
  }
  // A discovery that the test starts and waits out.
  void Discover(bool asked) {
    // Waits for one more end than before instead of a fixed number, so the helper can be called
    // several times in a test.
    const int before = ends;
    ASSERT_TRUE(view->NetworkDiscovery(asked));
    ASSERT_TRUE(platform::PumpMessagesUntil([&] { return ends > before; }, 10000));
  }
  // A server node from the names added by hand, once the first discovery has ended.
  TTreeExNode* Server(const UnicodeString& name) {
    // Names added by hand are stored with the two leading backslashes; the node carries the bare
    // name.
    RegistrySettings.EnumManualHostNames.Add(u"\\\\" + name);
    // The first expansion starts a discovery of its own. Its end is waited for so that it cannot
    // rebuild the nodes in the middle of a test.
    ExpandNetwork();
    platform::PumpMessagesUntil([&] { return ends >= 1; }, 10000);
    // The result of the discovery does not matter here: the refresh adds the names given by hand
    // in any case. ServerNode answers null if the name was not accepted.
    view->RefreshServerNodes();
    return view->ServerNode(name);
  }
  // True only when no listing runs and the busy mark has left the caption, so the share nodes can
  // be read right afterwards.
  bool WaitShares(TTreeExNode* server) {
    return platform::PumpMessagesUntil([&] { return view->ShareEnumsRunning() == 0 && server->CaptionSuffix().empty(); },
                                       20000);
  }

  std::unique_ptr<TForm> form;
  TScrollBox* sb = nullptr;
  TPaintBox* pb = nullptr;
  std::unique_ptr<TImageList> arrows, icons, checks;
  std::unique_ptr<TTreeEx> tree;
  std::unique_ptr<TLang> lang;
  std::unique_ptr<ScopedWork> work;
  Announced announced;
  platform::HWND window = nullptr;
  // Discoveries ended since SetUp, as counted by the window procedure.
  int ends = 0;
  std::unique_ptr<TNetworkDiscovery> discovery;
  TDeviceList devices;
  std::unique_ptr<TDiskView> view;
};

// The hourglass added behind a caption while a discovery or a share listing is under way.
const UnicodeString kBusy = u" (\u23F3)";

}  // namespace

TEST_F(NetPlacesTest, FirstExpansionStartsADiscoveryOnce) {
  announced.Set({u"nas", u"alpha"});
  ExpandNetwork();  // no result, nothing running: a discovery as asked by the user
  EXPECT_EQ(Net()->ExpansionCount(), 1);
  // The mark is there as soon as the expansion returns, before any message is served.
  EXPECT_EQ(Net()->CaptionSuffix(), kBusy);
  ASSERT_TRUE(platform::PumpMessagesUntil([&] { return ends == 1; }, 10000));
  EXPECT_EQ(Net()->CaptionSuffix(), u"");
  // Sorted by name, not in the order in which the servers were announced.
  EXPECT_EQ(Children(Net()), (std::vector<UnicodeString>{u"alpha", u"nas"}));
  EXPECT_NE(LogText().find("Discovery Asked By User"), std::string::npos);
  // Later expansions change nothing.
  announced.Set({u"other"});
  // Collapsed and expanded again. The server nodes survive this, unlike the share nodes below a
  // server.
  Net()->ToggleExpand();
  Net()->ToggleExpand();
  // The condition is never true, so this serves messages for the full 200 ms and gives an unwanted
  // second discovery time to show itself.
  platform::PumpMessagesUntil([] { return false; }, 200);
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(Children(Net()), (std::vector<UnicodeString>{u"alpha", u"nas"}));
}

TEST_F(NetPlacesTest, TimerDiscoveryShowsNoBusyMarkAndStillRebuilds) {
  announced.Set({u"nas"});
  ExpandNetwork();
  ASSERT_TRUE(platform::PumpMessagesUntil([&] { return ends == 1; }, 10000));
  announced.Set({u"nas", u"beta"});
  ASSERT_TRUE(view->NetworkDiscovery(false));
  // The argument false stands for a run the user did not ask for. It works silently, although its
  // result is taken over just the same.
  EXPECT_EQ(Net()->CaptionSuffix(), u"");
  ASSERT_TRUE(platform::PumpMessagesUntil([&] { return ends == 2; }, 10000));
  EXPECT_EQ(Children(Net()), (std::vector<UnicodeString>{u"beta", u"nas"}));
  EXPECT_NE(LogText().find("Discovery Not Asked By User"), std::string::npos);
}

TEST_F(NetPlacesTest, ManualNamesMergeWithTheDiscovery) {
  announced.Set({u"NAS", u"alpha", u"beta", u"gamma"});
  RegistrySettings.EnumManualHostNames.Add(u"\\\\nas");     // found too: listed once
  RegistrySettings.EnumManualHostNames.Add(u"\\\\manual");  // never found: stays
  RegistrySettings.EnumManualHostNames.Add(u"\\\\bad/name");
  Discover(true);
  // Case is ignored in the order, so "manual" comes before "NAS". The server known from both
  // sources has one node, in the spelling of the discovery.
  EXPECT_EQ(Children(Net()), (std::vector<UnicodeString>{u"alpha", u"beta", u"gamma", u"manual", u"NAS"}));
  EXPECT_NE(LogText().find("Server name refused"), std::string::npos);
  // Two adjacent nodes missing from the new result both go in one rebuild.
  announced.Set({u"nas"});
  Discover(true);
  // The new result spells the name "nas", but the node that exists already matches without regard
  // to case and keeps its text.
  EXPECT_EQ(Children(Net()), (std::vector<UnicodeString>{u"manual", u"NAS"}));
  // A user-asked discovery that cannot start rebuilds at once.
  RegistrySettings.EnumNet = 0;
  RegistrySettings.EnumManualHostNames.Add(u"\\\\late");
  EXPECT_FALSE(view->NetworkDiscovery(true));
  // The name added last appears without any discovery having run, and the servers found before are
  // kept.
  EXPECT_EQ(Children(Net()), (std::vector<UnicodeString>{u"late", u"manual", u"NAS"}));
  // The refresh tells whether it altered the tree; directly after a rebuild there is nothing to
  // alter.
  EXPECT_FALSE(view->RefreshServerNodes()) << "nothing changed";
}

TEST_F(NetPlacesTest, ServerNodesAddedWhileCollapsedStayHidden) {
  ASSERT_FALSE(Net()->Expanded());
  // Adds a node directly, without a discovery. The caller gets null when the name is refused or
  // already present, so the result has to be checked.
  TTreeExNode* n = view->AddServerNode(u"nas");
  ASSERT_NE(n, nullptr);
  EXPECT_FALSE(n->Visible());
  EXPECT_EQ(view->AddServerNode(u"NAS"), nullptr) << "one node per name, any case";
  EXPECT_EQ(view->AddServerNode(u"../etc"), nullptr);
  // Far beyond the length of a host name. The path separators in the line above are refused too,
  // since the name becomes part of a path.
  EXPECT_EQ(view->AddServerNode(UnicodeString(300, u'a')), nullptr);
  EXPECT_EQ(tree->GetFullPath(n), u"//nas");
  EXPECT_TRUE(n->FreeChildrenOnCollapse());
  EXPECT_EQ(n->Kind(), dkServer);
}

TEST_F(NetPlacesTest, HostileAnnouncedNamesAreRefused) {
  // One good name and five bad ones: a line break, the parent folder, a path separator, 300
  // characters, and half of a surrogate pair, which is no valid text.
  announced.Set({u"good", u"bad\nname", u"..", u"a/b", UnicodeString(300, u'x'), u"\xDC80x"});
  Discover(true);
  EXPECT_EQ(Children(Net()), (std::vector<UnicodeString>{u"good"}));
  // At least one entry for each of the five; a name refused again at another rebuild may add more.
  EXPECT_GE(LogCount("Server name refused"), 5u);
}

// ---- shares from a fake source

namespace {

// A scripted file server. The tests set the shares, the answers about their roots and a failure
// code, and count how often a listing was asked for.
struct FakeShares {
  std::vector<platform::smb::Share> shares;
  std::map<std::string, int> hiddenRoot;  // 1 hidden, 0 not, -1 the query fails
  // Any value but 0 makes the listing fail with that error and leaves the result untouched.
  int32_t listResult = 0;
  // Atomic because a listing runs beside the main thread, which reads the count.
  std::atomic<int> lists{0};
  // Both functions keep a pointer to this object, so it must live longer than the ScopedBackend.
  // The tests declare the fake first, which makes it the last to be destroyed.
  platform::smb::Backend Backend() {
    return {[this](const platform::smb::Target&, std::vector<platform::smb::Share>& out, const platform::smb::AskLogin&) {
              ++lists;
              if (listResult) return listResult;
              out = shares;
              return int32_t(0);
            },
            [this](const platform::smb::Target&, const std::string& share, bool& hidden, int32_t* err) {
              // A share without an entry counts as readable and not hidden, so the tests need to
              // name only the exceptions.
              auto it = hiddenRoot.find(share);
              const int v = it == hiddenRoot.end() ? 0 : it->second;
              if (v < 0) {
                if (err) *err = EACCES;
                return false;
              }
              hidden = v == 1;
              return true;
            }};
  }
};

}  // namespace

TEST_F(NetPlacesTest, SharesOfAServerByBothListings) {
  FakeShares fake;
  // One share for each reason to leave something out: a trailing $, the types 3 and 1, a hidden
  // root, a root that cannot be queried, and two names that do not fit in a path.
  fake.shares = {{"public", 0, ""}, {"x$", 0, ""},       {"IPC$", 3, ""},   {"printer", 1, ""},
                 {"hidden", 0, ""}, {"unreadable", 0, ""}, {"../up", 0, ""}, {"a\tb", 0, ""}};
  fake.hiddenRoot = {{"hidden", 1}, {"unreadable", -1}};
  ScopedBackend b(fake.Backend());
  TTreeExNode* srv = Server(u"nas");
  ASSERT_NE(srv, nullptr);
  // Both ways of listing must give the same nodes, with hidden shares shown and not, which makes
  // four rounds.
  for (int algo : {1, 2}) {
    for (bool showHidden : {false, true}) {
      // A failure names its round by one number: algorithm 2 with hidden shares shown is 2 * 10 +
      // 1 = 21.
      SCOPED_TRACE(algo * 10 + showHidden);
      RegistrySettings.NetEnumAlgo = algo;
      view->ShowHiddenShares = showHidden;
      srv->ToggleExpand();  // no children: the listing starts
      EXPECT_EQ(srv->CaptionSuffix(), kBusy);
      ASSERT_TRUE(WaitShares(srv));
      // Showing hidden shares brings back x$, the share with a hidden root and the one whose root
      // could not be read. IPC$, the printer and the two bad names stay out either way.
      const std::vector<UnicodeString> want =
          showHidden ? std::vector<UnicodeString>{u"public", u"x$", u"hidden", u"unreadable"}
                     : std::vector<UnicodeString>{u"public"};
      EXPECT_EQ(Children(srv), want);
      EXPECT_EQ(tree->GetFullPath(srv->ChildAt(0)), u"//nas/public");
      EXPECT_EQ(srv->ChildAt(0)->Kind(), dkNetworkDrive);
      // Without this the next round would find children and start no new listing.
      srv->ToggleExpand();  // collapse frees the share nodes
      EXPECT_EQ(srv->ChildCount(), 0);
    }
  }
  EXPECT_NE(LogText().find("NetShareEnum found://nas/public  Shi1Type:0"), std::string::npos);
  EXPECT_NE(LogText().find("NetShareEnum found://nas/IPC$  Shi1Type:3"), std::string::npos);
  EXPECT_NE(LogText().find("WNetServerEnum found:public"), std::string::npos);
  // Two bad names in each of four listings, of which at least four entries must be found.
  EXPECT_GE(LogCount("Share name refused"), 4u);
  // The server was listed four times, yet it is filed once.
  ASSERT_EQ(devices.Count(), 1);
  EXPECT_EQ(devices.Get(0)->Kind, 1);
  EXPECT_EQ(devices.Get(0)->RootPaths[0], u"//nas");
  // Other values of the setting list nothing.
  RegistrySettings.NetEnumAlgo = 0;
  // The count so far, to be compared after the expansion below, which must not reach the fake at
  // all.
  const int lists = fake.lists;
  srv->ToggleExpand();
  platform::PumpMessagesUntil([] { return false; }, 100);
  EXPECT_EQ(fake.lists, lists);
}

TEST_F(NetPlacesTest, AFailedListingLogsAndAddsNothing) {
  FakeShares fake;
  fake.listResult = ETIMEDOUT;
  ScopedBackend b(fake.Backend());
  TTreeExNode* srv = Server(u"silent");
  ASSERT_NE(srv, nullptr);
  RegistrySettings.NetEnumAlgo = 1;
  srv->ToggleExpand();
  // The busy mark has to go after a failure too, or this wait would run into its time limit.
  ASSERT_TRUE(WaitShares(srv));
  EXPECT_EQ(srv->ChildCount(), 0);
  EXPECT_NE(LogText().find("NetShareEnum error"), std::string::npos);
  // Only a server that answered is filed as a device.
  EXPECT_EQ(devices.Count(), 0);
}

// ---- a real Samba server on loopback

using ztest::Samba;
using ztest::ScopedPort;

TEST_F(NetPlacesTest, RealServerGuestPasswordAndHiddenShares) {
  const std::string password = "Zq7-pass-Word";
  Samba samba(tmp() / "samba", password);
  // Where the server cannot be started the test is skipped with the reason, not failed.
  if (!samba.ok()) GTEST_SKIP() << samba.why();
  // Sends the SMB calls to the port of the test's own server for as long as the object lives.
  ScopedPort port(samba.port());
  const platform::smb::Target target{"localhost", ""};

  // Guest: the shares, hidden ones and the IPC share included.
  std::vector<platform::smb::Share> shares;
  ASSERT_EQ(platform::smb::ListShares(target, shares), 0);
  std::set<std::string> names;
  // Name and type are joined and put in a set, since the order in which a server lists its shares
  // does not matter here.
  for (auto& s : shares) names.insert(s.Name + ":" + std::to_string(s.Type));
  EXPECT_EQ(names, (std::set<std::string>{"public:0", "private:0", "x$:0", "hiddenroot:0", "IPC$:3"}));
  // Starts as true, so the false below must have been written by the query.
  bool hidden = true;
  ASSERT_TRUE(platform::smb::ShareRootHidden(target, "public", hidden));
  EXPECT_FALSE(hidden);
  ASSERT_TRUE(platform::smb::ShareRootHidden(target, "hiddenroot", hidden));
  EXPECT_TRUE(hidden) << ztest::ReadFileBytes(tmp() / "samba" / "smbd.out");
  // The password share needs its login: without one its root cannot be read.
  int32_t err = 0;
  // Listing the names works as a guest, but opening this share does not. The tree test below
  // depends on that difference.
  EXPECT_FALSE(platform::smb::ShareRootHidden(target, "private", hidden, &err));

  // In the tree: guest finds the shown shares; the dialog is never needed for the list.
  int asked = 0;
  // Would give the right login if it were called. The count is expected to stay at 0, because a
  // guest listing must not open the dialog even when one root is closed to it.
  view->AskLogin = [&](const UnicodeString& server, platform::NetworkLogin& login, bool& remember) {
    ++asked;
    EXPECT_EQ(server, u"localhost");
    login.User = "daemon";
    login.Password = password;
    remember = false;
    return true;
  };
  RegistrySettings.NetEnumAlgo = 1;
  TTreeExNode* srv = Server(u"localhost");
  ASSERT_NE(srv, nullptr);
  srv->ToggleExpand();
  ASSERT_TRUE(WaitShares(srv));
  EXPECT_EQ(Children(srv), (std::vector<UnicodeString>{u"public"}));  // private: its root cannot be read
  srv->ToggleExpand();
  view->ShowHiddenShares = true;
  srv->ToggleExpand();
  ASSERT_TRUE(WaitShares(srv)) << LogText();
  // With hidden shares shown, a root that cannot be read no longer keeps the share out, so private
  // appears along with the two hidden ones.
  EXPECT_EQ(Children(srv), (std::vector<UnicodeString>{u"public", u"private", u"x$", u"hiddenroot"}));
  EXPECT_EQ(asked, 0);

  EXPECT_EQ(LogText().find(password), std::string::npos);
}

// A server that refuses guests: the login dialog, once per server per session.
TEST_F(NetPlacesTest, LoginDialogForAServerWithoutGuests) {
  const std::string password = "Other-pw-42";
  // The last argument turns guests away, so even the list of shares needs a login.
  Samba samba(tmp() / "samba", password, false);
  if (!samba.ok()) GTEST_SKIP() << samba.why();
  ScopedPort port(samba.port());
  RegistrySettings.NetEnumAlgo = 1;
  int asked = 0;
  std::string answer = "wrong";
  view->AskLogin = [&](const UnicodeString&, platform::NetworkLogin& login, bool& remember) {
    ++asked;
    login.User = "daemon";
    // The answer is captured by reference: changing the variable later changes what the dialog
    // would give.
    login.Password = answer;
    remember = false;
    return true;
  };
  TTreeExNode* srv = Server(u"localhost");
  ASSERT_NE(srv, nullptr);
  srv->ToggleExpand();
  ASSERT_TRUE(WaitShares(srv));
  // The login is asked for once, and a wrong one is not followed by a second question.
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(srv->ChildCount(), 0) << "a wrong password lists nothing";
  EXPECT_NE(LogText().find("NetShareEnum error"), std::string::npos);
  // Not asked again in this session.
  answer = password;
  // The node is open but empty, so the first call closes it and the second opens it again, which
  // starts a new listing.
  srv->ToggleExpand();
  srv->ToggleExpand();
  ASSERT_TRUE(WaitShares(srv));
  // The right password is ready in the callback by now, but the callback is not called: the failed
  // answer holds for the life of this view.
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(srv->ChildCount(), 0);

  // A new session asks again; the right login lists the shares and reads their roots.
  view = std::make_unique<TDiskView>(tree.get(), nullptr, 0);
  view->DriveSource = [] { return std::vector<TLocalDrive>{}; };
  // The new view is wired up from the start, since nothing is taken over from the one it replaces.
  // Node pointers of the old view must not be used any more.
  view->Discovery = discovery.get();
  view->AskLogin = [&](const UnicodeString&, platform::NetworkLogin& login, bool& remember) {
    ++asked;
    login.User = "daemon";
    login.Password = password;
    remember = false;
    return true;
  };
  ExpandNetwork();
  view->RefreshServerNodes();
  // Fetched again for that reason: the earlier srv belonged to the view that is gone.
  srv = view->ServerNode(u"localhost");
  ASSERT_NE(srv, nullptr);
  srv->ToggleExpand();
  ASSERT_TRUE(WaitShares(srv));
  EXPECT_EQ(asked, 2);
  // Private is listed without hidden shares being shown, because its root can now be read with the
  // login. x$ stays out.
  EXPECT_EQ(Children(srv), (std::vector<UnicodeString>{u"public", u"private", u"hiddenroot"}));
  // The password's bytes are in no log and no store.
  EXPECT_EQ(LogText().find(password), std::string::npos);
  // Every file below the test's home is searched, so a password written to a settings or cache
  // file would be found as well as one in the log.
  for (auto& e : fs::recursive_directory_iterator(home()))
    if (e.is_regular_file()) {
      EXPECT_EQ(ztest::ReadFileBytes(e.path()).find(password), std::string::npos) << e.path();
    }
}

// A share mounted by the desktop's way (gvfs through its FUSE folder, in a D-Bus session of the
// test's own) is read through that mount, byte for byte, and filed under its server.
TEST_F(NetPlacesTest, ShareReadThroughItsGvfsMount) {
  for (const char* p : {"dbus-run-session", "gio", "fusermount"})
    if (!ztest::HaveProgram(p)) GTEST_SKIP() << "no " << p;
  // The daemon, its FUSE helper and access to the FUSE device are all needed; lacking one of them,
  // the mount could not work and the test is skipped.
  if (access("/usr/libexec/gvfsd", X_OK) != 0 || access("/usr/libexec/gvfsd-fuse", X_OK) != 0 ||
      access("/dev/fuse", R_OK | W_OK) != 0)
    GTEST_SKIP() << "no gvfs with FUSE";
  Samba samba(tmp() / "samba", "unused-pw");
  if (!samba.ok()) GTEST_SKIP() << samba.why();
  std::string bytes(70000, '\0');
  // A pattern that repeats every 251 bytes. As 251 is a prime, it does not line up with blocks of
  // a power of two, so a block read twice or from the wrong place changes the result.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char((i * 7919) % 251);
  ztest::WriteFileBytes(tmp() / "samba" / "public" / "data.bin", bytes);
  const fs::path rt = tmp() / "rt", userHome = tmp() / "userhome";
  fs::create_directories(rt / "gvfs");
  fs::create_directories(userHome);
  // A runtime folder has to be accessible to its owner only.
  fs::permissions(rt, fs::perms::owner_all);
  const std::string url = "smb://127.0.0.1:" + std::to_string(samba.port()) + "/public";
  // Starts both daemons, mounts the share and creates "ready" only if that worked. It then holds
  // the mount until "stop" appears, for at most 600 times 0.1 s, and takes everything down. Input
  // from /dev/null keeps the mount command from waiting for an answer.
  const std::string script =
      "/usr/libexec/gvfsd --no-fuse & G1=$!; sleep 0.5; /usr/libexec/gvfsd-fuse \"$XDG_RUNTIME_DIR/gvfs\" -f & G2=$!; "
      "sleep 1; timeout 20 gio mount -a '" + url + "' </dev/null && touch \"$XDG_RUNTIME_DIR/ready\"; "
      "n=0; while [ ! -e \"$XDG_RUNTIME_DIR/stop\" ] && [ $n -lt 600 ]; do sleep 0.1; n=$((n+1)); done; "
      "timeout 10 gio mount -u '" + url + "'; fusermount -u \"$XDG_RUNTIME_DIR/gvfs\"; kill $G1 $G2; wait";
  // The environment is written out in full, so the session sees nothing of the user's own bus,
  // home or mounts.
  std::vector<std::string> env = {"HOME=" + userHome.string(), "XDG_RUNTIME_DIR=" + rt.string(),
                                  "PATH=/usr/bin:/bin:/usr/sbin:/sbin"};
  std::vector<char*> envp;
  // These pointers lead into the strings of env, which must stay unchanged until the process has
  // been started.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const char* argv[] = {"dbus-run-session", "--", "sh", "-c", script.c_str(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  const std::string said = (tmp() / "session.out").string();
  posix_spawn_file_actions_addopen(&fa, 1, said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Errors go to the same file as the output, which is printed when the mount fails.
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t session = -1;
  ASSERT_EQ(posix_spawnp(&session, "dbus-run-session", &fa, nullptr, const_cast<char**>(argv), envp.data()), 0);
  posix_spawn_file_actions_destroy(&fa);
  // The script needs at most about 21.5 s to get this far: 0.5 and 1 s of sleep and up to 20 s for
  // the mount. 30 s therefore covers it.
  const bool mounted = ztest::WaitUntil([&] { return fs::exists(rt / "ready"); }, 30000);
  UnicodeString local, back;
  std::string read;
  UnicodeString server;
  // Everything is read while the share is mounted and compared only after the session has ended,
  // so that a failed check cannot leave the mount behind.
  if (mounted) {
    // The mount was made after the table may have been read, so it is read anew.
    platform::RefreshMounts();
    local = ShareToLocalPath(u"//127.0.0.1/public/data.bin");
    if (!local.empty()) read = ztest::ReadFileBytes(platform::ToNativeName(local));
    back = LocalToSharePath(local);
    TDeviceList list;
    // A local path below the mount must be recognised as belonging to this server.
    list.AddServer(u"//127.0.0.1");
    if (const TDevice* d = list.FindByPath(local)) server = d->RootPaths[0];
  }
  // Written in any case: the script waits for this file even when its mount failed.
  ztest::WriteFileBytes(rt / "stop", "");
  int status = 0;
  // Returns once the script has unmounted the share and its daemons are gone, so the temporary
  // folders can be deleted afterwards.
  waitpid(session, &status, 0);
  if (!mounted) GTEST_SKIP() << "gio mount did not mount the share here: " << ztest::ReadFileBytes(said);
  EXPECT_NE(local.find(U(rt / "gvfs")), UnicodeString::npos) << platform::ToUtf8(local);
  // Compared as a plain truth value so that a mismatch does not print 70000 bytes.
  EXPECT_TRUE(read == bytes) << "every byte read through the mount";
  EXPECT_EQ(back, u"//127.0.0.1/public/data.bin");
  EXPECT_EQ(server, u"//127.0.0.1");
  EXPECT_EQ(ShareToLocalPath(u"//127.0.0.1/other"), u"") << "a share that is not mounted";
}

// Port 445 answered by something that is not a file server: the listing fails within its
// time-out while the window goes on serving its messages.
TEST_F(NetPlacesTest, ListingAgainstBrokenListenersFailsInTime) {
  // First a listener that answers with bytes that are no SMB, then one that never answers.
  for (bool silent : {false, true}) {
    SCOPED_TRACE(silent ? "silent" : "garbage");
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still 0 here, so the system picks a free one, and getsockname below tells which.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    // In the silent round nobody calls accept. The system still completes the connection from the
    // queue, so the client is connected and waits for a reply that never comes.
    ASSERT_EQ(listen(fd, 8), 0);
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    std::atomic<bool> stop{false};
    std::thread garbage;
    if (!silent)
      garbage = std::thread([&] {
        while (!stop) {
          const int c = accept(fd, nullptr, nullptr);
          // The way out of the thread: accept fails once the socket has been shut down below.
          if (c < 0) return;
          (void)!write(c, "\xff\xfe junk junk junk", 18);
          close(c);
        }
      });
    ScopedPort port(ntohs(sa.sin_port));
    RegistrySettings.NetEnumAlgo = 1;
    // The second round reuses the node of the first; calling Server again would add the name to
    // the settings twice.
    TTreeExNode* srv = view->ServerNode(u"localhost");
    if (!srv) srv = Server(u"localhost");
    ASSERT_NE(srv, nullptr);
    const uint64_t t0 = platform::GetTickCount64();
    srv->ToggleExpand();
    int ticks = 0;
    // A second window whose only task is to count the messages that get through during the
    // listing.
    const platform::HWND w = platform::CreateMessageWindow(
        [&](platform::HWND, platform::UINT, platform::WPARAM, platform::LPARAM) -> platform::LRESULT {
          ++ticks;
          return 0;
        });
    // The main thread keeps serving messages while the listing waits.
    uint64_t lastPost = 0;
    const bool done = platform::PumpMessagesUntil(
        [&] {
          // Posts a message every 50 ms and otherwise sleeps for 1 ms, so the wait neither floods
          // the queue nor keeps a processor busy.
          if (platform::GetTickCount64() - lastPost >= 50) {
            lastPost = platform::GetTickCount64();
            platform::PostMessage(w, 0x400 + 500, 0, 0);
          } else {
            platform::Sleep(1);
          }
          return view->ShareEnumsRunning() == 0;
        },
        60000);
    platform::DestroyWindow(w);
    EXPECT_TRUE(done);
    // Stricter than the 60 s given to the pump, so a listing that takes 50 s ends the wait
    // normally but still fails here.
    EXPECT_LT(platform::GetTickCount64() - t0, 45000u);
    EXPECT_GT(ticks, 0);
    EXPECT_EQ(srv->ChildCount(), 0);
    EXPECT_EQ(srv->CaptionSuffix(), u"");
    // Closes the node so that the toggle in the next round opens it.
    srv->ToggleExpand();
    // The flag is set before the shutdown wakes the thread from accept, and the join comes last,
    // since the thread uses both stop and fd of this round.
    stop = true;
    shutdown(fd, SHUT_RDWR);
    close(fd);
    if (garbage.joinable()) garbage.join();
  }
  // One entry for each of the two rounds.
  EXPECT_EQ(LogCount("NetShareEnum error"), 2u);
}

// Runs inside a dbus-run-session of its own with a keyring daemon of its own: a login kept by
// "Remember" is found again under the network-password attributes and opens a server that
// refuses guests, without asking. Answers the first step that went wrong, 0 when none did.
ZTEST_CHILD(KeptNetworkLogins) {
  std::string password;
  // Fills in the password and reports its own failures by number; the steps below answer with 7 to
  // 11, so the parent can tell them apart.
  if (const int failed = ztest::PrepareSambaLoginChild(password)) return failed;
  const platform::smb::Target target{"localhost", ""};
  std::vector<platform::smb::Share> shares;
  int asked = 0;
  // Asked once, kept with "Remember".
  const platform::smb::AskLogin ask = [&](const std::string&, platform::NetworkLogin& login, bool& remember) {
    ++asked;
    login.User = "daemon";
    login.Password = password;
    // The one difference from the other logins in these tests: this one is to be stored.
    remember = true;
    return true;
  };
  if (platform::smb::ListShares(target, shares, ask) != 0 || asked != 1) return 7;
  const std::vector<platform::NetworkLogin> kept = platform::LookupNetworkLogins("smb", "localhost");
  // Exactly one entry, so the login was stored once and can be found by protocol and server name.
  if (kept.size() != 1 || kept[0].User != "daemon" || kept[0].Password != password) return 8;
  // Kept: no question any more, and the share roots read with it.
  shares.clear();
  // The count is still 1: the second listing passes the same callback but must not use it.
  if (platform::smb::ListShares(target, shares, ask) != 0 || asked != 1 || shares.empty()) return 9;
  bool hidden = true;
  // The root of private is closed to guests, so reading it proves that the kept login is in use,
  // although no callback is given here at all.
  if (!platform::smb::ShareRootHidden(target, "private", hidden) || hidden) return 10;
  // A login kept for one server must not be offered to another.
  if (!platform::LookupNetworkLogins("smb", "otherhost").empty()) return 11;
  return 0;
}

TEST_F(NetPlacesTest, KeptLoginsFromTheSecretService) {
  if (!ztest::HaveProgram("dbus-run-session") || !ztest::HaveProgram("gnome-keyring-daemon"))
    GTEST_SKIP() << "needs dbus-run-session and gnome-keyring-daemon";
  const std::string password = "Kept-pw-7";
  // Guests are refused here too, since otherwise a listing would succeed without the kept login.
  Samba samba(tmp() / "samba", password, false);
  if (!samba.ok()) GTEST_SKIP() << samba.why();
  const int status = ztest::RunChildOnPrivateSessionBus(
      "KeptNetworkLogins", tmp() / "session",
      ztest::SambaChildEnv(samba, password));
  ASSERT_NE(status, -1);
  // The exit code below has a meaning only if the child ended by itself and not by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the step of the child that went wrong";
}

// ---- the dialog

TEST_F(NetPlacesTest, AddServerDialog) {
  // The dialog is given this variable and writes the accepted name into it.
  UnicodeString name;
  TfAddServerName f(nullptr, name);
  EXPECT_EQ(f.Name(), u"fAddServerName");
  EXPECT_EQ(f.ClientWidth(), 368);
  EXPECT_EQ(f.ClientHeight(), 137);
  EXPECT_EQ(f.Caption(), u"Add a server name");
  EXPECT_EQ(f.leServerName->EditLabel()->Caption(), u"Server name");
  EXPECT_EQ(f.bAdd->Caption(), u"Add");
  EXPECT_EQ(f.bCancel->Caption(), u"Cancel");
  EXPECT_FALSE(f.bAdd->Enabled());
  // Each input with whether Add may be pressed. Leading slashes of either kind are allowed, but
  // something must follow them, and a blank or a separator inside the name is refused.
  const std::pair<UnicodeString, bool> inputs[] = {{u"NAS", true},      {u"\\\\NAS", true}, {u"//NAS", true},
                                                   {u"", false},        {u"\\\\", false},   {u"na s", false},
                                                   {u"../x", false},    {u"a\\b", false},   {u"192.168.1.2", true}};
  for (const auto& [text, ok] : inputs) {
    f.leServerName->SetText(text);
    // The handler is called by hand, as setting the text from code need not count as a change made
    // by the user.
    if (f.leServerName->OnChange) f.leServerName->OnChange(f.leServerName);
    EXPECT_EQ(f.bAdd->Enabled(), ok) << platform::ToUtf8(text);
  }
  f.leServerName->SetText(u"\\\\NAS");
  // Clicking Add stores the name without its leading backslashes.
  f.bAddClick(f.bAdd);
  EXPECT_EQ(name, u"NAS");
  EXPECT_EQ(ServerNameOfInput(u"\\\\NAS"), ServerNameOfInput(u"NAS"));
  fs::create_directories(ZELKORA_TEST_ARTIFACTS);
  EXPECT_TRUE(RenderToPng(&f, U(fs::path(ZELKORA_TEST_ARTIFACTS) / "add_server_name.png")));
}

TEST_F(NetPlacesTest, LoginDialog) {
  TfNetworkLogin f(nullptr, u"nas");
  EXPECT_EQ(f.Name(), u"fNetworkLogin");
  EXPECT_NE(f.Caption().find(u"nas"), UnicodeString::npos);
  // The blanks around the user name are there to be trimmed: "daemon" is expected below.
  f.leUser->SetText(u" daemon ");
  f.leDomain->SetText(u"WORK");
  f.lePassword->SetText(u"p\u00e4ss");
  f.cbRemember->SetChecked(true);
  // Checks what would be drawn, not the text held by the field.
  EXPECT_NE(f.lePassword->DisplayedText(), u"p\u00e4ss") << "the password is masked";
  fs::create_directories(ZELKORA_TEST_ARTIFACTS);
  EXPECT_TRUE(RenderToPng(&f, U(fs::path(ZELKORA_TEST_ARTIFACTS) / "network_login.png")));
  platform::NetworkLogin login;
  bool remember = false;
  // Moves the input out of the dialog: the password leaves the field with this call, as the last
  // check shows.
  f.TakeLogin(login, remember);
  EXPECT_EQ(login.User, "daemon");
  EXPECT_EQ(login.Domain, "WORK");
  // The login holds UTF-8, so the single character U+00E4 of the field becomes the two bytes C3
  // A4.
  EXPECT_EQ(login.Password, "p\xc3\xa4ss");
  EXPECT_TRUE(remember);
  EXPECT_EQ(f.lePassword->Text(), u"");
}

TEST_F(NetPlacesTest, TreeWithServersRendered) {
  announced.Set({u"nas", u"alpha"});
  ExpandNetwork();
  ASSERT_TRUE(platform::PumpMessagesUntil([&] { return ends == 1; }, 10000));
  view->RefreshRootCaptions();
  tree->Redraw(true);
  fs::create_directories(ZELKORA_TEST_ARTIFACTS);
  // Draws only the scroll box with the tree, not the whole form.
  EXPECT_TRUE(RenderToPng(sb, U(fs::path(ZELKORA_TEST_ARTIFACTS) / "network_servers.png")));
}

// ---- share paths and mounts

TEST(NetworkShares, PathsAndMountsBothWays) {
  ztest::TempDir gvfs;
  // The name of such a folder carries the server and the share, which is all there is to map the
  // path. Its neighbour for sftp has the same form but is no share.
  fs::create_directories(gvfs.path() / "smb-share:server=nas.local,share=photos");
  fs::create_directories(gvfs.path() / "sftp:host=other");
  const std::string info = "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
                           "10 1 0:11 / /mnt/nas rw - cifs //NAS/Share rw\n"
                           "11 1 0:12 / /mnt/nas2 rw - cifs //nas/share/sub rw\n"
                           "12 1 0:13 / " + gvfs.str() + " rw - fuse.gvfsd-fuse gvfsd-fuse rw\n";
  // The table is built from text, so nothing has to be mounted; only the gvfs folder must really
  // exist, as its entries are looked up on disk.
  auto table = platform::ParseMountInfo(info);
  const UnicodeString g = U(gvfs.path());
  // Share path and expected local path, empty where nothing fits. Server and share match in any
  // case, but only as whole names: "sharex" is not inside "share".
  const std::pair<UnicodeString, UnicodeString> cases[] = {
      {u"//nas/share", u"/mnt/nas"},
      {u"//nas/share/a/b.jpg", u"/mnt/nas/a/b.jpg"},
      {u"//NAS/SHARE/x", u"/mnt/nas/x"},
      {u"//nas.local/photos/2024", g + u"/smb-share:server=nas.local,share=photos/2024"},
      {u"//nas/sharex", u""},
      {u"//nas", u""},
      {u"//other/photos", u""},
      {u"/local/path", u""}};
  for (const auto& [net, local] : cases) EXPECT_EQ(ShareToLocalPath(*table, net), local) << platform::ToUtf8(net);
  // The way back takes the spelling of the mount table, so a path asked for as //nas/share returns
  // as //NAS/Share.
  EXPECT_EQ(LocalToSharePath(*table, u"/mnt/nas/a/b.jpg"), u"//NAS/Share/a/b.jpg");
  EXPECT_EQ(LocalToSharePath(*table, g + u"/smb-share:server=nas.local,share=photos/2024/x"),
            u"//nas.local/photos/2024/x");
  // /mnt/nasx begins with the same letters as /mnt/nas but lies beside it, not below it.
  EXPECT_EQ(LocalToSharePath(*table, u"/mnt/nasx/a"), u"");
  EXPECT_EQ(LocalToSharePath(*table, g + u"/sftp:host=other/x"), u"");
  const UnicodeString text = UnmountedShareText(u"//nas/share");
  EXPECT_NE(text.find(u"//nas/share"), UnicodeString::npos);
  // The text shown for a share that is not mounted includes the command that would mount it, with
  // the share path turned into an smb address.
  EXPECT_NE(text.find(u"gio mount smb://nas/share"), UnicodeString::npos);
}
