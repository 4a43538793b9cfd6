// Hermetic test support: each test gets its own ZELKORA_HOME and temporary folder.
#pragma once
#include <gtest/gtest.h>
#include <filesystem>
#include <memory>
#include <string>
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

// Runs this test program again with only the test `name` ("Suite.Test"), stdout and stderr on
// the null device, the environment plus `env` ("NAME=value" entries, replacing those of the
// same name), and `fd3` (when not -1) as the child's descriptor 3. Answers the child's pid.
int SpawnSelfTest(const std::string& name, const std::vector<std::string>& env, int fd3 = -1);

// Whole-file helpers for fixtures.
std::string ReadFileBytes(const std::filesystem::path& p);
void WriteFileBytes(const std::filesystem::path& p, const std::string& bytes);

}  // namespace ztest
