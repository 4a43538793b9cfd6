// Whole similar-media searches over files made by the ffmpeg tool in the test's own folder:
// the fixture, the counters of the media pool and the groups as sets of file names.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "media/IdCards.h"
#include "platform/process.h"
#include "pools/MediaPool.h"
#include "scan/Criteria.h"
#include "settings/RegistrySettings.h"
#include "tests/common/folder_search.h"
#include "tests/pools/pools_fixture.h"

namespace pooltest {

inline std::vector<std::string> Ffmpeg(std::vector<std::string> args) {
  args.insert(args.begin(), {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"});
  return args;
}

// Runs the commands at once and waits for all of them.
inline void RunAll(const std::vector<std::vector<std::string>>& commands) {
  std::vector<int> pids;
  for (const auto& a : commands) pids.push_back(platform::SpawnProcess(a));
  for (size_t i = 0; i < pids.size(); ++i) ASSERT_EQ(platform::WaitProcess(pids[i]), 0) << commands[i].back();
}

// Mode 1 for one kind (1 images, 2 videos, 3 audio) at a level.
inline sCriteria SimilarMedia(int32_t kind, int32_t level) {
  sCriteria c;
  c.SetAllOff();
  c.Mode = 1;
  c.Images = kind == 1;
  c.Videos = kind == 2;
  c.Audios = kind == 3;
  c.Sensibility = level;
  c.CalculateConstants();
  return c;
}

struct sMediaCounts {
  int32_t Decoded = -1, FromCache = -1, Reused = -1, Replacements = -1;
};

using TNameGroups = std::set<std::set<std::string>>;

class MediaSearch : public WithDb {
 protected:
  void SetUp() override {
    WithDb::SetUp();
    TIdCardsSources s = TIdCardsSources::Defaults();
    s.GlobFiles.clear();
    cards_ = std::make_unique<TIdCards>(s);
    IdCards = cards_.get();
  }
  void TearDown() override {
    IdCards = nullptr;
    WithDb::TearDown();
  }
  std::filesystem::path Root() const { return tmp() / "media"; }
  std::string P(const std::string& name) const { return (Root() / name).string(); }

  ztest::sFolderSearchResult Run(const sCriteria& c, int32_t threads, sMediaCounts* counts = nullptr,
                                 ztest::sFolderSearchOptions o = {}, sScanParams p = {}) {
    p.NumMaxThread = threads;
    const auto configure = o.ConfigureAnyPool;
    nsScan::TScanFileMedia* pool = nullptr;
    const int8_t kind = c.Images ? 1 : c.Videos ? 2 : 3;
    o.ConfigureAnyPool = [&](nsScan::TGroupPool& g) {
      if (auto* m = dynamic_cast<nsScan::TScanFileMedia*>(&g); m && g.Kind == kind) pool = m;
      if (configure) configure(g);
    };
    o.OnResult = [&](const ztest::sFolderSearchResult&) {
      if (pool && counts)
        *counts = {pool->Decoded.load(), pool->FromCache.load(), pool->Reused.load(), pool->Replacements.load()};
      if (pool && Inspect) Inspect(*pool);
    };
    return ztest::RunFolderSearch(c, p, {U(Root())}, o);
  }

  // Runs with the pool of the search's kind while the search still exists.
  std::function<void(nsScan::TScanFileMedia&)> Inspect;

  static TNameGroups Names(const ztest::sFolderSearchResult& r) {
    TNameGroups out;
    for (const auto& g : r.Groups) {
      std::set<std::string> names;
      for (const UnicodeString& p : g) names.insert(std::filesystem::path(platform::ToUtf8(p)).filename().string());
      out.insert(names);
    }
    return out;
  }

  static void ExpectEnded(const ztest::sFolderSearchResult& r) {
    EXPECT_FALSE(r.TimedOut);
    EXPECT_EQ(r.PrepareStatus, 0);
    EXPECT_EQ(r.FinalState, ssEnded);
    EXPECT_EQ(r.EndReports, (std::vector<int32_t>{6}));
    EXPECT_TRUE(r.Faults.empty());
  }

 private:
  std::unique_ptr<TIdCards> cards_;
};

// A media search whose copy step is off (`Crc2Recopy` 0), restored after the test.
class MediaSearchWithoutRecopy : public MediaSearch {
 protected:
  void SetUp() override {
    MediaSearch::SetUp();
    keptRecopy_ = RegistrySettings.Crc2Recopy;
    RegistrySettings.Crc2Recopy = 0;
  }
  void TearDown() override {
    RegistrySettings.Crc2Recopy = keptRecopy_;
    MediaSearch::TearDown();
  }

 private:
  int32_t keptRecopy_ = 0;
};

}  // namespace pooltest
