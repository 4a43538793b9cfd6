// The duplicate-folders search: a tree of the searched folders with their non-empty files,
// three keys per folder computed bottom-up (sizes, head checksums, whole-file checksums), and
// groups of folders of equal content and layout, proven file by file before they are made.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <memory_resource>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/sync.h"
#include "platform/text.h"
#include "platform/thread_annotations.h"
#include "scan/ScanItem.h"
#include "scan/ScanResults.h"

class TScan;
class TGroopPoolDevice;
class TScanItem;
struct TGroupItems;
struct sFindData;
namespace nsScan {
class TGroupPool;
}

// The search's private heap: growable lists come from it and go all at once. Not synchronised.
// A limit (tests) makes it refuse to grow beyond that many bytes.
class TFolderHeap : public std::pmr::memory_resource {
 public:
  TFolderHeap() = default;
  size_t Limit = 0;  // 0: no limit
  size_t Used() const { return used_; }

 private:
  void* do_allocate(size_t bytes, size_t align) override;
  void do_deallocate(void* p, size_t bytes, size_t align) override;
  bool do_is_equal(const std::pmr::memory_resource& o) const noexcept override { return this == &o; }
  std::pmr::unsynchronized_pool_resource pool_;
  size_t used_ = 0;
};

struct SFolder;

// Node references, grown through a fixed capacity table.
struct SFolderList {
  int32_t Count = 0;
  int32_t Capacity = 0;
  SFolder** Items = nullptr;
  // Room for one more reference, in `heap` (else the process heap); false when it cannot grow.
  static bool Grow(SFolderList& list, std::pmr::memory_resource* heap);
  // The capacity after `capacity`: 1, 2, 3, 4, 6, 8, 9, 11, 13, 19, 28, 42, 63, 94, 141, 211, then
  // about 1.5 times.
  static int32_t NextCapacity(int32_t capacity);
};

// One file of a folder: its folder's path, its record, its device location, and its item once
// its head checksum was asked for (owned).
struct SFolderFile {
  UnicodeString Folder;
  UnicodeString Name;
  sFolderFileInfo Info;
  std::unique_ptr<SWpdLocation> Location;
  std::unique_ptr<TScanItem> Item;
  uint64_t Size() const { return (uint64_t(Info.SizeHigh) << 32) | Info.SizeLow; }
};

struct SFolderFileList {
  int32_t Count = 0;
  int32_t Capacity = 0;
  SFolderFile** Items = nullptr;
};

enum : uint8_t { kFolderHeadKey = 1, kFolderWholeKey = 2, kFolderFailed = 4, kFolderOnDevice = 8 };

struct SFolder {
  sFolderFileInfo Info;  // size: the total of the folder's files and below
  UnicodeString Name;
  UnicodeString Path;
  SFolderList SubFolders;
  SFolderFileList Files;
  uint64_t SizeKey = 0;
  TScanItem* FolderItem = nullptr;  // owned by the device work list
  uint64_t HeadKey = 0;
  uint64_t WholeKey = 0;
  int16_t Depth = 0;
  uint8_t Flags = 0;
  size_t Slot = 0;            // index in the folder list
  SFolder* Parent = nullptr;  // once linked
  uint64_t TotalSize() const { return (uint64_t(Info.SizeHigh) << 32) | Info.SizeLow; }
  void AddSize(uint64_t n) {
    const uint64_t t = TotalSize() + n;
    Info.SizeHigh = uint32_t(t >> 32);
    Info.SizeLow = uint32_t(t);
  }
  // Adds a file's size to the node and, above 0 bytes, a file entry (in `heap`); a 0-byte file
  // adds nothing. False when the list cannot grow: the entry is not linked (its size counts).
  static bool AddFile(SFolder* node, std::pmr::memory_resource* heap, const UnicodeString& folder,
                      const sFindData& found, std::unique_ptr<SWpdLocation> location);
};

// The checksum services the search runs on (the identical-files pool supplies them).
struct sFolderChecksums {
  // Makes sure the item's checksum of `kind` (1 head, 2 whole) is in its row; with `force` it
  // is computed again from the file. False when aborted; raises on a read error.
  bool (*RetreiveData)(TScanItem& item, int32_t kind, int32_t percent, const std::atomic<bool>* abort,
                       bool force) = nullptr;
  // 0 identical, 1 different, 2 aborted, negative: a side could not be read.
  int32_t (*VerifyIdentical)(const TScanItem& a, const TScanItem& b, const std::atomic<bool>* stop) = nullptr;
};

// Threads: in fast mode the collection threads call AddFolder, LinkFolder, AddFile,
// RemoveFolderIfEmpty and TakeFolderIdentity (each under Lock, a leaf). BuildTrees, Search and
// Clear run on the pool's single worker; PublishGroups on the main thread while that worker
// waits; GetProgress is read by the main thread without a lock.
class TDuplicateFolders {
 public:
  TDuplicateFolders(TScan* search, bool fastMode);
  ~TDuplicateFolders();
  TDuplicateFolders(const TDuplicateFolders&) = delete;
  TDuplicateFolders& operator=(const TDuplicateFolders&) = delete;

  // ---- the tree, fast mode (collection threads).
  SFolder* AddFolder(const UnicodeString& path, const sFindData& record, int32_t depth, bool onDevice);
  // Appends `child` to `parent`'s sub-folders and adds its size; a child that cannot be linked
  // marks the parent failed.
  void LinkFolder(SFolder* parent, SFolder* child);
  void AddFile(SFolder* node, const UnicodeString& folder, const sFindData& found,
               std::unique_ptr<SWpdLocation> location);
  bool RemoveFolderIfEmpty(SFolder* node);
  // Marks the node failed (a folder below it could not be listed or linked).
  void MarkFailed(SFolder* node);
  // True the first time a folder (device, file number) is reached in this search.
  bool TakeFolderIdentity(uint64_t device, uint64_t index);

  // ---- the run (the pool's single worker).
  void BuildTrees(const std::vector<UnicodeString>& sources, const std::atomic<bool>* abort);
  // `pausePoint` is passed per bucket; it answers false when the run is to end.
  void Search(nsScan::TGroupPool* pool, const std::function<bool()>& pausePoint, const std::atomic<bool>* abort);
  // Main thread.
  void PublishGroups();
  void Clear();
  void GetProgress(int64_t& done, int64_t& total) const;

  // Main thread after the run: the groups found (owned by the pool once published).
  const std::vector<TGroupItems*>& Groups() const { return groups_; }
  // The live nodes, parents before children (tests).
  std::vector<const SFolder*> Nodes() const;
  const sFolderStatistics& Statistics() const { return stats_; }
  bool FastMode() const { return fastMode_; }
  bool Published() const { return published_; }

  sFolderChecksums Checksums;
  TFolderHeap& Heap() { return *heap_; }
  platform::TCriticalSection Lock;

 private:
  SFolder* NewNode(const UnicodeString& path, const sFindData& record, int32_t depth, bool onDevice);
  void FreeNode(SFolder* node);
  SFolder* MakeSFolders(const UnicodeString& path, const sFindData& record, bool& failed);
  uint64_t KeyOf(SFolder* node, int32_t kind);
  bool ComputeHeadKey(SFolder* node);
  bool ComputeWholeKey(SFolder* node);
  bool FileChecksum(SFolder* node, SFolderFile* file, int32_t kind, const UnicodeString& operation);
  TScanItem* ItemOf(SFolderFile* file);
  bool ProveEqual(SFolder* a, SFolder* b);
  bool ProveFiles(SFolderFile* a, SFolderFile* b);
  TScanItem* MakeFolderItem(SFolder* node);
  bool Aborted() const { return abort_ && abort_->load(std::memory_order_relaxed); }
  void RemoveNestedGroups(std::vector<std::vector<SFolder*>>& candidates);

  TScan* search_;
  bool fastMode_;
  std::unique_ptr<TFolderHeap> heap_;
  std::vector<uint64_t> keyBuffer_;
  TGroopPoolDevice* device_ = nullptr;
  nsScan::TGroupPool* pool_ = nullptr;
  const std::atomic<bool>* abort_ = nullptr;
  uint64_t start_ = 0, end_ = 0;
  std::vector<SFolder*> folders_;  // null where a node was removed
  size_t liveFolders_ = 0;
  std::map<uint64_t, std::vector<SFolder*>> buckets_;
  std::vector<TGroupItems*> groups_;
  std::set<std::pair<uint64_t, uint64_t>> visited_;
  // Files already proven identical by this search's file groups: path -> group.
  std::unordered_map<UnicodeString, const TGroupItems*> fileGroups_;
  std::set<std::pair<const SFolder*, const SFolder*>> proven_;
  bool bucketed_ = false;
  bool published_ = false;
  std::atomic<int64_t> foldersVisited_{0};
  std::atomic<int64_t> bucketsVisited_{0};
  std::atomic<int64_t> bucketCount_{0};
  sFolderStatistics stats_;
};
