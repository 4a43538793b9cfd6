// The main window's pop-up menus as a person uses them, on a virtual X server with a window
// manager and real X input: a right click opens one menu, and it goes when an entry is chosen,
// on a click outside it and on Esc, without another menu taking its place.
// The X input comes from a thread of its own, since a menu runs its own loop on the main thread;
// every wait is bounded and a menu still open at the end is closed, so no case can hang.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "foundation/Lang.h"
#include "platform/process.h"
#include "tests/common/x_session.h"
#include "tests/mainwindow/main_fixture.h"
#include "ui/ComCtrls.h"
#include "ui/ExtCtrls.h"
#include "ui/Menus.h"

using namespace mwtest;

namespace {

using Clock = std::chrono::steady_clock;

using ztest::Pump;

template <class F>
bool WaitFor(F done, int ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

// What the main thread sees of the menus, sampled by a timer that also runs inside a menu's loop.
struct MenuWatch {
  std::atomic<int> opened{0};     // menus opened (the menu's OnPopup)
  std::atomic<bool> shown{false};  // a pop-up window is up
  std::atomic<int> entryX{-1}, entryY{-1};
  ui::TMenuItem* entry = nullptr;  // the entry to choose, read on the main thread only
  Clock::time_point giveUp;

  void Sample() {
    QWidget* p = QApplication::activePopupWidget();
    shown = p && p->isVisible();
    entryX = entryY = -1;
    if (auto* m = qobject_cast<QMenu*>(p))
      for (QAction* a : m->actions())
        if (a->data().value<void*>() == entry && a->isVisible()) {
          const QPoint c = m->mapToGlobal(m->actionGeometry(a).center());
          entryX = c.x();
          entryY = c.y();
        }
    // The last guard against a hang: whatever is still open goes.
    if (p && Clock::now() > giveUp) p->close();
  }
};

class PopupTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    ui::Application->Initialize();
  }
  void TearDown() override {
    MainWindowTest::TearDown();
    delete Lang.exchange(nullptr);
  }
};

enum class Close { Choose, ClickOutside, Escape };

struct Outcome {
  int opened = 0, chosen = 0;
  bool appeared = false, shownAfter = true;
};

// Right-clicks `at` (screen), then closes the menu that opens as `how` says; counts the menus
// opened and the entry's clicks.
Outcome RightClickAndClose(ui::TPopupMenu* menu, ui::TMenuItem* entry, ui::TPoint at, ui::TPoint outside,
                           Close how) {
  MenuWatch watch;
  watch.entry = entry;
  watch.giveUp = Clock::now() + std::chrono::seconds(30);
  Outcome out;
  const ui::TNotifyEvent popup = menu->OnPopup;
  menu->OnPopup = [&](ui::TObject* s) {
    ++watch.opened;
    if (popup) popup(s);
  };
  const ui::TNotifyEvent click = entry->OnClick;
  entry->OnClick = [&](ui::TObject* s) {
    ++out.chosen;
    if (click) click(s);
  };
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { watch.Sample(); });
  timer.start(20);

  std::atomic<bool> done{false};
  std::thread input([&] {
    ztest::Xdo({"mousemove", "--sync", std::to_string(at.X), std::to_string(at.Y)});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ztest::Xdo({"click", "3"});
    out.appeared = WaitFor([&] { return watch.shown && watch.entryX >= 0; }, 10000);
    if (out.appeared) {
      switch (how) {
        case Close::Choose:
          ztest::Xdo({"mousemove", "--sync", std::to_string(watch.entryX), std::to_string(watch.entryY)});
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          ztest::Xdo({"click", "1"});
          break;
        case Close::ClickOutside:
          ztest::Xdo({"mousemove", "--sync", std::to_string(outside.X), std::to_string(outside.Y)});
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          ztest::Xdo({"click", "1"});
          break;
        case Close::Escape:
          ztest::Xdo({"key", "Escape"});
          break;
      }
      // Gone, and no other menu in its place a moment later.
      WaitFor([&] { return !watch.shown; }, 5000);
      std::this_thread::sleep_for(std::chrono::milliseconds(800));
      out.shownAfter = watch.shown;
    }
    // Whatever stays open is closed from here, so the main thread's loop ends.
    for (int i = 0; i < 20 && watch.shown; ++i) {
      ztest::Xdo({"key", "Escape"});
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    done = true;
  });
  const auto end = Clock::now() + std::chrono::seconds(60);
  while (!done && Clock::now() < end) Pump(20);
  input.join();
  timer.stop();
  Pump(100);
  out.opened = watch.opened;
  menu->OnPopup = popup;
  entry->OnClick = click;
  return out;
}

TEST_F(PopupTest, AMenuGoesOnAChoiceAClickOutsideAndEscAndNoOtherOpens) {
  ZTEST_UNDER_X_SESSION("1400x1000x24");
  TfMain* f = Make();
  f->SetBounds(30, 30, 1200, 860);
  f->Show();
  f->pcMain->SetActivePage(f->tsScanConfig);
  Pump(800);
  ASSERT_TRUE(ztest::ActivateWindow(f->Widget()->winId()));
  Pump(300);
  const ui::TPoint outside{1350, 960};  // the desktop, beside the window
  struct Place {
    const char* name;
    std::function<ui::TControl*()> show;  // brings the place forward, gives the control clicked
    ui::TPopupMenu* menu;
    ui::TMenuItem* entry;
  };
  const Place places[] = {
      {"the tree of places",
       [&]() -> ui::TControl* {
         f->pcConfig->SetActivePage(f->tsMode);
         return f->pbDirs;
       },
       f->pmDirs, f->miDirsUncheckAll},
      {"the configuration area",
       [&]() -> ui::TControl* {
         f->pcConfig->SetActivePage(f->tsCriteria);
         f->pcCriteria->SetActivePage(f->tsProperties);
         return f->tsProperties;
       },
       f->pmSelectParams, f->miCriteriaFiltersUnselectAll},
  };
  const std::pair<Close, const char*> ways[] = {
      {Close::Choose, "an entry chosen"}, {Close::ClickOutside, "a click outside"}, {Close::Escape, "Esc"}};
  for (const Place& p : places) {
    for (const auto& [how, way] : ways) {
      SCOPED_TRACE(std::string(p.name) + ", " + way);
      ui::TControl* c = p.show();
      Pump(300);
      // A spot of the control where no child of its own takes the click.
      ui::TPoint at{c->Width() / 2, c->Height() - 12};
      if (c == f->pbDirs) at = {c->Width() / 2, std::min(c->Height() - 4, 200)};
      const Outcome o = RightClickAndClose(p.menu, p.entry, c->ClientToScreen(at), outside, how);
      ASSERT_TRUE(o.appeared) << "no menu opened";
      EXPECT_EQ(o.opened, 1) << "menus opened by one right click";
      EXPECT_FALSE(o.shownAfter) << "a menu is still up";
      EXPECT_EQ(o.chosen, how == Close::Choose ? 1 : 0);
      Pump(200);
    }
  }
}

}  // namespace
