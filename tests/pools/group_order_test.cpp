// The same search gives the same groups in the same order whatever the number of threads and
// whatever order the workers finish in: each pool kind over a small generated set, the workers
// held back by a different pseudo-random delay per file on every run.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/thread.h"
#include "pools/MediaPool.h"
#include "pools/ScanFileImage.h"
#include "pools/ScanFileX.h"
#include "scan/GroupItems.h"
#include "scan/ScanItem.h"
#include "settings/RegistrySettings.h"
#include "tests/media/audio_fixtures.h"
#include "tests/pools/media_search.h"

using namespace pooltest;
namespace fs = std::filesystem;

namespace {

using TOrderedGroups = std::vector<std::vector<std::string>>;

TOrderedGroups NamesInOrder(const ztest::sFolderSearchResult& r) {
  TOrderedGroups out;
  for (const auto& g : r.HandedGroups) {
    std::vector<std::string> names;
    for (const UnicodeString& p : g) names.push_back(fs::path(platform::ToUtf8(p)).filename().string());
    out.push_back(names);
  }
  return out;
}

std::string Text(const TOrderedGroups& g) {
  std::string t;
  for (const auto& names : g) {
    t += "[";
    for (const auto& n : names) t += n + " ";
    t += "] ";
  }
  return t;
}

// 0 to 3 ms, a different sequence on every run.
uint32_t DelayMs(const TScanItem* item, uint32_t run) {
  const size_t h = std::hash<std::u16string>{}(item->GetPathFilename()) ^ (size_t(run) * 0x9E3779B97F4A7C15ull);
  return uint32_t((h >> 7) % 4);
}

class GroupOrder : public MediaSearchWithoutRecopy {
 protected:

  // Five runs each with 1, 4 and all threads: every run hands over the groups of the first.
  void ExpectSameEveryRun(const sCriteria& criteria, size_t minGroups) {
    TOrderedGroups first;
    uint32_t run = 0;
    for (const int32_t threads : {1, 4, 0}) {
      for (int k = 0; k < 5; ++k, ++run) {
        SCOPED_TRACE(testing::Message() << "threads " << threads << " run " << k);
        ztest::sFolderSearchOptions o;
        o.ConfigureAnyPool = [run](nsScan::TGroupPool& g) {
          const auto hook = [run](TScanItem* i) { platform::Sleep(DelayMs(i, run)); };
          if (auto* m = dynamic_cast<nsScan::TScanFileMedia*>(&g)) m->BeforeFileHook = hook;
          if (auto* x = dynamic_cast<nsScan::TScanFileX*>(&g)) x->BeforeFileHook = hook;
        };
        const auto r = Run(criteria, threads, nullptr, o);
        ExpectEnded(r);
        const TOrderedGroups got = NamesInOrder(r);
        if (run == 0) {
          first = got;
          ASSERT_GE(first.size(), minGroups) << Text(first);
        } else {
          EXPECT_EQ(got, first) << "got   " << Text(got) << "\nfirst " << Text(first);
        }
      }
    }
  }

};

TEST_F(GroupOrder, IdenticalFiles) {
  fs::create_directories(Root() / "a");
  fs::create_directories(Root() / "b");
  // 90 families of 2 to 4 copies in two folders (enough for several sets of runs), each with a
  // file of its size and head that differs further on.
  for (uint32_t f = 0; f < 90; ++f) {
    const size_t size = 2000 + 37 * f;
    const std::string bytes = Pattern(size, 100 + f);
    for (uint32_t c = 0; c < 2 + f % 3; ++c)
      WriteBytes(Root() / (c % 2 ? "b" : "a") / ("f" + std::to_string(f) + "_" + std::to_string(c)), bytes);
    std::string other = bytes;
    other[size - 1] = char(other[size - 1] + 1);
    WriteBytes(Root() / "b" / ("near" + std::to_string(f)), other);
  }
  ExpectSameEveryRun(ztest::IdenticalFilesCriteria(), 90);
}

TEST_F(GroupOrder, SimilarImages) {
  fs::create_directories(Root());
  std::vector<std::vector<std::string>> make, copies;
  const char* sources[] = {"mandelbrot", "smptebars", "testsrc", "rgbtestsrc", "cellauto"};
  for (int f = 0; f < 5; ++f) {
    const std::string base = P("p" + std::to_string(f) + ".png");
    make.push_back(Ffmpeg({"-f", "lavfi", "-i", std::string(sources[f]) + "=s=320x240", "-frames:v", "1", base}));
    copies.push_back(Ffmpeg({"-i", base, "-vf", "scale=160:120", P("p" + std::to_string(f) + "_small.png")}));
    copies.push_back(Ffmpeg({"-i", base, "-q:v", "10", P("p" + std::to_string(f) + "_lossy.jpg")}));
    copies.push_back(Ffmpeg({"-i", base, "-vf", "eq=brightness=0.06", P("p" + std::to_string(f) + "_bright.png")}));
  }
  RunAll(make);
  RunAll(copies);
  ExpectSameEveryRun(SimilarMedia(1, 3), 4);
}

TEST_F(GroupOrder, SimilarVideos) {
  fs::create_directories(Root());
  std::vector<std::vector<std::string>> make, copies;
  const char* sources[] = {"testsrc2=s=192x144:r=10", "mandelbrot=s=192x144:r=10", "life=s=192x144:r=10:mold=10"};
  for (int f = 0; f < 3; ++f) {
    const std::string base = P("v" + std::to_string(f) + ".mp4");
    make.push_back(Ffmpeg({"-f", "lavfi", "-i", sources[f], "-t", "6", "-c:v", "libx264", "-pix_fmt", "yuv420p", base}));
    copies.push_back(Ffmpeg({"-i", base, "-c:v", "libx264", "-crf", "35", P("v" + std::to_string(f) + "_crf.mp4")}));
    copies.push_back(Ffmpeg({"-i", base, "-vf", "scale=96:72", "-c:v", "mpeg4", P("v" + std::to_string(f) + "_half.avi")}));
  }
  RunAll(make);
  RunAll(copies);
  ExpectSameEveryRun(SimilarMedia(2, 3), 2);
}

TEST_F(GroupOrder, SimilarAudio) {
  using namespace audiotest;
  fs::create_directories(Root());
  std::vector<std::vector<std::string>> copies;
  for (unsigned f = 0; f < 4; ++f) {
    const std::string base = P("s" + std::to_string(f) + ".wav");
    WriteWav(base, 44100, 1, Melody(44100, 20, 20 + f, 0.3));
    copies.push_back(Ffmpeg({"-i", base, "-c:a", "libmp3lame", "-b:a", "64k", P("s" + std::to_string(f) + "_64.mp3")}));
    copies.push_back(Ffmpeg({"-i", base, "-ar", "22050", P("s" + std::to_string(f) + "_half.wav")}));
    copies.push_back(Ffmpeg({"-i", base, "-af", "volume=0.5", P("s" + std::to_string(f) + "_quiet.wav")}));
  }
  RunAll(copies);
  ExpectSameEveryRun(SimilarMedia(3, 3), 3);
}

}  // namespace

namespace {

// A media pool whose pair test is a table of similar pairs.
class TTablePool : public nsScan::TScanFileMedia {
 public:
  explicit TTablePool(TScan* search) : TScanFileMedia(search, 1) {}
  std::set<std::pair<const TScanItem*, const TScanItem*>> Pairs;
  bool HasSignature(const TScanItem&) const override { return true; }

 protected:
  nsScan::TScanFileMediaTh* NewWorker(int32_t, const sPoolBatch*, int32_t) override { return nullptr; }
  bool Similar(TScanItem& x, TScanItem& c) override { return Pairs.count({&x, &c}) || Pairs.count({&c, &x}); }
  bool MatchKindCriteria(const TScanItem&, const TScanItem&) const override { return true; }
};

}  // namespace

// A copy that came before the item it matches is not left alone when that item joins a group;
// groups already made are never merged.
TEST(MediaGrouping, LoneCandidatesThatMatchAnItemJoinItsGroup) {
  TScan search(sScanParams{}, SimilarMedia(1, 3));
  TTablePool pool(&search);
  TGroopPoolDevice* device = pool.AddDevice(u"0-/", 1, false);
  std::map<std::string, TScanItem*> items;
  std::map<const TScanItem*, std::string> names;
  std::vector<TScanItem*> batch;
  for (const char* name : {"a", "b", "g1", "g2", "hub", "c", "bridge"}) {
    sFindData d;
    d.FileName = platform::FromUtf8(std::string(name) + ".png");
    d.SizeLow = 1000;
    sFoundFile f;
    f.Folder = u"/pictures";
    f.FindData = &d;
    auto* item = new TScanItem(device, f);
    device->Items.push_back(item);
    items[name] = item;
    names[item] = name;
    batch.push_back(item);
  }
  // The hub matches a, b and c, which match nothing else; g1-g2 is a group of its own, and the
  // bridge matches g1 and the hub.
  for (const auto& [x, y] : std::vector<std::pair<std::string, std::string>>{
           {"hub", "a"}, {"hub", "b"}, {"hub", "c"}, {"g1", "g2"}, {"bridge", "g1"}, {"bridge", "hub"}})
    pool.Pairs.insert({items[x], items[y]});
  sGroupUpdates updates(1);
  pool.ManageItems(batch, updates);
  std::vector<std::vector<std::string>> groups;
  for (int32_t g = 0; g < pool.Groups.Count(); ++g) {
    std::vector<std::string> members;
    for (TScanItem* i : pool.Groups[g]->Items) members.push_back(names[i]);
    groups.push_back(members);
  }
  const std::vector<std::vector<std::string>> expected = {{"g1", "g2", "bridge"}, {"a", "hub", "b", "c"}};
  EXPECT_EQ(groups, expected);
}
