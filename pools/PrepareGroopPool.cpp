/*
 * Sorts the chosen places and files by the device they lie on, makes the search with its pools,
 * and collects the files with one thread per device. Progress and closing arrive as messages at
 * the object's own window, while WM_PrepareDone brings the outcome to the main window. The
 * collection can end by its last thread finishing, by Cancel or by StartNow, and reported_ lets
 * only the first of these count. The object normally deletes itself when its close message is
 * handled.
 */
#include "pools/PrepareGroopPool.h"

#include <algorithm>
#include <map>

#include "foundation/LibGenPaths.h"
#include "foundation/Logs.h"
#include "foundation/SysInfo.h"
#include "foundation/WindowMessages.h"
#include "places/NetworkShares.h"
#include "places/TreeEx.h"
#include "places/Wpd.h"
#include "pools/DevicePaths.h"
#include "scan/GroupPool.h"
#include "scan/Scan.h"

namespace {

const UnicodeString kSrc = u"PrepareGroopPool";

}  // namespace

// For a source of places that gives only paths: FilesOnly is false for each, so the constructor
// puts them under Folders.
void IPreparationPlaces::GetCheckedPlaces(std::vector<TCheckedPlace>& places) {
  std::vector<UnicodeString> paths;
  GetCheckedPaths(paths);
  places.clear();
  for (UnicodeString& p : paths) places.push_back({std::move(p), false});
}

TfPrepareGroopPool::TfPrepareGroopPool(platform::HWND mainWindow, IPreparationPlaces& places, TDeviceList& devices,
                                       const sScanParams& params, const sCriteria& criteria, bool commandLine,
                                       sPreparationServices services)
    : mainWindow_(mainWindow), services_(std::move(services)), params_(params), criteria_(criteria) {
  // The window is made before anything can fail, because a failed preparation is also closed
  // through a message to it.
  handle_ = platform::CreateMessageWindow([this](platform::HWND w, platform::UINT m, platform::WPARAM wp,
                                                 platform::LPARAM lp) { return WndProc(w, m, wp, lp); });
  std::vector<TCheckedPlace> checkedPlaces;
  places.GetCheckedPlaces(checkedPlaces);
  std::vector<UnicodeString> checked, searchFiles, compareFiles;
  places.GetFileLists(searchFiles, compareFiles);
  // Network shares are read through the user's own mounts; one not mounted is left out.
  UnicodeString unmounted;
  for (TCheckedPlace& c : checkedPlaces) {
    UnicodeString& p = c.Path;
    if (!IsNetworkPlacePath(p)) continue;
    const UnicodeString local = ShareToLocalPath(p);
    if (local.empty()) {
      LogIfPresent(kSrc, __LINE__, u"TfPrepareGroopPool", u"Network share not mounted", LOG_WARNING, p);
      unmounted += (unmounted.empty() ? u"" : u"\r\n") + UnmountedShareText(p);
    }
    // A share that is not mounted gets an empty path here, which the erase below takes out of the
    // list.
    p = local;
  }
  checkedPlaces.erase(std::remove_if(checkedPlaces.begin(), checkedPlaces.end(),
                                     [](const TCheckedPlace& c) { return c.Path.empty(); }),
                      checkedPlaces.end());
  for (const TCheckedPlace& c : checkedPlaces) checked.push_back(c.Path);
  if (!unmounted.empty() && services_.ShowMessage) services_.ShowMessage(unmounted);
  std::vector<UnicodeString> sources = checked;
  if (params_.SearchFilesMode) sources.insert(sources.end(), searchFiles.begin(), searchFiles.end());
  if (params_.CompareFilesMode) sources.insert(sources.end(), compareFiles.begin(), compareFiles.end());
  search_ = services_.NewScan ? services_.NewScan(this, params_, criteria_, sources, commandLine) : nullptr;
  // The constructor does not throw on failure: it leaves psFailed, which StartDevicesThreads
  // reports to the main window.
  if (!search_) {
    status_ = psFailed;
    return;
  }

  // Places by device; a local path without a device yet gets one.
  std::map<int32_t, sDevicePlaces> byDevice;
  // Gives the index of the path's device, or -1 after a warning, in which case the caller leaves
  // the path out. The index is looked up again after AddDrive, as the new drive may still not
  // cover the path.
  const auto deviceOf = [&](const UnicodeString& path) {
    int32_t d = devices.IndexOfPath(path);
    if (d < 0 && !path.empty() && path[0] == PathDelim && !IsUncPath(path)) {
      devices.AddDrive(TDiskInfo(path));
      d = devices.IndexOfPath(path);
    }
    if (d < 0) LogIfPresent(kSrc, __LINE__, u"TfPrepareGroopPool", u"No device for path", LOG_WARNING, path);
    return d;
  };
  for (const TCheckedPlace& place : checkedPlaces) {
    const UnicodeString& p = place.Path;
    if (IsWpdPath(p)) {
      // The search's own device manager finds the device when its thread walks it.
      if (!search_->Wpd) search_->Wpd = std::make_shared<TWpd>();
      const UnicodeString name = WpdDeviceNameOfPath(p);
      if (!search_->Wpd->FindDevice(name)) {
        LogIfPresent(kSrc, __LINE__, u"TfPrepareGroopPool", u"Device not found", LOG_WARNING, p);
        continue;
      }
      int32_t d = devices.IndexOfPath(p);
      if (d < 0) {
        devices.AddPortableDevice(u"#" + name, devices.Count());
        d = devices.IndexOfPath(p);
      }
      if (d < 0) continue;
      byDevice[d].Device = d;
      byDevice[d].DevicePlaces.push_back({p, places.GetWpdObjectId(p)});
      continue;
    }
    const int32_t d = deviceOf(p);
    if (d < 0) continue;
    byDevice[d].Device = d;
    (place.FilesOnly ? byDevice[d].FilesOnlyFolders : byDevice[d].Folders).push_back(p);
  }
  const auto addFiles = [&](const std::vector<UnicodeString>& files, uint8_t searched) {
    for (const UnicodeString& p : files) {
      const int32_t d = deviceOf(p);
      if (d < 0) continue;
      byDevice[d].Device = d;
      byDevice[d].Files.push_back({p, searched});
    }
  };
  if (params_.SearchFilesMode) addFiles(searchFiles, 1);
  if (params_.CompareFilesMode) addFiles(compareFiles, 0);
  // Reached for instance when every chosen share was unmounted. The search exists by now, and the
  // destructor closes it because of psFailed.
  if (byDevice.empty()) {
    status_ = psFailed;
    return;
  }

  std::array<nsScan::TGroupPool*, 4> pools{};
  // With fewer than four pools the remaining entries stay null, which the loop below checks for.
  for (size_t k = 0; k < search_->Pools.size() && k < 4; ++k) pools[k] = search_->Pools[k].get();
  const int32_t maxThreads = search_->GetMaxThreads();
  for (nsScan::TGroupPool* pool : pools)
    if (pool && pool->Devices.empty()) pool->AddDevices(devices, maxThreads);
  collection_ = std::make_unique<TCollection>(search_, pools, services_.CrashGuard);
  collection_->ProgressWindow = handle_;
  collection_->ProgressMessage = WM_PrepareProgress;
  for (auto& [d, places] : byDevice) {
    // The places are moved into the thread, so byDevice holds nothing usable after this loop.
    auto th = std::make_unique<TDevicePathsTh>(collection_.get(), std::move(places));
    th->OnWalkEnded = [this](TDevicePathsTh* t) { OnDeviceThreadEnded(t); };
    threads_.push_back(std::move(th));
  }
}

TfPrepareGroopPool::~TfPrepareGroopPool() {
  if (OnDestroying) OnDestroying(this);
  // The threads end before the search they fill can go.
  StopDeviceThreads();
  // On these two outcomes nobody else takes the search, so it is closed here. After the others it
  // is left for the main window to take with TakeSearch.
  if ((status_ == psCancelled || status_ == psFailed) && search_) {
    if (services_.CloseScan) services_.CloseScan(search_);
    search_ = nullptr;
    platform::PostMessage(mainWindow_, WM_ScanIdleCheck, 0, 0);
  }
  // Destroyed last, when the threads that were given this handle for their progress messages have
  // ended.
  platform::DestroyWindow(handle_);
}

TScan* TfPrepareGroopPool::TakeSearch() {
  TScan* s = search_;
  search_ = nullptr;
  return s;
}

void TfPrepareGroopPool::StartDevicesThreads() {
  if (status_ == psFailed) {
    platform::PostMessage(mainWindow_, WM_PrepareDone, platform::WPARAM(this), psFailed);
    Close();
    return;
  }
  // The full count is set before the first start. A quick thread could otherwise end before the
  // next one was counted, and the collection would be reported as over too early.
  running_ = int32_t(threads_.size());
  for (auto& t : threads_) t->Start();
}

void TfPrepareGroopPool::OnDeviceThreadEnded(TDevicePathsTh*) {
  // fetch_sub returns the value before the subtraction, so with three threads the calls see 3, 2
  // and 1, and the one that sees 1 is the last. During a stop nothing is reported here, as the
  // method that stopped the threads settles the outcome.
  if (running_.fetch_sub(1) != 1 || stopping_) return;
  if (services_.MainClosing && services_.MainClosing->load()) return;
  if (reported_.exchange(true)) return;
  search_->FoldersFound = collection_->FoldersWalked.load();
  search_->FilesLeftOut = collection_->FilesLeftOut.load();
  // The window's close comes after the notice in the queue, so the main window reads the
  // window before it is freed.
  platform::PostMessage(mainWindow_, WM_PrepareDone, platform::WPARAM(this), status_.load());
  platform::PostMessage(handle_, WM_PrepareClose, 0, 0);
}

void TfPrepareGroopPool::StopDeviceThreads() {
  // Set before the threads are told to end, so that their last calls to OnDeviceThreadEnded stay
  // silent.
  stopping_ = true;
  for (auto& t : threads_) {
    t->Terminate();
    // A paused thread has to run again to notice that it should end; without this the wait below
    // could last forever.
    t->Resume();
  }
  for (auto& t : threads_)
    if (t->Started()) t->WaitFor();
  threads_.clear();
}

void TfPrepareGroopPool::Cancel() {
  // Once the end was reported the main window owns the outcome.
  if (reported_.exchange(true)) return;
  // No WM_PrepareDone follows a cancel. The status alone makes the destructor close the search.
  status_ = psCancelled;
  StopDeviceThreads();
  Close();
}

void TfPrepareGroopPool::StartNow() {
  if (status_ == psFailed) return;
  // The collection reported its end first: its threads are ending, and are joined all the same.
  if (reported_.exchange(true)) {
    StopDeviceThreads();
    return;
  }
  status_ = psStartedEarly;
  // The work lists have no lock: the collection must be over before the pools start.
  StopDeviceThreads();
  // Read after the threads have been joined, so the counts are final.
  if (collection_) {
    search_->FoldersFound = collection_->FoldersWalked.load();
    search_->FilesLeftOut = collection_->FilesLeftOut.load();
  }
  platform::PostMessage(mainWindow_, WM_PrepareDone, platform::WPARAM(this), psStartedEarly);
  Close();
}

// Posted instead of handled at once, because HandleClose may delete the object while one of its
// methods is still running.
void TfPrepareGroopPool::Close() { platform::PostMessage(handle_, WM_PrepareClose, 0, 0); }

void TfPrepareGroopPool::ReadProgress(UnicodeString& path, UnicodeString& text, int32_t& folders,
                                      int32_t& files) const {
  // Without a collection both counts are 0 and the two strings are left as the caller passed them.
  folders = files = 0;
  if (!collection_) return;
  collection_->ReadProgress(path, text);
  folders = collection_->FoldersWalked.load();
  files = collection_->FilesAccepted.load();
}

void TfPrepareGroopPool::HandleClose() {
  // More than one close message can be queued. With KeepOnClose the object outlives the first, and
  // OnClosed must not run again for the second.
  if (closed_) return;
  closed_ = true;
  if (OnClosed) OnClosed(this);
  if (!KeepOnClose) delete this;
}

platform::LRESULT TfPrepareGroopPool::WndProc(platform::HWND, platform::UINT msg, platform::WPARAM,
                                              platform::LPARAM) {
  switch (msg) {
    case WM_PrepareProgress:
      if (collection_) collection_->ProgressShown();
      if (OnProgress) OnProgress();
      return 0;
    // The object may be gone when HandleClose returns, so no member may be used after it.
    case WM_PrepareClose: HandleClose(); return 0;
    default: return 0;
  }
}
