/*
 * Runs external programs with their output captured, and runs a function inside a fresh Linux
 * network namespace. RunInNetNamespace moves a new thread into the namespace and brings up its
 * loopback through IpBatch, which hands a temporary file of commands to the ip program by way of
 * RunProgram. Programs are looked for in PATH and then in the sbin folders.
 */
#include "tests/common/netns.h"

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace ztest {

bool HaveProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "/usr/bin:/bin";
  p += ":/usr/sbin:/sbin";
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find(':', i);
    if (j == std::string::npos) j = p.size();
    const std::string file = p.substr(i, j - i) + "/" + name;
    if (access(file.c_str(), X_OK) == 0) return true;
    i = j + 1;
  }
  return false;
}

int RunProgram(const std::vector<std::string>& argv, std::string* output) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int pipeFd[2] = {-1, -1};
  // Close-on-exec keeps the pipe's own descriptors out of the child; the copies made as 1 and 2
  // below stay open there.
  if (pipe2(pipeFd, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, pipeFd[1], 1);
  posix_spawn_file_actions_adddup2(&fa, pipeFd[1], 2);
  // Programs in sbin folders are found too.
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  path += ":/usr/sbin:/sbin";
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "PATH=", 5) != 0) envs.push_back(*e);
  envs.push_back("PATH=" + path);
  // Pointers are taken only once envs is complete, since a growing vector would move its strings.
  std::vector<char*> envp;
  for (auto& e : envs) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  std::string prog = argv.at(0);
  // posix_spawn does not search PATH, so a bare name is resolved here; a name with a slash is used
  // as it is.
  if (prog.find('/') == std::string::npos) {
    size_t i = 0;
    while (i <= path.size()) {
      size_t j = path.find(':', i);
      if (j == std::string::npos) j = path.size();
      const std::string file = path.substr(i, j - i) + "/" + prog;
      if (access(file.c_str(), X_OK) == 0) {
        prog = file;
        break;
      }
      i = j + 1;
    }
  }
  const int rc = posix_spawn(&pid, prog.c_str(), &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // The parent must drop its write end, or the read loop below would never see the end of the
  // output.
  close(pipeFd[1]);
  if (rc != 0) {
    close(pipeFd[0]);
    return -1;
  }
  std::string out;
  char buf[4096];
  // The output is drained before waiting for the exit; a child blocked on a full pipe would
  // otherwise never finish.
  for (;;) {
    const ssize_t n = read(pipeFd[0], buf, sizeof buf);
    if (n > 0) out.append(buf, size_t(n));
    else if (n < 0 && errno == EINTR) continue;
    else break;
  }
  close(pipeFd[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (output) *output = out;
  // A child ended by a signal gives 128 plus its number, so signal 9 gives 137. A failed start
  // gave -1 earlier.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool IpBatch(const std::vector<std::string>& lines) {
  char name[] = "/tmp/zelkora-ipbatch-XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) return false;
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  // A short write counts as a failure, so ip never runs on a cut-off list.
  const bool written = write(fd, text.data(), text.size()) == ssize_t(text.size());
  close(fd);
  std::string out;
  const bool ok = written && RunProgram({"ip", "-batch", name}, &out) == 0;
  if (!ok) std::fprintf(stderr, "ip -batch failed: %s\n", out.c_str());
  unlink(name);
  return ok;
}

// Returns whether the body was run, not whether it succeeded; the reason is empty when it was. The
// body must not throw, as an exception leaving the thread would end the process.
bool RunInNetNamespace(const std::function<void()>& body, std::string* why) {
  bool ran = false;
  std::string reason;
  std::thread t([&] {
    // Changes the namespace of this thread alone, so the rest of the process keeps its network.
    // The ip program started from here inherits the new one.
    if (unshare(CLONE_NEWNET) != 0) {
      reason = std::string("no network namespace (unshare: ") + std::strerror(errno) + ")";
      return;
    }
    if (!HaveProgram("ip")) {
      reason = "no ip program (iproute2)";
      return;
    }
    if (!IpBatch({"link set lo up"})) {
      reason = "loopback of the namespace cannot be brought up";
      return;
    }
    ran = true;
    body();
  });
  t.join();
  if (why) *why = reason;
  return ran;
}

}  // namespace ztest
