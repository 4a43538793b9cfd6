// The grid's file jobs against the system's tools, whole process against whole process
// (start-up included): trash, move on the same and onto another file system, and copy, of a
// tree of small files and of one big file, against `gio trash`, `mv` and `cp` (each followed by
// sync, as our side syncs what it writes). Runs are interleaved (the order alternates) and the
// median of each side is reported; what the untimed preparation of a run wrote is synced before
// it. "no file (start-up)" is a job over an empty folder against `true`: the process's start.
// Then, in process: SelectAll, a column-header click and a Shift range over a grid of 100,000
// items.
//
//   bench_jobs [--files 10000] [--size-mib 1024] [--runs 3] [--dir /tmp] [--xdev /dev/shm]
//              [--only <part of a case name>] [--items 100000]
// Output: one line per case: "<case> ours=<ms> ms peer=<ms> ms ratio=<ours/peer>", then
// "<operation> <ms> ms" for the in-process part.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/process_cases.h"
#include "foundation/LibGenFiles.h"
#include "platform/appdirs.h"
#include "platform/fsutil.h"
#include "platform/process.h"
#include "results/JobTh.h"
#include "results/ScanGrid.h"
#include "scan/ScanItem.h"
#include "tests/common/grid_replay.h"
#include "ui/Forms.h"
#include "ui/QtBridge.h"
#include "ui/StdCtrls.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace benchcases;

namespace {

UnicodeString P(const std::string& p) { return platform::FromNativeName(p); }

// Items for every file below `root`, as a search records them.
std::vector<std::unique_ptr<TScanItem>> ItemsOf(const std::string& root) {
  std::vector<std::unique_ptr<TScanItem>> items;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    // One look at each file, as a search records it: its size and time.
    uint64_t lastWrite = 0;
    const int64_t got = GetFileInfo(P(e.path().string()), nullptr, nullptr, nullptr, &lastWrite);
    const uint64_t size = got > 0 ? uint64_t(got) : 0;
    sFindData d;
    d.Attributes = 0x20;
    d.SizeHigh = uint32_t(size >> 32);
    d.SizeLow = uint32_t(size);
    d.FileName = P(e.path().filename().string());
    sFoundFile f;
    f.Folder = P(e.path().parent_path().string());
    f.FindData = &d;
    auto item = std::make_unique<TScanItem>(nullptr, f);
    item->CreateView(false);
    item->Row.FileDate = lastWrite;
    items.push_back(std::move(item));
  }
  return items;
}

// The child side: one job of ours over every file below `source`, in a process of its own.
int RunOurs(const std::string& op, const std::string& source, const std::string& dest) {
  auto owned = ItemsOf(source);
  sJobRequest r;
  for (auto& i : owned) r.Items.push_back(i.get());
  int32_t type = jtDeleteFiles;
  if (op == "trash") {
    r.RecycleBin = true;
  } else {
    type = op == "copy" ? jtCopy : jtMove;
    r.Destination = P(dest);
    // Every file straight into the destination, as the peers' -t puts them (the names differ).
    for (TScanItem* item : r.Items) r.Targets.push_back(JobTargetOf(*item, P(dest), nullptr, false));
  }
  const sJobResult res = TJobTh::RunNow(type, r);
  return res.FailedItems == 0 ? 0 : 1;
}

int Run(const std::vector<std::string>& args) { return platform::RunProcess(args); }

void InProcess(int items) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ui::EnsureQtApp();
  ztest::sScriptShape shape;
  shape.Items = items;
  shape.Records = 100;
  shape.Seed = 7;
  const ztest::TGroupScript script = ztest::GenerateScript(shape);
  ui::TForm form(nullptr);
  form.SetBounds(0, 0, 1920, 1080);
  auto* panel = new ui::TPanel(&form);
  panel->SetParent(&form);
  panel->SetAlign(ui::alClient);
  form.Show();
  ztest::TScriptWorld world(sCriteria{}, sScanParams{});
  TScanDrawGrid grid(world.Search(), panel->Handle());
  grid.SetAlign(ui::alClient);
  grid.SetDefaultDrawing(false);
  grid.SetColCount(2);
  grid.SetRowCount(2);
  world.ApplyAll(script, grid);
  auto ms = [](const std::function<void()>& f) {
    std::vector<double> v;
    for (int i = 0; i < 5; ++i) {
      const auto a = Clock::now();
      f();
      v.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
    }
    return Median(v);
  };
  std::printf("in process, %d items in %zu groups (median of 5):\n", items, grid.ShownGroups->size());
  const double all = ms([&] { grid.SelectAll(); });
  std::printf("SelectAll %.1f ms (%zu selected)\n", all, grid.Selection.size());
  const ui::TRect header = grid.CellRect(1, 0);
  std::printf("column-header click %.1f ms\n", ms([&] {
                grid.ClearSelection();
                grid.GridMouseDown(ui::mbLeft, (header.Left + header.Right) / 2, (header.Top + header.Bottom) / 2);
              }));
  const int32_t rows = int32_t(grid.ShownGroups->size());
  std::printf("Shift range over every row %.1f ms\n", ms([&] {
                grid.ClearSelection();
                grid.SelectRange({1, 1}, {6, rows}, false);
              }));
  std::printf("(%zu selected by the range)\n", grid.Selection.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "--do") == 0) return RunOurs(argv[2], argv[3], argc > 4 ? argv[4] : "");
  size_t sizeMiB = 1024;
  int files = 10000, runs = 3, items = 100000;
  std::string base = "/tmp", xdev = "/dev/shm", only;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i], v = argv[i + 1];
    if (k == "--size-mib") sizeMiB = std::stoul(v);
    else if (k == "--files") files = std::stoi(v);
    else if (k == "--runs") runs = std::stoi(v);
    else if (k == "--dir") base = v;
    else if (k == "--xdev") xdev = v;
    else if (k == "--only") only = v;
    else if (k == "--items") items = std::stoi(v);
  }
  const std::string self = platform::ToNativeName(platform::ExecutablePath());
  std::string tmpl = base + "/zelkora-jobs-XXXXXX", xtmpl = xdev + "/zelkora-jobs-XXXXXX";
  if (!::mkdtemp(tmpl.data()) || !::mkdtemp(xtmpl.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path work = tmpl, other = xtmpl;
  // Both sides trash into a home of the benchmark's own.
  fs::create_directories(work / "home");
  setenv("HOME", (work / "home").c_str(), 1);
  unsetenv("XDG_DATA_HOME");

  std::printf("corpus: %d files of 4 KiB, one %zu MiB file in %s; other file system %s\n", files, sizeMiB,
              work.c_str(), other.c_str());
  std::fflush(stdout);
  const fs::path tree = work / "tree", big = work / "bigdir";
  auto makeTree = [&] {
    fs::remove_all(tree);
    MakeTree(tree, files, 4096);
  };
  auto makeBig = [&] {
    if (fs::exists(big / "big")) return;
    fs::create_directories(big);
    WriteFile(big / "big", sizeMiB << 20, 7);
  };
  auto emptyTrash = [&] { fs::remove_all(work / "home/.local/share/Trash"); };
  // Every file of a folder, for the peers' argument lists.
  auto filesOf = [](const fs::path& root) {
    std::vector<std::string> v;
    for (const auto& e : fs::recursive_directory_iterator(root))
      if (e.is_regular_file()) v.push_back(e.path().string());
    return v;
  };
  auto with = [](std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  std::vector<Case> cases;
  // What a job costs beyond the process's start: a job over an empty folder against `true`.
  const fs::path none = work / "none";
  fs::create_directories(none);
  cases.push_back({"no file (start-up)", [=] { return Run({self, "--do", "trash", none.string()}); },
                   [] { return Run({"true"}); }, {}, {}});
  for (const bool one : {false, true}) {
    const std::string what = one ? "1 big file" : std::to_string(files) + " files";
    const fs::path src = one ? big : tree;
    auto remake = [=] { one ? makeBig() : makeTree(); };
    cases.push_back({"trash " + what, [=] { return Run({self, "--do", "trash", src.string()}); },
                     [=] { return Run(with({"gio", "trash"}, filesOf(src))); },
                     [=] {
                       emptyTrash();
                       remake();
                     },
                     {}});
    for (const bool xd : {false, true}) {
      const fs::path dst = (xd ? other : work) / "moved";
      cases.push_back({"move " + what + (xd ? " to another file system" : ""),
                       [=] { return Run({self, "--do", "move", src.string(), dst.string()}); },
                       [=] { return Run(with({"mv", "-n", "-t", dst.string()}, filesOf(src))) | Run({"sync"}); },
                       [=] {
                         fs::remove_all(dst);
                         fs::create_directories(dst);
                         remake();
                       },
                       {}});
    }
    const fs::path copyDst = work / "copied";
    cases.push_back({"copy " + what, [=] { return Run({self, "--do", "copy", src.string(), copyDst.string()}); },
                     [=] { return Run(with({"cp", "-n", "-t", copyDst.string()}, filesOf(src))) | Run({"sync"}); },
                     [=] {
                       fs::remove_all(copyDst);
                       fs::create_directories(copyDst);
                       remake();
                     },
                     {}});
  }

  // What the untimed preparation wrote reaches the disk before a timed run, so that neither
  // side's sync pays for it.
  for (Case& c : cases)
    if (c.before)
      c.before = [prepare = c.before] {
        prepare();
        ::sync();
      };
  RunCases(cases, runs, only);
  fs::remove_all(work);
  fs::remove_all(other);
  if (only.empty() || std::string("in process").find(only) != std::string::npos) InProcess(items);
  return 0;
}
