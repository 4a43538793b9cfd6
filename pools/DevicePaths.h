// The file collection of a search: one thread per device walks its places, filters every found
// file and adds the accepted ones to the work list of their pool on that device.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "foundation/ThreadPause.h"
#include "foundation/Wildcard.h"
#include "platform/messages.h"
#include "platform/sync.h"
#include "platform/text.h"

class TScan;
class TCrashFilesDefense;
class TWpdObject;
class TDuplicateFolders;
struct SFolder;
struct sFindData;
namespace platform {
struct FileEntryInfo;
}
namespace nsScan {
class TGroupPool;
}

// One device's share of a search's places: folders to walk and list files.
struct sDevicePlaces {
  int32_t Device = 0;  // index in the device list and in every pool's work lists
  std::vector<UnicodeString> Folders;
  // Folders of which only the files directly inside are taken, not their sub-folders.
  std::vector<UnicodeString> FilesOnlyFolders;
  // Places on a portable device: the "#" path and the object identifier kept for it ("DEVICE"
  // for the device's root).
  struct sDevicePlace {
    UnicodeString Path;
    UnicodeString ObjectId;
  };
  std::vector<sDevicePlace> DevicePlaces;
  struct sListFile {
    UnicodeString Path;
    uint8_t Searched = 0;
  };
  std::vector<sListFile> Files;
};

// What the collection threads of one search share: the search, its pools by kind, the filters
// made once from the parameters, the set of files already taken, the folder counter and the
// progress shown by the preparation window.
// Threads: made on the main thread before the device threads start; the taken set and the
// progress fields under their own locks, the counters atomic; the rest read-only meanwhile.
class TCollection {
 public:
  TCollection(TScan* search, const std::array<nsScan::TGroupPool*, 4>& pools, TCrashFilesDefense* crashGuard);
  ~TCollection();
  TCollection(const TCollection&) = delete;
  TCollection& operator=(const TCollection&) = delete;

  // The pool kind (0-3) a file goes to by the search's mode, or -1 when it is not collected.
  int32_t PoolKindOf(const UnicodeString& name) const;
  // True the first time a file (device, file number) is offered.
  bool TakeIdentity(uint64_t device, uint64_t index);
  // True the first time a path without a file identity (archive entries, device objects).
  bool TakePath(const UnicodeString& path);
  // The name, path, date and size filters of the parameters.
  bool PassesFilters(const UnicodeString& folder, const sFindData& found) const;
  // The duplicate-folders search when its tree is built along the collection (fast mode).
  TDuplicateFolders* FolderSearch() const;

  // Progress: the last path and text, and the notice posted to `ProgressWindow` (at most one
  // pending; the receiver calls ProgressShown before it reads).
  void Publish(const UnicodeString& path, const UnicodeString& text);
  void ProgressShown();
  void ReadProgress(UnicodeString& path, UnicodeString& text);

  TScan* const Search;
  const std::array<nsScan::TGroupPool*, 4> Pools;
  TCrashFilesDefense* const CrashGuard;
  std::atomic<int32_t> FoldersWalked{0};
  std::atomic<int32_t> FilesAccepted{0};
  std::atomic<int32_t> FilesSeen{0};
  // Files the crash guard's lists kept out of the search.
  std::atomic<int32_t> FilesLeftOut{0};
  platform::HWND ProgressWindow = nullptr;
  platform::UINT ProgressMessage = 0;
  bool ContentMode = false;

 private:
  std::unique_ptr<TDosWidecards> nameFilter_;
  std::vector<std::unique_ptr<TPathWildcards>> pathFilters_;
  platform::TCriticalSection takenLock_;
  // The file identities taken, in one open-addressed table (no node per file): slots are
  // (device, index) pairs, a free slot is marked by `takenFree_`.
  std::vector<std::pair<uint64_t, uint64_t>> taken_;
  size_t takenCount_ = 0;
  bool takenFreeUsed_ = false;  // the free mark itself was offered and taken
  static constexpr std::pair<uint64_t, uint64_t> takenFree_{~0ull, ~0ull};
  std::set<UnicodeString> takenPaths_;
  platform::TCriticalSection progressLock_;
  UnicodeString progressPath_, progressText_;
  std::atomic<bool> noticePending_{false};
};

// A collection thread: walks the places of one device. Created suspended; its owner starts it,
// and frees it after waiting. Pause state 1 asked, 2 pausing, 0 running; Terminate stops it.
class TListingAhead;

class TDevicePathsTh : public TThreadPause {
 public:
  TDevicePathsTh(TCollection* collection, sDevicePlaces places);
  ~TDevicePathsTh() override;

  // Filters one found file and adds an accepted one to its pool's work list on this device.
  // `flag` is 0 for files found by the walk and 1 for list files. The file identity of local
  // files is the one set by the walk (SetIdentity) before the call.
  void ProcessFile(const UnicodeString& folder, const sFindData& found, TWpdObject* wpd, int16_t archivePathLength,
                   int32_t flag);
  void SetIdentity(uint64_t device, uint64_t index) {
    identityDevice_ = device;
    identityIndex_ = index;
    hasIdentity_ = true;
  }
  // At most every 20 ms, hands the path and text to the preparation window.
  void SyncProgress(const UnicodeString& path, const UnicodeString& text);

  TScan* Search() const;
  const sDevicePlaces& Places() const { return places_; }
  // Called on this thread after the walk, before it ends (the preparation's last-thread step).
  std::function<void(TDevicePathsTh*)> OnWalkEnded;

 protected:
  void Execute() override;
  void TerminatedSet() override { abort_.store(true); }

 private:
  class TWalkSink;
  void WalkPlace(const UnicodeString& path, bool filesOnly);
  void WalkFolder(const UnicodeString& path, int32_t depth, bool filesOnly);
  // `tree`: nodes are made for the folder search in fast mode; `treeOnly`: the folder is walked
  // for that tree only (a hidden folder the collection leaves out).
  void WalkFolder(const UnicodeString& path, int32_t depth, bool filesOnly, const platform::FileEntryInfo& self,
                  SFolder* parentNode, bool treeOnly, bool tree);
  void WalkDevicePlace(const sDevicePlaces::sDevicePlace& place);
  // Hands the members of an archive to ProcessFile; false when it cannot be listed.
  bool CollectArchive(const UnicodeString& folder, const sFindData& found, int32_t flag);
  bool ArchiveWanted(const UnicodeString& name, uint64_t size) const;
  bool FolderAllowed(const UnicodeString& path, const UnicodeString& name, bool followed);
  bool StopAsked();
  void CollectListFile(const sDevicePlaces::sListFile& file);

  TCollection* collection_;
  sDevicePlaces places_;
  std::set<std::pair<uint64_t, uint64_t>> visited_;
  uint64_t identityDevice_ = 0, identityIndex_ = 0;
  bool hasIdentity_ = false;
  uint8_t searched_ = 0;
  uint32_t lastSync_ = 0;
  std::atomic<bool> abort_{false};
  // Helper threads that list the sub-folders ahead of the walk (made at the first folder).
  static constexpr int32_t kListingHelpers = 3;
  std::unique_ptr<TListingAhead> ahead_;
  // The item string pool's text of the folder of the last file added (the pool lives longer
  // than the walk).
  const UnicodeString* lastFolder_ = nullptr;
  // The TF row the listing found for the file ProcessFile is handed (0: none).
  uint64_t rowHint_ = 0;
  // The key of the whole path of the file being handled, when its listing came with one.
  const uint8_t* pathKey_ = nullptr;
};

// File system types of pseudo file systems; proc and sysfs are never walked.
bool IsPseudoFileSystem(std::string_view fsType);
bool IsNeverWalkedFileSystem(std::string_view fsType);
