// libcurl is mapped at the first request (platform/lazylib.h): it pulls in some thirty shared
// objects that a start without a server address never needs.
#include "platform/lazylib.h"

#define ZK_LAZY_FUNCTIONS(X) \
  X(0, curl_easy_cleanup)    \
  X(1, curl_easy_getinfo)    \
  X(2, curl_easy_init)       \
  X(3, curl_easy_perform)    \
  X(4, curl_easy_setopt)     \
  X(5, curl_easy_strerror)   \
  X(6, curl_global_init)

ZK_LAZY_LIBRARY_GROUP(gCurl, "libcurl.so.4")
