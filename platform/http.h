// HTTP GET on libcurl: http and https only (redirects too, a few at most), TLS peers verified,
// bounded time-outs and body size, an optional proxy of the program's own settings (the
// environment's proxy variables are never used). One handle per request; any thread.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include "platform/text.h"

namespace platform {

struct HttpProxy {
  // "" or "http"; any other scheme fails the request.
  UnicodeString Scheme;
  // An empty host sends the request straight to the server.
  UnicodeString Host;
  int32_t Port = 0;
  // Sent to the proxy only; never part of an error text.
  UnicodeString Username;
  UnicodeString Password;
};

struct HttpLimits {
  uint32_t ConnectTimeoutMs = 10000;
  uint32_t TotalTimeoutMs = 60000;
  // A longer body fails the transfer.
  int64_t MaxBodyBytes = 1 << 20;
  int32_t MaxRedirects = 5;
};

struct HttpRequest {
  AnsiString Url;
  AnsiString UserAgent;
  const HttpProxy* Proxy = nullptr;
  HttpLimits Limits;
};

// Receives the body piece by piece; false stops the transfer as failed.
using HttpSink = std::function<bool(const char* data, size_t size)>;

// Sends the GET; true when the whole body arrived with a status below 400. On failure `error`
// says why (the failed step and the server's status where there is one).
bool HttpGet(const HttpRequest& request, const HttpSink& sink, UnicodeString& error);
bool HttpGet(const HttpRequest& request, AnsiString& body, UnicodeString& error);

// The body written into `path`: first into a new file of its own (mode 0600) in the same
// folder, which replaces `path` durably only after a complete transfer. Answers the size
// written, or -1 with `error` set; on failure `path` is left as it was and no temporary file
// remains.
int64_t HttpDownload(const HttpRequest& request, const UnicodeString& path, UnicodeString& error);

// The URL without the "user:password@" part of its authority (for logs).
AnsiString HttpUrlWithoutCredentials(const AnsiString& url);

}  // namespace platform
