// The main window's answers to the events of the tree of places, on its real tree over a
// fixture folder.
#include <filesystem>

#include "places/DiskView.h"
#include "places/TreeEx.h"
#include "tests/mainwindow/main_fixture.h"

namespace fs = std::filesystem;
using namespace mwtest;

namespace {

// Calls OnPlacesTreeEvent with one code after another and reads the effects from the node, its
// watchers, the files grid and the height of the tree. SetUp puts a folder with two sub-folders
// and three files into the real tree as an expanded node. The codes build on each other, since the
// watchers set up by one are taken down by a later one, so their order matters.
class TreeEventsTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    folder = tmp() / "fixture";
    fs::create_directories(folder / "sub1");
    fs::create_directories(folder / "sub2");
    ztest::WriteFileBytes(folder / "a.txt", "a");
    ztest::WriteFileBytes(folder / "b.txt", "bb");
    ztest::WriteFileBytes(folder / "c.txt", "ccc");
    Make();
    TTreeExNodeOptions o;
    o.NameIsAbsolutePath = true;
    node = form->TreeEx->AddNode(DiskView->ThisPc(), dkFolder, u"fixture", U(folder.string()), u"", &o);
    form->TreeEx->Redraw(true);
    // Expanded, as the tree control leaves a node it asks children for.
    ASSERT_NE(node->Row(), nullptr);
    node->Row()->Expanded = true;
  }
  // Adds a row without laying the tree out: the next relayout shows in the total height.
  int32_t Probe() {
    // The height returned does not yet include the new row. A code that redraws makes the total
    // larger than this value, and one that does not leaves it equal.
    form->TreeEx->AddNode(DiskView->Root(), dkFolder, u"probe", u"/nonexistent-probe", u"");
    return form->TreeEx->TotalHeight();
  }
  // Null while the node has no watchers, so the checks after codes 8 and 9 allow for it.
  TWatcherPair* Pair() const { return static_cast<TWatcherPair*>(node->UserData()); }

  fs::path folder;
  TTreeExNode* node = nullptr;
};

}  // namespace

TEST_F(TreeEventsTest, EachCodeMakesItsCallsAndRedraws) {
  int32_t h = Probe();
  form->OnPlacesTreeEvent(node, 1);
  EXPECT_GT(form->TreeEx->TotalHeight(), h) << "code 1 redraws";

  h = Probe();
  form->OnPlacesTreeEvent(node, 2);
  EXPECT_EQ(node->ChildCount(), 2) << "the sub-folders are listed";
  ASSERT_NE(Pair(), nullptr);
  EXPECT_NE(Pair()->SubFolders, nullptr) << "and watched";
  EXPECT_GT(form->TreeEx->TotalHeight(), h);

  h = Probe();
  form->OnPlacesTreeEvent(node, 4);
  EXPECT_EQ(form->sgFiles->RowCount(), 4) << "the files grid: a header and three files";
  EXPECT_NE(Pair()->Files, nullptr);
  EXPECT_GT(form->TreeEx->TotalHeight(), h);

  h = Probe();
  // Undoes only what code 4 did: the grid is back to its header, and the sub-folder watcher from
  // code 2 stays.
  form->OnPlacesTreeEvent(node, 5);
  EXPECT_EQ(form->sgFiles->RowCount(), 1);
  EXPECT_EQ(Pair()->Files, nullptr);
  EXPECT_NE(Pair()->SubFolders, nullptr);
  EXPECT_GT(form->TreeEx->TotalHeight(), h);

  TTreeExNode* compare = DiskView->CompareFilesNode();
  h = Probe();
  form->OnPlacesTreeEvent(compare, 6);
  EXPECT_FALSE(node->Enabled()) << "checking Compare files disables the other places";
  EXPECT_TRUE(compare->Enabled());
  EXPECT_GT(form->TreeEx->TotalHeight(), h);
  h = Probe();
  form->OnPlacesTreeEvent(compare, 7);
  EXPECT_TRUE(node->Enabled());
  EXPECT_GT(form->TreeEx->TotalHeight(), h);

  h = Probe();
  form->OnPlacesTreeEvent(node, 9);
  EXPECT_EQ(Pair() ? Pair()->SubFolders : nullptr, nullptr) << "the sub-folder watcher goes";
  EXPECT_EQ(form->TreeEx->TotalHeight(), h) << "code 9 does not redraw";

  // Codes 5 and 9 have removed both watchers, so a files watcher is set up again to give code 8
  // something to remove. The redraw also takes in the row that code 9 left waiting.
  form->OnPlacesTreeEvent(node, 4);
  ASSERT_NE(Pair(), nullptr);
  ASSERT_NE(Pair()->Files, nullptr);
  h = Probe();
  form->OnPlacesTreeEvent(node, 8);
  EXPECT_TRUE(Pair() == nullptr || (Pair()->Files == nullptr && Pair()->SubFolders == nullptr))
      << "every watcher of the node goes";
  EXPECT_EQ(form->TreeEx->TotalHeight(), h) << "code 8 does not redraw";

  // Both codes share one probe: a redraw by either would raise the height.
  h = Probe();
  form->OnPlacesTreeEvent(node, 3);
  form->OnPlacesTreeEvent(node, 42);
  EXPECT_EQ(form->TreeEx->TotalHeight(), h) << "other codes do nothing";
}
