#include "tests/common/loopback_http.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <stdexcept>

namespace ztest {

namespace {

sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// With port 0 the system picks the port at bind, so the real number has to be read back. Gives 0
// on failure.
int BoundPort(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  return ntohs(a.sin_port);
}

std::string Lower(std::string s) {
  // The cast is needed because tolower is undefined for negative char values.
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r')) --b;
  return s.substr(a, b - a);
}

HttpRequestSeen Parse(const std::string& head) {
  HttpRequestSeen r;
  size_t eol = head.find("\r\n");
  const std::string first = head.substr(0, eol);
  const size_t s1 = first.find(' ');
  const size_t s2 = first.find(' ', s1 + 1);
  if (s1 != std::string::npos) {
    r.method = first.substr(0, s1);
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, giving "GET" and "/a". Without any space
    // both fields stay empty.
    r.target = first.substr(s1 + 1, s2 == std::string::npos ? std::string::npos : s2 - s1 - 1);
  }
  size_t p = eol == std::string::npos ? head.size() : eol + 2;
  while (p < head.size()) {
    size_t e = head.find("\r\n", p);
    if (e == std::string::npos) e = head.size();
    const std::string line = head.substr(p, e - p);
    const size_t colon = line.find(':');
    if (colon != std::string::npos) r.headers.emplace_back(Lower(Trim(line.substr(0, colon))), Trim(line.substr(colon + 1)));
    p = e + 2;
  }
  return r;
}

void WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a connection closed by the client into an error instead of a SIGPIPE that
    // would end the process. A partial send goes on from where it stopped.
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += size_t(n);
  }
}

}  // namespace

// The name must be given in lower case, as Parse stores it. The first match wins, and a missing
// header looks the same as an empty one.
std::string HttpRequestSeen::Header(const std::string& lowerName) const {
  for (const auto& h : headers)
    if (h.first == lowerName) return h.second;
  return {};
}

HttpReply HttpOk(const std::string& body, int status) {
  HttpReply r;
  r.raw = "HTTP/1.1 " + std::to_string(status) + (status < 400 ? " OK" : " Failed") +
          "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
          "\r\nConnection: close\r\n\r\n" + body;
  return r;
}

HttpReply HttpRedirect(const std::string& location) {
  HttpReply r;
  r.raw = "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  return r;
}

LoopbackHttpServer::LoopbackHttpServer(Handler handler) : handler_(std::move(handler)) {
  listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in a = Loopback(0);
  if (listen_ < 0 || ::bind(listen_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listen_, 16) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0)
    throw std::runtime_error("loopback server: no socket");
  port_ = BoundPort(listen_);
  // Started last, since Run uses the sockets and the pipe at once.
  thread_ = std::thread([this] { Run(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  // Set before the byte is written, so the woken thread finds it true.
  stop_ = true;
  const char b = 1;
  (void)!::write(wake_[1], &b, 1);
  // The join comes before the closing, because the thread still uses these descriptors; after it
  // held_ needs no lock.
  thread_.join();
  for (int fd : held_) ::close(fd);
  ::close(listen_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

std::string LoopbackHttpServer::base() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<HttpRequestSeen> LoopbackHttpServer::requests() const {
  std::lock_guard<std::mutex> g(mutex_);
  return requests_;
}

void LoopbackHttpServer::Run() {
  while (!stop_) {
    pollfd fds[2] = {{listen_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (stop_ || (fds[1].revents & POLLIN)) break;
    if (!(fds[0].revents & POLLIN)) continue;
    const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Counted before anything is read, so a client that sends no full head raises this count but
    // not the list of requests.
    ++connections_;
    Serve(fd);
  }
}

void LoopbackHttpServer::Serve(int fd) {
  std::string head;
  // One limit for the whole head, not for each read: after 3 seconds the next wait lasts at most
  // 2.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0 || stop_) break;
    pollfd p[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    // The byte in the pipe is never read, so it stays visible and ends the loop in Run as well.
    if (::poll(p, 2, int(left.count())) <= 0 || (p[1].revents & POLLIN)) break;
    char buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    head.append(buf, size_t(n));
  }
  const size_t end = head.find("\r\n\r\n");
  if (end == std::string::npos) {
    ::close(fd);
    return;
  }
  const HttpRequestSeen seen = Parse(head.substr(0, end));
  {
    std::lock_guard<std::mutex> g(mutex_);
    // Recorded before the handler runs and with the lock released by then, so a handler may call
    // requests() and finds its own request there.
    requests_.push_back(seen);
  }
  const HttpReply reply = handler_(seen);
  if (reply.stall) {
    // The thread goes on to other connections; this one stays open until the destructor closes it.
    held_.push_back(fd);
    return;
  }
  WriteAll(fd, reply.raw);
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

int RefusedLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in a = Loopback(0);
  int port = 0;
  // The socket is bound but never listens, and is closed before the return. A result of 0 means no
  // port was found.
  if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) port = BoundPort(fd);
  if (fd >= 0) ::close(fd);
  return port;
}

}  // namespace ztest
