// Children of a test that run on a session bus of their own.
#pragma once
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace ztest {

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
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e) {
    bool replaced = false;
    for (const std::string& add : env)
      if (std::strncmp(*e, add.c_str(), add.find('=') + 1) == 0) replaced = true;
    if (!replaced) envp.push_back(*e);
  }
  for (std::string& add : env)
    if (add != "DBUS_SESSION_BUS_ADDRESS=") envp.push_back(add.data());
  envp.push_back(nullptr);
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
