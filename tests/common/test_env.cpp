/*
 * Gives tests folders, a log and a time zone of their own, and runs functions of the test program
 * as separate processes. The fixtures work through process-wide state, the environment and the
 * global log pointer, so their tear-down steps run in the reverse order of their set-up. Child
 * functions enter a map by name; a spawn executes this same binary again, and the new process
 * finds the function in its own copy of that map.
 */
#include "tests/common/test_env.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
#include <signal.h>
#include <sys/wait.h>
#include <cstring>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <ctime>

#include "foundation/Logs.h"

namespace ztest {

TempDir::TempDir() {
  static std::mt19937_64 rng{std::random_device{}()};
  const auto base = std::filesystem::temp_directory_path();
  for (;;) {
    auto p = base / ("zelkora-test-" + std::to_string(rng()));
    std::error_code ec;
    // False without an error means the name already exists, so the loop draws another number and
    // never shares a folder.
    if (std::filesystem::create_directory(p, ec)) { path_ = p; break; }
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

namespace {
// Built on first use, because ZTEST_CHILD registers from static initialisers, whose order across
// source files is not fixed.
std::map<std::string, ChildMain>& Children() {
  static std::map<std::string, ChildMain> children;
  return children;
}
}  // namespace

bool RegisterChild(const char* name, ChildMain main) {
  Children()[name] = main;
  return true;
}

ChildMain FindChild(const std::string& name) {
  auto it = Children().find(name);
  return it == Children().end() ? nullptr : it->second;
}

int SpawnChild(const std::string& name, const std::vector<std::string>& env, int fd3) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e) {
    bool replaced = false;
    for (const std::string& add : env) {
      const size_t eq = add.find('=');
      // The comparison takes in the "=", so "TZ=UTC" compares three characters and replaces
      // "TZ=..." but leaves "TZDIR=..." alone. Each entry must therefore contain a "=".
      if (std::strncmp(*e, add.c_str(), eq + 1) == 0) replaced = true;
    }
    if (!replaced) envp.push_back(*e);
  }
  for (const std::string& add : env) envp.push_back(const_cast<char*>(add.c_str()));
  envp.push_back(nullptr);
  std::string child = "--zelkora-child=" + name;
  char* argv[] = {const_cast<char*>(self.c_str()), child.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (fd3 >= 0) posix_spawn_file_actions_adddup2(&actions, fd3, 3);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The caller has to wait for the returned pid, or the ended child stays a zombie.
  return rc == 0 ? pid : -1;
}

std::vector<std::string> EnvForFatalSignalChild(std::vector<std::string> env) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#if defined(__SANITIZE_THREAD__)
  const char* name = "TSAN_OPTIONS";
#else
  const char* name = "ASAN_OPTIONS";
#endif
  const char* options = std::getenv(name);
  // Appended after the inherited options, since the sanitizers let the last setting of a flag win.
  env.push_back(std::string(name) + "=" + (options ? options : "") +
                ":handle_segv=0:handle_sigbus=0:handle_sigill=0:handle_sigfpe=0:handle_abort=0");
#endif
  return env;
}

void HermeticTest::SetUp() {
  home_ = std::make_unique<TempDir>();
  tmp_ = std::make_unique<TempDir>();
  const char* old = std::getenv("ZELKORA_HOME");
  hadHome_ = old != nullptr;
  // Copied before setenv, which may invalidate the pointer from getenv.
  if (old) oldHome_ = old;
  setenv("ZELKORA_HOME", home_->str().c_str(), 1);
  setenv("ZELKORA_TEST", "1", 1);
}

void HermeticTest::TearDown() {
  if (hadHome_) setenv("ZELKORA_HOME", oldHome_.c_str(), 1); else unsetenv("ZELKORA_HOME");
  tmp_.reset();
  home_.reset();
}

void WithPlainLog::SetUp() {
  HermeticTest::SetUp();
  // The base SetUp must come first, as tmp() has no folder before it.
  logs_ = std::make_unique<TLogs>(3, false, U((tmp() / "w").string()), platform::FILETIME{});
  Logs = logs_.get();
}

void WithPlainLog::TearDown() {
  // Cleared before the log is destroyed, so the global never points at a freed object.
  Logs = nullptr;
  logs_.reset();
  HermeticTest::TearDown();
}

std::string WithPlainLog::LogText() const {
  const std::string bytes = ReadFileBytes(tmp() / "w" / "Logs.dat");
  // The file is UTF-16LE behind a two-byte mark; a missing or shorter file reads as no text.
  if (bytes.size() < 2) return {};
  return platform::ToUtf8(
      platform::FromUtf16LEBytes(reinterpret_cast<const uint8_t*>(bytes.data()) + 2, bytes.size() - 2));
}

size_t WithPlainLog::LogCount(const std::string& text) const {
  const std::string log = LogText();
  size_t n = 0;
  // Moving on by one character counts overlaps: "aa" stands twice in "aaa".
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
  return n;
}

ScopedTz::ScopedTz(const char* tz) {
  if (const char* old = std::getenv("TZ")) { had_ = true; old_ = old; }
  setenv("TZ", tz, 1);
  // Makes the C library take up the changed TZ.
  tzset();
}

ScopedTz::~ScopedTz() {
  if (had_) setenv("TZ", old_.c_str(), 1); else unsetenv("TZ");
  tzset();
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(pos, end - pos));
    // "a\n\nb" gives "a", "" and "b"; for "a\n" pos becomes 2, the size, so no empty last line
    // follows.
    pos = end + 1;
  }
  return out;
}

bool SpawnChildAndKillAtItsSignal(const std::string& name, const std::vector<std::string>& env) {
  int fds[2];
  if (::pipe(fds) != 0) return false;
  const int pid = SpawnChild(name, env, fds[1]);
  ::close(fds[1]);
  if (pid <= 0) {
    ::close(fds[0]);
    return false;
  }
  char ack = 0;
  // With the parent's write end closed, a child that exits without writing gives end of file here
  // instead of blocking.
  const bool signalled = ::read(fds[0], &ack, 1) == 1;
  ::close(fds[0]);
  ::kill(pid, SIGKILL);
  int status = 0;
  // waitpid stands first so that the child is reaped even when it never signalled.
  return ::waitpid(pid, &status, 0) == pid && signalled;
}

std::string ReadFileBytes(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

void WriteFileBytes(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), std::streamsize(bytes.size()));
}

}  // namespace ztest
