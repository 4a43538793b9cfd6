// A person's road through the main window, on a virtual X server with a window manager and
// driven by real X input (xdotool): tick a folder, search, select, delete (the last-copy warning
// first), close the result tab with its ×, switch to the night theme, close the window with its ×.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "cachedb/DBLiteDesc.h"
#include "foundation/Lang.h"
#include "media/AVcodecLibs.h"
#include "startup/PrepareDB.h"
#include "foundation/MsgDlg.h"
#include "foundation/ProgramFolders.h"
#include "mainwindow/Profiles.h"
#include "places/TreeEx.h"
#include "platform/messages.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "results/ScanGrid.h"
#include "scan/Scan.h"
#include "scan/ScanList.h"
#include "scan/ScanTab.h"
#include "settings/RegistrySettings.h"
#include "tests/common/x_session.h"
#include "tests/mainwindow/main_fixture.h"
#include "ui/ExtCtrls.h"

namespace fs = std::filesystem;
using namespace mwtest;

namespace {

using ztest::Pump;

template <class F>
bool PumpUntil(F done, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    Pump(20);
  }
  return done();
}

void Write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Where a point of a control is on the screen.
ui::TPoint OnScreen(ui::TControl* c, ui::TPoint at) { return c->ClientToScreen(at); }

// Moves the real pointer to a point of a control, then clicks there.
void ClickAt(ui::TControl* c, ui::TPoint at) {
  const ui::TPoint p = OnScreen(c, at);
  ztest::Xdo({"mousemove", "--sync", std::to_string(p.X), std::to_string(p.Y)});
  Pump(150);
  ztest::Xdo({"click", "1"});
  Pump(300);
}
void ClickMiddle(ui::TControl* c) { ClickAt(c, {c->Width() / 2, c->Height() / 2}); }

// A key pressed a moment from now, while a modal box runs its own loop.
void KeyLater(const std::string& key, const char* seconds = "1.0") {
  const int pid = platform::SpawnProcess({"xdotool", "sleep", seconds, "key", key});
  ASSERT_GT(pid, 0);
  platform::ReapInBackground(pid);
}

QImage Shot() {
  QScreen* s = QGuiApplication::primaryScreen();
  return s ? s->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32) : QImage();
}

class RoadTest : public MainWindowTest {
 protected:
  void TearDown() override {
    ui::Application->OnModalShown = nullptr;
    form.reset();
    ui::Application->ProcessMessages();
    if (DBLiteDesc) {
      delete DBLiteDesc;
      DBLiteDesc = nullptr;
    }
    MainWindowTest::TearDown();
  }
};

TEST_F(RoadTest, APersonsRoadThroughTheMainWindow) {
  ZTEST_UNDER_X_SESSION("1400x1000x24");
  PrepareEngine();
  ui::Application->Initialize();
  ASSERT_FALSE(InstallLib(platform::FromUtf8((fs::path(ZELKORA_ADDONS_DIR) / "Themes.lib").string()), ThemesFolder(),
                          AddOnArchiveKey(), AddOnArchivePassword(), u"", u"x", u""));
  auto* lang = new TLang(LangFolder(), u"<Zelkora>");
  lang->SetSource(LANG_SRC_EXE);
  Lang.store(lang);
  // Two groups of copies: two of one file, three of another.
  const fs::path root = tmp() / "road";
  const std::string a(20000, 'a'), b(30000, 'b');
  for (const char* p : {"one/a.bin", "two/a.bin"}) Write(root / p, a);
  for (const char* p : {"one/b.bin", "two/b.bin", "three/b.bin"}) Write(root / p, b);
  Write(root / "one/single.bin", std::string(5000, 's'));
  const UnicodeString rootPath = platform::FromUtf8(root.string());

  TfMain* f = Make();
  f->ApplyTheme(true);
  f->SetBounds(30, 30, 1200, 860);
  f->Show();
  Pump(1200);

  // The folder ticked in the tree. Its row is found by the tree itself: under a shared machine's
  // temporary folders the rows above it come and go too fast to aim a click at.
  ASSERT_NE(f->TreeEx->CheckPath(rootPath), nullptr);
  Pump(300);
  const auto ticked = [&] {
    std::vector<TCheckedPlace> checked;
    f->TreeEx->GetCheckedPaths(checked);
    for (const TCheckedPlace& p : checked)
      if (p.Path == rootPath) return true;
    return false;
  };
  ASSERT_TRUE(ticked());

  // An identical-files search from the Start button.
  f->SetScanMode(0);
  f->cbAllFilesCRC->SetChecked(true);
  ClickMiddle(f->bStart);
  ASSERT_TRUE(PumpUntil(
      [f] { return f->ScanList->GetScanCount(true) == 1 && f->ScanList->GetScan(0)->IsScanOver(); }, 60000));
  TScan* search = f->ScanList->GetScan(0);
  auto* grid = dynamic_cast<TScanDrawGrid*>(search->Results);
  ASSERT_NE(grid, nullptr);
  Pump(800);
  ASSERT_EQ(grid->MainShown.size(), 2u);

  // Every file selected, then Del: the last-copy warning, whose default answer (Enter) is No.
  const ui::TRect cell = grid->CellRect(1, 1);
  ClickAt(grid, {(cell.Left + cell.Right) / 2, (cell.Top + cell.Bottom) / 2});
  ASSERT_TRUE(grid->Focused()) << "the click left the keyboard elsewhere";
  ztest::Xdo({"key", "--clearmodifiers", "ctrl+a"});
  Pump(300);
  EXPECT_EQ(grid->Selection.size(), 5u);
  KeyLater("Return");
  ztest::Xdo({"key", "Delete"});
  Pump(2000);
  for (const char* p : {"one/a.bin", "two/a.bin", "one/b.bin", "two/b.bin", "three/b.bin"})
    EXPECT_TRUE(fs::exists(root / p)) << p << " went although the warning's default is No";

  // Ctrl+U empties the selection (the grid's, not the window's profile update); then a rule, all
  // except column 1; Del and Enter (Yes) send the copies to the Trash.
  ztest::Xdo({"key", "--clearmodifiers", "ctrl+u"});
  Pump(300);
  EXPECT_TRUE(grid->Selection.empty());
  ztest::Xdo({"key", "--clearmodifiers", "ctrl+w"});
  Pump(300);
  EXPECT_EQ(grid->Selection.size(), 3u);
  KeyLater("Return");
  ztest::Xdo({"key", "Delete"});
  ASSERT_TRUE(PumpUntil([grid] { return !grid->IsJobRunning() && grid->Selection.empty(); }, 20000));
  Pump(500);
  int kept = 0;
  for (const char* p : {"one/a.bin", "two/a.bin", "one/b.bin", "two/b.bin", "three/b.bin"}) kept += fs::exists(root / p);
  EXPECT_EQ(kept, 2) << "one copy of each group stays";
  int trashed = 0;
  const fs::path trash = fs::path(Home()) / ".local/share/Trash/files";
  if (fs::exists(trash))
    for (const auto& e : fs::directory_iterator(trash)) trashed += e.is_regular_file();
  EXPECT_EQ(trashed, 3);

  // The result tab's ×: hovered, then clicked; the tab and its search go.
  ASSERT_NE(search->Tab, nullptr);
  ui::TImage* close = search->Tab->imClose;
  const ui::TPoint c = OnScreen(close, {close->Width() / 2, close->Height() / 2});
  ztest::Xdo({"mousemove", "--sync", std::to_string(c.X), std::to_string(c.Y)});
  Pump(400);
  ztest::Xdo({"click", "1"});
  ASSERT_TRUE(PumpUntil([f] { return f->ScanList->GetScanCount(true) == 0; }, 10000));
  Pump(600);  // the pointer now rests where the tab was

  // The night theme: chosen in its box, the search page takes its colours.
  f->pcMain->SetActivePage(f->tsScanConfig);
  const int night = f->cbThemes->Items()->IndexOf(u"ZKW Night");
  ASSERT_GE(night, 0);
  f->cbThemes->SetItemIndex(night);
  f->cbThemesChange(f->cbThemes);
  Pump(1500);
  const QImage shot = Shot();
  ASSERT_FALSE(shot.isNull());
  const fs::path dir = fs::path(ZELKORA_TEST_ARTIFACTS) / "mainwindow";
  fs::create_directories(dir);
  shot.save(QString::fromStdString((dir / "xvfb_road_night.png").string()), "PNG");
  // The search page's left panel, just above the Start button, in the theme's colour.
  const ui::TPoint inPanel = OnScreen(f->bStart, {10, -40});
  const QRgb px = shot.pixel(inPanel.X, inPanel.Y);
  // The night theme's panel and background picture (0x15171B to 0x2A2E35): near-black whichever
  // byte order, never the blue theme's panel.
  const QColor colour(px);
  EXPECT_TRUE(colour.red() < 0x40 && colour.green() < 0x40 && colour.blue() < 0x40)
      << colour.name().toStdString() << ": the left panel in the night theme";

  // The window's × through the window manager: the close keeps the profile with its places.
  ztest::Xdo({"key", "--clearmodifiers", "alt+F4"});
  ASSERT_TRUE(PumpUntil([f] { return !f->Visible() || !f->Widget()->isVisible(); }, 10000));
  Pump(300);
  platform::Registry reg(platform::RegAccess::Read);
  ASSERT_TRUE(reg.OpenKeyReadOnly(u"\\" + GetRegistryKey() + u"\\Profiles\\Profile 0"));
  EXPECT_NE(reg.ReadString(u"LoadPathsList").find(rootPath), UnicodeString::npos);
  EXPECT_EQ(reg.ReadInteger(u"ScanMode"), 0);
}

}  // namespace

namespace {

// Two quick clicks on a mode: each acts, as two slow ones would.
TEST_F(RoadTest, AQuickSecondClickOnAModeActs) {
  ZTEST_UNDER_X_SESSION("1400x1000x24");
  ui::Application->Initialize();
  TfMain* f = Make();
  f->SetBounds(30, 30, 1200, 860);
  f->Show();
  f->pcMain->SetActivePage(f->tsScanConfig);
  Pump(1200);
  struct Case {
    const char* name;
    ui::TControl* first;
    ui::TControl* second;
    int32_t mode;
  };
  const std::vector<Case> cases = {
      {"one picture twice", f->imModeMediaSimilairContent, f->imModeMediaSimilairContent, 1},
      {"picture, then its caption", f->imModeFileX, f->lModeFileX, 0},
      {"one mode, then the next", f->imModeFileX, f->imModeMediaSimilairContent, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    f->SetScanMode(2);
    Pump(300);
    ASSERT_EQ(f->GetScanMode(), 2);
    const ui::TPoint a = OnScreen(c.first, {c.first->Width() / 2, c.first->Height() / 2});
    ztest::Xdo({"mousemove", "--sync", std::to_string(a.X), std::to_string(a.Y)});
    Pump(300);
    // The second press comes within the double-click time.
    const ui::TPoint b = OnScreen(c.second, {c.second->Width() / 2, c.second->Height() / 2});
    ztest::Xdo({"click", "1", "mousemove", std::to_string(b.X), std::to_string(b.Y), "sleep", "0.05", "click", "1"});
    Pump(600);
    EXPECT_EQ(f->GetScanMode(), c.mode);
    ztest::Xdo({"mousemove", "--sync", "5", "5"});
    Pump(300);
  }
}

}  // namespace
