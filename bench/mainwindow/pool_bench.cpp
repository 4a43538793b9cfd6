// Memory over a long session: ten searches (by default) of 20,000 files each, started from the
// main form's Start button in process and closed before the next, the resident memory and the
// bytes of the shared text pool read after each close. First the same tree ten times (the cache
// database gains no rows after the first search); then a new tree for each search (each adds
// its files' rows to the cache database), once as the program runs and once with each search's
// pool kept aside at its close (the texts of every search staying in memory) as the comparison.
// The trees are sparse files of distinct sizes, so no content is read.
//
//   bench_mainwindow pool [files=20000] [searches=10]
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_temp.h"
#include "cachedb/DBLiteDesc.h"
#include "foundation/Lang.h"
#include "foundation/LibGenPaths.h"
#include "foundation/ProgramFolders.h"
#include "foundation/StringPool.h"
#include "mainwindow/Main.h"
#include "places/TreeEx.h"
#include "platform/messages.h"
#include "platform/thread.h"
#include "scan/Scan.h"
#include "scan/ScanList.h"
#include "startup/PrepareDB.h"
#include "settings/RegistrySettings.h"
#include "startup/RegistryLoad.h"
#include "startup/FormZezer.h"

namespace fs = std::filesystem;

namespace {

double ResidentMb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

std::atomic<uint32_t> gTicks{100000};

// One search of the tree from the Start button to its close; false when it did not end.
bool SearchAndClose(TfMain* f, const fs::path& tree, bool keepTexts, std::vector<std::unique_ptr<StringPool>>& kept) {
  if (!f->TreeEx->CheckPath(platform::FromUtf8(tree.string()))) return false;
  gTicks += 5000;
  f->bStart->Click();
  if (!platform::PumpMessagesUntil(
          [f] {
            return f->ScanList->GetScanCount(true) == 1 && f->ScanList->GetScanCount(false) == 1 &&
                   f->ScanList->GetScan(0)->IsScanOver() && !platform::HasPendingMessages();
          },
          600000))
    return false;
  // The comparison: the search's texts leave with their pool before the close empties the
  // shared one (the items no longer use them after the close).
  if (keepTexts) {
    kept.emplace_back(GlobalStringPool.exchange(nullptr));
    SharedStringPool();
  }
  f->ScanList->GetScan(0)->RequestClose();
  const bool closed = platform::PumpMessagesUntil(
      [f] { return f->ScanList->GetScanCount(true) == 0 && !platform::HasPendingMessages(); }, 60000);
  f->TreeEx->UncheckAll();
  return closed;
}

}  // namespace

int RunPoolBench(int argc, char** argv) {
  const int files = argc > 2 ? std::max(100, std::atoi(argv[2])) : 20000;
  const int searches = argc > 3 ? std::max(2, std::atoi(argv[3])) : 10;
  const TBenchFolder rootFolder("zelkora-bench-pool");
  const fs::path& root = rootFolder.path();
  fs::create_directories(root / "home");
  ::setenv("ZELKORA_HOME", (root / "home").c_str(), 1);
  ::setenv("HOME", (root / "home").c_str(), 1);
  ::setenv("ZELKORA_TEST", "1", 1);
  if (!std::getenv("DISPLAY")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ResetSystemFolderLocations();
  SetDefaultRegistryValues(true);
  ui::Application->Initialize();
  // Two sets of trees (one per side), each folder of 200 files, every size distinct.
  const int perFolder = 200;
  for (int side = 0; side < 2; ++side)
    for (int s = 0; s < searches; ++s)
      for (int i = 0; i < files; ++i) {
        const fs::path dir = root / "trees" / ("side" + std::to_string(side)) / ("s" + std::to_string(s)) /
                             ("d" + std::to_string(i / perFolder));
        if (i % perFolder == 0) fs::create_directories(dir);
        const fs::path file = dir / ("file-" + std::to_string(i) + ".bin");
        std::ofstream(file, std::ios::binary).put('x');
        fs::resize_file(file, uintmax_t(1 + i) * 512u);
      }
  fs::create_directories(root / "DB");
  auto* desc = new TDBLiteDesc(platform::FromUtf8((root / "DB").string()));
  desc->Start(false, {});
  while (desc->GetReadyState() == 1) platform::Sleep(5);
  if (desc->GetReadyState() != 0) {
    std::fprintf(stderr, "the cache database could not be opened\n");
    return 2;
  }
  DBLiteDesc = desc;
  auto* lang = new TLang(LangFolder(), u"<Zelkora>");
  lang->SetSource(LANG_SRC_EXE);
  Lang.store(lang);
  fFormZezer = new TfFormZezer(nullptr);
  MainWindowHooks.TickCount = [] { return gTicks.load(); };
  ui::Application->OnModalShown = [](ui::TForm* form) { form->SetModalResult(ui::mrCancel); };
  auto form = std::make_unique<TfMain>(nullptr);
  TfMain* f = form.get();
  f->SetScanMode(0);

  std::printf("in process, %s, %d searches of %d files each, every search closed before the next\n",
              std::getenv("DISPLAY") ? "X server" : "offscreen", searches, files);
  std::vector<std::unique_ptr<StringPool>> keptAside;
  for (int side = -1; side < 2; ++side) {
    std::vector<double> rss, trimmed;
    std::vector<size_t> poolBytes;
    size_t kept = 0;
    for (int s = 0; s < searches; ++s) {
      const fs::path tree = side < 0 ? root / "trees" / "side0" / "s0"
                                     : root / "trees" / ("side" + std::to_string(side)) / ("s" + std::to_string(s));
      if (!SearchAndClose(f, tree, side == 1, keptAside)) {
        std::fprintf(stderr, "search %d did not end\n", s + 1);
        return 1;
      }
      rss.push_back(ResidentMb());
      // The same after the allocator gave its free pages back: what is still held.
      ::malloc_trim(0);
      trimmed.push_back(ResidentMb());
      poolBytes.push_back(SharedStringPool().Bytes());
      kept = 0;
      for (const auto& p : keptAside) kept += p ? p->Bytes() : 0;
    }
    std::printf("  %s\n", side < 0    ? "one tree searched again and again (the program):"
                           : side == 0 ? "a new tree each time, the shared pool emptied at each close (the program):"
                                       : "a new tree each time, each search's texts kept (comparison):");
    std::printf("    resident memory after search 1   %8.1f MB\n", rss.front());
    std::printf("    resident memory after search %-3d %8.1f MB   (+%.1f MB)\n", searches, rss.back(),
                rss.back() - rss.front());
    std::printf("    after giving free heap back: search 1 %.1f MB, search %d %.1f MB (+%.1f MB)\n", trimmed.front(),
                searches, trimmed.back(), trimmed.back() - trimmed.front());
    std::printf("    pool bytes after the last close  %8zu   kept aside %zu\n", poolBytes.back(), kept);
  }
  form.reset();
  MainWindowHooks = TMainWindowHooks{};
  delete fFormZezer;
  fFormZezer = nullptr;
  delete DBLiteDesc;
  DBLiteDesc = nullptr;
  return 0;
}
