// The preparation of a search: creates the search, gives every device with places one
// collecting thread, and tells the main window when the collection is over. The visible window
// (path, counts, Cancel) sits on this model.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "foundation/WindowMessages.h"
#include "platform/messages.h"
#include "platform/text.h"
#include "scan/Criteria.h"
#include "scan/Scan.h"
#include "scan/ScanParams.h"

class TScan;
class TDeviceList;
class TCollection;
class TDevicePathsTh;
class TCrashFilesDefense;
struct TCheckedPlace;
namespace nsScan {
class TGroupPool;
}

// What the preparation reads of the tree of places.
class IPreparationPlaces {
 public:
  virtual ~IPreparationPlaces() = default;
  virtual void GetCheckedPaths(std::vector<UnicodeString>& paths) = 0;
  // The checked places with their files-only flag; by default every checked path whole.
  virtual void GetCheckedPlaces(std::vector<TCheckedPlace>& places);
  virtual void GetFileLists(std::vector<UnicodeString>& searchFiles, std::vector<UnicodeString>& compareFiles) = 0;
  // The object identifier kept for a place on a portable device; "DEVICE" for its root.
  virtual UnicodeString GetWpdObjectId(const UnicodeString& place) = 0;
};

enum ePrepareStatus : int32_t { psFinished = 0, psStartedEarly = 1, psCancelled = 2, psFailed = 3 };

class TfPrepareGroopPool;

// The services of the search list the preparation calls.
struct sPreparationServices {
  std::function<TScan*(TfPrepareGroopPool*, const sScanParams&, const sCriteria&, const std::vector<UnicodeString>&,
                       bool)>
      NewScan;
  // Closes the search without showing another.
  std::function<void(TScan*)> CloseScan;
  // The main window's closing flag: while set nothing is posted to it.
  const std::atomic<bool>* MainClosing = nullptr;
  TCrashFilesDefense* CrashGuard = nullptr;
  // Shows the user one message (the checked network shares that are not mounted).
  std::function<void(const UnicodeString& text)> ShowMessage;
};

// Threads: main thread, except OnDeviceThreadEnded, which runs on the device threads and only
// counts, stores and posts.
class TfPrepareGroopPool {
 public:
  TfPrepareGroopPool(platform::HWND mainWindow, IPreparationPlaces& places, TDeviceList& devices,
                     const sScanParams& params, const sCriteria& criteria, bool commandLine,
                     sPreparationServices services);
  ~TfPrepareGroopPool();
  TfPrepareGroopPool(const TfPrepareGroopPool&) = delete;
  TfPrepareGroopPool& operator=(const TfPrepareGroopPool&) = delete;

  // In status 3 posts WM_PrepareDone(3) and closes; otherwise starts the device threads.
  void StartDevicesThreads();
  // Cancel (status 2) and Start now (status 1): the device threads are stopped and joined first.
  void Cancel();
  void StartNow();
  // Asks the window to close; it frees itself when closed unless KeepOnClose is set.
  void Close();

  int32_t Status() const { return status_.load(); }
  TScan* Search() const { return search_; }
  // Forgets the search (the main window took it).
  TScan* TakeSearch();
  TCollection* Collection() const { return collection_.get(); }
  int32_t DeviceThreadCount() const { return int32_t(threads_.size()); }
  platform::HWND Handle() const { return handle_; }
  // The progress shown: path, text, folders and files.
  void ReadProgress(UnicodeString& path, UnicodeString& text, int32_t& folders, int32_t& files) const;

  // Tests keep the model after its close to look at it; `OnClosed` runs at the close.
  bool KeepOnClose = false;
  std::function<void(TfPrepareGroopPool*)> OnClosed;
  std::function<void()> OnProgress;
  // Runs first in the destructor (a window on screen lets go of the model).
  std::function<void(TfPrepareGroopPool*)> OnDestroying;

 private:
  void OnDeviceThreadEnded(TDevicePathsTh* thread);
  void StopDeviceThreads();
  void HandleClose();
  platform::LRESULT WndProc(platform::HWND w, platform::UINT msg, platform::WPARAM wp, platform::LPARAM lp);

  platform::HWND mainWindow_;
  platform::HWND handle_ = nullptr;
  sPreparationServices services_;
  sScanParams params_;
  sCriteria criteria_;
  TScan* search_ = nullptr;
  std::unique_ptr<TCollection> collection_;
  std::vector<std::unique_ptr<TDevicePathsTh>> threads_;
  std::atomic<int32_t> running_{0};
  std::atomic<int32_t> status_{psFinished};
  std::atomic<bool> stopping_{false};
  // Set by whichever comes first: the end report of the collection, Cancel or Start now.
  std::atomic<bool> reported_{false};
  bool closed_ = false;
};
