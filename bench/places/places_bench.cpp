// The tree of places on a large folder: listing 100,000 files into the files grid, listing
// 20,000 sub-folders into the tree, and one layout plus paint of the tree with all of them
// shown (only the rows in view are drawn). In process; no peer.
//   bench_places [--benchmark_repetitions=5]
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "../bench_temp.h"
#include "places/DiskView.h"
#include "places/TreeExImages.h"
#include "ui/Forms.h"

namespace fs = std::filesystem;
using namespace ui;

namespace {

// One shared fixture builds the folders on disk and a live form holding the tree and the grid, and
// the benchmarks drive it by listing a folder or rendering the scroll box. ListFolder() fills
// either the grid or the tree nodes, as its two flags say, and a paint of the scroll box reaches
// the tree through pb's OnPaint. State carries over between benchmarks: the sub-folder one leaves
// its last listing in the tree for the layout one, which makes the listing itself when it finds
// none.
struct Fixture {
  fs::path root;
  std::unique_ptr<TForm> form;
  TScrollBox* sb = nullptr;
  TPaintBox* pb = nullptr;
  TStringGrid* grid = nullptr;
  std::unique_ptr<TImageList> arrows, icons, checks;
  std::unique_ptr<TTreeEx> tree;
  std::unique_ptr<TDiskView> view;
  TTreeExNode* drive = nullptr;

  Fixture() {
    root = MakeBenchFolder("zelkora-places");
    fs::create_directories(root / "files");
    fs::create_directories(root / "folders");
    for (int i = 0; i < 100000; ++i) std::ofstream(root / "files" / ("file" + std::to_string(i) + ".jpg"));
    for (int i = 0; i < 20000; ++i) fs::create_directory(root / "folders" / ("dir" + std::to_string(i)));
    form = std::make_unique<TForm>(nullptr);
    form->SetBounds(0, 0, 800, 600);
    sb = new TScrollBox(form.get());
    sb->SetParent(form.get());
    sb->SetBounds(0, 0, 400, 600);
    pb = new TPaintBox(sb);
    pb->SetParent(sb);
    grid = new TStringGrid(form.get());
    grid->SetParent(form.get());
    grid->SetBounds(400, 0, 400, 600);
    grid->SetColCount(3);
    arrows = std::make_unique<TImageList>(nullptr);
    icons = std::make_unique<TImageList>(nullptr);
    checks = std::make_unique<TImageList>(nullptr);
    MakeTreeExArrowImages(arrows.get());
    MakeTreeExKindIcons(icons.get(), 16);
    MakeTreeExCheckBoxImages(checks.get());
    // The tree is built before the view that handles its events, so the callback tests `view`,
    // which stays null until the view is made below.
    tree = std::make_unique<TTreeEx>([this](TTreeExNode* n, int code) { if (view) view->OnTreeEvent(n, code); },
                                     sb, pb, arrows.get(), icons.get(), checks.get());
    pb->OnPaint = [this](TObject*) { tree->Redraw(true); };
    view = std::make_unique<TDiskView>(tree.get(), grid, 0);
    const UnicodeString mount = platform::FromNativeName(root.string());
    view->DriveSource = [mount] { return std::vector<TLocalDrive>{{mount, 3, true, u"bench"}}; };
    view->Rebuild();
    drive = view->ThisPc()->ChildAt(0);
    view->ThisPc()->ToggleExpand();
    drive->ToggleExpand();
  }
  // The form goes last because the tree and the view were given its scroll box, paint box and grid
  // as raw pointers. The image lists are members, so they outlive this body and with it the tree.
  ~Fixture() {
    tree.reset();
    view.reset();
    form.reset();
    fs::remove_all(root);
  }
  TTreeExNode* Child(const char16_t* name) { return tree->FindChild(drive, name); }
};

// Built on the first call, which each benchmark makes before its timed loop, so creating 120,000
// entries on disk is not measured.
Fixture& F() {
  static Fixture f;
  return f;
}

void BM_ListFilesIntoGrid(benchmark::State& state) {
  Fixture& f = F();
  TTreeExNode* files = f.Child(u"files");
  for (auto _ : state) f.view->ListFolder(files, false, true);
  state.counters["rows"] = f.grid->RowCount() - 1;
}
BENCHMARK(BM_ListFilesIntoGrid)->Unit(benchmark::kMillisecond);

void BM_ListSubFoldersIntoTree(benchmark::State& state) {
  Fixture& f = F();
  TTreeExNode* folders = f.Child(u"folders");
  for (auto _ : state) {
    // Each pass must start from a folder without nodes. The old ones are freed last to first
    // outside the timing, and the loop ends only because Free() takes a node out of its parent's
    // count.
    state.PauseTiming();
    while (folders->ChildCount() > 0) folders->ChildAt(folders->ChildCount() - 1)->Free();
    state.ResumeTiming();
    f.view->ListFolder(folders, true, false);
  }
  state.counters["nodes"] = folders->ChildCount();
}
BENCHMARK(BM_ListSubFoldersIntoTree)->Unit(benchmark::kMillisecond);

void BM_LayoutAndPaintLargeTree(benchmark::State& state) {
  Fixture& f = F();
  TTreeExNode* folders = f.Child(u"folders");
  if (folders->ChildCount() == 0) f.view->ListFolder(folders, true, false);
  if (!folders->Expanded()) folders->ToggleExpand();
  f.sb->VertScrollBar()->SetPosition(22 * 10000);
  for (auto _ : state) {
    std::unique_ptr<TBitmap> shot(RenderToBitmap(f.sb));
    benchmark::DoNotOptimize(shot.get());
  }
  state.counters["rows drawn"] = f.tree->RowsDrawn();
}
BENCHMARK(BM_LayoutAndPaintLargeTree)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The last argument, 0, keeps a platform the caller has already set. This must come before the
  // first benchmark builds the form.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
