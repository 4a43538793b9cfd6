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
#include "tests/results/grid_fixture.h"

using namespace gridtest;
namespace fs = std::filesystem;

namespace {

TEST_F(GridTest, ScreenshotOfAMixedSearchUnderXvfb) {
  const fs::path shot = fs::path(ZELKORA_TEST_ARTIFACTS) / "results_grid_xvfb.png";
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the X client libraries are not built for the thread sanitizer";
#endif
  if (!ztest::InXvfbChild()) {
    fs::create_directories(shot.parent_path());
    fs::remove(shot);
    const int rc = ztest::RerunCurrentTestUnderXvfb("1280x900x24");
    if (rc == ztest::kNoXvfb) GTEST_SKIP() << "xvfb-run is not installed";
    ASSERT_EQ(rc, 0);
    EXPECT_TRUE(fs::exists(shot));
    return;
  }
  sCriteria c;
  c.Mode = 1;
  c.Images = c.Videos = c.Audios = 1;
  c.CalculateConstants();
  host->CellSize = 2;
  host->Degree = true;
  MakeGrid(c);
  form->SetBounds(0, 0, 1200, 860);

  // Images, videos and audio; a text-preview group; removed, failed and searched items.
  static IdCard textCard;
  textCard.FT = 4;
  const fs::path texts = tmp() / "texts";
  fs::create_directories(texts);
  std::ofstream(texts / "notes.txt") << "Shopping list\n- apples\n- pears\n\nCall back on Monday\n";
  std::ofstream(texts / "notes copy.txt") << "Shopping list\n- apples\n- pears\n\nCall back on Monday\n";
  struct G {
    int kind;
    std::vector<const char16_t*> names;
  } groups[] = {
      {1, {u"holiday.jpg", u"holiday (1).jpg", u"holiday - copy.jpg", u"IMG_0042.JPG"}},
      {2, {u"birthday.mp4", u"birthday.mkv", u"birthday small.mp4"}},
      {3, {u"song.mp3", u"song.flac", u"Song (live).ogg", u"song.m4a", u"song copy.mp3"}},
      {1, {u"scan.png", u"scan\nwith a line break.png"}},
  };
  std::vector<TGroupItems*> made;
  for (const G& g : groups) {
    std::vector<TScanItem*> items;
    int n = 0;
    for (const char16_t* name : g.names) {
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
    it->Card = &textCard;
    previews.push_back(it);
  }
  made.push_back(world->Group(1, previews));
  for (size_t k = 0; k < made.size(); ++k) {
    auto u = NewGroups(made[k]->Pool->Kind, {made[k]});
    grid->ApplyGroupUpdate(*u);
  }
  made[0]->Items[1]->View->Status = 3;  // deleted
  made[1]->Items[2]->View->Status = 4;  // moved
  made[2]->Items[1]->View->Status = 1;  // failed
  made[0]->Items[2]->View->HighlightSubGroup = 1;
  made[0]->Items[3]->View->HighlightSubGroup = 1;
  made[0]->Items[3]->View->Selected = 1;
  made[2]->Items[3]->View->Selected = 1;
  grid->CurrentItem = made[1]->Items[0];

  form->SetCaption(u"Results");
  form->Show();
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

}  // namespace
