// Thumbnails of the results grid: real files the test makes, the worker threads, the states the
// grid goes through, the bitmaps it holds and what lands in the cells.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "media/BitmapFiles.h"
#include "media/IdCards.h"
#include "media/records/BitmapEx.h"
#include "platform/messages.h"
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
    cards_ = std::make_unique<TIdCards>(s);
    IdCards = cards_.get();
  }
  void TearDown() override {
    GridTest::TearDown();
    IdCards = nullptr;
  }
  UnicodeString U(const fs::path& p) { return platform::FromUtf8(p.string()); }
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
  fs::path dir;
  std::unique_ptr<ui::TBitmap> shot;
  std::unique_ptr<TIdCards> cards_;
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

}  // namespace
