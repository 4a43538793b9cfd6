/*
 * Answers two questions about an SMB server, which shares it offers and whether a share's root
 * folder is hidden. Both calls first give way to an installed backend; otherwise they turn the
 * target into an address URL and pass an attempt to WithLogins, which repeats it with one login
 * after another until the answer is something other than a denial. Each attempt builds its own
 * Context, whose callback hands that attempt's login to the library. The function pointers, the
 * backend and the port are shared by the whole process; a context and its login belong to one
 * attempt.
 */
#include "platform/smb.h"

#include <dlfcn.h>
#include <libsmbclient.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/net.h"

namespace platform::smb {

namespace {

std::mutex g_contextLock;  // the library's set-up and tear-down of contexts are not thread-safe
std::mutex g_backendLock;
Backend g_backend;
// 0 leaves the library's own port in place, see the Context constructor.
std::atomic<uint16_t> g_port{0};

// The client library is loaded on first use: it pulls in some sixty libraries of its own, which
// every start of the program would otherwise pay for.
#define ZELKORA_SMB_FUNCTIONS(X)                                                                      \
  X(smbc_new_context) X(smbc_free_context) X(smbc_init_context) X(smbc_setDebug) X(smbc_setTimeout) \
  X(smbc_setOptionUserData) X(smbc_getOptionUserData) X(smbc_setFunctionAuthDataWithContext)         \
  X(smbc_setOptionNoAutoAnonymousLogin) X(smbc_setOptionUseKerberos) X(smbc_setOptionUseCCache)      \
  X(smbc_setPort) X(smbc_getFunctionOpendir) X(smbc_getFunctionReaddir)                             \
  X(smbc_getFunctionReaddirPlus) X(smbc_getFunctionClosedir)

struct Api {
// The pointer types come from the library's header through decltype, so a name added to the list
// above gets a typed member here and a lookup in Smb() without further edits.
#define ZELKORA_SMB_POINTER(name) decltype(&::name) name = nullptr;
  ZELKORA_SMB_FUNCTIONS(ZELKORA_SMB_POINTER)
#undef ZELKORA_SMB_POINTER
};

// The loaded functions, or null when the library or one of them is missing.
const Api* Smb() {
  // The initialiser of a static local runs once, even with several threads arriving together. A
  // failed load is remembered too: later calls get null without another dlopen.
  static const Api* api = [] () -> const Api* {
    void* lib = ::dlopen("libsmbclient.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return nullptr;
    static Api loaded;
    bool complete = true;
#define ZELKORA_SMB_LOAD(name)                                                 \
    loaded.name = reinterpret_cast<decltype(&::name)>(::dlsym(lib, #name)); \
    complete = complete && loaded.name;
    ZELKORA_SMB_FUNCTIONS(ZELKORA_SMB_LOAD)
#undef ZELKORA_SMB_LOAD
    return complete ? &loaded : nullptr;
  }();
  return api;
}

// The login of one attempt, read by the library's callback.
struct Login {
  std::string User, Domain, Password;
  ~Login() { WipeSecret(Password); }
};

// Fits a text into the library's fixed buffer, cutting it when needed and ending it with a zero:
// "guest" into a size of 5 becomes "gues". A size of 0 or less writes nothing, as there is no room
// for the zero.
void Copy(const std::string& from, char* to, int size) {
  if (size <= 0) return;
  const size_t n = std::min(from.size(), size_t(size - 1));
  std::memcpy(to, from.data(), n);
  to[n] = 0;
}

// Called by the library when it needs credentials. The login is found through the context's user
// data, so attempts on several threads do not mix. An empty domain leaves the workgroup buffer as
// the library filled it.
void OnAuth(SMBCCTX* c, const char*, const char*, char* workgroup, int wgLen, char* user, int userLen, char* password,
            int passwordLen) {
  const auto* login = static_cast<const Login*>(Smb()->smbc_getOptionUserData(c));
  if (!login) return;
  if (!login->Domain.empty()) Copy(login->Domain, workgroup, wgLen);
  Copy(login->User, user, userLen);
  Copy(login->Password, password, passwordLen);
}

class Context {
 public:
  // Makes and sets up a context, holding the lock from creation to the end of initialisation. On
  // failure ctx_ stays null, so callers must test get() before they use api() or the context. Only
  // the pointer to `login` is stored: the login must outlive this object.
  explicit Context(Login* login) {
    if (!api_) return;
    std::lock_guard<std::mutex> g(g_contextLock);
    ctx_ = api_->smbc_new_context();
    if (!ctx_) return;
    api_->smbc_setDebug(ctx_, 0);
    api_->smbc_setTimeout(ctx_, 10000);
    api_->smbc_setOptionUserData(ctx_, login);
    api_->smbc_setFunctionAuthDataWithContext(ctx_, OnAuth);
    // Anonymous access, Kerberos and the credential cache are turned off so that an attempt stands
    // for the login it was given; otherwise WithLogins could report the wrong login as the one
    // that worked.
    api_->smbc_setOptionNoAutoAnonymousLogin(ctx_, 1);
    api_->smbc_setOptionUseKerberos(ctx_, 0);
    api_->smbc_setOptionUseCCache(ctx_, 0);
    if (const uint16_t port = g_port.load()) api_->smbc_setPort(ctx_, port);
    // A context that could not be initialised is freed here, still under the lock, and nulled so
    // that the destructor does not free it again.
    if (!api_->smbc_init_context(ctx_)) {
      api_->smbc_free_context(ctx_, 1);
      ctx_ = nullptr;
    }
  }
  ~Context() {
    if (!ctx_) return;
    std::lock_guard<std::mutex> g(g_contextLock);
    api_->smbc_free_context(ctx_, 1);
  }
  // A copy would free the same context twice.
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  SMBCCTX* get() const { return ctx_; }
  // Why there is no context: the library is missing, or it could not make one.
  int32_t Error() const { return api_ ? ENOMEM : ENOSYS; }
  const Api& api() const { return *api_; }

 private:
  // Set before the constructor's body runs, which relies on it. Null when the library could not be
  // loaded, and then ctx_ is null as well.
  const Api* api_ = Smb();
  SMBCCTX* ctx_ = nullptr;
};

// "smb://<address>" of the target, or the errno why there is none.
int32_t ServerUrl(const Target& t, std::string& url) {
  uint32_t address = 0;
  // The name is resolved first; the target's address is parsed only when that fails. Whichever way
  // the address came, it still has to pass AddressAllowed below.
  if (net::ResolveForward(t.Server, address) != 0 && !(!t.Address.empty() && net::ParseIPv4(t.Address, address)))
    return ENOENT;
  if (!net::AddressAllowed(address)) return ENETUNREACH;
  url = "smb://" + net::IPv4Text(address);
  return 0;
}

bool Denied(int e) { return e == EACCES || e == EPERM; }

uint32_t ShareType(unsigned int smbcType) {
  switch (smbcType) {
    case SMBC_FILE_SHARE: return 0;
    case SMBC_PRINTER_SHARE: return 1;
    case SMBC_COMMS_SHARE: return 2;
    case SMBC_IPC_SHARE: return 3;
    default: return 0xFFFFFFFFu;
  }
}

// One listing with one login. `out` is replaced only after the folder has been read and closed, so
// an attempt that fails to open it leaves the caller's list alone.
int32_t ListWith(const std::string& url, Login& login, std::vector<Share>& out) {
  Context c(&login);
  if (!c.get()) return c.Error();
  SMBCFILE* dir = c.api().smbc_getFunctionOpendir(c.get())(c.get(), (url + "/").c_str());
  // A failure without an errno becomes EIO, since 0 would read as success.
  if (!dir) return errno ? errno : EIO;
  std::vector<Share> shares;
  while (smbc_dirent* e = c.api().smbc_getFunctionReaddir(c.get())(c.get(), dir)) {
    const uint32_t type = ShareType(e->smbc_type);
    // Entries that are not shares, such as workgroups or servers, are skipped.
    if (type == 0xFFFFFFFFu) continue;
    shares.push_back({e->name, type, e->comment ? e->comment : ""});
  }
  c.api().smbc_getFunctionClosedir(c.get())(c.get(), dir);
  out = std::move(shares);
  return 0;
}

// Tries the kept logins, guest, then the asked one, until `attempt` is not denied.
template <class F>
int32_t WithLogins(const Target& t, const AskLogin& ask, const NetworkLogin* first, NetworkLogin* used, F attempt) {
  // Starts as denied, and each attempt overwrites it.
  int32_t rc = EACCES;
  auto tryOne = [&](const NetworkLogin& login) {
    // A copy for this attempt alone; its destructor wipes the password once the attempt is over.
    Login l{login.User, login.Domain, login.Password};
    rc = attempt(l);
    if (rc == 0 && used) *used = login;
    // True means stop, not success: a time-out, for instance, ends the search, because another
    // login would not help.
    return !Denied(rc);
  };
  if (first && !first->User.empty() && tryOne(*first)) return rc;
  for (const NetworkLogin& kept : LookupNetworkLogins("smb", t.Server))
    if (tryOne(kept)) return rc;
  NetworkLogin guest;
  guest.User = "guest";
  if (tryOne(guest)) return rc;
  if (ask) {
    NetworkLogin asked;
    bool remember = false;
    // Since tryOne also returns true for failures other than a denial, rc is checked as well
    // before the login is kept. When the user gives up, rc still holds the denial from guest.
    if (ask(t.Server, asked, remember) && tryOne(asked) && rc == 0 && remember) StoreNetworkLogin("smb", t.Server, asked);
  }
  // EPERM is folded into EACCES, so callers have one code to test for a refused login.
  return Denied(rc) ? EACCES : rc;
}

}  // namespace

void SetServerPort(uint16_t port) { g_port.store(port); }

// Returns the former backend, so that the caller can put it back later.
Backend SetBackend(Backend backend) {
  std::lock_guard<std::mutex> g(g_backendLock);
  Backend old = std::move(g_backend);
  g_backend = std::move(backend);
  return old;
}

int32_t ListShares(const Target& target, std::vector<Share>& shares, const AskLogin& ask, NetworkLogin* used) {
  {
    std::unique_lock<std::mutex> g(g_backendLock);
    if (g_backend.List) {
      // The function is copied and the lock released before the call; a backend that itself calls
      // SetBackend would otherwise deadlock.
      auto f = g_backend.List;
      g.unlock();
      return f(target, shares, ask);
    }
  }
  std::string url;
  if (const int32_t rc = ServerUrl(target, url); rc != 0) return rc;
  return WithLogins(target, ask, nullptr, used, [&](Login& l) { return ListWith(url, l, shares); });
}

bool ShareRootHidden(const Target& target, const std::string& share, bool& hidden, int32_t* error,
                     const NetworkLogin* login) {
  {
    std::unique_lock<std::mutex> g(g_backendLock);
    if (g_backend.RootHidden) {
      auto f = g_backend.RootHidden;
      g.unlock();
      return f(target, share, hidden, error);
    }
  }
  std::string url;
  int32_t rc = ServerUrl(target, url);
  uint16_t attributes = 0;
  // The empty `ask` means that this call does not prompt: once `login`, the kept logins and guest
  // are denied, it fails with EACCES.
  if (rc == 0)
    rc = WithLogins(target, {}, login, nullptr, [&](Login& l) -> int32_t {
      Context c(&l);
      if (!c.get()) return c.Error();
      // The root's own attributes come with its "." entry (the attribute query answers a
      // POSIX mode for it, where a hidden folder cannot be told apart).
      const std::string path = url + "/" + share + "/";
      SMBCFILE* dir = c.api().smbc_getFunctionOpendir(c.get())(c.get(), path.c_str());
      if (!dir) return errno ? errno : EIO;
      // Stands when the listing ends without a "." entry, so that missing attributes are not taken
      // for "not hidden".
      int32_t found = ENOENT;
      while (const libsmb_file_info* info = c.api().smbc_getFunctionReaddirPlus(c.get())(c.get(), dir)) {
        if (info->name && std::strcmp(info->name, ".") == 0) {
          attributes = info->attrs;
          found = 0;
          break;
        }
      }
      c.api().smbc_getFunctionClosedir(c.get())(c.get(), dir);
      return found;
    });
  if (rc != 0) {
    if (error) *error = rc;
    return false;
  }
  // Attributes of 0x12 give true, 0x10 gives false. `hidden` is written on success only.
  hidden = (attributes & 0x2) != 0;  // FILE_ATTRIBUTE_HIDDEN
  return true;
}

}  // namespace platform::smb
