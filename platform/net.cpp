/*
 * Reads the network adapters, resolves names, probes TCP ports and checks server and share names.
 * Adapter listing and both resolver directions first look for an installed replacement and
 * otherwise ask the system. IPv4 addresses travel as uint32_t in network byte order throughout.
 * During test runs, a guard limits probes and reverse lookups to loopback unless the calling
 * thread has a network namespace of its own.
 */
#include "platform/net.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/ethtool.h>
#include <linux/if_packet.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>

#include "platform/thread.h"

namespace platform::net {

namespace {

// Guards the two replaceable sources below. Callers copy a function under the lock and call it
// after release, so a replacement may itself install another without deadlock.
std::mutex g_lock;
AdapterSource g_adapters;
Resolver g_resolver;

// Being set is enough; an empty value counts too.
bool TestRun() { return std::getenv("ZELKORA_TEST") || std::getenv("CI"); }

bool IsLoopback(uint32_t address) { return (NetToHost(address) >> 24) == 127; }

int32_t SystemAdapters(std::vector<Adapter>& out) {
  ifaddrs* list = nullptr;
  // A failure must not return 0, which means success, so EIO stands in when errno is not set.
  if (getifaddrs(&list) != 0) return errno ? errno : EIO;
  std::map<std::string, size_t> index;
  // getifaddrs gives an interface one entry per address, and this merges them by name. The map
  // holds positions instead of pointers because growing the vector moves its elements; for the
  // same reason the returned reference is good only until the next call.
  auto of = [&](const char* name) -> Adapter& {
    auto it = index.find(name);
    if (it != index.end()) return out[it->second];
    index[name] = out.size();
    out.emplace_back();
    out.back().Name = name;
    return out.back();
  };
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_name) continue;
    Adapter& d = of(a->ifa_name);
    d.Flags = a->ifa_flags;
    if (!a->ifa_addr) continue;
    switch (a->ifa_addr->sa_family) {
      case AF_PACKET: {
        const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
        // The length is capped at the size of the sll_addr array.
        d.HardwareAddress.assign(ll->sll_addr, ll->sll_addr + std::min<size_t>(ll->sll_halen, sizeof ll->sll_addr));
        break;
      }
      case AF_INET: {
        d.HasIPv4 = true;
        d.IPv4 = reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr;
        int32_t bits = 0;
        if (a->ifa_netmask) {
          const uint32_t m = NetToHost(reinterpret_cast<const sockaddr_in*>(a->ifa_netmask)->sin_addr.s_addr);
          for (uint32_t v = m; v & 0x80000000u; v <<= 1) ++bits;
        }
        d.PrefixLength = bits;
        break;
      }
      case AF_INET6: {
        char text[INET6_ADDRSTRLEN] = {};
        if (inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a->ifa_addr)->sin6_addr, text, sizeof text))
          d.IPv6 = text;
        break;
      }
      default: break;
    }
  }
  freeifaddrs(list);
  // Kinds are looked up once per interface, after its entries have been merged.
  for (Adapter& d : out) d.Kind = InterfaceKind(d.Name);
  return 0;
}

int32_t SystemForward(const std::string& host, uint32_t& address) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Fixing the socket type and protocol avoids getting the same address once per socket type.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  // A test run asks no name server: numeric addresses and the hosts file's localhost only.
  if (TestRun() && !InOwnNetworkNamespace() && host != "localhost") hints.ai_flags = AI_NUMERICHOST;
  addrinfo* res = nullptr;
  const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
  if (rc != 0) return rc;
  // Returned if the lookup succeeds but holds no usable IPv4 entry.
  int32_t result = EAI_NONAME;
  for (addrinfo* r = res; r; r = r->ai_next)
    if (r->ai_family == AF_INET && r->ai_addr) {
      address = reinterpret_cast<const sockaddr_in*>(r->ai_addr)->sin_addr.s_addr;
      result = 0;
      break;
    }
  freeaddrinfo(res);
  return result;
}

bool SystemReverse(uint32_t address, std::string& name) {
  // Checked first because the lookup itself may contact a name server.
  if (!AddressAllowed(address)) return false;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = address;
  char host[1025] = {};
  // With flags 0, an address without a name comes back as its numeric text and still counts as
  // success.
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&sa), sizeof sa, host, sizeof host, nullptr, 0, 0) != 0)
    return false;
  name = host;
  return true;
}

ino_t NamespaceInode(const char* path, bool& ok) {
  struct stat st{};
  ok = stat(path, &st) == 0;
  return ok ? st.st_ino : 0;
}

// Closes the descriptor on every way out of a function. Copying is disabled because two owners
// would close the same number twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool RefusedOrUnreachable(int e) { return e == ECONNREFUSED || e == EHOSTUNREACH || e == ENETUNREACH; }

}  // namespace

bool Adapter::Up() const { return (Flags & IFF_UP) != 0; }
bool Adapter::Loopback() const { return (Flags & IFF_LOOPBACK) != 0; }

std::string InterfaceKind(const std::string& name) {
  // The name becomes part of a sysfs path below, so anything that could lead to another folder is
  // refused.
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return {};
  // The driver's name ("veth", "tun", "bridge", "wireguard"...), asked on a socket of the
  // calling thread's network namespace; else what sysfs tells.
  if (name.size() < IFNAMSIZ) {
    Fd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (s.get() >= 0) {
      ethtool_drvinfo info{};
      info.cmd = ETHTOOL_GDRVINFO;
      ifreq req{};
      // The request is zeroed and the name is shorter than IFNAMSIZ, so the copied name stays
      // terminated.
      std::memcpy(req.ifr_name, name.c_str(), name.size());
      req.ifr_data = reinterpret_cast<char*>(&info);
      if (::ioctl(s.get(), SIOCETHTOOL, &req) == 0) {
        // Forces a terminator in case the driver name fills the whole field.
        info.driver[sizeof info.driver - 1] = 0;
        if (info.driver[0]) return info.driver;
      }
    }
  }
  const std::string dir = "/sys/class/net/" + name;
  struct stat st{};
  if (stat((dir + "/tun_flags").c_str(), &st) == 0) return "tun";
  if (stat((dir + "/bridge").c_str(), &st) == 0) return "bridge";
  std::ifstream uevent(dir + "/uevent");
  for (std::string line; std::getline(uevent, line);)
    if (line.rfind("DEVTYPE=", 0) == 0) return line.substr(8);
  return {};
}

int32_t GetAdapters(std::vector<Adapter>& adapters) {
  adapters.clear();
  AdapterSource source;
  {
    std::lock_guard<std::mutex> g(g_lock);
    source = g_adapters;
  }
  return source ? source(adapters) : SystemAdapters(adapters);
}

AdapterSource SetAdapterSource(AdapterSource source) {
  std::lock_guard<std::mutex> g(g_lock);
  // The previous source goes back to the caller, who can install it again later.
  AdapterSource old = std::move(g_adapters);
  g_adapters = std::move(source);
  return old;
}

Resolver SetResolver(Resolver resolver) {
  std::lock_guard<std::mutex> g(g_lock);
  Resolver old = std::move(g_resolver);
  g_resolver = std::move(resolver);
  return old;
}

int32_t ResolveForward(const std::string& host, uint32_t& address) {
  std::function<int32_t(const std::string&, uint32_t&)> f;
  {
    std::lock_guard<std::mutex> g(g_lock);
    // Forward and Reverse are replaced independently; an empty one falls back to the system
    // lookup.
    f = g_resolver.Forward;
  }
  return f ? f(host, address) : SystemForward(host, address);
}

bool ResolveReverse(uint32_t address, std::string& name) {
  std::function<bool(uint32_t, std::string&)> f;
  {
    std::lock_guard<std::mutex> g(g_lock);
    f = g_resolver.Reverse;
  }
  return f ? f(address, name) : SystemReverse(address, name);
}

// The namespace the process started in, for machines where /proc/1 cannot be read.
const ino_t g_startNamespace = [] {
  // Runs during static initialisation. Zero records that the namespace could not be read.
  bool ok = false;
  const ino_t n = NamespaceInode("/proc/self/ns/net", ok);
  return ok ? n : ino_t(0);
}();

bool InOwnNetworkNamespace() {
  bool okSelf = false, okFirst = false;
  // A thread can enter another network namespace by itself, so the calling thread is examined and
  // not the process. Two namespaces are the same when their inode numbers match.
  const ino_t self = NamespaceInode("/proc/thread-self/ns/net", okSelf);
  if (!okSelf) return false;
  const ino_t first = NamespaceInode("/proc/1/ns/net", okFirst);
  if (okFirst) return self != first;
  return g_startNamespace != 0 && self != g_startNamespace;
}

bool AddressAllowed(uint32_t address) {
  if (IsLoopback(address) || !TestRun()) return true;
  return InOwnNetworkNamespace();
}

// Result 0 means connected, and 1 means refused, unreachable or timed out. Other failures leave
// Result at its default and are told apart by Stage. Code holds a getaddrinfo error for the
// Resolve stage and an errno value elsewhere.
ProbeOutcome ProbeTcp(const std::string& host, int32_t port, int32_t timeoutMs) {
  ProbeOutcome out;
  uint32_t address = 0;
  if (const int32_t rc = ResolveForward(host, address); rc != 0) {
    out.Stage = ProbeStage::Resolve;
    out.Code = rc;
    return out;
  }
  // The guard needs the resolved address, and it must come before the socket so that no packet
  // leaves for a forbidden one.
  if (!AddressAllowed(address)) {
    out.Stage = ProbeStage::Guard;
    out.Code = EACCES;
    return out;
  }
  // A non-blocking socket lets connect return at once, so the poll below sets the time limit
  // instead of the kernel.
  Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP));
  if (s.get() < 0) {
    out.Stage = ProbeStage::Socket;
    out.Code = errno;
    return out;
  }
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = address;
  sa.sin_port = htons(uint16_t(port));
  if (::connect(s.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    const int e = errno;
    if (RefusedOrUnreachable(e)) {
      out.Result = 1;
      out.Stage = ProbeStage::Refused;
      out.Code = e;
      return out;
    }
    // Both codes mean the attempt goes on in the background, even after an interrupting signal, so
    // connect is not called again.
    if (e != EINPROGRESS && e != EINTR) {
      out.Stage = ProbeStage::SocketError;
      out.Code = e;
      return out;
    }
  }
  const uint64_t end = GetTickCount64() + uint64_t(timeoutMs > 0 ? timeoutMs : 0);
  pollfd p{s.get(), POLLOUT, 0};
  int rc;
  for (;;) {
    const uint64_t now = GetTickCount64();
    // The wait is recomputed from a fixed end, so signals cannot stretch it: with a 500 ms limit
    // and an interruption after 200 ms, the next poll waits 300. A limit of zero or less makes a
    // single immediate check.
    const int wait = now >= end ? 0 : int(end - now);
    rc = ::poll(&p, 1, wait);
    if (rc >= 0 || errno != EINTR) break;
  }
  if (rc == 0) {
    // A timeout sets no Stage or Code, which sets it apart from a refusal.
    out.Result = 1;
    return out;
  }
  if (rc < 0 || !(p.revents & (POLLOUT | POLLERR | POLLHUP))) {
    out.Stage = ProbeStage::Wait;
    out.Code = rc < 0 ? errno : 0;
    return out;
  }
  int err = 0;
  socklen_t len = sizeof err;
  // A writable socket only shows that the attempt has ended; SO_ERROR tells whether it succeeded.
  if (::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
  if (err == 0) {
    out.Result = 0;
  } else if (RefusedOrUnreachable(err)) {
    out.Result = 1;
    out.Stage = ProbeStage::Refused;
    out.Code = err;
  } else {
    out.Stage = ProbeStage::SocketError;
    out.Code = err;
  }
  return out;
}

std::string IPv4Text(uint32_t address) {
  // Network order puts the first octet at the lowest address, so reading bytes in memory order
  // works on any machine.
  const uint8_t* b = reinterpret_cast<const uint8_t*>(&address);
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." + std::to_string(b[3]);
}

bool ParseIPv4(const std::string& text, uint32_t& address) {
  in_addr a{};
  // The output is written only on success.
  if (inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
  address = a.s_addr;
  return true;
}

bool IsValidServerName(const UnicodeString& name) {
  if (name.empty() || name.size() > 253) return false;
  uint32_t address = 0;
  const std::string bytes = ToNativeName(name);
  // A dotted IPv4 address is accepted before the host name rules are applied.
  if (ParseIPv4(bytes, address)) return true;
  if (bytes.front() == '.' || bytes.back() == '.' || bytes.front() == '-' || bytes.back() == '-') return false;
  size_t label = 0;
  for (char c : bytes) {
    if (c == '.') {
      // A dot with no characters since the last one means an empty label, as in "a..b".
      if (label == 0) return false;
      label = 0;
      continue;
    }
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    // Counts the character and checks the 63-character DNS label limit in one step.
    if (!ok || ++label > 63) return false;
  }
  return label > 0;
}

bool IsValidShareName(const UnicodeString& name) {
  if (name.empty() || name.size() > 80 || name == u"." || name == u"..") return false;
  for (char16_t c : name)
    if (c < 0x20 || c == 0x7F || c == u'/' || c == u'\\' || (c >= 0x80 && c < 0xA0)) return false;
  // Lone surrogates stand for bytes that were not UTF-8.
  for (size_t i = 0; i < name.size(); ++i) {
    const char16_t c = name[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      // A high surrogate must be followed at once by a low one; the pair is then skipped as a
      // unit, so a low one met on its own below is unpaired.
      if (i + 1 >= name.size() || name[i + 1] < 0xDC00 || name[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

uint32_t HostToNet(uint32_t v) { return htonl(v); }
uint32_t NetToHost(uint32_t v) { return ntohl(v); }

}  // namespace platform::net
