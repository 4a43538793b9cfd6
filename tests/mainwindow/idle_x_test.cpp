// An idle main window does not paint: counted on a real X server with a window manager, where
// painting reaches the screen as it does for a person.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include <chrono>
#include <thread>

#include "foundation/Lang.h"
#include "foundation/LibGenPaths.h"
#include "foundation/ProgramFolders.h"
#include "platform/text.h"
#include "platform/messages.h"
#include "tests/common/x_session.h"
#include "tests/mainwindow/main_fixture.h"
#include "ui/Forms.h"

using namespace mwtest;

namespace {

using ztest::Pump;

// Counts the paint events of every widget inside one window.
struct PaintCounter : QObject {
  explicit PaintCounter(QWidget* w) : window(w) { qApp->installEventFilter(this); }
  ~PaintCounter() override { qApp->removeEventFilter(this); }
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Paint)
      if (auto* w = qobject_cast<QWidget*>(o); w && (w == window || window->isAncestorOf(w))) ++paints;
    return false;
  }
  QWidget* window;
  int paints = 0;
};

class IdleTest : public MainWindowTest {};

TEST_F(IdleTest, AnIdleMainWindowPaintsNothing) {
  ZTEST_UNDER_X_SESSION("1280x900x24");
  ui::Application->Initialize();
  // the shipped themes, as the first start unpacks them
  ASSERT_FALSE(InstallLib(U((std::filesystem::path(ZELKORA_ADDONS_DIR) / "Themes.lib").string()), ThemesFolder(),
                          AddOnArchiveKey(), AddOnArchivePassword(), u"", u"x", u""));
  auto* lang = new TLang(LangFolder(), u"<Zelkora>");
  lang->SetSource(LANG_SRC_EXE);
  Lang.store(lang);
  TfMain* f = Make();
  f->SetBounds(40, 40, 1100, 760);
  f->ApplyTheme(true);
  f->Show();
  PaintCounter counter(f->Widget());
  Pump(1500);  // start-up and the first frames
  ASSERT_GT(counter.paints, 0) << "the window never painted";
  // Every page of the window once, as a person looks around, then hands off.
  for (int i = 0; i < f->pcMain->PageCount(); ++i) {
    f->pcMain->SetActivePage(f->pcMain->Pages(i));
    Pump(300);
  }
  f->pcMain->SetActivePage(f->tsScanConfig);
  Pump(700);
  counter.paints = 0;
  Pump(2000);
  EXPECT_EQ(counter.paints, 0) << "paint events in 2 s of idleness";
}

}  // namespace
