// File jobs of a results grid: deleting items' files or their folders, deleting empty folders,
// moving, copying and replacing duplicates by links. A job does what it says for an item, or
// leaves the item's file as it was and marks the item failed (status 1) with the code.
//
// Threads: a request is built on the main thread, with everything the worker needs (one
// destination per item, one link target per item); the worker reads the items' paths and
// writes their status, error code and size, never the grid's lists. A threaded job hands its
// end to the main thread through Synchronize, holding no lock.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/text.h"
#include "platform/thread.h"

class TScanItem;
class TScanDrawGrid;

enum eJobType : int32_t {
  jtDeleteFiles = 1,
  jtDeleteDirItem = 2,
  jtDeleteEmptyDir = 3,
  jtMove = 4,
  jtCopy = 5,
  jtReplaceByLinks = 6,
};

enum eLinkKind : int32_t { lkSymbolic = 0, lkHard = 1, lkShortcut = 2 };

// Where an item goes (types 4 and 5): Root/Relative/Name, Relative may be empty. Error, when
// not 0, is why the item cannot go anywhere (ERROR_INVALID_NAME for an unsafe part).
struct sJobTarget {
  UnicodeString Root;
  UnicodeString Relative;
  UnicodeString Name;
  uint32_t Error = 0;
  UnicodeString Path() const;
};

// The answer to a copy whose destination exists.
enum eCollisionAnswer : int32_t { caSkip = 0, caKeepBoth = 1, caReplace = 2, caCancel = 3 };
// Asked on the main thread; `forAll` set: the same answer for the remaining collisions.
using TCollisionAsk = std::function<eCollisionAnswer(const UnicodeString& source, const UnicodeString& destination,
                                                     bool& forAll)>;

// Copied by the job; the job never keeps the caller's objects.
struct sJobRequest {
  std::vector<TScanItem*> Items;
  // Types 4 and 5: one per item, in the order of Items.
  std::vector<sJobTarget> Targets;
  // Type 6: the link target of each item (null: none), in the order of Items.
  std::vector<TScanItem*> LinkTargets;
  // Type 3: the folders whose empty sub-folders go. Type 2: the search's places.
  std::vector<UnicodeString> Folders;
  UnicodeString Destination;  // for the log lines of types 4 and 5
  bool RecycleBin = false;         // types 1 and 2: to the Trash
  bool AlsoSystemFolders = false;  // type 3
  bool StorageFolder = false;      // type 4
  int32_t LinkKind = lkSymbolic;   // type 6
  bool CompareContent = false;     // type 6: the search compared content
  bool IgnoreReadOnly = false;     // type 6: cbIgnoreReadOnly
  // Type 5: asked when a destination exists; none: skip.
  TCollisionAsk AskCollision;
};

// What a job did.
struct sJobResult {
  int32_t Type = 0;
  bool Cancelled = false;
  uint64_t FreedVolume = 0;
  int32_t FoldersDeleted = 0;
  // Items of the job it marked failed, and folders of types 2 and 3 that failed.
  int32_t FailedItems = 0;
  int32_t FailedFolders = 0;
  int32_t Done = 0;  // items or folders handled
};

class TJobTh : public platform::TThread {
 public:
  // A threaded job of `grid`: created suspended, the request copied, then started. It frees
  // itself after the grid's end-of-job step. The caller keeps the pointer only to cancel.
  static TJobTh* StartThreaded(int32_t type, TScanDrawGrid* grid, const sJobRequest& request);
  // Runs the job in the caller's thread; exceptions of an item are caught, logged and fail
  // the item.
  static sJobResult RunNow(int32_t type, const sJobRequest& request);

  // Stops the job between two items (never inside a file).
  void Cancel() { Terminate(); }

  // Progress of a running job, done of total, from the worker thread.
  std::function<void(int32_t done, int32_t total)> OnProgress;

 protected:
  void Execute() override;

 private:
  TJobTh(int32_t type, TScanDrawGrid* grid, const sJobRequest& request);
  void Run();
  bool Stopped() const { return Terminated(); }
  void Progress();
  void Fail(TScanItem& item, uint32_t code);
  void ForEachItem(const std::function<void(size_t, TScanItem&)>& act);
  void DeleteFiles();
  void DeleteDirItem();
  void DeleteEmptyDir();
  void Move();
  void Copy();
  void ReplaceByLinks();
  void ReplaceByLink(TScanItem& item, TScanItem* target);
  void LogBegin(const UnicodeString& operation, const UnicodeString& text);
  void LogEnd(const UnicodeString& operation, const UnicodeString& text);

  int32_t type_;
  TScanDrawGrid* grid_;
  sJobRequest request_;
  sJobResult result_;
  int32_t total_ = 0;
};

// The destination of an item for a move or a copy: `folder`, then with `storage` the item's
// origin (its folder, or its archive) without the leading "/" and with : * ? < > | and the
// double quote replaced by "%", then the sub-folder name when given (nested folders separated
// by "/"; its empty parts are left out), then the item's safe file name. A part that would
// leave `folder` ("." or ".." anywhere, an empty part of the origin) gives Error
// ERROR_INVALID_NAME.
sJobTarget JobTargetOf(const TScanItem& item, const UnicodeString& folder, const UnicodeString* subFolder,
                       bool storage);

// Whether two files hold the same bytes (links followed); false when either cannot be read.
bool SameFileContent(const UnicodeString& a, const UnicodeString& b);

// The folder a job of type 2 deletes for an item: a folder of a duplicate-folders group is that
// folder itself; a file's is the folder holding it ("" for an item without a folder).
UnicodeString DeletedFolderOf(const TScanItem& item);

// The reason a folder must never be deleted by a job of type 2 ("" when it may go): the root,
// a mount point, the home folder, an XDG user folder, a place of the search or a folder above
// one, the working or current folder or a folder above them.
UnicodeString FolderDeletionRefused(const UnicodeString& folder, const std::vector<UnicodeString>& places);
