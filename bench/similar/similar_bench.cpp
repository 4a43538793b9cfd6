// bench_similar: one whole similar-media search over folders, headless, printed as
// bench_identical prints its sets, so that the scripts in bench/similar/ can time it as a whole
// process and score the groups it found.
//
//   bench_similar --kind image|video|audio [--level 0..6] [--variants] [--negatives] [--threads N]
//                 [--cache DIR] [--profile] DIR...
//
// Everything not given takes the program's defaults (level 3, the variants and negatives off,
// the logical processor count). Standard output: one absolute path a line, each set followed by
// one blank line, nothing else. Errors go to standard error. Exit 0 when the search ended.
// Without --cache the cache database lives in a temporary folder removed at the end; with it,
// the folder keeps the database for the next run (a warm cache). --profile writes the search's
// own times (collection, pools) and the pool's counts of decoded and cached files to standard
// error.
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_temp.h"
#include "bench/folder_search_bench.h"
#include "cachedb/DBLiteDesc.h"
#include "media/IdCards.h"
#include "platform/text.h"
#include "pools/MediaPool.h"
#include "scan/Criteria.h"
#include "scan/GroupPool.h"
#include "startup/PrepareDB.h"
#include "settings/RegistrySettings.h"
#include "startup/RegistryLoad.h"
#include "tests/common/folder_search.h"

namespace fs = std::filesystem;

namespace {

int Usage(const char* why) {
  std::fprintf(stderr,
               "bench_similar: %s\nusage: bench_similar --kind image|video|audio [--level 0..6] [--variants] "
               "[--negatives] [--threads N] [--cache DIR] [--profile] DIR...\n",
               why);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int32_t kind = 0, level = 3, threads = 0;
  bool variants = false, negatives = false, profile = false;
  std::string cache;
  std::vector<UnicodeString> places;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--kind" && i + 1 < argc) {
      const std::string k = argv[++i];
      kind = k == "image" ? 1 : k == "video" ? 2 : k == "audio" ? 3 : -1;
      if (kind < 0) return Usage("--kind takes image, video or audio");
    } else if (a == "--level" && i + 1 < argc) {
      level = std::atoi(argv[++i]);
      if (level < 0 || level > 6) return Usage("--level takes 0 to 6");
    } else if (a == "--variants") {
      variants = true;
    } else if (a == "--negatives") {
      negatives = true;
    } else if (a == "--threads" && i + 1 < argc) {
      threads = std::atoi(argv[++i]);
    } else if (a == "--profile") {
      profile = true;
    } else if (a == "--cache" && i + 1 < argc) {
      cache = argv[++i];
    } else if (!a.empty() && a[0] == '-') {
      return Usage(("unknown option " + a).c_str());
    } else if (!benchsearch::AddFolderArgument("bench_similar", a, places)) {
      return 1;
    }
  }
  if (kind == 0) return Usage("no --kind given");
  if (places.empty()) return Usage("no folder given");

  // The program's own settings and registry stay out of it: a home of its own.
  const fs::path home = MakeBenchFolder("similar-home");
  setenv("ZELKORA_HOME", home.c_str(), 1);
  benchsearch::TRemoveFolder removeHome{home};
  SetDefaultRegistryValues(true);

  const fs::path dbFolder = cache.empty() ? home / "DB" : fs::path(cache);
  auto db = benchsearch::OpenCache("bench_similar", dbFolder, RegistrySettings.HashAlgo);
  if (!db) return 1;
  DBLiteDesc = db.get();
  TIdCardsSources sources = TIdCardsSources::Defaults();
  sources.GlobFiles.clear();
  TIdCards cards(sources);
  IdCards = &cards;

  sCriteria criteria;
  criteria.SetAllOff();
  criteria.Mode = 1;
  criteria.Images = kind == 1;
  criteria.Videos = kind == 2;
  criteria.Audios = kind == 3;
  criteria.Sensibility = level;
  criteria.ImageIncludeRotSym = variants ? 1 : 0;
  criteria.ImageIncludeNegative = negatives ? 1 : 0;
  criteria.CalculateConstants();
  sScanParams params;
  params.NumMaxThread = threads;
  ztest::sFolderSearchOptions options;
  options.WatchdogMs = 3600000;
  nsScan::TScanFileMedia* pool = nullptr;
  options.ConfigureAnyPool = [&](nsScan::TGroupPool& g) {
    if (auto* m = dynamic_cast<nsScan::TScanFileMedia*>(&g); m && g.Kind == kind) pool = m;
  };
  int exitCode = 1;
  // Printed while the search still exists; the process then ends without freeing it, as a
  // command-line tool would.
  options.OnResult = [&](const ztest::sFolderSearchResult& r) {
    if (r.TimedOut || r.FinalState != ssEnded) {
      std::fprintf(stderr, "bench_similar: the search did not end (state %d, preparation %d)\n", r.FinalState,
                   r.PrepareStatus);
      return;
    }
    if (!benchsearch::PrintGroups(r.Groups)) return;
    if (profile)
      std::fprintf(stderr, "files %d  groups %zu  collection %llu ms  pools %llu ms  decoded %d  cached %d  reused %d\n",
                   r.FilesCollected, r.Groups.size(), (unsigned long long)r.CollectMs, (unsigned long long)r.PoolsMs,
                   pool ? pool->Decoded.load() : -1, pool ? pool->FromCache.load() : -1,
                   pool ? pool->Reused.load() : -1);
    exitCode = 0;
    // The cache's tables are written through their mappings: closed properly before the end.
    DBLiteDesc = nullptr;
    db.reset();
    std::error_code e;
    fs::remove_all(home, e);
    std::_Exit(0);
  };
  ztest::RunFolderSearch(criteria, params, places, options);
  IdCards = nullptr;
  DBLiteDesc = nullptr;
  db.reset();
  return exitCode;
}
