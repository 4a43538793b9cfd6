// Thumbnails of the results grid over a folder of real files, whole process: one run of this
// program is one measurement, from its own process start (empty caches: the caller gives a
// fresh ZELKORA_HOME and XDG_CACHE_HOME). The files of the folder are paired into groups of
// two (JPEG photos in the image pool, videos in the video pool) and shown in a 1920 x 1080
// grid (offscreen) at cell-size index 3 (256-pixel thumbnails). Printed, one "key value" a line:
//   first_thumbnail_ms   process start to the first painted thumbnail
//   all_thumbnails_ms    process start to the last page's last thumbnail
//   thumbnails           thumbnails made while the grid pages down to the end
//   thumbnails_per_s     their rate, from the first paint to the last thumbnail
//   frame_ms_median/p99/max   paints while paging down with every thumbnail made
//   bench_thumbs <folder> [index=3]
// bench/thumbs/run.sh makes the data and runs the peers interleaved with it.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "foundation/ThemesDraw.h"
#include "foundation/ThemesKeys.h"
#include "media/IdCards.h"
#include "platform/messages.h"
#include "results/ScanGrid.h"
#include "scan/GroupItems.h"
#include "scan/ScanItem.h"
#include "tests/common/grid_replay.h"
#include "ui/Forms.h"
#include "ui/StdCtrls.h"

namespace fs = std::filesystem;

namespace {

// Milliseconds since this process started (its start time in /proc against the boot clock).
double MsSinceProcessStart() {
  std::ifstream f("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const size_t close = stat.rfind(')');
  std::vector<std::string> fields;
  size_t at = close + 2;
  while (at < stat.size()) {
    const size_t sp = stat.find(' ', at);
    fields.push_back(stat.substr(at, sp == std::string::npos ? std::string::npos : sp - at));
    if (sp == std::string::npos) break;
    at = sp + 1;
  }
  // Field 22 of the line is the 20th after the name.
  const double startTicks = fields.size() > 19 ? std::atof(fields[19].c_str()) : 0;
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  const double nowMs = double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
  return nowMs - startTicks * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

using Clock = std::chrono::steady_clock;
double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

void InstallTheme() {
  auto& t = ThemeValues;
  t.ColorCellBack = 0x202020;
  t.ColorTopBack = 0x303030;
  t.ColorCellBorder = 0xF0F000;
  t.ColorDataBack = 0x8040C0;
  t.ColorCellFixedBack = 0x505050;
  TFontSpec f;
  f.Name = u"DejaVu Sans";
  f.Size = 9;
  f.Color = 0xE0E0E0;
  for (TFontSpec* s : {&t.CellsMobileFont, &t.CellsFixedRowFont, &t.CellsFixedColGroupIdFont, &t.CellsFixedColValuesFont,
                       &t.CellsFixedColDescFont, &t.MessageFont})
    *s = f;
  t.AnimSearchingTimer = 100;
}

int KindOf(const fs::path& p) {
  std::string e = p.extension().string();
  std::transform(e.begin(), e.end(), e.begin(), ::tolower);
  if (e == ".jpg" || e == ".jpeg") return 1;
  if (e == ".mp4" || e == ".mkv") return 2;
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_thumbs <folder> [index=3]\n");
    return 2;
  }
  const fs::path folder = argv[1];
  const int index = argc > 2 ? std::atoi(argv[2]) : 3;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  InstallTheme();
  ScreenScaleFactor = 1.0f;
  TIdCardsSources sources = TIdCardsSources::Defaults();
  TIdCards cards(sources);
  IdCards = &cards;

  ztest::TMainFormStandIn host;
  host.CellSize = index;
  sCriteria criteria;
  criteria.Mode = 1;
  criteria.Images = criteria.Videos = 1;
  criteria.CalculateConstants();
  ztest::TScriptWorld world(criteria, sScanParams{}, &host);

  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.is_regular_file() && KindOf(e.path()) > 0) files.push_back(e.path());
  std::sort(files.begin(), files.end());

  ui::TForm form(nullptr);
  form.SetBounds(0, 0, 1920, 1080);
  auto* panel = new ui::TPanel(&form);
  panel->SetParent(&form);
  panel->SetAlign(ui::alClient);
  TScanDrawGrid grid(world.Search(), panel->Handle());
  grid.SetDefaultDrawing(false);
  grid.SetAlign(ui::alClient);

  // Pairs of one kind into groups.
  std::vector<TScanItem*> items;
  for (int kind : {1, 2}) {
    std::vector<TScanItem*> pending;
    for (const fs::path& p : files) {
      if (KindOf(p) != kind) continue;
      sFindData d;
      d.Attributes = 0x20;
      const uint64_t size = fs::file_size(p);
      d.SizeHigh = uint32_t(size >> 32);
      d.SizeLow = uint32_t(size);
      d.FileName = platform::FromUtf8(p.filename().string());
      sFoundFile ff;
      ff.Folder = platform::FromUtf8(p.parent_path().string());
      ff.FindData = &d;
      TGroopPoolDevice* dev = world.Pool(kind)->Devices.empty() ? nullptr : world.Pool(kind)->Devices[0].get();
      if (!dev) {
        world.Pool(kind)->AddDevice(u"0-/", 4, false);
        dev = world.Pool(kind)->Devices[0].get();
      }
      auto* item = new TScanItem(dev, ff);
      dev->Items.push_back(item);
      pending.push_back(item);
      items.push_back(item);
      if (pending.size() == 2) {
        auto* g = new TGroupItems(world.Pool(kind), pending[0], pending[1], 0);
        world.Pool(kind)->Groups.Add(g);
        sGroupUpdates u(kind);
        u.NewGroups = std::make_unique<std::vector<TGroupItems*>>(std::vector<TGroupItems*>{g});
        grid.ApplyGroupUpdate(u);
        pending.clear();
      }
    }
  }
  form.Show();

  auto done = [&](TScanItem* i) {
    const uint8_t s = i->View ? i->View->ThumbnailState.load() : 4;
    return s == 4 || ((s == 2 || s == 3) && grid.HeldThumbnail(*i));
  };
  auto inView = [&](TScanItem* i) {
    const uint64_t c = grid.FindItemCell(i);
    const ui::TRect v = grid.VisibleCellRange(true);
    return c != kNoCell && CellRow(c) >= v.Top && CellRow(c) <= v.Bottom && CellCol(c) >= v.Left && CellCol(c) <= v.Right;
  };
  const Clock::time_point firstPaint = Clock::now();
  double firstThumbnail = -1;
  Clock::time_point last = firstPaint;
  double lastMs = 0;
  // Pages down: each page waits for its thumbnails, then the next.
  for (;;) {
    bool pageDone = false;
    const Clock::time_point pageStart = Clock::now();
    while (!pageDone && Ms(pageStart, Clock::now()) < 120000) {
      std::unique_ptr<ui::TBitmap> shot(ui::RenderToBitmap(&grid));
      platform::PumpMessagesFor(2);
      pageDone = true;
      for (TScanItem* i : items) {
        if (firstThumbnail < 0 && grid.HeldThumbnail(*i)) firstThumbnail = MsSinceProcessStart();
        if (inView(i) && !done(i)) pageDone = false;
      }
    }
    last = Clock::now();
    lastMs = MsSinceProcessStart();
    if (grid.TopRow() + grid.VisibleRowCount() >= grid.RowCount()) break;
    grid.SetTopRow(std::min(grid.RowCount() - 1, grid.TopRow() + grid.VisibleRowCount()));
  }
  int made = 0;
  for (TScanItem* i : items)
    if (i->View && (i->View->ThumbnailState == 2 || i->View->ThumbnailState == 3)) ++made;
  // Frames while paging down again, every thumbnail made (loaded from its file as needed).
  std::vector<double> frames;
  grid.SetTopRow(1);
  for (int pass = 0; pass < 2; ++pass) {
    for (int row = 1; row < grid.RowCount(); row += std::max(1, grid.VisibleRowCount())) {
      grid.SetTopRow(row);
      for (int k = 0; k < 3; ++k) {
        const Clock::time_point a = Clock::now();
        std::unique_ptr<ui::TBitmap> shot(ui::RenderToBitmap(&grid));
        frames.push_back(Ms(a, Clock::now()));
        platform::PumpMessagesFor(0);
      }
    }
  }
  std::sort(frames.begin(), frames.end());
  auto at = [&](double q) { return frames.empty() ? 0.0 : frames[std::min(frames.size() - 1, size_t(double(frames.size()) * q))]; };
  std::printf("files %zu\n", items.size());
  std::printf("first_thumbnail_ms %.1f\n", firstThumbnail);
  std::printf("thumbnails %d\n", made);
  std::printf("all_thumbnails_ms %.1f\n", lastMs);
  std::printf("thumbnails_per_s %.1f\n", made / std::max(1e-3, Ms(firstPaint, last) / 1000.0));
  std::printf("frame_ms_median %.2f\nframe_ms_p99 %.2f\nframe_ms_max %.2f\n", at(0.5), at(0.99),
              frames.empty() ? 0.0 : frames.back());
  IdCards = nullptr;
  return 0;
}
