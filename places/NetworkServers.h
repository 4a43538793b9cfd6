// Discovery of the file servers of the local networks: the connection probe and the reverse
// name lookup with its cache, and the discovery object with its two runs, their networks and
// the threads that scan them (by an mDNS browse and by probing every host address of each
// accepted IPv4 network).
//
// Threads: TestServerConnection, ResolveHostName, IPv4ToString and THostNameCache from any
// thread. TNetworkDiscovery's public operations on the main thread (HostName on any). Locks:
// the discovery lock, one per run, one per network, the cache's; a start and an abort nest them
// in that order, the end of a thread takes network, run and discovery one after the other,
// never two at once.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "platform/messages.h"
#include "platform/sync.h"
#include "platform/text.h"

struct TNetworkSettings {
  int32_t NumThMin = 127;
  int32_t NumThMax = 2114;
  int32_t Port = 445;
  int32_t TimeoutMin = 300;
  int32_t TimeoutMax = 500;
  int32_t CMin = 16;
  int32_t CMax = 30;
  uint8_t NamedHostsOnly = 1;  // a host without a real name is not taken
};

namespace NetServNS {

// ---- probes

// 0 connected, 1 time-out (also a refused connection or an unreachable host), 2 failure.
int32_t TestServerConnection(const AnsiString& host, int32_t port, int32_t timeoutMs);
// The reverse lookup of a dotted address, ".home" taken off its end; "" when it fails.
UnicodeString ResolveHostName(const AnsiString& ipv4);
// The four octets of an address in network byte order, first first, joined by ".".
UnicodeString IPv4ToString(uint32_t address);

// Names of addresses for the life of the program; a failed lookup is kept as "".
class THostNameCache {
 public:
  UnicodeString Lookup(const AnsiString& ipv4);

 private:
  platform::TCriticalSection lock_;
  std::map<AnsiString, UnicodeString> names_ GUARDED_BY(lock_);
};

// Names from outside (lookups, announcements, typed, dropped): a host name (labels of letters,
// digits, "-" and "_", 1-63 bytes each, 253 in all, no leading or trailing "." or "-") or a
// dotted IPv4 address.
bool IsValidServerName(const UnicodeString& name);
// A share name: 1-80 characters, no "/", "\", NUL or control characters, not "." or "..".
bool IsValidShareName(const UnicodeString& name);
// A refused name for the log: controls, separators and non-ASCII as \xNN / \uNNNN, cut to 100.
UnicodeString EscapedName(const UnicodeString& name);

// ---- discovery

class TNetworkDiscovery;
class TNetwork;
class TNetworkScanThread;
struct TRunState;

struct TNetworkServer {
  TNetwork* Network = nullptr;
  UnicodeString IPv4;
  UnicodeString Name;
  int32_t Method = 0;
  UnicodeString Address;  // where it answered (also for servers found by name)
};

enum : int32_t { nmNetEnum = 0, nmScanEnum = 1 };
const char16_t* MethodName(int32_t method);

// The settings as a discovery uses them: thread counts 1-2114, time-outs 1-10000 ms, prefix
// lengths 16-30, a port 1-65535. `clamped` lists the values that were changed.
TNetworkSettings ClampedSettings(const TNetworkSettings& s, UnicodeString* clamped = nullptr);
// The total thread count at a prefix length, and the connection time-out of a network.
int32_t TotalThreads(const TNetworkSettings& s, int32_t prefixLength);
int32_t NetworkTimeout(const TNetworkSettings& s, int32_t prefixLength);
// The hosts of thread i of n on a network (network byte order), interleaved over the range
// network + 1 .. broadcast - 1.
std::vector<uint32_t> ThreadHosts(uint32_t network, int32_t prefixLength, int32_t n, int32_t i);

// Where a thread's work goes; tests put fakes in place. Probe: as TestServerConnection. Browse:
// the names of the servers the mDNS browse finds (stops early when `stop` answers true); false
// with an error text when there is no browser.
struct TDiscoveryWork {
  std::function<int32_t(const AnsiString& host, int32_t port, int32_t timeoutMs)> Probe;
  std::function<bool(std::vector<std::pair<UnicodeString, UnicodeString>>& found, UnicodeString& error,
                     int32_t& code, const std::function<bool()>& stop)>
      Browse;
};
TDiscoveryWork SetDiscoveryWork(TDiscoveryWork work);

class TNetwork : public std::enable_shared_from_this<TNetwork> {
 public:
  TNetwork(std::shared_ptr<TRunState> run, const TNetworkSettings* settings, int32_t method);
  ~TNetwork();

  // Starts up to n threads (one for NetEnum). Answers the number created.
  int32_t Scan(int32_t n);
  void AddServer(const UnicodeString& ipv4, const UnicodeString& name, const UnicodeString& address = {});
  // A network whose start made no thread is finished at once; true when it counted now.
  bool FinishEmpty();
  // A thread's end with its running time; `report` false for a thread told to stop.
  void ThreadEnded(void* thread, int32_t ms, bool report);
  // Sets aborted and tells every thread to stop.
  void Abort();
  // Cuts the network from its run: later ends of its threads report nowhere. With the wait
  // setting of its method, waits (logged) until its threads are gone.
  void Release(bool waitForThreads);

  UnicodeString Description() const;
  UnicodeString Report();
  std::vector<TNetworkServer> Servers();
  int32_t ThreadCount();

  int32_t Method() const { return method_; }
  UnicodeString Name;
  uint32_t NetworkAddress = 0;
  UnicodeString IPv4Text;
  UnicodeString MaskText;
  int32_t PrefixLength = -1;
  UnicodeString IPv6Text;
  const TNetworkSettings* Settings() const { return settings_; }
  TNetworkDiscovery* Discovery() const;

 private:
  friend class TDiscoveryRun;
  void StartThread(TNetworkScanThread* t) REQUIRES(lock_);
  struct ThreadEntry {
    void* id;
    std::function<void()> terminate;
  };

  TNetworkDiscovery* discovery_ = nullptr;
  std::shared_ptr<TRunState> run_;  // null once released
  const TNetworkSettings* settings_;
  platform::TCriticalSection lock_;
  std::vector<ThreadEntry> threads_ GUARDED_BY(lock_);
  std::vector<TNetworkServer> servers_ GUARDED_BY(lock_);
  int64_t totalMs_ GUARDED_BY(lock_) = 0;
  bool aborted_ GUARDED_BY(lock_) = false;
  bool reported_ GUARDED_BY(lock_) = false;
  int32_t created_ GUARDED_BY(lock_) = 0;
  int32_t timeout_ = 0;
  const int32_t method_;
};

class TDiscoveryRun {
 public:
  TDiscoveryRun(const TNetworkSettings* settings, TNetworkDiscovery* owner);
  ~TDiscoveryRun();
  // Releases the previous networks and starts new ones; the number of networks started.
  int32_t Start(bool useNetEnum, bool useScanEnum);
  void Abort();
  void Clear();
  UnicodeString Report();
  std::vector<std::shared_ptr<TNetwork>> Networks();
  int32_t ScanEnumCount();
  uint64_t EndTick() const { return endTick_.load(); }
  // Adds a ScanEnum network (the adapter identification calls it).
  std::shared_ptr<TNetwork> AddNetwork(int32_t method);
  const TNetworkSettings* Settings() const { return settings_; }

 private:
  friend struct TRunState;
  friend class TNetworkDiscovery;
  const TNetworkSettings* settings_;
  TNetworkDiscovery* owner_;
  platform::TCriticalSection lock_;
  std::vector<std::shared_ptr<TNetwork>> networks_ GUARDED_BY(lock_);
  std::shared_ptr<TRunState> state_ GUARDED_BY(lock_);
  int32_t scanEnumCount_ GUARDED_BY(lock_) = 0;
  std::atomic<uint64_t> endTick_{0};
};

// Adds one ScanEnum network per accepted adapter to the run and logs the adapters.
void IdentifyNetworksIpScanEnum(TDiscoveryRun& run);

class TNetworkDiscovery {
 public:
  explicit TNetworkDiscovery(const TNetworkSettings& settings);
  ~TNetworkDiscovery();
  TNetworkDiscovery(const TNetworkDiscovery&) = delete;
  TNetworkDiscovery& operator=(const TNetworkDiscovery&) = delete;

  bool Scan(platform::HWND window, platform::UINT message, bool useNetEnum, bool useScanEnum);
  void AbortScan();
  bool IsScanning();
  int32_t GetState();
  // True when no run has completed yet (the list then gets nothing).
  bool GetServers(std::vector<UnicodeString>& list);
  uint32_t ElapsedSinceScan();
  UnicodeString HostName(const AnsiString& ipv4);
  int32_t ScanNum();
  // The server records of the last completed run, in the order found.
  std::vector<TNetworkServer> ServerRecords();
  const TNetworkSettings& Settings() const { return settings_; }
  // Threads of this discovery still alive.
  int32_t LiveThreads() const;

 private:
  friend struct TRunState;
  friend class TNetwork;
  void OnScanEnded(TDiscoveryRun* run);
  TDiscoveryRun* NextRun() REQUIRES(lock_);
  void GetServersLocked(std::vector<UnicodeString>& list) REQUIRES(lock_);

  THostNameCache cache_;
  int32_t scanNum_ GUARDED_BY(lock_) = 0;
  bool aborted_ GUARDED_BY(lock_) = false;
  platform::HWND window_ GUARDED_BY(lock_) = nullptr;
  platform::UINT message_ GUARDED_BY(lock_) = 0;
  TNetworkSettings settings_;
  platform::TCriticalSection lock_;
  std::unique_ptr<TDiscoveryRun> runA_, runB_;
  bool running_ GUARDED_BY(lock_) = false;
  TDiscoveryRun* lastCompleted_ GUARDED_BY(lock_) = nullptr;

 public:
  // Counts the threads of this discovery; the destructor waits for it to reach 0.
  struct TLive;
  std::shared_ptr<TLive> live_;
};

}  // namespace NetServNS

using NetServNS::TNetworkDiscovery;
