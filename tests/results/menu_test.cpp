// The popup menu and the keys, headless: the tree against the tables (order, captions by text
// number with their shortcut texts, images, radio groups), captions after a language change,
// the keyboard map as one table of key x modifiers, the scrolling keys' numbers, the menu
// states by cell kind, mode, criteria and selection, and entries picked from the open popup.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "results/ScanGridMenu.h"
#include "startup/FormZezer.h"
#include "tests/results/grid_fixture.h"
#include "ui/Menus.h"

using namespace gridtest;

namespace {

// Walks the tree depth-first and writes one line per entry below root, which itself is not
// printed. The indent is two spaces per level, then come the caption, " |n" for an image index of
// 0 or more, " rN" for a radio entry's group, and " checked". The result is compared literally
// with a text file, so a change of this format needs the same change there.
std::string Describe(ui::TMenuItem* root, int depth) {
  std::string out;
  for (int i = 0; i < root->Count(); ++i) {
    ui::TMenuItem* it = root->Items(i);
    std::string line(size_t(depth) * 2, ' ');
    line += platform::ToUtf8(it->Caption());
    if (it->ImageIndex() >= 0) line += " |" + std::to_string(it->ImageIndex());
    if (it->RadioItem()) line += " r" + std::to_string(it->GroupIndex());
    if (it->Checked()) line += " checked";
    out += line + "\n";
    out += Describe(it, depth + 1);
  }
  return out;
}

// A file that cannot be opened gives an empty string, so the comparison in the test fails with the
// whole tree shown instead of stopping here.
std::string ReadText(const char* name) {
  std::ifstream in(std::string(ZELKORA_TEST_DATA) + "/results/" + name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Shared by the menu tests: Build makes the grid and ties both of its hooks to one trace, Fill
// gives it rows, and a test then reads from the trace which operations ran and in what order.
class MenuTest : public GridTest {
 protected:
  void SetUp() override {
    GridTest::SetUp();
  }
  // The hooks belong to the grid, so they are set after MakeGrid and again for each new grid. The
  // trace is not emptied here; a test that builds or presses more than once clears it itself where
  // that matters.
  void Build(const sCriteria& c = {}, const sScanParams& p = {}) {
    MakeGrid(c, p);
    grid->ItemActionHook = [this](eItemAction a) { trace.push_back(platform::ToUtf8(ItemActionName(a))); };
    grid->KeyTrace = [this](const char16_t* op) { trace.push_back(platform::ToUtf8(op)); };
  }
  // Rows of groups: the first with 3 image items, then `more` groups of 2 any-file items.
  void Fill(int more) {
    // Gives more + 1 rows: Fill(2) makes groups of 3, 2 and 2 items in rows 1 to 3, seven items in
    // all. Tests count on row 1 having three items, so that columns 1 to 3 are filled.
    std::vector<TGroupItems*> groups;
    std::vector<TScanItem*> items;
    // The first item of each group is a searched file (a search of files against others).
    for (int i = 0; i < 3; ++i) items.push_back(world->Add(1, u"/m", u"i" + IntToStr(i), 10, i == 0));
    groups.push_back(world->Group(1, items));
    for (int g = 0; g < more; ++g)
      groups.push_back(world->Group(0, {world->Add(0, u"/m", u"a" + IntToStr(g), 5, true),
                                        world->Add(0, u"/m", u"b" + IntToStr(g), 5)}));
    auto u = NewGroups(0, groups);
    grid->ApplyGroupUpdate(*u);
  }
  // Both hooks append here, so an operation reported by both would appear twice.
  std::vector<std::string> trace;
};

TEST_F(MenuTest, TreeMatchesTheTablesByTextNumber) {
  Build();
  // With this source each text reads as its number, such as <11213>, so the expected tree does not
  // depend on the wording of any language.
  ASSERT_TRUE(Lang.load()->SetSource(LANG_SRC_MSGID));
  // Changing the source does not by itself rewrite captions that are already set; they are built
  // again by this call.
  grid->SetMenuCaptions();
  EXPECT_EQ(Describe(grid->GridMenu().Menu->Items(), 0), ReadText("popup_menu_tree.txt"));
  EXPECT_FALSE(grid->GridMenu().Menu->AutoHotkeys());
}

TEST_F(MenuTest, CaptionsFollowTheLanguageAndThePanelWidth) {
  Build();
  sGridMenu& m = grid->GridMenu();
  EXPECT_EQ(m.Viewer->Caption(), u"Viewer  [F10]");
  EXPECT_EQ(m.CancelForce->Caption(), u"Cancel \"Force as never similar\"");
  EXPECT_EQ(m.Panel->Caption(), u"Reduce the panel");
  // The group and item criteria number the same "By date" entry differently, 7 against 11, yet
  // both must show one text.
  EXPECT_EQ(m.GroupCriterion[7]->Caption(), m.ItemCriterion[11]->Caption());
  EXPECT_EQ(m.ItemCriterion[11]->Caption(), u"By date (Metadata)");
  // Narrowing column 0 turns the panel entry from "Reduce" to "Enlarge". The new wording is read
  // further down, once the real texts are back; until then only its number <11352> shows.
  grid->SetColWidths(0, 10);
  ASSERT_TRUE(Lang.load()->SetSource(LANG_SRC_MSGID));
  grid->SetMenuCaptions();
  EXPECT_EQ(m.Panel->Caption(), u"<11352>");
  // The shortcut is added after the text has been looked up, so "  [F10]" stays even when the text
  // is only a number.
  EXPECT_EQ(m.Viewer->Caption(), u"<11213>  [F10]");
  EXPECT_EQ(m.GroupCriterion[13]->Caption(), u"<11148>");
  ASSERT_TRUE(Lang.load()->SetSource(LANG_SRC_EXE));
  grid->SetMenuCaptions();
  EXPECT_EQ(m.Panel->Caption(), u"Enlarge the panel");
  EXPECT_EQ(m.Viewer->Caption(), u"Viewer  [F10]");
}

// ---- keys

enum : ui::TShiftState { kNone = 0, kS = ui::ssShift, kC = ui::ssCtrl, kCS = ui::ssCtrl | ui::ssShift };

// Presses every listed key with the four modifier sets and compares the traced operation. Keys
// that do nothing are listed too, so binding one of them by accident fails the test. Mode 1 with a
// similarity degree and a finished search lets the conditional keys act.
TEST_F(MenuTest, KeyboardMapAsOneTable) {
  sCriteria c;
  c.Mode = 1;
  c.bSimilarityDegree = 1;
  Build(c);
  Fill(3);
  // The search counts as over with this status; Ctrl+Shift+Y, which orders by size and master
  // size, needs that.
  world->Search->Status = 7;
  struct Row {
    uint16_t key;
    const char* op[4];  // none, Shift, Ctrl, Ctrl+Shift; "" nothing
  };
  // Function keys are written as offsets from F1, so VK_F1 + 9 is F10, the key shown in the
  // "Viewer" caption. The digit rows carry the digit into the operation: 3 gives
  // SetHighlight(13,3), and with Ctrl SelectHighlighted(3).
  const Row rows[] = {
      {'A', {"", "", "SelectAll", "SelectEntireGroups"}},
      {'B', {"", "", "", ""}},
      {'C', {"", "", "CopySelected", "CopySelected"}},
      {'D', {"", "", "SelectItemOrder(3)", "SelectItemOrder(3)"}},
      {'E', {"", "", "SelectItemOrder(5)", "SelectGroupOrder(4)"}},
      {'F', {"", "", "LocateItem", "LocateItem"}},
      {'G', {"", "", "", ""}},
      {'H', {"", "", "HideSelectedItems", "HideSelectedGroups"}},
      {'I', {"", "", "InvertSelection", "InvertSelection"}},
      {'J', {"", "", "SelectItemOrder(1)", "SelectItemOrder(1)"}},
      {'K', {"", "", "SelectItemOrder(2)", "SelectGroupOrder(5)"}},
      {'L', {"", "", "", ""}},
      {'M', {"", "", "MoveSelected", "MoveToStorage"}},
      {'N', {"", "", "NextSelectedItem", "NextSelectedGroup"}},
      {'O', {"", "", "OpenSelection", "OpenSelection"}},
      {'P', {"PlaySelectedAudio", "PlaySelectedAudio", "PreviousSelectedItem", "PreviousSelectedGroup"}},
      {'Q', {"", "", "SelectItemOrder(6)", "SelectGroupOrder(1)"}},
      {'R', {"", "", "SelectItemOrder(7)", "SelectGroupOrder(6)"}},
      {'S', {"", "SelectionRules", "SelectItemOrder(4)", "SelectGroupOrder(3)"}},
      {'T', {"", "", "ForceAsNotSimilar", "ForceAsNotSimilar"}},
      {'U', {"", "", "ClearSelection", "ClearSelection"}},
      {'V', {"", "", "", "SelectGroupOrder(2)"}},
      {'W', {"", "", "SelectAllExceptFirst", "SelectAllExceptFirst"}},
      {'X', {"", "", "ReverseItemOrder", "ReverseGroupOrder"}},
      {'Y', {"", "", "", "OrderBySizeAndMasterSize"}},
      {'Z', {"", "", "CopyPathsToClipboard", "CopyPathsToClipboard"}},
      {'3', {"SetHighlight(13,3)", "SetHighlight(13,3)", "SelectHighlighted(3)", "SelectHighlighted(3)"}},
      {ui::VK_NUMPAD0 + 7, {"SetHighlight(13,7)", "SetHighlight(13,7)", "SelectHighlighted(7)", "SelectHighlighted(7)"}},
      {ui::VK_MULTIPLY, {"HighlightGroups", "HighlightGroups", "SelectHighlighted(-1)", "SelectHighlighted(-1)"}},
      {ui::VK_DIVIDE, {"SetHighlight(0,0)", "SetHighlight(0,0)", "SetHighlight(0,0)", "SetHighlight(0,0)"}},
      {ui::VK_ADD, {"StepCellSize(1)", "StepCellSize(1)", "SetItemOrderAscending", "SetGroupOrderAscending"}},
      {ui::VK_SUBTRACT, {"StepCellSize(-1)", "StepCellSize(-1)", "SetItemOrderDescending", "SetGroupOrderDescending"}},
      {ui::VK_OEM_PLUS, {"StepCellSize(0)", "StepCellSize(0)", "StepCellSize(0)", "StepCellSize(0)"}},
      {ui::VK_OEM_MINUS, {"", "", "", ""}},
      {ui::VK_DECIMAL, {"", "", "", ""}},
      {ui::VK_DELETE, {"DeleteSelected", "DeleteSelected", "DeleteSelected", "DeleteSelected"}},
      {ui::VK_F1, {"", "", "", ""}},
      {ui::VK_F1 + 1, {"ToggleSimilarityDegree", "ToggleSimilarityDegree", "ToggleSimilarityDegree", "ToggleSimilarityDegree"}},
      {ui::VK_F1 + 2, {"ToggleUniqueFiles", "ToggleUniqueFiles", "ToggleUniqueFiles", "ToggleUniqueFiles"}},
      {ui::VK_F1 + 3, {"ShowAllHidden", "ShowAllHidden", "ShowAllHidden", "ShowAllHidden"}},
      {ui::VK_F1 + 4, {"RefreshDisplay", "RefreshDisplay", "RefreshDisplay", "RefreshDisplay"}},
      {ui::VK_F1 + 5, {"", "", "", ""}},
      {ui::VK_F1 + 9, {"ViewSelected", "ViewSelected", "ViewSelected", "ViewSelected"}},
      {ui::VK_F1 + 10, {"FullScreen", "FullScreen", "FullScreen", "FullScreen"}},
      {ui::VK_F1 + 11, {"", "", "", ""}},
      {ui::VK_SPACE, {"ViewSelected", "ViewSelected", "ViewSelected", "ViewSelected"}},
      {ui::VK_ESCAPE, {"ClearSelection", "ClearSelection", "ClearSelection", "ClearSelection"}},
      {ui::VK_LEFT, {"MoveSingleSelection", "MoveSingleSelection", "", ""}},
      {ui::VK_RETURN, {"", "", "", ""}},
      {ui::VK_TAB, {"", "", "", ""}},
  };
  // The order must match the columns of Row::op, because one index m reads both.
  const ui::TShiftState mods[4] = {kNone, kS, kC, kCS};
  // Replaces the hook set by Build. Otherwise an item action would add a second entry next to the
  // one from KeyTrace and the count of two per row would no longer hold.
  grid->ItemActionHook = [](eItemAction) {};  // the trace names them
  TScanItem* audio = world->Add(3, u"/m", u"song.mp3", 3);
  // The item keeps only a pointer to the card, so the card is static and outlives the item.
  static IdCard audioCard;
  // The P key plays only an audio item, and this type is what makes the selected item one.
  audioCard.FT = FT_AUDIO;
  audio->Card = &audioCard;
  world->Group(3, {audio, world->Add(3, u"/m", u"song2.mp3", 3)});
  for (const Row& r : rows)
    for (int m = 0; m < 4; ++m) {
      // One selected audio item before each key, so the conditional keys can act.
      trace.clear();
      // Each combination is pressed twice, without and with Alt. Alt must make no difference,
      // which is why the expected trace holds the same operation two times.
      for (ui::TShiftState alt : {ui::TShiftState(0), ui::TShiftState(ui::ssAlt)}) {
        // Keys such as Ctrl+A or Esc change the selection, so it is set back to the one audio item
        // before each press. These direct calls leave no entry in the trace.
        grid->ClearSelection();
        grid->AddToSelection(audio);
        uint16_t key = r.key;
        grid->OnKeyDown(grid.get(), key, ui::TShiftState(mods[m] | alt));
      }
      std::vector<std::string> expect;
      if (*r.op[m]) expect = {r.op[m], r.op[m]};
      EXPECT_EQ(trace, expect) << "key " << r.key << " modifiers " << m;
    }
}

// The opposite of the table: the same keys with their conditions not met must leave the trace
// empty. In mode 0, for example, Ctrl+Shift+E does not reach SelectGroupOrder(4).
TEST_F(MenuTest, ConditionalKeys) {
  Build();  // mode 0
  Fill(2);
  // Ctrl+Shift+E needs a media mode.
  uint16_t key = 'E';
  grid->OnKeyDown(grid.get(), key, kCS);
  EXPECT_TRUE(trace.empty());
  // Space with two selected items does nothing; P needs one selected audio item.
  grid->AddToSelection(grid->GetCellItem(1, 1));
  // GetCellItem takes the row first and the column second, while CellRect and UpdateMenuStates
  // take the column first. This is row 1, column 2.
  grid->AddToSelection(grid->GetCellItem(1, 2));
  for (uint16_t k : {uint16_t(ui::VK_SPACE), uint16_t('P')}) {
    key = k;
    grid->OnKeyDown(grid.get(), key, kNone);
  }
  EXPECT_TRUE(trace.empty());
  // Esc without a selection and without a sound does nothing.
  grid->ClearSelection();
  key = ui::VK_ESCAPE;
  grid->OnKeyDown(grid.get(), key, kNone);
  EXPECT_TRUE(trace.empty());
}

// Ctrl+Shift+Down moves the top row by min(5, rows below) - 1 and Ctrl+Shift+Up by min(5, rows
// above) - 1, so a full step of five visible rows keeps one of them in view.
TEST_F(MenuTest, ScrollingKeysUseTheirOwnNumbers) {
  Build();
  Fill(40);
  form->Show();
  // Rows of a fixed height so that exactly five rows fit below the header.
  // Five and a half rows fit below the header.
  grid->SetRowHeights(0, 20);
  // The 21 is the header of 20 and its line of 1. With a client height of 571, for example, 550 /
  // 5.5 gives a pitch of 100, and each row is set to 99 to leave room for its line.
  const int32_t pitch = int32_t((grid->ClientHeight() - 21) / 5.5);
  for (int r = 1; r < grid->RowCount(); ++r) grid->SetRowHeights(r, pitch - 1);
  // All the row numbers below are worked out for five full rows, so the test stops here if the
  // layout gives another count.
  ASSERT_EQ(grid->ViewRowCount(false), 5);
  auto press = [&](uint16_t k, ui::TShiftState s) {
    uint16_t key = k;
    grid->OnKeyDown(grid.get(), key, s);
  };
  // 41 group rows; top row 10 leaves 41 - 9 - 5 = 27 rows below.
  grid->SetTopRow(10);
  press(ui::VK_DOWN, kCS);
  // 10 + min(5, 27) - 1 = 14.
  EXPECT_EQ(grid->TopRow(), 14);
  grid->SetTopRow(35);  // 41 - 34 - 5 = 2 rows below
  ASSERT_EQ(grid->RowsBelowView(), 2);
  press(ui::VK_DOWN, kCS);
  // Near the end the step shrinks to what is left: 35 + min(5, 2) - 1 = 36.
  EXPECT_EQ(grid->TopRow(), 36);
  press(ui::VK_DOWN, kC);  // Ctrl without Shift: nothing
  EXPECT_EQ(grid->TopRow(), 36);
  press(ui::VK_UP, kCS);
  // 36 - min(5, 35) + 1 = 32.
  EXPECT_EQ(grid->TopRow(), 32);
  grid->SetTopRow(2);
  press(ui::VK_UP, kCS);  // 2 - min(5, 1) + 1
  EXPECT_EQ(grid->TopRow(), 2);
  press(ui::VK_HOME, kNone);
  EXPECT_EQ(grid->TopRow(), 1);
  press(ui::VK_END, kNone);
  // End is checked by the rows left below and not by a top row number; Ctrl+Up without Shift must
  // then leave the view at the end.
  EXPECT_EQ(grid->RowsBelowView(), 0);
  press(ui::VK_UP, kC);
  EXPECT_EQ(grid->RowsBelowView(), 0);
}

// ---- states

struct sStateCase {
  const char* name;
  int cell;  // 0 item cell (row 1, col 2), 1 header, 2 group column, 3 outside, 4 item cell col 1
  int mode;
  // The cases fill these by position, so their order here is the order of the true and false
  // columns in the table; a new flag in the middle would shift all of them.
  bool content, images, videos, audios, imageMeta, audioTags, searchFiles;
  int selected;  // 0 none, 1 the master of row 1, 2 items 2 and 3 of row 1, 3 one item of row 2
};

// Each case builds a fresh grid, asks for the states at one cell and compares them with rules
// written from the case's own fields. Visibility is checked for every cell kind, enabled states
// only where the menu is the item menu.
TEST_F(MenuTest, StatesByCellModeCriteriaAndSelection) {
  const sStateCase cases[] = {
      {"identical, item", 0, 0, false, false, false, false, false, false, false, 0},
      {"identical with content, item", 0, 0, true, false, false, false, false, false, true, 2},
      {"similar media, item", 0, 1, true, true, true, true, true, true, false, 1},
      {"not similar media, column 1", 4, 2, false, true, false, false, false, false, false, 3},
      {"header", 1, 1, true, true, true, true, true, true, true, 2},
      {"group column", 2, 0, true, false, false, false, false, false, false, 0},
      {"outside the cells", 3, 1, true, true, false, false, false, false, false, 0},
  };
  for (const sStateCase& k : cases) {
    SCOPED_TRACE(k.name);
    sCriteria c;
    c.Mode = k.mode;
    c.bCompareContent = k.content;
    c.SameContent = k.content && k.mode == 0;
    c.bSimilarityDegree = k.mode == 1;
    c.bFolderSearchAvailable = k.mode == 0;
    c.Images = k.images;
    c.Videos = k.videos;
    c.Audios = k.audios;
    // A value of -1 switches a metadata criterion off and 0 switches it on. The others are all set
    // to -1, so the device name alone has to bring up the image date entry.
    c.ImageSameDeviceName = k.imageMeta ? 0 : -1;
    c.ImageSameDay = -1;
    c.ImageSamePeriod.EnteredValue = -1;
    c.ImageSamePositionGPS.EnteredValue = -1;
    for (int32_t* t : {&c.AudioSameYear, &c.AudioSameTitle, &c.AudioSameAlbum, &c.AudioSameArtist, &c.AudioSameGenre,
                       &c.AudioSameComment})
      *t = -1;
    // One audio tag is enough to show its order entry, ItemCriterion[14].
    if (k.audioTags) c.AudioSameTitle = 0;
    sScanParams p;
    p.SearchFilesMode = k.searchFiles;
    // The old grid goes before the next one is built, and the menu is read again from the new grid
    // further down.
    grid.reset();
    Build(c, p);
    Fill(2);
    form->Show();
    TGroupItems* g1 = grid->GetRowGroup(1);
    ASSERT_NE(g1, nullptr);
    if (k.selected == 1) grid->AddToSelection(g1->Items[0]);
    if (k.selected == 2) {
      grid->AddToSelection(g1->Items[1]);
      grid->AddToSelection(g1->Items[2]);
    }
    if (k.selected == 3) grid->AddToSelection(grid->GetRowGroup(2)->Items[1]);
    // The default is the second item of the first group; column 0 is the group panel and column 1
    // the master.
    int col = 2, row = 1;
    if (k.cell == 1) row = 0;
    if (k.cell == 2) col = 0;
    if (k.cell == 3) col = row = -1;
    if (k.cell == 4) col = 1;
    grid->UpdateMenuStates(col, row);
    sGridMenu& m = grid->GridMenu();
    // A point outside the cells gives -1 for both, which counts as an item cell without item.
    const bool C = k.cell == 0 || k.cell == 4 || k.cell == 3;
    // Differs from C only for the point outside the cells: there the item entries stay visible but
    // "Open" and "Rename" are disabled.
    const bool I = k.cell == 0 || k.cell == 4;
    // Visibility.
    EXPECT_EQ(m.Open->Visible(), C);
    EXPECT_EQ(m.Viewer->Visible(), C && k.mode != 0);
    EXPECT_FALSE(m.Player->Visible());  // the items are images
    EXPECT_FALSE(m.DeleteOne->Visible());
    for (ui::TMenuItem* e : {m.Explorer, m.Properties, m.Locate, m.Rename, m.DeleteEmpty, m.Selection, m.Select,
                             m.ShowHidden, m.Order, m.Sep1, m.Sep2, m.Sep3})
      EXPECT_EQ(e->Visible(), C);
    EXPECT_EQ(m.Searched->Visible(), C && k.searchFiles);
    EXPECT_EQ(m.SetMaster->Visible(), C && k.content);
    EXPECT_EQ(m.Degree->Visible(), C && k.mode == 1);
    EXPECT_EQ(m.Highlight->Visible(), C && k.mode == 0);
    EXPECT_EQ(m.Similarity->Visible(), C && k.mode != 0);
    EXPECT_EQ(m.ForceNotSimilar->Visible(), C && k.mode == 1);
    EXPECT_EQ(m.HighlightMode[8]->Visible(), C && (k.images || k.videos));
    EXPECT_EQ(m.HighlightMode[9]->Visible(), C && (k.videos || k.audios));
    EXPECT_EQ(m.ItemCriterion[6]->Visible(), C && k.mode != 0);
    EXPECT_EQ(m.ItemCriterion[11]->Visible(), C && k.imageMeta);
    EXPECT_EQ(m.ItemCriterion[14]->Visible(), C && k.audioTags);
    EXPECT_EQ(m.GroupCriterion[1]->Visible(), C);
    EXPECT_EQ(m.GroupCriterion[2]->Visible(), C && k.content);
    EXPECT_EQ(m.GroupCriterion[3]->Visible(), C && k.content);
    EXPECT_EQ(m.GroupCriterion[4]->Visible(), C && k.mode != 0);
    // Holds because the same-day and same-period criteria were both set to -1 above, even in the
    // case with image metadata on.
    EXPECT_EQ(m.GroupCriterion[7]->Visible(), false);  // neither same day nor same period
    EXPECT_EQ(m.Panel->Visible(), k.cell == 2);
    // On the header and the group column the enabled states are not brought up to date, so there
    // is nothing to compare.
    if (!C) continue;
    // Enabled states on an item cell.
    EXPECT_EQ(m.Open->Enabled(), I);
    EXPECT_EQ(m.Rename->Enabled(), I);
    // Enabled states are set for hidden entries as well: in the first case this entry is not
    // visible, as content is not compared, but still counts as enabled.
    EXPECT_EQ(m.SetMaster->Enabled(), k.cell == 0);  // column 2 or more
    EXPECT_EQ(m.Selection->Enabled(), k.selected != 0);
    EXPECT_EQ(m.HighlightSelection->Enabled(), k.selected != 0);
    // One selected item alone in its group forbids "Force as never similar".
    EXPECT_EQ(m.ForceNotSimilar->Enabled(), k.selected != 1 && k.selected != 3);
    EXPECT_FALSE(m.CancelForce->Enabled());
    // With content compared, two selected items or none leave it enabled, while the master of row
    // 1 alone disables it.
    EXPECT_EQ(m.Replace->Enabled(), k.content && k.selected != 1);
    EXPECT_TRUE(m.ReplaceHard->Enabled());
    EXPECT_FALSE(m.Unique->Enabled());  // the search runs
    // Content comparison rules this mode out only in mode 0: the first case gives true and the
    // second false. In mode 2 one media kind is enough, as in the case with images alone.
    EXPECT_EQ(m.HighlightMode[7]->Enabled(),
              k.mode == 1 || (k.mode == 0 && !k.content) || (k.mode == 2 && (k.images || k.videos || k.audios)));
  }
}

// "Highlight subgroups" follows the flag the criteria derive for the search's mode.
TEST_F(MenuTest, HighlightSubgroupsFollowsTheCriteriasDerivedFlag) {
  for (const int32_t mode : {0, 1, 2}) {
    SCOPED_TRACE(mode);
    sCriteria c;
    c.SetAllOff();
    c.Mode = mode;
    c.Images = mode != 0;
    // Must come after the mode and the images are set, as the flags are derived from them. The
    // states test above fills such flags by hand; this one takes the path that derives them.
    c.CalculateConstants();
    grid.reset();
    Build(c);
    Fill(1);
    form->Show();
    grid->UpdateMenuStates(2, 1);
    EXPECT_EQ(grid->GridMenu().Highlight->Visible(), mode == 0);
  }
}

TEST_F(MenuTest, StatesOutsideAnItemCellKeepTheLastEnabledStates) {
  Build();
  Fill(2);
  sGridMenu& m = grid->GridMenu();
  // Sets a known starting state, "Selection" disabled, so the later checks can tell a kept state
  // from a new one.
  grid->UpdateMenuStates(2, 1);
  EXPECT_FALSE(m.Selection->Enabled());
  grid->AddToSelection(grid->GetCellItem(1, 2));
  grid->UpdateMenuStates(0, 0);  // the corner: nothing enabled changes
  EXPECT_FALSE(m.Selection->Enabled());
  grid->UpdateMenuStates(2, 1);
  EXPECT_TRUE(m.Selection->Enabled());
  // "Define as master file" disabled on column 1 and on a removed item.
  grid->UpdateMenuStates(1, 1);
  EXPECT_FALSE(m.SetMaster->Enabled());
  // Column 3 would otherwise allow the entry, so the disabled state can only come from the item's
  // status.
  grid->GetCellItem(1, 3)->View->Status = 3;
  grid->UpdateMenuStates(3, 1);
  EXPECT_FALSE(m.SetMaster->Enabled());
}

TEST_F(MenuTest, RightClickOpensThePopupAndAnEntryIsPicked) {
  Build();
  Fill(2);
  form->Show();
  sGridMenu& m = grid->GridMenu();
  std::vector<std::string> picked;
  // Stands in for the open menu: it is called when the popup would show and returns the entry to
  // pick, so the test needs no event loop. It captures locals by reference and outlives the test
  // unless it is reset.
  ui::PopupPickHook = [&](ui::TPopupMenu* menu) -> ui::TMenuItem* {
    picked.push_back("open");
    EXPECT_EQ(menu, m.Menu);
    return m.SelectAll;
  };
  const ui::TRect r = grid->CellRect(2, 1);
  // The middle of the cell is clicked, and the grid has to find column 2, row 1 from the point
  // alone.
  grid->ContextPopup((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2);
  EXPECT_EQ(picked.size(), 1u);
  EXPECT_EQ(grid->MouseCell.X, 2);
  EXPECT_EQ(grid->MouseCell.Y, 1);
  // "Select all" ran: three items in the first group and two in each of the others.
  EXPECT_EQ(grid->Selection.size(), 3u + 2 + 2);
  // An entry the states hide cannot be picked: on the header row "Select" is hidden.
  grid->ClearSelection();
  const ui::TRect h = grid->CellRect(2, 0);
  // The hook returns the same entry again, so an empty selection shows that the pick was refused
  // and not that nothing was picked.
  grid->ContextPopup((h.Left + h.Right) / 2, (h.Top + h.Bottom) / 2);
  EXPECT_TRUE(grid->Selection.empty());
  // The hook is global and refers to m and picked, which end with this test; left in place, a
  // later popup would use them after they are gone.
  ui::PopupPickHook = nullptr;
}

}  // namespace

namespace {

TEST_F(MenuTest, PicturesOfTheImageListAndRendersOfEveryMenu) {
  ui::TImageList images(nullptr, 16, 16);
  FillPopupMenuGridImages(&images);
  ASSERT_EQ(images.Count(), 67);
  // Every picture draws something of its own.
  std::set<std::vector<uint32_t>> distinct;
  for (int i = 0; i < images.Count(); ++i) {
    ui::TBitmap b;
    ASSERT_TRUE(images.GetBitmap(i, &b));
    std::vector<uint32_t> px;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) px.push_back(b.ScanLine(y)[x]);
    // The top byte of a pixel is its alpha, so one pixel that is not fully transparent is enough.
    EXPECT_TRUE(std::any_of(px.begin(), px.end(), [](uint32_t p) { return (p >> 24) != 0; })) << i;
    // The set compares all 256 pixels, so two equal pictures would leave it smaller than the count
    // of 67.
    distinct.insert(px);
  }
  EXPECT_EQ(distinct.size(), 67u);
  // The menu and each sub-menu as they pop up on an item cell, for a person to look at.
  sCriteria c;
  c.Mode = 1;
  c.Images = c.Videos = c.Audios = 1;
  c.bCompareContent = 1;
  c.bSimilarityDegree = 1;
  Build(c);
  Fill(2);
  grid->GridMenu().Menu->SetImages(&images);
  grid->AddToSelection(grid->GetCellItem(1, 2));
  grid->UpdateMenuStates(2, 1);
  const std::string dir = std::string(ZELKORA_TEST_ARTIFACTS) + "/popup-menu";
  std::filesystem::create_directories(dir);
  // A std::function is used because the lambda calls itself for each sub-menu; copy below does the
  // same for the entries.
  std::function<void(ui::TMenuItem*, const std::string&)> render = [&](ui::TMenuItem* root, const std::string& name) {
    ui::TPopupMenu one(nullptr);
    one.SetImages(&images);
    // Set before the entries are added, so the copied captions stay as they are in the grid's
    // menu.
    one.SetAutoHotkeys(false);
    // A copy of the sub-tree as its own menu (captions, images, states).
    std::function<void(ui::TMenuItem*, ui::TMenuItem*)> copy = [&](ui::TMenuItem* from, ui::TMenuItem* to) {
      for (int i = 0; i < from->Count(); ++i) {
        ui::TMenuItem* f = from->Items(i);
        auto* t = new ui::TMenuItem(&one);
        t->SetCaption(f->Caption());
        t->SetImageIndex(f->ImageIndex());
        t->SetVisible(f->Visible());
        t->SetEnabled(f->Enabled());
        t->SetRadioItem(f->RadioItem());
        t->SetChecked(f->Checked());
        to->Add(t);
        copy(f, t);
      }
    };
    copy(root, one.Items());
    std::unique_ptr<ui::TBitmap> bmp(one.RenderToBitmap());
    EXPECT_GT(bmp->Height(), 20) << name;
    bmp->SaveToFile(platform::FromUtf8(dir + "/" + name + ".png"));
    // Only visible entries with children get a picture of their own. The name carries the position
    // counted from 1 at each level, so the second entry inside menu-13 would become menu-13-2.
    for (int i = 0; i < root->Count(); ++i)
      if (root->Items(i)->Count() > 0 && root->Items(i)->Visible())
        render(root->Items(i), name + "-" + std::to_string(i + 1));
  };
  render(grid->GridMenu().Menu->Items(), "menu");
  // The number is the entry's position, so adding or moving an entry above "Selection" changes it.
  EXPECT_TRUE(std::filesystem::exists(dir + "/menu-13.png"));  // "Selection"
}

}  // namespace

namespace {

TEST_F(MenuTest, FileEntriesReachTheFileActions) {
  Build();
  Fill(1);
  // Without the hook the actions go on to the real file code, which is what this test looks at.
  grid->ItemActionHook = nullptr;
  grid->AddToSelection(grid->GetCellItem(1, 2));
  // "Blacklist" asks first (answered by the stand-in).
  grid->RunItemAction(eItemAction::Blacklist);
  // Stops the test when no box was shown, as the next line reads the first one.
  ASSERT_EQ(host->Boxes.size(), 1u);
  EXPECT_EQ(host->Boxes[0], LangText(12216));
  // The viewer in a search of identical files: nothing, no box.
  grid->RunItemAction(eItemAction::Viewer);
  EXPECT_EQ(host->Boxes.size(), 1u);
}

}  // namespace
