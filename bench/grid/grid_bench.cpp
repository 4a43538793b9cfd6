// The results grid on 100,000 items in groups of 2 to 6 plus one group of 20,000, in a
// 1920 x 1080 window (offscreen; thumbnails off, every item shows its icon): the group updates
// of the whole stream in 1,000 records, then synchronous full repaints at cell-size indexes 0
// to 4 after line and page scrolls, thumb drags to random rows and left-column steps.
// Peer, in the same process and interleaved frame by frame: a QTableView whose delegate draws
// the same texts and icons over the same rows and columns.
//   bench_grid [runs=3]
#include <QAbstractTableModel>
#include <QApplication>
#include <QHeaderView>
#include <QIcon>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTableView>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "foundation/Format.h"
#include "foundation/ThemesDraw.h"
#include "foundation/ThemesKeys.h"
#include "results/ScanGrid.h"
#include "results/ScanGridDraw.h"
#include "scan/ScanItem.h"
#include "tests/common/grid_replay.h"
#include "ui/Forms.h"
#include "ui/QtBridge.h"
#include "ui/ShellIcons.h"
#include "ui/StdCtrls.h"

namespace {

using Clock = std::chrono::steady_clock;
// A double-based duration keeps the fraction: 1500 microseconds come out as 1.5.
double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

struct Stats {
  double median = 0, p99 = 0, max = 0;
};
// Takes a copy because it sorts. The median is the upper middle value when the count is even. The
// p99 index is cut down to a whole number: 180 samples give index 178, the second largest, while
// 90 give 89, which is the maximum itself. An empty list gives zeros.
Stats Of(std::vector<double> v) {
  Stats s;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  s.median = v[v.size() / 2];
  s.p99 = v[std::min(v.size() - 1, size_t(double(v.size()) * 0.99))];
  s.max = v.back();
  return s;
}

// Fills the global ThemeValues that the grid draws with, so main calls it before any grid exists.
void InstallTheme() {
  auto& t = ThemeValues;
  t.ColorCellBack = 0x202020;
  t.ColorTopBack = 0x303030;
  t.ColorCellSelectedBack = 0x00A000;
  t.ColorCellTargetSight = 0x0000F0;
  t.ColorCellBorder = 0xF0F000;
  t.ColorDataBack = 0x8040C0;
  t.ColorCellFixedBack = 0x505050;
  t.ColorFixedBorder = 0x606060;
  for (ui::TColor* c : {&t.ColorColumnFont, &t.ColorColumnMasterFileFont, &t.ColorDataFilenameFont, &t.ColorDataPathFont,
                        &t.ColorDataSizeFont, &t.ColorDataDateFont, &t.ColorDataExtraFont})
    *c = 0xE0E0E0;
  TFontSpec f;
  f.Name = u"DejaVu Sans";
  f.Size = 9;
  f.Color = 0xE0E0E0;
  for (TFontSpec* s : {&t.CellsMobileFont, &t.CellsFixedRowFont, &t.CellsFixedColGroupIdFont, &t.CellsFixedColValuesFont,
                       &t.CellsFixedColDescFont, &t.MessageFont})
    *s = f;
  t.AnimSearchingTimer = 100;
}

// The peer: rows are the grid's shown groups, columns their items; the delegate draws the
// same cell parts (background, icon, name, folder, size and date) with the same fonts.
class PeerModel : public QAbstractTableModel {
 public:
  // Copies nothing: every answer is read from the grid at the time of the call, so the grid must
  // outlive all use of the model.
  PeerModel(TScanDrawGrid* g) : grid_(g) {}
  int rowCount(const QModelIndex&) const override { return int(grid_->MainShown.size()); }
  // The grid's column count includes its fixed left column, which the peer doesn't show.
  int columnCount(const QModelIndex&) const override { return grid_->ColCount() - 1; }
  // Empty on purpose, since the delegate gets its texts from Item and not through Qt's roles.
  QVariant data(const QModelIndex&, int) const override { return {}; }
  // Skips the grid's fixed row and column: model cell (0, 0) is grid cell (1, 1).
  TScanItem* Item(const QModelIndex& i) const { return grid_->GetCellItem(i.row() + 1, i.column() + 1); }

 private:
  TScanDrawGrid* grid_;
};

class PeerDelegate : public QStyledItemDelegate {
 public:
  explicit PeerDelegate(PeerModel* m) : model_(m) {}
  void paint(QPainter* p, const QStyleOptionViewItem& o, const QModelIndex& i) const override {
    const QRect r = o.rect;
    p->fillRect(r, QColor(0x20, 0x20, 0x20));
    TScanItem* item = model_->Item(i);
    // A group shorter than the widest one has no item in its last columns; such a cell gets the
    // background only.
    if (!item) return;
    const int e = 15, t = 8;
    p->fillRect(r.adjusted(e, e, -e, -e), QColor(0x30, 0x30, 0x30));
    const QString name = QString::fromStdU16String(*item->Name);
    const QString ext = name.mid(name.lastIndexOf('.'));
    // Icons are cached by extension, so ShellIconOf runs once for each. A missing icon is stored
    // as a null pixmap, which saves asking again and is tested before drawing.
    auto it = icons_.find(ext);
    if (it == icons_.end()) {
      auto icon = ui::ShellIconOf(*item->Name, false);
      it = icons_.emplace(ext, icon ? QPixmap::fromImage(icon->Image()) : QPixmap()).first;
    }
    // Room for four lines plus 4 pixels: a line height of 15 gives 64. The icon is centred in what
    // remains above this area.
    const int lineH = p->fontMetrics().height(), area = 4 + 4 * lineH;
    if (!it->second.isNull()) p->drawPixmap(r.center().x() - 24, (r.top() + r.bottom() - area) / 2 - 24, it->second);
    QRect text(r.left() + e, r.bottom() - e - area, r.width() - 2 * e, area);
    p->fillRect(text, QColor(0xC0, 0x40, 0x80));
    p->setPen(QColor(0xE0, 0xE0, 0xE0));
    // The text is inset by e + t = 23 pixels on both sides, so a cell 200 pixels wide leaves 154
    // for it.
    const int w = r.width() - 2 * e - 2 * t;
    int y = text.top() + 2;
    // Draws one elided line at y and moves y down, so the order of the calls below is the order on
    // screen. drawText takes a baseline, hence the added ascent.
    auto line = [&](const QString& s) {
      p->drawText(r.left() + e + t, y + p->fontMetrics().ascent(), p->fontMetrics().elidedText(s, Qt::ElideRight, w));
      y += lineH - 1;
    };
    line(name);
    line(QString::fromStdU16String(*item->Folder));
    line(QString::fromStdU16String(CellSizeText(item->Size)));
    p->setPen(QColor(0xF0, 0xF0, 0x00));
    // drawRect with a one-pixel pen reaches one pixel past the rectangle on the right and bottom;
    // the extra -1 keeps the border on the filled area.
    p->drawRect(r.adjusted(e, e, -e - 1, -e - 1));
  }

 private:
  PeerModel* model_;
  // Mutable because paint, which fills it, is const.
  mutable std::map<QString, QPixmap> icons_;
};

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that isn't a number, and the max turns that into one run.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  // Has to come before EnsureQtApp, because Qt picks its platform when the application is created.
  // The final 0 keeps a value already set by the caller.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ui::EnsureQtApp();
  InstallTheme();
  ScreenScaleFactor = 1.0f;

  ztest::sScriptShape shape;
  shape.Items = 100000;
  shape.BigGroup = 20000;
  shape.Records = 1000;
  // A fixed seed gives the same stream each time, so figures from separate runs can be compared.
  shape.Seed = 7;
  const ztest::TGroupScript script = ztest::GenerateScript(shape);
  size_t itemCount = 0;
  for (const auto& r : script)
    for (const auto& e : r.Entries) itemCount += e.Items.size();

  ui::TForm form(nullptr);
  form.SetBounds(0, 0, 1920, 1080);
  auto* panel = new ui::TPanel(&form);
  panel->SetParent(&form);
  panel->SetAlign(ui::alClient);
  form.Show();

  // Group updates: the whole stream, several runs on fresh items.
  std::vector<double> updateMs;
  std::unique_ptr<ztest::TScriptWorld> world;
  // Declared after world so that it is destroyed first: the grid is built on world->Search().
  std::unique_ptr<TScanDrawGrid> grid;
  for (int run = 0; run < runs; ++run) {
    // The old grid must go before the next line replaces the world it was built on.
    grid.reset();
    world = std::make_unique<ztest::TScriptWorld>(sCriteria{}, sScanParams{});
    grid = std::make_unique<TScanDrawGrid>(world->Search(), panel->Handle());
    grid->SetAlign(ui::alClient);
    grid->SetDefaultDrawing(false);
    grid->SetColCount(2);
    grid->SetRowCount(2);
    double total = 0;
    for (const auto& rec : script) {
      // Making the items is the pools' work: only the grid's part is timed.
      struct Timed : IScanResults {
        // Stands between the script's world and the grid: Apply prepares the items and calls
        // ApplyGroupUpdate here, which passes the update on and adds only the time of that call to
        // the total.
        TScanDrawGrid* g;
        double* total;
        void ApplyGroupUpdate(sGroupUpdates& u) override {
          auto a = Clock::now();
          g->ApplyGroupUpdate(u);
          *total += Ms(a, Clock::now());
        }
        // This and the overrides below do nothing; they exist because the interface requires them.
        void SelectionChanged(bool) override {}
        void StartAnimationTimer() override {}
        void StopAnimationTimer() override {}
        bool IsJobRunning() override { return false; }
        int32_t NumberedGroupCount() override { return 0; }
        uint32_t GroupCount() override { return 0; }
        uint32_t GroupedFileCount() override { return 0; }
        int64_t GroupedVolume() override { return 0; }
        int64_t FirstFilesVolume() override { return 0; }
        void ToggleFilesFilter() override {}
        void SelectAll() override {}
        void ClearSelection() override {}
        void SelectAllExceptFirst() override {}
        void InvertSelection() override {}
        void SelectInFolder(const UnicodeString&, bool) override {}
        void OrderByFileSize(bool) override {}
        void OrderByFileDate(bool) override {}
        void OrderByFileExtension(bool) override {}
        void OrderByPathFilename(bool) override {}
        void OrderByFilename(bool) override {}
        void OrderByQuality(bool) override {}
        void OrderByBitrate(bool) override {}
        void OrderByDuration(bool) override {}
        void OrderByRate(bool) override {}
        void OrderByDimensions(bool) override {}
        bool ExportCSV(const UnicodeString&) override { return true; }
        bool ExportHTML(const UnicodeString&) override { return true; }
        bool ExportXML(const UnicodeString&) override { return true; }
        bool ExportJSON(const UnicodeString&) override { return true; }
        int32_t DeleteSelected(bool) override { return 0; }
      } timed;
      // Both pointers must be set before Apply, since ApplyGroupUpdate uses them unchecked.
      timed.g = grid.get();
      timed.total = &total;
      world->Apply(rec, timed, false);
    }
    updateMs.push_back(total);
  }
  // The grid of the last run stays alive; its counts are printed here and it is the one painted
  // below.
  std::printf("bench_grid: %zu items in %u groups (one of %d), %zu records; window 1920 x 1080 offscreen; icons, no thumbnails\n",
              itemCount, grid->GroupCount(), shape.BigGroup, script.size());
  // Milliseconds times 1000 over the record count: 50 ms for 1,000 records is 50 us each.
  std::printf("ApplyGroupUpdate, whole stream: median %.1f ms over %d runs (%.2f us per record)\n",
              Of(updateMs).median, runs, Of(updateMs).median * 1000.0 / double(script.size()));

  // The peer over the same groups.
  PeerModel model(grid.get());
  PeerDelegate delegate(&model);
  QTableView table;
  table.setModel(&model);
  table.setItemDelegate(&delegate);
  // In this mode a scroll bar value is a row or column number, not a pixel offset. The loop below
  // relies on it when it sets row - 1 and col - 1.
  table.setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  table.setHorizontalScrollMode(QAbstractItemView::ScrollPerItem);
  table.resize(1920, 1080);
  table.show();
  // Lets the show and layout events run now, so they don't fall into the first timed frame.
  QApplication::processEvents();

  std::mt19937 rng(11);
  std::printf("\nms per synchronous full repaint (grid | QTableView peer), %d runs interleaved:\n", runs);
  std::printf("%-6s %-10s %8s %8s %8s | %8s %8s %8s | %6s\n", "index", "scroll", "median", "p99", "max", "median", "p99",
              "max", "ratio");
  bool allUnder16 = true;
  for (int index = 0; index < 5; ++index) {
    grid->SetCellSize(index);
    // The view takes its one-pixel grid line out of the section, so the added pixel leaves the
    // delegate a cell as wide as the grid's.
    table.horizontalHeader()->setDefaultSectionSize(grid->ColWidths(1) + 1);
    table.verticalHeader()->setDefaultSectionSize(grid->RowHeights(1) + 1);
    // Fixed sections keep the peer's cells at the size just set.
    table.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table.horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    QApplication::processEvents();
    const int rows = grid->RowCount(), cols = grid->ColCount();
    struct Scenario {
      const char* name;
      int steps;
    } scenarios[] = {{"full", 30}, {"line", 60}, {"page", 40}, {"thumb", 60}, {"leftcol", 60}};
    for (const Scenario& sc : scenarios) {
      std::vector<double> g, t;
      for (int run = 0; run < runs; ++run) {
        // Every run starts both views at the same cell: the grid counts from 1 because of its
        // fixed row and column, the scroll bars from 0.
        grid->SetTopRow(1);
        grid->SetLeftCol(1);
        table.verticalScrollBar()->setValue(0);
        table.horizontalScrollBar()->setValue(0);
        for (int k = 0; k < sc.steps; ++k) {
          int row = 1, col = 1;
          const std::string n = sc.name;
          // Targets come from the grid's position alone and are then given to both views. A page
          // moves at least one row even if no full row is visible. The thumb case picks 1 to rows
          // - 1, so 101 rows give 1 to 100, and its max avoids a modulo by zero. The column step
          // stops at the last column.
          if (n == "line") row = grid->TopRow() + 1;
          else if (n == "page") row = grid->TopRow() + std::max(1, grid->VisibleRowCount());
          else if (n == "thumb") row = 1 + int(rng() % uint32_t(std::max(1, rows - 1)));
          else if (n == "leftcol") col = std::min(cols - 1, grid->LeftCol() + 1);
          // Sets the row the grid already shows, so this case measures the repaint without a
          // scroll.
          if (n == "full") row = grid->TopRow();
          auto a = Clock::now();
          if (n == "leftcol") grid->SetLeftCol(col);
          else grid->SetTopRow(row);
          // repaint() paints before it returns, unlike update(), which only queues the work. That
          // is what lets the clock readings enclose the whole frame.
          grid->Widget()->repaint();
          auto b = Clock::now();
          g.push_back(Ms(a, b));
          a = Clock::now();
          if (n == "leftcol") table.horizontalScrollBar()->setValue(col - 1);
          else table.verticalScrollBar()->setValue(row - 1);
          // A scroll area draws its cells on its viewport, so that is the widget to repaint.
          table.viewport()->repaint();
          b = Clock::now();
          t.push_back(Ms(a, b));
          // Runs after both samples are taken, so events left over from scrolling aren't charged
          // to either side.
          QApplication::processEvents();
        }
      }
      Stats sg = Of(g), st = Of(t);
      // Judged by the grid's slowest frame, not its p99: one frame of 16 ms or more in any
      // scenario makes the final answer "no".
      if (sg.max >= 16.0) allUnder16 = false;
      std::printf("%-6d %-10s %8.2f %8.2f %8.2f | %8.2f %8.2f %8.2f | %6.2f\n", index, sc.name, sg.median, sg.p99, sg.max,
                  st.median, st.p99, st.max, st.median > 0 ? sg.median / st.median : 0.0);
    }
  }
  std::printf("\nevery grid frame under 16 ms: %s\n", allUnder16 ? "yes" : "no");
  // The model still points to the grid, so the table is hidden before the grid is freed; the world
  // goes last, as the grid was built on it.
  table.hide();
  grid.reset();
  world.reset();
  return 0;
}
