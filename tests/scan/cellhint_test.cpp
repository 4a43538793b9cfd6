// The tab's services to its grid: the status bar's texts, the cell hint's pictures for real
// files (links, hidden, read-only, gone, folders), its stripe pictures and its placement, and
// the busy indicator.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <filesystem>

#include "foundation/LogSupport.h"
#include "foundation/ThemesKeys.h"
#include "media/IdCards.h"
#include "platform/errors.h"
#include "scan/ScanItem.h"
#include "settings/RegistrySettings.h"
#include "tests/scan/tab_fixture.h"
#include "ui/ComCtrls.h"
#include "ui/ExtCtrls.h"
#include "ui/Graphics.h"
#include "ui/StdCtrls.h"
#include "ui/WinXCtrls.h"

using namespace scantest;
namespace fs = std::filesystem;

namespace {

// Gives each test a newly built search and a real folder on disk. File writes a file and Item adds
// an entry to the search's first device; Show then opens the hint for it, and the checks read the
// controls through U().
class CellHintTest : public TabTest {
 protected:
  void SetUp() override {
    TabTest::SetUp();
    dir_ = tmp() / "files";
    fs::create_directories(dir_);
    s_ = BuiltWith(Mode(0), sScanParams{}, {}, {});
    s_->Params.ItemDateType = 2;
  }
  void TearDown() override {
    // Gives write access back before the base class tears down, since a test may have made files
    // read-only. Links are skipped because chmod follows them and would act on the target.
    for (const auto& e : fs::recursive_directory_iterator(tmp()))
      if (!fs::is_symlink(e.path())) chmod(e.path().c_str(), 0755);
    TabTest::TearDown();
  }
  // A file of the folder, `links` names in all, as an item of the search.
  TScanItem* File(const std::string& name, uint64_t size = 1234, int links = 1) {
    const fs::path p = dir_ / name;
    // symlink_status looks at the name itself, so even a link with a missing target counts as
    // present and is not written through. An existing file is kept as it is.
    if (!fs::exists(fs::symlink_status(p))) ztest::WriteFileBytes(p, std::string(size, 'x'));
    // `links` counts the original name too: 8 adds .link1 to .link7.
    for (int k = 1; k < links; ++k) fs::create_hard_link(p, dir_ / (name + ".link" + std::to_string(k)));
    return Item(name, size);
  }
  // Does not touch the disk. Tests use it directly for names they create in another way, such as a
  // link or a folder, or that have no file at all.
  TScanItem* Item(const std::string& name, uint64_t size) {
    return ztest::AddHarnessFile(*s_->Pools[0]->Devices[0],
                                 {platform::FromUtf8(dir_.string()), platform::FromUtf8(name), size, 0, 0});
  }
  void Show(TScanItem* item) { s_->ShowCellHint(ui::TRect{0, 0, 600, 500}, ui::TRect{10, 10, 110, 110}, 0, item); }
  // Folds hidden and the picture's number into one value, so the tables can write 0 for "not
  // shown".
  int32_t Shown(ui::TImage* image) { return image->Visible() ? int32_t(image->Tag()) : 0; }
  sScanTabUi& U() { return *s_->TabUi; }

  fs::path dir_;
  TScan* s_ = nullptr;
};

}  // namespace

// The hint's icon box draws the icon the grid keeps for the hovered item.
TEST_F(CellHintTest, TheIconBoxAsksTheGridForTheHoveredItemsIcon) {
  // Takes the place of the results grid and notes which items it is asked about. The null icon
  // leaves nothing to draw.
  struct TIconGrid : TTabRecorder {
    ui::TIcon* ItemIcon(const TScanItem& item) override {
      asked.push_back(&item);
      return nullptr;
    }
    std::vector<const TScanItem*> asked;
  } grid;
  // The replacement lives on this test's stack while the search lives on, so the real results are
  // put back at the end.
  IScanResults* const own = s_->Results;
  s_->Results = &grid;
  TScanItem* item = File("icon.txt");
  ui::TPaintBox* box = U().pbCellHintIcon;
  ASSERT_NE(box, nullptr);
  // The handler is called directly, so the check does not depend on a real paint event.
  box->OnPaint(box);
  EXPECT_TRUE(grid.asked.empty()) << "nothing hovered";
  s_->HoveredItem = item;
  box->OnPaint(box);
  EXPECT_EQ(grid.asked, std::vector<const TScanItem*>{item});
  s_->HoveredItem = nullptr;
  s_->Results = own;
}

TEST_F(CellHintTest, PicturesFollowTheFileOnDisk) {
  struct Case {
    const char* name;
    // Runs only when the loop reaches the row, so files appear in table order. The symbolic link
    // row relies on twelve.txt from the row above it.
    std::function<TScanItem*()> make;
    int32_t link, visible, readOnly;
  };
  // The link picture is 5 plus the number of names, capped at nine: 1 gives 6, 8 gives 13, 9 and
  // 12 both give 14. A symbolic link shows 5 even though its target has twelve names, and a folder
  // shows none.
  const Case cases[] = {
      {"one link", [&] { return File("one.txt"); }, 6, 1, 3},
      {"eight links", [&] { return File("eight.txt", 10, 8); }, 13, 1, 3},
      {"nine links", [&] { return File("nine.txt", 10, 9); }, 14, 1, 3},
      {"twelve links", [&] { return File("twelve.txt", 10, 12); }, 14, 1, 3},
      {"symbolic link to twelve links",
       [&] {
         fs::create_symlink(dir_ / "twelve.txt", dir_ / "sym.txt");
         return Item("sym.txt", 10);
       },
       5, 1, 3},
      {"dot file", [&] { return File(".hidden"); }, 6, 2, 3},
      {"read-only",
       [&] {
         TScanItem* i = File("ro.txt");
         chmod((dir_ / "ro.txt").c_str(), 0444);
         return i;
       },
       6, 1, 4},
      {"folder item",
       [&] {
         fs::create_directories(dir_ / "sub");
         TScanItem* i = Item("sub", 0);
         // The card is what marks the item as a folder; its link picture is then hidden.
         i->Card = &TIdCards::FolderCard();
         return i;
       },
       0, 1, 3},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TScanItem* item = k.make();
    Show(item);
    EXPECT_TRUE(U().pCellHint->Visible());
    EXPECT_EQ(s_->HoveredItem, item);
    EXPECT_EQ(Shown(U().imCellHintLink), k.link);
    EXPECT_EQ(Shown(U().imCellHintVisible), k.visible);
    EXPECT_EQ(Shown(U().imCellHintReadOnly), k.readOnly);
    EXPECT_FALSE(U().imCellHintZip->Visible());
    EXPECT_FALSE(U().lCellHintTime->Caption().empty());
    // Hidden after each row, so the next row's visible panel is due to its own Show.
    s_->HideCellHint();
    EXPECT_FALSE(U().pCellHint->Visible());
  }
}

TEST_F(CellHintTest, TextsOfAFileAndOfOneThatIsGone) {
  TScanItem* item = File("dated.bin", 1234567);
  struct utimbuf t{};
  // Set after the file is written, since writing would renew the time. Noon in the middle of June
  // falls in 2021 in every time zone, so looking for the year does not depend on the machine's
  // zone.
  t.actime = t.modtime = 1623758400;  // 2021-06-15 12:00 UTC
  utime((dir_ / "dated.bin").c_str(), &t);
  Show(item);
  EXPECT_EQ(U().lCellHintFilename->Caption(), u"dated.bin");
  EXPECT_EQ(U().lCellHintFolder->Caption(), platform::FromUtf8(dir_.string()));
  EXPECT_EQ(U().lCellHintSize->Caption(), u"1 234 567 bytes");
  EXPECT_NE(U().lCellHintTime->Caption().find(u"2021"), UnicodeString::npos) << platform::ToUtf8(U().lCellHintTime->Caption());
  // The panel reaches past the widest label by the icon's left edge.
  int right = 0;
  for (ui::TLabel* l : {U().lCellHintFilename, U().lCellHintFolder, U().lCellHintSize, U().lCellHintTime})
    right = std::max(right, l->Left() + l->Width());
  EXPECT_EQ(U().pCellHint->Width(), right + U().pbCellHintIcon->Left());
  EXPECT_EQ(U().pCellHint->Height(), U().sCellHintSeparator2->Top());

  // Gone since the search: name, folder and size stay, the time and three pictures go.
  fs::remove(dir_ / "dated.bin");
  // The size text can only come from the item now, as there is no file left to measure.
  Show(item);
  EXPECT_TRUE(U().pCellHint->Visible());
  EXPECT_EQ(U().lCellHintTime->Caption(), u"");
  EXPECT_FALSE(U().imCellHintLink->Visible());
  EXPECT_FALSE(U().imCellHintVisible->Visible());
  EXPECT_FALSE(U().imCellHintReadOnly->Visible());
  EXPECT_EQ(U().lCellHintFilename->Caption(), u"dated.bin");
  EXPECT_EQ(U().lCellHintSize->Caption(), u"1 234 567 bytes");

  // Its border follows the theme.
  const int32_t keep = ThemeValues.CellHintBorderStyle;
  ThemeValues.CellHintBorderStyle = 2;
  // The hint is shown again because the new style is expected to be taken up on showing.
  Show(item);
  EXPECT_EQ(U().pCellHint->BevelOuter(), ui::bvLowered);
  ThemeValues.CellHintBorderStyle = keep;

  // A name with a line break shows on one line.
  Show(Item("two\nlines", 5));
  // U+240A is the visible symbol for a line feed; it takes the place of the break.
  EXPECT_EQ(U().lCellHintFilename->Caption(), u"two\u240Alines");
}

TEST_F(CellHintTest, VideoStripePictures) {
  static IdCard video;
  video.FT = FT_VIDEO;
  TScanItem* with = File("clip.mp4");
  with->Card = &video;
  const fs::path stripe = platform::ToUtf8(with->GetStripePath());
  ASSERT_FALSE(stripe.empty());
  fs::create_directories(stripe);
  // Written in reverse order, so the order of creation cannot pass for sorting by name.
  for (auto [name, w, h] : {std::tuple{"2.jpg", 60, 40}, std::tuple{"1.jpg", 30, 40}}) {
    ui::TBitmap b;
    b.SetSize(w, h);
    b.SaveToFile(platform::FromUtf8((stripe / name).string()));
  }
  // Begins with the two bytes that open a JPEG but holds no image after them, so it can only be
  // rejected when it is loaded.
  ztest::WriteFileBytes(stripe / "3.jpg", "\xFF\xD8 not a picture");
  // A percentage: 30 becomes 45 and 60 becomes 90.
  RegistrySettings.VideoStripeHorizStretch = 150;
  Show(with);
  sScanTabUi& u = U();
  // Sorted by name; the damaged one skipped with a warning. 1.jpg is 30 x 40: 45 wide is
  // wider than high, stretched; 2.jpg 60 x 40 stretched to 90.
  ASSERT_EQ(u.CellHintPictures.size(), 2u);
  ui::TShape* sep = u.sCellHintSeparator2;
  EXPECT_EQ(u.CellHintPictures[0]->Left(), sep->Left() + 3);
  EXPECT_EQ(u.CellHintPictures[0]->Width(), 45);
  EXPECT_TRUE(u.CellHintPictures[0]->Stretch());
  // Starts 3 in from the separator, then the first picture's 45 and a gap of 4, which makes 52.
  EXPECT_EQ(u.CellHintPictures[1]->Left(), sep->Left() + 3 + 45 + 4);
  EXPECT_EQ(u.CellHintPictures[1]->Width(), 90);
  EXPECT_EQ(u.CellHintPictures[0]->Top(), sep->Top() + 3);
  // 3 above the 40 high pictures and 4 below them, 47 in all.
  EXPECT_EQ(sep->Height(), 40 + 7);
  EXPECT_EQ(sep->Width(), 3 + 45 + 4 + 90 + 4);
  EXPECT_EQ(u.pCellHint->Height(), sep->Top() + sep->Height() + 4);
  // Only a lower bound, because a long file name or folder can make the panel wider than the
  // strip.
  EXPECT_GE(u.pCellHint->Width(), u.pbCellHintIcon->Left() + sep->Left() + sep->Width());
  EXPECT_NE(LogText().find("Stripe picture skipped"), std::string::npos);
  // Showing it again replaces the pictures; no stretch keeps the pictures' own width.
  RegistrySettings.VideoStripeHorizStretch = 100;
  Show(with);
  // Still two and not four: the pictures of the first showing have been removed.
  ASSERT_EQ(u.CellHintPictures.size(), 2u);
  EXPECT_EQ(u.CellHintPictures[0]->Width(), 30);
  EXPECT_FALSE(u.CellHintPictures[0]->Stretch());
  // 30 x 40 at 1.2 is 36, still higher than wide: not stretched.
  RegistrySettings.VideoStripeHorizStretch = 120;
  Show(with);
  EXPECT_EQ(u.CellHintPictures[0]->Width(), 30);
  // 60 at 1.2 is 72, wider than its height of 40, so this one is stretched while its neighbour
  // keeps its own width.
  EXPECT_EQ(u.CellHintPictures[1]->Width(), 72);
  RegistrySettings.VideoStripeHorizStretch = 75;

  // A video without a stripe: no pictures, the panel ends at the separator's top.
  TScanItem* without = File("other.mp4");
  // Has the same video card as the first item, but no stripe folder was made for it.
  without->Card = &video;
  Show(without);
  EXPECT_TRUE(u.CellHintPictures.empty());
  EXPECT_EQ(u.pCellHint->Height(), sep->Top());
}

TEST_F(CellHintTest, PlacementStaysInTheArea) {
  struct Case {
    const char* name;
    ui::TRect cell;
    int32_t mouseX, left, top;
  };
  // The hint is 200 x 100, the area 600 x 500.
  const Case cases[] = {
      {"below the cell", {10, 10, 110, 110}, 100, 65, 118},
      {"above near the bottom", {10, 350, 110, 450}, 100, 65, 245},
      {"bottom edge exactly", {10, 292, 110, 392}, 100, 65, 400},
      {"pushed left near the right", {450, 10, 550, 110}, 500, 375, 118},
      {"right edge exactly", {400, 10, 500, 110}, 435, 400, 118},
      {"never left of 0", {0, 10, 50, 110}, 10, 0, 118},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Also resets the position, so a case cannot pass on the place left by the one before.
    U().pCellHint->SetBounds(0, 0, 200, 100);
    s_->PlaceCellHint(ui::TRect{0, 0, 600, 500}, k.cell, k.mouseX);
    EXPECT_EQ(U().pCellHint->Left(), k.left);
    EXPECT_EQ(U().pCellHint->Top(), k.top);
  }
  // A hint wider than the area is pushed to 0, not past it.
  U().pCellHint->SetBounds(0, 0, 700, 100);
  s_->PlaceCellHint(ui::TRect{0, 0, 600, 500}, ui::TRect{450, 10, 550, 110}, 500);
  EXPECT_EQ(U().pCellHint->Left(), 0);
}

TEST_F(CellHintTest, StatusBarTexts) {
  ui::TStatusBar* sb = U().sbStatus;
  // With no items selected the text is empty, even though a size is given.
  s_->ShowSelectionInStatusBar(0, 5000);
  EXPECT_EQ(sb->Panels(0)->Text(), u"");
  // 3 * 1048576 / 2 is 1572864 bytes, or 1.50 MB; the number in brackets is the count.
  s_->ShowSelectionInStatusBar(3, 3 * 1048576 / 2);
  EXPECT_EQ(sb->Panels(0)->Text(), u"1.50 MB (3)");
  TScanItem* item = File("a.txt");
  s_->ShowItemInStatusBar(item);
  const UnicodeString path = platform::FromUtf8((dir_ / "a.txt").string());
  EXPECT_EQ(sb->Panels(1)->Text(), path);
  item->MarkAsLink(u"/elsewhere/b.txt");
  // Creates the view that the next two lines write to.
  item->CreateView(false);
  item->View->Status = 1;
  item->View->ErrorCode = 5;
  s_->ShowItemInStatusBar(item);
  EXPECT_EQ(sb->Panels(1)->Text(),
            path + u" -> /elsewhere/b.txt  Err=\"" + SysErrorText(5, 0) + u"\"");
  // A failure without a code shows none.
  item->View->ErrorCode = 0;
  s_->ShowItemInStatusBar(item);
  EXPECT_EQ(sb->Panels(1)->Text(), path + u" -> /elsewhere/b.txt");
  s_->ShowItemInStatusBar(nullptr);
  EXPECT_EQ(sb->Panels(1)->Text(), u"");
}

TEST_F(CellHintTest, BusyIndicatorIsCentredOverTheGrid) {
  s_->ShowResults();
  const int w = U().pRight->Width(), h = U().pRight->Height();
  // Makes sure that the panel has a real size, as centring in an empty one would prove nothing.
  ASSERT_GT(w, 300);
  s_->ShowBusyIndicator(true);
  ui::TPanel* job = U().pJobRunning;
  EXPECT_TRUE(job->Visible());
  EXPECT_TRUE(U().aiJobRunning->Animate());
  // Measured against pRight, with the same whole-number halving that the expected position uses.
  EXPECT_EQ(job->Left(), (w - job->Width()) / 2);
  EXPECT_EQ(job->Top(), (h - job->Height()) / 2);
  s_->ShowBusyIndicator(false);
  EXPECT_FALSE(job->Visible());
  EXPECT_FALSE(U().aiJobRunning->Animate());
}
