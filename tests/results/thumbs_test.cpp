// Thumbnails of the results grid: real files the test makes, the worker threads, the states the
// grid goes through, the bitmaps it holds and what lands in the cells.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "media/BitmapFiles.h"
#include "media/IdCards.h"
#include "media/records/BitmapEx.h"
#include "foundation/Logs.h"
#include "platform/messages.h"
#include "platform/process.h"
#include "platform/thumbcache.h"
#include "platform/thread.h"
#include "results/ScanGridThreads.h"
#include "results/ScanGridThumbs.h"
#include "tests/results/media_fixture.h"
#include "ui/Forms.h"

using namespace gridtest;
namespace fs = std::filesystem;

namespace {

class ThumbsTest : public MediaGridTest {};

TEST_F(ThumbsTest, PhotosAndVideosShowTheirPictures) {
  host->CellSize = 2;
  MakeGrid();
  grid->SetBounds(0, 0, 1000, 700);
  TScanItem* red = Item(1, Jpeg("red.jpg", 1200, 800, 0xD02020));
  TScanItem* green = Item(1, Jpeg("green.jpg", 800, 1200, 0x20C020));
  TScanItem* blue = Item(2, Video("blue.mp4", "blue"));
  TScanItem* yellow = Item(2, Video("yellow.mkv", "yellow"));
  Show({{1, {red, green}}, {2, {blue, yellow}}});
  ASSERT_TRUE(Settle({red, green, blue, yellow}));
  for (TScanItem* i : {red, green, blue, yellow}) {
    EXPECT_EQ(i->View->ThumbnailState.load(), 3) << platform::ToUtf8(*i->Name);
    EXPECT_TRUE(i->HasCachedThumbnail());
    ASSERT_NE(grid->HeldThumbnail(*i), nullptr);
    // At index 2 the long side is the 128-pixel box.
    const ui::TBitmap* b = grid->HeldThumbnail(*i);
    EXPECT_LE(std::max(b->Width(), b->Height()), 512);
  }
  Render();
  EXPECT_TRUE(Near(CellCentre(red), 0xD02020)) << std::hex << CellCentre(red);
  EXPECT_TRUE(Near(CellCentre(green), 0x20C020)) << std::hex << CellCentre(green);
  EXPECT_TRUE(Near(CellCentre(blue), 0x0000FF)) << std::hex << CellCentre(blue);
  EXPECT_TRUE(Near(CellCentre(yellow), 0xFFFF00)) << std::hex << CellCentre(yellow);
  EXPECT_EQ(grid->BitmapsInMemory, 4);
  EXPECT_EQ(sGridThumb::Live(), 4);
  fs::create_directories(ZELKORA_TEST_ARTIFACTS);
  shot->SaveToFile(platform::FromUtf8(std::string(ZELKORA_TEST_ARTIFACTS) + "/grid_thumbnails.png"));
  grid.reset();
  EXPECT_EQ(sGridThumb::Live(), 0);
}


// ---- the state table over fixtures

struct sStateRow {
  const char* Name;
  int Kind;                       // pool kind
  std::function<fs::path()> Make;
  uint8_t Final;                  // the state the item ends in
  bool File;                      // the own thumbnail file exists afterwards
  uint8_t RowFlag;                // the cache row's no-thumbnail flag
  std::vector<uint8_t> Seen;      // the states the grid saw, in order
  const char* Log;                // a log line that must be there ("" none)
  std::function<void(TScanItem&)> Check;
};

TEST_F(ThumbsTest, StateTableOverFixtures) {
  const uint32_t red = 0xD02020, blue = 0x2020D0, mark = 0x20D020;
  std::vector<sStateRow> rows = {
      {"3:2 photo with a 160x120 embedded picture", 1,
       [&] {
         fs::path thumb = Jpeg("t160.jpg", 160, 120, red);
         fs::path p = Jpeg("photo32.e6", 1200, 800, red);
         Exif(p, "'-ThumbnailImage<=" + thumb.string() + "'");
         return p;
       },
       3, true, 0, {0, 1, 3}, "",
       [&](TScanItem& i) {
         TBitmapEx b;
         ASSERT_TRUE(LoadJpegFile(b, i.GetThumbnailPath(), false));
         // Cropped to the photo's 3:2 before it is stored.
         EXPECT_EQ(b.Width(), 160);
         EXPECT_NEAR(b.Height(), 107, 1);
                }},
      {"photo of an excluded camera whose embedded picture is another one", 1,
       [&] {
         fs::path thumb = Jpeg("other.jpg", 160, 120, blue);
         fs::path p = Jpeg("etdmm.e6", 1200, 900, red);
         Exif(p, "-Make=Panasonic -Model=DMC-FX12 '-ThumbnailImage<=" + thumb.string() + "'");
         return p;
       },
       3, true, 0, {0, 1, 3}, "",
       [&](TScanItem& i) {
         TBitmapEx b;
         ASSERT_TRUE(LoadJpegFile(b, i.GetThumbnailPath(), false));
         const uint8_t* px = b.Pixel(b.Width() / 2, b.Height() / 2);
         EXPECT_GT(px[2], 150) << "the photo's red, not the embedded blue";
         EXPECT_LT(px[0], 100);
       }},
      {"orientation 6: the marker ends top-left", 1,
       [&] {
         // Stored with the marker bottom-left: turned a quarter clockwise it is top-left.
         TBitmapEx b = Picture(800, 600, red);
         for (int32_t y = 450; y < 600; ++y)
           for (int32_t x = 0; x < 200; ++x) {
             uint8_t* px = b.ScanLine(y) + 3 * x;
             px[0] = uint8_t(mark), px[1] = uint8_t(mark >> 8), px[2] = uint8_t(mark >> 16);
           }
         fs::path p = dir / "turned.jpg";
         EXPECT_EQ(SaveBitmapToJpeg(b, U(p), 90), 0u);
         Exif(p, "-Orientation#=6");
         return p;
       },
       3, true, 0, {0, 1, 3}, "",
       [&](TScanItem& i) {
         TBitmapEx b;
         ASSERT_TRUE(LoadJpegFile(b, i.GetThumbnailPath(), false));
         EXPECT_LT(b.Width(), b.Height()) << "upright";
         const uint8_t* px = b.Pixel(5, 5);
         EXPECT_GT(px[1], 150);
         EXPECT_LT(px[2], 100);
       }},
      {"PNG with alpha", 1,
       [&] {
         fs::path p = dir / "clear.png";
         EXPECT_EQ(Shell("convert -size 300x200 xc:none -fill '#D02020' -draw 'rectangle 100,50 199,149' " + p.string()), 0);
         return p;
       },
       3, true, 0, {0, 1, 3}, "",
       [&](TScanItem& i) {
         TBitmapEx b;
         ASSERT_TRUE(LoadJpegFile(b, i.GetThumbnailPath(), false));
         // The transparent corner shows the checkerboard's first colour (0xF5F6C8, blue high).
         const uint8_t* px = b.Pixel(2, 2);
         EXPECT_NEAR(px[0], 0xF5, 12);
         EXPECT_NEAR(px[1], 0xF6, 12);
         EXPECT_NEAR(px[2], 0xC8, 12);
       }},
      {"video", 2, [&] { return Video("clip.mp4", "blue"); }, 3, true, 0, {0, 1, 3}, "", nullptr},
      {"audio with a cover", 3,
       [&] {
         fs::path cover = Jpeg("cover.jpg", 300, 300, blue);
         fs::path p = dir / "covered.mp3";
         EXPECT_EQ(Shell("ffmpeg -nostdin -y -f lavfi -i sine=d=1 -i " + cover.string() +
                         " -map 0 -map 1 -c:v mjpeg -disposition:v attached_pic -id3v2_version 3 " + p.string()),
                   0);
         return p;
       },
       3, true, 0, {0, 1, 3}, "", nullptr},
      {"audio without a cover", 3,
       [&] {
         fs::path p = dir / "bare.mp3";
         EXPECT_EQ(Shell("ffmpeg -nostdin -y -f lavfi -i sine=d=1 -id3v2_version 3 -metadata title=x " + p.string()), 0);
         return p;
       },
       4, false, 0, {0, 1, 4}, "", nullptr},
      {"audio with broken tags", 3,
       [&] {
         fs::path p = dir / "broken.mp3";
         // An ID3v2 header that claims far more than the file holds, then noise.
         std::string bytes = std::string("ID3\x03\x00\x00\x7F\x7F\x7F\x7F", 10) + std::string(400, '\xAB');
         std::ofstream(p, std::ios::binary) << bytes;
         return p;
       },
       4, false, 0, {0, 1, 4}, "Thumbnail extraction failed!", nullptr},
      {"desktop-cache file, a hit", 1,
       [&] {
         fs::path p = Jpeg("hit.t14", 400, 300, red);
         PutCachePng(p, "normal", 128, 96, "#2020D0", true);
         return p;
       },
       2, false, 0, {0, 2}, "",
       [&](TScanItem& i) {
         // The cached picture is drawn, not the file's own.
         const ui::TBitmap* b = grid->HeldThumbnail(i);
         ASSERT_NE(b, nullptr);
         EXPECT_EQ(b->Width(), 128);
       }},
      {"desktop-cache file, a stale time", 1,
       [&] {
         fs::path p = Jpeg("stale.t14", 400, 300, red);
         PutCachePng(p, "normal", 128, 96, "#2020D0", false);
         return p;
       },
       3, true, 0, {0, 1, 3}, "", nullptr},
      {"desktop-cache file, another program's failure", 1,
       [&] {
         fs::path p = Jpeg("failed.t14", 400, 300, red);
         PutCachePng(p, "fail/other-app", 1, 1, "#000000", true);
         return p;
       },
       3, true, 0, {0, 1, 3}, "", nullptr},
      {"empty file", 1,
       [&] {
         fs::path p = dir / "empty.jpg";
         std::ofstream(p).flush();
         return p;
       },
       4, false, 0, {0, 4}, "", nullptr},
      {"damaged file", 1,
       [&] {
         fs::path p = dir / "damaged.jpg";
         std::ofstream(p, std::ios::binary) << std::string("\xFF\xD8\xFF\xE0 not really", 16) << std::string(3000, 'x');
         return p;
       },
       4, false, 0, {0, 1, 4}, "", nullptr},
      {"damaged desktop-cache file", 1,
       [&] {
         fs::path p = dir / "damaged.t14";
         std::ofstream(p, std::ios::binary) << std::string(3000, 'x');
         return p;
       },
       4, false, 1, {0, 1, 4}, "Thumbnail extraction failed!", nullptr},
  };
  form->SetBounds(0, 0, 2700, 900);
  MakeGrid();
  std::vector<TScanItem*> items;
  std::vector<std::vector<uint8_t>> seen(rows.size());
  std::map<int, std::vector<TScanItem*>> byKind;
  for (size_t k = 0; k < rows.size(); ++k) {
    fs::path p = rows[k].Make();
    TScanItem* i = Item(rows[k].Kind, p);
    items.push_back(i);
    byKind[rows[k].Kind].push_back(i);
  }
  auto record = [&] {
    for (size_t k = 0; k < rows.size(); ++k) {
      const uint8_t s = items[k]->View->ThumbnailState.load();
      if (seen[k].back() != s) seen[k].push_back(s);
    }
  };
  // The worker serves a request only once the grid has seen it requested.
  std::mutex m;
  std::condition_variable cv;
  std::set<TScanItem*> released;
  grid->ThumbnailThread()->AfterPush = [&](TScanItem* i) {
    record();
    std::lock_guard<std::mutex> g(m);
    released.insert(i);
    cv.notify_all();
  };
  grid->ThumbnailThread()->BeforeServe = [&](TScanItem* i) {
    std::unique_lock<std::mutex> g(m);
    cv.wait_for(g, std::chrono::seconds(10), [&] { return released.count(i) != 0; });
    released.erase(i);
  };
  for (auto& [kind, list] : byKind) Show({{kind, list}});
  for (size_t k = 0; k < rows.size(); ++k) seen[k].push_back(items[k]->View->ThumbnailState.load());
  EXPECT_TRUE(platform::PumpMessagesUntil(
      [&] {
        shot.reset(ui::RenderToBitmap(grid.get()));
        record();
        for (size_t k = 0; k < rows.size(); ++k) {
          const uint8_t s = items[k]->View->ThumbnailState.load();
          if (s != rows[k].Final) return false;
          if ((s == 2 || s == 3) && !grid->HeldThumbnail(*items[k])) return false;
        }
        return true;
      },
      20000));
  grid->ThumbnailThread()->AfterPush = nullptr;
  grid->ThumbnailThread()->BeforeServe = nullptr;
  const std::string log = LogText();
  for (size_t k = 0; k < rows.size(); ++k) {
    SCOPED_TRACE(rows[k].Name);
    TScanItem& i = *items[k];
    EXPECT_EQ(i.View->ThumbnailState.load(), rows[k].Final);
    EXPECT_EQ(i.HasCachedThumbnail(), rows[k].File);
    EXPECT_EQ(i.Row.ThumbnailState, rows[k].RowFlag);
    EXPECT_EQ(seen[k], rows[k].Seen);
    if (*rows[k].Log) {
      EXPECT_NE(log.find(rows[k].Log), std::string::npos);
    }
    if (rows[k].Check) rows[k].Check(i);
  }
}

}  // namespace
