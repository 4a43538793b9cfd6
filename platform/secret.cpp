/*
 * Keeps named secrets and network logins in the desktop's secret service through libsecret. Named
 * secrets fall back to g_session, a map in memory that lasts as long as the process, when the
 * service is unreachable or refuses them; network logins have no such fallback. LookupSecret asks
 * the map before the service, so StoreSecret and ClearSecret must keep the two in step.
 * BusReachable guards the service calls.
 */
#include "platform/secret.h"

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include "platform/lazylib.h"

// The secret service's client is mapped at its first call: it pulls in GIO and GObject, which
// nothing else of the program needs.
#define ZK_LAZY_FUNCTIONS(X)                      \
  X(0, secret_password_clear_sync)                \
  X(1, secret_password_free)                      \
  X(2, secret_password_lookup_sync)               \
  X(3, secret_password_search_sync)               \
  X(4, secret_password_store_sync)                \
  X(5, secret_retrievable_get_attributes)         \
  X(6, secret_retrievable_retrieve_secret_sync)   \
  X(7, secret_service_get_sync)                   \
  X(8, secret_value_get)                          \
  X(9, secret_value_unref)                        \
  X(10, g_object_unref)

ZK_LAZY_LIBRARY_GROUP(gSecret, "libsecret-1.so.0", "libgobject-2.0.so.0")

namespace platform {

namespace {

// The library's schema of network logins, a variable of the library.
const SecretSchema* CompatNetworkSchema() {
  // The symbol is itself a pointer variable, so its address is dereferenced once more to reach the
  // schema. The static runs this lookup once, even with several threads.
  static const SecretSchema* const schema = [] {
    void* p = LazyGroupSymbol(gSecret, "SECRET_SCHEMA_COMPAT_NETWORK");
    if (!p) {
      std::fprintf(stderr, "zelkora: libsecret-1.so.0 has no SECRET_SCHEMA_COMPAT_NETWORK\n");
      std::abort();
    }
    return *static_cast<const SecretSchema* const*>(p);
  }();
  return schema;
}

// With SECRET_SCHEMA_NONE the schema's name is part of each match, so changing that string would
// make secrets already stored unfindable. The entry with a null name ends the attribute list.
const SecretSchema* Schema() {
  static const SecretSchema schema = {
      "org.zelkora.Secret",
      SECRET_SCHEMA_NONE,
      {{"name", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// Guards g_session. It is not held during calls to the service, which can block for long, for
// instance on an unlock prompt.
std::mutex g_mutex;
std::map<UnicodeString, UnicodeString> g_session;  // when no service holds the secret

// A cheap test that does not connect, so true means only that a bus seems to be there. Test runs
// get false unless they bring a private bus, which keeps them off the user's real secrets. With
// XDG_RUNTIME_DIR at /run/user/1000, for example, /run/user/1000/bus must be a socket.
bool BusReachable() {
  if (std::getenv("ZELKORA_TEST") && !std::getenv("ZELKORA_TEST_PRIVATE_BUS")) return false;
  const char* addr = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (addr && *addr) return true;
  // The user bus of a systemd session, which GDBus finds by itself.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  struct stat st{};
  return ::stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Wipes a secret's bytes before the memory is given back.
void Wipe(std::string& s) {
  // Writes through volatile cannot be dropped by the optimizer, which could otherwise remove
  // stores to memory that is not read again.
  volatile char* p = s.data();
  for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

}  // namespace

// Goes further than BusReachable by really asking for the service; the reference it gets is
// released at once.
bool SecretServiceAvailable() {
  if (!BusReachable()) return false;
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (error) g_error_free(error);
  if (!service) return false;
  g_object_unref(service);
  return true;
}

// True means the service holds the secret; after false a non-empty one lasts only until the
// process ends. An empty secret is a removal, which fits LookupSecret returning an empty string
// for nothing found.
bool StoreSecret(const UnicodeString& name, const UnicodeString& secret) {
  if (secret.empty()) {
    ClearSecret(name);
    return BusReachable();
  }
  const std::string key = ToUtf8(name);
  std::string value = ToUtf8(secret);
  bool stored = false;
  if (BusReachable()) {
    GError* error = nullptr;
    const std::string label = "Zelkora: " + key;
    stored = secret_password_store_sync(Schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                                        nullptr, &error, "name", key.c_str(), nullptr);
    if (error) {
      g_error_free(error);
      stored = false;
    }
  }
  Wipe(value);
  std::lock_guard<std::mutex> lock(g_mutex);
  // A leftover entry from an earlier failed store would hide the new secret, because LookupSecret
  // reads the map first. For the same reason, a secret the service refused still wins over an
  // older one it holds.
  if (stored) g_session.erase(name);
  else g_session[name] = secret;
  return stored;
}

// Nothing stored, no bus and a failing service all give the same empty result.
UnicodeString LookupSecret(const UnicodeString& name) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_session.find(name);
    if (it != g_session.end()) return it->second;
  }
  if (!BusReachable()) return {};
  const std::string key = ToUtf8(name);
  GError* error = nullptr;
  gchar* found = secret_password_lookup_sync(Schema(), nullptr, &error, "name", key.c_str(), nullptr);
  if (error) g_error_free(error);
  if (!found) return {};
  const UnicodeString out = FromUtf8(found);
  // The result was copied just before. This call also clears libsecret's buffer, which a plain
  // g_free would not.
  secret_password_free(found);
  return out;
}

void ClearSecret(const UnicodeString& name) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_session.erase(name);
  }
  if (!BusReachable()) return;
  const std::string key = ToUtf8(name);
  GError* error = nullptr;
  secret_password_clear_sync(Schema(), nullptr, &error, "name", key.c_str(), nullptr);
  if (error) g_error_free(error);
}

NetworkLogin::~NetworkLogin() { Wipe(Password); }

void WipeSecret(std::string& s) { Wipe(s); }

// Matches on protocol and server alone, so one server can yield several logins with different
// users or domains. The search may ask the user to unlock a collection.
std::vector<NetworkLogin> LookupNetworkLogins(const std::string& protocol, const std::string& server) {
  std::vector<NetworkLogin> out;
  if (!BusReachable()) return out;
  GError* error = nullptr;
  GList* items = secret_password_search_sync(
      CompatNetworkSchema(), SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
      nullptr, &error, "protocol", protocol.c_str(), "server", server.c_str(), nullptr);
  if (error) g_error_free(error);
  for (GList* l = items; l; l = l->next) {
    auto* item = static_cast<SecretRetrievable*>(l->data);
    GHashTable* attributes = secret_retrievable_get_attributes(item);
    NetworkLogin login;
    if (attributes) {
      // The strings belong to the attribute table and must be copied before it is released.
      if (auto* u = static_cast<const char*>(g_hash_table_lookup(attributes, "user"))) login.User = u;
      if (auto* d = static_cast<const char*>(g_hash_table_lookup(attributes, "domain"))) login.Domain = d;
      g_hash_table_unref(attributes);
    }
    GError* e2 = nullptr;
    SecretValue* value = secret_retrievable_retrieve_secret_sync(item, nullptr, &e2);
    if (e2) g_error_free(e2);
    // An item whose secret cannot be read is still returned, with an empty password.
    if (value) {
      gsize length = 0;
      const gchar* bytes = secret_value_get(value, &length);
      if (bytes) login.Password.assign(bytes, length);
      secret_value_unref(value);
    }
    // Items without a user are dropped.
    if (!login.User.empty()) out.push_back(std::move(login));
  }
  // Releases the list nodes and the reference to each item; an empty list is fine.
  g_list_free_full(items, g_object_unref);
  return out;
}

// The four attributes identify the item: storing the same protocol, server, user and domain again
// replaces its password, while another domain adds a second item. The label, such as "anna@nas",
// is only for display. The attribute pairs must end with a null pointer.
bool StoreNetworkLogin(const std::string& protocol, const std::string& server, const NetworkLogin& login) {
  if (!BusReachable()) return false;
  GError* error = nullptr;
  const std::string label = login.User + "@" + server;
  const bool stored = secret_password_store_sync(CompatNetworkSchema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                 login.Password.c_str(), nullptr, &error, "protocol", protocol.c_str(),
                                                 "server", server.c_str(), "user", login.User.c_str(), "domain",
                                                 login.Domain.c_str(), nullptr);
  if (error) {
    g_error_free(error);
    return false;
  }
  return stored;
}

}  // namespace platform
