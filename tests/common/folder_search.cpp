#include "tests/common/folder_search.h"

#include <algorithm>

#include "foundation/SysInfo.h"
#include "platform/messages.h"
#include "pools/DevicePaths.h"
#include "pools/PrepareGroopPool.h"
#include "pools/ScanFileX.h"
#include "scan/GroupPool.h"
#include "tests/common/scan_harness.h"

namespace ztest {

namespace {

class TPlaces : public IPreparationPlaces {
 public:
  TPlaces(const std::vector<UnicodeString>& places, const sFolderSearchOptions& o) : places_(places), options_(o) {}
  void GetCheckedPaths(std::vector<UnicodeString>& p) override { p = places_; }
  void GetFileLists(std::vector<UnicodeString>& s, std::vector<UnicodeString>& c) override {
    s = options_.SearchFiles;
    c = options_.CompareFiles;
  }
  UnicodeString GetWpdObjectId(const UnicodeString&) override { return u"DEVICE"; }

 private:
  std::vector<UnicodeString> places_;
  // Held by reference, unlike the places, so the options must outlive this object.
  const sFolderSearchOptions& options_;
};

}  // namespace

sCriteria IdenticalFilesCriteria() {
  sCriteria c;
  c.SetAllOff();
  c.Mode = 0;
  c.SameContent = 1;
  // Comes last, after the fields it may depend on are set.
  c.CalculateConstants();
  return c;
}

sFolderSearchResult RunFolderSearch(const sCriteria& criteria, const sScanParams& params,
                                    const std::vector<UnicodeString>& places, const sFolderSearchOptions& options) {
  sFolderSearchResult result;
  TGroupUpdateRecorder recorder;  // outlives the search
  TMainFormStandIn form;
  form.Recorder = &recorder;
  TDeviceList devices;
  TPlaces source(places, options);
  const TPoolFactory factory = ScanPoolFactory();
  sPreparationServices services;
  TScan* search = nullptr;
  services.NewScan = [&](TfPrepareGroopPool*, const sScanParams& p, const sCriteria& c,
                         const std::vector<UnicodeString>& sources, bool unattended) {
    auto s = std::make_unique<TScan>(p, c, &form, sources, unattended, &factory);
    // The form takes ownership on the next line; this plain pointer stays behind for the pool
    // hooks below.
    search = s.get();
    form.Adopt(std::move(s), &recorder);
    return search;
  };
  services.CloseScan = [&](TScan*) { search = nullptr; };
  services.CrashGuard = options.CrashGuard;
  bool prepClosed = false;
  const uint64_t start = platform::GetTickCount64();
  uint64_t collected = 0;
  auto* prep = new TfPrepareGroopPool(form.MainWindow(), source, devices, params, criteria, false, services);
  prep->OnClosed = [&](TfPrepareGroopPool* p) {
    prepClosed = true;
    collected = platform::GetTickCount64();
    result.PrepareStatus = p->Status();
    if (p->Collection()) result.FilesCollected = p->Collection()->FilesAccepted.load();
  };
  // The hooks run only if the preparation asked for its search while it was being constructed, and
  // they must come before the device threads start.
  if (search && options.ConfigurePool)
    for (auto& pool : search->Pools)
      if (auto* x = dynamic_cast<nsScan::TScanFileX*>(pool.get())) options.ConfigurePool(*x);
  if (search && options.ConfigureAnyPool)
    for (auto& pool : search->Pools) options.ConfigureAnyPool(*pool);
  prep->StartDevicesThreads();
  bool driving = bool(options.Driver);
  bool foldersPressed = false;
  const bool done = platform::PumpMessagesUntil(
      [&] {
        if (!prepClosed) return false;
        TScan* cur = form.Search();
        // With no search, or a preparation status of 2 or more, there is no search end to wait
        // for, so the wait ends once the message queue is empty.
        if (!cur || result.PrepareStatus >= 2) return !platform::HasPendingMessages();
        // The first false from the driver is final: it is not called again.
        if (driving && cur->GetScanStatus() != ssWaitingRun) driving = options.Driver(*cur);
        const bool over = cur->IsScanOver() && !cur->CloseRequested && !platform::HasPendingMessages();
        // The flag limits this to one press. Returning false keeps the pump going until the search
        // is over a second time.
        if (over && options.SearchFolders && !foldersPressed) {
          foldersPressed = true;
          cur->FilterFoldersClick();
          return false;
        }
        return over;
      },
      options.WatchdogMs);
  result.TimedOut = !done;
  // Both times stay 0 if the preparation never closed. With a start at 1000, a close at 1400 and
  // the present at 2000, they are 400 and 600.
  result.CollectMs = collected ? collected - start : 0;
  result.PoolsMs = collected ? platform::GetTickCount64() - collected : 0;
  if (TScan* cur = form.Search()) {
    result.FinalState = cur->GetScanStatus();
    result.FilesLeftOut = cur->FilesLeftOut;
    result.Summary = cur->BuildSearchSummary();
    // Stopped only after the state and summary were read, so a timed-out result shows the search
    // as the watchdog found it.
    if (result.TimedOut) cur->StopClick();
    for (auto& pool : cur->Pools)
      if (auto* x = dynamic_cast<nsScan::TScanFileX*>(pool.get())) {
        result.Replacements += x->Replacements.load();
        result.Collisions += x->Collisions.load();
        if (pool->Kind == 0) {
          pool->AddProgress(result.Done, result.Total);
          for (auto& d : pool->Devices)
            if (!d->Items.empty()) result.Capacity = d->Capacity;
        }
      }
  } else {
    result.FinalState = form.FinalState;
  }
  result.Groups = recorder.SortedGroups();
  for (const auto& g : recorder.Groups()) result.HandedGroups.push_back(g.Paths);
  // Taken by value, so sorting leaves the recorder's own groups in their order.
  for (auto g : recorder.FolderGroups) {
    std::sort(g.begin(), g.end());
    result.FolderGroups.push_back(std::move(g));
  }
  std::sort(result.FolderGroups.begin(), result.FolderGroups.end());
  result.KeepAwakeTicks = form.KeepAwakeTicks.load();
  result.EndReports = form.EndReports;
  result.StatusReports = form.StatusReports;
  result.CrashFiles = form.CrashFiles;
  result.Faults = recorder.Faults;
  result.LateRecords = recorder.LateRecords;
  if (options.OnResult) options.OnResult(result);
  return result;
}

}  // namespace ztest
