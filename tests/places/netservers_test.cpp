// The server probes (connection test, reverse lookup and its cache), the adapter
// identification, the thread plan and the discovery runs, with fake probes and with real
// listeners on loopback and in network namespaces the tests make.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "foundation/Logs.h"
#include "places/NetworkServers.h"
#include "platform/mdns.h"
#include "platform/messages.h"
#include "platform/net.h"
#include "platform/thread.h"
#include "settings/RegistrySettings.h"
#include "tests/common/netns.h"
#include "tests/common/test_env.h"

// POSIX leaves it to the program to declare this variable. Spawn hands it to posix_spawnp, so its
// children inherit the DBUS_SYSTEM_BUS_ADDRESS the mDNS test has set by then.
extern char** environ;

using namespace NetServNS;
namespace net = platform::net;

namespace {

// Gives the address in network byte order, as sockaddr_in and the adapter's IPv4 field hold it. On
// a little-endian machine the last octet is the top byte, which the cache test relies on when it
// shifts by 24.
uint32_t Addr(const char* text) {
  in_addr a{};
  inet_pton(AF_INET, text, &a);
  return a.s_addr;
}

// A TCP listener on an address: silent (never accepts), or writing garbage to every client.
class Listener {
 public:
  // Port 0 lets the kernel pick a free port, which port() then tells. A failed bind or listen does
  // not raise; callers look at ok().
  Listener(const char* address, uint16_t port, bool garbage = false) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = Addr(address);
    // The kernel completes handshakes for a listening socket by itself, up to the backlog, so a
    // client connects even though the silent kind never calls accept.
    ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 && listen(fd_, 64) == 0;
    socklen_t len = sizeof sa;
    // Reads the address back because with port 0 the real number is known after bind at the
    // earliest.
    getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    if (garbage && ok_)
      thread_ = std::thread([this] {
        for (;;) {
          const int c = accept(fd_, nullptr, nullptr);
          // Close() shuts the socket down, which makes the blocked accept fail; this is the
          // thread's way out.
          if (c < 0) return;
          // The array holds a zero byte in the middle and one at the end, and sizeof sends both; a
          // strlen would stop after the first byte.
          const char junk[] = "\xff\x00garbage\x13\x37";
          (void)!write(c, junk, sizeof junk);
          close(c);
        }
      });
  }
  ~Listener() { Close(); }
  // May be called more than once: fd_ becomes -1, so the destructor does nothing after an explicit
  // Close.
  void Close() {
    if (fd_ >= 0) {
      // The order matters. Shutdown wakes the thread out of accept, join waits for it, and then
      // the descriptor is closed. Closing first could leave the thread blocked, or accepting on a
      // number that has meanwhile been given to another socket.
      shutdown(fd_, SHUT_RDWR);
      if (thread_.joinable()) thread_.join();
      close(fd_);
      fd_ = -1;
    }
  }
  bool ok() const { return ok_; }
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
  uint16_t port_ = 0;
  std::thread thread_;
};

// A port of loopback where nothing listens.
uint16_t ClosedPort() {
  // Takes a port the kernel has just found free and gives it back, so a connection there is
  // refused unless another program takes the port in between.
  Listener l("127.0.0.1", 0);
  const uint16_t p = l.port();
  l.Close();
  return p;
}

// Swaps in a resolver for the life of the object and puts the former one back. The first callback
// turns a name into an address and returns a status, 0 for success; the second turns an address
// into a name and returns whether there is one. Where a discovery uses it, declare it before the
// discovery, so that it is still in place while the destructor waits for the threads.
class ScopedResolver {
 public:
  explicit ScopedResolver(net::Resolver r) : old_(net::SetResolver(std::move(r))) {}
  ~ScopedResolver() { net::SetResolver(old_); }

 private:
  net::Resolver old_;
};

// Replaces the machine's adapters with a fixed list, or with a source of the test's own that can
// also fail.
class ScopedAdapters {
 public:
  explicit ScopedAdapters(std::vector<net::Adapter> list)
      : old_(net::SetAdapterSource([list](std::vector<net::Adapter>& out) {
          // The list is captured by value, so the source stays usable after the constructor's
          // argument is gone.
          out = list;
          return 0;
        })) {}
  explicit ScopedAdapters(net::AdapterSource s) : old_(net::SetAdapterSource(std::move(s))) {}
  ~ScopedAdapters() { net::SetAdapterSource(old_); }

 private:
  net::AdapterSource old_;
};

// Replaces the two probes of a discovery: first the connection test, called with host, port and
// time-out, then the mDNS browse, which fills a list of name and address pairs and can report an
// error text and code. The callbacks run on discovery threads, so what they share must be atomic
// or locked.
class ScopedWork {
 public:
  explicit ScopedWork(TDiscoveryWork w) : old_(SetDiscoveryWork(std::move(w))) {}
  ~ScopedWork() { SetDiscoveryWork(old_); }

 private:
  TDiscoveryWork old_;
};

uint64_t Now() { return platform::GetTickCount64(); }

// Builds an adapter that passes the first checks: up, running and with a six-byte hardware address
// that is not zero. Tests then spoil one property to see its rejection code. A null ipv4 leaves
// HasIPv4 unset.
net::Adapter Eth(const char* name, const char* ipv4, int32_t prefix, const char* kind = "") {
  net::Adapter a;
  a.Name = name;
  a.Flags = 0x1 | 0x40;  // IFF_UP | IFF_RUNNING
  a.HardwareAddress = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
  a.Kind = kind;
  if (ipv4) {
    a.HasIPv4 = true;
    a.IPv4 = Addr(ipv4);
    a.PrefixLength = prefix;
  }
  return a;
}

// A bridge with one veth port whose peer has no address: the bridge's addresses are the
// machine's own, the others of its network never answer.
std::vector<std::string> Lan(const std::string& cidr) {
  return {"link add lan0 type bridge",  "link add p0 type veth peer name p1", "link set p0 master lan0",
          "link set p0 up",             "link set p1 up",                     "link set lan0 up",
          "addr add " + cidr + " dev lan0"};
}

class NetServersTest : public ztest::WithPlainLog {
 protected:
  // RegistrySettings is shared by the whole process, so both values are set again before each
  // test, after the base class has done its own set-up.
  void SetUp() override {
    WithPlainLog::SetUp();
    RegistrySettings.EnumNetWaitFor = 0;
    RegistrySettings.EnumIpScanWaitFor = 0;
  }
};

}  // namespace

// ---- probes

TEST_F(NetServersTest, ProbeOnLoopback) {
  Listener open("127.0.0.1", 0);
  ASSERT_TRUE(open.ok());
  Listener garbage("127.0.0.1", 0, true);
  ASSERT_TRUE(garbage.ok());
  const uint16_t closed = ClosedPort();

  // The handshake alone counts as success, with no accept and no data from the server.
  EXPECT_EQ(TestServerConnection("127.0.0.1", open.port(), 500), 0);  // silent: never accepts
  EXPECT_EQ(TestServerConnection("127.0.0.1", garbage.port(), 500), 0);
  const uint64_t t0 = Now();
  // The time-out is twice the limit checked below, so a probe that waited it out instead of
  // noticing the refusal would fail the test.
  EXPECT_EQ(TestServerConnection("127.0.0.1", closed, 10000), 1);
  EXPECT_LT(Now() - t0, 5000u) << "a refused connection answers at once";
  // An open port and a refused one are both ordinary answers, so neither may leave a line in the
  // log.
  EXPECT_EQ(LogText().find("TestServerConnection"), std::string::npos) << LogText();
}

// Result 2 means the host has no usable address, unlike 1 for a host that does not accept. The
// resolver's own status, here -2, must reach the log.
TEST_F(NetServersTest, ProbeUnresolvableHostFails) {
  ScopedResolver r({[](const std::string&, uint32_t&) { return int32_t(-2); }, {}});
  EXPECT_EQ(TestServerConnection("no-such-host", 445, 300), 2);
  EXPECT_NE(LogText().find("getaddrinfo failed!"), std::string::npos);
  EXPECT_NE(LogText().find("iStatus=-2"), std::string::npos);
}

// With glibc an fd_set has room for descriptors 0 to 1023, so a probe that waited with select
// would fail or corrupt memory once its socket gets a higher number.
TEST_F(NetServersTest, ProbeWorksWithDescriptorsAbove1024) {
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  if (lim.rlim_cur < 1200) {
    // An ordinary process can raise its soft limit no further than the hard one; if that leaves
    // fewer than 1100, the test is skipped below.
    lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, 1200);
    setrlimit(RLIMIT_NOFILE, &lim);
  }
  if (lim.rlim_cur < 1100) GTEST_SKIP() << "the descriptor limit cannot be raised above 1100";
  std::vector<int> fds;
  int fd;
  while ((fd = dup(0)) >= 0 && fd < 1050) fds.push_back(fd);
  // The descriptor that ended the loop is open too and has to be closed with the others. As dup
  // returns the lowest free number, the low ones are now used up and the next sockets lie above
  // 1050.
  if (fd >= 0) fds.push_back(fd);
  Listener open("127.0.0.1", 0);
  ASSERT_TRUE(open.ok());
  EXPECT_EQ(TestServerConnection("127.0.0.1", open.port(), 500), 0);
  EXPECT_EQ(TestServerConnection("127.0.0.1", ClosedPort(), 500), 1);
  for (int f : fds) close(f);
}

// Guards the test runs themselves: AddressAllowed keeps probes away from real networks, and a
// refused address gives the same result 2 as an unknown host. Inside a namespace of the test's own
// the same address is allowed.
TEST_F(NetServersTest, TestRunsReachOnlyLoopbackOutsideTheirNamespaces) {
  ASSERT_NE(std::getenv("ZELKORA_TEST"), nullptr);
  EXPECT_TRUE(net::AddressAllowed(Addr("127.0.0.1")));
  EXPECT_TRUE(net::AddressAllowed(Addr("127.200.0.9")));
  // An ASSERT, because going on after a failure here would send a real connection attempt out of
  // the machine.
  ASSERT_FALSE(net::AddressAllowed(Addr("192.0.2.1")));
  // Refused before any connection is tried.
  ScopedResolver r({[](const std::string&, uint32_t& a) {
                      // The name resolves without error, to an address outside loopback, so the
                      // result 2 comes from the address check and not from the lookup.
                      a = Addr("192.0.2.1");
                      return int32_t(0);
                    },
                    {}});
  EXPECT_EQ(TestServerConnection("somewhere", 445, 300), 2);
  std::string why;
  bool inside = false;
  if (!ztest::RunInNetNamespace([&] { inside = net::AddressAllowed(Addr("192.0.2.1")); }, &why))
    GTEST_SKIP() << why;
  EXPECT_TRUE(inside);
}

// Addresses of a link without hosts go nowhere: a connection there waits out its time-out.
TEST_F(NetServersTest, ProbeTimeOutsInNamespace) {
  // Assertions stay outside the lambda: it stores what it saw, and the checks run once the
  // namespace is left.
  std::string why;
  std::vector<std::pair<int32_t, uint64_t>> results;
  int32_t openResult = -1;
  const bool ran = ztest::RunInNetNamespace(
      [&] {
        // Leaving early keeps results empty, so the size check below fails rather than passing
        // without having probed.
        if (!ztest::IpBatch(Lan("10.77.0.1/24"))) return;
        Listener open("10.77.0.1", 445);
        openResult = TestServerConnection("10.77.0.1", 445, 500);
        int host = 100;
        // The values lie on both sides of one second: 999 ms has no whole second, 1000 is exactly
        // one, and 1500 needs a second and a remainder.
        for (int32_t t : {300, 999, 1000, 1500}) {
          const uint64_t t0 = Now();
          // A new address each time: the neighbour table does not yet know it failed.
          const int32_t r = TestServerConnection("10.77.0." + std::to_string(host++), 445, t);
          results.push_back({r, Now() - t0});
        }
      },
      &why);
  if (!ran) GTEST_SKIP() << why;
  EXPECT_EQ(openResult, 0);
  ASSERT_EQ(results.size(), 4u);
  const int32_t timeouts[] = {300, 999, 1000, 1500};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(results[i].first, 1) << timeouts[i];
    // The 2 ms allow for the coarse tick clock: for a time-out of 300 a measured 298 still passes.
    // There is no upper limit, since a busy machine may be late.
    EXPECT_GE(results[i].second + 2, uint64_t(timeouts[i])) << timeouts[i];
  }
  EXPECT_EQ(LogText().find("TestServerConnection"), std::string::npos);
}

// ---- names

TEST_F(NetServersTest, ReverseNamesLoseHomeSuffix) {
  // Static, so that the resolver's lambda can use it without a capture. The entries probe the
  // edges of the suffix rule: other case, a name as long as the suffix itself, the suffix alone,
  // and the suffix twice.
  static const std::map<uint32_t, std::string> names = {
      {Addr("10.0.0.1"), "nas.home"}, {Addr("10.0.0.2"), "nas.HOME"}, {Addr("10.0.0.3"), "abcde"},
      {Addr("10.0.0.4"), ".home"},    {Addr("10.0.0.5"), "a.home.home"}};
  ScopedResolver r({{}, [](uint32_t a, std::string& n) {
                      auto it = names.find(a);
                      if (it == names.end()) return false;
                      n = it->second;
                      return true;
                    }});
  const std::pair<const char*, const char16_t*> cases[] = {{"10.0.0.1", u"nas"},   {"10.0.0.2", u"nas.HOME"},
                                                           {"10.0.0.3", u"abcde"}, {"10.0.0.4", u""},
                                                           {"10.0.0.5", u"a.home"}, {"10.0.0.6", u""}};
  for (auto [ip, want] : cases) EXPECT_EQ(ResolveHostName(ip), UnicodeString(want)) << ip;
  // Octets come out in the order they are written, which a swapped byte order would turn into
  // 0.1.168.192.
  EXPECT_EQ(IPv4ToString(Addr("192.168.1.0")), u"192.168.1.0");
  EXPECT_EQ(IPv4ToString(Addr("10.20.30.254")), u"10.20.30.254");
}

TEST_F(NetServersTest, CacheAsksOncePerAddressFailuresToo) {
  // The fake resolver is called from several threads at once, so the counters need a lock. The
  // checks further down read them without it, after the threads have been joined.
  std::mutex m;
  std::map<uint32_t, int> calls;
  ScopedResolver r({{}, [&](uint32_t a, std::string& n) {
                      {
                        std::lock_guard<std::mutex> g(m);
                        ++calls[a];
                      }
                      if (a == Addr("10.0.0.2")) return false;
                      n = "host" + std::to_string(a >> 24);
                      return true;
                    }});
  THostNameCache cache;
  EXPECT_EQ(cache.Lookup("10.0.0.1"), u"host1");
  EXPECT_EQ(cache.Lookup("10.0.0.2"), u"");
  // Many threads on many addresses, each already known or new.
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&cache, t] {
      // Alternates between .1 and .2, and threads with an odd t begin on the other address, so
      // both entries are read at the same time.
      for (int i = 0; i < 200; ++i) cache.Lookup("10.0.0." + std::to_string(1 + (i + t) % 2));
    });
  for (auto& t : threads) t.join();
  // Still one call each after 1600 more lookups. For .2 this shows that a failure is stored as
  // well and not asked again.
  EXPECT_EQ(calls[Addr("10.0.0.1")], 1);
  EXPECT_EQ(calls[Addr("10.0.0.2")], 1);
  // Concurrent first lookups of new addresses all finish with one stored name each.
  threads.clear();
  // Eight threads walk the same 50 unknown addresses in the same order, which makes simultaneous
  // first lookups of one address likely.
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&cache] {
      for (int i = 10; i < 60; ++i) cache.Lookup("10.0.0." + std::to_string(i));
    });
  for (auto& t : threads) t.join();
  for (int i = 10; i < 60; ++i) {
    // At least one call, not exactly one: two threads may both ask before either has stored its
    // answer. What counts is that the stored name is right.
    EXPECT_GE(calls[Addr(("10.0.0." + std::to_string(i)).c_str())], 1);
    EXPECT_EQ(cache.Lookup("10.0.0." + std::to_string(i)), u"host" + IntToStr(i));
  }
}

TEST(NetServerNames, ValidAndHostileNames) {
  // Accepted are labels of 1 to 63 ASCII characters joined by single dots, with no hyphen or dot
  // at either end. Separators, control characters, characters beyond ASCII and a lone surrogate
  // are refused.
  const std::pair<UnicodeString, bool> servers[] = {
      {u"nas", true},         {u"NAS-2_b.local", true}, {u"192.168.1.10", true},  {u"a", true},
      {u"", false},           {u"-nas", false},         {u"nas-", false},         {u".nas", false},
      {u"nas.", false},       {u"a..b", false},         {u"na/s", false},         {u"na\\s", false},
      {u"..", false},         {u"na\ns", false},        {u"n\u00e9s", false},     {u"nas\U0001F600", false},
      {UnicodeString(64, u'a'), false}, {UnicodeString(63, u'a'), true},
      {UnicodeString(300, u'a'), false}, {u"\xDC80nas", false}};
  for (const auto& [name, ok] : servers) EXPECT_EQ(IsValidServerName(name), ok) << EscapedName(name).size();
  // 4 labels of 63 and dots: 255 bytes, over 253.
  const UnicodeString l63(63, u'b');
  EXPECT_FALSE(IsValidServerName(l63 + u"." + l63 + u"." + l63 + u"." + l63));
  // Exactly at the limit: 3 * 63 + 61 characters and 3 dots make 253.
  EXPECT_TRUE(IsValidServerName(l63 + u"." + l63 + u"." + l63 + u"." + UnicodeString(61, u'c')));

  // Share names are looser than server names: spaces, "$" and accented letters pass, up to 80
  // characters. Path separators, "." and "..", control characters, an embedded zero and a lone
  // surrogate do not. The explicit length of 3 keeps the zero inside the string.
  const std::pair<UnicodeString, bool> shares[] = {
      {u"public", true},  {u"My Files", true}, {u"x$", true},       {u"fotos \u00e9t\u00e9", true},
      {u"", false},       {u".", false},       {u"..", false},      {u"a/b", false},
      {u"a\\b", false},   {u"a\tb", false},    {UnicodeString(u"a\0b", 3), false},
      {UnicodeString(80, u's'), true}, {UnicodeString(81, u's'), false}, {u"\xDC80x", false}};
  for (const auto& [name, ok] : shares) EXPECT_EQ(IsValidShareName(name), ok) << EscapedName(name).size();
  // Escaping writes a character as \x and two hex digits: "/" is 2F and the newline 0A. A name
  // from the network can thus not begin a log line of its own.
  EXPECT_EQ(EscapedName(u"a/b\n"), u"a\\x2Fb\\x0A");
}

// ---- identification

TEST_F(NetServersTest, AdapterIdentificationDump) {
  // The first four adapters break one basic condition each, and all get code A1: loopback, an
  // all-zero hardware address, not up, and a hardware address of 4 bytes instead of 6.
  net::Adapter lo = Eth("lo", "127.0.0.1", 8);
  lo.Flags |= 0x8;  // IFF_LOOPBACK
  lo.HardwareAddress.assign(6, 0);
  net::Adapter zero = Eth("zmac", "10.9.0.1", 24);
  zero.HardwareAddress.assign(6, 0);
  net::Adapter down = Eth("down0", "10.8.0.1", 24);
  down.Flags = 0;
  net::Adapter shortMac = Eth("wwan0", "10.7.0.1", 24);
  shortMac.HardwareAddress.resize(4);
  // The next five are virtual interfaces, code A2. Being a bridge is not enough for that: the
  // namespace test below has a bridge called lan0 accepted. Then come B1 for no IPv4 address, B2
  // for eth2, whose network eth0 already covers, and B3 for prefixes outside 16 to 30, here 8 and
  // 31.
  ScopedAdapters s({lo, zero, down, shortMac, Eth("veth1", "172.18.0.1", 16, "veth"),
                    Eth("docker0", "172.17.0.1", 16, "bridge"), Eth("br-1a2b", "172.19.0.1", 16, "bridge"),
                    Eth("virbr0", "192.168.122.1", 24, "bridge"), Eth("wg0", "10.6.0.1", 24, "wireguard"),
                    Eth("eth9", nullptr, 0), Eth("eth0", "192.168.1.10", 24), Eth("eth2", "192.168.1.20", 24),
                    Eth("eth3", "10.0.0.1", 8), Eth("eth4", "10.1.1.1", 31), Eth("eth5", "10.2.3.4", 20)});
  TNetworkSettings settings;
  TNetworkDiscovery d(settings);
  // The run keeps working with the discovery and its settings through pointers, so the discovery
  // is declared first and destroyed last.
  TDiscoveryRun run(&d.Settings(), &d);
  IdentifyNetworksIpScanEnum(run);
  // The dump is compared as one block, so the order counts as well: rejected adapters first, then
  // accepted ones, each group in the order of the list. The spelling of the headings is part of
  // the expected text.
  const std::string want =
      "Filtred:\r\n"
      "\t- lo (Rejected code A1)\r\n"
      "\t- zmac (Rejected code A1)\r\n"
      "\t- down0 (Rejected code A1)\r\n"
      "\t- wwan0 (Rejected code A1)\r\n"
      "\t- veth1 (Rejected code A2)\r\n"
      "\t- docker0 (Rejected code A2)\r\n"
      "\t- br-1a2b (Rejected code A2)\r\n"
      "\t- virbr0 (Rejected code A2)\r\n"
      "\t- wg0 (Rejected code A2)\r\n"
      "\t- eth9 (Rejected code B1)\r\n"
      "\t- eth2 (Rejected code B2)\r\n"
      "\t- eth3 (Rejected code B3)\r\n"
      "\t- eth4 (Rejected code B3)\r\n"
      "Not filtred:\r\n"
      "\t- eth0 (192.168.1.10 255.255.255.0)\r\n"
      "\t- eth5 (10.2.3.4 255.255.240.0)\r\n";
  EXPECT_NE(LogText().find(want), std::string::npos) << LogText();
  EXPECT_NE(LogText().find("Adapters Filtered/NotFiltered"), std::string::npos);
  auto nets = run.Networks();
  ASSERT_EQ(nets.size(), 2u);
  EXPECT_EQ(nets[0]->IPv4Text, u"192.168.1.0");
  EXPECT_EQ(nets[0]->MaskText, u"255.255.255.0");
  EXPECT_EQ(nets[1]->IPv4Text, u"10.2.0.0");
  EXPECT_EQ(nets[1]->Description(),
            u"[Method=ScanEnum]\t[eth5]\t[IPv4=10.2.0.0]\t[IPv4Mask=255.255.240.0]\t[CIDR=20]\t[IPv6=]");
  EXPECT_EQ(run.ScanEnumCount(), 2);
}

TEST_F(NetServersTest, FailedAdapterQueryLogsOnlyTheDump) {
  // A status other than 0 counts as a failed query. The dump still appears, with both headings and
  // no adapters, and no network is added.
  ScopedAdapters s(net::AdapterSource([](std::vector<net::Adapter>&) { return int32_t(5); }));
  TNetworkDiscovery d{TNetworkSettings{}};
  TDiscoveryRun run(&d.Settings(), &d);
  IdentifyNetworksIpScanEnum(run);
  EXPECT_NE(LogText().find("Filtred:\r\nNot filtred:\r\n"), std::string::npos);
  EXPECT_TRUE(run.Networks().empty());
}

TEST_F(NetServersTest, RealAdaptersInNamespace) {
  std::string why;
  std::vector<net::Adapter> seen;
  const bool ran = ztest::RunInNetNamespace(
      [&] {
        std::vector<std::string> lines = Lan("10.66.0.7/24");
        // Without nodad the address would stay tentative until duplicate detection ends, and the
        // test would depend on timing.
        lines.push_back("addr add fd00::7/64 dev lan0 nodad");
        // A second bridge that is up but has no IPv4 address, to obtain code B1 from a real
        // interface.
        lines.push_back("link add lan1 type bridge");
        lines.push_back("link set lan1 up");
        if (!ztest::IpBatch(lines)) return;
        net::GetAdapters(seen);
        TNetworkDiscovery d{TNetworkSettings{}};
        TDiscoveryRun run(&d.Settings(), &d);
        IdentifyNetworksIpScanEnum(run);
      },
      &why);
  if (!ran) GTEST_SKIP() << why;
  // An ASSERT, since the next lines index into the list.
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen[1].Name, "lan0");
  EXPECT_EQ(seen[1].Kind, "bridge");
  EXPECT_FALSE(seen[1].IPv6.empty());
  EXPECT_NE(LogText().find("Filtred:\r\n\t- lo (Rejected code A1)\r\n\t- p1 (Rejected code A2)\r\n"
                           "\t- p0 (Rejected code A2)\r\n\t- lan1 (Rejected code B1)\r\n"
                           "Not filtred:\r\n\t- lan0 (10.66.0.7 255.255.255.0)\r\n"),
            std::string::npos)
      << LogText();
}

// ---- plan

TEST(NetServerPlan, ThreadsAndTimeOutsByPrefix) {
  // Between /16 and /24 both values run along a straight line and are cut to whole numbers.
  // Threads fall by (2114 - 127) / 8 = 248.375 per step, so /18 gets 2114 - 496.75 = 1617;
  // time-outs grow by 25 ms per step, so /18 gets 350. From /24 on both stay as they are.
  const TNetworkSettings s;
  const std::tuple<int32_t, int32_t, int32_t> rows[] = {{16, 2114, 300}, {18, 1617, 350}, {20, 1120, 400},
                                                        {22, 623, 450},  {23, 375, 475},  {24, 127, 500},
                                                        {27, 127, 500},  {30, 127, 500}};
  for (auto [prefix, threads, timeout] : rows) {
    EXPECT_EQ(TotalThreads(s, prefix), threads) << prefix;
    EXPECT_EQ(NetworkTimeout(s, prefix), timeout) << prefix;
  }
  const uint32_t net24 = Addr("192.168.1.0");
  // Hosts are dealt out in turn: thread i takes host 1 + i and then every 127th after it. Thread 0
  // gets .1 and .128, and its next would be .255, the broadcast address, which is left out; thread
  // 126 gets .127 and .254.
  auto h0 = ThreadHosts(net24, 24, 127, 0), h126 = ThreadHosts(net24, 24, 127, 126);
  EXPECT_EQ(h0, (std::vector<uint32_t>{Addr("192.168.1.1"), Addr("192.168.1.128")}));
  EXPECT_EQ(h126, (std::vector<uint32_t>{Addr("192.168.1.127"), Addr("192.168.1.254")}));
  // A /30 at .4 has the hosts .5 and .6, so thread 1 gets the second and thread 2 gets nothing.
  EXPECT_EQ(ThreadHosts(Addr("10.0.0.4"), 30, 5, 1), (std::vector<uint32_t>{Addr("10.0.0.6")}));
  EXPECT_TRUE(ThreadHosts(Addr("10.0.0.4"), 30, 5, 2).empty());
  // 65536 addresses less the network and the broadcast address.
  EXPECT_EQ(ThreadHosts(Addr("10.0.0.0"), 16, 1, 0).size(), 65534u);
  // Out-of-range settings are brought into range.
  TNetworkSettings bad;
  bad.CMin = 0;
  bad.CMax = 32;
  bad.NumThMin = 0;
  bad.NumThMax = 100000;
  bad.TimeoutMin = -5;
  bad.TimeoutMax = 99999;
  UnicodeString changed;
  // Values are moved to the nearest limit, and the second argument collects what was changed as
  // old->new, so that it can be logged.
  const TNetworkSettings c = ClampedSettings(bad, &changed);
  EXPECT_EQ(c.CMin, 16);
  EXPECT_EQ(c.CMax, 30);
  EXPECT_EQ(c.NumThMin, 1);
  EXPECT_EQ(c.NumThMax, 2114);
  EXPECT_EQ(c.TimeoutMin, 1);
  EXPECT_EQ(c.TimeoutMax, 10000);
  EXPECT_NE(changed.find(u"CMin=0->16"), UnicodeString::npos);
}

// ---- runs with fake probes

namespace {

// Completion messages of a discovery, counted on the main thread.
class EndWindow {
 public:
  EndWindow() {
    window_ = platform::CreateMessageWindow([this](platform::HWND, platform::UINT msg, platform::WPARAM,
                                                   platform::LPARAM) -> platform::LRESULT {
      if (msg == kMessage) ++posts;
      return 0;
    });
  }
  ~EndWindow() { platform::DestroyWindow(window_); }
  platform::HWND window() const { return window_; }
  // n is the total since the window was made, not the number still to come: a test's second run
  // waits for 2. Returns false if the total is not reached in time.
  bool WaitPosts(int n, uint32_t ms = 20000) {
    return platform::PumpMessagesUntil([&] { return posts >= n; }, ms);
  }
  // The condition is never true, so this handles messages for the full time. Tests use it to give
  // an unwanted completion message the chance to arrive before they check that none did.
  void Pump(uint32_t ms) {
    platform::PumpMessagesUntil([] { return false; }, ms);
  }
  static constexpr platform::UINT kMessage = 0x400 + 73;
  // Needs no lock: the window's handler raises it while the messages are pumped, on the thread
  // that also reads it.
  int posts = 0;

 private:
  platform::HWND window_;
};

// A probe held at a gate until it opens.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  // How many probes have reached the gate so far; it is not lowered when they pass.
  std::atomic<int> waiting{0};
  void Wait() {
    std::unique_lock<std::mutex> g(m);
    ++waiting;
    // The predicate lets a probe that arrives after Open() through at once, and ignores spurious
    // wake-ups.
    cv.wait(g, [this] { return open; });
  }
  void Open() {
    // The flag is set under the lock; otherwise a waiter that has just seen it closed, but does
    // not sleep yet, could miss the notification and wait for ever.
    std::lock_guard<std::mutex> g(m);
    open = true;
    cv.notify_all();
  }
};

}  // namespace

// Follows GetState through its values: 0 before any run, 1 during the first, 2 when a result is
// ready, and 3 when a run is under way while an earlier result can still be read. The gates hold
// the probes, so the states in between can be checked without a race.
TEST_F(NetServersTest, RunStatesAndAlternation) {
  ScopedAdapters s({Eth("eth0", "192.168.5.10", 30)});  // two hosts: .9 (self) and .10
  ScopedResolver r({{}, [](uint32_t a, std::string& n) {
                      n = a == Addr("192.168.5.9") ? "alpha" : "beta";
                      return true;
                    }});
  // Shared ownership: the probe's lambda holds its own reference, so the gate lives as long as any
  // copy of the probe does.
  auto gate = std::make_shared<Gate>();
  std::atomic<int> probes{0};
  std::atomic<bool> second{false};
  ScopedWork w({[gate, &probes, &second](const AnsiString& host, int32_t, int32_t) {
                  ++probes;
                  gate->Wait();
                  // The first run finds both hosts, the second only .10.
                  return (!second.load() || host == "192.168.5.10") ? int32_t(0) : int32_t(1);
                },
                {}});
  EndWindow end;
  TNetworkDiscovery d{TNetworkSettings{}};
  std::vector<UnicodeString> list;
  EXPECT_EQ(d.GetState(), 0);
  EXPECT_EQ(d.ElapsedSinceScan(), 0x7FFFFFFFu);
  EXPECT_TRUE(d.GetServers(list));
  EXPECT_TRUE(list.empty());

  // The last two arguments choose the methods: the mDNS browse, then the address scan. The gate is
  // shut, so this run cannot end before it is opened.
  ASSERT_TRUE(d.Scan(end.window(), EndWindow::kMessage, false, true));
  EXPECT_EQ(d.GetState(), 1);
  EXPECT_TRUE(d.IsScanning());
  // Scan while running: logged and counted, nothing started.
  EXPECT_FALSE(d.Scan(end.window(), EndWindow::kMessage, false, true));
  // The refused call counts too, and also writes its "started" line, hence 2 for both.
  EXPECT_EQ(d.ScanNum(), 2);
  EXPECT_EQ(LogCount("Network discovery started"), 2u);
  gate->Open();
  ASSERT_TRUE(end.WaitPosts(1));
  EXPECT_EQ(d.GetState(), 2);
  EXPECT_LT(d.ElapsedSinceScan(), 60000u);
  EXPECT_FALSE(d.GetServers(list));
  EXPECT_EQ(list, (std::vector<UnicodeString>{u"alpha", u"beta"}));
  // The plan would give a /30 127 threads, but it has two hosts, so two threads are started.
  EXPECT_NE(LogText().find("#Threads=2\tTimeout=500ms\r\n\tHosts:"), std::string::npos) << LogText();
  EXPECT_NE(LogText().find("\r\nFinal Servers:\r\n\t- alpha\r\n\t- beta"), std::string::npos);

  // The second run works in the other run object: the first result stays readable.
  second = true;
  auto gate2 = std::make_shared<Gate>();
  ScopedWork w2({[gate2](const AnsiString& host, int32_t, int32_t) {
                   gate2->Wait();
                   return host == "192.168.5.10" ? int32_t(0) : int32_t(1);
                 },
                 {}});
  ASSERT_TRUE(d.Scan(end.window(), EndWindow::kMessage, false, true));
  EXPECT_EQ(d.GetState(), 3);
  list.clear();
  // The probes wait at the second gate, so these two names can come from the finished first run
  // alone.
  d.GetServers(list);
  EXPECT_EQ(list.size(), 2u);
  gate2->Open();
  ASSERT_TRUE(end.WaitPosts(2));
  EXPECT_EQ(d.GetState(), 2);
  list.clear();
  d.GetServers(list);
  EXPECT_EQ(list, (std::vector<UnicodeString>{u"beta"}));
  // A third run goes back to the first run object and finds the same.
  ASSERT_TRUE(d.Scan(end.window(), EndWindow::kMessage, false, true));
  // The gate is still open from the second run, so the probes pass without waiting.
  ASSERT_TRUE(end.WaitPosts(3));
  list.clear();
  d.GetServers(list);
  EXPECT_EQ(list, (std::vector<UnicodeString>{u"beta"}));
}

TEST_F(NetServersTest, NamelessHostsByTheNamedHostsRule) {
  // A /30 again: the hosts are .1, which has no name, and .2, whose name is its own address in
  // text form. Both count as nameless, so they are left out when NamedHostsOnly is set and listed
  // by address when it is not.
  ScopedAdapters s({Eth("eth0", "10.7.7.1", 30)});
  ScopedWork w({[](const AnsiString&, int32_t, int32_t) { return int32_t(0); }, {}});
  ScopedResolver r({{}, [](uint32_t a, std::string& n) {
                      if (a == Addr("10.7.7.1")) return false;  // no name
                      n = net::IPv4Text(a);                       // its own address
                      return true;
                    }});
  for (uint8_t named : {1, 0}) {
    // Made before the discovery and thus destroyed after it, so threads still ending have a window
    // to post to.
    EndWindow end;
    TNetworkSettings settings;
    settings.NamedHostsOnly = named;
    TNetworkDiscovery d(settings);
    ASSERT_TRUE(d.Scan(end.window(), EndWindow::kMessage, false, true));
    ASSERT_TRUE(end.WaitPosts(1));
    std::vector<UnicodeString> list;
    d.GetServers(list);
    if (named) EXPECT_TRUE(list.empty());
    else EXPECT_EQ(list, (std::vector<UnicodeString>{u"10.7.7.1", u"10.7.7.2"}));
  }
}

TEST_F(NetServersTest, NothingToStartPostsNothing) {
  ScopedAdapters s(std::vector<net::Adapter>{});
  EndWindow end;
  TNetworkDiscovery d{TNetworkSettings{}};
  // Neither method is asked for, so there is nothing to run. The next call asks for the address
  // scan but has no adapter to scan.
  EXPECT_FALSE(d.Scan(end.window(), EndWindow::kMessage, false, false));
  EXPECT_FALSE(d.Scan(end.window(), EndWindow::kMessage, false, true));  // no adapter accepted
  EXPECT_FALSE(d.IsScanning());
  // A message posted by mistake would be waiting in the queue and show up here.
  end.Pump(200);
  EXPECT_EQ(end.posts, 0);
  EXPECT_EQ(d.GetState(), 0);
}

TEST_F(NetServersTest, AbortIsFinal) {
  ScopedAdapters s({Eth("eth0", "192.168.6.1", 24)});
  // Sleeps for its whole time-out like a host that never answers, so the threads are in the middle
  // of a probe when the abort comes.
  ScopedWork w({[](const AnsiString&, int32_t, int32_t t) {
                  platform::Sleep(uint32_t(t));
                  return int32_t(1);
                },
                {}});
  EndWindow end;
  TNetworkSettings settings;
  settings.TimeoutMax = 200;
  TNetworkDiscovery d(settings);
  ASSERT_TRUE(d.Scan(end.window(), EndWindow::kMessage, false, true));
  d.AbortScan();
  // A probe under way is not interrupted; its thread sees the abort when the probe returns and
  // takes no further host.
  EXPECT_TRUE(ztest::WaitUntil([&] { return d.LiveThreads() == 0; }, 5000)) << "every thread stops after one host";
  const size_t started = LogCount("Network discovery started");
  EXPECT_FALSE(d.Scan(end.window(), EndWindow::kMessage, false, true));
  // Unlike a call during a running scan, one after an abort does not even write the "started"
  // line.
  EXPECT_EQ(LogCount("Network discovery started"), started);
  end.Pump(300);
  EXPECT_EQ(end.posts, 0);
  EXPECT_TRUE(d.IsScanning()) << "an aborted run never completes";
}

TEST_F(NetServersTest, EveryNetworkReports) {
  // More networks than threads, a probe that raises, and runs that complete inside their start.
  ScopedAdapters s({Eth("eth0", "10.1.0.1", 24), Eth("eth1", "10.2.0.1", 24), Eth("eth2", "10.3.0.1", 24)});
  std::atomic<int> calls{0};
  ScopedWork w({[&calls](const AnsiString& host, int32_t, int32_t) -> int32_t {
                  // With 3 * 254 = 762 hosts this raises 15 times. The exception has to be caught
                  // and logged per probe: escaping from a thread, it would end the process.
                  if (++calls % 50 == 0) throw std::runtime_error("probe broke");
                  return host == "10.2.0.1" ? 0 : 1;
                },
                [](auto& found, UnicodeString&, int32_t&, const std::function<bool()>&) {
                  found.push_back({u"mdns-nas", u"10.9.9.9"});
                  return true;
                }});
  ScopedResolver r({{}, [](uint32_t, std::string& n) {
                      n = "gamma";
                      return true;
                    }});
  EndWindow end;
  TNetworkSettings settings;
  // One thread per network, which then walks through all of its 254 hosts.
  settings.NumThMin = settings.NumThMax = 1;
  TNetworkDiscovery d(settings);
  ASSERT_TRUE(d.Scan(end.window(), EndWindow::kMessage, true, true));
  ASSERT_TRUE(end.WaitPosts(1));
  // One line for each of the three networks.
  EXPECT_EQ(LogCount("#Threads=1\tTimeout=500ms"), 3u) << LogText();
  EXPECT_NE(LogText().find("probe broke"), std::string::npos);
  std::vector<UnicodeString> list;
  d.GetServers(list);
  // The address scan contributes "gamma" and the browse "mdns-nas"; both end up in one list under
  // one completion message.
  EXPECT_EQ(list, (std::vector<UnicodeString>{u"gamma", u"mdns-nas"}));
  EXPECT_NE(LogText().find("[Method=NetEnum]\t[NetEnum]\t[IPv4=]\t[IPv4Mask=]\t[IPv6=]"), std::string::npos);
}

TEST_F(NetServersTest, NetEnumRunsCompleteInsideTheirStart) {
  // The browse returns at once, so the run may be over before Scan itself returns. Completion must
  // be neither missed nor reported twice in that case.
  ScopedWork w({{}, [](auto& found, UnicodeString&, int32_t&, const std::function<bool()>&) {
                  found.push_back({u"nas", u""});
                  return true;
                }});
  EndWindow end;
  TNetworkDiscovery d{TNetworkSettings{}};
  int started = 0;
  for (int i = 0; i < 40; ++i) {
    if (d.Scan(end.window(), EndWindow::kMessage, true, false)) ++started;
    // Waits for as many messages as runs were started, so a single lost completion stops the loop
    // in the round where it happens.
    ASSERT_TRUE(end.WaitPosts(started)) << i;
    EXPECT_FALSE(d.IsScanning());
  }
  EXPECT_EQ(started, 40);
  EXPECT_EQ(end.posts, 40);
}

TEST_F(NetServersTest, NoMdnsDaemonIsOneErrorAndTheRunCompletes) {
  EndWindow end;
  TNetworkDiscovery d{TNetworkSettings{}};
  // No fake probes here: the real browse runs and finds no daemon to talk to. That is logged as
  // one error, and the run still ends with its message.
  ASSERT_TRUE(d.Scan(end.window(), EndWindow::kMessage, true, false));
  ASSERT_TRUE(end.WaitPosts(1));
  EXPECT_EQ(LogCount("WNetServerEnum failed!"), 1u);
  EXPECT_NE(LogText().find("Avahi error="), std::string::npos);
}

TEST_F(NetServersTest, AbortAndStartAgainstLastThreadEnds) {
  ScopedAdapters s({Eth("eth0", "10.4.0.1", 30)});
  ScopedWork w({[](const AnsiString&, int32_t, int32_t) { return int32_t(1); },
                [](auto&, UnicodeString&, int32_t&, const std::function<bool()>&) { return true; }});
  std::atomic<bool> done{false};
  // A deadlock would hang in the destructor below, where no check can fail any more. After 600 *
  // 100 ms, a minute, this ends the whole process instead.
  std::thread watchdog([&] {
    for (int i = 0; i < 600 && !done; ++i) platform::Sleep(100);
    if (!done) {
      std::fprintf(stderr, "watchdog: discovery deadlocked\n");
      std::abort();
    }
  });
  for (int round = 0; round < 60; ++round) {
    EndWindow end;
    auto d = std::make_unique<TNetworkDiscovery>(TNetworkSettings{});
    for (int i = 0; i < 5; ++i) {
      // The result does not matter: whether the former run is still going, so that this call is
      // refused, depends on timing.
      d->Scan(end.window(), EndWindow::kMessage, true, true);
      // Pauses of 0, 1 or 2 ms move the next start to before, around or after the end of the last
      // thread. Together with the abort in odd rounds this gives six combinations, each met ten
      // times.
      platform::Sleep(uint32_t(round % 3));
    }
    if (round % 2) d->AbortScan();
    d.reset();  // waits for every thread
  }
  // Lets the watchdog finish within 100 ms. It must be joined, as destroying a joinable thread
  // ends the process.
  done = true;
  watchdog.join();
}

TEST_F(NetServersTest, FreeingDuringHungProbesIsBounded) {
  ScopedAdapters s({Eth("eth0", "10.5.0.1", 24)});
  ScopedWork w({[](const AnsiString&, int32_t, int32_t t) {
                  platform::Sleep(uint32_t(t));
                  return int32_t(1);
                },
                {}});
  EndWindow end;
  TNetworkSettings settings;
  settings.TimeoutMax = 400;
  auto d = std::make_unique<TNetworkDiscovery>(settings);
  ASSERT_TRUE(d->Scan(end.window(), EndWindow::kMessage, false, true));
  // Gives the threads time to enter their probes, so that the destructor meets them asleep.
  platform::Sleep(50);
  const uint64_t t0 = Now();
  // The destructor waits for the threads and cannot cut their sleep short; the limit below shows
  // that it does not wait for a whole scan.
  d.reset();
  EXPECT_LT(Now() - t0, 3000u);
}

// ---- end to end in a namespace

TEST_F(NetServersTest, ScanFindsTheNamedListenersOfANamespaceNetwork) {
  std::string why;
  bool setUp = false;
  std::vector<UnicodeString> found;
  uint64_t elapsed = 0, abortMs = 0;
  // Lives outside the namespace. Its messages are handled after the lambda has ended, so inside it
  // the end of a run is read from GetState.
  EndWindow end;
  const bool ran = ztest::RunInNetNamespace(
      [&] {
        std::vector<std::string> lines = Lan("10.88.0.1/24");
        // Gives the bridge .2 to .251 as well. Such addresses are the machine's own and refuse at
        // once where nothing listens, while .252 to .254 do not answer and run into the time-out.
        for (int i = 2; i <= 251; ++i) lines.push_back("addr add 10.88.0." + std::to_string(i) + "/24 dev lan0");
        if (!ztest::IpBatch(lines)) return;
        setUp = true;
        // Five open ports, of which three belong in the result: "nameless" resolves to its bare
        // address, and "hostile" to a name that is no valid host name.
        Listener alpha("10.88.0.5", 445), beta("10.88.0.6", 445, true), gamma("10.88.0.200", 445),
            nameless("10.88.0.7", 445), hostile("10.88.0.8", 445);
        static const std::map<uint32_t, std::string> names = {{Addr("10.88.0.5"), "alpha"},
                                                              {Addr("10.88.0.6"), "beta.home"},
                                                              {Addr("10.88.0.200"), "gamma"},
                                                              {Addr("10.88.0.8"), "../etc"}};
        ScopedResolver r({{}, [](uint32_t a, std::string& n) {
                            auto it = names.find(a);
                            n = it == names.end() ? net::IPv4Text(a) : it->second;
                            return true;
                          }});
        TNetworkDiscovery d{TNetworkSettings{}};
        const uint64_t t0 = Now();
        if (!d.Scan(end.window(), EndWindow::kMessage, false, true)) return;
        ztest::WaitUntil([&] { return d.GetState() == 2; }, 20000);
        elapsed = Now() - t0;
        d.GetServers(found);
        // A second discovery aborted at once stops within about one time-out.
        d.Scan(end.window(), EndWindow::kMessage, false, true);
        const uint64_t t1 = Now();
        d.AbortScan();
        ztest::WaitUntil([&] { return d.LiveThreads() == 0; }, 10000);
        abortMs = Now() - t1;
      },
      &why);
  if (!ran) GTEST_SKIP() << why;
  ASSERT_TRUE(setUp);
  end.Pump(200);
  // One message from the finished first run and none from the aborted second one.
  EXPECT_EQ(end.posts, 1);
  // "beta" has lost its .home suffix, and the garbage its listener sends does no harm, since the
  // open port is what counts.
  EXPECT_EQ(found, (std::vector<UnicodeString>{u"alpha", u"beta", u"gamma"}));
  // Two hosts per thread, each at most one time-out, plus lookups.
  EXPECT_LT(elapsed, 2 * 500u + 3000u);
  EXPECT_LT(abortMs, 500u + 2000u);
  EXPECT_NE(LogText().find("Server name refused"), std::string::npos);
  EXPECT_NE(LogText().find("#Threads=127\tTimeout=500ms"), std::string::npos);
}

// ---- mDNS announcements

namespace {

// A program left running (announcers), ended by its pid.
pid_t Spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  // posix_spawnp takes pointers to non-const characters but does not write through them. They
  // point into argv, which outlives the call.
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  // The child gets /dev/null for its three standard streams, so that it neither reads from nor
  // writes into the test run's own.
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // The error comes back as the return value and not through errno. A failed start gives -1, which
  // End ignores.
  if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

void End(pid_t pid) {
  // Needed for more than tidiness: kill with 0 would signal the test's own process group, and with
  // -1 every process it may signal.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  // Reaps a child made by Spawn. The bus daemon has detached itself and is not a child, so for it
  // the call fails and returns at once.
  waitpid(pid, &status, 0);
}

}  // namespace

// An Avahi daemon of the test's own (private system bus, own runtime folder, own network
// namespace) and announcements made beside it: a server the address scan also finds, and one
// with a host name that is not a host name.
TEST_F(NetServersTest, MdnsAnnouncementsInNamespace) {
  for (const char* p : {"avahi-daemon", "avahi-publish", "dbus-daemon"})
    if (!ztest::HaveProgram(p)) GTEST_SKIP() << "no " << p;
  const std::string dir = (tmp() / "mdns").string();
  std::filesystem::create_directories(dir + "/run");
  // A bus with a socket in the test's folder that lets any user own any name, so no system policy
  // files are needed.
  ztest::WriteFileBytes(dir + "/bus.conf",
                        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                        "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n<busconfig>\n"
                        "<type>system</type>\n<listen>unix:path=" + dir + "/bus</listen>\n<auth>EXTERNAL</auth>\n"
                        "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
                        "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow receive_sender=\"*\"/></policy>\n"
                        "</busconfig>\n");
  ztest::WriteFileBytes(dir + "/avahi.conf",
                        "[server]\nhost-name=zclient\ndomain-name=local\nuse-ipv4=yes\nuse-ipv6=no\n"
                        "allow-interfaces=lan0\nenable-dbus=yes\n[publish]\npublish-hinfo=no\n"
                        "publish-workstation=no\n[reflector]\nenable-reflector=no\n");
  const std::string bus = "unix:path=" + dir + "/bus";
  std::string why, problem;
  std::vector<std::pair<UnicodeString, UnicodeString>> browsed;
  bool browseOk = false;
  std::vector<UnicodeString> servers;
  const bool ran = ztest::RunInNetNamespace(
      [&] {
        // A mount namespace of this thread for the daemon's runtime folder.
        if (unshare(CLONE_NEWNS | CLONE_FS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount((dir + "/run").c_str(), "/run/avahi-daemon", nullptr, MS_BIND, nullptr) != 0) {
          problem = "no private mount of /run/avahi-daemon";
          return;
        }
        std::vector<std::string> lines = Lan("10.91.0.1/24");
        // The address of the announced server has to exist on the bridge, or the listener further
        // down could not bind to it.
        lines.push_back("addr add 10.91.0.5/24 dev lan0");
        if (!ztest::IpBatch(lines)) {
          problem = "ip";
          return;
        }
        std::string out;
        // With --fork the program returns once the bus is running, and prints the daemon's pid,
        // which is needed to end it later.
        if (ztest::RunProgram({"dbus-daemon", "--config-file=" + dir + "/bus.conf", "--fork", "--print-pid"}, &out) != 0) {
          problem = "dbus-daemon";
          return;
        }
        const pid_t dbus = pid_t(std::atoi(out.c_str()));
        // libdbus looks here for the system bus, so the Avahi programs and the browse both reach
        // the private one. It is unset at the end, as the environment belongs to the whole
        // process.
        setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.c_str(), 1);
        std::vector<pid_t> publishers;
        if (ztest::RunProgram({"avahi-daemon", "-f", dir + "/avahi.conf", "--no-drop-root", "--no-chroot",
                               "--no-rlimits", "-D"}) == 0) {
          // -a announces an address and -s a service; -R leaves out the reverse entry for the
          // address.
          publishers.push_back(Spawn({"avahi-publish", "-a", "-R", "nas.local", "10.91.0.5"}));
          publishers.push_back(Spawn({"avahi-publish", "-s", "-H", "nas.local", "nas", "_smb._tcp", "445"}));
          publishers.push_back(Spawn({"avahi-publish", "-a", "-R", "\xc3\xa9vil.local", "10.91.0.6"}));
          publishers.push_back(Spawn({"avahi-publish", "-s", "-H", "\xc3\xa9vil.local", "evil", "_smb._tcp", "445"}));
          // Announced once the browse sees both.
          for (int i = 0; i < 50 && browsed.size() < 2; ++i) {
            // Starts each attempt empty, so that a server found twice is not taken for two. The
            // loop makes at most 50 attempts.
            browsed.clear();
            UnicodeString error;
            int32_t code = 0;
            browseOk = platform::BrowseSmbServers(browsed, error, code, {});
            if (browsed.size() < 2) platform::Sleep(100);
          }
          Listener nas("10.91.0.5", 445);
          ScopedResolver r({{}, [](uint32_t a, std::string& n) {
                              // Gives the same name as the announcement, so the address scan and
                              // the browse find one server under one name.
                              if (a != Addr("10.91.0.5")) return false;
                              n = "nas.local";
                              return true;
                            }});
          TNetworkDiscovery d{TNetworkSettings{}};
          // Without a window there is no completion message, so the end is read from the state.
          if (d.Scan(nullptr, 0, true, true)) ztest::WaitUntil([&] { return d.GetState() == 2; }, 20000);
          d.GetServers(servers);
          // Ends the daemon through the pid file in its runtime folder, which is the private one
          // here, so a daemon of the machine is not touched.
          ztest::RunProgram({"avahi-daemon", "-k"});
        } else {
          problem = "avahi-daemon did not start";
        }
        for (pid_t p : publishers) End(p);
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        End(dbus);
      },
      &why);
  if (!ran) GTEST_SKIP() << why;
  // Mounting needs rights a test run may lack, so this one problem skips the test while the others
  // fail it. The text must stay equal to the one set above.
  if (problem == "no private mount of /run/avahi-daemon") GTEST_SKIP() << problem;
  ASSERT_EQ(problem, "");
  EXPECT_TRUE(browseOk);
  // A set, because the order in which announcements arrive is not fixed.
  std::set<std::string> names;
  for (auto& [n, a] : browsed) names.insert(platform::ToUtf8(n) + " " + platform::ToUtf8(a));
  // The daemon gives labels in their escaped form: "\195\169" for the two bytes of "é".
  EXPECT_EQ(names, (std::set<std::string>{"nas.local 10.91.0.5", "\\195\\169vil.local 10.91.0.6"}));
  EXPECT_EQ(servers, (std::vector<UnicodeString>{u"nas.local"})) << "found by both methods, listed once";
  // The browse passes the escaped name on as it is; its backslashes make it invalid as a server
  // name, so the discovery logs it and leaves it out.
  EXPECT_NE(LogText().find("Server name refused"), std::string::npos);
  EXPECT_NE(LogText().find("[Method=NetEnum]"), std::string::npos);
}
