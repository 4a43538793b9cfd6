// Children of a test that run on a session bus of their own.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace ztest {

// This process's environment with the "NAME=value" entries of `env` added, each replacing the
// variable of its name; with `emptyRemoves` an entry "NAME=" only removes it. The pointers refer
// into `env` and `environ`; the list ends with a null.
inline std::vector<char*> EnvWith(std::vector<std::string>& env, bool emptyRemoves) {
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e) {
    bool replaced = false;
    for (const std::string& add : env)
      if (std::strncmp(*e, add.c_str(), add.find('=') + 1) == 0) replaced = true;
    if (!replaced) envp.push_back(*e);
  }
  for (std::string& add : env)
    if (!emptyRemoves || add.back() != '=') envp.push_back(add.data());
  envp.push_back(nullptr);
  return envp;
}

// Inside a child on a private session bus: starts a keyring daemon of its own for the Secret
// Service and unlocks it. 0 when it runs, else the number (1 to 4) of the step that failed.
inline int StartUnlockedKeyring() {
  int in[2];
  if (::pipe(in) != 0) return 1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  char a0[] = "gnome-keyring-daemon", a1[] = "--unlock", a2[] = "--components=secrets";
  char* argv[] = {a0, a1, a2, nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, a0, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  if (spawned != 0) {
    ::close(in[1]);
    return 2;
  }
  const bool written = ::write(in[1], "unlock-pw", 9) == 9;
  ::close(in[1]);
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return 4;  // the launcher returns once the daemon runs
  return written ? 0 : 3;
}

// Runs this test program again as "--zelkora-child=<name>" under dbus-run-session, with a home,
// data and runtime folder of its own below `dir` and the extra "NAME=value" entries; its output
// goes to the null device. Gives the child's wait status, or -1 when it could not be run.
inline int RunChildOnPrivateSessionBus(const std::string& name, const std::filesystem::path& dir,
                                       std::vector<std::string> extra = {}) {
  namespace fs = std::filesystem;
  fs::create_directories(dir / "run");
  fs::permissions(dir / "run", fs::perms::owner_all);
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  std::vector<std::string> env = {"ZELKORA_TEST_PRIVATE_BUS=1", "HOME=" + dir.string(),
                                  "XDG_DATA_HOME=" + dir.string() + "/data", "XDG_RUNTIME_DIR=" + dir.string() + "/run",
                                  "DBUS_SESSION_BUS_ADDRESS="};
  env.insert(env.end(), extra.begin(), extra.end());
  std::vector<char*> envp = EnvWith(env, true);
  std::string child = "--zelkora-child=" + name;
  char a0[] = "dbus-run-session", a1[] = "--";
  char* argv[] = {a0, a1, const_cast<char*>(self.c_str()), child.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, a0, &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return status;
}

}  // namespace ztest

namespace ztest {

// A session bus of the test's own: "dbus-daemon --session --nofork --print-address", ended by
// its pid when the object goes.
class TPrivateSessionBus {
 public:
  TPrivateSessionBus() = default;
  TPrivateSessionBus(const TPrivateSessionBus&) = delete;
  TPrivateSessionBus& operator=(const TPrivateSessionBus&) = delete;
  ~TPrivateSessionBus() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int st = 0;
      ::waitpid(pid_, &st, 0);
    }
  }
  // False when dbus-daemon could not be started or printed no address.
  bool Start() {
    int out[2];
    if (::pipe(out) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char a0[] = "dbus-daemon", a1[] = "--session", a2[] = "--nofork", a3[] = "--print-address";
    char* argv[] = {a0, a1, a2, a3, nullptr};
    const int spawned = ::posix_spawnp(&pid_, a0, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
      pid_ = -1;
      ::close(out[0]);
      return false;
    }
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') address_ += c;
    ::close(out[0]);
    return !address_.empty();
  }
  const std::string& Address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

// Runs this test program again with `args`, the environment plus `extra` ("NAME=value",
// replacing those of the same name); its output goes to `output`. The wait status, -1 when it
// could not be run.
inline int RunSelf(const std::vector<std::string>& args, const std::vector<std::string>& extra,
                   const std::filesystem::path& output) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::vector<std::string> env = extra;
  std::vector<char*> envp = EnvWith(env, false);
  std::vector<std::string> all = {self};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return status;
}

}  // namespace ztest
