/*
 * Finds folders whose content is equal by narrowing candidates in stages, so that file content is
 * read as late as possible. A tree of folder nodes is built either by BuildTrees or by outside
 * calls to AddFolder, AddFile and LinkFolder; Search then puts nodes into buckets by a key over
 * sizes and splits these by head key, whole key and a file-by-file proof. Keys are computed on
 * demand, children before parents, and the node's flags record what was tried and what failed.
 * Groups that merely repeat an enclosing group are dropped before PublishGroups hands the rest
 * over. Clear frees the tree but leaves groups and statistics.
 */
#include "scan/DuplicateFolders.h"

#include <xxhash.h>

#include <algorithm>
#include <new>

#include "foundation/ExceptionEx.h"
#include "foundation/LibGenPaths.h"
#include "foundation/Logs.h"
#include "foundation/ProgramFolders.h"
#include "foundation/SysInfo.h"
#include "places/Wpd.h"
#include "platform/fsutil.h"
#include "platform/time.h"
#include "scan/GroupItems.h"
#include "scan/GroupPool.h"
#include "scan/Scan.h"

namespace {

const UnicodeString kSrc = u"Scan2";

// Must stay in ascending order, because NextCapacity takes the first entry above the present
// capacity: 4 leads to 6, and 211 leaves the table.
constexpr int32_t kCapacities[] = {1, 2, 3, 4, 6, 8, 9, 11, 13, 19, 28, 42, 63, 94, 141, 211};

// Room for one more pointer in a list of `Count`/`Capacity`/`Items`; false when it cannot grow.
template <typename T>
bool GrowArray(int32_t count, int32_t& capacity, T**& items, std::pmr::memory_resource* heap) {
  if (count < capacity) return true;
  const int32_t next = SFolderList::NextCapacity(capacity);
  // NextCapacity answers with the same capacity when the list may not get larger, which is the
  // refusal tested here.
  if (next <= capacity) return false;
  std::pmr::memory_resource* r = heap ? heap : std::pmr::new_delete_resource();
  T** grown = nullptr;
  // The new block is obtained before the old one is touched, so a refused allocation leaves the
  // list as it was.
  try {
    grown = static_cast<T**>(r->allocate(size_t(next) * sizeof(T*), alignof(T*)));
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (count > 0) std::copy(items, items + count, grown);
  // The heap must get back the size it handed out, so the old capacity is used here and replaced
  // only afterwards.
  if (items) r->deallocate(items, size_t(capacity) * sizeof(T*), alignof(T*));
  items = grown;
  capacity = next;
  return true;
}

// A folder that ends in a slash gets no second one: "/" and "a" give "/a", "/a" and "b" give
// "/a/b".
UnicodeString Join(const UnicodeString& folder, const UnicodeString& name) {
  if (!folder.empty() && folder.back() == u'/') return folder + name;
  return folder + u'/' + name;
}

// A path that ends in a slash comes back whole, so the root keeps "/" as its name; "/a/b" gives
// "b".
UnicodeString LastPart(const UnicodeString& path) {
  const size_t at = path.rfind(u'/');
  if (at == UnicodeString::npos) return path;
  return at + 1 == path.size() ? path : path.substr(at + 1);
}

// "/a/b" gives "/a", "/a" gives "/", and a path without a slash gives an empty string.
UnicodeString ParentOf(const UnicodeString& path) {
  const size_t at = path.rfind(u'/');
  if (at == UnicodeString::npos) return {};
  return at == 0 ? UnicodeString(u"/") : path.substr(0, at);
}

sFindData RecordOf(const UnicodeString& name, const platform::FileEntryInfo& e) {
  sFindData d;
  d.Attributes = e.Attributes;
  d.CreationTime = e.CreationTime;
  d.LastAccessTime = e.LastAccessTime;
  d.LastWriteTime = e.LastWriteTime;
  d.SizeHigh = uint32_t(e.Size >> 32);
  d.SizeLow = uint32_t(e.Size);
  d.FileName = name;
  return d;
}

uint64_t SizeOfRecord(const sFindData& d) { return (uint64_t(d.SizeHigh) << 32) | d.SizeLow; }

// The size is passed apart from the record because a new folder node starts at 0 and gathers its
// total through AddSize, whatever its record says.
void FillInfo(sFolderFileInfo& info, const sFindData& d, uint64_t size, const UnicodeString& name) {
  info.SizeHigh = uint32_t(size >> 32);
  info.SizeLow = uint32_t(size);
  info.CreationTime = d.CreationTime;
  info.LastAccessTime = d.LastAccessTime;
  info.LastWriteTime = d.LastWriteTime;
  info.Attributes = d.Attributes;
  info.FileName = name.c_str();
}

}  // namespace

// ---- the heap ---------------------------------------------------------------------------------

void* TFolderHeap::do_allocate(size_t bytes, size_t align) {
  // Counts requested bytes, not what the pool takes from its source. With a limit of 100 and 96 in
  // use, a request for 8 throws; GrowArray turns that into false.
  if (Limit != 0 && used_ + bytes > Limit) throw std::bad_alloc();
  void* p = pool_.allocate(bytes, align);
  used_ += bytes;
  return p;
}

void TFolderHeap::do_deallocate(void* p, size_t bytes, size_t align) {
  pool_.deallocate(p, bytes, align);
  // The clamp keeps the unsigned counter from wrapping below zero.
  used_ -= std::min(used_, bytes);
}

// ---- lists and nodes --------------------------------------------------------------------------

int32_t SFolderList::NextCapacity(int32_t capacity) {
  for (int32_t c : kCapacities)
    if (c > capacity) return c;
  // Past the table the step is half the capacity, rounded down: 211 gives 316, then 474. The sum
  // is made in 64 bits, and the old capacity is returned once the array would exceed INT32_MAX
  // bytes.
  const int64_t next = int64_t(capacity) + capacity / 2;
  return next > INT32_MAX / int64_t(sizeof(void*)) ? capacity : int32_t(next);
}

bool SFolderList::Grow(SFolderList& list, std::pmr::memory_resource* heap) {
  return GrowArray(list.Count, list.Capacity, list.Items, heap);
}

bool SFolder::AddFile(SFolder* node, std::pmr::memory_resource* heap, const UnicodeString& folder,
                      const sFindData& found, std::unique_ptr<SWpdLocation> location) {
  const uint64_t size = SizeOfRecord(found);
  // Success, not failure: empty files are left out of the comparison altogether, so they must not
  // mark the folder failed.
  if (size == 0) return true;
  node->AddSize(size);
  // The slot is secured before the entry is created, so a failure here leaves no half-linked file
  // to free.
  if (!GrowArray(node->Files.Count, node->Files.Capacity, node->Files.Items, heap)) return false;
  auto* f = new SFolderFile;
  f->Folder = folder;
  f->Name = found.FileName;
  // Takes the name from the entry's own string, which therefore has to be assigned first.
  FillInfo(f->Info, found, size, f->Name);
  f->Location = std::move(location);
  node->Files.Items[node->Files.Count++] = f;
  return true;
}

// ---- TDuplicateFolders ------------------------------------------------------------------------

TDuplicateFolders::TDuplicateFolders(TScan* search, bool fastMode)
    : search_(search), fastMode_(fastMode), heap_(std::make_unique<TFolderHeap>()) {
  keyBuffer_.reserve(1024);
}

TDuplicateFolders::~TDuplicateFolders() {
  Clear();
  // Clear does not touch the groups. They are deleted here only while the pool has not taken them
  // over.
  if (!published_)
    for (TGroupItems* g : groups_) delete g;
}

// Takes no lock itself: AddFolder holds Lock around it, while the walk calls it directly from the
// worker.
SFolder* TDuplicateFolders::NewNode(const UnicodeString& path, const sFindData& record, int32_t depth,
                                    bool onDevice) {
  auto* n = new SFolder;
  n->Path = path;
  n->Name = LastPart(path);
  FillInfo(n->Info, record, 0, n->Name);
  // Depth is stored in 16 bits, so deeper levels stay at 32767 instead of turning negative.
  n->Depth = int16_t(std::clamp(depth, 0, 32767));
  if (onDevice) n->Flags |= kFolderOnDevice;
  // The slot is the node's fixed position in folders_. Removal leaves a null there instead of
  // shifting the others, so slots and the parent-first order both hold.
  n->Slot = folders_.size();
  folders_.push_back(n);
  ++liveFolders_;
  return n;
}

// Frees the node, its file entries and its two arrays, but not its sub-folders, which have slots
// of their own. Nothing may still refer to the node afterwards; a parent's list is not searched
// for it.
void TDuplicateFolders::FreeNode(SFolder* n) {
  std::pmr::memory_resource* r = heap_.get();
  for (int32_t i = 0; i < n->Files.Count; ++i) delete n->Files.Items[i];
  if (n->Files.Items) r->deallocate(n->Files.Items, size_t(n->Files.Capacity) * sizeof(void*), alignof(void*));
  if (n->SubFolders.Items)
    r->deallocate(n->SubFolders.Items, size_t(n->SubFolders.Capacity) * sizeof(void*), alignof(void*));
  // Clear sets the slot to SIZE_MAX before calling, which skips this block while it is walking
  // folders_.
  if (n->Slot < folders_.size() && folders_[n->Slot] == n) {
    folders_[n->Slot] = nullptr;
    --liveFolders_;
  }
  delete n;
}

SFolder* TDuplicateFolders::AddFolder(const UnicodeString& path, const sFindData& record, int32_t depth,
                                      bool onDevice) {
  platform::TCriticalSectionLock hold(Lock);
  return NewNode(path, record, depth, onDevice);
}

// The child's total is added once, at this moment, so the child must be complete before it is
// linked; sizes it gains later do not reach the parent.
void TDuplicateFolders::LinkFolder(SFolder* parent, SFolder* child) {
  platform::TCriticalSectionLock hold(Lock);
  parent->AddSize(child->TotalSize());
  if (!SFolderList::Grow(parent->SubFolders, heap_.get())) {
    LogIfPresent(kSrc, __LINE__, u"LinkFolder", u"Folder cannot be linked", LOG_ERROR, child->Path);
    // The child stays in folders_ without a parent and can still be compared by itself, while the
    // parent, now lacking content, cannot match.
    parent->Flags |= kFolderFailed;
    return;
  }
  parent->SubFolders.Items[parent->SubFolders.Count++] = child;
  child->Parent = parent;
}

void TDuplicateFolders::AddFile(SFolder* node, const UnicodeString& folder, const sFindData& found,
                                std::unique_ptr<SWpdLocation> location) {
  platform::TCriticalSectionLock hold(Lock);
  if (!SFolder::AddFile(node, heap_.get(), folder, found, std::move(location))) {
    LogIfPresent(kSrc, __LINE__, u"AddFile", u"File cannot be linked", LOG_ERROR, Join(folder, found.FileName));
    node->Flags |= kFolderFailed;
  }
}

// On true the node is gone and must not be used again. Call it before LinkFolder, since a linked
// parent would keep the pointer.
bool TDuplicateFolders::RemoveFolderIfEmpty(SFolder* node) {
  platform::TCriticalSectionLock hold(Lock);
  if (node->SubFolders.Count != 0 || node->Files.Count != 0) return false;
  FreeNode(node);
  return true;
}

void TDuplicateFolders::MarkFailed(SFolder* node) {
  platform::TCriticalSectionLock hold(Lock);
  node->Flags |= kFolderFailed;
}

bool TDuplicateFolders::TakeFolderIdentity(uint64_t device, uint64_t index) {
  platform::TCriticalSectionLock hold(Lock);
  return visited_.emplace(device, index).second;
}

std::vector<const SFolder*> TDuplicateFolders::Nodes() const {
  std::vector<const SFolder*> out;
  for (const SFolder* n : folders_)
    if (n) out.push_back(n);
  return out;
}

// ---- the walk ---------------------------------------------------------------------------------

void TDuplicateFolders::BuildTrees(const std::vector<UnicodeString>& sources, const std::atomic<bool>* abort) {
  abort_ = abort;
  start_ = platform::GetTickCount64();
  for (const UnicodeString& source : sources) {
    if (Aborted()) break;
    // Device paths are not walked here; nodes for them come from AddFolder with the device flag.
    if (IsWpdPath(source)) continue;
    // Trailing slashes would spoil the name and the joined paths. "/a/b//" becomes "/a/b", and "/"
    // is kept by the length test.
    UnicodeString path = source;
    while (path.size() > 1 && path.back() == u'/') path.pop_back();
    platform::FileEntryInfo e;
    if (!platform::QueryEntry(path, e)) {
      LogIfPresent(kSrc, __LINE__, u"BuildTrees", u"GetFileAttributesEx Failed!", LOG_WARNING, path,
                   int32_t(platform::GetLastError()));
      continue;
    }
    e.Size = 0;
    bool failed = false;
    MakeSFolders(path, RecordOf(LastPart(path), e), failed);
  }
}

// Walks depth first with its own stack instead of recursion, so nesting depth does not use up the
// thread's stack. A folder is listed when its frame is pushed and linked when it is popped, by
// which time everything below it is finished. Null means that the root gave no node or the run was
// aborted; nodes made before an abort stay in folders_ until Clear.
SFolder* TDuplicateFolders::MakeSFolders(const UnicodeString& root, const sFindData& rootRecord, bool& rootFailed) {
  const sScanParams& p = search_->Params;
  struct sFrame {
    SFolder* Node;
    std::vector<std::pair<UnicodeString, platform::FileEntryInfo>> Subs;
    size_t Next = 0;
  };
  std::vector<sFrame> stack;
  SFolder* result = nullptr;

  // Opens a folder and makes its node with its files; false when it gives no node.
  const auto open = [&](const UnicodeString& path, const sFindData& record, int32_t depth, SFolder* parent) {
    foldersVisited_.fetch_add(1, std::memory_order_relaxed);
    if (IsWorkingDirOrRecycleBin(path) || IsWorkingDirOrRecycleBin(path + u'/')) return false;
    platform::FileIdentity id;
    // Keeps a folder from being found as its own duplicate and stops loops through links. With the
    // sources "/a" and "/a/b", the walk of "/a" takes "/a/b" and the second source is then
    // refused. If the identity cannot be read, the folder is walked anyway.
    if (platform::QueryIdentity(path, id) && !TakeFolderIdentity(id.Device, id.Index)) {
      LogIfPresent(kSrc, __LINE__, u"MakeSFolders", u"Folder reached again, left out", LOG_VERBOSE, path);
      return false;
    }
    platform::Folder f;
    if (f.Open(path, true) != 0) {
      LogIfPresent(kSrc, __LINE__, u"MakeSFolders", u"FindFirstFileEx Failed!", LOG_WARNING, path,
                   int32_t(platform::GetLastError()));
      // What cannot be seen below a folder keeps the folder from ever matching.
      if (parent) parent->Flags |= kFolderFailed;
      else rootFailed = true;
      return false;
    }
    SFolder* node = NewNode(path, record, depth, false);
    sFrame frame{node, {}, 0};
    UnicodeString name;
    platform::FileEntryInfo e;
    for (;;) {
      if (!f.Next(name, e)) {
        // Next also returns false on a read error. A partly listed folder could look equal to a
        // smaller one, so anything but the normal end marks it failed.
        if (platform::GetLastError() != platform::ERROR_NO_MORE_ITEMS) node->Flags |= kFolderFailed;
        break;
      }
      if (e.IsFolder) {
        // Sub-folders are just collected here and opened after this listing has ended, so deep
        // trees do not hold one open listing per level.
        frame.Subs.emplace_back(name, e);
      } else if ((e.IsLink && (e.Attributes & platform::FILE_ATTRIBUTE_DIRECTORY)) || e.IsMountPoint) {
        if (p.FollowJunctionPoints) frame.Subs.emplace_back(name, e);
      } else if (e.IsRegular && e.Size > 0) {
        if (!SFolder::AddFile(node, heap_.get(), path, RecordOf(name, e), nullptr)) {
          LogIfPresent(kSrc, __LINE__, u"MakeSFolders", u"File cannot be linked", LOG_ERROR, Join(path, name));
          node->Flags |= kFolderFailed;
        }
      }
      if (Aborted()) break;
    }
    // Makes the visiting order independent of the file system's listing order, and with it which
    // path wins when a folder can be reached twice.
    std::sort(frame.Subs.begin(), frame.Subs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    stack.push_back(std::move(frame));
    return true;
  };

  if (!open(root, rootRecord, 0, nullptr)) return nullptr;
  while (!stack.empty()) {
    if (Aborted()) return nullptr;
    sFrame& top = stack.back();
    if (top.Next < top.Subs.size()) {
      // Next is advanced before the folder is opened, so a folder that gives no node is not tried
      // again.
      const auto& [name, e] = top.Subs[top.Next++];
      platform::FileEntryInfo rec = e;
      rec.Size = 0;
      const UnicodeString path = Join(top.Node->Path, name);
      // A push inside open can move the frames and leave top dangling. The arguments are read
      // beforehand, and the loop fetches top anew.
      open(path, RecordOf(name, rec), top.Node->Depth + 1, top.Node);
      continue;
    }
    SFolder* node = top.Node;
    stack.pop_back();
    SFolder* parent = stack.empty() ? nullptr : stack.back().Node;
    // A folder without non-empty files at any depth gets no place in the tree, so two folders that
    // differ only in empty files or empty sub-folders count as equal. Its failed mark goes to the
    // parent first, as it would otherwise vanish with the node.
    if (node->SubFolders.Count == 0 && node->Files.Count == 0) {
      if (node->Flags & kFolderFailed) {
        if (parent) parent->Flags |= kFolderFailed;
        else rootFailed = true;
      }
      FreeNode(node);
      continue;
    }
    if (!parent) {
      result = node;
      continue;
    }
    // The node has been popped, so its total already includes everything linked below it.
    parent->AddSize(node->TotalSize());
    if (!SFolderList::Grow(parent->SubFolders, heap_.get())) {
      LogIfPresent(kSrc, __LINE__, u"MakeSFolders", u"Folder cannot be linked", LOG_ERROR, node->Path);
      parent->Flags |= kFolderFailed;
      continue;
    }
    parent->SubFolders.Items[parent->SubFolders.Count++] = node;
    node->Parent = parent;
  }
  return result;
}

// ---- keys -------------------------------------------------------------------------------------

uint64_t TDuplicateFolders::KeyOf(SFolder* node, int32_t kind) {
  const size_t needed = size_t(node->SubFolders.Count) + size_t(node->Files.Count);
  // The buffer is shared by successive calls and grows with half as much to spare: 2000 children
  // reserve 3000 values.
  if (keyBuffer_.capacity() < needed) keyBuffer_.reserve(needed + needed / 2);
  keyBuffer_.clear();
  for (int32_t i = 0; i < node->SubFolders.Count; ++i) {
    const SFolder* s = node->SubFolders.Items[i];
    keyBuffer_.push_back(kind == 0 ? s->SizeKey : kind == 1 ? s->HeadKey : s->WholeKey);
  }
  for (int32_t i = 0; i < node->Files.Count; ++i) {
    SFolderFile* f = node->Files.Items[i];
    if (kind == 0) keyBuffer_.push_back(f->Size());
    else keyBuffer_.push_back(kind == 1 ? f->Item->Row.Checksum4K : f->Item->Row.ChecksumFull);
  }
  // Without the sort, equal folders listed in a different order would get different keys.
  std::sort(keyBuffer_.begin(), keyBuffer_.end());
  return XXH3_64bits(keyBuffer_.data(), keyBuffer_.size() * sizeof(uint64_t));
}

// Items are made on first use, so files whose folder has no partner of equal size key never get
// one. Needs device_, which Search sets.
TScanItem* TDuplicateFolders::ItemOf(SFolderFile* file) {
  if (!file->Item) file->Item = std::make_unique<TScanItem>(device_, file->Folder, &file->Info, file->Location.get());
  return file->Item.get();
}

// False means aborted and nothing else. A file that cannot be read marks its folder failed and
// still returns true, so one bad file costs its folder and those above it, not the whole run.
bool TDuplicateFolders::FileChecksum(SFolder* node, SFolderFile* file, int32_t kind, const UnicodeString& operation) {
  try {
    TScanItem* item = ItemOf(file);
    if (!Checksums.RetreiveData) throw ExceptionEx(kSrc, __LINE__, operation, u"No checksum service", LOG_ERROR);
    if (!Checksums.RetreiveData(*item, kind, 100, abort_, false)) return false;
    if (item->Row.RowStatus == 3) throw ExceptionEx(kSrc, __LINE__, operation, u"File failed", LOG_ERROR);
    return true;
  } catch (const ExceptionEx& e) {
    if (Logs) Logs->LogException(e);
  } catch (const std::exception& e) {
    LogIfPresent(kSrc, __LINE__, operation, platform::FromUtf8(e.what()), LOG_ERROR, Join(file->Folder, file->Name));
  } catch (...) {
    LogIfPresent(kSrc, __LINE__, operation, u"Exception ...", LOG_ERROR, Join(file->Folder, file->Name));
  }
  node->Flags |= kFolderFailed;
  return true;
}

// The flag set at the end means that the work was done, not that the key is valid: a failed node
// gets it too, which avoids reading its files again. After an abort the flag stays clear. Callers
// must check kFolderFailed before using the key.
bool TDuplicateFolders::ComputeHeadKey(SFolder* node) {
  for (int32_t i = 0; i < node->SubFolders.Count; ++i) {
    SFolder* s = node->SubFolders.Items[i];
    if (!(s->Flags & kFolderHeadKey) && !ComputeHeadKey(s)) return false;
    // A failure below reaches this node here, since the walk itself does not pass it up from
    // folders that stay in the tree.
    if (s->Flags & kFolderFailed) node->Flags |= kFolderFailed;
  }
  for (int32_t i = 0; i < node->Files.Count; ++i) {
    if (Aborted()) return false;
    if (!FileChecksum(node, node->Files.Items[i], 1, u"CalculateCRC1")) return false;
  }
  if (Aborted()) return false;
  if (!(node->Flags & kFolderFailed)) node->HeadKey = KeyOf(node, 1);
  node->Flags |= kFolderHeadKey;
  return true;
}

bool TDuplicateFolders::ComputeWholeKey(SFolder* node) {
  // A node already failed cannot match, so its files are not read in full. The whole-key flag is
  // not set on this path; callers test the failed mark next.
  if (node->Flags & kFolderFailed) return true;
  for (int32_t i = 0; i < node->SubFolders.Count; ++i) {
    SFolder* s = node->SubFolders.Items[i];
    if (!(s->Flags & kFolderWholeKey) && !ComputeWholeKey(s)) return false;
    if (s->Flags & kFolderFailed) node->Flags |= kFolderFailed;
  }
  for (int32_t i = 0; i < node->Files.Count; ++i) {
    if (Aborted()) return false;
    if (!FileChecksum(node, node->Files.Items[i], 2, u"CalculateCRC2")) return false;
  }
  if (Aborted()) return false;
  if (!(node->Flags & kFolderFailed)) node->WholeKey = KeyOf(node, 2);
  node->Flags |= kFolderWholeKey;
  return true;
}

// ---- proof ------------------------------------------------------------------------------------

bool TDuplicateFolders::ProveFiles(SFolderFile* a, SFolderFile* b) {
  TScanItem* ia = ItemOf(a);
  TScanItem* ib = ItemOf(b);
  if (!fileGroups_.empty()) {
    const auto ga = fileGroups_.find(Join(a->Folder, a->Name));
    const auto gb = fileGroups_.find(Join(b->Folder, b->Name));
    // Members of one file group are already compared, so they need no further read. Files in
    // different groups, or in none, prove nothing here and go on to the byte comparison.
    if (ga != fileGroups_.end() && gb != fileGroups_.end() && ga->second == gb->second) return true;
  }
  if (!Checksums.VerifyIdentical) return false;
  const int32_t r = Checksums.VerifyIdentical(*ia, *ib, abort_);
  if (r == 0) return true;
  if (r == 1) {
    LogIfPresent(kSrc, __LINE__, u"Search", u"Different content under equal checksums", LOG_WARNING,
                 ia->GetPathFilename() + u" | " + ib->GetPathFilename());
    // Stale rows are corrected from the files themselves.
    if (Checksums.RetreiveData) {
      // The pair is rejected whatever this yields; the forced recomputation serves later
      // comparisons that use the same rows.
      try {
        Checksums.RetreiveData(*ia, 2, 100, abort_, true);
        Checksums.RetreiveData(*ib, 2, 100, abort_, true);
      } catch (const ExceptionEx& e) {
        if (Logs) Logs->LogException(e);
      }
    }
  }
  return false;
}

// Pairs the children of both folders by sorted key and proves each pair, going down recursively.
// Both whole keys must have been computed. False can also mean an abort, so the caller has to
// check Aborted before taking it as a difference.
bool TDuplicateFolders::ProveEqual(SFolder* a, SFolder* b) {
  if (proven_.count({a, b})) return true;
  // KeyOf mixes folder and file values in one list, so equal keys alone do not show that both
  // kinds occur equally often.
  if (a->SubFolders.Count != b->SubFolders.Count || a->Files.Count != b->Files.Count) return false;
  std::vector<SFolder*> sa(a->SubFolders.Items, a->SubFolders.Items + a->SubFolders.Count);
  std::vector<SFolder*> sb(b->SubFolders.Items, b->SubFolders.Items + b->SubFolders.Count);
  // Sorting makes children meet whatever their listing order: keys 7, 2 on one side and 2, 7 on
  // the other both become 2, 7.
  const auto byKey = [](const SFolder* x, const SFolder* y) { return x->WholeKey < y->WholeKey; };
  std::sort(sa.begin(), sa.end(), byKey);
  std::sort(sb.begin(), sb.end(), byKey);
  for (size_t i = 0; i < sa.size(); ++i) {
    if (Aborted()) return false;
    if (sa[i]->WholeKey != sb[i]->WholeKey || sa[i]->TotalSize() != sb[i]->TotalSize()) return false;
    if (!ProveEqual(sa[i], sb[i])) return false;
  }
  std::vector<SFolderFile*> fa(a->Files.Items, a->Files.Items + a->Files.Count);
  std::vector<SFolderFile*> fb(b->Files.Items, b->Files.Items + b->Files.Count);
  const auto byContent = [](const SFolderFile* x, const SFolderFile* y) {
    if (x->Size() != y->Size()) return x->Size() < y->Size();
    return x->Item->Row.ChecksumFull < y->Item->Row.ChecksumFull;
  };
  std::sort(fa.begin(), fa.end(), byContent);
  std::sort(fb.begin(), fb.end(), byContent);
  for (size_t i = 0; i < fa.size(); ++i) {
    if (Aborted()) return false;
    if (fa[i]->Size() != fb[i]->Size() || fa[i]->Item->Row.ChecksumFull != fb[i]->Item->Row.ChecksumFull) return false;
    if (!ProveFiles(fa[i], fb[i])) return false;
  }
  // Only successes are remembered, under the pair in this order; a later proof of enclosing
  // folders can reuse them.
  proven_.insert({a, b});
  return true;
}

// ---- the search -------------------------------------------------------------------------------

TScanItem* TDuplicateFolders::MakeFolderItem(SFolder* node) {
  // One item per node. A set FolderItem also tells Search that the folder already belongs to a
  // group.
  if (node->FolderItem) return node->FolderItem;
  sFolderFileInfo info = node->Info;
  if (info.Attributes & platform::FILE_ATTRIBUTE_REPARSE_POINT) info.SizeHigh = info.SizeLow = 0;
  sFoundFile f;
  f.Folder = ParentOf(node->Path);
  f.FindData = reinterpret_cast<const sFindData*>(&info);
  f.FolderFlag = 1;
  // Declared outside the condition so that the pointer placed in f is still valid when AddItem is
  // called.
  SWpdLocation location;
  if ((node->Flags & kFolderOnDevice) && search_->Wpd)
    if (TWpdDevice* d = search_->Wpd->FindDevice(WpdDeviceNameOfPath(node->Path))) {
      DetermineWpdObject(*d, location, node->Path);
      if (!location.ObjectId.empty()) f.DeviceOrigin = &location;
    }
  node->FolderItem = device_->AddItem(f, 1);
  return node->FolderItem;
}

void TDuplicateFolders::Search(nsScan::TGroupPool* pool, const std::function<bool()>& pausePoint,
                               const std::atomic<bool>* abort) {
  pool_ = pool;
  abort_ = abort;
  device_ = pool && !pool->Devices.empty() ? pool->Devices[0].get() : nullptr;
  // Still 0 when BuildTrees did not run, as when the tree came from outside calls.
  if (start_ == 0) start_ = platform::GetTickCount64();
  if (!device_) return;
  // Files this search already compared byte for byte.
  fileGroups_.clear();
  // Without the content option the map stays empty, and ProveFiles then compares every pair
  // itself.
  if (search_->Criteria.bCompareContent)
    for (int32_t g = 0; g < pool->Groups.Count(); ++g) {
      const TGroupItems* group = pool->Groups[g];
      if (group->Kind != 0) continue;
      for (const TScanItem* i : group->Items) fileGroups_[i->GetPathFilename()] = group;
    }

  if (!bucketed_) {
    // Parents stand before their children in folders_, so going backwards has the children's size
    // keys ready when KeyOf reads them. Going forwards would hash keys that are still 0.
    for (size_t k = folders_.size(); k-- > 0;) {
      SFolder* n = folders_[k];
      if (!n) continue;
      n->SizeKey = KeyOf(n, 0);
      if (n->TotalSize() > 0) buckets_[n->SizeKey].push_back(n);
    }
    bucketed_ = true;
    bucketCount_ = int64_t(buckets_.size());
  }

  std::vector<std::vector<SFolder*>> candidates;
  bool aborted = false;
  // False has two meanings here, not a candidate or aborted, and the outer flag tells them apart.
  // Head checksums are first read at this point, for folders that share a bucket.
  const auto usable = [&](SFolder* n) {
    if (n->FolderItem) return false;
    if (!(n->Flags & kFolderHeadKey) && !ComputeHeadKey(n)) {
      aborted = true;
      return false;
    }
    return !(n->Flags & kFolderFailed);
  };
  for (auto& [key, nodes] : buckets_) {
    if (aborted || Aborted()) {
      aborted = true;
      break;
    }
    // Counted before the single-folder test, so that buckets without a partner also move the
    // progress forward.
    bucketsVisited_.fetch_add(1, std::memory_order_relaxed);
    if (nodes.size() < 2) continue;
    if (pausePoint && !pausePoint()) {
      aborted = true;
      break;
    }
    // The first unclaimed folder collects all its matches from the rest of the bucket. With A
    // equal to C and B equal to D, A takes C, then B takes D, and C is passed over because it
    // already has an item.
    for (size_t i = 0; i + 1 < nodes.size() && !aborted; ++i) {
      SFolder* a = nodes[i];
      if (!usable(a)) continue;
      std::vector<SFolder*>* group = nullptr;
      for (size_t j = i + 1; j < nodes.size(); ++j) {
        if (Aborted()) {
          aborted = true;
          break;
        }
        SFolder* b = nodes[j];
        if (!usable(b)) {
          if (aborted) break;
          continue;
        }
        // Whole files are read only for pairs whose heads agree.
        if (a->HeadKey != b->HeadKey) continue;
        if (!(a->Flags & kFolderWholeKey) && !ComputeWholeKey(a)) {
          aborted = true;
          break;
        }
        // If the first folder failed, no later partner can match it; a failed partner below costs
        // just that one pair.
        if (a->Flags & kFolderFailed) break;
        if (!(b->Flags & kFolderWholeKey) && !ComputeWholeKey(b)) {
          aborted = true;
          break;
        }
        if (b->Flags & kFolderFailed) continue;
        if (a->WholeKey != b->WholeKey) continue;
        if (!ProveEqual(a, b)) {
          if (Aborted()) {
            aborted = true;
            break;
          }
          LogIfPresent(kSrc, __LINE__, u"Search", u"Folders of equal keys differ", LOG_WARNING,
                       a->Path + u" | " + b->Path);
          continue;
        }
        MakeFolderItem(a);
        MakeFolderItem(b);
        if (!group) {
          candidates.push_back({a});
          // The pointer holds for the rest of the inner loop, because candidates grows at most
          // once per first folder.
          group = &candidates.back();
        }
        group->push_back(b);
      }
    }
  }
  if (!aborted && !Aborted()) RemoveNestedGroups(candidates);
  // Asked again because RemoveNestedGroups returns early on an abort and leaves the list
  // unfiltered. An aborted run thus adds no groups.
  if (!aborted && !Aborted()) {
    for (const auto& c : candidates) {
      auto* g = new TGroupItems(pool, c[0]->FolderItem, c[1]->FolderItem, 2);
      for (size_t k = 2; k < c.size(); ++k) g->AddItem(c[k]->FolderItem);
      groups_.push_back(g);
      sGroupStatistics s;
      g->GetStatistics(s);
      // One folder of the group counts as the original: three equal folders make two duplicates.
      stats_.DuplicateFolders += int64_t(c.size()) - 1;
      stats_.WastedBytes += s.WastedVolume;
    }
  }
  end_ = platform::GetTickCount64();
  stats_.Elapsed = int64_t(end_ - start_);
  stats_.Folders = int64_t(liveFolders_);
  stats_.Groups = int64_t(groups_.size());
}

void TDuplicateFolders::RemoveNestedGroups(std::vector<std::vector<SFolder*>>& candidates) {
  // A group is implied by another when its folders lie inside pairwise different folders of it.
  // The folders of a group that hold a given folder are found through its parents.
  std::unordered_map<const SFolder*, size_t> groupOf;
  // Search skips folders that already have an item, so a folder is in at most one group and the
  // map loses nothing.
  for (size_t k = 0; k < candidates.size(); ++k)
    for (const SFolder* f : candidates[k]) groupOf[f] = k;
  std::vector<bool> dropped(candidates.size(), false);
  const auto holderIn = [&](const SFolder* f, size_t group) -> const SFolder* {
    for (const SFolder* up = f->Parent; up; up = up->Parent) {
      const auto it = groupOf.find(up);
      if (it != groupOf.end() && it->second == group) return up;
    }
    return nullptr;
  };
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (Aborted()) return;
    // The groups holding the first folder are the only ones that can imply this group.
    std::vector<size_t> holders;
    for (const SFolder* up = candidates[i][0]->Parent; up; up = up->Parent) {
      const auto it = groupOf.find(up);
      // Passing over dropped groups loses nothing in a chain: if the middle group went first, the
      // outermost one is still found through the parents.
      if (it != groupOf.end() && it->second != i && !dropped[it->second]) holders.push_back(it->second);
    }
    for (size_t h : holders) {
      std::set<const SFolder*> used;
      bool implied = true;
      for (const SFolder* f : candidates[i]) {
        const SFolder* holder = holderIn(f, h);
        // With groups {/x, /y} and {/x/s, /y/s}, the holders are /x and /y, and the inner group is
        // dropped. For {/x/s, /x/t} both lie in /x, a repetition the outer group does not show, so
        // it stays.
        if (!holder || !used.insert(holder).second) {
          implied = false;
          break;
        }
      }
      if (implied) {
        dropped[i] = true;
        break;
      }
    }
  }
  std::vector<std::vector<SFolder*>> kept;
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (!dropped[i]) {
      kept.push_back(std::move(candidates[i]));
      continue;
    }
    // Detaches the node from its item, which the device list owns and which is therefore not
    // deleted here.
    for (SFolder* f : candidates[i]) f->FolderItem = nullptr;
  }
  candidates.swap(kept);
}

void TDuplicateFolders::PublishGroups() {
  // From here on the destructor leaves the groups alone, as the pool owns them.
  published_ = true;
  if (search_->Results && !groups_.empty()) search_->Results->InsertGroups(groups_);
  if (pool_) pool_->Groups.AddGroups(groups_);
  search_->FolderGroupsPublished = true;
  search_->ShowFolderStatistics(stats_);
}

void TDuplicateFolders::Clear() {
  buckets_.clear();
  for (SFolder* n : folders_)
    if (n) {
      // Makes FreeNode skip its update of folders_, which this loop is still reading.
      n->Slot = SIZE_MAX;
      FreeNode(n);
    }
  folders_.clear();
  liveFolders_ = 0;
  keyBuffer_ = {};
  fileGroups_.clear();
  proven_.clear();
  visited_.clear();
  // Comes last, since FreeNode returns the arrays to the old heap. References from Heap() end
  // here, and the new heap starts without a limit.
  heap_ = std::make_unique<TFolderHeap>();
}

void TDuplicateFolders::GetProgress(int64_t& done, int64_t& total) const {
  if (fastMode_) {
    total = bucketCount_.load();
    done = bucketsVisited_.load();
  } else {
    const int64_t n = search_->FoldersFound;
    // The walk fills the first half and the buckets are counted back from the end. With 100
    // folders and 30 buckets the total is 200; after 10 buckets done is 10 + 200 - 30 = 180, and
    // after all 30 it is 200.
    total = 2 * n;
    const int64_t visited = bucketsVisited_.load();
    done = visited == 0 ? foldersVisited_.load() : visited + 2 * n - bucketCount_.load();
  }
  // The counters are read one by one while the worker changes them, so the result is held between
  // 0 and the total.
  done = std::clamp<int64_t>(done, 0, std::max<int64_t>(0, total));
}
