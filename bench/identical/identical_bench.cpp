// bench_identical: one whole identical-files search over folders, headless, printed as
// `jdupes -r -q` prints its sets, so that bench/identical/run.sh can time both whole processes
// on the same tree and compare what they found.
//
//   bench_identical [--threads N] [--algo 1..4] [--hidden] [--cache DIR | --no-cache] [--profile] DIR...
//
// Standard output: one absolute path a line, each set followed by one blank line, nothing
// else. Errors and the --profile breakdown go to standard error. Exit 0 when the search ended.
// Without --cache the cache database lives in a temporary folder removed at the end; with it,
// the folder keeps the database for the next run (a warm cache); --no-cache runs without one.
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
#include "pools/ContentChecksum.h"
#include "scan/GroupPool.h"
#include "startup/PrepareDB.h"
#include "settings/RegistrySettings.h"
#include "tests/common/folder_search.h"

namespace fs = std::filesystem;

namespace {

int Usage(const char* why) {
  std::fprintf(stderr, "bench_identical: %s\nusage: bench_identical [--threads N] [--algo 1..4] [--hidden] "
                       "[--cache DIR | --no-cache] [--profile] DIR...\n",
               why);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int32_t threads = 0, algo = 4;
  bool hidden = false, profile = false, noCache = false;
  std::string cache;
  std::vector<UnicodeString> places;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--threads" && i + 1 < argc) {
      threads = std::atoi(argv[++i]);
    } else if (a == "--algo" && i + 1 < argc) {
      algo = std::atoi(argv[++i]);
      if (algo < 1 || algo > 4) return Usage("--algo takes 1 to 4");
    } else if (a == "--hidden") {
      hidden = true;
    } else if (a == "--profile") {
      profile = true;
    } else if (a == "--no-cache") {
      noCache = true;
    } else if (a == "--cache" && i + 1 < argc) {
      cache = argv[++i];
    } else if (!a.empty() && a[0] == '-') {
      return Usage(("unknown option " + a).c_str());
    } else {
      if (!benchsearch::AddFolderArgument("bench_identical", a, places)) return 1;
    }
  }
  if (places.empty()) return Usage("no folder given");

  // The program's own settings and registry stay out of it: a home of its own.
  const fs::path home = MakeBenchFolder("identical-home");
  setenv("ZELKORA_HOME", home.c_str(), 1);
  benchsearch::TRemoveFolder removeHome{home};
  RegistrySettings.HashAlgo = algo;
  RegistrySettings.STP = 1;  // the setting's default: workers one step below normal

  const fs::path dbFolder = cache.empty() ? home / "DB" : fs::path(cache);
  auto db = benchsearch::OpenCache("bench_identical", dbFolder, algo);
  if (!db) return 1;
  if (!noCache) DBLiteDesc = db.get();

  sScanParams params;
  params.NumMaxThread = threads;
  params.ScanHiddenFiles = params.ScanHiddenFolders = hidden ? 1 : 0;
  ztest::sFolderSearchOptions options;
  options.WatchdogMs = 3600000;
  ChecksumStats().Reset();
  int exitCode = 1;
  // Printed while the search still exists; the process then ends without freeing it, as a
  // command-line tool would.
  options.OnResult = [&](const ztest::sFolderSearchResult& r) {
    if (r.TimedOut || r.FinalState != ssEnded) {
      std::fprintf(stderr, "bench_identical: the search did not end (state %d, preparation %d)\n", r.FinalState,
                   r.PrepareStatus);
      return;
    }
    if (!benchsearch::PrintGroups(r.Groups)) return;
    if (profile) {
      const sChecksumStats& s = ChecksumStats();
      std::fprintf(stderr,
                   "files %d  groups %zu  capacity %d  collection %llu ms  pools %llu ms\n"
                   "thread time: hashing %.1f ms (%.1f MB)  row inserts %.1f ms  row writes %.1f ms  verification %.1f ms (%.1f MB)\n",
                   r.Total, r.Groups.size(), r.Capacity, (unsigned long long)r.CollectMs,
                   (unsigned long long)r.PoolsMs, double(s.ComputeNs.load()) / 1e6, double(s.BytesHashed.load()) / 1e6,
                   double(s.RowInsertNs.load()) / 1e6, double(s.RowWriteNs.load()) / 1e6,
                   double(s.VerifyNs.load()) / 1e6,
                   double(s.BytesCompared.load()) / 1e6);
    }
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
