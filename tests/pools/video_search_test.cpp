// Whole similar-videos searches over clips made by the ffmpeg tool: re-encoded, resized and
// trimmed copies group with their original, unrelated clips and damaged files stay out, a second
// search reads every signature from the cache, and the pool replaces a worker that dies.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>

#include "cachedb/CacheTables.h"
#include "cachedb/DBLite.h"
#include "foundation/ProgramFolders.h"
#include "platform/registry.h"
#include "scan/ForceSimilarity.h"
#include "platform/thread.h"
#include "pools/ScanFileVideo.h"
#include "scan/GroupItems.h"
#include "scan/ScanItem.h"
#include "scan/Signatures.h"
#include "settings/RegistrySettings.h"
#include "tests/pools/media_files.h"
#include "tests/pools/media_search.h"

using namespace pooltest;
namespace fs = std::filesystem;

namespace {

// A video holder whose sections hold the given (time, hash) entries.
std::unique_ptr<sSignatureHolder> Holder(const std::vector<std::pair<uint32_t, uint32_t>>& s0,
                                         const std::vector<std::pair<uint32_t, uint32_t>>& s1) {
  auto h = std::make_unique<sSignatureHolder>();
  h->Kind = 2;
  h->Video = std::make_unique<sVideoSubHashes>();
  for (const auto& [t, v] : s0) h->Video->Frames.List[0][t].Hash = v;
  for (const auto& [t, v] : s1) h->Video->Frames.List[1][t].Hash = v;
  BuildVideoSubHashIndex(*h, 0xFFFFFF, 0xFFFFFF, 60000);
  return h;
}

std::vector<std::pair<uint32_t, uint32_t>> Frames(uint32_t first, uint32_t n, uint32_t seed, uint32_t at = 0) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (uint32_t k = 0; k < n; ++k) out.push_back({at + k * 1000, (seed * 0x9E3779B1u) ^ ((first + k) * 0x85EBCA77u)});
  return out;
}

}  // namespace

TEST(VideoSimilarity, AgreeingFramesAgainstTheLevels) {
  // 20 frames per section; y shares `shared` of them (the rest differ), at a time offset.
  struct Case {
    uint32_t shared;
    uint32_t offsetMs;
    int64_t windowMs;
    int32_t level;
    bool similar;
  };
  // 40 indexed frames on each side, so level 3 (15 %, at least 3) needs 6 agreeing frames,
  // level 0 (5 %, at least 2) 2 and level 6 (60 %, at least 5) 24.
  const Case cases[] = {
      {20, 0, 190000, 3, true},   {3, 0, 190000, 3, true},     {2, 0, 190000, 3, false},
      {1, 0, 190000, 0, true},    {0, 0, 190000, 0, false},    {12, 0, 190000, 6, true},
      {11, 0, 190000, 6, false},  {20, 5000, 190000, 6, true}, {20, 5000, 4000, 6, false},
      {20, 5000, 5000, 6, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.shared << " shared, offset " << c.offsetMs << ", level " << c.level);
    auto x = Holder(Frames(0, 20, 1), Frames(100, 20, 1));
    std::vector<std::pair<uint32_t, uint32_t>> y0 = Frames(0, c.shared, 1, c.offsetMs),
                                               y1 = Frames(100, c.shared, 1, c.offsetMs);
    for (auto& f : Frames(1000, 20 - c.shared, 2, c.offsetMs + c.shared * 1000)) y0.push_back(f);
    for (auto& f : Frames(2000, 20 - c.shared, 2, c.offsetMs + c.shared * 1000)) y1.push_back(f);
    auto y = Holder(y0, y1);
    EXPECT_EQ(nsScan::CountVideoHits(*x->Video, *y->Video, c.windowMs),
              c.offsetMs > uint32_t(c.windowMs) ? 0 : int32_t(2 * c.shared));
    EXPECT_EQ(nsScan::IsSimilarVideoSignatures(*x->Video, *y->Video, nsScan::VideoSimilarityLevels[size_t(c.level)],
                                               c.windowMs),
              c.similar);
    EXPECT_EQ(nsScan::IsSimilarVideoSignatures(*y->Video, *x->Video, nsScan::VideoSimilarityLevels[size_t(c.level)],
                                               c.windowMs),
              c.similar);
  }
}

TEST(VideoSimilarity, RepeatedFramesNeitherCountNorMakeAStillVideoSimilar) {
  // A still video: every frame the same signature, so its index is empty.
  std::vector<std::pair<uint32_t, uint32_t>> still;
  for (uint32_t t = 0; t < 20000; t += 1000) still.push_back({t, 0x12345678u});
  auto a = Holder(still, still), b = Holder(still, still);
  EXPECT_EQ(nsScan::CountVideoHits(*a->Video, *b->Video, 190000), 0);
  EXPECT_FALSE(nsScan::IsSimilarVideoSignatures(*a->Video, *b->Video, nsScan::VideoSimilarityLevels[0], 190000));
  // Two frames that agree only outside the index mask are one masked signature: both drop out.
  auto x = Holder({{0, 0x01ABCDEFu}, {1000, 0x02ABCDEFu}, {2000, 0x11111111u}, {3000, 0x22222222u}}, {});
  auto y = Holder({{0, 0x03ABCDEFu}, {2000, 0x11111111u}, {3000, 0x22222222u}}, {});
  EXPECT_EQ(nsScan::CountVideoHits(*x->Video, *y->Video, 190000), 2);
}

class VideoSearch : public MediaSearchWithoutRecopy {
 protected:

  void MakeClips() { pooltest::MakeClips(Root()); }

  const std::set<std::string>& kFamily = kClipFamily;

};

TEST_F(VideoSearch, CopiesGroupWithTheirOriginalAndTheRestStaysOut) {
  MakeClips();
  for (const int32_t threads : {1, 4}) {
    SCOPED_TRACE(threads);
    OpenDb(4);
    sMediaCounts c;
    const auto r = Run(SimilarMedia(2, 3), threads, &c);
    ExpectEnded(r);
    EXPECT_EQ(r.FilesCollected, 11);
    EXPECT_EQ(Names(r), TNameGroups{kFamily});
    // Every clip that opens is decoded once (the second round reads the first one's cache); the
    // black one has no signature.
    EXPECT_EQ(c.Decoded + c.FromCache, threads == 1 ? 9 : 8);
  }
  // The loosest level still keeps the unrelated clips apart.
  OpenDb(4);
  const auto r = Run(SimilarMedia(2, 0), 2);
  ExpectEnded(r);
  EXPECT_EQ(Names(r), TNameGroups{kFamily});
}

TEST_F(VideoSearch, ASecondSearchDecodesOnlyWhatChanged) {
  MakeClips();
  const auto criteria = SimilarMedia(2, 3);
  sMediaCounts first, second, third;
  const auto r1 = Run(criteria, 3, &first);
  ExpectEnded(r1);
  EXPECT_EQ(first.Decoded, 9);
  EXPECT_EQ(first.FromCache, 0);

  // The black clip's row says it has nothing to compare: it is not decoded again either.
  const auto r2 = Run(criteria, 3, &second);
  ExpectEnded(r2);
  EXPECT_EQ(second.Decoded, 0);
  EXPECT_EQ(second.FromCache, 8);
  EXPECT_EQ(Names(r2), Names(r1));

  struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, P("half.mp4").c_str(), times, 0), 0);
  const auto r3 = Run(criteria, 3, &third);
  ExpectEnded(r3);
  EXPECT_EQ(third.Decoded, 1);
  EXPECT_EQ(third.FromCache, 7);
  EXPECT_EQ(Names(r3), Names(r1));
}

TEST_F(VideoSearch, AFileOfTheSameContentTakesOverTheSignature) {
  MakeClips();
  RegistrySettings.Crc2Recopy = 1;
  sMediaCounts c;
  const auto r = Run(SimilarMedia(2, 3), 1, &c);
  ExpectEnded(r);
  EXPECT_EQ(c.Decoded, 8);
  EXPECT_EQ(c.Reused, 1);
  EXPECT_EQ(Names(r), TNameGroups{kFamily});
}

TEST_F(VideoSearch, CandidatesByKeyFindTheSameGroups) {
  MakeClips();
  sScanParams p;
  p.SpeedVsAccuracy = 1;
  const auto r = Run(SimilarMedia(2, 3), 2, nullptr, {}, p);
  ExpectEnded(r);
  EXPECT_EQ(Names(r), TNameGroups{kFamily});
}

TEST_F(VideoSearch, AWorkerThatDiesIsReplacedAndItsFileLeftOut) {
  MakeClips();
  std::atomic<bool> thrown{false};
  ztest::sFolderSearchOptions o;
  o.ConfigureAnyPool = [&](nsScan::TGroupPool& g) {
    if (auto* m = dynamic_cast<nsScan::TScanFileMedia*>(&g))
      m->BeforeFileHook = [&](TScanItem* i) {
        if (*i->Name == u"half.mp4" && !thrown.exchange(true)) throw std::runtime_error("test crash");
      };
  };
  sMediaCounts c;
  const auto r = Run(SimilarMedia(2, 3), 2, &c, o);
  ExpectEnded(r);
  EXPECT_EQ(c.Replacements, 1);
  ASSERT_EQ(r.CrashFiles.size(), 1u);
  EXPECT_EQ(r.CrashFiles[0], U(Root() / "half.mp4"));
  std::set<std::string> rest = kFamily;
  rest.erase("half.mp4");
  EXPECT_EQ(Names(r), TNameGroups{rest});
  EXPECT_EQ(c.Decoded, 8);
}

TEST_F(VideoSearch, SameContentMarksOnlyTheByteCopyWithinTheGroup) {
  MakeClips();
  sScanParams p;
  p.IdentifySubGroupsSameContentVideo = 1;
  std::map<std::string, uint16_t> marks;
  Inspect = [&](nsScan::TScanFileMedia& pool) {
    for (int32_t g = 0; g < pool.Groups.Count(); ++g)
      for (TScanItem* i : pool.Groups[g]->Items)
        marks[platform::ToUtf8(*i->Name)] = i->View ? i->View->SameContentIndex : 0xFFFF;
  };
  const auto r = Run(SimilarMedia(2, 3), 3, nullptr, {}, p);
  ExpectEnded(r);
  EXPECT_EQ(Names(r), TNameGroups{kFamily});
  ASSERT_EQ(marks.size(), kFamily.size());
  EXPECT_NE(marks["base.mp4"], 0x7FFF);
  EXPECT_EQ(marks["base.mp4"], marks["copy.mp4"]);
  for (const auto& [name, mark] : marks) {
    if (name != "base.mp4" && name != "copy.mp4") {
      EXPECT_EQ(mark, 0x7FFF) << name;
    }
  }
}

TEST_F(VideoSearch, APairForcedAsNotSimilarStaysApart) {
  fs::create_directories(Root());
  RunAll({Ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x180:r=10:d=8", "-c:v", "libx264", "-preset", "ultrafast",
                  "-pix_fmt", "yuv420p", P("a.mp4")})});
  fs::copy_file(P("a.mp4"), P("b.mp4"));
  const auto criteria = SimilarMedia(2, 3);
  EXPECT_EQ(Names(Run(criteria, 2)), (TNameGroups{{"a.mp4", "b.mp4"}}));
  // The pair as the grid's action stores it: a value named by the two files' keys.
  uint8_t ka[16], kb[16];
  PathHash(U(Root() / "a.mp4"), ka);
  PathHash(U(Root() / "b.mp4"), kb);
  {
    platform::Registry reg(platform::RegAccess::All);
    ASSERT_TRUE(reg.OpenKey(GetRegistryKey() + u"\\ForceSimilarity", true));
    reg.WriteInteger(TForceSimilarityList::ValueName(ka, kb), 0);
  }
  const auto r = Run(criteria, 2);
  ExpectEnded(r);
  EXPECT_TRUE(Names(r).empty());
}
