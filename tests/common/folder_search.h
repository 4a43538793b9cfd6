// A whole search over real folders without the GUI: the preparation collects the files into the
// search's own pools, the main-form stand-in starts the pools, the results recorder keeps the
// groups.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/text.h"
#include "scan/Criteria.h"
#include "scan/Scan.h"
#include "scan/ScanParams.h"

class TCrashFilesDefense;

namespace nsScan {
class TGroupPool;
class TScanFileX;
}

namespace ztest {

struct sFolderSearchOptions {
  uint32_t WatchdogMs = 120000;
  // Runs on the main thread once the pools started, after each pump step until it answers false.
  std::function<bool(TScan&)> Driver;
  // Runs before the pools start, for each any-file pool.
  std::function<void(nsScan::TScanFileX&)> ConfigurePool;
  // Runs before the pools start, for every pool of the search.
  std::function<void(nsScan::TGroupPool&)> ConfigureAnyPool;
  std::vector<UnicodeString> SearchFiles, CompareFiles;
  // Once the search ended, presses the folders button and waits for that search too.
  bool SearchFolders = false;
  // The crash guard the collection asks about each file (none: every file is taken).
  TCrashFilesDefense* CrashGuard = nullptr;
  // Runs with the result while the search still exists (before it is freed).
  std::function<void(const struct sFolderSearchResult&)> OnResult;
};

struct sFolderSearchResult {
  bool TimedOut = false;
  int32_t PrepareStatus = -1;
  int32_t FinalState = -1;
  int32_t FilesCollected = 0;
  int32_t FilesLeftOut = 0;  // by the crash guard
  UnicodeString Summary;     // the search's summary at its end
  std::vector<std::vector<UnicodeString>> Groups;  // each sorted, the groups sorted
  // The groups in the order the search handed them to its results, each in its own order.
  std::vector<std::vector<UnicodeString>> HandedGroups;
  std::vector<std::vector<UnicodeString>> FolderGroups;  // the same for the folder groups
  int32_t KeepAwakeTicks = 0;
  std::vector<int32_t> EndReports;
  std::vector<int32_t> StatusReports;
  std::vector<UnicodeString> CrashFiles;
  std::vector<std::string> Faults;
  int32_t LateRecords = 0;
  int32_t Replacements = 0;
  int32_t Collisions = 0;
  int32_t Done = 0, Total = 0;  // progress of the any-file pool at its end
  int32_t Capacity = 0;         // the any-file pool's merged work-list capacity
  uint64_t CollectMs = 0;       // preparation: from its start to its close
  uint64_t PoolsMs = 0;         // from there to the end of the search
};

// Runs one search over `places` with the program's pools; the cache database, when one is
// installed, serves the checksums.
sFolderSearchResult RunFolderSearch(const sCriteria& criteria, const sScanParams& params,
                                    const std::vector<UnicodeString>& places, const sFolderSearchOptions& options = {});

// The criteria of the identical-files search by content.
sCriteria IdenticalFilesCriteria();

}  // namespace ztest
