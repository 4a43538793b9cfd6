// The results grid as a person sees it: the test runs itself again under a virtual X server,
// replays a mixed search into a real window and takes a screenshot of it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "media/IdCards.h"
#include "platform/messages.h"
#include "platform/process.h"
#include "tests/common/grid_replay.h"
#include "tests/common/xvfb_rerun.h"
#include "results/ExifStringGrid.h"
#include "results/ScanGridFactory.h"
#include "scan/ScanTabUi.h"
#include "tests/results/grid_fixture.h"
#include "tests/results/media_fixture.h"

using namespace gridtest;
namespace fs = std::filesystem;

namespace {

// Passes once a picture of the window has been grabbed and saved. How the grid looks is not
// asserted, so a change in its drawing shows only in the PNG.
TEST_F(GridTest, ScreenshotOfAMixedSearchUnderXvfb) {
  const fs::path shot = fs::path(ZELKORA_TEST_ARTIFACTS) / "results_grid_xvfb.png";
  ZTEST_SCREENSHOT_UNDER_XVFB(shot, "1280x900x24");
  sCriteria c;
  c.Mode = 1;
  c.Images = c.Videos = c.Audios = 1;
  // Takes no arguments, so the mode and the media flags have to be filled in before it.
  c.CalculateConstants();
  host->CellSize = 2;
  host->Degree = true;
  MakeGrid(c);
  // Fits inside the 1280x900 screen asked for above, so the grab is not cut off at an edge.
  form->SetBounds(0, 0, 1200, 860);

  // Images, videos and audio; a text-preview group; removed, failed and searched items.
  static IdCard textCard;
  textCard.FT = 4;
  const fs::path texts = tmp() / "texts";
  fs::create_directories(texts);
  // The temporary stream closes at the end of the statement, so the text is on disk before any
  // item refers to it.
  std::ofstream(texts / "notes.txt") << "Shopping list\n- apples\n- pears\n\nCall back on Monday\n";
  std::ofstream(texts / "notes copy.txt") << "Shopping list\n- apples\n- pears\n\nCall back on Monday\n";
  // One row is one group. The kind goes both to the items and to their group, so the two agree.
  struct G {
    int kind;
    std::vector<const char16_t*> names;
  } groups[] = {
      {1, {u"holiday.jpg", u"holiday (1).jpg", u"holiday - copy.jpg", u"IMG_0042.JPG"}},
      {2, {u"birthday.mp4", u"birthday.mkv", u"birthday small.mp4"}},
      {3, {u"song.mp3", u"song.flac", u"Song (live).ogg", u"song.m4a", u"song copy.mp3"}},
      {1, {u"scan.png", u"scan\nwith a line break.png"}},
  };
  // Keeps the groups in table order, with the text pair last as made[4]. The states set further
  // down find their items by these indexes.
  std::vector<TGroupItems*> made;
  for (const G& g : groups) {
    std::vector<TScanItem*> items;
    int n = 0;
    for (const char16_t* name : g.names) {
      // Sizes grow with the position: 250000, 500000, 750000 and so on. The last argument is true
      // for the third name only, so the two-name group has no such item.
      TScanItem* it = world->Add(g.kind, u"/home/user/Pictures/2024", name, uint64_t(250000 * (n + 1)), n == 2);
      it->Row.InfoRetrieved = 1;
      it->Row.MediaWidth = 1920;
      it->Row.MediaHeight = 1080;
      it->Row.MediaDuration = uint32_t(187000 + 1000 * n);
      it->Row.MediaBitrate = 192000;
      items.push_back(it);
      ++n;
    }
    made.push_back(world->Group(g.kind, items));
  }
  std::vector<TScanItem*> previews;
  for (const char* n : {"notes.txt", "notes copy.txt"}) {
    TScanItem* it = world->Add(1, platform::FromUtf8(texts.string()), platform::FromUtf8(n), 80);
    // The item keeps only a pointer, which is why textCard is static: the world and the grid
    // belong to the fixture and outlive the test body.
    it->Card = &textCard;
    previews.push_back(it);
  }
  made.push_back(world->Group(1, previews));
  for (size_t k = 0; k < made.size(); ++k) {
    // Each group arrives in an update of its own, so the grid grows in five steps.
    auto u = NewGroups(made[k]->Pool->Kind, {made[k]});
    grid->ApplyGroupUpdate(*u);
  }
  made[0]->Items[1]->View->Status = 3;  // deleted
  made[1]->Items[2]->View->Status = 4;  // moved
  made[2]->Items[1]->View->Status = 1;  // failed
  made[0]->Items[2]->View->HighlightSubGroup = 1;
  made[0]->Items[3]->View->HighlightSubGroup = 1;
  // This item is highlighted as well as selected, so the picture shows both marks on one cell;
  // Items[2] has the highlight alone.
  made[0]->Items[3]->View->Selected = 1;
  made[2]->Items[3]->View->Selected = 1;
  grid->CurrentItem = made[1]->Items[0];

  form->SetCaption(u"Results");
  form->Show();
  // Qt events and platform messages are handled in turn, because work done for one can queue more
  // for the other. A single pass could grab a half-drawn window.
  for (int i = 0; i < 30; ++i) {
    QApplication::processEvents();
    platform::PumpMessagesFor(10);
  }
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  QPixmap pix = screen->grabWindow(form->Widget()->winId());
  ASSERT_FALSE(pix.isNull());
  ASSERT_TRUE(pix.save(QString::fromStdString(shot.string()), "PNG"));
}


// Thumbnails of generated photos and the information panel with its GPS row, in a real window.
class MediaScreenshot : public MediaGridTest {};

TEST_F(MediaScreenshot, ThumbnailsAndAGpsPanelUnderXvfb) {
  const fs::path shot = fs::path(ZELKORA_TEST_ARTIFACTS) / "results_thumbnails_xvfb.png";
  ZTEST_SCREENSHOT_UNDER_XVFB(shot, "1280x900x24");
  ThemeValues.ColorExifFont = 0x202020;
  ThemeValues.ColorExifFixedBack = 0xC0C0C0;
  ThemeValues.ColorExifBack = 0xF0F0F0;
  form->SetBounds(0, 0, 1200, 800);
  auto* side = new ui::TPanel(form.get());
  side->SetParent(form.get());
  side->SetAlign(ui::alLeft);
  side->SetWidth(260);
  host->CellSize = 2;
  MakeGrid();
  TScanGridFactory factory;
  TScan* search = world->Search.get();
  // Has to exist before sgExif is stored in it on the next line.
  search->TabUi = std::make_unique<sScanTabUi>();
  search->TabUi->sgExif = factory.CreateExifGrid(search, side, nullptr);
  search->TabUi->sgExif->SetTop(20);
  // Replaces the grid from MakeGrid with one built by the factory. The cast gives null if the
  // factory returns another type, which the assertion catches before the grid is used.
  grid.reset(dynamic_cast<TScanDrawGrid*>(factory.CreateResultsGrid(search, panel, nullptr)));
  ASSERT_NE(grid, nullptr);
  const uint32_t colours[] = {0xC04040, 0x40A040, 0x4060C0, 0xD0A030, 0x8040A0, 0x30A0A0};
  std::vector<TScanItem*> items;
  for (int k = 0; k < 6; ++k) {
    fs::path p = dir / ("photo" + std::to_string(k) + ".jpg");
    // Draws a gradient from the photo's colour to white with a black circle of radius 150 (centre
    // 600,400, through 600,250). The colour is six hex digits, such as C04040 for photo0, so 8
    // bytes hold it with its terminator. A missing or failing convert stops the test here.
    ASSERT_EQ(Shell("convert -size 1200x800 gradient:'#" + [&] {
                char b[8];
                std::snprintf(b, sizeof b, "%06X", colours[k]);
                return std::string(b);
              }() + "'-white -fill black -draw 'circle 600,400 600,250' " + p.string()),
              0);
    // EXIF stores latitude and longitude without a sign, so the N and E references complete the
    // position. The MapLink check at the end depends on these tags.
    Exif(p, "-Make=Canon -Model='EOS 5D' -ISO=200 -ExposureTime=1/125 -FNumber=4 -GPSLatitude=45.75 "
            "-GPSLatitudeRef=N -GPSLongitude=4.85 -GPSLongitudeRef=E");
    items.push_back(Item(1, p));
  }
  for (int g = 0; g < 3; ++g) {
    // Pairs neighbours: photos 0 and 1, then 2 and 3, then 4 and 5.
    auto u = NewGroups(1, {world->Group(1, {items[size_t(2 * g)], items[size_t(2 * g + 1)]})});
    grid->ApplyGroupUpdate(*u);
  }
  form->SetCaption(u"Results");
  form->Show();
  // Selected first, so photo0 is already the selection when the information is asked for.
  grid->SelectItem(items[0], false);
  grid->ShowItemInfo(nullptr);
  auto* exif = dynamic_cast<TExifStringGrid*>(search->TabUi->sgExif);
  // Ends when all six thumbnails are held and the information panel is visible, or fails when the
  // limit runs out. The predicate runs Qt's events itself, so they are handled during the wait
  // too.
  ASSERT_TRUE(platform::PumpMessagesUntil(
      [&] {
        QApplication::processEvents();
        for (TScanItem* i : items)
          if (!grid->HeldThumbnail(*i)) return false;
        return exif->Visible();
      },
      30000));
  // A held thumbnail need not be painted yet; these rounds give the window time to draw it.
  for (int i = 0; i < 20; ++i) {
    QApplication::processEvents();
    platform::PumpMessagesFor(10);
  }
  // EXPECT rather than ASSERT, so the screenshot is still saved when the link is missing.
  EXPECT_FALSE(exif->MapLink().empty());
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  QPixmap pix = screen->grabWindow(form->Widget()->winId());
  ASSERT_FALSE(pix.isNull());
  ASSERT_TRUE(pix.save(QString::fromStdString(shot.string()), "PNG"));
}

}  // namespace
