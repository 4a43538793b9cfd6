// The media information readers of image and video items: the values of a picture and of a
// turned video reach the item and its cache row once, under the row's lock, which is free again
// afterwards; a file that cannot be read leaves the item without information.
#include <gtest/gtest.h>

#include <filesystem>

#include "cachedb/DBLite.h"
#include "cachedb/DBLiteFormat.h"
#include "media/AVcodec.h"
#include "pools/RetrieveInfo.h"
#include "scan/ScanItem.h"
#include "tests/pools/media_search.h"
#include "tests/scan/scan_fixture.h"

using namespace pooltest;
namespace fs = std::filesystem;

class MediaInfo : public MediaSearch {
 protected:
  void SetUp() override {
    MediaSearch::SetUp();
    InstallMediaInfoReaders();
  }
  TScanItem* Add(scantest::TWorld& w, const std::string& name) {
    TScanItem* i = w.Add(U(Root()), platform::FromUtf8(name), fs::file_size(Root() / name));
    i->FindFileRow();
    return i;
  }
  // The item's row as the cache holds it, and whether a thread still holds its lock.
  sTFRow Stored(const TScanItem& i, bool* locked = nullptr) {
    sTFRow r{};
    TDBLiteShared s(*Db().TF);
    const uint8_t* row = Db().TF->RowAt(i.RowIdent);
    if (!row) return r;
    Db().TF->ReadRowData(row, &r, sizeof r);
    if (locked) *locked = dbl::RowLockHolder(row) != 0;
    return r;
  }
};

TEST_F(MediaInfo, APictureAndATurnedVideoReachTheItemAndTheRowOnce) {
  fs::create_directories(Root());
  RunAll({Ffmpeg({"-f", "lavfi", "-i", "smptebars=s=320x240", "-frames:v", "1", P("bars.png")}),
          Ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=160x90:r=25:d=3", "-f", "lavfi", "-i", "sine=d=3", "-c:v",
                  "libx264", "-preset", "ultrafast", "-c:a", "aac", "-ac", "2", P("upright.mp4")})});
  RunAll({Ffmpeg({"-i", P("upright.mp4"), "-c", "copy", "-metadata:s:v:0", "rotate=90", P("turned.mp4")})});
  WriteBytes(Root() / "noise.png", Pattern(4000, 2));
  TAVcodec codec;

  scantest::TWorld images(1);
  TScanItem* bars = Add(images, "bars.png");
  ASSERT_TRUE(bars->RetrieveInfoByKind(&codec, nullptr, nullptr));
  EXPECT_EQ(bars->Row.MediaWidth, 320);
  EXPECT_EQ(bars->Row.MediaHeight, 240);
  EXPECT_EQ(bars->Row.InfoRetrieved, 1);
  ASSERT_NE(bars->RowIdent, 0u);
  bool locked = true;
  const sTFRow stored = Stored(*bars, &locked);
  EXPECT_FALSE(locked);
  EXPECT_EQ(stored.MediaWidth, 320);
  EXPECT_EQ(stored.MediaHeight, 240);
  EXPECT_EQ(stored.DepthOrChannels, bars->Row.DepthOrChannels);
  EXPECT_EQ(stored.InfoRetrieved, 1);
  // Read once: the file is not opened again.
  fs::remove(Root() / "bars.png");
  EXPECT_TRUE(bars->RetrieveInfoByKind(&codec, nullptr, nullptr));

  TScanItem* noise = Add(images, "noise.png");
  EXPECT_FALSE(noise->RetrieveInfoByKind(&codec, nullptr, nullptr));
  EXPECT_EQ(noise->Row.InfoRetrieved, 0);
  Stored(*noise, &locked);
  EXPECT_FALSE(locked);

  scantest::TWorld videos(2);
  TScanItem* turned = Add(videos, "turned.mp4");
  ASSERT_TRUE(turned->RetrieveInfoByKind(&codec, nullptr, nullptr));
  const sTFRow v = Stored(*turned, &locked);
  EXPECT_FALSE(locked);
  EXPECT_EQ(v.MediaWidth, 160);
  EXPECT_EQ(v.MediaHeight, 90);
  EXPECT_NEAR(double(v.MediaDuration), 3000.0, 100.0);
  EXPECT_EQ(v.MediaRate, 25000u);
  EXPECT_EQ(v.DepthOrChannels, 2);
  EXPECT_EQ(v.CodecId, turned->Row.CodecId);
  EXPECT_NE(v.CodecId, 0u);
  // A quarter turn is an EXIF orientation of 6 or 8, never the upright 1.
  EXPECT_TRUE(v.Orientation == 6 || v.Orientation == 8) << int(v.Orientation);
  EXPECT_EQ(v.InfoRetrieved, 1);

  // Stopped before it starts: nothing is read.
  TScanItem* again = Add(videos, "turned.mp4");
  again->Row.InfoRetrieved = 0;
  std::atomic<bool> stop{true};
  EXPECT_FALSE(RetrieveVideoInfo(*again, &codec, &stop));
}
