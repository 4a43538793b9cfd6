// Pictures of the search tab kept as test artifacts: a tab bar with three searches, the side
// panel's statistics pages, a cell hint with stripe pictures, and one real window under a
// virtual X server.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include <filesystem>

#include "foundation/ThemesKeys.h"
#include "media/IdCards.h"
#include "platform/messages.h"
#include "scan/ExtHistogram.h"
#include "scan/ScanItem.h"
#include "tests/common/xvfb_rerun.h"
#include "tests/scan/tab_fixture.h"
#include "ui/ComCtrls.h"
#include "ui/ExtCtrls.h"
#include "ui/Forms.h"
#include "ui/Graphics.h"

using namespace scantest;
namespace fs = std::filesystem;

namespace {

// Brings searches into a chosen state and saves controls as PNG files for people to look at; the
// checks cover that a picture was written, not how it looks. SetUp fixes the sizes and replaces
// nine global theme colours, and TearDown restores them from saved_. Searches are shown as running
// by writing Status directly, with no scan behind it, so each test that does this sets them to
// ended before it finishes. The last test grabs a shown window from the screen instead of
// rendering a control.
class RenderTest : public TabTest {
 protected:
  void SetUp() override {
    TabTest::SetUp();
    fs::create_directories(ZELKORA_TEST_ARTIFACTS);
    form_->SetBounds(0, 0, 1100, 720);
    area_->SetBounds(0, 40, 1090, 640);
    // Colours of a light theme for the pictures.
    ui::TColor* colours[] = {&ThemeValues.ColorCellHintBack, &ThemeValues.ColorCellHintFont, &ThemeValues.ColorDataBack,
                             &ThemeValues.ColorStatsHistoA,  &ThemeValues.ColorStatsHistoB,  &ThemeValues.ColorStatsHistoC,
                             &ThemeValues.ColorStatsHistoD,  &ThemeValues.ColorStatsHistoE,  &ThemeValues.ColorStatsHistoF};
    // Paired by position with the pointers above; both arrays and the loop's bound of 9 must
    // change together.
    const ui::TColor values[] = {0xE8FFFF, 0x202020, 0xFFFFFF, 0xC08040, 0xB09050, 0xA0A060,
                                 0x90B070, 0x80C080, 0x70D090};
    for (size_t k = 0; k < 9; ++k) {
      // Stores the address along with the old value, and does so before overwriting it, so
      // TearDown needs no list of its own.
      saved_.emplace_back(colours[k], *colours[k]);
      *colours[k] = values[k];
    }
  }
  void TearDown() override {
    for (auto& [where, value] : saved_) *where = value;
    TabTest::TearDown();
  }
  std::vector<std::pair<ui::TColor*, ui::TColor>> saved_;
  static fs::path Artifact(const char* name) { return fs::path(ZELKORA_TEST_ARTIFACTS) / name; }
  void Render(ui::TControl* c, const char* name) {
    const fs::path out = Artifact(name);
    ASSERT_TRUE(ui::RenderToPng(c, platform::FromUtf8(out.string()))) << name;
    // Reached only when the picture was written, as file_size throws on a missing file. The floor
    // of 500 bytes catches an all but empty file and nothing subtler.
    EXPECT_GT(fs::file_size(out), 500u) << name;
  }
  // Three searches: one ended, one running at 40 %, and the shown one with a mix of files.
  TScan* ThreeSearches() {
    sCriteria c = Mode(0);
    sScanParams p;
    p.SearchId = 1;
    TScan* ended = BuiltWith(c, p, {u"/home/user/Music"}, {{u"a.mp3", 10}, {u"b.mp3", 10}}, 2);
    ended->SetScanStatus(ssEnded);
    ended->UpdateProgress(true);
    p.SearchId = 2;
    std::vector<std::pair<UnicodeString, uint64_t>> ten;
    for (int k = 0; k < 10; ++k) ten.emplace_back(u"v" + IntToStr(k) + u".mkv", 1000);
    // The last argument is the number of files done: 4 of 10 gives the 40 %, just as 2 of 2 and 60
    // of 60 stand for the finished searches.
    TScan* running = BuiltWith(c, p, {u"/home/user/Videos"}, ten, 4);
    running->Status = ssRun;
    running->UpdateProgress(false);
    p.SearchId = 3;
    std::vector<std::pair<UnicodeString, uint64_t>> mix;
    const char16_t* exts[] = {u".jpg", u".png", u".mp4", u".mp3", u".pdf", u".txt", u".docx", u".zip"};
    // The eight extensions take turns, so 60 files give the first four 8 files each and the others
    // 7. Sizes rise from 4096 to 245760 bytes, which gives the histogram uneven bars.
    for (int k = 0; k < 60; ++k) mix.emplace_back(u"f" + IntToStr(k) + exts[k % 8], 4096u * uint64_t(k + 1));
    TScan* shown = BuiltWith(c, p, {u"/home/user/Pictures", u"/mnt/backup"}, mix, 60);
    shown->SetScanStatus(ssEnded);
    shown->UpdateProgress(true);
    list_->ShowScan(shown);
    // Set once more, so the search counts as running in the picture whatever the calls since then
    // did to it.
    running->Status = ssRun;
    return shown;
  }
};

}  // namespace

TEST_F(RenderTest, TabWithThreeSearchesAndTheSidePanelPages) {
  TScan* s = ThreeSearches();
  EXPECT_EQ(list_->GetScanCount(false), 3);
  Render(results_, "scan_tab_three_searches.png");
  sScanTabUi& u = *s->TabUi;
  u.pcStats->SetActivePage(u.tsStatsFiles);
  Render(u.pLeft, "scan_side_files.png");
  u.pcStats->SetActivePage(u.Histo[0].Page);
  ASSERT_TRUE(s->Histograms[0]);
  // One entry for each of the eight extensions in the shown search.
  EXPECT_EQ(s->Histograms[0]->EntryCount(), 8);
  Render(u.pLeft, "scan_side_histogram.png");
  // No folder comparison has run: the flag is set by hand and the figures below are made up, the
  // wasted space being exactly 700 MiB.
  s->FolderGroupsPublished = true;
  sFolderStatistics f;
  f.Folders = 1520;
  f.Groups = 12;
  f.DuplicateFolders = 17;
  f.WastedBytes = 734003200;
  f.Elapsed = 8400;
  s->ShowFolderStatistics(f);
  u.pcStats->SetActivePage(u.tsStatsFolders);
  Render(u.pLeft, "scan_side_folders.png");
  // None of the searches may still look as if it were running when the fixture takes them down.
  for (int32_t k = 0; k < list_->GetScanCount(false); ++k) list_->GetScan(k)->Status = ssEnded;
}

TEST_F(RenderTest, CellHintWithStripePictures) {
  TScan* s = BuiltWith(Mode(0), sScanParams{}, {}, {});
  s->ShowResults();
  const fs::path dir = tmp() / "videos";
  fs::create_directories(dir);
  ztest::WriteFileBytes(dir / "holiday.mp4", std::string(5000, 'v'));
  TScanItem* item = ztest::AddHarnessFile(*s->Pools[0]->Devices[0],
                                          {platform::FromUtf8(dir.string()), u"holiday.mp4", 5000, 0, 0});
  // Static because the item keeps only its address and lives on after the test body has returned.
  static IdCard video;
  video.FT = FT_VIDEO;
  item->Card = &video;
  const fs::path stripe = platform::ToUtf8(item->GetStripePath());
  fs::create_directories(stripe);
  const ui::TColor colours[4] = {0x3060C0, 0x30A060, 0xC08030, 0x8040A0};
  for (int k = 0; k < 4; ++k) {
    ui::TBitmap b;
    b.SetSize(64, 48);
    b.Canvas()->Brush()->SetColor(colours[k]);
    b.Canvas()->FillRect(ui::TRect{0, 0, 64, 48});
    // The frames are put where the item expects its stripe, so the hint finds them ready. The
    // video itself is 5000 equal letters, from which no frame could be taken.
    b.SaveToFile(platform::FromUtf8((stripe / ("frame" + std::to_string(k) + ".jpg")).string()));
  }
  s->ShowCellHint(ui::TRect{0, 0, 800, 600}, ui::TRect{20, 20, 140, 140}, 0, item);
  ASSERT_EQ(s->TabUi->CellHintPictures.size(), 4u);
  Render(s->TabUi->pCellHint, "scan_cell_hint.png");
}

TEST_F(RenderTest, ARealWindowUnderXvfb) {
  const fs::path shot = Artifact("scan_tab_xvfb.png");
  // The screen is larger than the 1100 by 720 form, so the whole window fits.
  ZTEST_SCREENSHOT_UNDER_XVFB(shot, "1280x900x24");
  sScanParams p;
  p.SearchId = 1;
  TScan* first = BuiltWith(Mode(0), p, {u"/home/user"}, {{u"a.txt", 10}, {u"b.txt", 10}}, 2);
  first->SetScanStatus(ssEnded);
  first->UpdateProgress(true);
  p.SearchId = 2;
  TScan* second = BuiltWith(Mode(1), p, {u"/home/user/Pictures"}, {{u"c.jpg", 10}, {u"d.jpg", 10}}, 1);
  second->Status = ssRun;
  second->UpdateProgress(false);
  list_->ShowScan(second);
  pages_->SetActivePage(results_);
  form_->SetCaption(u"Searches");
  form_->Show();
  // Gives the window about 300 ms to appear and paint, serving both event queues in turn. The grab
  // takes what is on the screen, so without this it could catch a window not yet drawn.
  for (int i = 0; i < 30; ++i) {
    QApplication::processEvents();
    platform::PumpMessagesFor(10);
  }
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  QPixmap pix = screen->grabWindow(form_->Widget()->winId());
  ASSERT_FALSE(pix.isNull());
  ASSERT_TRUE(pix.save(QString::fromStdString(shot.string()), "PNG"));
  second->Status = ssEnded;
}
