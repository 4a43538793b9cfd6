// The rename and locate dialogs: what they select and hand back, refused names, collisions,
// and pictures of both.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "foundation/MsgDlg.h"
#include "platform/fsutil.h"
#include "results/LocateItem.h"
#include "results/Rename1Item.h"
#include "tests/results/grid_fixture.h"
#include "ui/Graphics.h"

using namespace gridtest;
namespace fs = std::filesystem;

namespace {

// Goes through FromNativeName, as File does for item names, so paths built here compare equal to
// what the dialogs show.
UnicodeString P(const fs::path& p) { return platform::FromNativeName(p.string()); }

// A file that cannot be opened reads as an empty string, so a comparison with "A" also proves that
// the file exists.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class DialogTest : public GridTest {
 protected:
  // The world is built again with bNameKeys set, because the rename test compares the items'
  // NameKeys. The files go in a subfolder of tmp(), which leaves a parent folder where an escaped
  // rename would show up.
  void SetUp() override {
    GridTest::SetUp();
    sCriteria c{};
    c.bNameKeys = 1;
    world = std::make_unique<TWorld>(c);
    dir = tmp() / "d";
    fs::create_directories(dir);
  }
  // Puts a real file on disk and an item for it in the world, with the size taken from the bytes.
  // The temporary stream closes at the end of its statement, so the content is written before the
  // item is added.
  TScanItem* File(const std::string& name, const std::string& bytes = "x") {
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return world->Add(0, P(dir), platform::FromNativeName(name), bytes.size());
  }
  fs::path dir;
};

TEST_F(DialogTest, RenameSelectsTheNameBeforeTheLastDot) {
  struct Case {
    const char* name;
    int selected;
  };
  // The selection length is the index of the last dot: "archive.tar.gz" gives 11, which covers
  // "archive.tar". Without a dot, or with the only dot in front as in ".hidden", the whole name is
  // selected.
  for (const Case& c : {Case{"archive.tar.gz", 11}, Case{"noext", 5}, Case{".hidden", 7}, Case{"a.b", 1}}) {
    TScanItem* item = File(c.name);
    TfRename1Item dlg(nullptr, item);
    EXPECT_EQ(dlg.eFilename->Text(), platform::FromNativeName(c.name));
    EXPECT_EQ(dlg.eFilename->SelStart(), 0) << c.name;
    EXPECT_EQ(dlg.eFilename->SelLength(), c.selected) << c.name;
    EXPECT_FALSE(dlg.eFilename->AutoSelect());
    EXPECT_EQ(dlg.Caption(), LangText(13550));
  }
}

TEST_F(DialogTest, RenameRefusesNamesThatLeaveTheFolderAndCollisions) {
  TScanItem* item = File("a.jpg", "A");
  File("taken.jpg", "T");
  std::vector<UnicodeString> boxes;
  // The handler belongs to the global Application and the lambda captures the local boxes by
  // reference, so the previous one is put back before the test ends.
  auto previous = ui::Application->OnModalShown;
  ui::Application->OnModalShown = [&](ui::TForm* f) {
    if (auto* b = dynamic_cast<TfMsgDlg*>(f)) {
      boxes.push_back(b->lMessage->Caption());
      b->SetModalResult(ui::mrOk);
    }
  };
  // The explicit length 3 keeps the NUL inside "a\0b"; a plain literal would end at it and test
  // the valid name "a".
  for (const UnicodeString& bad : {UnicodeString(), UnicodeString(u"."), UnicodeString(u".."),
                                   UnicodeString(u"../a.jpg"), UnicodeString(u"x/y"), UnicodeString(u"a\0b", 3),
                                   UnicodeString(u"taken.jpg")}) {
    TfRename1Item dlg(nullptr, item);
    dlg.eFilename->SetText(bad);
    EXPECT_FALSE(dlg.bRenameClick(nullptr));
    EXPECT_EQ(*item->Name, u"a.jpg");
  }
  ui::Application->OnModalShown = previous;
  // Comparing whole vectors checks the count as well as the text: one message for each of the
  // seven names.
  EXPECT_EQ(boxes, std::vector<UnicodeString>(7, LangText(13560)));
  EXPECT_EQ(ReadAll(dir / "a.jpg"), "A");
  EXPECT_EQ(ReadAll(dir / "taken.jpg"), "T");
  // This is where "../a.jpg" would have landed.
  EXPECT_FALSE(fs::exists(tmp() / "a.jpg"));
}

TEST_F(DialogTest, RenameGivesTheItemItsNewNameAndKeys) {
  TScanItem* item = File("Old Name.JPG", "A");
  // Only this item's keys are wanted, so its file is removed again. They equal those of "New
  // Name.jpg" only if the rename recomputes the keys and the keys ignore case and the space.
  TScanItem* other = File("newname.jpg", "B");
  std::filesystem::remove(dir / "newname.jpg");
  TfRename1Item dlg(nullptr, item);
  dlg.eFilename->SetText(u"New Name.jpg");
  EXPECT_TRUE(dlg.bRenameClick(nullptr));
  EXPECT_EQ(*item->Name, u"New Name.jpg");
  EXPECT_EQ(ReadAll(dir / "New Name.jpg"), "A");
  EXPECT_FALSE(fs::exists(dir / "Old Name.JPG"));
  ASSERT_TRUE(item->NameKeys && other->NameKeys);
  for (int k = 0; k < 3; ++k) EXPECT_EQ((*item->NameKeys)[size_t(k)], (*other->NameKeys)[size_t(k)]) << k;
  // The same name again: nothing to do, no question.
  TfRename1Item same(nullptr, item);
  // The target exists on disk, as taken.jpg did above, but here it is the item's own file and does
  // not count as a collision.
  EXPECT_TRUE(same.bRenameClick(nullptr));
  EXPECT_EQ(ReadAll(dir / "New Name.jpg"), "A");
}

TEST_F(DialogTest, LocateTrimsKeepsCaseAndCancelHandsNothingBack) {
  UnicodeString path = u"/start";
  {
    TfLocateItem dlg(nullptr, path, false);
    EXPECT_EQ(dlg.lePathFilename->Text(), u"/start");
    EXPECT_EQ(dlg.Caption(), u"Locate a duplicate");
    dlg.lePathFilename->SetText(u"  /Photos/IMG_01.JPG \t");
    dlg.bSearchClick(nullptr);
  }
  // The dialog writes its result into the variable it was constructed with: the spaces and the tab
  // at the ends are gone, the capitals stay.
  EXPECT_EQ(path, u"/Photos/IMG_01.JPG");
  UnicodeString kept = u"/kept";
  {
    TfLocateItem dlg(nullptr, kept, false);
    dlg.lePathFilename->SetText(u"/other");
    auto previous = ui::Application->OnModalShown;
    // Cancels as soon as the form is shown; otherwise ShowModal would wait for a user.
    ui::Application->OnModalShown = [](ui::TForm* f) { f->SetModalResult(ui::mrCancel); };
    EXPECT_EQ(dlg.ShowModal(), ui::mrCancel);
    ui::Application->OnModalShown = previous;
  }
  EXPECT_EQ(kept, u"/kept");
}

TEST_F(DialogTest, LocatePicksAFileThroughTheOpenDialog) {
  File("pick me.txt");
  UnicodeString path = P(dir / "pick me.txt");
  TfLocateItem dlg(nullptr, path, false);
  auto previous = ui::Application->OnModalShown;
  UnicodeString shownFolder, shownName;
  ui::Application->OnModalShown = [&](ui::TForm* f) {
    if (auto* od = dynamic_cast<ui::TOpenDialog*>(f)) {
      shownFolder = od->DefaultFolder();
      shownName = od->FileName();
      // The test never creates this file: the edit takes over the chosen path as text.
      od->SetFiles({u"/chosen/file.txt"});
      od->SetModalResult(ui::mrOk);
    }
  };
  dlg.bSelectDirClick(nullptr);
  EXPECT_EQ(dlg.lePathFilename->Text(), u"/chosen/file.txt");
  // Cancel leaves the edit as it was.
  ui::Application->OnModalShown = [&](ui::TForm* f) { f->SetModalResult(ui::mrCancel); };
  dlg.bSelectDirClick(nullptr);
  ui::Application->OnModalShown = previous;
  EXPECT_EQ(dlg.lePathFilename->Text(), u"/chosen/file.txt");
  // Both values come from the first call, since the cancelling handler does not write them. The
  // starting path is split into folder and file name for the open dialog.
  EXPECT_EQ(shownFolder, P(dir));
  EXPECT_EQ(shownName, u"pick me.txt");
}

// No pixels are compared. The test checks that each form renders at least as wide as its client
// area and that its PNG is written, for a person to look at.
TEST_F(DialogTest, RendersOfBothDialogs) {
  ThemeValues.ColorMsgBoxTopBack = 0xFFFFFF;
  ThemeValues.ColorMsgBoxBottomBack = 0xE0E0E0;
  TScanItem* item = File("holiday photo.jpeg");
  TfRename1Item rename(nullptr, item);
  UnicodeString path = P(dir / "holiday photo.jpeg");
  TfLocateItem locate(nullptr, path, false);
  const fs::path out = fs::path(ZELKORA_TEST_ARTIFACTS);
  fs::create_directories(out);
  for (auto [form, name] : {std::pair<ui::TForm*, const char*>{&rename, "rename-dialog.png"},
                            std::pair<ui::TForm*, const char*>{&locate, "locate-dialog.png"}}) {
    form->Show();
    std::unique_ptr<ui::TBitmap> shot(ui::RenderToBitmap(form));
    ASSERT_TRUE(shot);
    EXPECT_GE(shot->Width(), form->ClientWidth());
    EXPECT_TRUE(ui::RenderToPng(form, P(out / name)));
    form->Hide();
  }
}

}  // namespace
