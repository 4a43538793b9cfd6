// Files, trees and a cache database for the pool tests.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cachedb/DBLiteDesc.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "startup/PrepareDB.h"
#include "tests/common/test_env.h"

namespace pooltest {

inline void WriteBytes(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), std::streamsize(bytes.size()));
}

inline std::string ReadBytes(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Deterministic bytes of a seed.
inline std::string Pattern(size_t size, uint32_t seed) {
  std::string s(size, '\0');
  uint64_t x = 0x9E3779B97F4A7C15ull ^ seed;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    s[i] = char(x >> 24);
  }
  return s;
}

inline UnicodeString U(const std::filesystem::path& p) { return platform::FromUtf8(p.string()); }

// A cache database of the test's own with the given checksum algorithm, installed as the
// program's; the test thread is registered with it.
class WithDb : public ztest::HermeticTest {
 protected:
  void SetUp() override {
    HermeticTest::SetUp();
    OpenDb(4);
  }
  void TearDown() override {
    CloseDb();
    HermeticTest::TearDown();
  }
  void OpenDb(int32_t algo) {
    CloseDb();
    const auto folder = home() / "DB";
    std::filesystem::create_directories(folder);
    db_ = std::make_unique<TDBLiteDesc>(U(folder));
    sChecksumSettings s;
    s.HashAlgo = algo;
    db_->Start(false, s);
    for (int i = 0; i < 4000 && db_->GetReadyState() == 1; ++i) platform::Sleep(5);
    ASSERT_EQ(db_->GetReadyState(), 0);
    DBLiteDesc = db_.get();
  }
  void CloseDb() {
    DBLiteDesc = nullptr;
    db_.reset();
  }
  TDBLiteDesc& Db() { return *db_; }

 private:
  std::unique_ptr<TDBLiteDesc> db_;
};

}  // namespace pooltest
