// The service discovery client is mapped at the first browse (platform/lazylib.h).
#include "platform/lazylib.h"

// Puts the polling, client, browser and resolver calls into one group, so the first call of any of
// them maps both libraries.
#define ZK_LAZY_FUNCTIONS(X)            \
  X(0, avahi_address_snprint)           \
  X(1, avahi_simple_poll_free)          \
  X(2, avahi_simple_poll_get)           \
  X(3, avahi_simple_poll_iterate)       \
  X(4, avahi_simple_poll_new)           \
  X(5, avahi_strerror)                  \
  X(6, avahi_client_errno)              \
  X(7, avahi_client_free)               \
  X(8, avahi_client_new)                \
  X(9, avahi_service_browser_free)      \
  X(10, avahi_service_browser_new)      \
  X(11, avahi_service_resolver_free)    \
  X(12, avahi_service_resolver_new)

// Each name is looked up in the libraries in this order, and the first one that has it wins.
ZK_LAZY_LIBRARY_GROUP(gAvahi, "libavahi-common.so.3", "libavahi-client.so.3")
