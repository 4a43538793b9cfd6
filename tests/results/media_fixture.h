// A results grid over real media files the test makes (ffmpeg, ImageMagick, exiftool), with the
// program's identity cards, a verbose log and a desktop thumbnail cache of its own.
#pragma once
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "foundation/Logs.h"
#include "media/BitmapFiles.h"
#include "media/IdCards.h"
#include "media/records/BitmapEx.h"
#include "platform/messages.h"
#include "platform/process.h"
#include "platform/thumbcache.h"
#include "tests/results/grid_fixture.h"
#include "ui/Forms.h"

namespace gridtest {

namespace fs = std::filesystem;

// A w x h picture of one colour (0x00RRGGBB) with a square of `mark` in its top-left corner.
inline TBitmapEx Picture(int32_t w, int32_t h, uint32_t rgb, uint32_t mark = 0) {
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

inline bool Near(ui::TColor c, uint32_t rgb, int tol = 40) {
  // TColor is 0x00BBGGRR.
  const int r = int(c & 0xFF), g = int((c >> 8) & 0xFF), b = int((c >> 16) & 0xFF);
  return std::abs(r - int((rgb >> 16) & 0xFF)) <= tol && std::abs(g - int((rgb >> 8) & 0xFF)) <= tol &&
         std::abs(b - int(rgb & 0xFF)) <= tol;
}

inline int Shell(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

class MediaGridTest : public GridTest {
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

}  // namespace gridtest
