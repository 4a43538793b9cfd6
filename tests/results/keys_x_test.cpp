// The grid's keys as a person reaches them: a real click on a cell gives the grid the keyboard,
// then real key presses (xdotool on a virtual X server with a window manager).
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/messages.h"
#include "results/ScanGridMenu.h"
#include "tests/common/x_session.h"
#include "tests/results/grid_fixture.h"
#include "ui/Forms.h"
#include "ui/StdCtrls.h"

using namespace gridtest;

namespace {

using ztest::Pump;

void Key(const std::string& k) {
  ztest::Xdo({"key", "--clearmodifiers", k});
  Pump(250);
}

TEST_F(GridTest, KeysReachTheGridThroughARealClickAndTheFocusMessage) {
  ZTEST_UNDER_X_SESSION("1280x900x24");
  sCriteria c;
  c.Mode = 1;
  c.Images = 1;
  c.CalculateConstants();
  MakeGrid(c);
  form->SetBounds(60, 60, 1000, 700);
  form->SetCaption(u"Keys");
  // A field of the form that keeps the keyboard until the grid takes it.
  auto* edit = new ui::TEdit(form.get());
  edit->SetParent(form.get());
  edit->SetBounds(0, 0, 200, 24);
  edit->SetAlign(ui::alTop);
  std::vector<TGroupItems*> groups;
  for (int g = 0; g < 3; ++g) {
    std::vector<TScanItem*> items;
    for (int i = 0; i < 3; ++i)
      items.push_back(world->Add(1, u"/home/user/Pictures", u"p" + IntToStr(g) + u"-" + IntToStr(i) + u".jpg",
                                 uint64_t(100000 * (i + 1))));
    groups.push_back(world->Group(1, items));
  }
  auto u = NewGroups(1, groups);
  grid->ApplyGroupUpdate(*u);
  std::vector<eItemAction> actions;
  grid->ItemActionHook = [&](eItemAction a) { actions.push_back(a); };
  form->Show();
  Pump(300);
  ASSERT_TRUE(ztest::ActivateWindow(form->Widget()->winId())) << "the window manager never activated the form";
  Pump(300);
  edit->SetFocus();
  Pump(200);
  ASSERT_TRUE(edit->Focused());

  // The search's tab shown: the posted focus request gives the grid the keyboard.
  grid->FocusGrid();
  Pump(300);
  EXPECT_TRUE(grid->Focused()) << "the focus message did not reach the grid";
  edit->SetFocus();
  Pump(200);

  // A click on a cell, then the keys.
  const ui::TRect r = grid->CellRect(2, 1);
  const ui::TPoint p = grid->ClientToScreen({(r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2});
  ztest::Xdo({"mousemove", "--sync", std::to_string(p.X), std::to_string(p.Y)});
  ztest::Xdo({"click", "1"});
  Pump(400);
  ASSERT_TRUE(grid->Focused()) << "a click on a cell leaves the keyboard elsewhere";

  Key("ctrl+a");
  EXPECT_EQ(grid->Selection.size(), 9u) << "Ctrl+A";
  Key("ctrl+u");
  EXPECT_TRUE(grid->Selection.empty()) << "Ctrl+U";
  grid->AddToSelection(groups[1]->Items[2]);
  Key("space");
  Key("F10");
  Key("Delete");
  const std::vector<eItemAction> want{eItemAction::ViewSelected, eItemAction::ViewSelected,
                                      eItemAction::DeleteSelected};
  EXPECT_EQ(actions, want);
  EXPECT_TRUE(edit->Text().empty()) << "a key reached the field";

  // Space without the hook: the viewer opens on the selected item's cell, modally.
  grid->ItemActionHook = nullptr;
  grid->MouseCell = {-1, -1};
  bool viewerOpen = false;
  QTimer::singleShot(1500, [&] {
    if (QWidget* m = QApplication::activeModalWidget()) {
      viewerOpen = true;
      m->close();
    }
  });
  ztest::Xdo({"key", "space"});
  Pump(2500);
  EXPECT_TRUE(viewerOpen) << "Space opened no viewer";
  EXPECT_EQ(grid->MouseCell.X, 3);
  EXPECT_EQ(grid->MouseCell.Y, 2);
  form->Hide();
}

}  // namespace
