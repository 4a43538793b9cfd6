/*
 * Runs a blocking GET on a libcurl handle made for the call and passes the body to a sink as it
 * arrives. The other two entry points build on that: one collects the pieces in a string, the
 * other writes them to a temporary file that then replaces the target. Since libcurl only learns
 * that the write callback refused data, the callback notes the reason in a Transfer, which is read
 * after the transfer ends.
 */
#include "platform/http.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <random>

#include "platform/errors.h"
#include "platform/fsutil.h"
#include "platform/syscalls.h"

namespace platform {

namespace {

// The once_flag makes first requests that start together on several threads wait until libcurl's
// global set-up has finished.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  const HttpSink* sink = nullptr;
  int64_t received = 0;
  int64_t cap = 0;
  bool overCap = false;
  bool sinkFailed = false;
};

// Answering anything but n makes libcurl abort the transfer. The size is checked before the sink
// runs, so the sink never gets more than cap bytes: with cap 10 and 8 received, a piece of 2 is
// passed on, while a piece of 3 is refused whole.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t->received + int64_t(n) > t->cap) {
    t->overCap = true;
    return 0;
  }
  t->received += int64_t(n);
  if (n && !(*t->sink)(data, n)) {
    t->sinkFailed = true;
    return 0;
  }
  return n;
}

// Owns the handle, so every early return of HttpGet frees it; h is null when libcurl could not
// make one.
struct Easy {
  CURL* h = curl_easy_init();
  ~Easy() {
    if (h) curl_easy_cleanup(h);
  }
};

UnicodeString Text(const std::string& s) { return FromUtf8(s); }

}  // namespace

AnsiString HttpUrlWithoutCredentials(const AnsiString& url) {
  const size_t scheme = url.find("://");
  const size_t start = scheme == AnsiString::npos ? 0 : scheme + 3;
  const size_t end = url.find_first_of("/?#", start);
  const size_t at = url.rfind('@', end == AnsiString::npos ? AnsiString::npos : end);
  if (at == AnsiString::npos || at < start) return url;
  return url.substr(0, start) + url.substr(at + 1);
}

bool HttpGet(const HttpRequest& request, const HttpSink& sink, UnicodeString& error) {
  error.clear();
  GlobalInit();
  Easy easy;
  CURL* h = easy.h;
  if (!h) {
    error = u"HTTP client: no handle";
    return false;
  }
  const HttpProxy* proxy = request.Proxy;
  if (proxy && !proxy->Scheme.empty() && LowerCase(proxy->Scheme) != u"http") {
    error = u"HTTP client: unsupported proxy scheme \"" + proxy->Scheme + u"\"";
    return false;
  }
  Transfer t;
  t.sink = &sink;
  t.cap = request.Limits.MaxBodyBytes;
  // libcurl keeps the bare pointers to errbuf and t, so both must live until curl_easy_perform has
  // returned; the string options are copied.
  char errbuf[CURL_ERROR_SIZE] = {0};
  const std::string agent = request.UserAgent;
  const std::string host = proxy ? ToUtf8(proxy->Host) : std::string();
  const std::string user = proxy ? ToUtf8(proxy->Username) : std::string();
  const std::string password = proxy ? ToUtf8(proxy->Password) : std::string();
  curl_easy_setopt(h, CURLOPT_URL, request.Url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  // Without signals for its time-outs, libcurl can be used from several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  // curl_easy_setopt is variadic and converts nothing, so numbers must be passed as exactly long
  // or curl_off_t.
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, long(request.Limits.MaxRedirects));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(request.Limits.ConnectTimeoutMs));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, long(request.Limits.TotalTimeoutMs));
  // Refuses a body whose announced length is too large before it is read; OnBody enforces the same
  // limit when no length is announced.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(request.Limits.MaxBodyBytes));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  if (!agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str());
  // "" turns the proxy off, the environment's variables included.
  curl_easy_setopt(h, CURLOPT_PROXY, host.c_str());
  if (!host.empty()) {
    curl_easy_setopt(h, CURLOPT_PROXYTYPE, long(CURLPROXY_HTTP));
    curl_easy_setopt(h, CURLOPT_PROXYPORT, long(proxy->Port));
    if (!user.empty()) {
      curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, user.c_str());
      curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, password.c_str());
    }
  }
  const CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // The Transfer flags are tested before rc, which for both of them would only say that writing
  // failed.
  if (t.overCap || rc == CURLE_FILESIZE_EXCEEDED) {
    error = u"HTTP client: the answer is longer than " + IntToStr(request.Limits.MaxBodyBytes) + u" bytes";
    return false;
  }
  if (t.sinkFailed) {
    error = u"HTTP client: the body could not be stored";
    return false;
  }
  if (rc != CURLE_OK) {
    error = u"HTTP client: " + Text(curl_easy_strerror(rc));
    if (errbuf[0]) error += u" (" + Text(errbuf) + u")";
    return false;
  }
  // The status is judged after the transfer, so the sink has already received the body of an error
  // answer. A caller must discard what it stored when the result is false.
  if (status >= 400) {
    error = u"HTTP client: the server answered " + IntToStr(int32_t(status));
    return false;
  }
  return true;
}

bool HttpGet(const HttpRequest& request, AnsiString& body, UnicodeString& error) {
  body.clear();
  // Collected apart from body, which therefore stays empty when the request fails halfway.
  AnsiString got;
  const bool ok = HttpGet(request, [&got](const char* d, size_t n) {
    got.append(d, n);
    return true;
  }, error);
  if (ok) body = std::move(got);
  return ok;
}

// The steps are: create the temporary file, fill it through the sink, close it, then replace the
// target. Each failure after the creation unlinks the temporary file.
int64_t HttpDownload(const HttpRequest& request, const UnicodeString& path, UnicodeString& error) {
  error.clear();
  const std::string target = ToNativeName(path);
  const size_t slash = target.rfind('/');
  // The slash stays with the folder: "/a/b.bin" splits into "/a/" and "b.bin", and a bare "b.bin"
  // gets an empty folder, so the temporary file is then relative to the working directory too.
  const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  if (name.empty()) {
    error = u"HTTP download: no file name";
    return -1;
  }
  std::random_device seed;
  std::mt19937 gen(seed());
  std::string temp;
  int fd = -1;
  // O_EXCL refuses a name that exists, and only that case is worth another random suffix; any
  // other error ends the loop with errno still set for the message.
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%08x", unsigned(gen()));
    temp = folder + "." + name + suffix + ".part";
    fd = Sys().open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    error = u"HTTP download: the file cannot be created (" + FromUtf8(std::strerror(errno)) + u")";
    return -1;
  }
  int64_t written = 0;
  int writeErrno = 0;
  const bool ok = HttpGet(request, [&](const char* d, size_t n) {
    // A short write advances d and goes on with the rest, and an interrupted one is repeated. A
    // write of zero bytes counts as EIO, since repeating it could loop forever.
    while (n > 0) {
      const ptrdiff_t w = Sys().write(fd, d, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        writeErrno = w < 0 ? errno : EIO;
        return false;
      }
      d += w;
      n -= size_t(w);
      written += w;
    }
    return true;
  }, error);
  // The close happens in every case, and before the replacement, because it can still report a
  // failed write. Its error counts only if nothing failed earlier.
  if (Sys().close(fd) != 0 && ok && !writeErrno) writeErrno = errno;
  if (!ok || writeErrno) {
    if (writeErrno) error = u"HTTP download: the file cannot be written (" + FromUtf8(std::strerror(writeErrno)) + u")";
    Sys().unlink(temp.c_str());
    return -1;
  }
  if (ReplaceFileDurably(FromNativeName(temp), path) != 0) {
    error = u"HTTP download: the file cannot be put in place (" + SystemErrorText(GetLastError()) + u")";
    Sys().unlink(temp.c_str());
    return -1;
  }
  return written;
}

}  // namespace platform
