// IPv4 sockets for the server probes: the machine's network adapters, a TCP connection test
// with a time-out, forward and reverse name lookups, and the guard that keeps test runs on
// loopback. Every function may be called from any thread.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>
#include "platform/text.h"

namespace platform::net {

// One network interface as the adapter query reports it.
struct Adapter {
  std::string Name;          // the interface name ("eth0"), also its description
  uint32_t Flags = 0;        // IFF_* bits
  std::vector<uint8_t> HardwareAddress;  // from the AF_PACKET entry; empty when none
  std::string Kind;          // "veth", "tun", "wireguard", "bridge", "dummy"... ("" when unknown)
  bool HasIPv4 = false;
  uint32_t IPv4 = 0;         // the last IPv4 address, network byte order
  int32_t PrefixLength = 0;  // of that address
  std::string IPv6;          // the last IPv6 address, "" when none
  bool Up() const;
  bool Loopback() const;
};

// Fills `adapters`; 0, or the errno of the failed query.
using AdapterSource = std::function<int32_t(std::vector<Adapter>& adapters)>;
int32_t GetAdapters(std::vector<Adapter>& adapters);
// Puts another source in place (an empty one restores getifaddrs); answers the old one.
AdapterSource SetAdapterSource(AdapterSource source);
// The kind of an interface: its driver's name ("veth", "tun", "bridge", "wireguard"), else the
// device type sysfs gives; "" when unknown.
std::string InterfaceKind(const std::string& name);

// Name lookups. Forward: 0 and the first IPv4 address (network byte order), or the resolver's
// EAI_* code. Reverse: true and the host name (the numeric form when the address has none).
struct Resolver {
  std::function<int32_t(const std::string& host, uint32_t& address)> Forward;
  std::function<bool(uint32_t address, std::string& name)> Reverse;
};
// Puts another resolver in place (empty members restore the system's); answers the old one.
Resolver SetResolver(Resolver resolver);
int32_t ResolveForward(const std::string& host, uint32_t& address);
bool ResolveReverse(uint32_t address, std::string& name);

// Test runs (ZELKORA_TEST or CI set) may only reach loopback, unless the calling thread lives in
// a network namespace other than the first process's (one the test made itself).
bool AddressAllowed(uint32_t address);
bool InOwnNetworkNamespace();

// Where a connection test stopped.
enum class ProbeStage : int32_t { None, Resolve, Guard, Refused, Socket, Wait, SocketError };
struct ProbeOutcome {
  int32_t Result = 2;  // 0 connected, 1 time-out (or refused, unreachable), 2 failure
  ProbeStage Stage = ProbeStage::None;
  int32_t Code = 0;    // the EAI_* code or errno of the failure
};
// A non-blocking connect to host:port and a wait of `timeoutMs` for it to complete. A refused
// connection or an unreachable host or network answers 1 at once.
ProbeOutcome ProbeTcp(const std::string& host, int32_t port, int32_t timeoutMs);

// Dotted text of an address in network byte order, and back (false for anything else).
std::string IPv4Text(uint32_t address);
bool ParseIPv4(const std::string& text, uint32_t& address);
// Names from outside (lookups, announcements, typed, dropped): a host name (labels of letters,
// digits, "-" and "_", 1-63 bytes each, 253 in all, no leading or trailing "." or "-") or a
// dotted IPv4 address.
bool IsValidServerName(const UnicodeString& name);
// A share name: 1-80 characters, no "/", "\", NUL or control characters, not "." or "..".
bool IsValidShareName(const UnicodeString& name);

// Host and network byte order.
uint32_t HostToNet(uint32_t v);
uint32_t NetToHost(uint32_t v);

}  // namespace platform::net
