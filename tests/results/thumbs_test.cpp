// Thumbnails of the results grid: real files the test makes, the worker threads, the states the
// grid goes through, the bitmaps it holds and what lands in the cells.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <zlib.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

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
#include "scan/ScanItem.h"
#include "tests/results/media_fixture.h"
#include "ui/Forms.h"

using namespace gridtest;
namespace fs = std::filesystem;

namespace {

class ThumbsTest : public MediaGridTest {
 protected:
  // Items of `groups` groups of `perGroup` (image pool), each with its own thumbnail file; the
  // files themselves do not exist.
  std::vector<TScanItem*> OwnThumbnailItems(int groups, int perGroup) {
    std::vector<TScanItem*> all;
    const TBitmapEx picture = Picture(64, 48, 0x3060C0);
    for (int g = 0; g < groups; ++g) {
      std::vector<TScanItem*> items;
      for (int k = 0; k < perGroup; ++k) {
        TScanItem* i = world->Add(1, u"/virtual/g" + IntToStr(g), u"p" + IntToStr(k) + u".jpg", 1000);
        EXPECT_EQ(MakeZkwCacheThumbnail(i->CacheTarget(), &picture, 0, 512, 512), 0);
        items.push_back(i);
        all.push_back(i);
      }
      auto u = NewGroups(1, {world->Group(1, items)});
      grid->ApplyGroupUpdate(*u);
    }
    return all;
  }
};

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
  // The worker calls the hooks below until the grid is gone: it goes before their captures.
  struct sEndGrid {
    std::unique_ptr<TScanDrawGrid>& Grid;
    ~sEndGrid() { Grid.reset(); }
  } endGrid{grid};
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


// ---- trim, budget and prefetch

TEST_F(ThumbsTest, TrimBudgetAndReloads) {
  host->CellSize = 0;
  form->SetBounds(0, 0, 1500, 1000);
  MakeGrid();
  std::vector<TScanItem*> all = OwnThumbnailItems(60, 30);
  form->Show();
  auto inView = [&](TScanItem* i) {
    const uint64_t c = grid->FindItemCell(i);
    const ui::TRect v = grid->VisibleCellRange(true);
    return c != kNoCell && CellRow(c) >= v.Top && CellRow(c) <= v.Bottom && CellCol(c) >= v.Left && CellCol(c) <= v.Right;
  };
  auto visible = [&] {
    std::vector<TScanItem*> out;
    for (TScanItem* i : all)
      if (inView(i)) out.push_back(i);
    return out;
  };
  // One paint loads at most the budget's count of thumbnails.
  shot.reset(ui::RenderToBitmap(grid.get()));
  EXPECT_LE(grid->BitmapsInMemory, GridThumbnailLoadBudget());
  EXPECT_GT(grid->BitmapsInMemory, 0);
  auto settle = [&] {
    return platform::PumpMessagesUntil(
        [&] {
          shot.reset(ui::RenderToBitmap(grid.get()));
          EXPECT_EQ(grid->BitmapsInMemory, sGridThumb::Live());
          for (TScanItem* i : visible())
            if (!grid->HeldThumbnail(*i)) return false;
          return true;
        },
        30000);
  };
  ASSERT_TRUE(settle());
  const std::vector<TScanItem*> first = visible();
  // More cells in view than the bound: every one of them keeps its bitmap.
  ASSERT_GT(first.size(), 200u);
  for (TScanItem* i : first) EXPECT_NE(grid->HeldThumbnail(*i), nullptr);
  EXPECT_EQ(grid->BitmapsInMemory, int32_t(first.size()));

  // A page down: the new view fills; the old one is freed, 20 a drawn cell.
  grid->SetTopRow(grid->TopRow() + grid->VisibleRowCount());
  ASSERT_TRUE(settle());
  const std::vector<TScanItem*> second = visible();
  int outside = 0;
  for (TScanItem* i : first)
    if (!inView(i) && grid->HeldThumbnail(*i)) ++outside;
  EXPECT_LT(outside, 20);
  EXPECT_EQ(grid->BitmapsInMemory, sGridThumb::Live());
  // Back up: the freed ones come again from their files, in the same state.
  TScanItem* probe = first.front();
  EXPECT_EQ(grid->HeldThumbnail(*probe), nullptr);
  EXPECT_EQ(probe->View->ThumbnailState.load(), 3);
  grid->SetTopRow(1);
  ASSERT_TRUE(settle());
  EXPECT_NE(grid->HeldThumbnail(*probe), nullptr);
  EXPECT_EQ(probe->View->ThumbnailState.load(), 3);
  grid.reset();
  EXPECT_EQ(sGridThumb::Live(), 0);
}

// With the thread's stack full a visible cell answers 7 and is served at a later paint; the
// idle message asks for the rows below the view, at most 10 of them.
TEST_F(ThumbsTest, FullStackAndPrefetch) {
  host->CellSize = 2;
  form->SetBounds(0, 0, 800, 700);
  MakeGrid();
  fs::path photo = Jpeg("photo.jpg", 300, 200, 0xC03030);
  // 30 groups of 2 copies of the photo under other names.
  std::vector<TScanItem*> all;
  for (int g = 0; g < 30; ++g) {
    std::vector<TScanItem*> items;
    for (int k = 0; k < 2; ++k) {
      fs::path p = dir / ("g" + std::to_string(g) + "_" + std::to_string(k) + ".jpg");
      fs::copy_file(photo, p);
      items.push_back(Item(1, p));
    }
    all.insert(all.end(), items.begin(), items.end());
    auto u = NewGroups(1, {world->Group(1, items)});
    grid->ApplyGroupUpdate(*u);
  }
  form->Show();
  // The worker holds on its first request until released.
  std::mutex m;
  std::condition_variable cv;
  bool go = false;
  std::atomic<int> serving{0};
  std::vector<TScanItem*> pushed;
  // The worker calls the hooks below until the grid is gone: it goes before their captures.
  struct sEndGrid {
    std::unique_ptr<TScanDrawGrid>& Grid;
    ~sEndGrid() { Grid.reset(); }
  } endGrid{grid};
  TStackExtractThumbnailTh* th = grid->ThumbnailThread();
  th->AfterPush = [&](TScanItem* i) { pushed.push_back(i); };
  th->BeforeServe = [&](TScanItem*) {
    serving.fetch_add(1);
    std::unique_lock<std::mutex> g(m);
    cv.wait_for(g, std::chrono::seconds(30), [&] { return go; });
  };
  shot.reset(ui::RenderToBitmap(grid.get()));
  ASSERT_TRUE(platform::PumpMessagesUntil([&] { return serving.load() >= 1; }, 10000));
  const ui::TRect v = grid->VisibleCellRange(true);
  const size_t inView = pushed.size();
  ASSERT_GT(inView, 0u);
  for (TScanItem* i : pushed) EXPECT_LE(CellRow(grid->FindItemCell(i)), v.Bottom);
  // The idle message: the rows below, from the left column to the last in view, up to 10 rows.
  pushed.clear();
  platform::SendMessage(grid->Handle(), WM_GridThumbnailsIdle, 0, 0);
  std::set<int32_t> rows;
  for (TScanItem* i : pushed) rows.insert(CellRow(grid->FindItemCell(i)));
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(*rows.begin(), v.Bottom + 1);
  EXPECT_LE(*rows.rbegin(), v.Bottom + 10);
  // Fill the stack to its capacity with the rest, then a visible cell is refused with 7.
  for (TScanItem* i : all)
    if (th->Count() < TStackExtractThumbnailTh::kCapacity && i->View->ThumbnailState.load() == 0)
      th->Request(i, -1, grid->Handle(), false);
  ASSERT_EQ(th->Count(), TStackExtractThumbnailTh::kCapacity);
  TScanItem* waiting = nullptr;
  for (TScanItem* i : all)
    if (i->View->ThumbnailState.load() == 0) waiting = i;
  ASSERT_NE(waiting, nullptr);
  EXPECT_EQ(grid->DrawThumbnailImage(*waiting, true, ui::Rect(0, 0, 128, 128), nullptr), 7);
  EXPECT_EQ(waiting->View->ThumbnailState.load(), 0) << "refused: back to where it was";
  // Released, and scrolled to it: served at a later paint.
  {
    std::lock_guard<std::mutex> g(m);
    go = true;
  }
  cv.notify_all();
  th->AfterPush = nullptr;
  grid->ScrollToCell(grid->FindItemCell(waiting));
  ASSERT_TRUE(platform::PumpMessagesUntil(
      [&] {
        shot.reset(ui::RenderToBitmap(grid.get()));
        return waiting->View->ThumbnailState.load() == 3 && grid->HeldThumbnail(*waiting);
      },
      30000));
}

// Broken, forged and oversized thumbnail files end in the icon (or the thread's own thumbnail),
// logged, and nothing larger than the largest thumbnail is decoded; a larger cell decodes a
// reduced thumbnail again.
TEST_F(ThumbsTest, BadThumbnailFilesAndALargerCell) {
  host->CellSize = 1;
  MakeGrid();
  const TBitmapEx picture = Picture(512, 384, 0x3060C0);
  auto own = [&](const char16_t* name) {
    TScanItem* i = world->Add(1, u"/virtual", name, 1000);
    EXPECT_EQ(MakeZkwCacheThumbnail(i->CacheTarget(), &picture, 0, 512, 512), 0);
    return i;
  };
  TScanItem* truncated = own(u"truncated.jpg");
  TScanItem* forged = own(u"forged.jpg");
  TScanItem* noise = own(u"noise.jpg");
  TScanItem* fine = own(u"fine.jpg");
  {
    const fs::path p = platform::ToUtf8(truncated->GetThumbnailPath());
    fs::resize_file(p, fs::file_size(p) / 3);
  }
  {
    // The frame header claims 20000 x 20000.
    const fs::path p = platform::ToUtf8(forged->GetThumbnailPath());
    std::string bytes = ztest::ReadFileBytes(p);
    const size_t sof = bytes.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    bytes[sof + 5] = bytes[sof + 7] = char(0x4E);
    bytes[sof + 6] = bytes[sof + 8] = char(0x20);
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
  }
  std::ofstream(platform::ToUtf8(noise->GetThumbnailPath()), std::ios::binary | std::ios::trunc)
      << std::string(5000, '\x5A');
  // A desktop-cache thumbnail whose header claims 20000 x 20000: never decoded.
  fs::path big = Jpeg("big.t14", 400, 300, 0xC03030);
  PutCachePng(big, "normal", 64, 48, "#2020D0", true);
  for (const auto& e : fs::recursive_directory_iterator(xdg / "thumbnails" / "normal")) {
    std::string bytes = ztest::ReadFileBytes(e.path());
    const uint32_t n = 20000;
    for (int k = 0; k < 2; ++k)
      for (int b = 0; b < 4; ++b) bytes[size_t(16 + 4 * k + b)] = char((n >> (24 - 8 * b)) & 0xFF);
    // The header chunk's CRC made right again: a well-formed claim.
    const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(bytes.data() + 12), 17));
    for (int b = 0; b < 4; ++b) bytes[size_t(29 + b)] = char((crc >> (24 - 8 * b)) & 0xFF);
    std::ofstream(e.path(), std::ios::binary | std::ios::trunc) << bytes;
  }
  TScanItem* cached = Item(1, big);
  Show({{1, {fine, truncated, forged, noise, cached}}});
  ASSERT_TRUE(Settle({truncated, forged, noise, fine, cached}));
  for (TScanItem* i : {truncated, forged, noise}) {
    EXPECT_EQ(i->View->ThumbnailState.load(), 4) << platform::ToUtf8(*i->Name);
    EXPECT_EQ(grid->HeldThumbnail(*i), nullptr);
  }
  EXPECT_EQ(cached->View->ThumbnailState.load(), 3) << "the thread's own thumbnail";
  const std::string log = LogText();
  EXPECT_NE(log.find("Invalid thumbnail file!"), std::string::npos);
  EXPECT_NE(log.find("Cached thumbnail too large!"), std::string::npos);
  // At index 1 (64 pixels) the 512-pixel file is decoded at an eighth; at index 3 (256) again.
  ASSERT_NE(grid->HeldThumbnail(*fine), nullptr);
  EXPECT_EQ(grid->HeldThumbnail(*fine)->Width(), 64);
  grid->SetCellSize(3);
  ASSERT_TRUE(platform::PumpMessagesUntil(
      [&] {
        shot.reset(ui::RenderToBitmap(grid.get()));
        const ui::TBitmap* b = grid->HeldThumbnail(*fine);
        return b && b->Width() == 256;
      },
      20000));
  EXPECT_EQ(fine->View->ThumbnailState.load(), 3);
}

// ---- races

// The worker finishes before the push returns: the item ends in 3, never stuck in 1.
TEST_F(ThumbsTest, WorkerFinishingBeforeThePushReturns) {
  MakeGrid();
  TScanItem* a = Item(1, Jpeg("a.jpg", 400, 300, 0x30C030));
  Show({{1, {a}}});
  grid->ThumbnailThread()->AfterPush = [&](TScanItem* i) {
    for (int k = 0; k < 2000 && i->View->ThumbnailState.load() == 1; ++k) platform::Sleep(5);
  };
  EXPECT_EQ(grid->DrawThumbnailImage(*a, true, ui::Rect(0, 0, 128, 128), nullptr), 2);
  grid->ThumbnailThread()->AfterPush = nullptr;
  EXPECT_EQ(a->View->ThumbnailState.load(), 3);
  ASSERT_TRUE(Settle({a}));
  EXPECT_NE(grid->HeldThumbnail(*a), nullptr);
}

std::atomic<int> gInfoReads{0};
bool CountingImageInfo(TScanItem& item, void*, const std::atomic<bool>*) {
  gInfoReads.fetch_add(1);
  platform::Sleep(50);
  item.Row.MediaWidth = 640;
  item.Row.MediaHeight = 480;
  item.Row.InfoRetrieved = 1;
  return true;
}

// Two threads read one item's information: one reads, the other waits and finds it read.
TEST_F(ThumbsTest, TwoThreadsReadingOneItemsInformation) {
  MakeGrid();
  TScanItem* a = Item(1, Jpeg("a.jpg", 64, 48, 0x30C030));
  Show({{1, {a}}});
  const TRetrieveInfoFn saved = RetrieveImageInfoHook;
  RetrieveImageInfoHook = &CountingImageInfo;
  gInfoReads = 0;
  std::atomic<int> ok{0};
  std::thread t1([&] { ok += ReadItemInfoOnce(*a, nullptr, nullptr) ? 1 : 0; });
  std::thread t2([&] { ok += ReadItemInfoOnce(*a, nullptr, nullptr) ? 1 : 0; });
  t1.join();
  t2.join();
  RetrieveImageInfoHook = saved;
  EXPECT_EQ(gInfoReads.load(), 1);
  EXPECT_EQ(ok.load(), 2);
  EXPECT_TRUE(grid->InfoReadDone(*a));
  EXPECT_EQ(a->Row.MediaWidth, 640);
}

// Closing the grid while its thread decodes a long video returns once the decoder sees the
// stop flag; later posts to the closed grid are dropped.
TEST_F(ThumbsTest, ClosingWhileALongVideoDecodes) {
  MakeGrid();
  // Dark frames all along: thumbnail mode keeps decoding in search of a usable one.
  fs::path p = dir / "long.mkv";
  ASSERT_EQ(Shell("ffmpeg -nostdin -y -f lavfi -i color=c=black:s=1920x1080:d=40:r=25 -c:v libx264 -preset ultrafast "
                  "-g 1000 " + p.string()),
            0);
  TScanItem* v = Item(2, p);
  Show({{2, {v}}});
  std::atomic<bool> started{false};
  // The worker calls the hooks below until the grid is gone: it goes before their captures.
  struct sEndGrid {
    std::unique_ptr<TScanDrawGrid>& Grid;
    ~sEndGrid() { Grid.reset(); }
  } endGrid{grid};
  grid->ThumbnailThread()->BeforeServe = [&](TScanItem*) { started = true; };
  shot.reset(ui::RenderToBitmap(grid.get()));
  ASSERT_TRUE(platform::PumpMessagesUntil([&] { return started.load(); }, 10000));
  platform::Sleep(200);
  const platform::HWND h = grid->Handle();
  // A watchdog, no time assert: a hang ends the test program instead of the whole run.
  std::atomic<bool> closed{false};
  std::thread watchdog([&] {
    for (int k = 0; k < 1200 && !closed.load(); ++k) platform::Sleep(100);
    if (!closed.load()) {
      std::fprintf(stderr, "grid destruction hangs\n");
      std::_Exit(3);
    }
  });
  grid.reset();
  closed = true;
  watchdog.join();
  EXPECT_FALSE(platform::PostMessage(h, WM_GridThumbnailReady, 0, 0));
  platform::PumpMessagesFor(100);
}

}  // namespace
