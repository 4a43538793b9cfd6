// The popup menu as a person sees it: the test runs itself again under a virtual X server, opens
// the grid's popup by a right click on an item cell in a real window and takes a screenshot of
// the screen while the menu is open.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <filesystem>

#include "platform/messages.h"
#include "results/ScanGridMenu.h"
#include "startup/FormZezer.h"
#include "tests/common/xvfb_rerun.h"
#include "tests/results/grid_fixture.h"
#include "ui/Menus.h"

using namespace gridtest;
namespace fs = std::filesystem;

namespace {

TEST_F(GridTest, PopupOpenOnAnItemCellUnderXvfb) {
  const fs::path shot = fs::path(ZELKORA_TEST_ARTIFACTS) / "results_grid_popup_xvfb.png";
  ZTEST_SCREENSHOT_UNDER_XVFB(shot, "1280x900x24");
  sCriteria c;
  c.Mode = 1;
  c.Images = c.Videos = c.Audios = 1;
  c.CalculateConstants();
  MakeGrid(c);
  ui::TImageList images(nullptr, 16, 16);
  FillPopupMenuGridImages(&images);
  grid->GridMenu().Menu->SetImages(&images);
  form->SetBounds(0, 0, 1000, 700);
  std::vector<TGroupItems*> groups;
  for (int g = 0; g < 3; ++g) {
    std::vector<TScanItem*> items;
    for (int i = 0; i < 3; ++i)
      items.push_back(world->Add(1, u"/home/user/Pictures", u"photo" + IntToStr(g) + u"-" + IntToStr(i) + u".jpg",
                                 uint64_t(100000 * (i + 1))));
    groups.push_back(world->Group(1, items));
  }
  auto u = NewGroups(1, groups);
  grid->ApplyGroupUpdate(*u);
  grid->AddToSelection(groups[0]->Items[1]);
  form->SetCaption(u"Results");
  form->Show();
  for (int i = 0; i < 20; ++i) {
    QApplication::processEvents();
    platform::PumpMessagesFor(10);
  }
  bool grabbed = false, open = false;
  // While the menu runs its own loop: the screenshot, then the menu closes.
  QTimer::singleShot(400, [&] {
    QWidget* popup = QApplication::activePopupWidget();
    open = popup != nullptr && popup->isVisible();
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen) grabbed = screen->grabWindow(0).save(QString::fromStdString(shot.string()), "PNG");
    if (popup) popup->close();
  });
  const ui::TRect r = grid->CellRect(2, 1);
  grid->ContextPopup((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2);
  EXPECT_TRUE(open);
  EXPECT_TRUE(grabbed);
  EXPECT_EQ(grid->MouseCell.X, 2);
  EXPECT_EQ(grid->MouseCell.Y, 1);
}

}  // namespace
