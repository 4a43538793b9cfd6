// Hermetic test support: each test gets its own ZELKORA_HOME and temporary folder.
#pragma once
#include <gtest/gtest.h>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/thread.h"
#include <vector>

class TLogs;

namespace ztest {

// Fresh folder below the system temp folder; removed by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

// Base fixture: ZELKORA_HOME points at home() for the test's duration, tmp() is scratch space.
class HermeticTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  const std::filesystem::path& home() const { return home_->path(); }
  const std::filesystem::path& tmp() const { return tmp_->path(); }

 private:
  std::unique_ptr<TempDir> home_;
  std::unique_ptr<TempDir> tmp_;
  std::string oldHome_;
  bool hadHome_ = false;
};

// A plain log (verbose level) in tmp()/w, installed as the global log for the test's duration.
class WithPlainLog : public HermeticTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Every entry written so far, as UTF-8, without the byte-order mark.
  std::string LogText() const;
  // How often `text` stands in the entries written so far (overlaps counted).
  size_t LogCount(const std::string& text) const;

 private:
  std::unique_ptr<TLogs> logs_;
};

// Sets TZ for the scope's duration.
class ScopedTz {
 public:
  explicit ScopedTz(const char* tz);
  ~ScopedTz();
  ScopedTz(const ScopedTz&) = delete;
  ScopedTz& operator=(const ScopedTz&) = delete;

 private:
  bool had_ = false;
  std::string old_;
};

// Child processes of tests. A test program started as "<program> --zelkora-child=<name>" runs
// the child registered under that name in place of its tests and exits with what it answers:
//   ZTEST_CHILD(RegistryWriter) { ...; return 0; }
// SpawnChild starts one of this program's children with stdout and stderr on the null device,
// the environment plus `env` ("NAME=value" entries, replacing those of the same name), and
// `fd3` (when not -1) as the child's descriptor 3. Answers the child's pid, -1 on failure.
using ChildMain = int (*)();
bool RegisterChild(const char* name, ChildMain main);
// The registered child of that name, nullptr when there is none.
ChildMain FindChild(const std::string& name);
int SpawnChild(const std::string& name, const std::vector<std::string>& env, int fd3 = -1);
// The environment for a child that dies of a fatal signal on purpose (SIGSEGV, SIGBUS, SIGILL,
// SIGFPE, SIGABRT): `env` plus, under ThreadSanitizer or AddressSanitizer, options that keep the
// tool's own handlers off those signals. Otherwise the tool's handler is the action the program's
// handler hands the signal back to, and it ends the child with the tool's exit status in place of
// the signal.
std::vector<std::string> EnvForFatalSignalChild(std::vector<std::string> env);
// Starts the child as SpawnChild does, waits for the first byte it writes on descriptor 3, kills
// it with SIGKILL there and waits for it: true when all of that happened.
bool SpawnChildAndKillAtItsSignal(const std::string& name, const std::vector<std::string>& env);

#define ZTEST_CHILD(name)                                                                 \
  static int ztest_child_##name();                                                        \
  [[maybe_unused]] static const bool ztest_child_registered_##name =                      \
      ::ztest::RegisterChild(#name, ztest_child_##name);                                  \
  static int ztest_child_##name()

// Polls `done` until it holds or `timeoutMs` passed; true when it held. Yields at first (most
// waits are for microseconds), then sleeps a millisecond between tries. Without pumping: for
// waits that need the main thread's messages use platform::PumpMessagesUntil.
template <class Pred>
bool WaitUntil(Pred done, uint32_t timeoutMs = 10000) {
  const uint64_t end = platform::GetTickCount64() + timeoutMs;
  for (uint32_t tries = 0; !done(); ++tries) {
    if (platform::GetTickCount64() > end) return false;
    platform::Sleep(tries < 1000 ? 0 : 1);
  }
  return true;
}

// Whole-file helpers for fixtures.
std::string ReadFileBytes(const std::filesystem::path& p);
// The lines of `text` without their "\n"; a last line without one counts too.
std::vector<std::string> SplitLines(const std::string& text);
void WriteFileBytes(const std::filesystem::path& p, const std::string& bytes);

}  // namespace ztest
