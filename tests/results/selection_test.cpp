// The grid's selection under synthetic clicks: a table of click x modifier x cell kind, random
// click runs against a model of their own, the single-selection arrows and the wheel.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "results/ScanGridMenu.h"
#include "tests/results/grid_fixture.h"

using namespace gridtest;

namespace {

// Drives the results grid with calls to its mouse handlers, selection methods and column messages,
// and compares what it keeps with tables, literals or a small model. The fixture builds three
// groups of nine items, one of them unselectable, and remembers items and names in parallel
// vectors so that failures print names. Modifier keys do not travel with the mouse events: these
// two flags are read through the grid's KeyDown hook, so they must be set before the call under
// test and cleared after it. Selection is compared as an ordered list, together with its byte
// total and the items' own flags.
bool gShift = false, gCtrl = false;
bool FakeKeys(uint16_t vk) { return (vk == ui::VK_SHIFT && gShift) || (vk == ui::VK_CONTROL && gCtrl); }

// Row 1: a1 a2 a3; row 2: b1 b2 (b2 removed); row 3: c1 c2 c3 c4. Sizes are powers of two,
// so a byte count names its items.
class SelectionTest : public GridTest {
 protected:
  // The order matters: MakeGrid has to run before the key hook can be replaced, and the groups
  // must be complete, b2's status included, before they are applied.
  void SetUp() override {
    GridTest::SetUp();
    gShift = gCtrl = false;
    MakeGrid();
    grid->KeyDown = FakeKeys;
    // Doubles per item across group borders: a1=1, a2=2, a3=4, b1=8, b2=16, c1=32, c2=64, c3=128,
    // c4=256.
    uint64_t size = 1;
    const char16_t* names[3] = {u"a", u"b", u"c"};
    const int counts[3] = {3, 2, 4};
    for (int g = 0; g < 3; ++g) {
      std::vector<TScanItem*> items;
      for (int i = 0; i < counts[g]; ++i) {
        items.push_back(world->Add(0, u"/d", UnicodeString(names[g]) + IntToStr(i + 1), size));
        all.push_back(items.back());
        names_.push_back(UnicodeString(names[g]) + IntToStr(i + 1));
        size *= 2;
      }
      groups.push_back(world->Group(0, items));
    }
    // Any status above 1 bars an item from selection, so selecting everything gives 511 - 16 = 495
    // bytes.
    Item(u"b2")->View->Status = 3;
    auto u = NewGroups(0, groups);
    grid->ApplyGroupUpdate(*u);
    form->Show();
  }
  void TearDown() override {
    gShift = gCtrl = false;
    GridTest::TearDown();
  }
  // An unknown name records a failure but does not stop the test, and the null result is
  // dereferenced by callers such as SetUp; keep names in step with the fixture.
  TScanItem* Item(const UnicodeString& name) {
    for (size_t k = 0; k < all.size(); ++k)
      if (names_[k] == name) return all[k];
    ADD_FAILURE() << "no item";
    return nullptr;
  }
  // The client point in the middle of a cell; column or row -1 is a point outside every cell.
  ui::TPoint Centre(int col, int row) {
    // Two pixels inside the bottom right corner, which misses the cells only as long as they do
    // not fill the client area.
    if (col < 0 || row < 0) return {grid->ClientWidth() - 2, grid->ClientHeight() - 2};
    ui::TRect r = grid->CellRect(col, row);
    return {(r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2};
  }
  // The shift state argument stays 0, so modifiers reach the grid only through FakeKeys. Both
  // flags drop again after the release, so one click cannot colour the next.
  void Click(int col, int row, ui::TMouseButton b = ui::mbLeft, bool shift = false, bool ctrl = false) {
    gShift = shift;
    gCtrl = ctrl;
    ui::TPoint p = Centre(col, row);
    grid->OnMouseDown(grid.get(), b, 0, p.X, p.Y);
    grid->OnMouseUp(grid.get(), b, 0, p.X, p.Y);
    gShift = gCtrl = false;
  }
  // Selects without the mouse, so LastClickedCell is not set up here; the order of the names
  // becomes the order expected from Names.
  void Preselect(const std::vector<UnicodeString>& names) {
    grid->ClearSelection();
    for (const auto& n : names) grid->AddToSelection(Item(n));
  }
  std::vector<UnicodeString> Names() {
    std::vector<UnicodeString> out;
    for (TScanItem* i : grid->Selection) out.push_back(NameOf(i));
    return out;
  }
  // Flags, list and bytes agree, and only status 0 or 1 is selected.
  void CheckInvariant() {
    uint64_t bytes = 0;
    std::set<TScanItem*> listed(grid->Selection.begin(), grid->Selection.end());
    // The set swallows duplicates, so an item listed twice makes the two sizes differ.
    EXPECT_EQ(listed.size(), grid->Selection.size());
    for (TScanItem* i : all) {
      // Catches both directions: a flagged item missing from the list and a listed item whose flag
      // is off.
      EXPECT_EQ(i->View->Selected != 0, listed.count(i) == 1) << platform::ToUtf8(NameOf(i));
      if (i->View->Selected) {
        EXPECT_LE(i->View->Status, 1);
        bytes += i->Size;
      }
    }
    EXPECT_EQ(grid->SelectedBytes, bytes);
  }
  // A null or foreign pointer yields "?", so a wrong item shows up as a failed comparison instead
  // of a crash.
  UnicodeString NameOf(const TScanItem* item) {
    for (size_t k = 0; k < all.size(); ++k)
      if (all[k] == item) return names_[k];
    return u"?";
  }
  // Parallel to names_: index k is the same item in both, and its size is 2 to the power k.
  std::vector<TScanItem*> all;
  std::vector<UnicodeString> names_;
  // groups[r - 1] is what the grid shows in row r, because row 0 is the header.
  std::vector<TGroupItems*> groups;
};

// One click with its starting selection and expected outcome. The order inside before and after
// counts: items kept from before come first, added ones follow row by row.
struct ClickCase {
  const char* what;
  std::vector<UnicodeString> before;
  ui::TPoint last;  // the previous mouse-down cell (column, row)
  int col, row;
  ui::TMouseButton button;
  bool shift, ctrl;
  std::vector<UnicodeString> after;
  uint64_t bytes;
};

TEST_F(SelectionTest, ClickTable) {
  using V = std::vector<UnicodeString>;
  // Example for "shift range adds the rectangle": from {1, 1} to {3, 3} with c4 selected, the
  // range covers a1 to a3, b1 and c1 to c3, skipping b2 and the empty third cell of row 2. c4
  // stays at the front, and 256 + 7 + 8 + 224 = 495.
  const ClickCase cases[] = {
      {"plain on the only selected item", V{u"a2"}, {1, 1}, 2, 1, ui::mbLeft, false, false, V{}, 0},
      {"plain on one of several", V{u"a1", u"c2", u"a3"}, {1, 1}, 2, 3, ui::mbLeft, false, false, V{u"c2"}, 64},
      {"plain on an unselected item", V{u"a1"}, {1, 1}, 1, 2, ui::mbLeft, false, false, V{u"b1"}, 8},
      {"plain on a removed item", V{u"a1", u"c1"}, {1, 1}, 2, 2, ui::mbLeft, false, false, V{}, 0},
      {"plain on a row's empty cell", V{u"a1"}, {1, 1}, 4, 1, ui::mbLeft, false, false, V{}, 0},
      {"plain outside every cell", V{u"a1"}, {1, 1}, -1, -1, ui::mbLeft, false, false, V{u"a1"}, 1},
      {"right button on an item", V{u"a1"}, {1, 1}, 2, 1, ui::mbRight, false, false, V{u"a1"}, 1},
      {"ctrl adds", V{u"a1"}, {1, 1}, 3, 3, ui::mbLeft, false, true, V{u"a1", u"c3"}, 129},
      {"ctrl removes", V{u"a1", u"c3"}, {1, 1}, 1, 1, ui::mbLeft, false, true, V{u"c3"}, 128},
      {"ctrl on a removed item", V{u"a1"}, {1, 1}, 2, 2, ui::mbLeft, false, true, V{u"a1"}, 1},
      {"ctrl on an empty cell", V{u"a1"}, {1, 1}, 4, 2, ui::mbLeft, false, true, V{u"a1"}, 1},
      {"shift range adds the rectangle", V{u"c4"}, {1, 1}, 3, 3, ui::mbLeft, true, false,
       V{u"c4", u"a1", u"a2", u"a3", u"b1", u"c1", u"c2", u"c3"}, 495},
      {"shift range upwards and leftwards", V{}, {4, 3}, 3, 2, ui::mbLeft, true, false, V{u"c3", u"c4"}, 384},
      {"shift from the header row does nothing", V{u"a1"}, {2, 0}, 3, 3, ui::mbLeft, true, false, V{u"a1"}, 1},
      {"row header of a full group", V{u"a1", u"a2", u"a3", u"c1"}, {1, 1}, 0, 1, ui::mbLeft, false, false, V{}, 0},
      {"ctrl row header of a full group", V{u"a1", u"a2", u"a3", u"c1"}, {1, 1}, 0, 1, ui::mbLeft, false, true,
       V{u"c1"}, 32},
      {"row header of a partly selected group", V{u"c2", u"a1"}, {1, 1}, 0, 3, ui::mbLeft, false, false,
       V{u"c1", u"c2", u"c3", u"c4"}, 480},
      {"ctrl row header keeps other groups", V{u"a1"}, {1, 1}, 0, 3, ui::mbLeft, false, true,
       V{u"a1", u"c1", u"c2", u"c3", u"c4"}, 481},
      {"row header of a group without removed selectable", V{u"b1"}, {1, 1}, 0, 2, ui::mbLeft, false, false, V{}, 0},
      {"row header with shift", V{u"a1"}, {1, 1}, 0, 3, ui::mbLeft, true, false, V{u"a1"}, 1},
      {"row header with the right button", V{u"a1"}, {1, 1}, 0, 3, ui::mbRight, false, false, V{u"a1"}, 1},
      {"column header with nothing selected", V{}, {1, 1}, 2, 0, ui::mbLeft, false, false, V{u"a2", u"c2"}, 66},
      {"column header fully selected", V{u"a2", u"c2", u"a1"}, {1, 1}, 2, 0, ui::mbLeft, false, true, V{u"a1"}, 1},
      {"column header partly selected", V{u"a2", u"a1"}, {1, 1}, 2, 0, ui::mbLeft, false, false, V{u"a2", u"c2"}, 66},
      {"column header beyond short groups", V{}, {1, 1}, 4, 0, ui::mbLeft, false, false, V{u"c4"}, 256},
      {"corner selects all", V{u"a1"}, {1, 1}, 0, 0, ui::mbLeft, false, false,
       V{u"a1", u"a2", u"a3", u"b1", u"c1", u"c2", u"c3", u"c4"}, 495},
      {"corner clears when all are selected", V{u"a1", u"a2", u"a3", u"b1", u"c1", u"c2", u"c3", u"c4"}, {1, 1}, 0, 0,
       ui::mbRight, false, false, V{}, 0},
      {"corner with the right button selects all", V{}, {1, 1}, 0, 0, ui::mbRight, false, false,
       V{u"a1", u"a2", u"a3", u"b1", u"c1", u"c2", u"c3", u"c4"}, 495},
  };
  for (const ClickCase& c : cases) {
    SCOPED_TRACE(c.what);
    Preselect(c.before);
    // Set by hand for each case, since the click of the case before has moved it and a shift range
    // starts here.
    grid->LastClickedCell = c.last;
    Click(c.col, c.row, c.button, c.shift, c.ctrl);
    EXPECT_EQ(Names(), c.after);
    EXPECT_EQ(grid->SelectedBytes, c.bytes);
    CheckInvariant();
    // Every click on a cell must become the next range start, whatever the button or modifier; a
    // point outside the cells has no cell to compare.
    if (c.col >= 0) {
      EXPECT_EQ(grid->LastClickedCell, (ui::TPoint{c.col, c.row}));
    }
  }
}

TEST_F(SelectionTest, MouseStateAndStatusBar) {
  Click(1, 3, ui::mbMiddle);
  EXPECT_EQ(grid->MouseCell, (ui::TPoint{1, 3}));
  // Pressed without a release, because the button flags can only be seen while the button is down.
  grid->OnMouseDown(grid.get(), ui::mbRight, 0, Centre(2, 1).X, Centre(2, 1).Y);
  EXPECT_TRUE(grid->MouseRight);
  EXPECT_FALSE(grid->MouseLeft || grid->MouseMiddle);
  // The release happens at another point than the press and must still clear the flag.
  grid->OnMouseUp(grid.get(), ui::mbRight, 0, 0, 0);
  EXPECT_FALSE(grid->MouseLeft || grid->MouseRight || grid->MouseMiddle);
  // Ctrl on an empty cell blanks the status bar's item.
  tab.shown.clear();
  Click(4, 2, ui::mbLeft, false, true);
  ASSERT_EQ(tab.shown.size(), 1u);
  EXPECT_EQ(tab.shown[0], nullptr);
  // Clearing the selection must also forget the current item, not just empty the list.
  grid->CurrentItem = Item(u"a1");
  grid->ClearSelection();
  EXPECT_EQ(grid->CurrentItem, nullptr);
}

// A click sequence against a model: the model keeps its own ordered list.
TEST_F(SelectionTest, RandomClickRunsAgainstTheModel) {
  // The seeds are fixed and mt19937 is specified exactly, so a failing seed and step can be
  // replayed.
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    grid->ClearSelection();
    grid->LastClickedCell = {1, 1};
    std::vector<TScanItem*> model;
    ui::TPoint last{1, 1};
    // Column 1 maps to Items[0]. Header cells and cells past the end of a short group give null,
    // for example column 3 in row 2.
    auto cellItem = [&](int col, int row) -> TScanItem* {
      if (row < 1 || row > 3 || col < 1) return nullptr;
      TGroupItems* g = groups[size_t(row - 1)];
      return col <= g->Count() ? g->Items[size_t(col - 1)] : nullptr;
    };
    auto ok = [](TScanItem* i) { return i && i->View->Status <= 1; };
    auto has = [&](TScanItem* i) { return std::find(model.begin(), model.end(), i) != model.end(); };
    // Ignores null, removed and already selected items, so the callers below can pass any cell
    // without checking.
    auto add = [&](TScanItem* i) {
      if (ok(i) && !has(i)) model.push_back(i);
    };
    auto drop = [&](TScanItem* i) { model.erase(std::remove(model.begin(), model.end(), i), model.end()); };
    for (int step = 0; step < 300; ++step) {
      const int col = int(rng() % 5), row = int(rng() % 4);  // headers and empty cells included
      // 0 is a plain click, 1 is Shift, 2 is Ctrl; the two modifiers are not combined.
      const int mod = int(rng() % 3);
      const bool shift = mod == 1, ctrl = mod == 2;
      if (col == 0 && row == 0) {
        // True when some selectable item is still unselected. With all eight selected it stays
        // false and the corner click only clears. It must be worked out before the model is
        // emptied.
        bool any = false;
        for (TScanItem* i : all) any |= ok(i) && !has(i);
        model.clear();
        if (any)
          for (TGroupItems* g : groups)
            for (TScanItem* i : g->Items) add(i);
      } else if (col == 0) {
        if (!shift) {
          TGroupItems* g = row <= 3 ? groups[size_t(row - 1)] : nullptr;
          // Counted before the clear below, which would zero them. With only c2 selected, row 3
          // gives present 4 and selPresent 1, so the group gets selected; with b1 selected, row 2
          // gives 1 and 1, b2 not counting, so it gets deselected.
          int present = 0, selPresent = 0, sel = 0;
          if (g)
            for (TScanItem* i : g->Items) {
              present += ok(i);
              sel += has(i);
              selPresent += ok(i) && has(i);
            }
          if (!ctrl) model.clear();
          const bool select = !(sel > 0 && present == selPresent);
          if (g)
            for (TScanItem* i : g->Items) select ? add(i) : drop(i);
        }
      } else if (row == 0) {
        if (!shift) {
          // Column 2 has two selectable items, a2 and c2. One selected gives sum 1 against count 2
          // and selects both; two selected gives 2 against 2 and deselects.
          int count = 0, sum = 0;
          if (!model.empty())
            for (int r = 1; r <= 3; ++r)
              if (TScanItem* i = cellItem(col, r); ok(i)) {
                ++count;
                sum += has(i);
              }
          if (!ctrl) model.clear();
          // The sum == 0 part covers the empty model, where nothing was counted and both numbers
          // are 0.
          const bool select = sum != count || sum == 0;
          for (int r = 1; r <= 3; ++r)
            if (TScanItem* i = cellItem(col, r)) select ? add(i) : drop(i);
        }
      } else {
        TScanItem* item = cellItem(col, row);
        if (shift) {
          // A previous click on a header leaves no usable range start, so the selection stays as
          // it is. Otherwise the rectangle is added in row order and nothing is taken away.
          if (last.X != 0 && last.Y != 0)
            for (int r = std::min(last.Y, row); r <= std::max(last.Y, row) && r <= 3; ++r)
              for (int c = std::min(last.X, col); c <= std::max(last.X, col); ++c)
                if (TScanItem* i = cellItem(c, r)) add(i);
        } else if (ctrl) {
          // On b2 this comes down to add, which refuses it, so Ctrl on a removed item changes
          // nothing.
          if (item) has(item) ? drop(item) : add(item);
        } else if (item && has(item) && model.size() == 1) {
          // A second plain click on the only selected item toggles it off; with several selected,
          // the branch below reduces them to the clicked one.
          model.clear();
        } else {
          model.clear();
          add(item);
        }
      }
      // Moves on every click, Shift and header clicks included, but only after the model has used
      // the old value for its range.
      last = {col, row};
      Click(col, row, ui::mbLeft, shift, ctrl);
      // Stops at the first difference, since later steps would only repeat it.
      ASSERT_EQ(grid->Selection, model) << "step " << step << " cell " << col << "," << row << " mod " << mod;
      CheckInvariant();
    }
  }
}

// The expected cells show the directions: 37 left, 38 up, 39 right, 40 down. A null result means
// no move, and the selection is left as it was.
TEST_F(SelectionTest, ArrowsMoveASingleSelection) {
  grid->SelectItem(Item(u"a2"), false);
  EXPECT_EQ(grid->MoveSingleSelection(39), Item(u"a3"));
  EXPECT_EQ(grid->MoveSingleSelection(39), nullptr);  // beyond the group
  EXPECT_EQ(Names(), (std::vector<UnicodeString>{u"a3"}));
  EXPECT_EQ(grid->MoveSingleSelection(40), nullptr);  // b3 does not exist
  EXPECT_EQ(grid->MoveSingleSelection(38), nullptr);  // the header row
  EXPECT_EQ(grid->MoveSingleSelection(13), Item(u"a3"));  // other keys keep the cell
  grid->SelectItem(Item(u"a2"), false);
  // Onto a removed item: the old one leaves, nothing enters.
  EXPECT_EQ(grid->MoveSingleSelection(40), Item(u"b2"));
  EXPECT_TRUE(grid->Selection.empty());
  EXPECT_EQ(grid->SelectedBytes, 0u);
  grid->SelectItem(Item(u"b1"), false);
  EXPECT_EQ(grid->MoveSingleSelection(40), Item(u"c1"));
  EXPECT_EQ(grid->MoveSingleSelection(37), nullptr);  // the group column
  // With two items selected there is no single one to move from, so the key is refused and both
  // stay.
  grid->AddToSelection(Item(u"c2"));
  EXPECT_EQ(grid->MoveSingleSelection(39), nullptr);
  EXPECT_EQ(Names(), (std::vector<UnicodeString>{u"c1", u"c2"}));
  CheckInvariant();
}

TEST_F(SelectionTest, RemoveFromSelectionAndSelectAll) {
  grid->SelectAll();
  EXPECT_EQ(grid->Selection.size(), 8u);
  EXPECT_EQ(grid->SelectedBytes, 495u);
  grid->RemoveFromSelection(Item(u"c4"));
  // Repeating a removal, or removing b2 which was not selected, must not take bytes off again: 495
  // - 256 = 239.
  grid->RemoveFromSelection(Item(u"c4"));
  grid->RemoveFromSelection(Item(u"b2"));
  EXPECT_EQ(grid->SelectedBytes, 239u);
  CheckInvariant();
  // A hidden item has no cell and is not selected by SelectAll.
  Item(u"a3")->View->Hidden = 1;
  // c4 comes back and a3 drops out: 495 - 4 = 491. a3 was selected before it was hidden, so its
  // flag has to be cleared as well, which CheckInvariant verifies.
  grid->SelectAll();
  EXPECT_EQ(grid->SelectedBytes, 491u);
  CheckInvariant();
}

TEST_F(SelectionTest, WheelScrollsByOneWithinTheGrid) {
  // Small enough that rows and columns remain outside the view; the assertions below stop the test
  // if there is nothing to scroll.
  form->SetBounds(0, 0, 400, 300);
  grid->SetTopRow(1);
  grid->SetLeftCol(1);
  ASSERT_GT(grid->RowsBelowView(), 0);
  ASSERT_GT(grid->ColumnsRightOfView(), 0);
  bool handled = false;
  grid->OnMouseWheelDown(grid.get(), 0, {}, handled);
  EXPECT_EQ(grid->TopRow(), 2);
  grid->OnMouseWheelUp(grid.get(), 0, {}, handled);
  // One step more than was scrolled down, to show that the top row stops at 1.
  grid->OnMouseWheelUp(grid.get(), 0, {}, handled);
  EXPECT_EQ(grid->TopRow(), 1);
  // Shift turns the same wheel events into horizontal scrolling.
  gShift = true;
  grid->OnMouseWheelDown(grid.get(), 0, {}, handled);
  EXPECT_EQ(grid->LeftCol(), 2);
  grid->OnMouseWheelUp(grid.get(), 0, {}, handled);
  grid->OnMouseWheelUp(grid.get(), 0, {}, handled);
  EXPECT_EQ(grid->LeftCol(), 1);
  gShift = false;
  EXPECT_FALSE(handled);
}

TEST_F(SelectionTest, ColumnWidthsAfterARelease) {
  const int32_t def = grid->ColWidths(1);
  ASSERT_EQ(grid->ColCount(), 5);
  // A button release makes the grid record the widths of its four item columns. The next width
  // change is judged against that record, so each scenario below needs its own release.
  auto release = [&] { grid->Perform(platform::WM_LBUTTONUP, 0, 0); };
  // Without Ctrl only the resized column changes.
  release();
  EXPECT_EQ(grid->ColumnWidthSnapshot, (std::vector<int32_t>{def, def, def, def}));
  grid->SetColWidths(2, def + 60);
  ui::Application->ProcessMessages();
  EXPECT_EQ(grid->ColWidths(1), def);
  EXPECT_EQ(grid->ColWidths(2), def + 60);
  EXPECT_EQ(grid->ColWidths(3), def);
  EXPECT_TRUE(grid->ColumnWidthSnapshot.empty());
  // A width set by code later is left alone (no snapshot), even below the default.
  grid->SetColWidths(3, def - 50);
  EXPECT_EQ(grid->ColWidths(3), def - 50);
  // Narrower than the default snaps back.
  release();
  grid->SetColWidths(3, def - 40);
  EXPECT_EQ(grid->ColWidths(3), def);
  // With Ctrl every item column takes the new width; column 0 keeps its own.
  const int32_t group = grid->ColWidths(0);
  release();
  // Ctrl only has to be down while the width changes; it is up again before the messages are
  // processed.
  gCtrl = true;
  grid->SetColWidths(4, def + 90);
  gCtrl = false;
  ui::Application->ProcessMessages();
  for (int c = 1; c < 5; ++c) EXPECT_EQ(grid->ColWidths(c), def + 90) << c;
  EXPECT_EQ(grid->ColWidths(0), group);
  // While the grid resizes itself nothing is corrected.
  release();
  // The flag must be set around the change itself: despite the fresh snapshot, the narrow width of
  // 20 stays.
  grid->Resizing = true;
  grid->SetColWidths(1, 20);
  grid->Resizing = false;
  EXPECT_EQ(grid->ColWidths(1), 20);
}

TEST_F(SelectionTest, EqualWidthsMessageLeavesTheGroupColumn) {
  ui::Application->ProcessMessages();  // the first paint sets the group column
  const int32_t group = grid->ColWidths(0);
  grid->SetColWidths(4, 222);
  // The message names column 4 as the source, and columns 1 to 4 end up with its width once the
  // queue is processed.
  platform::PostMessageW(grid->Handle(), WM_GridEqualColWidths, 4, 0);
  ui::Application->ProcessMessages();
  for (int c = 1; c < 5; ++c) EXPECT_EQ(grid->ColWidths(c), 222) << c;
  EXPECT_EQ(grid->ColWidths(0), group);
}

TEST_F(SelectionTest, DragReordersWithinTheRow) {
  TGroupItems* g = groups[2];  // c1 c2 c3 c4
  auto order = [&] {
    std::vector<UnicodeString> out;
    for (TScanItem* i : g->Items) out.push_back(NameOf(i));
    return out;
  };
  // The Ctrl click also toggles the item's selection, which does not matter here because only
  // order and volume are checked.
  auto startDrag = [&](int col, int row) {
    Click(col, row, ui::mbLeft, false, true);  // Ctrl on an item starts the drag
  };
  // Kept as a base so that the checks below are differences and do not depend on the other groups.
  const uint64_t masters = grid->MastersVolume;
  startDrag(3, 3);
  ui::TRect r1 = grid->CellRect(1, 3), r2 = grid->CellRect(2, 3), r4 = grid->CellRect(4, 3);
  // Acceptance: near the facing edge of a neighbour, near either edge of another cell.
  EXPECT_TRUE(grid->DragOverAccepts(r4.Right - 5, r4.Top + 10));
  // c4 already follows c3, so a drop at the edge between them would change nothing and is refused;
  // only the far side of a neighbour accepts. The same holds mirrored for c2.
  EXPECT_FALSE(grid->DragOverAccepts(r4.Left + 5, r4.Top + 10));
  EXPECT_TRUE(grid->DragOverAccepts(r2.Left + 5, r2.Top + 10));
  EXPECT_FALSE(grid->DragOverAccepts(r2.Right - 5, r2.Top + 10));
  EXPECT_TRUE(grid->DragOverAccepts(r1.Left + 5, r1.Top + 10));
  EXPECT_TRUE(grid->DragOverAccepts(r1.Right - 5, r1.Top + 10));
  EXPECT_FALSE(grid->DragOverAccepts((r1.Left + r1.Right) / 2, r1.Top + 10));
  ui::TRect self = grid->CellRect(3, 3), other = grid->CellRect(1, 1);
  EXPECT_FALSE(grid->DragOverAccepts(self.Left + 5, self.Top + 10));
  EXPECT_FALSE(grid->DragOverAccepts(other.Left + 5, other.Top + 10));
  // Dropping onto itself or another row changes nothing.
  grid->DragDropAt(self.Left + 5, self.Top + 10);
  grid->DragDropAt(other.Left + 5, other.Top + 10);
  EXPECT_EQ(order(), (std::vector<UnicodeString>{u"c1", u"c2", u"c3", u"c4"}));
  // Before the first item: c3 becomes the master, the masters volume follows (128 - 32).
  grid->DragDropAt(r1.Left + 5, r1.Top + 10);
  EXPECT_EQ(order(), (std::vector<UnicodeString>{u"c3", u"c1", u"c2", u"c4"}));
  EXPECT_EQ(grid->MastersVolume, masters + 96);
  // From the left, after the last item.
  startDrag(2, 3);  // c1
  ui::TRect last = grid->CellRect(4, 3);
  grid->DragDropAt(last.Right - 5, last.Top + 10);
  EXPECT_EQ(order(), (std::vector<UnicodeString>{u"c3", u"c2", u"c4", u"c1"}));
  // c3 still leads, so moving c1 behind it leaves the volume at 128 - 32 = 96 above the start.
  EXPECT_EQ(grid->MastersVolume, masters + 96);
  // The master dragged away: c2 leads.
  startDrag(1, 3);  // c3
  grid->DragDropAt(r2.Right - 5, r2.Top + 10);
  EXPECT_EQ(order(), (std::vector<UnicodeString>{u"c2", u"c3", u"c4", u"c1"}));
  // c2 now counts instead of c1: 64 - 32 = 32.
  EXPECT_EQ(grid->MastersVolume, masters + 32);
}

// The same through the platform's mouse: Ctrl+press arms the drag, 4 pixels start it, the
// release drops where it happened; the grid's own cell selection never moves.
TEST_F(SelectionTest, DragThroughTheMouseAndDoubleClick) {
  // Event codes passed to WidgetMouse; they have to match the numbers it expects.
  enum { kDown = 0, kUp = 1, kMove = 2, kLeave = 5 };
  TGroupItems* g = groups[2];  // c1 c2 c3 c4
  auto first = [&] { return NameOf(g->Items.front()); };
  const int row = grid->Row(), col = grid->Col();
  ui::TPoint c3 = Centre(3, 3);
  ui::TRect r1 = grid->CellRect(1, 3);
  gCtrl = true;
  grid->WidgetMouse(kDown, ui::mbLeft, 0, c3.X, c3.Y);
  // Released before the first move, which shows that the press alone decides whether a drag may
  // start.
  gCtrl = false;
  EXPECT_FALSE(grid->Dragging());
  // Three pixels is one short of the threshold, so the drag is armed but not running.
  grid->WidgetMouse(kMove, ui::mbLeft, 0, c3.X + 3, c3.Y);
  EXPECT_FALSE(grid->Dragging());
  grid->WidgetMouse(kMove, ui::mbLeft, 0, r1.Left + 5, r1.Top + 10);
  EXPECT_TRUE(grid->Dragging());
  grid->WidgetMouse(kUp, ui::mbLeft, 0, r1.Left + 5, r1.Top + 10);
  EXPECT_FALSE(grid->Dragging());
  EXPECT_EQ(first(), u"c3");
  EXPECT_EQ(grid->Row(), row);
  EXPECT_EQ(grid->Col(), col);
  // Leaving the grid ends a drag without a drop.
  ui::TPoint c1 = Centre(2, 3);
  gCtrl = true;
  grid->WidgetMouse(kDown, ui::mbLeft, 0, c1.X, c1.Y);
  gCtrl = false;
  grid->WidgetMouse(kMove, ui::mbLeft, 0, r1.Left + 5, r1.Top + 10);
  grid->WidgetMouse(kLeave, ui::mbLeft, 0, 0, 0);
  // If the drag had survived the leave, this release would put c1 in front of c3.
  grid->WidgetMouse(kUp, ui::mbLeft, 0, r1.Left + 5, r1.Top + 10);
  EXPECT_EQ(first(), u"c3");
  // A plain press never drags.
  grid->WidgetMouse(kDown, ui::mbLeft, 0, c1.X, c1.Y);
  grid->WidgetMouse(kMove, ui::mbLeft, 0, r1.Left + 5, r1.Top + 10);
  EXPECT_FALSE(grid->Dragging());
  grid->WidgetMouse(kUp, ui::mbLeft, 0, r1.Left + 5, r1.Top + 10);
  EXPECT_EQ(first(), u"c3");
  // A double click opens the item of the mouse cell; none off the items.
  std::vector<TScanItem*> opened;
  grid->ItemActionHook = [&](eItemAction a) {
    if (a == eItemAction::OpenMouseItem) opened.push_back(grid->MouseItem());
  };
  Click(4, 3);
  grid->OnDblClick(grid.get());
  // Moves the mouse cell to the group column, so the second double click must add nothing, not
  // even a null entry.
  Click(0, 3);
  grid->OnDblClick(grid.get());
  EXPECT_EQ(opened, std::vector<TScanItem*>{Item(u"c4")});
}

}  // namespace
