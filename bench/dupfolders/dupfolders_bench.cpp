// bench_dupfolders: one whole identical-files search over folders, headless, followed by its
// duplicate-folders search; only the folder groups are printed.
//
//   bench_dupfolders [--fast] [--threads N] [--profile] DIR...
//
// Standard output: one absolute path a line, groups separated by one blank line, nothing else.
// Errors and the --profile figures go to standard error. Exit 0 when both searches ended.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_temp.h"
#include "bench/folder_search_bench.h"
#include "cachedb/DBLiteDesc.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "scan/GroupPool.h"
#include "startup/PrepareDB.h"
#include "settings/RegistrySettings.h"
#include "tests/common/folder_search.h"

namespace fs = std::filesystem;

namespace {

int Usage(const char* why) {
  std::fprintf(stderr, "bench_dupfolders: %s\nusage: bench_dupfolders [--fast] [--threads N] [--profile] DIR...\n",
               why);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int32_t threads = 0;
  const int32_t algo = 4;
  bool fast = false, profile = false;
  std::vector<UnicodeString> places;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--threads" && i + 1 < argc) {
      threads = std::atoi(argv[++i]);
    } else if (a == "--fast") {
      fast = true;
    } else if (a == "--profile") {
      profile = true;
    } else if (!a.empty() && a[0] == '-') {
      return Usage(("unknown option " + a).c_str());
    } else {
      if (!benchsearch::AddFolderArgument("bench_dupfolders", a, places)) return 1;
    }
  }
  if (places.empty()) return Usage("no folder given");

  // The program's own settings and registry stay out of it: a home of its own.
  const fs::path home = MakeBenchFolder("dupfolders-home");
  setenv("ZELKORA_HOME", home.c_str(), 1);
  benchsearch::TRemoveFolder removeHome{home};
  RegistrySettings.HashAlgo = algo;
  RegistrySettings.STP = 1;  // the setting's default: workers one step below normal

  const fs::path dbFolder = home / "DB";
  auto db = benchsearch::OpenCache("bench_dupfolders", dbFolder, algo);
  if (!db) return 1;
  DBLiteDesc = db.get();

  sScanParams params;
  params.NumMaxThread = threads;
  // Every file and folder, as the peer is run with --hidden.
  params.ScanHiddenFiles = params.ScanHiddenFolders = 1;
  params.DuplicateFoldersFastMode = fast ? 1 : 0;
  ztest::sFolderSearchOptions options;
  options.SearchFolders = true;
  options.WatchdogMs = 3600000;
  int exitCode = 1;
  // Printed while the search still exists; the process then ends without freeing it, as a
  // command-line tool would.
  options.OnResult = [&](const ztest::sFolderSearchResult& r) {
    if (r.TimedOut || r.FinalState != ssEnded) {
      std::fprintf(stderr, "bench_dupfolders: the search did not end (state %d, preparation %d)\n", r.FinalState,
                   r.PrepareStatus);
      return;
    }
    if (!benchsearch::PrintGroups(r.FolderGroups)) return;
    if (profile)
      std::fprintf(stderr, "files %d  file groups %zu  folder groups %zu  collection %llu ms  pools and folders %llu ms\n",
                   r.Total, r.Groups.size(), r.FolderGroups.size(), (unsigned long long)r.CollectMs,
                   (unsigned long long)r.PoolsMs);
    exitCode = 0;
    // The cache's tables are written through their mappings: closed properly before the end.
    DBLiteDesc = nullptr;
    db.reset();
    std::error_code e;
    fs::remove_all(home, e);
    std::_Exit(0);
  };
  ztest::RunFolderSearch(ztest::IdenticalFilesCriteria(), params, places, options);
  DBLiteDesc = nullptr;
  db.reset();
  return exitCode;
}
