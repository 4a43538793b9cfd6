// The item viewer over a results grid: the keys, the zoom, the picture cache, removed items,
// pictures upright in every decoder's formats as in the grid's thumbnails, damaged files, and
// pictures of the viewer full screen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "foundation/Sound.h"
#include "foundation/ThemesKeys.h"
#include "media/BitmapFiles.h"
#include "media/IdCards.h"
#include "media/MediaSettings.h"
#include "platform/thumbcache.h"
#include "results/ScanGridMenu.h"
#include "results/Viewer.h"
#include "scan/GroupItems.h"
#include "settings/RegistrySettings.h"
#include "tests/common/xvfb_rerun.h"
#include "tests/media/support/ExifFixture.h"
#include "tests/media/support/ImageFixtures.h"
#include "tests/results/media_fixture.h"

using namespace gridtest;
namespace fs = std::filesystem;

namespace {

// The lowest byte of a colour is red and the third is blue, so kBack is red 16, green 24, blue 40.
// The unequal channels would show up a swapped order in the screenshots.
constexpr ui::TColor kBack = 0x281810, kFont = 0x30D0F0;

// A test first makes a grid, then fills it, then opens the viewer over it. Groups makes its own
// grid, while OneGroup adds a row to the grid that is there. The keys go straight to the viewer's
// handlers, so no window needs the focus.
class ViewerTest : public MediaGridTest {
 protected:
  void SetUp() override {
    MediaGridTest::SetUp();
    // These settings are global and outlive the test, so the values found here are put back in
    // TearDown.
    saved_[0] = RegistrySettings.CacheNumFilesMax;
    saved_[1] = RegistrySettings.CacheBytesMax;
    saved_[2] = RegistrySettings.Resize;
    // The limits are wide enough that the small pictures of most tests are never evicted, and
    // fitting to the screen is on. Tests of other limits set them after this.
    RegistrySettings.CacheNumFilesMax = 70;
    RegistrySettings.CacheBytesMax = 200000000;
    RegistrySettings.Resize = 1;
    ThemeValues.ColorFullScreenBack = kBack;
    ThemeValues.ColorFullScreenFont = kFont;
  }
  void TearDown() override {
    // The viewer was given a plain pointer to the grid, so it goes before the base class clears
    // up.
    viewer.reset();
    RegistrySettings.CacheNumFilesMax = saved_[0];
    RegistrySettings.CacheBytesMax = saved_[1];
    RegistrySettings.Resize = saved_[2];
    MediaGridTest::TearDown();
  }
  // A grid of a similar-media search.
  void MediaGrid() {
    sCriteria c;
    // Mode 1 is one in which the grid opens the viewer; mode 0 is not, as the Escape test shows.
    c.Mode = 1;
    c.Images = c.Videos = c.Audios = 1;
    c.CalculateConstants();
    MakeGrid(c);
  }
  // Groups of the given sizes (images named after their cell, no files behind them).
  std::vector<std::vector<TScanItem*>> Groups(const std::vector<int>& sizes) {
    // Makes the grid itself, so groups added before this call would be lost. Each group arrives in
    // its own record, which keeps the rows in the order of the sizes: rows[1][2] of the result is
    // at column 3, row 2.
    MediaGrid();
    std::vector<std::vector<TScanItem*>> rows;
    for (size_t r = 0; r < sizes.size(); ++r) {
      std::vector<TScanItem*> items;
      for (int c = 0; c < sizes[r]; ++c)
        items.push_back(world->Add(1, U(dir), u"r" + IntToStr(int(r + 1)) + u"c" + IntToStr(c + 1) + u".jpg", 1000));
      rows.push_back(items);
      auto u = NewGroups(1, {world->Group(1, items)});
      grid->ApplyGroupUpdate(*u);
    }
    return rows;
  }
  // One group of the files as given.
  std::vector<TScanItem*> OneGroup(int kind, const std::vector<fs::path>& files) {
    // Needs a grid already made. It can be called again, and each call adds one more row. The
    // files need not exist: several tests pass a missing one just to give the group a second item.
    std::vector<TScanItem*> items;
    for (const fs::path& p : files) items.push_back(Item(kind, p));
    auto u = NewGroups(kind, {world->Group(kind, items)});
    grid->ApplyGroupUpdate(*u);
    return items;
  }
  // The viewer takes the column first and the row second, the reverse of PackCell and GetCellItem
  // on the grid. Swapping them still compiles.
  void Open(int col, int row) {
    viewer = std::make_unique<TfViewer>(nullptr, grid.get(), ui::TPoint{col, row});
    viewer->Show();
  }
  void Key(uint16_t key, ui::TShiftState shift = 0) {
    // The handler works on a local copy, so whatever it does to the key code stays in this call.
    uint16_t k = key;
    viewer->FormKeyDown(viewer.get(), k, shift);
  }
  void KeyUp(uint16_t key) {
    uint16_t k = key;
    viewer->FormKeyUp(viewer.get(), k, 0);
  }
  std::unique_ptr<TfViewer> viewer;

 private:
  int32_t saved_[3] = {};
};

std::string Utf8(const UnicodeString& s) { return platform::ToUtf8(s); }

// ---- keys

TEST_F(ViewerTest, KeysMoveThroughItemsAndGroupsAndShowTheEdgeBars) {
  Groups({5, 3, 4});
  Open(2, 1);
  // The caption reads column and items in this group, then row and groups in the grid.
  EXPECT_EQ(Utf8(viewer->lCell->Caption()), "(2/5, 1/3)");
  ui::TScrollBox* box = viewer->sbPicture;
  const int bw = box->Width(), bh = box->Height();
  // The box must be much wider than the 4 pixels of a bar, or the left and right bars could not be
  // told apart.
  ASSERT_GT(bw, 100);
  struct Row {
    const char* name;
    ui::TPoint from;
    uint16_t key;
    ui::TShiftState shift;
    // Up and down keep the column if the new group has it and otherwise go to column 1: from
    // column 5 into a group of three gives 1, from column 2 gives 2. The page keys go to the first
    // item of the first or last group, Home and End to the ends of the current group.
    ui::TPoint to;
    // Bars are 4 pixels thick at the left, right and top edges and 2 at the bottom. They appear
    // only when a move has nowhere to go, not when the cell changes or Ctrl makes the key scroll.
    ui::TRect bar;  // empty: no edge bar
  } rows[] = {
      {"left on a group's first item", {1, 1}, ui::VK_LEFT, 0, {1, 1}, ui::Bounds(0, 0, 4, bh)},
      {"left", {3, 1}, ui::VK_LEFT, 0, {2, 1}, {}},
      {"right on a group's last item", {5, 1}, ui::VK_RIGHT, 0, {5, 1}, ui::Bounds(bw - 4, 0, 4, bh)},
      {"right", {4, 1}, ui::VK_RIGHT, 0, {5, 1}, {}},
      {"up from the first group", {3, 1}, ui::VK_UP, 0, {3, 1}, ui::Bounds(0, 0, bw, 4)},
      {"down from the last group", {2, 3}, ui::VK_DOWN, 0, {2, 3}, ui::Bounds(0, bh - 2, bw, 2)},
      {"down from column 5 into a group of three", {5, 1}, ui::VK_DOWN, 0, {1, 2}, {}},
      {"down within the columns", {2, 1}, ui::VK_DOWN, 0, {2, 2}, {}},
      {"down into a longer group", {3, 2}, ui::VK_DOWN, 0, {3, 3}, {}},
      {"up from column 4 into a group of three", {4, 3}, ui::VK_UP, 0, {1, 2}, {}},
      {"up within the columns", {3, 3}, ui::VK_UP, 0, {3, 2}, {}},
      {"page up", {3, 3}, ui::VK_PRIOR, 0, {1, 1}, {}},
      {"page down", {3, 1}, ui::VK_NEXT, 0, {1, 3}, {}},
      {"home", {3, 2}, ui::VK_HOME, 0, {1, 2}, {}},
      {"end", {1, 3}, ui::VK_END, 0, {4, 3}, {}},
      {"ctrl+left scrolls, the cell stays", {3, 1}, ui::VK_LEFT, ui::ssCtrl, {3, 1}, {}},
      {"ctrl+down scrolls, the cell stays", {3, 1}, ui::VK_DOWN, ui::ssCtrl, {3, 1}, {}},
      {"another key", {3, 1}, 'Q', 0, {3, 1}, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Every case starts from a cell of its own, so the order of the table has no effect.
    viewer->ShowCell(r.from.X, r.from.Y);
    Key(r.key, r.shift);
    EXPECT_EQ(viewer->Cell().X, r.to.X);
    EXPECT_EQ(viewer->Cell().Y, r.to.Y);
    // A rectangle left as {} has width 0, which stands for no bar.
    const bool bar = r.bar.Width() > 0;
    EXPECT_EQ(viewer->sNoMoreImage->Visible(), bar);
    if (bar) {
      EXPECT_EQ(viewer->sNoMoreImage->BoundsRect(), r.bar);
      EXPECT_EQ(viewer->sNoMoreImage->Brush()->Color(), kFont);
    }
    // Releasing any key hides the bar.
    KeyUp(r.key);
    EXPECT_FALSE(viewer->sNoMoreImage->Visible());
  }
  viewer->ShowCell(3, 2);
  EXPECT_EQ(Utf8(viewer->lCell->Caption()), "(3/3, 2/3)");
}

TEST_F(ViewerTest, OneGroupRowsPastTheGroupsAndEmptyCells) {
  Groups({2});
  Open(2, 1);
  // With a single group the page key still moves within it, from column 2 to column 1.
  Key(ui::VK_NEXT);
  EXPECT_EQ(viewer->Cell().X, 1);
  EXPECT_EQ(viewer->Cell().Y, 1);
  Key(ui::VK_DOWN);
  EXPECT_TRUE(viewer->sNoMoreImage->Visible()) << "the bottom bar";
  // A row past the groups is ignored.
  viewer->ShowCell(1, 5);
  // The call is dropped as a whole: row 1 stays and its item is still the current one.
  EXPECT_EQ(viewer->Cell().Y, 1);
  EXPECT_NE(viewer->CurrentItem(), nullptr);
  // A cell without an item: empty details, no picture, no item.
  viewer->ShowCell(7, 1);
  EXPECT_EQ(viewer->CurrentItem(), nullptr);
  EXPECT_EQ(viewer->imPicture->Picture()->Graphic(), nullptr);
  EXPECT_TRUE(viewer->lPathFilename->Caption().empty());
  EXPECT_TRUE(viewer->lSize->Caption().empty());
  // Unlike a row past the end, a column past the end is taken. The viewer goes to cell 7 and
  // reports an item count of 0, although the group has two.
  EXPECT_EQ(Utf8(viewer->lCell->Caption()), "(7/0, 1/1)");
}

TEST_F(ViewerTest, EscapeAndSpaceCloseAndTheGridOpensItOnlyInMediaModes) {
  for (int mode : {1, 0}) {
    SCOPED_TRACE(mode);
    sCriteria c;
    c.Mode = mode;
    c.Images = 1;
    c.CalculateConstants();
    MakeGrid(c);
    TScanItem* a = world->Add(1, U(dir), u"a.jpg", 10);
    TScanItem* b = world->Add(1, U(dir), u"b.jpg", 10);
    auto u = NewGroups(1, {world->Group(1, {a, b})});
    grid->ApplyGroupUpdate(*u);
    // Column 2 of row 1, which is the second item. The viewer must open on this cell and not on
    // the first one.
    grid->MouseCell = {2, 1};
    int shown = 0;
    for (uint16_t closeKey : {uint16_t(ui::VK_ESCAPE), uint16_t(ui::VK_SPACE)}) {
      // This runs while the viewer is open as a modal window. The closing key has to be sent from
      // here, because RunItemAction returns only after the viewer has closed.
      ui::Application->OnModalShown = [&](ui::TForm* f) {
        ++shown;
        auto* v = dynamic_cast<TfViewer*>(f);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->CurrentItem(), b) << "the mouse cell";
        EXPECT_TRUE(v->FullScreen());
        EXPECT_EQ(v->FormStyle(), ui::fsStayOnTop);
        uint16_t k = closeKey;
        v->FormKeyDown(v, k, 0);
      };
      grid->RunItemAction(eItemAction::Viewer);
    }
    // The callback refers to locals of this loop and the application object lives on, so it is
    // taken away before they go.
    ui::Application->OnModalShown = nullptr;
    // Mode 1 opens the viewer once for each of the two closing keys. In mode 0 the action does
    // nothing and the callback never runs.
    EXPECT_EQ(shown, mode == 0 ? 0 : 2);
    // The grid is as before.
    EXPECT_EQ(grid->GetCellItem(1, 2), b);
    EXPECT_TRUE(grid->Selection.empty());
  }
}

TEST_F(ViewerTest, PlayKeyHandsOnlyAudioItemsToTheGridsPlayer) {
  MediaGrid();
  const fs::path tone = dir / "tone.mp3";
  ASSERT_EQ(Shell("ffmpeg -nostdin -y -f lavfi -i sine=d=1 " + tone.string()), 0);
  // The second file is never made. Only the first song is played, and the other just completes the
  // group.
  std::vector<TScanItem*> songs = OneGroup(3, {tone, dir / "tone2.mp3"});
  std::vector<TScanItem*> photos = OneGroup(1, {Jpeg("photo.jpg", 64, 48, 0x3060C0), dir / "photo2.jpg"});
  Open(1, CellRow(grid->FindItemCell(photos[0])));
  Key('P');
  // On a photo the key must leave no trace: no wave file and no message from the player. This
  // comes before the song is tried, since that try writes the message.
  EXPECT_FALSE(fs::exists(platform::ToUtf8(TScanDrawGrid::PlayerWavePath(*photos[0]))));
  EXPECT_EQ(LogText().find("Internal Player failed!!"), std::string::npos);
  // Headless, the player writes the item's wave and says it cannot play it.
  viewer->ShowCell(1, CellRow(grid->FindItemCell(songs[0])));
  Key('P');
  EXPECT_TRUE(fs::exists(platform::ToUtf8(TScanDrawGrid::PlayerWavePath(*songs[0]))));
  EXPECT_NE(LogText().find("Internal Player failed!!"), std::string::npos);
  EXPECT_TRUE(viewer->Visible());

  // With a player: P plays, a second P stops; Esc first stops the sound, then closes.
  struct TPlayer : ISoundPlayer {
    int32_t Play(const UnicodeString&, const UnicodeString& id) override {
      ++plays, playing = true, id_ = id;
      return 0;
    }
    void Stop() override { ++stops, playing = false; }
    bool IsPlaying() override { return playing; }
    UnicodeString SoundId() override { return id_; }
    int plays = 0, stops = 0;
    bool playing = false;
    UnicodeString id_;
  } player;
  // A global pointer to a local object. It is cleared at the end, and the checks in between are
  // EXPECTs, so a failed one cannot leave the test early with the pointer still set.
  SoundPlayerOverride = &player;
  Key('P');
  EXPECT_EQ(player.plays, 1);
  Key('P');
  EXPECT_EQ(player.stops, 1);
  Key('P');
  Key(ui::VK_ESCAPE);
  // The first stop came from the second P, this one from Esc. Nothing plays any more, so the next
  // Esc finds no sound to stop and closes the viewer.
  EXPECT_EQ(player.stops, 2);
  EXPECT_TRUE(viewer->Visible()) << "the first Esc only stops the sound";
  Key(ui::VK_ESCAPE);
  EXPECT_FALSE(viewer->Visible());
  SoundPlayerOverride = nullptr;
}

// ---- zoom

TEST_F(ViewerTest, ZoomStepsFactorsAndRecentring) {
  MediaGrid();
  OneGroup(1, {Jpeg("zoom.jpg", 400, 300, 0x3060C0), Jpeg("zoom2.jpg", 40, 30, 0x3060C0)});
  Open(1, 1);
  ui::TScrollBox* box = viewer->sbPicture;
  const int bw = box->Width(), bh = box->Height();
  // The picture has to fit the box at step 1, or it would be scaled down and the sizes below would
  // not hold.
  ASSERT_GE(bw, 400);
  ASSERT_GE(bh, 300);
  // Step 1: the picture fits and keeps its size, centred.
  EXPECT_EQ(viewer->imPicture->BoundsRect(), ui::Bounds((bw - 400) / 2, (bh - 300) / 2, 400, 300));
  EXPECT_FALSE(box->HorzScrollBar()->IsScrollBarVisible());
  // A wheel turn down at step 1 does nothing.
  EXPECT_TRUE(box->DoMouseWheel(0, -120, {5, 5}));
  EXPECT_EQ(viewer->ZoomStep(), 1);
  struct Row {
    // Each press adds 0.25 to a factor that starts at 1. Six presses give step 7 and 2.5, thirteen
    // more give step 20 and 5.75, and the last three change nothing because step 20 is the
    // highest. The presses add up from one row to the next.
    int presses;
    float factor;
  } rows[] = {{6, 2.5f}, {13, 5.75f}, {3, 5.75f}};
  for (const Row& r : rows) {
    for (int k = 0; k < r.presses; ++k) Key(ui::VK_ADD);
    EXPECT_FLOAT_EQ(viewer->ZoomFactor(), r.factor);
    // Within the enlarged box the picture keeps its proportions: the picture times the factor.
    const int w = int(400 * r.factor), h = int(300 * r.factor);
    // At 2.5 the picture measures 1000 by 750, at 5.75 it measures 2300 by 1725.
    EXPECT_EQ(viewer->imPicture->Width(), w);
    EXPECT_EQ(viewer->imPicture->Height(), h);
    EXPECT_EQ(box->HorzScrollBar()->Range(), w);
    EXPECT_EQ(box->VertScrollBar()->Range(), h);
    EXPECT_EQ(box->HorzScrollBar()->IsScrollBarVisible(), w > bw);
    EXPECT_EQ(box->VertScrollBar()->IsScrollBarVisible(), h > bh);
    // Half of what does not fit lies on each side, so the middle of the picture stays in the
    // middle of the box. A picture smaller than the box gives 0.
    EXPECT_EQ(box->HorzScrollBar()->Position(), std::max(0, (w - bw) / 2));
    EXPECT_EQ(box->VertScrollBar()->Position(), std::max(0, (h - bh) / 2));
  }
  EXPECT_EQ(viewer->ZoomStep(), 20);
  // Ctrl and the arrows scroll by the increment.
  const int x = box->HorzScrollBar()->Position(), y = box->VertScrollBar()->Position();
  Key(ui::VK_RIGHT, ui::ssCtrl);
  Key(ui::VK_UP, ui::ssCtrl);
  EXPECT_EQ(box->HorzScrollBar()->Position(), x + 20);
  EXPECT_EQ(box->VertScrollBar()->Position(), y - 20);
  // Keypad minus and the wheel step back; the main keyboard's plus returns to step 1.
  Key(ui::VK_SUBTRACT);
  EXPECT_FLOAT_EQ(viewer->ZoomFactor(), 5.5f);
  // The wheel moves one step per 120 units, down for smaller and up for larger, as the keypad's
  // minus and plus do.
  EXPECT_TRUE(box->DoMouseWheel(0, -120, {5, 5}));
  EXPECT_FLOAT_EQ(viewer->ZoomFactor(), 5.25f);
  EXPECT_TRUE(box->DoMouseWheel(0, 120, {5, 5}));
  EXPECT_FLOAT_EQ(viewer->ZoomFactor(), 5.5f);
  Key(ui::VK_OEM_PLUS);
  EXPECT_EQ(viewer->ZoomStep(), 1);
  EXPECT_EQ(viewer->imPicture->BoundsRect(), ui::Bounds((bw - 400) / 2, (bh - 300) / 2, 400, 300));
  EXPECT_FALSE(box->HorzScrollBar()->IsScrollBarVisible());
  EXPECT_EQ(box->HorzScrollBar()->Position(), 0);
  // The zoom stays for the next item.
  Key(ui::VK_ADD);
  Key(ui::VK_RIGHT);
  // One press gives 1.25, so the second picture is 50 wide instead of 40: the step was kept, not
  // the size.
  EXPECT_EQ(viewer->imPicture->Width(), int(40 * 1.25f));
}

TEST_F(ViewerTest, PicturesLargerThanTheScreenAreFittedBeforeTheyAreCached) {
  MediaGrid();
  const int sw = ui::Screen->Width(), sh = ui::Screen->Height();
  std::vector<TScanItem*> items = OneGroup(1, {Jpeg("wide.jpg", sw * 2, sh, 0x3060C0), Jpeg("tall.jpg", sw, sh * 3, 0x3060C0)});
  Open(1, 1);
  // Opening the viewer on the first cell has already decoded that picture and put it in the cache.
  ASSERT_TRUE(viewer->Cached(items[0]));
  const TBitmapEx* wide = viewer->LoadImageW(items[0]);
  ASSERT_NE(wide, nullptr);
  // Twice the screen's width is the tighter limit, so both sides are halved. For the tall picture
  // it is three times the height, so both sides are divided by three.
  EXPECT_EQ(wide->Width(), sw);
  EXPECT_EQ(wide->Height(), sh / 2);
  const TBitmapEx* tall = viewer->LoadImageW(items[1]);
  ASSERT_NE(tall, nullptr);
  EXPECT_EQ(tall->Width(), sw / 3);
  EXPECT_EQ(tall->Height(), sh);
  // Resize off: as decoded.
  RegistrySettings.Resize = 0;
  const TBitmapEx* full = viewer->LoadImageW(items[0]);
  // The cache still holds this picture at the fitted size. Getting the full width shows that
  // LoadImageW decodes by the current setting.
  EXPECT_EQ(full->Width(), sw * 2);
}

TEST_F(ViewerTest, LargePicturesDecodedAtAReducedScaleStayUprightAndFitted) {
  MediaGrid();
  const int sw = ui::Screen->Width(), sh = ui::Screen->Height();
  // Four times the screen, stored turned for orientation 6 (the marker ends top-left upright).
  TBitmapEx upright = Picture(sw * 4, sh * 4, 0x2050A0, 0xD02020);
  // Turning the pixels and setting the tag must cancel out: a decoder that follows orientation 6
  // brings the marker back to the top left.
  const TBitmapEx stored = upright.Rotate(90);
  const fs::path jpeg = dir / "big.jpg";
  ASSERT_EQ(SaveBitmapToJpeg(stored, U(jpeg), 90), 0u);
  Exif(jpeg, "-Orientation#=6");
  // A RAW whose preview is the upright picture.
  const fs::path previewFile = dir / "preview.jpg";
  ASSERT_EQ(SaveBitmapToJpeg(upright, U(previewFile), 90), 0u);
  const std::string preview = ztest::ReadFileBytes(previewFile);
  fixtures::ExifSpec e;
  // The spec only points to the string, which therefore has to live until BuildExif has run.
  e.Preview = &preview;
  e.Width = sw * 4;
  e.Height = sh * 4;
  const fs::path raw = dir / "big.dng";
  std::ofstream(raw, std::ios::binary) << fixtures::BuildExif(e);
  std::vector<TScanItem*> items = OneGroup(1, {jpeg, raw});
  Open(1, 1);
  for (TScanItem* i : items) {
    SCOPED_TRACE(Utf8(*i->Name));
    const TBitmapEx* b = viewer->LoadImageW(i);
    ASSERT_NE(b, nullptr);
    // The upright picture has the screen's proportions, so it fills the screen exactly. If the fit
    // were worked out before the turn, width and height would come out different.
    EXPECT_EQ(b->Width(), sw);
    EXPECT_EQ(b->Height(), sh);
    // Corner 0 is the top left.
    EXPECT_EQ(imgtest::MarkerCorner(*b), 0);
  }
}

// ---- the cache

TEST_F(ViewerTest, CacheEvictsTheLowestAddressByCountAndByPixels) {
  struct Row {
    const char* name;
    // A picture of 100 by 100 has 10000 pixels and counts 3 bytes for each, so 30000. Under a
    // limit of 75000, three pictures get in because only 60000 are held before the third. Before
    // the fourth 90000 are held, so one goes. Under 90003 the same 90000 still pass.
    int32_t maxFiles, maxBytes;
    int shown;
    int evicted;  // entries the rule removes by the last one shown
  } rows[] = {
      {"by count: the fourth of three", 3, 200000000, 4, 1},
      {"by pixels: two and a half pictures", 70, 3 * 25000, 4, 1},
      {"by pixels: the first three fit under the limit", 70, 3 * 30001, 4, 0},
      // 2^32 - 1 bytes read as unsigned: nothing is evicted by pixels.
      {"the largest byte limit", 70, -1, 4, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The limits are set before this row's grid and viewer are made, and each row has a viewer
    // with an empty cache.
    RegistrySettings.CacheNumFilesMax = r.maxFiles;
    RegistrySettings.CacheBytesMax = r.maxBytes;
    MediaGrid();
    std::vector<fs::path> files;
    for (int k = 0; k < r.shown; ++k) files.push_back(Jpeg("c" + std::to_string(k) + ".jpg", 100, 100, 0x3060C0));
    std::vector<TScanItem*> items = OneGroup(1, files);
    Open(1, 1);
    // Opening has shown column 1, so the rest start at 2. Each picture is shown once and in order.
    for (int k = 2; k <= r.shown; ++k) viewer->ShowCell(k, 1);
    // Before the last one went in, the lowest addresses of the earlier ones went out.
    std::vector<TScanItem*> earlier(items.begin(), items.end() - 1);
    // Which picture goes depends on the address of its item, not on when it was shown. The
    // addresses differ between runs, so the expected victim is found by sorting. The last item is
    // left out because room is made before it enters the cache.
    std::sort(earlier.begin(), earlier.end());
    std::set<TScanItem*> expected(items.begin(), items.end());
    for (int e = 0; e < r.evicted; ++e) expected.erase(earlier[size_t(e)]);
    for (TScanItem* i : items) EXPECT_EQ(viewer->Cached(i), expected.count(i) == 1) << Utf8(*i->Name);
    EXPECT_EQ(viewer->CacheCount(), expected.size());
    // The count of pixels must fall with each eviction as well as rise with each picture.
    EXPECT_EQ(viewer->CachePixels(), 10000u * expected.size());
    // This viewer points to the current grid, which the next round replaces, so it is closed
    // first.
    viewer.reset();
  }
}

TEST_F(ViewerTest, RevisitsShowTheCachedPicture) {
  MediaGrid();
  std::vector<TScanItem*> items = OneGroup(1, {Jpeg("keep.jpg", 120, 90, 0xD02020), Jpeg("next.jpg", 120, 90, 0x20D020)});
  Open(1, 1);
  // With the file gone, the second visit can show the picture only from the cache. A fresh decode
  // would fail and bring up a default picture, whose width is 256 and not 120.
  fs::remove(dir / "keep.jpg");
  Key(ui::VK_RIGHT);
  Key(ui::VK_LEFT);
  EXPECT_EQ(viewer->DefaultPictureShown(), -1) << "decoded before the file went";
  EXPECT_EQ(viewer->imPicture->Picture()->Width(), 120);
}

// ---- removed items

TEST_F(ViewerTest, RemovedItemsShowTheirTextAndNoPicture) {
  MediaGrid();
  std::vector<TScanItem*> items = OneGroup(1, {Jpeg("gone.jpg", 120, 90, 0xD02020), Jpeg("moved.jpg", 120, 90, 0xD02020),
                                               Jpeg("two.jpg", 120, 90, 0xD02020), Jpeg("fine.jpg", 120, 90, 0xD02020)});
  // All four files exist and can be decoded, so only the status can keep a picture from showing.
  // Status 3 and 4 have a text of their own, while status 2 shows neither text nor picture.
  items[0]->View->Status = 3;
  items[1]->View->Status = 4;
  items[2]->View->Status = 2;
  Open(1, 1);
  struct Row {
    int column;
    const char* message;
    bool picture;
  } rows[] = {{1, "Duplicate deleted ", false}, {2, "Duplicate moved", false}, {3, "", false}, {4, "", true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.column);
    viewer->ShowCell(r.column, 1);
    EXPECT_EQ(Utf8(viewer->lMessage->Caption()), r.message);
    EXPECT_EQ(viewer->imPicture->Picture()->Graphic() != nullptr, r.picture);
    // The details stay.
    EXPECT_EQ(viewer->lPathFilename->Caption(), items[size_t(r.column - 1)]->GetPathFilename());
    // No media size was given to these items, so the line shows zeros even for the last one, whose
    // picture is visible.
    EXPECT_EQ(Utf8(viewer->lDimensions->Caption()), "0x0");
    EXPECT_TRUE(viewer->lDimensions->Visible());
    // In the middle of the screen.
    const ui::TScrollBox* box = viewer->sbPicture;
    EXPECT_EQ(viewer->lMessage->Top(), box->Height() / 2);
    // The place depends on the label's width, so it has to be worked out after the text of this
    // item is set.
    EXPECT_EQ(viewer->lMessage->Left(), (box->Width() - viewer->lMessage->Width()) / 2);
  }
  EXPECT_EQ(viewer->lMessage->Font()->Color(), kFont);
  EXPECT_EQ(viewer->Color(), kBack);
  EXPECT_EQ(viewer->pData->Color(), kBack);
}


// ---- pictures upright, as in the grid

class ViewerPicturesTest : public ViewerTest {
 protected:
  void SetUp() override {
    ViewerTest::SetUp();
    // JPEG and WebP content through the FFmpeg decoder as well.
    TIdCardsSources s = TIdCardsSources::Defaults();
    s.GlobFiles.clear();
    s.ExtOverrides = {{u".j13", u"FT=1;FF=0x1001;Thumb=13;Viewer=13;Exif=1"},
                      {u".w13", u"FT=1;FF=0x1005;Thumb=13;Viewer=13"}};
    cards_ = std::make_unique<TIdCards>(s);
    // The global pointer does not own the table; cards_ keeps it alive.
    IdCards = cards_.get();
  }
  // The marker picture stored as a camera does for orientation o, with the tag set.
  fs::path Stored(int o, const std::string& ext) {
    const fs::path p = dir / ("o" + std::to_string(o) + "." + ext);
    const std::string vf = imgtest::MarkerFilter(640, 480) + "," + imgtest::StoreFilter(o);
    std::vector<std::string> args = {"-f", "lavfi", "-i", imgtest::MarkerSource(640, 480), "-vf", vf, "-frames:v", "1"};
    // Lossless, so the marker's flat colours come through the encoding unchanged.
    if (ext == "webp") args.insert(args.end(), {"-c:v", "libwebp", "-lossless", "1"});
    args.push_back(p.string());
    imgtest::RunAll({imgtest::FfmpegArgs(args)});
    Exif(p, "-Orientation#=" + std::to_string(o));
    return p;
  }
  // A TIFF-based RAW whose only picture is the stored marker as its preview.
  fs::path Raw(int o) {
    const std::string preview = ztest::ReadFileBytes(Stored(o, "jpg"));
    fixtures::ExifSpec e;
    e.Orientation = o;
    e.Preview = &preview;
    // Orientations 5 to 8 swap the sides. A picture of 640 by 480 is stored as 480 by 640 for
    // orientation 6, and the RAW's header gives the stored size.
    e.Width = o <= 4 ? 640 : 480;
    e.Height = o <= 4 ? 480 : 640;
    const fs::path p = dir / ("raw" + std::to_string(o) + ".dng");
    std::ofstream(p, std::ios::binary) << fixtures::BuildExif(e);
    return p;
  }
  fs::path CopyAs(const fs::path& from, const std::string& name) {
    const fs::path p = dir / name;
    fs::copy_file(from, p, fs::copy_options::overwrite_existing);
    return p;
  }
};

// The marker's corner is checked in two places for each file: in the thumbnail the grid wrote and
// in the picture the viewer loads. Both must be upright, whichever decoder made them.
TEST_F(ViewerPicturesTest, MarkerTopLeftInEveryDecodersFormatsAsInTheGridsThumbnail) {
  host->CellSize = 2;
  MediaGrid();
  // Large enough for all six rows, whose thumbnails are waited for below.
  form->SetBounds(0, 0, 1400, 1700);
  // The orientations without mirroring: upright, upside down and the two quarter turns.
  const int orientations[] = {1, 3, 6, 8};
  struct Format {
    const char* name;
    uint8_t decoder;
    // The rows for FFmpeg copy files that the JPEG and WebP rows have made under fixed names, so
    // they must stay behind them in the table.
    std::function<fs::path(int)> make;
  } formats[] = {
      {"JPEG", CODEC_IMAGING, [&](int o) { return Stored(o, "jpg"); }},
      {"PNG with EXIF", CODEC_IMAGING, [&](int o) { return Stored(o, "png"); }},
      {"WebP with EXIF", CODEC_IMAGING, [&](int o) { return Stored(o, "webp"); }},
      {"TIFF with an embedded preview", CODEC_EXIF, [&](int o) { return Raw(o); }},
      {"JPEG through FFmpeg", CODEC_FFMPEG,
       [&](int o) { return CopyAs(dir / ("o" + std::to_string(o) + ".jpg"), "f" + std::to_string(o) + ".j13"); }},
      {"WebP through FFmpeg", CODEC_FFMPEG,
       [&](int o) { return CopyAs(dir / ("o" + std::to_string(o) + ".webp"), "f" + std::to_string(o) + ".w13"); }},
  };
  std::vector<std::vector<TScanItem*>> rows;
  std::vector<TScanItem*> all;
  for (const Format& f : formats) {
    std::vector<fs::path> files;
    for (int o : orientations) files.push_back(f.make(o));
    rows.push_back(OneGroup(1, files));
    for (TScanItem* i : rows.back()) {
      ASSERT_NE(i->Card, nullptr);
      // Makes sure the row tests the decoder it is named after. With a wrong card the pictures
      // could still be upright and hide the mistake.
      EXPECT_EQ(i->Card->eCodecViewer, f.decoder) << f.name;
      all.push_back(i);
    }
  }
  form->Show();
  ASSERT_TRUE(Settle(all));
  Open(1, 1);
  for (size_t r = 0; r < rows.size(); ++r)
    for (size_t k = 0; k < rows[r].size(); ++k) {
      TScanItem* item = rows[r][k];
      SCOPED_TRACE(std::string(formats[r].name) + ", orientation " + std::to_string(orientations[k]));
      TBitmapEx thumb;
      ASSERT_TRUE(LoadJpegFile(thumb, item->GetThumbnailPath(), false));
      EXPECT_EQ(imgtest::MarkerCorner(thumb), 0) << "the grid's thumbnail";
      viewer->ShowCell(int(k + 1), int(r + 1));
      EXPECT_EQ(viewer->DefaultPictureShown(), -1);
      const TBitmapEx* shown = viewer->LoadImageW(item);
      ASSERT_NE(shown, nullptr);
      EXPECT_EQ(imgtest::MarkerCorner(*shown), 0) << "the viewer";
      // The corner alone is not enough: a picture mirrored along its diagonal keeps the marker at
      // the top left but swaps its sides.
      EXPECT_EQ(shown->Width() > shown->Height(), thumb.Width() > thumb.Height());
    }
}

TEST_F(ViewerPicturesTest, VideosShowTheirThumbnailAndAudioItsCover) {
  MediaGrid();
  const fs::path video = Video("clip.mp4", "blue");
  const fs::path cover = Jpeg("cover.jpg", 300, 300, 0x2020D0, 0xD02020);
  const fs::path song = dir / "covered.mp3";
  // The picture is attached as a cover and not as a video track, and the song keeps its one second
  // of sound.
  ASSERT_EQ(Shell("ffmpeg -nostdin -y -f lavfi -i sine=d=1 -i " + cover.string() +
                  " -map 0 -map 1 -c:v mjpeg -disposition:v attached_pic -id3v2_version 3 " + song.string()),
            0);
  std::vector<TScanItem*> videos = OneGroup(2, {video, Video("clip2.mkv", "blue")});
  // The second file is a JPEG under a song's name. It only fills up the group and is never shown.
  std::vector<TScanItem*> songs = OneGroup(3, {song, Jpeg("other.mp3", 10, 10, 0)});
  // Must hold before the viewer opens, or the check after it would prove nothing about who wrote
  // the file.
  ASSERT_FALSE(videos[0]->HasCachedThumbnail());
  Open(1, CellRow(grid->FindItemCell(videos[0])));
  // The video's thumbnail file is written on the way.
  EXPECT_TRUE(videos[0]->HasCachedThumbnail());
  EXPECT_EQ(viewer->DefaultPictureShown(), -1);
  const TBitmapEx* frame = viewer->LoadImageW(videos[0]);
  ASSERT_NE(frame, nullptr);
  // Pixels are stored blue, green, red, so index 0 is blue. The point lies a little off the
  // centre.
  const uint8_t* px = frame->Pixel(frame->Width() / 2 + 5, frame->Height() / 2 + 5);
  EXPECT_GT(px[0], 150) << "blue";
  EXPECT_TRUE(viewer->lDimensions->Visible());
  viewer->ShowCell(1, CellRow(grid->FindItemCell(songs[0])));
  EXPECT_EQ(viewer->DefaultPictureShown(), -1);
  EXPECT_FALSE(viewer->lDimensions->Visible()) << "no dimensions for audio";
  const TBitmapEx* c = viewer->LoadImageW(songs[0]);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->Width(), 300);
  EXPECT_EQ(imgtest::MarkerCorner(*c), 0) << "the cover as decoded, not flipped";
}

TEST_F(ViewerPicturesTest, AudioWithoutCoverShowsTheDesktopsThumbnailUnflipped) {
  MediaGrid();
  const fs::path bare = dir / "bare.mp3";
  ASSERT_EQ(Shell("ffmpeg -nostdin -y -f lavfi -i sine=d=1 -id3v2_version 3 -metadata title=x " + bare.string()), 0);
  // The desktop's thumbnail: red above, blue below (rows top-down, as thumbnailers write them).
  PutCachePng(bare, "large", 160, 120, "#2020D0", true);
  const std::string uri = platform::ThumbnailUri(U(bare));
  std::string md5;
  ASSERT_EQ(platform::RunProcessOutput(
                {"python3", "-c", "import sys,hashlib;print(hashlib.md5(sys.argv[1].encode()).hexdigest())", uri}, md5),
            0);
  // The desktop's cache names a thumbnail after the MD5 of the file's URI. The cut to 32
  // characters drops the line end that print adds.
  const fs::path png = xdg / "thumbnails" / "large" / (md5.substr(0, 32) + ".png");
  // Paints the upper 30 of 120 rows red over the blue. Two colours are needed because a picture of
  // one colour looks the same when flipped.
  ASSERT_EQ(Shell("mogrify -fill '#D02020' -draw 'rectangle 0,0 159,29' " + png.string()), 0);
  // The rewrite dropped the texts that tie the picture to the file: put them back before the pixels.
  struct stat st{};
  ASSERT_EQ(::stat(bare.c_str(), &st), 0);
  std::string out;
  // The texts go in at byte 33, right behind the signature of 8 bytes and the header chunk of 25.
  // Each chunk is a length, a type, the data and a checksum over type and data. The time must be
  // the song's own, or the thumbnail counts as out of date.
  ASSERT_EQ(platform::RunProcessOutput(
                {"python3", "-c",
                 "import sys,struct,zlib\n"
                 "p,u,m=sys.argv[1:4];d=open(p,'rb').read()\n"
                 "def c(t,b):return struct.pack('>I',len(b))+t+b+struct.pack('>I',zlib.crc32(t+b)&0xffffffff)\n"
                 "t=c(b'tEXt',b'Thumb::URI\\0'+u.encode())+c(b'tEXt',b'Thumb::MTime\\0'+m.encode())\n"
                 "open(p,'wb').write(d[:33]+t+d[33:])\n",
                 png.string(), uri, std::to_string((long long)st.st_mtime)},
                out),
            0);
  std::vector<TScanItem*> songs = OneGroup(3, {bare, dir / "other.mp3"});
  Open(1, 1);
  EXPECT_EQ(viewer->DefaultPictureShown(), -1);
  const TBitmapEx* b = viewer->LoadImageW(songs[0]);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->Width(), 160);
  // Row 5 lies inside the red band and row 110 well below it. Index 2 is red and index 0 blue.
  const uint8_t* top = b->Pixel(80, 5);
  const uint8_t* bottom = b->Pixel(80, 110);
  EXPECT_GT(top[2], 150) << "red stays on top";
  EXPECT_GT(bottom[0], 150) << "blue below";
}

TEST_F(ViewerPicturesTest, DamagedFilesShowTheFamilysDefaultPictureAndTheViewerGoesOn) {
  MediaGrid();
  const fs::path good = Jpeg("good.jpg", 200, 150, 0xD02020);
  struct Row {
    const char* name;
    int kind;
    // The files are made when the loop below calls this, not when the table is built. The
    // truncated case reads the good picture, which therefore exists first.
    std::function<fs::path()> make;
    int expected;  // the default picture's index: 0 image, 1 video, 2 audio
  } rows[] = {
      {"damaged JPEG", 1,
       [&] {
         const fs::path p = dir / "damaged.jpg";
         // The first bytes are those of a JPEG, so a look at the start of the file does not give
         // the damage away.
         std::ofstream(p, std::ios::binary) << std::string("\xFF\xD8\xFF\xE0 not really", 16) << std::string(3000, 'x');
         return p;
       },
       0},
      {"truncated JPEG", 1,
       [&] {
         const std::string bytes = ztest::ReadFileBytes(good);
         const fs::path p = dir / "truncated.jpg";
         // The start is a real JPEG header, but the data ends after 300 bytes.
         std::ofstream(p, std::ios::binary) << bytes.substr(0, 300);
         return p;
       },
       0},
      {"fake extension", 1,
       [&] {
         const fs::path p = dir / "notes.png";
         std::ofstream(p) << "Shopping list\n- apples\n";
         return p;
       },
       0},
      {"100000 x 100000 header", 1,
       [&] {
         const fs::path p = dir / "huge.png";
         // The checksums are right, so the header itself is valid. At 3 bytes a pixel the picture
         // would need 30 GB, while its data holds 64 bytes.
         EXPECT_EQ(Shell("python3 -c \"import struct,zlib,sys\n"
                         "def c(t,b):return struct.pack('>I',len(b))+t+b+struct.pack('>I',zlib.crc32(t+b)&0xffffffff)\n"
                         "d=b'\\x89PNG\\r\\n\\x1a\\n'+c(b'IHDR',struct.pack('>IIBBBBB',100000,100000,8,2,0,0,0))"
                         "+c(b'IDAT',zlib.compress(b'\\0'*64))+c(b'IEND',b'')\n"
                         "open(sys.argv[1],'wb').write(d)\" " +
                         p.string()),
                   0);
         return p;
       },
       0},
      {"zero size", 1,
       [&] {
         const fs::path p = dir / "empty.jpg";
         std::ofstream(p).flush();
         return p;
       },
       0},
      {"RAW without preview", 1,
       [&] {
         // A spec left at its defaults has no preview, so there is no picture for the viewer to
         // take out.
         fixtures::ExifSpec e;
         const fs::path p = dir / "bare.dng";
         std::ofstream(p, std::ios::binary) << fixtures::BuildExif(e);
         return p;
       },
       0},
      {"damaged HEIC", 1,
       [&] {
         const fs::path p = dir / "broken.heic";
         // The length is given because the text contains zero bytes. The literal is split after
         // \x18 since the f of ftyp would otherwise be read as another hex digit. The box size
         // 0x18 is 24, the length of this first part.
         std::ofstream(p, std::ios::binary) << std::string("\0\0\0\x18" "ftypheic\0\0\0\0heicmif1", 24) << std::string(500, 'z');
         return p;
       },
       0},
      {"missing file", 1, [&] { return dir / "gone.jpg"; }, 0},
      {"audio without cover", 3,
       [&] {
         const fs::path p = dir / "bare.mp3";
         EXPECT_EQ(Shell("ffmpeg -nostdin -y -f lavfi -i sine=d=1 -id3v2_version 3 -metadata title=x " + p.string()), 0);
         return p;
       },
       2},
      {"video FFmpeg cannot open", 2,
       [&] {
         const fs::path p = dir / "noise.mp4";
         std::ofstream(p, std::ios::binary) << std::string(5000, '\x5A');
         return p;
       },
       1},
  };
  std::vector<TScanItem*> items;
  for (const Row& r : rows) {
    TScanItem* i = Item(r.kind, r.make());
    items.push_back(i);
    // Each file gets a group of its own with a partner that has no file behind it, so the viewer
    // has a column 2 to move to.
    auto u = NewGroups(r.kind, {world->Group(r.kind, {i, world->Add(r.kind, U(dir), u"x" + *i->Name, 1)})});
    grid->ApplyGroupUpdate(*u);
  }
  Open(1, 1);
  for (size_t k = 0; k < items.size(); ++k) {
    SCOPED_TRACE(rows[k].name);
    const int32_t row = CellRow(grid->FindItemCell(items[k]));
    viewer->ShowCell(1, row);
    EXPECT_EQ(viewer->CurrentItem(), items[k]);
    // The default picture follows the item's kind and not the damage: every image case gives 0,
    // the video 1 and the audio 2.
    EXPECT_EQ(viewer->DefaultPictureShown(), rows[k].expected);
    EXPECT_EQ(viewer->imPicture->Picture()->Width(), 256);
    // A default picture is not stored under the item, so it takes no room in the cache.
    EXPECT_FALSE(viewer->Cached(items[k]));
    // Still open and answering.
    EXPECT_TRUE(viewer->Visible());
    // After each failure the viewer must still take a key and move on to the next item.
    Key(ui::VK_RIGHT);
    EXPECT_EQ(viewer->Cell().X, 2);
  }
  EXPECT_NE(LogText().find("LoadFromBmp failed!"), std::string::npos);
}


// ---- pictures of the viewer full screen

class ViewerScreenTest : public ViewerTest {
 protected:
  // A photo with a marker and the details line of a real file.
  void OpenOverAPhoto() {
    MediaGrid();
    const fs::path photo = dir / "holiday.jpg";
    // The red box covers a quarter of the width and of the height, 400 by 250 of 1600 by 1000.
    imgtest::RunAll({imgtest::FfmpegArgs({"-f", "lavfi", "-i", "testsrc2=s=1600x1000", "-vf",
                                          "drawbox=x=0:y=0:w=400:h=250:color=red:t=fill", "-frames:v", "1", "-q:v", "3",
                                          photo.string()})});
    std::vector<TScanItem*> items = OneGroup(1, {photo, Jpeg("holiday copy.jpg", 800, 500, 0x3060C0)});
    // The media size is set by hand. Without it the details line would read 0x0.
    items[0]->Row.MediaWidth = 1600;
    items[0]->Row.MediaHeight = 1000;
    form->Show();
    Open(1, 1);
    ASSERT_EQ(viewer->DefaultPictureShown(), -1);
  }
  // The picture fills the box's width or height; the details line keeps the theme's colour.
  void CheckShot(const QImage& img) {
    ASSERT_EQ(img.width(), ui::Screen->Width());
    ASSERT_EQ(img.height(), ui::Screen->Height());
    const ui::TRect pic = viewer->imPicture->BoundsRect();
    // The red marker is the picture's top-left quarter.
    const QColor marker = img.pixelColor(pic.Left + pic.Width() / 16, pic.Top + pic.Height() / 16);
    // The sample lies a sixteenth into the picture, at 100 by 62 in the original's pixels and so
    // well inside the red box. The bounds are loose because JPEG and scaling shift the colours a
    // little.
    EXPECT_GT(marker.red(), 160);
    EXPECT_LT(marker.green(), 90);
    // Three pixels in from the bottom right corner is the plain background of the details line,
    // clear of its text.
    const QColor line = img.pixelColor(img.width() - 3, img.height() - 3);
    EXPECT_EQ(line.red(), int(kBack & 0xFF));
    EXPECT_EQ(line.green(), int((kBack >> 8) & 0xFF));
    EXPECT_EQ(line.blue(), int((kBack >> 16) & 0xFF));
  }
};

TEST_F(ViewerScreenTest, HeadlessRenderOverAPhoto) {
  OpenOverAPhoto();
  EXPECT_EQ(Utf8(viewer->lDimensions->Caption()), "1600x1000");
  EXPECT_EQ(Utf8(viewer->lCell->Caption()), "(1/2, 1/1)");
  const fs::path png = fs::path(ZELKORA_TEST_ARTIFACTS) / "viewer.png";
  // The folder may not exist on a fresh build, and the picture could not be written without it.
  fs::create_directories(png.parent_path());
  ASSERT_TRUE(ui::RenderToPng(viewer.get(), U(png)));
  QImage img(QString::fromStdString(png.string()));
  ASSERT_FALSE(img.isNull());
  CheckShot(img);
}

TEST_F(ViewerScreenTest, FullScreenOverAPhotoUnderXvfb) {
  const fs::path shot = fs::path(ZELKORA_TEST_ARTIFACTS) / "viewer_xvfb.png";
  // Comes before any window is made. The size named here is the one the viewer is measured against
  // below.
  ZTEST_SCREENSHOT_UNDER_XVFB(shot, "1280x800x24");
  form->SetCaption(u"Results");
  OpenOverAPhoto();
  // Gives the windows at least 0.4 s to appear, go full screen and paint before the screen is
  // grabbed.
  for (int i = 0; i < 40; ++i) {
    QApplication::processEvents();
    platform::PumpMessagesFor(10);
  }
  EXPECT_EQ(viewer->Width(), 1280);
  EXPECT_EQ(viewer->Height(), 800);
  EXPECT_TRUE(viewer->Widget()->isFullScreen());
  // The whole screen: the viewer covers the grid's window.
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  // Window 0 stands for the whole screen, so the shot would also show the grid's window wherever
  // the viewer left it uncovered.
  const QPixmap pix = screen->grabWindow(0);
  ASSERT_FALSE(pix.isNull());
  // Saved before it is checked, so the picture is there to look at when a check fails.
  ASSERT_TRUE(pix.save(QString::fromStdString(shot.string()), "PNG"));
  CheckShot(pix.toImage());
}

}  // namespace
