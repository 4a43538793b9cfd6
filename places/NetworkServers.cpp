/*
 * Finds file servers on the local networks with background threads and keeps the last finished
 * result readable during the next scan. TNetworkDiscovery alternates between two TDiscoveryRun
 * objects; a run holds TNetwork objects, one for browsing and one per scanned subnet, whose
 * threads add the servers they find. The last thread to leave a network reports to the run's
 * TRunState. Once the start has ended and the networks have all reported, OnScanEnded publishes
 * the run and posts the window message. Locks are taken from discovery to run to network, and
 * critical sections are re-entered by the same thread.
 */
#include "places/NetworkServers.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>

#include "foundation/Logs.h"
#include "foundation/Numeric.h"
#include "platform/mdns.h"
#include "platform/net.h"
#include "platform/thread.h"
#include "settings/RegistrySettings.h"

namespace NetServNS {

namespace {

constexpr const char16_t* kSource = u"NetworkServers";

void LogProbe(int32_t line, const UnicodeString& description, const UnicodeString& dump = {}) {
  LogIfPresent(kSource, line, u"TestServerConnection", description, LOG_ERROR, dump, -1);
}

// Guards g_work, the optional replacements for probing and browsing.
std::mutex g_workLock;
TDiscoveryWork g_work;

// Returns a copy, so the callbacks run without the lock.
TDiscoveryWork CurrentWork() {
  std::lock_guard<std::mutex> g(g_workLock);
  return g_work;
}

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

UnicodeString MaskText(int32_t prefix) {
  // A prefix of 24 gives 0xFFFFFF00. The ends are handled apart because shifting a 32-bit value by
  // 32 or by a negative count is undefined.
  const uint32_t m = prefix <= 0 ? 0 : prefix >= 32 ? 0xFFFFFFFFu : ~((1u << (32 - prefix)) - 1);
  return IPv4ToString(platform::net::HostToNet(m));
}

bool LessNoCase(const UnicodeString& a, const UnicodeString& b) {
  const UnicodeString la = AnsiLowerCase(a), lb = AnsiLowerCase(b);
  // The exact comparison breaks ties, so "NAS" and "nas" have a fixed order; sorting and
  // upper_bound must both use this function.
  return la != lb ? la < lb : a < b;
}

bool SameNoCase(const UnicodeString& a, const UnicodeString& b) { return AnsiLowerCase(a) == AnsiLowerCase(b); }

}  // namespace

// ---- probes

int32_t TestServerConnection(const AnsiString& host, int32_t port, int32_t timeoutMs) {
  using platform::net::ProbeStage;
  const platform::net::ProbeOutcome o = platform::net::ProbeTcp(host, port, timeoutMs);
  // A refused connection is an ordinary answer when many hosts are probed, so it is not logged.
  // The caller gets the probe's result as it is, and the scan thread takes 0 as a hit.
  switch (o.Stage) {
    case ProbeStage::Resolve: LogProbe(__LINE__, u"getaddrinfo failed!", u"iStatus=" + IntToStr(o.Code)); break;
    case ProbeStage::Guard:
      LogProbe(__LINE__, u"Address refused in a test run", platform::FromNativeName(host));
      break;
    case ProbeStage::Socket: LogProbe(__LINE__, u"socket failed!"); break;
    case ProbeStage::Wait: LogProbe(__LINE__, u"select failed!"); break;
    case ProbeStage::SocketError: LogProbe(__LINE__, u"getsockopt failed!"); break;
    case ProbeStage::None:
    case ProbeStage::Refused: break;
  }
  return o.Result;
}

// An empty result means that the text is no IPv4 address or that reverse lookup gave no name.
UnicodeString ResolveHostName(const AnsiString& ipv4) {
  uint32_t address = 0;
  if (!platform::net::ParseIPv4(ipv4, address)) return {};
  std::string name;
  if (!platform::net::ResolveReverse(address, name)) return {};
  // "nas.home" becomes "nas"; the suffix is matched in lower case only.
  if (name.size() >= 5 && name.compare(name.size() - 5, 5, ".home") == 0) name.resize(name.size() - 5);
  return platform::FromNativeName(name);
}

UnicodeString IPv4ToString(uint32_t address) { return platform::FromNativeName(platform::net::IPv4Text(address)); }

UnicodeString THostNameCache::Lookup(const AnsiString& ipv4) {
  {
    platform::TCriticalSectionLock g(lock_);
    auto it = names_.find(ipv4);
    if (it != names_.end()) return it->second;
  }
  // Resolved without the lock, so a slow lookup does not hold up threads asking for other hosts.
  // Two threads may resolve the same address, and the later one overwrites the entry. An empty
  // name is kept too, so a nameless host is not looked up again.
  UnicodeString name = ResolveHostName(ipv4);
  platform::TCriticalSectionLock g(lock_);
  names_[ipv4] = name;
  return name;
}

bool IsValidServerName(const UnicodeString& name) { return platform::net::IsValidServerName(name); }

bool IsValidShareName(const UnicodeString& name) { return platform::net::IsValidShareName(name); }

UnicodeString EscapedName(const UnicodeString& name) {
  UnicodeString out;
  for (size_t i = 0; i < name.size() && i < 100; ++i) {
    const char16_t c = name[i];
    if (c >= 0x20 && c < 0x7F && c != u'\\' && c != u'/') out += c;
    else if (c < 0x100) out += u"\\x" + IntToHex(c, 2);
    else out += u"\\u" + IntToHex(c, 4);
  }
  if (name.size() > 100) out += u"...";
  return out;
}

// ---- plan

const char16_t* MethodName(int32_t method) { return method == nmNetEnum ? u"NetEnum" : u"ScanEnum"; }

// Forces the numeric settings into their ranges and, if clamped is given, lists the changes there:
// NumThMin 0 adds "NumThMin=0->1". The prefix range of 16 to 30 also keeps ThreadHosts within what
// it accepts.
TNetworkSettings ClampedSettings(const TNetworkSettings& s, UnicodeString* clamped) {
  TNetworkSettings c = s;
  auto fix = [&](int32_t& v, int32_t lo, int32_t hi, const char16_t* name) {
    const int32_t n = Clamp(v, lo, hi);
    if (n != v && clamped) *clamped += UnicodeString(clamped->empty() ? u"" : u", ") + name + u"=" + IntToStr(v) + u"->" + IntToStr(n);
    v = n;
  };
  fix(c.NumThMin, 1, 2114, u"NumThMin");
  fix(c.NumThMax, 1, 2114, u"NumThMax");
  fix(c.Port, 1, 65535, u"Port");
  fix(c.TimeoutMin, 1, 10000, u"TimeoutMin");
  fix(c.TimeoutMax, 1, 10000, u"TimeoutMax");
  fix(c.CMin, 16, 30, u"CMin");
  fix(c.CMax, 16, 30, u"CMax");
  return c;
}

int32_t TotalThreads(const TNetworkSettings& s, int32_t prefixLength) {
  // The table's two ends are NumThMax at prefix CMin and NumThMin at prefix 24, with interpolation
  // between them, so a short prefix, meaning more hosts, is meant to get more threads.
  const ui::TPoint table[2] = {{s.CMin, s.NumThMax}, {24, s.NumThMin}};
  const int32_t t = int32_t(InterpolateTableI(float(prefixLength), table, 2));
  return std::max(1, t);
}

int32_t NetworkTimeout(const TNetworkSettings& s, int32_t prefixLength) {
  // Runs the other way from the thread table: the short timeout belongs to the large network,
  // which limits the time spent on silent hosts.
  const ui::TPoint table[2] = {{s.CMin, s.TimeoutMin}, {24, s.TimeoutMax}};
  return int32_t(InterpolateTableI(float(prefixLength), table, 2));
}

// Gives thread i of n its share of the host addresses by taking each n-th one. For a /29 there are
// 6 hosts; with n = 4, thread 1 gets offsets 2 and 6 from the network address. The network and
// broadcast addresses are left out. The result is empty for a prefix outside 1 to 30 or when i is
// not below the number of hosts.
std::vector<uint32_t> ThreadHosts(uint32_t network, int32_t prefixLength, int32_t n, int32_t i) {
  std::vector<uint32_t> hosts;
  if (prefixLength < 1 || prefixLength > 30 || n < 1 || i < 0) return hosts;
  // Counting needs host byte order; the addresses passed in and returned are in network order.
  const uint32_t base = platform::net::NetToHost(network);
  const uint64_t count = (uint64_t(1) << (32 - prefixLength)) - 2;
  for (uint64_t k = uint64_t(i); k < count; k += uint64_t(n))
    hosts.push_back(platform::net::HostToNet(uint32_t(base + 1 + k)));
  return hosts;
}

// Hands back the previous work so that the caller can restore it. Threads that have already taken
// their copy are not affected.
TDiscoveryWork SetDiscoveryWork(TDiscoveryWork work) {
  std::lock_guard<std::mutex> g(g_workLock);
  TDiscoveryWork old = std::move(g_work);
  g_work = std::move(work);
  return old;
}

// ---- run state and threads

struct TNetworkDiscovery::TLive {
  // Guards n, the number of scan threads that still may use the discovery object. It is held
  // through a shared pointer so that it can outlive that object.
  std::mutex m;
  std::condition_variable cv;
  int32_t n = 0;
  void Inc() {
    std::lock_guard<std::mutex> g(m);
    ++n;
  }
  void Dec() {
    std::lock_guard<std::mutex> g(m);
    if (--n == 0) cv.notify_all();
  }
};

// The counters of one start of a run: networks committed when the start ended, networks that
// reported. Shared by the run's networks, so a thread of an older start cannot count here.
struct TRunState {
  TDiscoveryRun* run = nullptr;
  platform::TCriticalSection lock;
  // Stays 0 while Start is still launching networks.
  int32_t committed GUARDED_BY(lock) = 0;
  int32_t finished GUARDED_BY(lock) = 0;
  bool startDone GUARDED_BY(lock) = false;
  // Keeps the end of a run from being announced twice.
  bool completed GUARDED_BY(lock) = false;

  // One network has finished, or the start has ended (network false).
  void Check(bool network) {
    bool end = false;
    {
      platform::TCriticalSectionLock g(lock);
      if (network) ++finished;
      // With two networks, one that finishes during the start makes finished 1 but ends nothing,
      // as startDone is false. The start's own check sees 1 of 2, and the second network's report
      // ends the run. With nothing committed the run never ends here, and Scan resets its flag
      // itself.
      if (startDone && !completed && committed > 0 && finished >= committed) {
        completed = true;
        end = true;
        run->endTick_.store(platform::GetTickCount64());
      }
    }
    // Called after the lock is released: OnScanEnded takes the discovery's lock, which Scan holds
    // while Start takes this one, so the opposite order could deadlock.
    if (end) run->owner_->OnScanEnded(run);
  }
};

// Base of the scan threads: runs Work, reports to the network and then leaves the live count. The
// shared pointer keeps the network alive even if its run has dropped it. The discovery is a plain
// pointer, which holds only because its destructor waits for the count to reach zero.
class TNetworkScanThread : public platform::TThread {
 public:
  TNetworkScanThread(std::shared_ptr<TNetwork> network, TNetworkDiscovery* discovery)
      : TThread(true), network_(std::move(network)), discovery_(discovery), live_(discovery->live_) {
    // The thread object deletes itself, so its end is followed through the live count and the
    // network's thread list, not by joining it.
    SetFreeOnTerminate(true);
    SetPriority(platform::TThreadPriority::tpLowest);
    live_->Inc();
  }
  // For a thread that never started: it does not count any more.
  void Discard() {
    // Without this the discovery's destructor would wait forever for a thread that never ran. The
    // object itself is deleted by the caller.
    network_.reset();
    live_->Dec();
  }

 protected:
  virtual void Work() = 0;
  void Execute() override {
    const uint64_t start = platform::GetTickCount64();
    bool report = true;
    // An exception from Work is logged and goes no further, so the thread still signs off below
    // and the network can finish.
    try {
      Work();
    } catch (const std::exception& e) {
      LogIfPresent(kSource, __LINE__, u"Execute", platform::FromUtf8(e.what()), LOG_ERROR,
                   u"Network=" + network_->Description(), -1);
    } catch (...) {
      LogIfPresent(kSource, __LINE__, u"Execute", u"Unknown exception", LOG_ERROR,
                   u"Network=" + network_->Description(), -1);
    }
    const bool wait = network_->Method() == nmNetEnum ? RegistrySettings.EnumNetWaitFor != 0
                                                      : RegistrySettings.EnumIpScanWaitFor != 0;
    // A terminated thread reports only if the settings ask to wait for threads of its method;
    // ThreadEnded ignores the report anyway once the network is aborted.
    if (Terminated() && !wait) report = false;
    try {
      network_->ThreadEnded(this, int32_t(platform::GetTickCount64() - start), report);
    } catch (...) {
    }
    // The network is let go before the count falls, because the discovery may be destroyed as soon
    // as it reaches zero. Nothing after Dec may use discovery_.
    network_.reset();
    // The local reference keeps the counter alive until Dec has returned.
    std::shared_ptr<TNetworkDiscovery::TLive> live = live_;
    live->Dec();
  }

  std::shared_ptr<TNetwork> network_;
  TNetworkDiscovery* discovery_;
  std::shared_ptr<TNetworkDiscovery::TLive> live_;
};

// Probes its share of the addresses one after another on the configured port and adds those that
// answer and have an acceptable name.
class TNetworkIpScanEnumTh final : public TNetworkScanThread {
 public:
  TNetworkIpScanEnumTh(std::shared_ptr<TNetwork> network, TNetworkDiscovery* discovery, std::vector<uint32_t> hosts,
                       const TNetworkSettings* settings, int32_t timeoutMs)
      : TNetworkScanThread(std::move(network), discovery), hosts_(std::move(hosts)), settings_(settings),
        timeout_(timeoutMs) {}
  // Called in the final class, while hosts_ and this class's Work still exist.
  ~TNetworkIpScanEnumTh() override { EndThread(); }

 protected:
  void Work() override {
    const TDiscoveryWork work = CurrentWork();
    for (uint32_t host : hosts_) {
      const UnicodeString text = IPv4ToString(host);
      const AnsiString a = platform::ToNativeName(text);
      const int32_t r = work.Probe ? work.Probe(a, settings_->Port, timeout_) : TestServerConnection(a, settings_->Port, timeout_);
      if (r == 0) {
        UnicodeString name = discovery_->HostName(a);
        // Without the named-hosts rule a host without a name is listed by its address.
        if (!settings_->NamedHostsOnly && name.empty()) name = text;
        // A name equal to the address text counts as no name. Under this rule a host that answers
        // but has no reverse name is dropped; without it, the host is listed by its address.
        if (settings_->NamedHostsOnly && (name.empty() || name == text)) {
          // not a named server
        } else if (!IsValidServerName(name)) {
          LogIfPresent(kSource, __LINE__, u"Execute", u"Server name refused", LOG_WARNING,
                       text + u" " + EscapedName(name), -1);
        } else {
          network_->AddServer(text, name);
        }
      }
      // Tested after the probe, so a stop takes effect once the current host's probe and name
      // lookup are done.
      if (Terminated()) break;
    }
  }

 private:
  std::vector<uint32_t> hosts_;
  const TNetworkSettings* settings_;
  int32_t timeout_;
};

// Asks for announced servers in one browse instead of probing addresses.
class TNetworkNetEnumTh final : public TNetworkScanThread {
 public:
  using TNetworkScanThread::TNetworkScanThread;
  ~TNetworkNetEnumTh() override { EndThread(); }

 protected:
  void Work() override {
    const TDiscoveryWork work = CurrentWork();
    std::vector<std::pair<UnicodeString, UnicodeString>> found;
    UnicodeString error;
    int32_t code = -1;
    // Passed to the browse so that it can notice Terminate while it waits.
    auto stop = [this] { return Terminated(); };
    const bool ok = work.Browse ? work.Browse(found, error, code, stop) : platform::BrowseSmbServers(found, error, code, stop);
    if (!ok)
      LogIfPresent(kSource, __LINE__, u"Run", u"WNetServerEnum failed!", LOG_ERROR, error, code);
    // Also runs after a failed browse, so servers found before the failure are kept.
    for (const auto& [name, address] : found) {
      if (!IsValidServerName(name)) {
        LogIfPresent(kSource, __LINE__, u"Run", u"Server name refused", LOG_WARNING, EscapedName(name), -1);
        continue;
      }
      network_->AddServer(u"", name, address);
    }
  }
};

// ---- TNetwork

TNetwork::TNetwork(std::shared_ptr<TRunState> run, const TNetworkSettings* settings, int32_t method)
    : run_(std::move(run)), settings_(settings), method_(method) {}

TNetwork::~TNetwork() = default;

TNetworkDiscovery* TNetwork::Discovery() const { return discovery_; }

// Expects lock_ to be held. On failure the list entry and the live count are undone, the object is
// deleted and the exception goes on to Scan.
void TNetwork::StartThread(TNetworkScanThread* t) {
  // The entry is made before Start because ThreadEnded looks for it. The raw pointer in it stays
  // valid: a thread removes its entry before it deletes itself.
  threads_.push_back({t, [t] { t->Terminate(); }});
  try {
    t->Start();
  } catch (...) {
    threads_.pop_back();
    t->Discard();
    delete t;
    throw;
  }
  ++created_;
}

int32_t TNetwork::Scan(int32_t n) {
  // Held until the last thread is started. ThreadEnded needs the same lock, so a quick first
  // thread cannot find the list empty and report the network finished too early.
  platform::TCriticalSectionLock g(lock_);
  totalMs_ = 0;
  created_ = 0;
  auto self = shared_from_this();
  if (method_ == nmNetEnum) {
    try {
      StartThread(new TNetworkNetEnumTh(self, discovery_));
    } catch (const std::exception& e) {
      LogIfPresent(kSource, __LINE__, u"Scan", platform::FromUtf8(e.what()), LOG_WARNING,
                   u"Network " + IPv4Text + u" discovery aborted! Only 0/1 threads successfully created", -1);
    }
    return created_;
  }
  timeout_ = NetworkTimeout(*settings_, PrefixLength);
  for (int32_t i = 0; i < n; ++i) {
    std::vector<uint32_t> hosts = ThreadHosts(NetworkAddress, PrefixLength, n, i);
    // Higher indices would be empty as well: a /30 has 2 hosts, so n = 8 gives only two threads.
    if (hosts.empty()) break;
    try {
      StartThread(new TNetworkIpScanEnumTh(self, discovery_, std::move(hosts), settings_, timeout_));
    } catch (const std::exception& e) {
      LogIfPresent(kSource, __LINE__, u"Scan", platform::FromUtf8(e.what()), LOG_WARNING,
                   u"Network " + IPv4Text + u" discovery aborted! Only " + IntToStr(created_) + u"/" + IntToStr(n) +
                       u" threads successfully created",
                   -1);
      break;
    }
  }
  // 0 tells Start that no thread will report for this network.
  return created_;
}

// Called from the scan threads. Without a separate address the probed IPv4 text serves as the
// address.
void TNetwork::AddServer(const UnicodeString& ipv4, const UnicodeString& name, const UnicodeString& address) {
  platform::TCriticalSectionLock g(lock_);
  servers_.push_back({this, ipv4, name, method_, address.empty() ? ipv4 : address});
}

// Takes the thread off the list; the last one to leave reports the network, once. Whether it does
// depends on that last thread's report flag.
void TNetwork::ThreadEnded(void* thread, int32_t ms, bool report) {
  std::shared_ptr<TRunState> run;
  {
    platform::TCriticalSectionLock g(lock_);
    totalMs_ += ms;
    for (size_t i = 0; i < threads_.size(); ++i)
      if (threads_[i].id == thread) {
        threads_.erase(threads_.begin() + ptrdiff_t(i));
        break;
      }
    // run_ is null after Release, so threads left over from an earlier start cannot count in a new
    // one.
    if (report && !aborted_ && threads_.empty() && !reported_ && run_) {
      reported_ = true;
      run = run_;
    }
  }
  // Outside the lock, since Check may lead to OnScanEnded, which takes the discovery's lock and
  // then those of the networks.
  if (run) run->Check(true);
}

// Reports a network for which no thread could be started; without it the run would wait for that
// network forever. False means that it was not in that state.
bool TNetwork::FinishEmpty() {
  std::shared_ptr<TRunState> run;
  {
    platform::TCriticalSectionLock g(lock_);
    if (!threads_.empty() || reported_ || aborted_ || !run_) return false;
    reported_ = true;
    run = run_;
  }
  run->Check(true);
  return true;
}

// Only asks the threads to stop and does not wait. The flag is not reset, as the next start makes
// new networks.
void TNetwork::Abort() {
  platform::TCriticalSectionLock g(lock_);
  aborted_ = true;
  for (auto& t : threads_) t.terminate();
}

void TNetwork::Release(bool waitForThreads) {
  {
    platform::TCriticalSectionLock g(lock_);
    // Cut off before the wait, so the threads being waited for can no longer end the run.
    run_.reset();
  }
  if (!waitForThreads) return;
  int32_t n = ThreadCount();
  LogIfPresent(kSource, __LINE__, u"~TNetwork", u"Waitting for end of all threads", LOG_VERBOSE,
               u"Remaining thread=" + IntToStr(n), -1);
  // Polls every 100 ms. lock_ must not be held here, because the threads need it to take
  // themselves off the list.
  while (n > 0) {
    LogIfPresent(kSource, __LINE__, u"~TNetwork", u"Still remaining running threads", LOG_VERBOSE,
                 u"Remaining thread=" + IntToStr(n), -1);
    platform::Sleep(100);
    n = ThreadCount();
  }
  LogIfPresent(kSource, __LINE__, u"~TNetwork", u"All threads terminated", LOG_VERBOSE, u"Network=" + Description(), -1);
}

int32_t TNetwork::ThreadCount() {
  platform::TCriticalSectionLock g(lock_);
  return int32_t(threads_.size());
}

std::vector<TNetworkServer> TNetwork::Servers() {
  platform::TCriticalSectionLock g(lock_);
  return servers_;
}

UnicodeString TNetwork::Description() const {
  UnicodeString d = u"[Method=" + UnicodeString(MethodName(method_)) + u"]\t[" + Name + u"]\t[IPv4=" + IPv4Text +
                    u"]\t[IPv4Mask=" + MaskText + u"]";
  // A negative prefix means that the network has none, and the field is left out.
  if (PrefixLength >= 0) d += u"\t[CIDR=" + IntToStr(PrefixLength) + u"]";
  d += u"\t[IPv6=" + IPv6Text + u"]";
  return d;
}

UnicodeString TNetwork::Report() {
  platform::TCriticalSectionLock g(lock_);
  UnicodeString r = Description() + u"\r\n\tThreads mean duration=" +
                    IntToStr(created_ > 0 ? totalMs_ / created_ : 0) + u"ms" + u"\t#Threads=" + IntToStr(created_);
  if (method_ == nmScanEnum) r += u"\tTimeout=" + IntToStr(timeout_) + u"ms";
  r += u"\r\n\tHosts:";
  for (const TNetworkServer& s : servers_) r += u"\r\n\t\t- " + s.Name + u" (" + s.IPv4 + u")";
  return r;
}

// ---- TDiscoveryRun

TDiscoveryRun::TDiscoveryRun(const TNetworkSettings* settings, TNetworkDiscovery* owner)
    : settings_(settings), owner_(owner) {}

TDiscoveryRun::~TDiscoveryRun() { Clear(); }

// The list is swapped out under the lock and released afterwards, so a wait for threads does not
// hold lock_. Whether to wait is a setting of its own for each method.
void TDiscoveryRun::Clear() {
  std::vector<std::shared_ptr<TNetwork>> old;
  {
    platform::TCriticalSectionLock g(lock_);
    old.swap(networks_);
    scanEnumCount_ = 0;
    state_.reset();
  }
  for (auto& n : old)
    n->Release(n->Method() == nmNetEnum ? RegistrySettings.EnumNetWaitFor != 0 : RegistrySettings.EnumIpScanWaitFor != 0);
}

// Start and IdentifyNetworksIpScanEnum call this with lock_ already held by the same thread. A
// browsing network gets no settings, so Scan must not read them on that path.
std::shared_ptr<TNetwork> TDiscoveryRun::AddNetwork(int32_t method) {
  platform::TCriticalSectionLock g(lock_);
  auto n = std::make_shared<TNetwork>(state_, method == nmNetEnum ? nullptr : settings_, method);
  n->discovery_ = owner_;
  networks_.push_back(n);
  if (method == nmScanEnum) ++scanEnumCount_;
  return n;
}

// Replaces the previous networks, launches the new ones and returns how many were started,
// including those that got no thread.
int32_t TDiscoveryRun::Start(bool useNetEnum, bool useScanEnum) {
  // Before the lock, as it may wait for threads of the previous start.
  Clear();
  platform::TCriticalSectionLock g(lock_);
  state_ = std::make_shared<TRunState>();
  state_->run = this;
  std::shared_ptr<TRunState> state = state_;
  int32_t started = 0;
  std::vector<std::shared_ptr<TNetwork>> empty;  // started without a thread: finished at once
  if (useNetEnum) {
    auto n = AddNetwork(nmNetEnum);
    n->Name = u"NetEnum";
    if (n->Scan(1) == 0) empty.push_back(n);
    ++started;
  }
  if (useScanEnum) {
    IdentifyNetworksIpScanEnum(*this);
    if (scanEnumCount_ > 0) {
      // The largest network, with the shortest prefix, sets the total number of threads, which is
      // then shared out evenly: 200 threads for 3 networks give 66 each, and at least 1.
      int32_t shortest = 32;
      for (auto& n : networks_)
        if (n->Method() == nmScanEnum) shortest = std::min(shortest, n->PrefixLength);
      const int32_t total = TotalThreads(*settings_, shortest);
      const int32_t each = std::max(1, total / scanEnumCount_);
      for (auto& n : std::vector<std::shared_ptr<TNetwork>>(networks_)) {
        if (n->Method() != nmScanEnum) continue;
        if (n->Scan(each) == 0) empty.push_back(n);
        ++started;
      }
    }
  }
  {
    // The order from here on matters: the final number first, then the networks without threads,
    // then startDone. Otherwise the run could end while networks are still being launched.
    platform::TCriticalSectionLock s(state->lock);
    state->committed = started;
  }
  for (auto& n : empty) n->FinishEmpty();
  {
    platform::TCriticalSectionLock s(state->lock);
    state->startDone = true;
  }
  // Needed when the networks have all finished by now, because no later report would end the run.
  state->Check(false);
  return started;
}

void TDiscoveryRun::Abort() {
  platform::TCriticalSectionLock g(lock_);
  for (auto& n : networks_) n->Abort();
}

// A copy, so callers can go through the networks without holding the run's lock.
std::vector<std::shared_ptr<TNetwork>> TDiscoveryRun::Networks() {
  platform::TCriticalSectionLock g(lock_);
  return networks_;
}

int32_t TDiscoveryRun::ScanEnumCount() {
  platform::TCriticalSectionLock g(lock_);
  return scanEnumCount_;
}

UnicodeString TDiscoveryRun::Report() {
  UnicodeString r;
  int32_t i = 0;
  for (auto& n : Networks()) r += u"Network " + IntToStr(i++) + u" : " + n->Report() + u"\r\n";
  return r;
}

// ---- adapters

namespace {

// Links a scan should leave alone: virtual links of containers, tunnels and VPNs.
bool IsVirtualLink(const platform::net::Adapter& a) {
  static const char* const kinds[] = {"veth", "tun", "tap", "wireguard"};
  for (const char* k : kinds)
    if (a.Kind == k) return true;
  // Bridges are known by name alone; rfind from position 0 tests for a prefix, so "br-" matches
  // "br-lan" but not "br0".
  return a.Name == "docker0" || a.Name.rfind("br-", 0) == 0 || a.Name.rfind("virbr", 0) == 0;
}

bool NoHardwareAddress(const platform::net::Adapter& a) {
  // An address that is not 6 bytes long counts as none, as does one of zeros only.
  if (a.HardwareAddress.size() != 6) return true;
  return std::all_of(a.HardwareAddress.begin(), a.HardwareAddress.end(), [](uint8_t b) { return b == 0; });
}

}  // namespace

// Adds one network to the run for each distinct IPv4 subnet of a usable adapter. The reject codes
// serve the log only and name the first test that failed.
void IdentifyNetworksIpScanEnum(TDiscoveryRun& run) {
  std::vector<platform::net::Adapter> adapters;
  UnicodeString rejected, accepted;
  // If the adapters cannot be read, no network is added and the scan has nothing to probe.
  if (platform::net::GetAdapters(adapters) != 0) adapters.clear();
  const TNetworkSettings& s = *run.Settings();
  // Lets two adapters on the same subnet, such as cable and wireless, lead to one scan.
  std::vector<uint32_t> seen;
  for (auto& n : run.Networks())
    if (n->Method() == nmScanEnum) seen.push_back(n->NetworkAddress);
  for (const platform::net::Adapter& a : adapters) {
    const UnicodeString description = platform::FromNativeName(a.Name);
    auto reject = [&](const char16_t* code) { rejected += u"\t- " + description + u" (Rejected code " + code + u")\r\n"; };
    if (NoHardwareAddress(a) || a.Loopback() || !a.Up()) {
      reject(u"A1");
      continue;
    }
    if (IsVirtualLink(a)) {
      reject(u"A2");
      continue;
    }
    if (!a.HasIPv4) {
      reject(u"B1");
      continue;
    }
    const int32_t prefix = a.PrefixLength;
    // The mask is turned to network byte order to match the adapter's address. With prefix 24 the
    // last byte is cleared, which leaves the subnet's address.
    const uint32_t mask = prefix <= 0 ? 0 : platform::net::HostToNet(prefix >= 32 ? 0xFFFFFFFFu : ~((1u << (32 - prefix)) - 1));
    const uint32_t network = a.IPv4 & mask;
    if (std::find(seen.begin(), seen.end(), network) != seen.end()) {
      reject(u"B2");
      continue;
    }
    if (prefix < s.CMin || prefix > s.CMax) {
      reject(u"B3");
      continue;
    }
    seen.push_back(network);
    auto n = run.AddNetwork(nmScanEnum);
    // The fields are filled without a lock because Start scans the network only after this
    // function has returned.
    n->Name = description;
    n->NetworkAddress = network;
    n->IPv4Text = IPv4ToString(network);
    n->MaskText = MaskText(prefix);
    n->PrefixLength = prefix;
    n->IPv6Text = platform::FromNativeName(a.IPv6);
    accepted += u"\t- " + description + u" (" + IPv4ToString(a.IPv4) + u" " + n->MaskText + u")\r\n";
  }
  LogIfPresent(kSource, __LINE__, u"IdentifyNetworksIpScanEnum", u"Adapters Filtered/NotFiltered", LOG_INFO,
               u"Filtred:\r\n" + rejected + u"Not filtred:\r\n" + accepted, -1);
}

// ---- TNetworkDiscovery

TNetworkDiscovery::TNetworkDiscovery(const TNetworkSettings& settings) : live_(std::make_shared<TLive>()) {
  UnicodeString clamped;
  // Set before the runs are made: they and their threads keep a pointer to settings_.
  settings_ = ClampedSettings(settings, &clamped);
  if (!clamped.empty())
    LogIfPresent(kSource, __LINE__, u"TNetworkDiscovery", u"Network settings out of range", LOG_WARNING, clamped, -1);
  runA_ = std::make_unique<TDiscoveryRun>(&settings_, this);
  runB_ = std::make_unique<TDiscoveryRun>(&settings_, this);
}

// Stops the scan, waits for the threads and only then clears the runs. This wait does not depend
// on the wait settings, because the threads use this object until they end.
TNetworkDiscovery::~TNetworkDiscovery() {
  AbortScan();
  {
    std::unique_lock<std::mutex> g(live_->m);
    live_->cv.wait(g, [this] { return live_->n == 0; });
  }
  runA_->Clear();
  runB_->Clear();
}

// The run that does not hold the last finished result; the first scan uses runA_. During a scan
// this is still the running one, which is why AbortScan reaches the right run.
TDiscoveryRun* TNetworkDiscovery::NextRun() {
  return lastCompleted_ == runA_.get() ? runB_.get() : runA_.get();
}

bool TNetworkDiscovery::Scan(platform::HWND window, platform::UINT message, bool useNetEnum, bool useScanEnum) {
  platform::TCriticalSectionLock g(lock_);
  // Stored even when the request is refused, so a scan already running will post to the window
  // given last.
  window_ = window;
  message_ = message;
  if (aborted_) return false;
  // Counts requests, including those turned down because a scan is running.
  ++scanNum_;
  LogIfPresent(kSource, __LINE__, u"Scan", u"Network discovery started", LOG_INFO, u"ScanNum=" + IntToStr(scanNum_), -1);
  if (running_) return false;
  // Set before Start, which can finish the whole scan within the call if no thread could be
  // created. OnScanEnded then clears the flag, and setting it later would leave it stuck.
  running_ = true;
  const int32_t n = NextRun()->Start(useNetEnum, useScanEnum);
  // With no network started OnScanEnded is not called, so the flag is cleared here.
  if (n == 0) running_ = false;
  return n > 0;
}

// Final for this object: aborted_ is not reset, and later calls of Scan return false.
void TNetworkDiscovery::AbortScan() {
  platform::TCriticalSectionLock g(lock_);
  aborted_ = true;
  NextRun()->Abort();
}

bool TNetworkDiscovery::IsScanning() {
  platform::TCriticalSectionLock g(lock_);
  return running_;
}

int32_t TNetworkDiscovery::GetState() {
  platform::TCriticalSectionLock g(lock_);
  // 2 stands for a finished result and 1 for a running scan, so 3 means that older results can be
  // read while a new scan runs.
  return (lastCompleted_ ? 2 : 0) + (running_ ? 1 : 0);
}

int32_t TNetworkDiscovery::ScanNum() {
  platform::TCriticalSectionLock g(lock_);
  return scanNum_;
}

// Needs lock_ held, a completed run and a list sorted by LessNoCase. If a server was found twice
// in different letter case, the first spelling stays.
void TNetworkDiscovery::GetServersLocked(std::vector<UnicodeString>& list) {
  for (auto& n : lastCompleted_->Networks())
    for (const TNetworkServer& s : n->Servers()) {
      const bool have = std::any_of(list.begin(), list.end(), [&](const UnicodeString& x) { return SameNoCase(x, s.Name); });
      if (!have) list.insert(std::upper_bound(list.begin(), list.end(), s.Name, LessNoCase), s.Name);
    }
}

// Merges the found names into the caller's list, which is sorted in either case. True means that
// no scan has finished yet and nothing was added.
bool TNetworkDiscovery::GetServers(std::vector<UnicodeString>& list) {
  std::sort(list.begin(), list.end(), LessNoCase);
  platform::TCriticalSectionLock g(lock_);
  if (!lastCompleted_) return true;
  GetServersLocked(list);
  return false;
}

// Unlike GetServers this keeps duplicates, so a server found by both methods has two records,
// which may differ in address.
std::vector<TNetworkServer> TNetworkDiscovery::ServerRecords() {
  platform::TCriticalSectionLock g(lock_);
  std::vector<TNetworkServer> out;
  if (!lastCompleted_) return out;
  for (auto& n : lastCompleted_->Networks())
    for (const TNetworkServer& s : n->Servers()) out.push_back(s);
  return out;
}

uint32_t TNetworkDiscovery::ElapsedSinceScan() {
  platform::TCriticalSectionLock g(lock_);
  // The largest signed 32-bit value stands for no finished scan.
  if (!lastCompleted_) return 0x7FFFFFFFu;
  // The unsigned 32-bit difference stays right when the counter wraps: an end at 0xFFFFFFF0 and a
  // current value of 0x10 give 32 ms.
  return uint32_t(platform::GetTickCount64()) - uint32_t(lastCompleted_->EndTick());
}

UnicodeString TNetworkDiscovery::HostName(const AnsiString& ipv4) { return cache_.Lookup(ipv4); }

int32_t TNetworkDiscovery::LiveThreads() const {
  std::lock_guard<std::mutex> g(live_->m);
  return live_->n;
}

// Runs on the last scan thread or, if the run ended during its start, inside Scan with lock_
// already held by that thread.
void TNetworkDiscovery::OnScanEnded(TDiscoveryRun* run) {
  platform::TCriticalSectionLock g(lock_);
  // Must be set before GetServersLocked, which reads it. From here on NextRun gives the other run,
  // so these results stay until the next scan ends.
  lastCompleted_ = run;
  std::vector<UnicodeString> names;
  GetServersLocked(names);
  UnicodeString dump = u"ScanNum=" + IntToStr(scanNum_) + u"\r\n" + run->Report() + u"\r\nFinal Servers:";
  for (const UnicodeString& n : names) dump += u"\r\n\t- " + n;
  LogIfPresent(kSource, __LINE__, u"OnScanEnded", u"Network discovery ended", LOG_INFO, dump, -1);
  running_ = false;
  // Posting only queues the message, so holding the lock here does not wait for the window's
  // thread.
  if (window_) platform::PostMessage(window_, message_, 0, 0);
}

}  // namespace NetServNS
