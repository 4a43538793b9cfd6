// Network discovery against nmap: a /22 network (1,022 host addresses, some of them listening
// on port 445) inside a network namespace made here, scanned by the discovery's address scan
// with the default settings (a child process of this program) and by
// `nmap -n -Pn -sT -p445 <network>/22`. Whole process against whole process, start-up
// included, interleaved, median of several runs. Needs root (network namespaces) and nmap.
//
//   bench_net [runs=5] [listeners=24]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "places/NetworkServers.h"
#include "platform/thread.h"

extern char** environ;

namespace {

// Seconds from an arbitrary start, so just the difference of two calls means something. The steady
// clock does not jump when the system time is set.
double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Finds the program through PATH, collects its standard output in out (which may be null) and
// discards its errors. Returns the exit status, or -1 when the pipe or the start failed or a
// signal ended the child.
int Run(const std::vector<std::string>& argv, std::string* out) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int fd[2];
  if (pipe(fd) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fd[1], 1);
  posix_spawn_file_actions_addclose(&fa, fd[0]);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent must give up its write end, or the read loop below would never see the end of the
  // output.
  close(fd[1]);
  if (rc != 0) {
    close(fd[0]);
    return -1;
  }
  char buf[4096];
  ssize_t n;
  // Drained before waitpid, even without a receiver: a child blocked on a full pipe would never
  // exit.
  while ((n = read(fd[0], buf, sizeof buf)) > 0)
    if (out) out->append(buf, size_t(n));
  close(fd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Hands all the commands to one ip process through a temporary file, which is removed whether or
// not the commands succeeded.
bool Ip(const std::vector<std::string>& lines) {
  char name[] = "/tmp/bench-net-XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) return false;
  std::string text;
  for (auto& l : lines) text += l + "\n";
  const bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
  close(fd);
  const bool ran = ok && Run({"ip", "-batch", name}, nullptr) == 0;
  unlink(name);
  return ran;
}

// The child: one address scan with the default settings, every answering host taken.
int ScanChild() {
  TNetworkSettings s;
  s.NamedHostsOnly = 0;  // as nmap -n: no names asked
  TNetworkDiscovery d(s);
  if (!d.Scan(nullptr, 0, false, true)) return 2;
  while (d.GetState() != 2) platform::Sleep(5);
  std::vector<UnicodeString> servers;
  d.GetServers(servers);
  // The parent takes the text up to the first newline as the count, so this number has to be the
  // first line printed.
  std::printf("%zu\n", servers.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--scan-child") == 0) return ScanChild();
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const int listeners = argc > 2 ? std::max(1, std::atoi(argv[2])) : 24;
  int result = 0;
  // unshare moves just the calling thread into the new namespace, and the processes it starts
  // inherit it. So the set-up, the sockets and both scanners must all run from this thread.
  std::thread t([&] {
    if (unshare(CLONE_NEWNET) != 0) {
      std::fprintf(stderr, "bench_net: no network namespace (%s); run as root\n", std::strerror(errno));
      result = 1;
      return;
    }
    // A bridge without a running port has no carrier; the veth pair, with both ends up, gives lan0
    // one.
    std::vector<std::string> lines = {"link set lo up",          "link add lan0 type bridge",
                                      "link add p0 type veth peer name p1", "link set p0 master lan0",
                                      "link set p0 up",          "link set p1 up",
                                      "link set lan0 up",        "addr add 10.90.0.1/22 dev lan0"};
    std::vector<std::string> servers;
    for (int i = 0; i < listeners; ++i) {
      const int host = 2 + (i * 997) % 1019;  // spread over the range
      servers.push_back("10.90." + std::to_string(host / 256) + "." + std::to_string(host % 256));
      lines.push_back("addr add " + servers.back() + "/22 dev lan0");
    }
    // The addresses must exist before the sockets below are bound to them.
    if (!Ip(lines)) {
      std::fprintf(stderr, "bench_net: the namespace network cannot be made (ip)\n");
      result = 1;
      return;
    }
    std::vector<int> fds;
    for (auto& a : servers) {
      const int fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_port = htons(445);
      inet_pton(AF_INET, a.c_str(), &sa.sin_addr);
      // Nothing calls accept: the kernel completes the handshake for a listening socket, which is
      // enough for a connect scan to find the port open.
      if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 64) != 0) {
        std::fprintf(stderr, "bench_net: cannot listen on %s:445\n", a.c_str());
        result = 1;
        return;
      }
      fds.push_back(fd);
    }
    char self[4096] = {};
    // readlink writes no terminator; the zeroed buffer and the byte held back supply it.
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return;
    std::vector<double> ours, peer;
    std::string oursFound, peerFound;
    for (int r = 0; r < runs; ++r) {
      std::string out;
      double t0 = Now();
      Run({self, "--scan-child"}, &out);
      ours.push_back(Now() - t0);
      oursFound = out.substr(0, out.find('\n'));
      out.clear();
      t0 = Now();
      const int rc = Run({"nmap", "-n", "-Pn", "-sT", "-p445", "10.90.0.0/22"}, &out);
      peer.push_back(Now() - t0);
      // Other exit statuses pass; a negative one means that nmap was not started or was killed by
      // a signal.
      if (rc < 0) {
        std::fprintf(stderr, "bench_net: nmap did not run\n");
        result = 1;
        return;
      }
      size_t open = 0;
      // Counts the open-port lines of the report, one for each listening host. The count of the
      // last run is the one printed.
      for (size_t p = out.find("445/tcp open"); p != std::string::npos; p = out.find("445/tcp open", p + 1)) ++open;
      peerFound = std::to_string(open);
    }
    std::sort(ours.begin(), ours.end());
    std::sort(peer.begin(), peer.end());
    // With an even number of runs this is the upper middle value, not a mean: of 4 sorted times,
    // the third.
    const double a = ours[ours.size() / 2], b = peer[peer.size() / 2];
    std::printf("bench_net: /22 (1022 host addresses, %d listening on 445) in a network namespace, whole processes, "
                "median of %d\n",
                listeners, runs);
    std::printf("  discovery address scan   %8.3f s   servers %s\n", a, oursFound.c_str());
    std::printf("  nmap -n -Pn -sT -p445    %8.3f s   open %s\n", b, peerFound.c_str());
    std::printf("  ratio discovery / nmap: %.2f\n", a / b);
    for (int fd : fds) close(fd);
  });
  // The thread writes to result and uses main's variables by reference, so it has to end before
  // result is returned.
  t.join();
  return result;
}
