// The main window with its places panel and a tip on top, as a real window under a virtual X
// server; the screenshot goes to the test artifacts.
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "foundation/Lang.h"
#include "foundation/ProgramFolders.h"
#include "mainwindow/Tip.h"
#include "tests/common/xvfb_rerun.h"
#include "tests/mainwindow/main_fixture.h"

using namespace mwtest;
namespace fs = std::filesystem;

namespace {

// Runs its one test in two processes: the first only starts the test again under a virtual X
// server and checks the exit code, while the child builds the main window, opens a tip of kind 5
// over it and photographs the screen. Pump runs the event loop between the steps so that both
// windows are painted before the grab. TearDown frees Lang after the base class has finished.
class TipScreenTest : public MainWindowTest {
 protected:
  void TearDown() override {
    MainWindowTest::TearDown();
    delete Lang.exchange(nullptr);
  }
};

void Pump(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    ui::Application->ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TEST_F(TipScreenTest, MainWindowPlacesAndATipUnderXvfb) {
  if (!ztest::InXvfbChild()) {
    ZTEST_SKIP_X_UNDER_THREAD_SANITIZER();
    const int rc = ztest::RerunCurrentTestUnderXvfb("1280x900x24");
    if (rc == ztest::kNoXvfb) GTEST_SKIP() << "xvfb-run is not installed";
    EXPECT_EQ(rc, 0);
    return;
  }
  ui::Application->Initialize();
  auto* lang = new TLang(LangFolder(), u"<Zelkora>");
  lang->SetSource(LANG_SRC_EXE);
  Lang.store(lang);
  TfMain* f = Make();
  f->SetBounds(0, 0, 1200, 820);
  f->Show();
  f->pcMain->SetActivePage(f->tsScanConfig);
  Pump(800);
  auto* tip = new TfTip(ui::Application, TipText(5), nullptr, f->cbShowHint, 5, 0);
  Pump(800);
  ASSERT_TRUE(tip->Visible());
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  // Window 0 stands for the whole screen, so the tip, a window of its own, is in the picture
  // together with the main window.
  const QImage shot = screen->grabWindow(0).toImage();
  ASSERT_FALSE(shot.isNull());
  const fs::path dir = fs::path(ZELKORA_TEST_ARTIFACTS) / "mainwindow";
  fs::create_directories(dir);
  EXPECT_TRUE(shot.save(QString::fromStdString((dir / "xvfb_main_places_tip.png").string())));
  // a real picture: many colours, not one painted background
  std::set<QRgb> colours;
  // Every seventh pixel each way is enough: a 1280x900 grab gives 183 x 129 = 23,607 samples.
  for (int y = 0; y < shot.height(); y += 7)
    for (int x = 0; x < shot.width(); x += 7) colours.insert(shot.pixel(x, y));
  EXPECT_GT(colours.size(), 20u);
  tip->bOk->Click();
  Pump(200);
}

}  // namespace
