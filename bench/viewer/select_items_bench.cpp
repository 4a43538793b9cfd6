// The selection rules window's Select on 100,000 items (25,000 groups of 4, in a results grid
// of a 1920 x 1080 offscreen window), in process, for four rule sets: names alone, names with
// folder, size and date, a wildcard folder kept component by component, and similarity alone;
// then Unselect by name with every item selected.
// Peer, in the same process and interleaved run by run: a plain loop over the same groups with
// the C library's fnmatch (FNM_CASEFOLD) on names and folders prepared in UTF-8 beforehand,
// prefix and range tests, and a vector of selected items; its preparation is not timed.
// Each figure is the median of `runs` runs; the whole click is timed (clear, walk, selection
// bookkeeping, count label).
//   bench_select_items [runs=9]
#include <fnmatch.h>
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Dates.h"
#include "foundation/Lang.h"
#include "results/ScanGrid.h"
#include "results/SelectItems.h"
#include "scan/GroupItems.h"
#include "bench/bench_pool.h"
#include "scan/GroupPool.h"
#include "scan/Scan.h"
#include "scan/ScanItem.h"
#include "ui/Forms.h"
#include "ui/StdCtrls.h"

namespace {

using Clock = std::chrono::steady_clock;
double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

const char16_t* const kExt[] = {u".jpg", u".png", u".JPG", u".gif", u".mp4", u".txt"};

// One similar-media search; its video pool holds every group (degrees need no signature there).
struct TWorld {
  std::unique_ptr<TScan> Search;
  TBenchPool* Pool = nullptr;
  std::vector<TGroupItems*> Groups;
  TWorld(int groups, int perGroup) {
    sCriteria c;
    c.Mode = 1;
    c.Videos = 1;
    Search = std::make_unique<TScan>(sScanParams{}, c, nullptr);
    Pool = new TBenchPool(Search.get(), 2);
    Pool->AddDevice(u"0-/", 4, false);
    Search->Pools.emplace_back(Pool);
    uint32_t seed = 12345;
    auto rnd = [&] { return seed = seed * 1103515245u + 12345u; };
    for (int g = 0; g < groups; ++g) {
      std::vector<TScanItem*> items;
      for (int i = 0; i < perGroup; ++i) {
        sFindData d;
        d.Attributes = 0x20;
        const uint64_t size = uint64_t(rnd() % 4000) * 1024;
        d.SizeHigh = uint32_t(size >> 32);
        d.SizeLow = uint32_t(size);
        d.FileName = u"file" + IntToStr(rnd() % 50000) + kExt[rnd() % 6];
        sFoundFile f;
        f.Folder = u"/bench/d" + IntToStr(rnd() % 100) + u"/y" + IntToStr(2000 + rnd() % 25);
        f.FindData = &d;
        TGroopPoolDevice* dev = Pool->Devices[0].get();
        auto* item = new TScanItem(dev, f);
        item->Day = TDate16(MakeDate16(2000 + int(rnd() % 25), 1 + int(rnd() % 12), 1 + int(rnd() % 28)));
        item->Row.MediaBitrate = 1000;
        item->Row.MediaDuration = rnd() % 60000;
        dev->Items.push_back(item);
        items.push_back(item);
      }
      auto* grp = new TGroupItems(Pool, items[0], items[1], 0);
      for (size_t i = 2; i < items.size(); ++i) grp->AddItem(items[i]);
      Pool->Groups.Add(grp);
      Groups.push_back(grp);
    }
  }
};

// The peer's copy of each item: UTF-8 name and folder, size, packed day, degree inputs.
struct sPeerItem {
  TScanItem* Item;
  std::string Name, Folder;
  uint64_t Size;
  uint16_t Day;
  uint32_t Duration;
};
struct sPeerGroup {
  std::vector<sPeerItem> Items;
};

struct sRules {
  const char* what;
  std::function<void(TfSelectItems&)> set;
  // The same rules for the peer; true when the item is selected (index 0 is the reference).
  std::function<bool(const sPeerItem& item, const sPeerItem& reference, size_t index)> peer;
};

bool NameMatches(const std::string& name) {
  return fnmatch("*.jpg", name.c_str(), FNM_CASEFOLD) == 0 || fnmatch("*.png", name.c_str(), FNM_CASEFOLD) == 0;
}
bool FolderBelow(const std::string& folder, const char* base) {
  const size_t n = std::strlen(base);
  return strncasecmp(folder.c_str(), base, n) == 0 && (folder.size() == n || folder[n] == '/');
}
// The video pool's degree for items of the same attributes but their size and duration.
int32_t PeerDegree(const sPeerItem& a, const sPeerItem& b) {
  int32_t s = a.Size == b.Size ? 100 : 95;
  const int64_t dd = (a.Duration > b.Duration ? a.Duration - b.Duration : b.Duration - a.Duration) / 1000;
  return int32_t(std::max<int64_t>(1, s - dd));
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("ZELKORA_TEST", "1", 0);
  const int groups = 25000, perGroup = 4;
  TWorld w(groups, perGroup);
  auto form = std::make_unique<ui::TForm>(nullptr);
  form->SetBounds(0, 0, 1920, 1080);
  auto* panel = new ui::TPanel(form.get());
  panel->SetParent(form.get());
  panel->SetAlign(ui::alClient);
  auto grid = std::make_unique<TScanDrawGrid>(w.Search.get(), panel->Handle());
  grid->SetAlign(ui::alClient);
  {
    sGroupUpdates u(2);
    u.NewGroups = std::make_unique<std::vector<TGroupItems*>>(w.Groups);
    grid->ApplyGroupUpdate(u);
  }
  w.Search->Status = 7;
  std::vector<sPeerGroup> peerGroups;
  for (TGroupItems* g : *grid->ShownGroups) {
    sPeerGroup pg;
    for (TScanItem* i : g->Items)
      pg.Items.push_back({i, platform::ToUtf8(*i->Name), platform::ToUtf8(*i->Folder), i->Size, i->Day.Value,
                          i->Row.MediaDuration});
    peerGroups.push_back(std::move(pg));
  }
  const uint16_t from = MakeDate16(2005, 1, 1), to = MakeDate16(2015, 12, 31);
  const std::vector<sRules> rules = {
      {"names *.jpg|*.png",
       [](TfSelectItems& d) {
         d.tsSelectFilename->Click();
         d.eFilename->SetText(u"*.jpg|*.png");
       },
       [](const sPeerItem& i, const sPeerItem&, size_t) { return NameMatches(i.Name); }},
      {"names, folder and sub-folders, size, date",
       [](TfSelectItems& d) {
         d.tsSelectFilename->Click();
         d.eFilename->SetText(u"*.jpg|*.png");
         d.tsSelectInDir->Click();
         d.ePath->SetText(u"/bench/d1");
         d.tsSelectSize->Click();
         d.leSizeFrom->SetText(u"100");
         d.cbSizeFrom->SetItemIndex(1);
         d.leSizeTo->SetText(u"3");
         d.cbSizeTo->SetItemIndex(2);
         d.tsSelectDate->Click();
         d.leDateFrom->SetText(u"2005/01/01");
         d.leDateTo->SetText(u"2015/12/31");
       },
       [from, to](const sPeerItem& i, const sPeerItem&, size_t) {
         return NameMatches(i.Name) && FolderBelow(i.Folder, "/bench/d1") && i.Size >= 100 * 1024 &&
                i.Size <= 3 * 1024 * 1024 && i.Day >= from && i.Day <= to;
       }},
      {"wildcard folder /bench/d1*/y201? kept by components",
       [](TfSelectItems& d) {
         d.tsSelectInDir->Click();
         d.ePath->SetText(u"/bench/d1*/y201?");
         d.cbWildcardsKeepTreeStruct->SetChecked(true);
         d.cbIncludeSubDirs->SetChecked(false);
       },
       [](const sPeerItem& i, const sPeerItem&, size_t) {
         // Component-wise: "/" is no wildcard character for fnmatch with FNM_PATHNAME.
         return fnmatch("/bench/d1*/y201?", i.Folder.c_str(), FNM_CASEFOLD | FNM_PATHNAME | FNM_PERIOD) == 0;
       }},
      {"similarity 90 to 100 alone",
       [](TfSelectItems& d) {
         d.tsSelectDegSim->Click();
         d.leSelectDegSimFrom->SetText(u"90");
       },
       [](const sPeerItem& i, const sPeerItem& ref, size_t n) {
         if (n == 0) return false;
         const int32_t deg = PeerDegree(i, ref);
         return deg >= 90 && deg <= 100;
       }},
  };
  std::printf("Select on %d items (%d groups of %d), in process, median of %d runs, interleaved with the peer\n",
              groups * perGroup, groups, perGroup, runs);
  std::printf("(peer: fnmatch and range tests over UTF-8 copies made beforehand)\n");
  int bad = 0;
  for (const sRules& r : rules) {
    TfSelectItems dlg(nullptr, w.Search.get(), grid.get(), u"", u"", false, 1);
    r.set(dlg);
    std::vector<double> ours, peer;
    size_t ourCount = 0, peerCount = 0;
    for (int k = 0; k < runs; ++k) {
      const auto t0 = Clock::now();
      dlg.bSelect->Click();
      const auto t1 = Clock::now();
      ours.push_back(Ms(t0, t1));
      ourCount = grid->Selection.size();
      const auto p0 = Clock::now();
      std::vector<TScanItem*> selected;
      for (const sPeerGroup& g : peerGroups)
        for (size_t n = 0; n < g.Items.size(); ++n)
          if (r.peer(g.Items[n], g.Items[0], n)) selected.push_back(g.Items[n].Item);
      const auto p1 = Clock::now();
      peer.push_back(Ms(p0, p1));
      peerCount = selected.size();
    }
    const double a = Median(ours), b = Median(peer);
    std::printf("  %-52s Select %8.2f ms   peer %8.2f ms   ratio %6.2f   selected %zu (peer %zu)\n", r.what, a, b,
                b > 0 ? a / b : 0.0, ourCount, peerCount);
    if (ourCount != peerCount) ++bad;
  }
  // Unselect by name with every item selected: the grid takes the items out one by one.
  {
    TfSelectItems dlg(nullptr, w.Search.get(), grid.get(), u"", u"", false, 1);
    rules[0].set(dlg);
    std::vector<double> ours, peer;
    size_t ourCount = 0, peerCount = 0;
    for (int k = 0; k < runs; ++k) {
      grid->SelectAll();
      const auto t0 = Clock::now();
      dlg.bUnselect->Click();
      const auto t1 = Clock::now();
      ours.push_back(Ms(t0, t1));
      ourCount = grid->Selection.size();
      std::vector<const sPeerItem*> selected;
      for (const sPeerGroup& g : peerGroups)
        for (const sPeerItem& i : g.Items) selected.push_back(&i);
      const auto p0 = Clock::now();
      selected.erase(std::remove_if(selected.begin(), selected.end(), [](const sPeerItem* i) { return NameMatches(i->Name); }),
                     selected.end());
      const auto p1 = Clock::now();
      peer.push_back(Ms(p0, p1));
      peerCount = selected.size();
    }
    const double a = Median(ours), b = Median(peer);
    std::printf("  %-52s Unselect %6.2f ms   peer %8.2f ms   ratio %6.2f   left %zu (peer %zu)\n",
                "names *.jpg|*.png, everything selected", a, b, b > 0 ? a / b : 0.0, ourCount, peerCount);
    if (ourCount != peerCount) ++bad;
  }
  grid.reset();
  form.reset();
  return bad == 0 ? 0 : 1;
}
