/*
 * Collects the host names and IPv4 addresses of SMB servers announced on the local network, by
 * driving an Avahi client from a private poll loop until the answers are in. OnBrowse starts one
 * resolver per announcement, and OnResolved appends the result to the caller's list. Both report
 * progress through a Browse on the caller's stack, which the loop reads to decide when to stop.
 */
#include "platform/mdns.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>
#include <avahi-common/simple-watch.h>

#include <cstdlib>

#include "platform/net.h"
#include "platform/thread.h"

namespace platform {

namespace {

// Needs no lock: the browse and resolve callbacks run inside avahi_simple_poll_iterate, on the
// thread that called BrowseSmbServers.
struct Browse {
  AvahiClient* client = nullptr;
  std::vector<std::pair<UnicodeString, UnicodeString>>* found = nullptr;
  int32_t pending = 0;
  bool allForNow = false;
  int32_t failure = 0;
};

void OnResolved(AvahiServiceResolver* r, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event, const char*,
                const char*, const char*, const char* hostName, const AvahiAddress* address, uint16_t,
                AvahiStringList*, AvahiLookupResultFlags, void* data) {
  auto* b = static_cast<Browse*>(data);
  if (event == AVAHI_RESOLVER_FOUND && hostName) {
    char text[AVAHI_ADDRESS_STR_MAX] = {};
    // For any other address family text stays empty, and the pair is still added with the host
    // name alone.
    if (address && address->proto == AVAHI_PROTO_INET) avahi_address_snprint(text, sizeof text, address);
    b->found->emplace_back(FromNativeName(hostName), FromNativeName(text));
  }
  // Failed lookups count down too; otherwise one unreachable host would keep the loop going until
  // its time limit.
  --b->pending;
  avahi_service_resolver_free(r);
}

void OnBrowse(AvahiServiceBrowser*, AvahiIfIndex iface, AvahiProtocol protocol, AvahiBrowserEvent event,
              const char* name, const char* type, const char* domain, AvahiLookupResultFlags, void* data) {
  auto* b = static_cast<Browse*>(data);
  switch (event) {
    case AVAHI_BROWSER_NEW:
      // Only a resolver that was really created is counted, since no callback would ever bring the
      // count back down for one that was not.
      if (avahi_service_resolver_new(b->client, iface, protocol, name, type, domain, AVAHI_PROTO_INET,
                                     AvahiLookupFlags(0), OnResolved, b))
        ++b->pending;
      break;
    case AVAHI_BROWSER_ALL_FOR_NOW: b->allForNow = true; break;
    case AVAHI_BROWSER_FAILURE: b->failure = avahi_client_errno(b->client); break;
    default: break;
  }
}

void OnClient(AvahiClient*, AvahiClientState, void*) {}

UnicodeString ErrorText(int32_t code) {
  return u"Avahi error=" + IntToStr(code) + u". " + FromUtf8(avahi_strerror(code));
}

}  // namespace

bool BrowseSmbServers(std::vector<std::pair<UnicodeString, UnicodeString>>& found, UnicodeString& error,
                      int32_t& code, const std::function<bool()>& stop) {
  if ((std::getenv("ZELKORA_TEST") || std::getenv("CI")) &&
      (!net::InOwnNetworkNamespace() || !std::getenv("DBUS_SYSTEM_BUS_ADDRESS"))) {
    code = AVAHI_ERR_NO_DAEMON;
    error = ErrorText(code);
    return false;
  }
  AvahiSimplePoll* poll = avahi_simple_poll_new();
  if (!poll) {
    code = AVAHI_ERR_NO_MEMORY;
    error = ErrorText(code);
    return false;
  }
  int err = 0;
  Browse b;
  b.found = &found;
  b.client = avahi_client_new(avahi_simple_poll_get(poll), AvahiClientFlags(0), OnClient, nullptr, &err);
  if (!b.client) {
    avahi_simple_poll_free(poll);
    code = err;
    error = ErrorText(code);
    return false;
  }
  AvahiServiceBrowser* browser = avahi_service_browser_new(b.client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, "_smb._tcp",
                                                           "local", AvahiLookupFlags(0), OnBrowse, &b);
  bool ok = browser != nullptr;
  if (!ok) b.failure = avahi_client_errno(b.client);
  const uint64_t end = GetTickCount64() + 5000;
  // allForNow alone is not enough: if it arrives with three resolvers still open, pending is 3 and
  // the loop runs on until OnResolved has brought it to 0.
  while (ok && !b.failure && !(b.allForNow && b.pending == 0) && GetTickCount64() < end && !(stop && stop())) {
    if (avahi_simple_poll_iterate(poll, 100) < 0) break;
  }
  if (browser) avahi_service_browser_free(browser);
  // Also frees resolvers still open after a timeout or stop, so no callback can reach b once it is
  // gone. The poll object goes last because the client uses it.
  avahi_client_free(b.client);
  avahi_simple_poll_free(poll);
  if (b.failure) {
    code = b.failure;
    error = ErrorText(code);
    return false;
  }
  // Running out of time or being stopped still counts as success, with found holding whatever was
  // resolved by then.
  return true;
}

}  // namespace platform
