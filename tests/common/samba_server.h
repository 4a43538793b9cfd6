// A Samba server of the test's own on loopback, on a free port: a guest share, a password share
// for an account of its own password database, an administrative-looking "x$" and a share whose
// root is hidden. Needs smbd and smbpasswd, and root.
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "places/NetworkServers.h"
#include "platform/secret.h"
#include "platform/smb.h"
#include "tests/common/netns.h"
#include "tests/common/session_bus.h"
#include "tests/common/test_env.h"

extern char** environ;

namespace ztest {

namespace fs = std::filesystem;
using NetServNS::TestServerConnection;

inline uint16_t FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  socklen_t len = sizeof sa;
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  close(fd);
  return ntohs(sa.sin_port);
}

// The one child of a process, 0 while it has none.
inline pid_t OnlyChild(pid_t parent) {
  const std::string task = "/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children";
  pid_t child = 0;
  std::ifstream(task) >> child;
  return child;
}

// Every process a test program with a Samba server started ends before the program does: the
// program adopts the orphans of its children (a daemon that left its parent comes back to it),
// and at its end a child still alive after a grace period fails the program (and is then ended).
class NoProcessLeftBehind : public ::testing::Environment {
 public:
  void SetUp() override { prctl(PR_SET_CHILD_SUBREAPER, 1); }
  void TearDown() override {
    // Ending a left-behind process orphans its own children, which come here next round.
    for (int round = 0; round < 4; ++round) {
      std::vector<pid_t> alive;
      ztest::WaitUntil([&] {
        while (waitpid(-1, nullptr, WNOHANG) > 0) {}
        alive = Children();
        return alive.empty();
      }, round == 0 ? 5000 : 1000);
      if (alive.empty()) return;
      for (const pid_t pid : alive) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
        std::string cmd(std::istreambuf_iterator<char>(in), {});
        for (char& c : cmd)
          if (c == '\0') c = ' ';
        ADD_FAILURE() << "a process started by this test program is still alive: " << pid << " " << cmd;
        kill(pid, SIGKILL);
      }
    }
  }

 private:
  static std::vector<pid_t> Children() {
    std::vector<pid_t> out;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
      std::ifstream in(task.path() / "children");
      for (pid_t pid; in >> pid;) out.push_back(pid);
    }
    return out;
  }
};

inline const ::testing::Environment* const kNoProcessLeftBehind =
    ::testing::AddGlobalTestEnvironment(new NoProcessLeftBehind);

// smbd from a configuration of its own: a guest share, a password share for an account of
// its own password database, an administrative-looking "x$" and a share whose root is hidden.
class Samba {
 public:
  Samba(const fs::path& dir, const std::string& password, bool guests = true) : dir_(dir) {
    if (!ztest::HaveProgram("smbd") || !ztest::HaveProgram("smbpasswd")) {
      why_ = "no Samba (smbd, smbpasswd)";
      return;
    }
    if (geteuid() != 0) {
      why_ = "smbd needs root";
      return;
    }
    for (const char* d : {"run", "lock", "state", "cache", "private", "ncalrpc", "public", "priv", "hidden"})
      fs::create_directories(dir / d);
    fs::permissions(dir / "hidden", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
    ztest::WriteFileBytes(dir / "public" / "a.txt", "hello");
    ztest::WriteFileBytes(dir / "priv" / "b.txt", "secret file");
    port_ = FreePort();
    const std::string d = dir.string();
    std::ofstream(dir / "smb.conf") << "[global]\n"
                                       "  workgroup = TEST\n  server role = standalone server\n"
                                       "  interfaces = 127.0.0.1\n  bind interfaces only = yes\n"
                                       "  smb ports = " << port_ << "\n"
                                       "  pid directory = " << d << "/run\n  lock directory = " << d << "/lock\n"
                                       "  state directory = " << d << "/state\n  cache directory = " << d << "/cache\n"
                                       "  private dir = " << d << "/private\n  ncalrpc dir = " << d << "/ncalrpc\n"
                                       "  log file = " << d << "/log.%m\n"
                                       "  passdb backend = tdbsam:" << d << "/private/passdb.tdb\n"
                                    << (guests ? "  map to guest = bad user\n  restrict anonymous = 0\n"
                                               : "  map to guest = never\n  restrict anonymous = 2\n")
                                    << "  guest account = nobody\n"
                                       "  disable netbios = yes\n  load printers = no\n  printing = bsd\n"
                                       "  printcap name = /dev/null\n  disable spoolss = yes\n"
                                       "  store dos attributes = yes\n"
                                       "[public]\n  path = " << d << "/public\n  guest ok = yes\n  read only = yes\n"
                                       "[private]\n  path = " << d << "/priv\n  valid users = daemon\n  guest ok = no\n"
                                       "[x$]\n  path = " << d << "/public\n  guest ok = yes\n"
                                       "[hiddenroot]\n  path = " << d << "/hidden\n  guest ok = yes\n  read only = no\n"
                                       "  force user = root\n";
    // The password goes in on standard input, never as an argument.
    int in[2];
    if (pipe(in) != 0) return;
    const std::string conf = (dir / "smb.conf").string();
    const char* argv[] = {"smbpasswd", "-c", conf.c_str(), "-a", "-s", "daemon", nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "smbpasswd", &fa, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    const std::string lines = password + "\n" + password + "\n";
    if (rc == 0) (void)!write(in[1], lines.data(), lines.size());
    close(in[1]);
    int status = 0;
    if (rc != 0 || waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      why_ = "smbpasswd failed";
      return;
    }
    // smbd starts its RPC helpers on demand and they leave its session and process group: it
    // runs as the first process of a PID namespace of its own, and when it ends the kernel ends
    // every process of that namespace with it.
    if (!ztest::HaveProgram("unshare")) {
      why_ = "no unshare";
      return;
    }
    const char* sargv[] = {"unshare", "--pid", "--fork", "--kill-child", "smbd", "--foreground", "-s", conf.c_str(),
                           nullptr};
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    const std::string out = (dir / "smbd.out").string();
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    std::string path = std::string(getenv("PATH") ? getenv("PATH") : "/usr/bin") + ":/usr/sbin:/sbin";
    std::vector<std::string> envs = {"PATH=" + path};
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawnp(&unshare_, "unshare", &fa, nullptr, const_cast<char**>(sargv), envp.data()) != 0) unshare_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    if (unshare_ < 0) {
      why_ = "smbd did not start";
      return;
    }
    ztest::WaitUntil([&] { return (smbd_ = OnlyChild(unshare_)) > 0; }, 5000);
    if (smbd_ <= 0) {
      why_ = "smbd did not start in a PID namespace of its own";
      return;
    }
    // Ready when its port answers.
    const bool up = ztest::WaitUntil([&] { return TestServerConnection("127.0.0.1", port_, 200) == 0; }, 15000);
    if (!up) {
      why_ = "smbd did not listen";
      return;
    }
    // The DOS hidden bit on the root of one share, set through the server.
    std::string said;
    if (guests && (ztest::RunProgram({"smbclient", "-s", conf, "-N", "-p", std::to_string(port_),
                                      "//127.0.0.1/hiddenroot", "-c", "setmode \\ +h; allinfo \\"},
                                     &said) != 0 ||
                   said.find("attributes: HD") == std::string::npos))
      why_ = "smbclient cannot set the hidden bit: " + said;
  }
  // unshare waits for smbd, and smbd's end waits for the end of every process of its namespace.
  ~Samba() {
    if (unshare_ <= 0) return;
    if (smbd_ > 0) kill(smbd_, SIGTERM);
    int status = 0;
    if (!ztest::WaitUntil([&] { return waitpid(unshare_, &status, WNOHANG) == unshare_; }, 10000)) {
      if (smbd_ > 0) kill(smbd_, SIGKILL);
      else kill(unshare_, SIGKILL);
      waitpid(unshare_, &status, 0);
    }
  }
  bool ok() const { return why_.empty(); }
  const std::string& why() const { return why_; }
  uint16_t port() const { return port_; }

 private:
  fs::path dir_;
  std::string why_;
  uint16_t port_ = 0;
  pid_t unshare_ = -1;
  pid_t smbd_ = -1;  // as this process sees it
};

class ScopedPort {
 public:
  explicit ScopedPort(uint16_t p) { platform::smb::SetServerPort(p); }
  ~ScopedPort() { platform::smb::SetServerPort(0); }
};


// The entries that tell a child on a private session bus (RunChildOnPrivateSessionBus) where the
// server listens and the login's password.
inline std::vector<std::string> SambaChildEnv(const Samba& samba, const std::string& password) {
  return {"ZTEST_SMB_PORT=" + std::to_string(samba.port()), "ZTEST_SMB_PASSWORD=" + password};
}

// In such a child: a keyring of its own for the Secret Service and the server's port from those
// entries. 0 when ready (`password` set), else the number of the step that failed (1 to 6).
inline int PrepareSambaLoginChild(std::string& password) {
  if (const int failed = StartUnlockedKeyring()) return failed;
  if (!platform::SecretServiceAvailable()) return 5;
  const char* port = std::getenv("ZTEST_SMB_PORT");
  const char* pw = std::getenv("ZTEST_SMB_PASSWORD");
  if (!port || !pw) return 6;
  platform::smb::SetServerPort(uint16_t(std::atoi(port)));
  password = pw;
  return 0;
}

}  // namespace ztest
