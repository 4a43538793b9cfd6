// What the pools the program's factory makes take from the settings and the open cache.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "pools/ScanFileX.h"
#include "scan/GroupPool.h"
#include "scan/Scan.h"
#include "settings/RegistrySettings.h"
#include "tests/pools/pools_fixture.h"

namespace {

using pooltest::U;

// The values expected of every pool in one round of checks; `Rules` is indexed by the pool's kind,
// 0 for any file, then 1 images, 2 videos and 3 audio.
struct Expected {
  int32_t Coverage1, Threshold1, Coverage2, Threshold2;
  const char16_t* Rules[4];  // by kind
};

class PoolSettings : public ztest::HermeticTest {
 protected:
  void SetUp() override {
    HermeticTest::SetUp();
    // The tests overwrite fields of the global settings, so the whole object is kept here and put
    // back in `TearDown`.
    saved_ = RegistrySettings;
    DBLiteDesc = nullptr;
    // Only the image kind finds sub-groups of the same content.
    params_.IdentifySubGroupsSameContentFileX = 0;
    params_.IdentifySubGroupsSameContentImage = 1;
    params_.IdentifySubGroupsSameContentVideo = 0;
    params_.IdentifySubGroupsSameContentAudio = 0;
    // Built after the flags above are set, because the search is constructed from `params_`.
    search_ = std::make_unique<TScan>(params_, sCriteria{});
  }
  void TearDown() override {
    // The global pointer is cleared before its object is destroyed, so it never points to a dead
    // cache.
    DBLiteDesc = nullptr;
    db_.reset();
    RegistrySettings = saved_;
    HermeticTest::TearDown();
  }
  // Every pool the factory makes, any-file pools of the four kinds and the media pools.
  void Check(const Expected& e, const char* where) {
    const TPoolFactory factory = ScanPoolFactory();
    // Any-file pools cover kinds 0 to 3 and media pools 1 to 3, which makes seven pools per call.
    for (bool anyFile : {true, false})
      for (int8_t kind = anyFile ? 0 : 1; kind <= 3; ++kind) {
        SCOPED_TRACE(std::string(where) + (anyFile ? " any file, kind " : " media, kind ") + std::to_string(kind));
        std::unique_ptr<nsScan::TGroupPool> pool = factory(search_.get(), kind, anyFile);
        ASSERT_NE(pool, nullptr);
        EXPECT_EQ(pool->Coverage100_1, e.Coverage1);
        EXPECT_EQ(pool->FileSizeThreshold_1, e.Threshold1);
        EXPECT_EQ(pool->Coverage100_2, e.Coverage2);
        EXPECT_EQ(pool->FileSizeThreshold_2, e.Threshold2);
        EXPECT_EQ(pool->ExtensionRules, UnicodeString(e.Rules[kind]));
        EXPECT_EQ(pool->IdentifySameContent, kind == 1);
      }
  }
  sScanParams params_;
  std::unique_ptr<TScan> search_;
  std::unique_ptr<TDBLiteDesc> db_;
  TRegistrySettings saved_;
};

TEST_F(PoolSettings, FromTheCacheElseFromLoadedSettingsElseDefaults) {
  // With a zero first threshold the settings count as not loaded, so the defaults are expected.
  RegistrySettings.FileSizeThreshold_1 = 0;
  Check({5, 5000000, 1, 50000000, {u"", u"", u"", u""}}, "nothing loaded");

  RegistrySettings.Coverage100_1 = 11;
  RegistrySettings.FileSizeThreshold_1 = 1200;
  RegistrySettings.Coverage100_2 = 3;
  RegistrySettings.FileSizeThreshold_2 = 900000;
  RegistrySettings.ListExtFileX = u"+.bin|";
  RegistrySettings.ListExtImage = u"+.jpg|";
  RegistrySettings.ListExtVideo = u"+.mkv|";
  RegistrySettings.ListExtAudio = u"-";
  Check({11, 1200, 3, 900000, {u"+.bin|", u"+.jpg|", u"+.mkv|", u"-"}}, "settings");

  const auto folder = home() / "DB";
  std::filesystem::create_directories(folder);
  db_ = std::make_unique<TDBLiteDesc>(U(folder));
  // Each value differs from its counterpart in the settings above, which stay in place, so a pool
  // that still read those would fail.
  sChecksumSettings s;
  s.HashAlgo = 4;
  s.Coverage1 = 7;
  s.FileSizeThreshold1 = 4000;
  s.Coverage2 = 2;
  s.FileSizeThreshold2 = 80000;
  s.ListExtFileX = u"+.dat|";
  s.ListExtImage = u"+.png|";
  s.ListExtVideo = u"-";
  s.ListExtAudio = u"+.mp3|";
  db_->Start(false, s);
  // State 1 means still starting; the wait gives up after 4000 sleeps of 5 ms, about 20 seconds.
  for (int i = 0; i < 4000 && db_->GetReadyState() == 1; ++i) platform::Sleep(5);
  ASSERT_EQ(db_->GetReadyState(), 0);
  // Published only once ready, so the pools made next find an open cache.
  DBLiteDesc = db_.get();
  Check({7, 4000, 2, 80000, {u"+.dat|", u"+.png|", u"-", u"+.mp3|"}}, "cache");
}

}  // namespace
