// Whole similar-images searches over pictures made by the ffmpeg tool: resized, re-encoded,
// turned and mirrored copies group with their original, an unrelated picture and damaged files
// stay out, and a second search reads every signature from the cache.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "media/IdCards.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "pools/ScanFileImage.h"
#include "scan/ScanItem.h"
#include "settings/RegistrySettings.h"
#include "tests/common/folder_search.h"
#include "tests/pools/media_files.h"
#include "tests/pools/pools_fixture.h"

using namespace pooltest;
namespace fs = std::filesystem;

namespace {

sCriteria SimilarImages(int32_t level, bool rotSym) {
  sCriteria c;
  c.SetAllOff();
  c.Mode = 1;
  c.Images = 1;
  c.Sensibility = level;
  c.ImageIncludeRotSym = rotSym ? 1 : 0;
  c.CalculateConstants();
  return c;
}

struct sCounts {
  int32_t Decoded = -1, FromCache = -1, Reused = -1;
};

}  // namespace

class ImageSearch : public WithDb {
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
  fs::path Root() const { return tmp() / "pics"; }
  std::string P(const std::string& name) const { return (Root() / name).string(); }

  void MakePictures() { pooltest::MakePictures(Root()); }

  ztest::sFolderSearchResult Run(const sCriteria& c, int32_t threads, sCounts* counts = nullptr,
                                 ztest::sFolderSearchOptions o = {}) {
    sScanParams p;
    p.NumMaxThread = threads;
    const auto configure = o.ConfigureAnyPool;
    nsScan::TScanFileImage* pool = nullptr;
    o.ConfigureAnyPool = [&](nsScan::TGroupPool& g) {
      if (auto* i = dynamic_cast<nsScan::TScanFileImage*>(&g)) pool = i;
      if (configure) configure(g);
    };
    o.OnResult = [&](const ztest::sFolderSearchResult&) {
      if (pool && counts) *counts = {pool->Decoded.load(), pool->FromCache.load(), pool->Reused.load()};
    };
    return ztest::RunFolderSearch(c, p, {U(Root())}, o);
  }

  // The groups as sets of file names.
  std::set<std::set<std::string>> Names(const ztest::sFolderSearchResult& r) {
    std::set<std::set<std::string>> out;
    for (const auto& g : r.Groups) {
      std::set<std::string> names;
      for (const UnicodeString& p : g) names.insert(fs::path(platform::ToUtf8(p)).filename().string());
      out.insert(names);
    }
    return out;
  }

  void ExpectEnded(const ztest::sFolderSearchResult& r) {
    EXPECT_FALSE(r.TimedOut);
    EXPECT_EQ(r.PrepareStatus, 0);
    EXPECT_EQ(r.FinalState, ssEnded);
    EXPECT_EQ(r.EndReports, (std::vector<int32_t>{6}));
    EXPECT_TRUE(r.Faults.empty());
  }

 private:
  std::unique_ptr<TIdCards> cards_;
};

TEST_F(ImageSearch, CopiesGroupWithTheirOriginalAndDamagedFilesAreSkipped) {
  MakePictures();
  const std::set<std::string> plain = {"base.png", "copy.png", "small.png", "lossy.jpg"};
  std::set<std::string> all = plain;
  all.insert({"turned.png", "mirrored.png"});
  for (const int32_t threads : {1, 4}) {
    SCOPED_TRACE(threads);
    OpenDb(4);
    auto r = Run(SimilarImages(2, true), threads);
    ExpectEnded(r);
    EXPECT_EQ(r.FilesCollected, 9);
    EXPECT_EQ(Names(r), (std::set<std::set<std::string>>{all}));
    // Without the variants the turned and mirrored copies are not the original.
    OpenDb(4);
    r = Run(SimilarImages(2, false), threads);
    ExpectEnded(r);
    const auto groups = Names(r);
    ASSERT_EQ(groups.size(), 1u);
    for (const std::string& n : plain) EXPECT_TRUE(groups.begin()->count(n)) << n;
    EXPECT_FALSE(groups.begin()->count("turned.png"));
    EXPECT_FALSE(groups.begin()->count("other.png"));
  }
}

TEST_F(ImageSearch, TheStrictestLevelKeepsOnlyTheSamePicture) {
  MakePictures();
  const auto r = Run(SimilarImages(6, true), 2);
  ExpectEnded(r);
  EXPECT_EQ(Names(r), (std::set<std::set<std::string>>{{"base.png", "copy.png"}}));
}

TEST_F(ImageSearch, ASecondSearchDecodesOnlyWhatChanged) {
  MakePictures();
  const auto criteria = SimilarImages(2, true);
  sCounts first, second, third;
  const auto r1 = Run(criteria, 3, &first);
  ExpectEnded(r1);
  // The random bytes fail; the truncated JPEG decodes with its missing rows grey (and groups
  // with nothing, as the first test shows).
  EXPECT_EQ(first.Decoded, 8);
  EXPECT_EQ(first.FromCache, 0);

  const auto r2 = Run(criteria, 3, &second);
  ExpectEnded(r2);
  EXPECT_EQ(second.Decoded, 0);
  EXPECT_EQ(second.FromCache, 8);
  EXPECT_EQ(Names(r2), Names(r1));

  // A new date on one picture: its row goes, only it is decoded again.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, P("small.png").c_str(), times, 0), 0);
  const auto r3 = Run(criteria, 3, &third);
  ExpectEnded(r3);
  EXPECT_EQ(third.Decoded, 1);
  EXPECT_EQ(third.FromCache, 7);
  EXPECT_EQ(Names(r3), Names(r1));
}

TEST_F(ImageSearch, AFileOfTheSameContentTakesOverTheSignature) {
  MakePictures();
  // Same size as the truncated JPEG, other bytes: decoded for itself.
  std::string other = ReadBytes(Root() / "truncated.jpg");
  other.back() = char(other.back() ^ 0x5A);
  WriteBytes(Root() / "truncated2.jpg", other);
  const int32_t kept = RegistrySettings.Crc2Recopy;
  RegistrySettings.Crc2Recopy = 1;
  sCounts c;
  const auto r = Run(SimilarImages(2, true), 1, &c);
  RegistrySettings.Crc2Recopy = kept;
  ExpectEnded(r);
  // Nine decodable files; the copy of the original is not decoded.
  EXPECT_EQ(c.Decoded, 8);
  EXPECT_EQ(c.Reused, 1);
  EXPECT_EQ(c.FromCache, 0);
  const auto groups = Names(r);
  bool withCopy = false;
  for (const auto& g : groups) withCopy = withCopy || (g.count("base.png") && g.count("copy.png"));
  EXPECT_TRUE(withCopy);
}

TEST_F(ImageSearch, MediaPropertiesModeReadsEachPicturesDimensions) {
  fs::create_directories(Root());
  RunAll({Ffmpeg({"-f", "lavfi", "-i", "mandelbrot=s=64x48", "-frames:v", "1", P("a.png")}),
          Ffmpeg({"-f", "lavfi", "-i", "smptebars=s=64x48", "-frames:v", "1", P("b.png")}),
          Ffmpeg({"-f", "lavfi", "-i", "testsrc=s=32x32", "-frames:v", "1", P("c.png")}),
          Ffmpeg({"-f", "lavfi", "-i", "rgbtestsrc=s=32x32", "-frames:v", "1", P("d.png")})});
  WriteBytes(Root() / "noise.png", Pattern(5000, 9));
  WriteBytes(Root() / "noise2.png", Pattern(6000, 10));
  // Same dimensions, any content: the groups come from the pictures' own sizes.
  sCriteria c;
  c.SetAllOff();
  c.Mode = 2;
  c.Images = 1;
  SetPlainCriterion(c.ImageSameDimension, 0, 0);
  c.CalculateConstants();
  ASSERT_TRUE(c.bRetrieveInfo);
  const auto r = Run(c, 2);
  ExpectEnded(r);
  EXPECT_EQ(Names(r), (std::set<std::set<std::string>>{{"a.png", "b.png"}, {"c.png", "d.png"}}));
  // A second search takes the values from the cache rows.
  EXPECT_EQ(Names(Run(c, 1)), (std::set<std::set<std::string>>{{"a.png", "b.png"}, {"c.png", "d.png"}}));
}

// Six copies of one photo that differ only in their EXIF date and camera: the pictures are
// similar, so the metadata criteria alone decide the groups.
TEST_F(ImageSearch, MetadataCriteriaSplitSimilarPhotosByDateAndCamera) {
  fs::create_directories(Root());
  const std::string base = P("base.jpg");
  RunAll({Ffmpeg({"-f", "lavfi", "-i", "mandelbrot=s=320x240", "-frames:v", "1", base})});
  struct sPhoto {
    const char* Name;
    const char* Date;
    const char* Model;
  };
  const sPhoto photos[] = {{"p1.jpg", "2020:01:01 10:00:00", "Alpha One"},
                           {"p2.jpg", "2020:01:01 11:30:00", "Alpha One"},
                           {"p3.jpg", "2020:01:01 18:00:00", "Beta Two"},
                           {"p4.jpg", "2021:06:15 09:00:00", "Alpha One"},
                           {"p5.jpg", "2021:06:15 12:00:00", "Beta Two"},
                           {"p6.jpg", "2021:06:15 20:00:00", "Beta Two"}};
  for (const sPhoto& ph : photos) {
    fs::copy_file(base, P(ph.Name));
    ASSERT_EQ(platform::RunProcess({"exiftool", "-q", "-overwrite_original", std::string("-DateTimeOriginal=") + ph.Date,
                                    "-Make=Maker", std::string("-Model=") + ph.Model, P(ph.Name)}),
              0);
  }
  fs::remove(base);
  const std::set<std::string> all = {"p1.jpg", "p2.jpg", "p3.jpg", "p4.jpg", "p5.jpg", "p6.jpg"};
  sCriteria plain = SimilarImages(2, false);
  ExpectEnded(Run(plain, 2));
  EXPECT_EQ(Names(Run(plain, 2)), (std::set<std::set<std::string>>{all}));

  sCriteria day = SimilarImages(2, false);
  day.ImageSameDay = 0;
  day.CalculateConstants();
  ASSERT_TRUE(day.bRetrieveMetadata);
  sCriteria camera = SimilarImages(2, false);
  camera.ImageSameDeviceName = 0;
  camera.CalculateConstants();
  const std::set<std::set<std::string>> byDay = {{"p1.jpg", "p2.jpg", "p3.jpg"}, {"p4.jpg", "p5.jpg", "p6.jpg"}};
  const std::set<std::set<std::string>> byCamera = {{"p1.jpg", "p2.jpg", "p4.jpg"}, {"p3.jpg", "p5.jpg", "p6.jpg"}};
  // A fresh cache reads the files; the next search reads the metadata rows.
  for (const int32_t threads : {1, 3}) {
    SCOPED_TRACE(threads);
    OpenDb(4);
    auto r = Run(day, threads);
    ExpectEnded(r);
    EXPECT_EQ(Names(r), byDay);
    EXPECT_EQ(Names(Run(camera, threads)), byCamera);
    EXPECT_EQ(Names(Run(day, threads)), byDay);
  }
}
