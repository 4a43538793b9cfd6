// Cell texts, and pixel probes of rendered grids at positions taken from the layout tables. The
// renders are kept as PNGs in the test artifacts folder only when ZELKORA_TEST_SAVE_RENDERS is set.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "results/ScanGridDraw.h"
#include "tests/results/grid_fixture.h"
#include "ui/ImgList.h"

using namespace gridtest;
namespace fs = std::filesystem;

namespace {

TEST_F(GridTest, CellTexts) {
  EXPECT_EQ(GroupNumberText(7), u"007");
  EXPECT_EQ(GroupNumberText(12), u"012");
  EXPECT_EQ(GroupNumberText(1234), u"1234");
  EXPECT_EQ(CellSizeText(0), u"0 KB");
  EXPECT_EQ(CellSizeText(512), u"512 B");
  EXPECT_EQ(CellSizeText(1536), u"1.50 KB");
  EXPECT_EQ(VideoDurationText(187000), u"0:03:07");
  EXPECT_EQ(AudioDurationText(187000), u"03:07");
  EXPECT_EQ(AudioDurationText(3600000 + 187000), u"1:03:07");
  EXPECT_EQ(OneLineText(u"a\r\nb\tc\x7F"), u"a\u240D\u240Ab\u2409c\u2421");
  EXPECT_EQ(OneLineText(UnicodeString(u"x") + char16_t(0xDCFF)), u"x\uFFFD");

  TWorld w;
  TScanItem* e1 = w.Add(0, u"/x", u"e1", 0);
  TScanItem* e2 = w.Add(0, u"/x", u"e2", 0);
  EXPECT_EQ(GroupVolumeText(*w.Group(0, {e1, e2})), u"0 KB");
  // A group whose first item is larger than the rest was ever counted: 0, never a wrap.
  TScanItem* big = w.Add(0, u"/x", u"big", 4096);
  TGroupItems* g = w.Group(0, {big});
  g->Volume = 100;
  EXPECT_EQ(GroupVolumeText(*g), u"0 KB");

  // The fourth line by pool kind.
  TScanItem* v = w.Add(2, u"/v", u"v.mp4", 1000);
  v->Row.MediaWidth = 1920;
  v->Row.MediaHeight = 1080;
  v->Row.MediaDuration = 187000;
  TScanItem* a = w.Add(3, u"/a", u"a.mp3", 1000);
  a->Row.MediaDuration = 187000;
  a->Row.MediaBitrate = 192000;
  TScanItem* i = w.Add(1, u"/i", u"i.jpg", 1000);
  i->Row.MediaWidth = 640;
  UnicodeString left, right;
  sExtraLineInput in;
  in.PoolKind = 2;
  ItemExtraLine(*v, nullptr, in, left, right);
  EXPECT_EQ(left, u"1920 x 1080");
  EXPECT_EQ(right, u"0:03:07");
  in.PoolKind = 3;
  ItemExtraLine(*a, nullptr, in, left, right);
  EXPECT_EQ(left, u"192 kbps");
  EXPECT_EQ(right, u"03:07");
  in.PoolKind = 1;
  ItemExtraLine(*i, nullptr, in, left, right);
  EXPECT_EQ(left, u"") << "a zero height shows no dimensions";
  in.PoolKind = 0;
  ItemExtraLine(*i, nullptr, in, left, right);
  EXPECT_EQ(left + right, u"");
  // The degree: images from column 2 on and not in the unique view; video only in a column wider
  // than 190; audio from column 2 on.
  struct DegreeCase {
    int kind, column, width;
    bool shown, unique, expected;
  } cases[] = {
      {1, 2, 100, true, false, true},  {1, 1, 100, true, false, false}, {1, 2, 100, true, true, false},
      {1, 2, 100, false, false, false}, {2, 2, 191, true, false, true},  {2, 2, 190, true, false, false},
      {3, 2, 50, true, true, true},    {3, 1, 50, true, false, false},
  };
  // The rules read the line's pool kind; the degree itself comes from a pair of videos, which
  // need no signature.
  TScanItem* first = w.Add(2, u"/v", u"first.mp4", 1000);
  for (const DegreeCase& c : cases) {
    in = {};
    in.PoolKind = c.kind;
    in.Column = c.column;
    in.ColumnWidth = c.width;
    in.DegreeShown = c.shown;
    in.UniqueView = c.unique;
    ItemExtraLine(*v, first, in, left, right);
    EXPECT_EQ(right.find(u'%') != UnicodeString::npos, c.expected) << c.kind << " " << c.column << " " << c.width;
  }
  // Images without signatures have no degree (below 0): nothing is shown.
  in = {};
  in.PoolKind = 1;
  in.Column = 2;
  in.DegreeShown = true;
  TScanItem* firstImage = w.Add(1, u"/i", u"first.jpg", 1000);
  ItemExtraLine(*i, firstImage, in, left, right);
  EXPECT_EQ(right, u"");
}

TEST_F(GridTest, PreviewLinesFromRegularFilesOnly) {
  auto write = [&](const char* name, const std::string& bytes) {
    fs::path p = tmp() / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return platform::FromUtf8(p.string());
  };
  std::string thirty;
  for (int n = 0; n < 30; ++n) thirty += "line " + std::to_string(n) + "\n";
  auto lines = ReadPreviewLines(write("thirty.txt", thirty));
  ASSERT_EQ(lines.size(), 24u);
  EXPECT_EQ(lines[0], u"line 0");
  EXPECT_EQ(lines[23], u"line 23");
  EXPECT_TRUE(ReadPreviewLines(write("empty.txt", "")).empty());
  // UTF-16 LE with an odd trailing byte: the byte is dropped.
  lines = ReadPreviewLines(write("u16.txt", std::string("\xFF\xFE" "a\0b\0\n\0c", 9)));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], u"\uFEFFab");
  // Binary bytes: one line of at most 1,024 characters, control characters as symbols.
  lines = ReadPreviewLines(write("bin.dat", std::string("\x01\x02\xFF\x00zz", 6)));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].size(), 6u);
  // One line of 1 GB (sparse): 1,024 bytes read.
  fs::path huge = tmp() / "huge.txt";
  { std::ofstream(huge) << "x"; }
  fs::resize_file(huge, uint64_t(1) << 30);
  lines = ReadPreviewLines(platform::FromUtf8(huge.string()));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].size(), 1024u);
  // A FIFO is not read (and does not block).
  fs::path fifo = tmp() / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_TRUE(ReadPreviewLines(platform::FromUtf8(fifo.string())).empty());
  EXPECT_TRUE(ReadPreviewLines(u"/nonexistent/zelkora").empty());
}

// ---- rendered probes

class DrawTest : public GridTest {
 protected:
  // One image group of `n` items (kind 1) at the cell-size index.
  void Build(int32_t index, int n = 3, int kind = 1) {
    host->CellSize = index;
    MakeGrid();
    grid->SetBounds(0, 0, 1000, 700);
    std::vector<TScanItem*> items;
    for (int k = 0; k < n; ++k) items.push_back(world->Add(kind, u"/pics", u"p" + IntToStr(k) + u".jpg", 1000));
    group = world->Group(kind, items);
    auto u = NewGroups(kind, {group});
    grid->ApplyGroupUpdate(*u);
    form->Show();
  }
  // Renders until the layout settles (the first paint sizes the headers, rows may grow).
  void Render() {
    for (int k = 0; k < 4; ++k) {
      shot.reset(ui::RenderToBitmap(grid.get()));
      ui::Application->ProcessMessages();
    }
  }
  ui::TColor Px(int x, int y) { return shot->Canvas()->Pixel(x, y); }
  ui::TRect Cell(int col, int row) { return grid->CellRect(col, row); }
  // Kept for a person to look at only when ZELKORA_TEST_SAVE_RENDERS is set.
  void Save(const std::string& name) {
    if (!std::getenv("ZELKORA_TEST_SAVE_RENDERS")) return;
    fs::create_directories(ZELKORA_TEST_ARTIFACTS);
    shot->SaveToFile(platform::FromUtf8(std::string(ZELKORA_TEST_ARTIFACTS) + "/" + name));
  }
  TGroupItems* group = nullptr;
  std::unique_ptr<ui::TBitmap> shot;
};

TEST_F(DrawTest, TargetSightOfTheCurrentItem) {
  Build(2);
  grid->CurrentItem = group->Items[1];
  Render();
  const ui::TRect r = Cell(2, 1);
  ASSERT_GT(r.Width(), 0);
  // Each corner: a bar 25 long and 3 thick both ways.
  struct P {
    int x, y;
    bool sight;
  } probes[] = {
      {r.Left, r.Top, true},           {r.Left + 24, r.Top + 2, true},  {r.Left + 25, r.Top + 1, false},
      {r.Left + 2, r.Top + 24, true},  {r.Left + 3, r.Top + 10, false}, {r.Right - 1, r.Top, true},
      {r.Right - 25, r.Top + 2, true}, {r.Right - 26, r.Top, false},    {r.Left, r.Bottom - 1, true},
      {r.Right - 1, r.Bottom - 25, true}, {r.Right - 1, r.Bottom - 26, false},
  };
  for (const P& p : probes) EXPECT_EQ(Px(p.x, p.y) == colors::Sight, p.sight) << p.x - r.Left << "," << p.y - r.Top;
  // The other items have none.
  EXPECT_NE(Px(Cell(1, 1).Left, Cell(1, 1).Top), colors::Sight);
}

TEST_F(DrawTest, HighlightThirteenIsPaletteOneWithTheSelectionFrame) {
  Build(2);
  TScanItem* item = group->Items[0];
  item->View->HighlightSubGroup = 13;
  item->View->Selected = 1;
  group->Items[1]->View->HighlightSubGroup = 13;
  Render();
  const ui::TColor palette1 = 0x34E2D0;
  const ui::TRect r = Cell(1, 1);
  // Selection inset 6 at index 2: the frame is 6 pixels of the highlight colour.
  EXPECT_EQ(Px(r.Left, r.Top), palette1);
  EXPECT_EQ(Px(r.Left + 5, r.Top + 5), palette1);
  EXPECT_EQ(Px(r.Left + 6, r.Top + 6), colors::SelectedBack);
  EXPECT_EQ(Px(r.Right - 6, r.Bottom - 6), palette1);
  EXPECT_EQ(Px(r.Right - 7, r.Bottom - 7), colors::SelectedBack);
  // Highlighted, not selected: the whole cell in the colour (inside the inset border).
  const ui::TRect r2 = Cell(2, 1);
  EXPECT_EQ(Px(r2.Left + 8, r2.Top + 8), palette1);
}

TEST_F(DrawTest, SearchedFileHasADashedFrame) {
  Build(2);
  group->Items[1]->Searched = 1;
  Render();
  const int e = 15;  // cell inset at index 2
  auto borderRun = [&](const ui::TRect& r) {
    int on = 0, total = 0;
    for (int x = r.Left + e; x < r.Right - e; ++x, ++total) on += Px(x, r.Top + e) == colors::Border;
    return std::make_pair(on, total);
  };
  auto solid = borderRun(Cell(1, 1));
  auto dashed = borderRun(Cell(2, 1));
  EXPECT_EQ(solid.first, solid.second);
  EXPECT_GT(dashed.first, dashed.second / 4);
  EXPECT_LT(dashed.first, dashed.second);
}

TEST_F(DrawTest, AnomalyMarkOnlyFromIndexTwo) {
  ui::TBitmap mark(16, 16);
  mark.Canvas()->Brush()->SetColor(0xFF00FF);
  mark.Canvas()->FillRect(ui::Rect(0, 0, 16, 16));
  ThemeValues.CellIconImages->Clear();
  ThemeValues.CellIconImages->Add(&mark, nullptr);
  // Picture area top-left = cell + inset; the mark's offset by index.
  const int inset[5] = {5, 10, 15, 15, 15};
  const int offset[5][2] = {{8, 2}, {8, 5}, {1, 10}, {1, 10}, {1, 10}};
  for (int i = 0; i < 5; ++i) {
    Build(i);
    group->Items[0]->View->Status = 1;
    Render();
    const ui::TRect r = Cell(1, 1);
    const int x = r.Left + inset[i] + offset[i][0] + 3, y = r.Top + inset[i] + offset[i][1] + 3;
    EXPECT_EQ(Px(x, y) == 0xFF00FF, i >= 2) << "index " << i;
    // A normal item has no mark.
    const ui::TRect r2 = Cell(2, 1);
    EXPECT_NE(Px(r2.Left + inset[i] + offset[i][0] + 3, r2.Top + inset[i] + offset[i][1] + 3), 0xFF00FF);
    grid.reset();
  }
  ThemeValues.CellIconImages->Clear();
}

TEST_F(DrawTest, RowGrowsToExactlyFortyEightFreePixels) {
  // Index 0, an image row of 45: too low for the icon.
  Build(0, 2, 1);
  EXPECT_EQ(grid->RowHeights(1), 45);
  Render();
  ui::TBitmap probe(4, 4);
  probe.Canvas()->Font()->SetName(u"DejaVu Sans");
  probe.Canvas()->Font()->SetSize(9 - 2);
  const int h = probe.Canvas()->TextHeight(u"Mg");
  const int A = 2 * 2 + 1 * h;  // margin 2, one line, no spacing
  EXPECT_EQ(grid->RowHeights(1) - A - 2 * 5 - 2 * 5, 48);
}

TEST_F(DrawTest, EmptyGridBySearchStatusAndHiddenOnlyGroups) {
  auto nonBack = [&](const ui::TRect& r) {
    int n = 0;
    for (int y = r.Top; y < r.Bottom; ++y)
      for (int x = r.Left; x < r.Right; ++x) n += Px(x, y) != colors::CellBack;
    return n;
  };
  MakeGrid();
  grid->SetBounds(0, 0, 600, 400);
  form->Show();
  world->Search->Status = 1;
  Render();
  const int searching = nonBack(Cell(1, 1));
  EXPECT_GT(searching, 0) << "the searching text";
  Save("grid_empty_searching.png");
  world->Search->Status = 7;
  Render();
  const int ended = nonBack(Cell(1, 1));
  EXPECT_GT(ended, 0) << "no duplicates found";
  EXPECT_NE(ended, searching);
  Save("grid_empty_ended.png");
  // Groups that are all hidden by their pool: background only, no message.
  world->Pools[1]->HiddenGroups = 1;
  TScanItem* a = world->Add(1, u"/x", u"a.jpg", 1);
  TScanItem* b = world->Add(1, u"/x", u"b.jpg", 1);
  auto u = NewGroups(1, {world->Group(1, {a, b})});
  grid->ApplyGroupUpdate(*u);
  EXPECT_EQ(grid->MainShown.size(), 0u);
  Render();
  EXPECT_EQ(nonBack(Cell(1, 1)), 0);
}

TEST_F(DrawTest, DeletedItemShowsItsTextAndNoLines) {
  Build(2);
  group->Items[1]->View->Status = 3;
  Render();
  const ui::TRect r = Cell(2, 1);
  // The text area (ColorDataBack) is painted only for present items.
  int data = 0;
  for (int y = r.Top; y < r.Bottom; ++y)
    for (int x = r.Left; x < r.Right; ++x) data += Px(x, y) == colors::DataBack;
  EXPECT_EQ(data, 0);
  const ui::TRect r1 = Cell(1, 1);
  EXPECT_EQ(Px(r1.Left + 20, r1.Bottom - 18), colors::DataBack);
}

// A theme font with a relative size ("+0", as the shipped themes write it) counts from the grid's own
// font at every index: with the grid at 10 points, the lines are measured at 8, 9, 10, 11 and 12
// points, again after cells in other fonts were drawn, and the drawn lines stay on their
// background.
TEST_F(DrawTest, RelativeItemFontCountsFromTheGridFont) {
  ThemeValues.CellsMobileFont.Sign = '+';
  ThemeValues.CellsMobileFont.Size = 0;
  ThemeValues.CellsFixedColValuesFont.Size = 16;
  Build(2);
  grid->Font()->SetSize(10);
  grid->ApplyTheme();
  const int points[5] = {8, 9, 10, 11, 12};
  auto lineHeight = [](int pt) {
    ui::TBitmap probe(4, 4);
    probe.Canvas()->Font()->SetName(u"DejaVu Sans");
    probe.Canvas()->Font()->SetSize(pt);
    return probe.Canvas()->TextHeight(u"Mg");
  };
  ASSERT_LT(lineHeight(8), lineHeight(12));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(grid->LineHeights[size_t(i)], lineHeight(points[i])) << i;
  Render();
  grid->ApplyTheme();  // measured again after cells in other fonts were drawn
  for (int i = 0; i < 5; ++i) EXPECT_EQ(grid->LineHeights[size_t(i)], lineHeight(points[i])) << "again " << i;
  // The text lines of an item: ink on the data background, none between it and the cell's end.
  Render();
  const ui::TRect r = Cell(2, 1);
  int top = r.Bottom, bottom = r.Top, left = r.Right, right = r.Left;
  for (int y = r.Top; y < r.Bottom; ++y)
    for (int x = r.Left; x < r.Right; ++x)
      if (Px(x, y) == colors::DataBack) top = std::min(top, y), bottom = std::max(bottom, y + 1),
                                        left = std::min(left, x), right = std::max(right, x + 1);
  ASSERT_LT(top, bottom) << "no data background";
  int inside = 0, below = 0;
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x) inside += Px(x, y) == colors::Text;
  for (int y = bottom; y < r.Bottom; ++y)
    for (int x = left; x < right; ++x) below += Px(x, y) == colors::Text;
  EXPECT_GT(inside, 0);
  EXPECT_EQ(below, 0);
  Save("grid_relative_font.png");
}

// Every cell-size index in the identical and the media modes, three groups of 3, 4 and 5 items:
// each item's cell shows its text on the data background and the cells past a group's last item
// stay empty; the current item alone has the target sight (from its cell's corner), the selected
// one alone the selected background, the searched file a broken frame, each group cell its
// figures.
TEST_F(DrawTest, EveryIndexAndModeShowsEachItemAndItsMarks) {
  struct Count {
    int data = 0, ink = 0, sight = 0, selected = 0, border = 0;
  };
  // Ink: what is drawn over the data background, inside the box it fills.
  auto count = [&](const ui::TRect& r) {
    Count n;
    int top = r.Bottom, bottom = r.Top, left = r.Right, right = r.Left;
    for (int y = r.Top; y < r.Bottom; ++y)
      for (int x = r.Left; x < r.Right; ++x) {
        const ui::TColor p = Px(x, y);
        n.sight += p == colors::Sight;
        n.selected += p == colors::SelectedBack;
        n.border += p == colors::Border;
        if (p == colors::DataBack) {
          ++n.data;
          top = std::min(top, y), bottom = std::max(bottom, y + 1), left = std::min(left, x), right = std::max(right, x + 1);
        }
      }
    for (int y = top; y < bottom; ++y)
      for (int x = left; x < right; ++x) n.ink += Px(x, y) != colors::DataBack;
    return n;
  };
  for (int mode = 0; mode < 2; ++mode) {
    for (int i = 0; i < 5; ++i) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << ", index " << i);
      sCriteria c;
      c.Mode = mode;
      c.SameContent = mode == 0 ? 1 : 0;
      c.CalculateConstants();
      host->CellSize = i;
      MakeGrid(c);
      grid->SetBounds(0, 0, 1000, 700);
      for (int g = 0; g < 3; ++g) {
        int kind = mode == 0 ? 0 : 1 + g;
        std::vector<TScanItem*> items;
        for (int k = 0; k < 3 + g; ++k)
          items.push_back(world->Add(kind, u"/some/folder/" + IntToStr(g),
                                     u"file name " + IntToStr(k) + (kind == 3 ? u".mp3" : u".jpg"), 1000 * (k + 1),
                                     k == 2));
        TGroupItems* grp = world->Group(kind, items);
        if (g == 1) items[0]->View->Selected = 1;
        if (g == 2) items[1]->View->Status = 1;
        auto u = NewGroups(kind, {grp});
        grid->ApplyGroupUpdate(*u);
      }
      grid->CurrentItem = world->Pools[mode == 0 ? 0 : 1]->Groups[0]->Items[0];
      form->Show();
      Render();
      ASSERT_EQ(grid->RowCount(), 4);
      int seen = 0;
      for (int row = 1; row <= 3; ++row) {
        const int items = 2 + row;
        // The group cell: its figures over the fixed background.
        const ui::TRect gr = Cell(0, row);
        int figures = 0;
        for (int y = gr.Top; y < std::min(gr.Bottom, shot->Height()); ++y)
          for (int x = gr.Left; x < gr.Right; ++x)
            figures += Px(x, y) != colors::FixedBack && Px(x, y) != colors::FixedBorder;
        EXPECT_GT(figures, 0) << "group " << row;
        for (int col = 1; col < grid->ColCount(); ++col) {
          const ui::TRect r = Cell(col, row);
          if (r.Width() <= 0 || r.Right > shot->Width() || r.Bottom > shot->Height()) continue;
          SCOPED_TRACE(testing::Message() << "cell " << col << "," << row);
          ++seen;
          const Count n = count(r);
          if (col <= items) {
            EXPECT_GT(n.data, 0);
            EXPECT_GT(n.ink, 0);
          } else {
            EXPECT_EQ(n.data + n.border, 0);
          }
          const bool current = col == 1 && row == 1, selected = col == 1 && row == 2;
          EXPECT_EQ(n.sight > 0, current);
          if (current) {
            EXPECT_EQ(Px(r.Left, r.Top), colors::Sight);
          }
          EXPECT_EQ(n.selected > 0, selected);
        }
        // The searched file (third item) against its plain neighbour of the same width.
        const ui::TRect plain = Cell(2, row), searched = Cell(3, row);
        if (searched.Width() > 0 && searched.Right <= shot->Width() && searched.Bottom <= shot->Height()) {
          EXPECT_GT(count(searched).border, 0);
          EXPECT_LT(count(searched).border, count(plain).border);
        }
      }
      // At least the first two items of each group are in view at every index.
      EXPECT_GE(seen, 6);
      Save("grid_mode" + std::to_string(mode) + "_index" + std::to_string(i) + ".png");
      grid.reset();
    }
  }
}

}  // namespace
