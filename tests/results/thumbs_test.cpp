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
#include "tests/results/grid_fixture.h"
#include "ui/Forms.h"

using namespace gridtest;
namespace fs = std::filesystem;

namespace {

// A w x h picture of one colour (0x00RRGGBB) with a square of `mark` in its top-left corner.
TBitmapEx Picture(int32_t w, int32_t h, uint32_t rgb, uint32_t mark = 0) {
  TBitmapEx b(w, h, 24);
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = b.ScanLine(y);
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t c = (mark && x < w / 4 && y < h / 4) ? mark : rgb;
      row[3 * x] = uint8_t(c);
      row[3 * x + 1] = uint8_t(c >> 8);
      row[3 * x + 2] = uint8_t(c >> 16);
    }
  }
  return b;
}

bool Near(ui::TColor c, uint32_t rgb, int tol = 40) {
  // TColor is 0x00BBGGRR.
  const int r = int(c & 0xFF), g = int((c >> 8) & 0xFF), b = int((c >> 16) & 0xFF);
  return std::abs(r - int((rgb >> 16) & 0xFF)) <= tol && std::abs(g - int((rgb >> 8) & 0xFF)) <= tol &&
         std::abs(b - int(rgb & 0xFF)) <= tol;
}

int Shell(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

class ThumbsTest : public GridTest {
 protected:
  void SetUp() override {
    GridTest::SetUp();
    dir = tmp() / "media";
    fs::create_directories(dir);
    TIdCardsSources s = TIdCardsSources::Defaults();
    s.GlobFiles.clear();
    // ".e6": a photo whose thumbnail is its embedded picture; ".t14": the desktop's cache.
    s.ExtOverrides = {{u".e6", u"FT=1;FF=0x1001;Thumb=6;Exif=1"}, {u".t14", u"FT=1;FF=0x1000;Thumb=14"}};
    cards_ = std::make_unique<TIdCards>(s);
    IdCards = cards_.get();
    logs_ = std::make_unique<TLogs>(3, false, U(tmp() / "w"), platform::FILETIME{});
    Logs = logs_.get();
    if (const char* old = std::getenv("XDG_CACHE_HOME")) oldXdg_ = old, hadXdg_ = true;
    xdg = tmp() / "xdg";
    setenv("XDG_CACHE_HOME", xdg.c_str(), 1);
  }
  void TearDown() override {
    GridTest::TearDown();
    IdCards = nullptr;
    Logs = nullptr;
    logs_.reset();
    if (hadXdg_) setenv("XDG_CACHE_HOME", oldXdg_.c_str(), 1);
    else unsetenv("XDG_CACHE_HOME");
  }
  std::string LogText() const {
    const std::string bytes = ztest::ReadFileBytes(tmp() / "w" / "Logs.dat");
    if (bytes.size() < 2) return {};
    return platform::ToUtf8(
        platform::FromUtf16LEBytes(reinterpret_cast<const uint8_t*>(bytes.data()) + 2, bytes.size() - 2));
  }
  void Exif(const fs::path& p, const std::string& args) {
    EXPECT_EQ(Shell("exiftool -q -overwrite_original " + args + " " + p.string()), 0) << args;
  }
  // A desktop-cache thumbnail of the file in `bucket` ("normal", "large", "fail/app").
  void PutCachePng(const fs::path& file, const std::string& bucket, int w, int h, const std::string& colour,
                   bool currentTime) {
    const std::string uri = platform::ThumbnailUri(U(file));
    std::string md5;
    ASSERT_EQ(platform::RunProcessOutput(
                  {"python3", "-c", "import sys,hashlib;print(hashlib.md5(sys.argv[1].encode()).hexdigest())", uri}, md5),
              0);
    md5 = md5.substr(0, 32);
    struct stat st{};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    const long long mtime = currentTime ? (long long)st.st_mtime : (long long)st.st_mtime - 100;
    fs::create_directories(xdg / "thumbnails" / bucket);
    const fs::path png = xdg / "thumbnails" / bucket / (md5 + ".png");
    // The picture by ImageMagick; its two texts go before the pixels, where desktop
    // thumbnailers write them.
    ASSERT_EQ(Shell("convert -size " + std::to_string(w) + "x" + std::to_string(h) + " xc:'" + colour + "' PNG32:" +
                    png.string()),
              0);
    std::string out;
    ASSERT_EQ(platform::RunProcessOutput(
                  {"python3", "-c",
                   "import sys,struct,zlib\n"
                   "p,u,m=sys.argv[1:4];d=open(p,'rb').read()\n"
                   "def c(t,b):return struct.pack('>I',len(b))+t+b+struct.pack('>I',zlib.crc32(t+b)&0xffffffff)\n"
                   "t=c(b'tEXt',b'Thumb::URI\\0'+u.encode())+c(b'tEXt',b'Thumb::MTime\\0'+m.encode())\n"
                   "open(p,'wb').write(d[:33]+t+d[33:])\n",
                   png.string(), uri, std::to_string(mtime)},
                  out),
              0);
  }
  static UnicodeString U(const fs::path& p) { return platform::FromUtf8(p.string()); }
  fs::path Jpeg(const std::string& name, int32_t w, int32_t h, uint32_t rgb, uint32_t mark = 0) {
    fs::path p = dir / name;
    EXPECT_EQ(SaveBitmapToJpeg(Picture(w, h, rgb, mark), U(p), 90), 0u);
    return p;
  }
  // A video of one colour under a thin white grid (a uniform frame makes no thumbnail).
  fs::path Video(const std::string& name, const char* colour, double seconds = 1) {
    fs::path p = dir / name;
    EXPECT_EQ(Shell("ffmpeg -nostdin -y -f lavfi -i color=c=" + std::string(colour) + ":s=320x240:d=" +
                  std::to_string(seconds) + " -vf drawgrid=w=37:h=37:t=2:c=white -pix_fmt yuv420p " + p.string()),
              0);
    return p;
  }
  TScanItem* Item(int kind, const fs::path& p) {
    return world->Add(kind, U(p.parent_path()), U(p.filename()), fs::exists(p) ? fs::file_size(p) : 0);
  }
  // One group per kind as given, in the grid at index 2.
  void Show(const std::vector<std::pair<int, std::vector<TScanItem*>>>& groups) {
    for (auto& [kind, items] : groups) {
      auto u = NewGroups(kind, {world->Group(kind, items)});
      grid->ApplyGroupUpdate(*u);
    }
    form->Show();
  }
  void Render() {
    for (int k = 0; k < 3; ++k) {
      shot.reset(ui::RenderToBitmap(grid.get()));
      ui::Application->ProcessMessages();
    }
  }
  // Paints and pumps until every item has left states 0 and 1 (or the watchdog ends).
  bool Settle(const std::vector<TScanItem*>& items, uint32_t ms = 60000) {
    return platform::PumpMessagesUntil(
        [&] {
          shot.reset(ui::RenderToBitmap(grid.get()));
          for (TScanItem* i : items) {
            uint8_t s = i->View->ThumbnailState.load();
            if (s == 0 || s == 1) return false;
            if ((s == 2 || s == 3) && !grid->HeldThumbnail(*i)) return false;
          }
          return true;
        },
        ms);
  }
  ui::TColor CellCentre(TScanItem* item) {
    const uint64_t cell = grid->FindItemCell(item);
    ui::TRect out{};
    // Where DrawThumbnailImage put the picture: the centre of the drawn rectangle.
    const ui::TRect r = grid->CellRect(CellCol(cell), CellRow(cell));
    (void)out;
    const int32_t i = 2;
    const int32_t A = 2 * kCellLayout[i].TextMargin + 4 * grid->LineHeights[i] + 3 * kCellLayout[i].LineSpacing;
    return shot->Canvas()->Pixel((r.Left + r.Right) / 2, (r.Top + r.Bottom - A) / 2);
  }
  fs::path dir, xdg;
  std::unique_ptr<ui::TBitmap> shot;
  std::unique_ptr<TIdCards> cards_;
  std::unique_ptr<TLogs> logs_;
  std::string oldXdg_;
  bool hadXdg_ = false;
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
