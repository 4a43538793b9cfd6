// In-process measurements of the search tab's side panel (offscreen), each the median of
// several runs:
//  - one timer tick of the main window over 4 built search tabs: UpdateProgress on each
//    (percentage, bar, header progress, duration and remaining-time estimate);
//  - TExtHistogram::Refresh of the analysed files' histogram over 1,000,000 items of 5,000
//    extensions, by volume and by count, with the bars drawn; the bar count and the resident
//    memory after each refresh show that bars are reused and nothing grows between refreshes.
// Called by bench_scan after its own measurements.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <vector>

#include "foundation/ThemesDraw.h"
#include "mainwindow/ScanRefs.h"
#include "scan/ExtHistogram.h"
#include "scan/GroupPool.h"
#include "scan/Scan.h"
#include "scan/ScanItem.h"
#include "scan/ScanList.h"
#include "scan/ScanTabUi.h"
#include "ui/ComCtrls.h"
#include "ui/ExtCtrls.h"
#include "ui/Forms.h"
#include "ui/QtBridge.h"

void RunTabBench(int runs);

namespace {

class TTabPool : public nsScan::TGroupPool {
 public:
  using TGroupPool::TGroupPool;
  void StartScan() override {}
  void AbortScan() override {}
  void PauseScan() override {}
  void ResumeScan() override {}
};

double MedianOf(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double Since(std::chrono::steady_clock::time_point a) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
}

// Resident memory in MB.
double ResidentMb() {
  std::ifstream f("/proc/self/statm");
  long pages = 0, resident = 0;
  f >> pages >> resident;
  return double(resident) * 4096.0 / 1048576.0;
}

void AddFiles(TScan* s, int32_t count, int32_t extensions) {
  TGroopPoolDevice* d = s->Pools[0]->AddDevice(u"0-/", 1, false);
  sFindData fd;
  fd.Attributes = 0x20;
  sFoundFile f;
  f.Folder = u"/bench/folder";
  f.FindData = &fd;
  for (int32_t k = 0; k < count; ++k) {
    const uint64_t size = 1000 + uint64_t(k % 977) * 37;
    fd.SizeHigh = uint32_t(size >> 32);
    fd.SizeLow = uint32_t(size);
    fd.FileName = u"file" + IntToStr(k) + u".x" + IntToStr(k % extensions);
    d->AddItem(f, 0);
  }
  d->Done = count / 3;
}

}  // namespace

void RunTabBench(int runs) {
  ui::EnsureQtApp();
  ScreenScaleFactor = 1.0f;
  ui::TForm form(nullptr);
  form.SetBounds(0, 0, 1280, 800);
  auto* bar = new ui::TPanel(&form);
  bar->SetBounds(0, 0, 1280, 30);
  bar->SetParent(&form);
  auto* area = new ui::TPanel(&form);
  area->SetBounds(0, 30, 1280, 770);
  area->SetParent(&form);
  ui::TPanel* refs = CreateScanRefs(&form);
  TScanList list(area, bar);
  list.Templates = refs;
  list.PoolFactory = [](TScan* s, int8_t kind, bool) -> std::unique_ptr<nsScan::TGroupPool> {
    return std::make_unique<TTabPool>(s, kind);
  };
  sCriteria c;
  c.SetAllOff();
  c.Mode = 0;
  c.bCompareContent = 1;

  // Ticks over 4 searches, one of them shown with its remaining time.
  std::vector<TScan*> searches;
  for (int k = 0; k < 4; ++k) {
    sScanParams p;
    p.SearchId = k + 1;
    TScan* s = list.NewScan(nullptr, p, c, {}, false);
    AddFiles(s, 2000, 50);
    s->CreateTab();
    s->Status = ssRun;
    list.RemovePreparation(nullptr);
    searches.push_back(s);
  }
  searches[0]->SetDurationMode(1);
  const int ticks = 2000;
  std::vector<double> tickUs;
  for (int r = 0; r < runs; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int t = 0; t < ticks; ++t)
      for (TScan* s : searches) s->UpdateProgress(false);
    tickUs.push_back(Since(t0) * 1e6 / ticks);
  }
  std::printf("side-panel tick, UpdateProgress on 4 searches (%d ticks, median of %d)\n", ticks, runs);
  std::printf("  per tick : %10.1f us\n", MedianOf(tickUs));
  std::printf("  per call : %10.1f us\n", MedianOf(tickUs) / 4);
  searches[0]->SetDurationMode(0);
  // Over, so that closing them does not wait for pools that never run.
  for (TScan* s : searches) s->Status = ssEnded;
  list.CloseAll();

  // The histogram of 1,000,000 files.
  const int32_t items = 1000000, extensions = 5000;
  sScanParams p;
  p.SearchId = 9;
  TScan* s = list.NewScan(nullptr, p, c, {}, false);
  AddFiles(s, items, extensions);
  s->CreateTab();
  list.RemovePreparation(nullptr);
  const auto first = std::chrono::steady_clock::now();
  s->TabUi->pcStats->SetActivePage(s->TabUi->Histo[0].Page);  // makes it: collects the items once
  const double firstS = Since(first);
  TExtHistogram& h = *s->Histograms[0];
  std::vector<double> volumeS, countS;
  std::vector<size_t> barsSeen;
  std::vector<double> rss;
  for (int r = 0; r < runs; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    h.Refresh(50, true, true);
    volumeS.push_back(Since(t0));
    barsSeen.push_back(h.BarCount());
    t0 = std::chrono::steady_clock::now();
    h.Refresh(50, true, false);
    countS.push_back(Since(t0));
    barsSeen.push_back(h.BarCount());
    rss.push_back(ResidentMb());
  }
  std::printf("extension histogram, %d items of %d extensions (median of %d)\n", items, extensions, runs);
  std::printf("  first showing (collects the items) : %8.3f s\n", firstS);
  std::printf("  refresh by volume                  : %8.3f s  %8.1f ns/item\n", MedianOf(volumeS),
              MedianOf(volumeS) * 1e9 / items);
  std::printf("  refresh by count                   : %8.3f s  %8.1f ns/item\n", MedianOf(countS),
              MedianOf(countS) * 1e9 / items);
  std::printf("  bars after each refresh            :");
  for (size_t b : barsSeen) std::printf(" %zu", b);
  std::printf("\n  resident MB after each run         :");
  for (double m : rss) std::printf(" %.1f", m);
  std::printf("\n");
  s->Status = ssEnded;
  list.CloseAll();
}
