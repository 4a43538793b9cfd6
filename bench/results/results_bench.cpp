// The results grid's commands, orders, popup and writers on large results (offscreen):
//  - the four writers on 100,000 selected items against Python's csv and json modules writing
//    the same rows (each side stats every file too), whole process against whole process;
//  - SortGroups for each of the 13 group criteria and ReorderItems on 100,000 groups;
//    SelectAll and InvertSelection; the unique-files view of one group of 100,000 items;
//  - opening the popup on 100,000 groups: the states and the menu built with its pictures.
// Every figure is the median of `runs` runs, the sides interleaved run by run.
//   bench_results [runs=5]
//   bench_results --write <csv|html|xml|json> <file> <items>   (the writer side, one process)
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QMenu>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_temp.h"
#include "foundation/Lang.h"
#include "results/ScanGrid.h"
#include "results/ScanGridMenu.h"
#include "scan/GroupItems.h"
#include "bench/bench_pool.h"
#include "scan/GroupPool.h"
#include "scan/Scan.h"
#include "scan/ScanItem.h"
#include "startup/FormZezer.h"
#include "ui/Forms.h"
#include "ui/Menus.h"
#include "ui/StdCtrls.h"

// Times the results grid in two ways. For the writers, main() starts this same program again with
// --write, so that WriterSide() builds a world, selects everything and exports it in a process of
// its own, to be compared with a Python script started the same way. For the commands, one large
// TWorld and its TGridHost are built in this process and the grid's methods are called directly.
// In both modes `Lang` must point to a living TLang before the grid is made and until it is
// destroyed.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }
// For an even count this takes the upper of the two middle values: 1, 2, 3, 4 gives 3. An empty
// list gives 0.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// One search with a pool per kind; `groups` groups of `perGroup` items (sizes, names, dates and
// dimensions spread so every criterion has ties and differences), plus `lone` items in no group.
struct TWorld {
  std::unique_ptr<TScan> Search;
  // Plain pointers to the pools handed to Search, indexed by kind, 0 to 3.
  std::vector<TBenchPool*> Pools;
  std::vector<TGroupItems*> Groups;
  // Fills pools 1 to 3 with grouped items and pool 0 with the lone ones. Items are recorded
  // without any file being created on disk.
  TWorld(int groups, int perGroup, int lone, const UnicodeString& folder) {
    sCriteria c;
    c.Mode = 1;
    c.Images = c.Videos = c.Audios = 1;
    c.bCompareContent = 1;
    Search = std::make_unique<TScan>(sScanParams{}, c, nullptr);
    // The pools are added in order of kind, which is what lets Pools[kind] find the right one
    // later.
    for (int8_t k = 0; k < 4; ++k) {
      auto* p = new TBenchPool(Search.get(), k);
      p->AddDevice(u"0-/", 4, false);
      Search->Pools.emplace_back(p);
      Pools.push_back(p);
    }
    // A fixed seed and a generator that wraps at 32 bits give the same world in each process and
    // each run, so the timings compare equal work. Adding, removing or moving a rnd() call changes
    // all the values drawn after it.
    uint32_t seed = 12345;
    auto rnd = [&] { return seed = seed * 1103515245u + 12345u; };
    // Makes one item in the first device of the pool of `kind`. `n` only decides the extension, so
    // neighbours in a group can differ: group 0 gets .mp3 and .jpg, group 1 two .jpg names.
    auto add = [&](int kind, int n) {
      sFindData d;
      d.Attributes = 0x20;
      // A multiple of 4096 from 0 to 4,091,904. With 1,000 possible sizes, large worlds are bound
      // to have many ties.
      const uint64_t size = (rnd() % 1000) * 4096;
      d.SizeHigh = uint32_t(size >> 32);
      d.SizeLow = uint32_t(size);
      d.FileName = u"file" + IntToStr(rnd() % 50000) + (n % 3 ? u".jpg" : u".mp3");
      sFoundFile f;
      f.Folder = folder + u"/d" + IntToStr(rnd() % 100);
      f.FindData = &d;
      TGroopPoolDevice* dev = Pools[size_t(kind)]->Devices[0].get();
      auto* item = new TScanItem(dev, f);
      // The cast comes before the shift because the result can need more than 32 bits: 4999 << 24
      // is about 83.9 billion.
      item->LastWrite = uint64_t(rnd() % 5000) << 24;
      item->Row.MediaWidth = uint16_t(rnd() % 4000);
      item->Row.MediaHeight = uint16_t(rnd() % 3000);
      item->Row.MediaRate = rnd() % 48000;
      item->Row.MediaDuration = rnd() % 600000;
      item->Metadata = std::make_unique<sItemMetadata>();
      item->Metadata->Fixed.DateTaken = rnd();
      item->Metadata->Fixed.Year = uint16_t(1950 + rnd() % 70);
      // Each text is one of 300 values, so sorting by a text also meets many equal keys.
      for (auto& t : item->Metadata->Texts) t = u"text" + IntToStr(rnd() % 300);
      dev->Items.push_back(item);
      return item;
    };
    for (int g = 0; g < groups; ++g) {
      // Groups take kinds 1, 2, 3 in turn; kind 0 is left to the lone items.
      const int kind = 1 + g % 3;
      std::vector<TScanItem*> items;
      for (int i = 0; i < perGroup; ++i) items.push_back(add(kind, g + i));
      // The constructor takes the first two items, with null for a missing second, so AddItem()
      // starts at index 2. `perGroup` must be at least 1, as items[0] is read without a test.
      auto* grp = new TGroupItems(Pools[size_t(kind)], items[0], items.size() > 1 ? items[1] : nullptr, 0);
      for (size_t i = 2; i < items.size(); ++i) grp->AddItem(items[i]);
      // The same group pointer goes to the pool and to Groups, from which TGridHost later fills
      // the grid.
      Pools[size_t(kind)]->Groups.Add(grp);
      Groups.push_back(grp);
    }
    for (int i = 0; i < lone; ++i) add(0, i);
  }
};

struct TGridHost {
  std::unique_ptr<ui::TForm> form;
  ui::TPanel* panel = nullptr;
  // Declared after `form`, so it is destroyed first, while the panel whose handle it was given
  // still exists.
  std::unique_ptr<TScanDrawGrid> grid;
  explicit TGridHost(TWorld& w) {
    form = std::make_unique<ui::TForm>(nullptr);
    form->SetBounds(0, 0, 1920, 1080);
    panel = new ui::TPanel(form.get());
    panel->SetParent(form.get());
    panel->SetAlign(ui::alClient);
    grid = std::make_unique<TScanDrawGrid>(w.Search.get(), panel->Handle());
    grid->SetAlign(ui::alClient);
    sGroupUpdates u(1);
    // A copy of the pointer list, so handing the update over leaves w.Groups as it was. The groups
    // themselves are shared.
    u.NewGroups = std::make_unique<std::vector<TGroupItems*>>(w.Groups);
    grid->ApplyGroupUpdate(u);
    w.Search->Status = 7;  // over: every command allowed
  }
};

// Two items a group: 100,000 items make 50,000 groups, and an odd count is rounded down to a whole
// number of pairs.
int WriterSide(const char* format, const char* out, int items) {
  TLang lang(platform::FromNativeName(std::filesystem::temp_directory_path().string()), u"<Zelkora>");
  lang.SetSource(LANG_SRC_EXE);
  Lang.store(&lang);
  TWorld w(items / 2, 2, 0, u"/nonexistent/zk-bench");
  w.Search->Unattended = true;
  TGridHost h(w);
  h.grid->SelectAll();
  const UnicodeString path = platform::FromNativeName(out);
  const std::string f = format;
  if (f == "csv") h.grid->ExportCSV(path);
  if (f == "html") h.grid->ExportHTML(path);
  if (f == "xml") h.grid->ExportXML(path);
  if (f == "json") h.grid->ExportJSON(path);
  // The grid goes before `Lang` is cleared, and `Lang` is cleared before the local `lang` it
  // points to leaves scope.
  h.grid.reset();
  Lang.store(nullptr);
  return 0;
}

// Returns the milliseconds from just before the start of the process to its end, so loading and
// exit are included. -1 marks a process that could not be started or did not exit with 0.
double RunProcess(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // The pointers borrow the strings in `args`, which outlive the call. The list needs the closing
  // null that is added next.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const auto t0 = Clock::now();
  pid_t pid = 0;
  // A name without a slash, such as python3, is looked up in PATH; one with a slash is used as a
  // path.
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  const auto t1 = Clock::now();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Ms(t0, t1) : -1;
}

const char* kPythonPeer = R"PY(
import csv, json, os, sys
fmt, out, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
seed = 12345
def rnd():
    global seed
    seed = (seed * 1103515245 + 12345) & 0xFFFFFFFF
    return seed
rows = []
for i in range(n):
    folder = "/nonexistent/zk-bench/d%d" % (rnd() % 100)
    name = "file%d.jpg" % (rnd() % 50000)
    try:
        st = os.stat(os.path.join(folder, name))
        times = [str(st.st_ctime), str(st.st_atime), str(st.st_mtime)]
    except OSError:
        times = ["", "", ""]
    rows.append([str(i // 2 + 1), folder, name] + times + [str((rnd() % 1000) * 4096), "%d x %d" % (rnd() % 4000, rnd() % 3000), ""])
if fmt == "csv":
    with open(out, "w", encoding="utf-16", newline="") as f:
        w = csv.writer(f)
        w.writerow(["GroupId", "Path", "Filename", "Creation Time", "Last Access Time", "Last Write Time", "File size (bytes)", "Dimension (pixels)", "Duration (ms)"])
        w.writerows(rows)
else:
    groups = {}
    for r in rows:
        groups.setdefault(r[0], []).append({"Path": r[1], "Filename": r[2], "CreationTime": r[3], "LastAccessTime": r[4], "LastWriteTime": r[5], "FileSize": r[6], "Dimension": r[7]})
    with open(out, "w", encoding="utf-8") as f:
        json.dump({"Export": [{"GroupId": k, "Num": str(len(v)), "Duplicates": v} for k, v in groups.items()]}, f, indent="\t")
)PY";

}  // namespace

int main(int argc, char** argv) {
  // The child mode comes first, so a writer process does none of the set-up below.
  if (argc >= 5 && std::strcmp(argv[1], "--write") == 0) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    return WriterSide(argv[2], argv[3], std::atoi(argv[4]));
  }
  // Text that is not a number gives 0 from atoi and is raised to 1, so each median has at least
  // one run.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const std::string tmp = MakeBenchFolder("zk-results-bench").string();
  {
    // The stream is a temporary that is closed at the end of this statement, so the script is
    // complete on disk before Python is started.
    std::ofstream(tmp + "/peer.py") << kPythonPeer;
  }
  const std::string self = argv[0];
  const int items = 100000;

  std::printf("writers, %d selected items, whole process against whole process (median of %d, interleaved):\n",
              items, runs);
  const char* formats[4] = {"csv", "html", "xml", "json"};
  std::vector<double> ours[4], peerCsv, peerJson;
  for (int r = 0; r < runs; ++r)
    for (int f = 0; f < 4; ++f) {
      ours[f].push_back(RunProcess({self, "--write", formats[f], tmp + "/out." + formats[f], std::to_string(items)}));
      // Formats 0 and 3, csv and json, have a Python counterpart, which runs right after the
      // writer it is compared with. html and xml are timed alone.
      if (f == 0) peerCsv.push_back(RunProcess({"python3", tmp + "/peer.py", "csv", tmp + "/peer.csv", std::to_string(items)}));
      if (f == 3) peerJson.push_back(RunProcess({"python3", tmp + "/peer.py", "json", tmp + "/peer.json", std::to_string(items)}));
    }
  for (int f = 0; f < 4; ++f) std::printf("  Export%-5s %9.1f ms\n", formats[f], Median(ours[f]));
  std::printf("  python csv  %9.1f ms   ratio ExportCSV / python csv %.2f\n", Median(peerCsv),
              Median(ours[0]) / Median(peerCsv));
  std::printf("  python json %9.1f ms   ratio ExportJSON / python json %.2f\n", Median(peerJson),
              Median(ours[3]) / Median(peerJson));

  // ---- in process
  TLang lang(platform::FromNativeName(tmp), u"<Zelkora>");
  lang.SetSource(LANG_SRC_EXE);
  // Set for this process only; each writer process sets its own `Lang`.
  Lang.store(&lang);
  ui::TImageList images(nullptr, 16, 16);
  FillPopupMenuGridImages(&images);
  const int groups = 100000;
  // 200,000 items in groups plus 100,000 lone ones for the unique-files view.
  TWorld w(groups, 2, 100000, u"/nonexistent/zk-bench");
  TGridHost h(w);
  TScanDrawGrid& g = *h.grid;
  g.GridMenu().Menu->SetImages(&images);
  std::printf("in process, %d groups of 2 items (median of %d):\n", groups, runs);
  for (int k = 1; k <= 13; ++k) {
    std::vector<double> asc, desc;
    for (int r = 0; r < runs; ++r) {
      for (int dir : {1, -1}) {
        std::reverse(g.ShownGroups->begin(), g.ShownGroups->end());
        // The sign carries the direction: criterion 3 is tried as 3 and then as -3, and the two
        // are reported separately.
        w.Search->GroupOrder = dir * k;
        const auto t0 = Clock::now();
        g.SortGroups();
        (dir > 0 ? asc : desc).push_back(Ms(t0, Clock::now()));
      }
    }
    std::printf("  SortGroups %2d      asc %8.2f ms   desc %8.2f ms\n", k, Median(asc), Median(desc));
  }
  for (int k = 1; k <= 17; ++k) {
    std::vector<double> t;
    for (int r = 0; r < runs; ++r) {
      // The direction flips from run to run, so a call does not find the order it made the last
      // time. Both directions share one median: five runs give three of k and two of -k.
      w.Search->ItemOrder = (r % 2 ? -k : k);
      const auto t0 = Clock::now();
      g.ReorderItems();
      t.push_back(Ms(t0, Clock::now()));
    }
    std::printf("  ReorderItems %2d    %8.2f ms\n", k, Median(t));
  }
  std::vector<double> all, inv, states, build, unique;
  size_t selected = 0;
  for (int r = 0; r < runs; ++r) {
    auto t0 = Clock::now();
    g.SelectAllCommand();
    all.push_back(Ms(t0, Clock::now()));
    // Read between the timings, and before the inversion changes the selection.
    selected = g.Selection.size();
    t0 = Clock::now();
    g.InvertSelection();
    inv.push_back(Ms(t0, Clock::now()));
    g.InvertSelection();  // the whole selection again for the popup's tests
    t0 = Clock::now();
    g.UpdateMenuStates(2, 1);
    // One reading ends the time for the states and starts the time for building the menu, so no
    // work falls between the two figures.
    const auto t1 = Clock::now();
    // The menu lives until the end of this pass, after the last timing, so its destruction is in
    // no figure.
    std::unique_ptr<QMenu> m(g.GridMenu().Menu->BuildMenu());
    states.push_back(Ms(t0, t1));
    build.push_back(Ms(t1, Clock::now()));
    t0 = Clock::now();
    g.ToggleUniqueFiles();  // 100,000 items in no group: one group of them (made on first use)
    // The second call goes back to the view of the groups, so the next pass starts from the same
    // view.
    g.ToggleUniqueFiles();
    unique.push_back(Ms(t0, Clock::now()));
  }
  std::printf("  SelectAll          %8.2f ms   (%zu items)\n", Median(all), selected);
  std::printf("  InvertSelection    %8.2f ms\n", Median(inv));
  std::printf("  unique files view  %8.2f ms   (to it and back; 100,000 items in one group)\n", Median(unique));
  std::printf("  popup: states %.2f ms + menu with pictures %.2f ms = %.2f ms   (one frame: 16.7 ms)\n",
              Median(states), Median(build), Median(states) + Median(build));
  // As in WriterSide(), the grid must be gone before `Lang` is cleared; `images` was declared
  // before the grid's host and outlives it.
  h.grid.reset();
  Lang.store(nullptr);
  std::filesystem::remove_all(tmp);
  return 0;
}
