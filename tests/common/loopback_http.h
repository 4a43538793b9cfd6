// A tiny HTTP/1.1 server on 127.0.0.1 for client tests: one thread, one connection at a time,
// each answered by the test's handler and closed. It listens from construction to destruction
// and talks to nothing but loopback.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ztest {

struct HttpRequestSeen {
  std::string method;
  // As sent: a path, or the absolute URL of a proxy request.
  std::string target;
  // Header names in lower case.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string Header(const std::string& lowerName) const;
};

struct HttpReply {
  // Written as is, then the connection is closed.
  std::string raw;
  // Holds the connection open without writing until the server stops.
  bool stall = false;
};

// "HTTP/1.1 <status>" with Content-Length and the body.
HttpReply HttpOk(const std::string& body, int status = 200);
// A redirect to `location`.
HttpReply HttpRedirect(const std::string& location);

class LoopbackHttpServer {
 public:
  using Handler = std::function<HttpReply(const HttpRequestSeen&)>;
  explicit LoopbackHttpServer(Handler handler);
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string base() const;
  // Connections accepted so far, and the requests read from them.
  int connections() const { return connections_.load(); }
  std::vector<HttpRequestSeen> requests() const;

 private:
  void Run();
  void Serve(int fd);

  Handler handler_;
  int listen_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<int> connections_{0};
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<HttpRequestSeen> requests_;
  std::vector<int> held_;
  std::thread thread_;
};

// A loopback port on which nothing listens (bound, then closed).
int RefusedLoopbackPort();

}  // namespace ztest
