// Stopping and pausing a similar-media search of each kind while its pool decodes: a stop ends
// the search once, before every file is read; a pause holds every worker and reads nothing until
// resumed, after which the search ends with the same groups as an uninterrupted one.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <string>

#include "platform/thread.h"
#include "pools/MediaPool.h"
#include "scan/ScanItem.h"
#include "tests/pools/media_files.h"
#include "tests/pools/media_search.h"

using namespace pooltest;
namespace fs = std::filesystem;

namespace {

struct sKind {
  const char* Name;
  int32_t Kind;  // 1 images, 2 videos, 3 audio
  int32_t Level;
  void (*Make)(const fs::path&);
  const std::set<std::string>* Family;
  int32_t Decodable;  // files an uninterrupted search decodes
};

std::ostream& operator<<(std::ostream& o, const sKind& k) { return o << k.Name; }

class MediaStopPause : public MediaSearchWithoutRecopy, public testing::WithParamInterface<sKind> {
 protected:
  sCriteria Criteria() const {
    sCriteria c = SimilarMedia(GetParam().Kind, GetParam().Level);
    // Turned and mirrored pictures are part of the picture family.
    c.ImageIncludeRotSym = GetParam().Kind == 1 ? 1 : 0;
    c.CalculateConstants();
    return c;
  }
  // Each file the pool starts on is counted; past the first `free` ones, a worker waits at its
  // file until the test opens the gate, so that the stop or pause lands with files left.
  ztest::sFolderSearchOptions Gated(int32_t free) {
    ztest::sFolderSearchOptions o;
    o.ConfigureAnyPool = [this, free](nsScan::TGroupPool& g) {
      if (auto* m = dynamic_cast<nsScan::TScanFileMedia*>(&g))
        m->BeforeFileHook = [this, free](TScanItem*) {
          if (++started_ <= free) return;
          for (int i = 0; i < 60000 && !gate_.load(); ++i) platform::Sleep(1);
        };
    };
    return o;
  }
  int32_t Started() const { return started_.load(); }
  void OpenGate() { gate_.store(true); }

 private:
  std::atomic<int32_t> started_{0};
  std::atomic<bool> gate_{false};
};

TEST_P(MediaStopPause, StopWhileDecodingEndsTheSearchOnce) {
  GetParam().Make(Root());
  ztest::sFolderSearchOptions o = Gated(1);
  o.Driver = [this](TScan& s) {
    if (s.GetScanStatus() != ssRun || Started() < 1) return true;
    s.StopClick();
    OpenGate();
    return false;
  };
  sMediaCounts c;
  const auto r = Run(Criteria(), 2, &c, o);
  EXPECT_FALSE(r.TimedOut);
  EXPECT_EQ(r.FinalState, ssAboarted);
  EXPECT_EQ(r.EndReports, (std::vector<int32_t>{4}));
  EXPECT_TRUE(r.Faults.empty());
  EXPECT_LT(c.Decoded, GetParam().Decodable);
  EXPECT_LT(Started(), GetParam().Decodable);
}

TEST_P(MediaStopPause, PauseThenResumeKeepsTheGroups) {
  GetParam().Make(Root());
  ztest::sFolderSearchOptions o = Gated(2);
  const int32_t kind = GetParam().Kind;
  int32_t phase = 0, pausedSteps = 0, startedAtPause = -1, startedAtResume = -1;
  o.Driver = [&](TScan& s) {
    // Paused once the workers are at it, with files left.
    if (phase == 0 && s.GetScanStatus() == ssRun && Started() >= 2) {
      s.PauseContinueClick();
      OpenGate();
      phase = 1;
    } else if (phase == 1 && s.GetScanStatus() == ssPause) {
      EXPECT_EQ(s.Pools[size_t(kind)]->GetPausedThreadCount(), s.Pools[size_t(kind)]->GetThreadCount());
      startedAtPause = Started();
      phase = 2;
    } else if (phase == 2 && ++pausedSteps == 20) {
      // Twenty turns of the message loop later, no worker has started on another file.
      startedAtResume = Started();
      s.PauseContinueClick();
      return false;
    }
    return true;
  };
  sMediaCounts c;
  const auto r = Run(Criteria(), 3, &c, o);
  ASSERT_EQ(phase, 2) << "the search never paused";
  EXPECT_EQ(startedAtResume, startedAtPause);
  ExpectEnded(r);
  EXPECT_EQ(Names(r), TNameGroups{*GetParam().Family});
  // Resumed, the pool reads every file it had left, each once.
  EXPECT_EQ(c.Decoded, GetParam().Decodable);
}

INSTANTIATE_TEST_SUITE_P(Kinds, MediaStopPause,
                         testing::Values(sKind{"Images", 1, 2, &MakePictures, &kPictureFamily, 8},
                                         sKind{"Videos", 2, 3, &MakeClips, &kClipFamily, 9},
                                         sKind{"Audio", 3, 3, &MakeSongs, &kSongFamily, 13}),
                         [](const testing::TestParamInfo<sKind>& i) { return std::string(i.param.Name); });

}  // namespace
