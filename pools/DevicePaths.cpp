#include "pools/DevicePaths.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_map>

#include "cachedb/CacheTables.h"
#include "cachedb/DBLite.h"
#include "cachedb/DBLiteDesc.h"
#include "foundation/ExceptionEx.h"
#include "foundation/Format.h"
#include "foundation/LibGenPaths.h"
#include "foundation/Logs.h"
#include "foundation/ProgramFolders.h"
#include "media/IdCards.h"
#include "platform/fsutil.h"
#include "platform/mounts.h"
#include "platform/thread.h"
#include "places/Wpd.h"
#include "places/Zip.h"
#include "scan/DuplicateFolders.h"
#include "scan/GroupPool.h"
#include "scan/Scan.h"
#include "scan/ScanItem.h"
#include "startup/CrashFiles.h"
#include "startup/PrepareDB.h"
#include "settings/RegistrySettings.h"

namespace {

const UnicodeString kSrc = u"DevicePaths";

UnicodeString Join(const UnicodeString& folder, const UnicodeString& name) {
  const bool delimited = !folder.empty() && folder.back() == PathDelim;
  UnicodeString p;
  p.reserve(folder.size() + name.size() + 1);
  p.append(folder);
  if (!delimited) p.push_back(PathDelim);
  p.append(name);
  return p;
}

UnicodeString FolderOf(const UnicodeString& path) {
  const size_t at = path.rfind(PathDelim);
  if (at == UnicodeString::npos) return {};
  return at == 0 ? UnicodeString(1, PathDelim) : path.substr(0, at);
}

UnicodeString NameOf(const UnicodeString& path) {
  const size_t at = path.rfind(PathDelim);
  return at == UnicodeString::npos ? path : path.substr(at + 1);
}

bool IsHiddenName(const UnicodeString& name) { return !name.empty() && name[0] == u'.'; }

uint64_t SizeOf(const sFindData& d) { return (uint64_t(d.SizeHigh) << 32) | d.SizeLow; }

sFindData ToFindData(const UnicodeString& name, const platform::FileEntryInfo& e) {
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

UnicodeString WithoutTrailingDelim(UnicodeString p) {
  while (p.size() > 1 && p.back() == PathDelim) p.pop_back();
  return p;
}

// The file system mounted at `path`, when a mount point is there.
std::string FsTypeAt(const UnicodeString& path) {
  const auto table = platform::Mounts();
  const platform::MountEntry* m = table->AtMountPoint(path);
  return m ? m->FsType : std::string();
}

std::string FsTypeOf(const UnicodeString& path) {
  const auto table = platform::Mounts();
  const platform::MountEntry* m = table->Find(path);
  return m ? m->FsType : std::string();
}


// ---- listings read ahead ------------------------------------------------------------------

// One folder's entries as platform::Folder gives them, with the last errors the walk reports.
struct sFolderListing {
  uint32_t OpenResult = 0;     // Folder::Open's result; the entries are empty when not 0
  uint32_t OpenLastError = 0;  // the last error after a failed open
  uint32_t EndLastError = 0;   // the last error when Next stopped (the end, or a failure)
  std::vector<std::pair<UnicodeString, platform::FileEntryInfo>> Entries;
  // Per entry: the TF row of a regular file's path when the cache has one, else 0 (a hint for
  // the item, which checks it).
  std::vector<RowId> Rows;
  // Per entry when filled: the key of a regular file's whole path (folder, delimiter, name).
  std::vector<std::array<uint8_t, 16>> Keys;
};

// The keys of the listing's regular files' paths, and their TF rows when the cache is there,
// under one shared lock.
void FindListingRows(const UnicodeString& path, sFolderListing& l) {
  if (l.Entries.empty()) return;
  std::vector<std::array<uint8_t, 16>>& keys = l.Keys;
  keys.resize(l.Entries.size());
  for (size_t k = 0; k < l.Entries.size(); ++k)
    if (l.Entries[k].second.IsRegular) PathHash(Join(path, l.Entries[k].first), keys[k].data());
  TDBLiteTable* tf = DBLiteDesc ? DBLiteDesc->TF : nullptr;
  if (!tf) return;
  l.Rows.assign(l.Entries.size(), 0);
  TDBLiteShared s(*tf);
  for (size_t k = 0; k < l.Entries.size(); ++k) {
    if (!l.Entries[k].second.IsRegular) continue;
    if (const uint8_t* row = tf->FindRow128(fTF_PathHash, keys[k].data())) l.Rows[k] = tf->RowIdOf(row);
  }
}

sFolderListing ReadListing(const UnicodeString& path, const std::atomic<bool>& stop) {
  sFolderListing l;
  platform::Folder f;
  l.OpenResult = f.Open(path, true);
  if (l.OpenResult != 0) {
    l.OpenLastError = platform::GetLastError();
    return l;
  }
  UnicodeString name;
  platform::FileEntryInfo e;
  for (;;) {
    if (!f.Next(name, e)) {
      l.EndLastError = platform::GetLastError();
      break;
    }
    l.Entries.emplace_back(name, e);
    if ((l.Entries.size() & 255) == 0 && stop.load(std::memory_order_relaxed)) {
      l.EndLastError = platform::ERROR_NO_MORE_ITEMS;
      break;
    }
  }
  return l;
}

}  // namespace

// The sub-folders of the folder being walked are listed by a few helper threads while the
// walk handles the folder's files and the sub-folders before them: the reading of the folders
// and the status of every entry go on in parallel, the walk itself keeps its order and rules.
// Only folders the walk asked for are read, so what waits is at most the pending siblings
// along the walk's path.
class TListingAhead {
 public:
  explicit TListingAhead(int32_t threads) {
    for (int32_t k = 0; k < threads; ++k) {
      try {
        helpers_.push_back(platform::NewThread<THelper>(this));
      } catch (const std::system_error&) {
        break;  // fewer helpers, or none: the walk reads what nobody read
      }
    }
  }
  ~TListingAhead() {
    {
      std::lock_guard<std::mutex> g(m_);
      stop_ = true;
    }
    stopFlag_.store(true);
    work_.notify_all();
    for (THelper* h : helpers_) {
      h->WaitFor();
      delete h;
    }
  }
  TListingAhead(const TListingAhead&) = delete;
  TListingAhead& operator=(const TListingAhead&) = delete;

  // The folders are read in the order given, before every folder asked for earlier: the walk
  // goes depth first, so the sub-folders of the folder it is in are the next it needs.
  void Ask(const std::vector<const UnicodeString*>& paths) {
    if (helpers_.empty() || paths.empty()) return;
    std::vector<UnicodeString> copies;
    for (const UnicodeString* p : paths) copies.push_back(*p);
    std::lock_guard<std::mutex> g(m_);
    Queue(copies, false);
  }

  // The folder's listing: one a helper is reading is waited for, one not begun (or never
  // asked for) is read here.
  sFolderListing Take(const UnicodeString& path, const std::atomic<bool>& stop) {
    std::shared_ptr<sJob> job;
    {
      std::unique_lock<std::mutex> g(m_);
      auto it = jobs_.find(path);
      if (it != jobs_.end()) {
        job = it->second;
        jobs_.erase(it);
        if (job->State == kQueued) {
          job->State = kTaken;
          job.reset();
        } else {
          done_.wait(g, [&] { return job->State == kDone; });
        }
      }
    }
    if (job) return std::move(job->Result);
    return ReadListing(path, stop);
  }

 private:
  enum { kQueued, kReading, kDone, kTaken };
  struct sJob {
    UnicodeString Path;
    int State = kQueued;
    bool Speculative = false;  // queued by a helper, not by the walk
    sFolderListing Result;
  };

  // Queues the folders not known yet, in order, before everything queued so far. Under m_.
  void Queue(const std::vector<UnicodeString>& paths, bool speculative) {
    for (auto p = paths.rbegin(); p != paths.rend(); ++p) {
      auto [it, added] = jobs_.try_emplace(*p);
      if (!added) continue;
      it->second = std::make_shared<sJob>();
      it->second->Path = *p;
      it->second->Speculative = speculative;
      queue_.push_front(it->second);
      work_.notify_one();
    }
  }
  class THelper : public platform::TThread {
   public:
    explicit THelper(TListingAhead* owner) : TThread(false), owner_(owner) {}
    ~THelper() override { EndThread(); }

   protected:
    void Execute() override { owner_->Serve(); }

   private:
    TListingAhead* owner_;
  };

  void Serve() {
    // The helpers look the files' rows up: they use the tables as the walk does.
    if (DBLiteDesc) DBLiteDesc->RegisterThread(0);
    struct TLeave {
      ~TLeave() {
        if (DBLiteDesc) DBLiteDesc->UnregisterThread(0);
      }
    } leave;
    for (;;) {
      std::shared_ptr<sJob> job;
      {
        std::unique_lock<std::mutex> g(m_);
        work_.wait(g, [&] { return stop_ || !queue_.empty(); });
        if (stop_) return;
        job = std::move(queue_.front());
        queue_.pop_front();
        if (job->State != kQueued) continue;
        job->State = kReading;
      }
      sFolderListing l = ReadListing(job->Path, stopFlag_);
      FindListingRows(job->Path, l);
      // One level further: the plain sub-folders of a folder the walk asked for are the ones
      // it asks for next; a folder it leaves out costs one listing, never its sub-tree.
      std::vector<UnicodeString> next;
      if (!job->Speculative)
        for (const auto& [name, e] : l.Entries)
          if (e.IsFolder) next.push_back(Join(job->Path, name));
      // In the walk's order, which takes sub-folders by name.
      std::sort(next.begin(), next.end());
      {
        std::lock_guard<std::mutex> g(m_);
        job->Result = std::move(l);
        job->State = kDone;
        if (!stop_) Queue(next, true);
      }
      done_.notify_all();
    }
  }

  std::mutex m_;
  std::condition_variable work_, done_;
  bool stop_ = false;
  std::atomic<bool> stopFlag_{false};
  std::deque<std::shared_ptr<sJob>> queue_;
  std::unordered_map<UnicodeString, std::shared_ptr<sJob>> jobs_;
  std::vector<THelper*> helpers_;
};

namespace {
}  // namespace

bool IsNeverWalkedFileSystem(std::string_view t) { return t == "proc" || t == "sysfs"; }

bool IsPseudoFileSystem(std::string_view t) {
  static constexpr std::string_view kPseudo[] = {
      "proc",   "sysfs",      "devtmpfs", "devpts",   "cgroup",   "cgroup2",     "debugfs",   "tracefs",
      "securityfs", "pstore", "bpf",      "configfs", "fusectl",  "mqueue",      "hugetlbfs", "autofs",
      "binfmt_misc", "efivarfs", "rpc_pipefs", "nsfs", "selinuxfs"};
  return std::find(std::begin(kPseudo), std::end(kPseudo), t) != std::end(kPseudo);
}

// ---- TCollection -----------------------------------------------------------------------------

TCollection::TCollection(TScan* search, const std::array<nsScan::TGroupPool*, 4>& pools,
                         TCrashFilesDefense* crashGuard)
    : Search(search), Pools(pools), CrashGuard(crashGuard) {
  const sScanParams& p = search->Params;
  const sCriteria& c = search->Criteria;
  ContentMode = c.bCompareContent || c.bCompareContentWithSameCRC2;
  if (p.FilterFileNameMode != 0) nameFilter_ = std::make_unique<TDosWidecards>(p.FileNameMasks, u"|");
  if (p.FilterPathMode != 0) {
    size_t at = 0;
    const UnicodeString& masks = p.PathMasks;
    while (at <= masks.size()) {
      size_t end = masks.find_first_of(u"\r\n", at);
      if (end == UnicodeString::npos) end = masks.size();
      const UnicodeString line = Trim(masks.substr(at, end - at));
      if (HasWildcards(line)) {
        auto w = std::make_unique<TPathWildcards>();
        w->SetPattern(line);
        if (w->HasPattern()) pathFilters_.push_back(std::move(w));
      }
      at = end + 1;
    }
  }
}

TCollection::~TCollection() = default;

TDuplicateFolders* TCollection::FolderSearch() const {
  TDuplicateFolders* df = Search->DuplicateFolders.get();
  return df && df->FastMode() ? df : nullptr;
}

int32_t TCollection::PoolKindOf(const UnicodeString& name) const {
  const sCriteria& c = Search->Criteria;
  if (c.Mode == 0) return 0;
  if (c.Mode != 1 && c.Mode != 2) return -1;
  const UnicodeString ext = AnsiLowerCase(ExtractFileExt(name));
  const uint8_t ft = IdCards ? IdCards->GetFT(ext) : 0;
  switch (ft) {
    case 1: return c.Images ? 1 : -1;
    case 2: return c.Videos ? 2 : -1;
    case 3: return c.Audios ? 3 : -1;
    default: return -1;
  }
}

bool TCollection::TakeIdentity(uint64_t device, uint64_t index) {
  platform::TCriticalSectionLock hold(takenLock_);
  const std::pair<uint64_t, uint64_t> key{device, index};
  if (key == takenFree_) {
    const bool first = !takenFreeUsed_;
    takenFreeUsed_ = true;
    return first;
  }
  const auto slotOf = [](const std::pair<uint64_t, uint64_t>& k, size_t mask) {
    uint64_t h = (k.first * 0x9E3779B97F4A7C15ull) ^ k.second;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    return size_t(h) & mask;
  };
  if ((takenCount_ + 1) * 2 > taken_.size()) {
    // Half full at most: rehash into twice the room.
    std::vector<std::pair<uint64_t, uint64_t>> old(std::max<size_t>(1024, taken_.size() * 2), takenFree_);
    old.swap(taken_);
    const size_t mask = taken_.size() - 1;
    for (const auto& k : old) {
      if (k == takenFree_) continue;
      size_t at = slotOf(k, mask);
      while (taken_[at] != takenFree_) at = (at + 1) & mask;
      taken_[at] = k;
    }
  }
  const size_t mask = taken_.size() - 1;
  for (size_t at = slotOf(key, mask);; at = (at + 1) & mask) {
    if (taken_[at] == key) return false;
    if (taken_[at] == takenFree_) {
      taken_[at] = key;
      ++takenCount_;
      return true;
    }
  }
}

bool TCollection::TakePath(const UnicodeString& path) {
  platform::TCriticalSectionLock hold(takenLock_);
  return takenPaths_.insert(path).second;
}

bool TCollection::PassesFilters(const UnicodeString& folder, const sFindData& d) const {
  const sScanParams& p = Search->Params;
  if (nameFilter_) {
    const bool m = nameFilter_->Match(d.FileName);
    if (m != (p.FilterFileNameMode > 0)) return false;
  }
  if (!pathFilters_.empty()) {
    bool m = false;
    for (const auto& w : pathFilters_)
      if (w->Match(folder, p.PathKeepTreeStruct != 0)) {
        m = true;
        break;
      }
    if (m != (p.FilterPathMode > 0)) return false;
  }
  if (p.FilterFileDateMode != 0) {
    const FILETIME& t = p.ItemDateType == 0 ? d.CreationTime : p.ItemDateType == 1 ? d.LastAccessTime : d.LastWriteTime;
    TDate16 day{0};
    FileTimeToLocalDate(t, nullptr, &day, 0);
    const bool in = day.Value >= p.DateFrom.Value && day.Value <= p.DateTo.Value;
    if (in != (p.FilterFileDateMode > 0)) return false;
  }
  if (p.FilterFileSizeMode != 0) {
    const int64_t s = int64_t(SizeOf(d));
    const bool in = s >= p.SizeMin && s <= p.SizeMax;
    if (in != (p.FilterFileSizeMode > 0)) return false;
  }
  return true;
}

void TCollection::Publish(const UnicodeString& path, const UnicodeString& text) {
  {
    platform::TCriticalSectionLock hold(progressLock_);
    progressPath_ = path;
    progressText_ = text;
  }
  if (ProgressWindow && !noticePending_.exchange(true))
    if (!platform::PostMessage(ProgressWindow, ProgressMessage, 0, 0)) noticePending_ = false;
}

void TCollection::ProgressShown() { noticePending_ = false; }

void TCollection::ReadProgress(UnicodeString& path, UnicodeString& text) {
  platform::TCriticalSectionLock hold(progressLock_);
  path = progressPath_;
  text = progressText_;
}

// ---- TDevicePathsTh ---------------------------------------------------------------------------

TDevicePathsTh::TDevicePathsTh(TCollection* collection, sDevicePlaces places)
    : TThreadPause(true, true), collection_(collection), places_(std::move(places)) {}

TDevicePathsTh::~TDevicePathsTh() { StopAndWait(); }

TScan* TDevicePathsTh::Search() const { return collection_->Search; }

bool TDevicePathsTh::StopAsked() {
  if (PauseState.load() == 1) CheckPause();
  return Terminated();
}

void TDevicePathsTh::Execute() {
  if (DBLiteDesc) DBLiteDesc->RegisterThread(0);
  try {
    // List files first: the walk then drops their second copies.
    for (const auto& f : places_.Files) {
      if (StopAsked()) break;
      CollectListFile(f);
    }
    for (const UnicodeString& place : places_.Folders) {
      if (StopAsked()) break;
      WalkPlace(place, false);
    }
    for (const UnicodeString& place : places_.FilesOnlyFolders) {
      if (StopAsked()) break;
      WalkPlace(place, true);
    }
    for (const auto& place : places_.DevicePlaces) {
      if (StopAsked()) break;
      WalkDevicePlace(place);
    }
  } catch (const ExceptionEx& e) {
    LogIfPresent(kSrc, __LINE__, u"Execute", e.Message, LOG_ERROR, e.Details, e.Code);
  } catch (const std::exception& e) {
    LogIfPresent(kSrc, __LINE__, u"Execute", platform::FromUtf8(e.what()), LOG_ERROR);
  }
  ahead_.reset();
  if (DBLiteDesc) DBLiteDesc->UnregisterThread(0);
  if (OnWalkEnded) OnWalkEnded(this);
}

void TDevicePathsTh::CollectListFile(const sDevicePlaces::sListFile& file) {
  platform::FileEntryInfo e;
  if (!platform::QueryEntry(file.Path, e)) {
    LogIfPresent(kSrc, __LINE__, u"CollectListFile", u"File not found", LOG_WARNING, file.Path);
    return;
  }
  const UnicodeString folder = FolderOf(file.Path);
  const sFindData d = ToFindData(NameOf(file.Path), e);
  if (!e.IsRegular) return;
  SetIdentity(e.Device, e.Index);
  searched_ = file.Searched;
  ProcessFile(folder, d, nullptr, 0, 1);
  searched_ = 0;
}

void TDevicePathsTh::WalkPlace(const UnicodeString& place, bool filesOnly) {
  const UnicodeString path = WithoutTrailingDelim(place);
  platform::FileEntryInfo e;
  if (!platform::QueryEntry(path, e)) {
    LogIfPresent(kSrc, __LINE__, u"WalkPlace", u"Path not found", LOG_WARNING, path);
    return;
  }
  if (e.IsRegular) {
    SetIdentity(e.Device, e.Index);
    ProcessFile(FolderOf(path), ToFindData(NameOf(path), e), nullptr, 0, 0);
    return;
  }
  if (IsWorkingDirOrRecycleBin(path) || IsWorkingDirOrRecycleBin(path + PathDelim)) return;
  const std::string fs = FsTypeOf(path);
  if (IsNeverWalkedFileSystem(fs)) return;
  if (IsPseudoFileSystem(fs) && !Search()->Params.ScanSystemFolders) return;
  if (Search()->Params.FollowJunctionPoints) {
    platform::FileIdentity id;
    if (platform::QueryIdentity(path, id)) visited_.emplace(id.Device, id.Index);
  }
  WalkFolder(path, 0, filesOnly);
}

bool TDevicePathsTh::FolderAllowed(const UnicodeString& path, const UnicodeString& name, bool followed) {
  const sScanParams& p = Search()->Params;
  if (IsHiddenName(name) && !p.ScanHiddenFolders) return false;
  if (IsWorkingDirOrRecycleBin(path) || IsWorkingDirOrRecycleBin(path + PathDelim)) return false;
  if (!followed) return true;
  if (!p.FollowJunctionPoints) return false;
  const std::string fs = FsTypeAt(path);
  if (!fs.empty()) {
    if (IsNeverWalkedFileSystem(fs)) return false;
    if (IsPseudoFileSystem(fs) && !p.ScanSystemFolders) return false;
  }
  // A folder reached again through a link or a mount ends there, so a link cycle ends.
  platform::FileIdentity id;
  if (!platform::QueryIdentity(path, id)) return false;
  if (!visited_.emplace(id.Device, id.Index).second) return false;
  const std::string target = FsTypeOf(path);
  if (IsNeverWalkedFileSystem(target)) return false;
  return true;
}

void TDevicePathsTh::WalkFolder(const UnicodeString& path, int32_t depth, bool filesOnly) {
  platform::FileEntryInfo self;
  platform::QueryEntry(path, self);
  WalkFolder(path, depth, filesOnly, self, nullptr, false, collection_->FolderSearch() != nullptr);
}

void TDevicePathsTh::WalkFolder(const UnicodeString& path, int32_t depth, bool filesOnly,
                                const platform::FileEntryInfo& self, SFolder* parentNode, bool treeOnly, bool tree) {
  if (StopAsked()) return;
  TDuplicateFolders* df = tree ? collection_->FolderSearch() : nullptr;
  if (!treeOnly) {
    collection_->FoldersWalked.fetch_add(1, std::memory_order_relaxed);
    SyncProgress(path, {});
  }
  // The folder tree of the duplicate-folders search, built along: every folder once, every
  // file above 0 bytes whatever the filters say.
  SFolder* node = nullptr;
  if (df) {
    platform::FileIdentity id;
    if (platform::QueryIdentity(path, id) && !df->TakeFolderIdentity(id.Device, id.Index)) {
      LogIfPresent(kSrc, __LINE__, u"WalkFolder", u"Folder reached again, left out", LOG_VERBOSE, path);
      df = nullptr;
      if (treeOnly) return;
    } else {
      platform::FileEntryInfo rec = self;
      rec.Size = 0;
      node = df->AddFolder(path, ToFindData(NameOf(path), rec), depth, false);
    }
  }
  std::vector<std::pair<UnicodeString, platform::FileEntryInfo>> subFolders, treeFolders;
  // The listing's regular files, by their places in it.
  std::vector<size_t> files;
  bool cut = false;
  if (!ahead_) ahead_ = std::make_unique<TListingAhead>(kListingHelpers);
  const sFolderListing listing = ahead_->Take(path, abort_);
  {
    if (listing.OpenResult != 0) {
      LogIfPresent(kSrc, __LINE__, u"WalkFolder", u"Folder cannot be read", LOG_WARNING, path,
                   int32_t(listing.OpenLastError));
      if (node) {
        df->RemoveFolderIfEmpty(node);
        if (parentNode) df->MarkFailed(parentNode);
      }
      return;
    }
    uint32_t n = 0;
    for (size_t k = 0;; ++k) {
      if (k == listing.Entries.size()) {
        if (node && listing.EndLastError != platform::ERROR_NO_MORE_ITEMS) df->MarkFailed(node);
        break;
      }
      const UnicodeString& name = listing.Entries[k].first;
      const platform::FileEntryInfo& e = listing.Entries[k].second;
      if ((++n & 255) == 0 && StopAsked()) {
        cut = true;
        break;
      }
      if (e.IsFolder) {
        if (filesOnly) continue;
        const UnicodeString full = Join(path, name);
        if (!treeOnly && FolderAllowed(full, name, false)) subFolders.emplace_back(full, e);
        else if (df && !IsWorkingDirOrRecycleBin(full) && !IsWorkingDirOrRecycleBin(full + PathDelim))
          treeFolders.emplace_back(full, e);
      } else if ((e.IsLink && (e.Attributes & platform::FILE_ATTRIBUTE_DIRECTORY)) || e.IsMountPoint) {
        if (filesOnly || treeOnly) continue;
        const UnicodeString full = Join(path, name);
        if (FolderAllowed(full, name, true)) subFolders.emplace_back(full, e);
      } else if (e.IsRegular) {
        files.push_back(k);
      }
      // Links to files, FIFOs, devices and sockets are not collected.
    }
  }
  // In name order, so that which of two paths of one file is kept does not depend on the file
  // system's order (the rows found for them follow their files).
  std::sort(files.begin(), files.end(),
            [&](size_t a, size_t b) { return listing.Entries[a].first < listing.Entries[b].first; });
  std::sort(subFolders.begin(), subFolders.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  {
    // Read while this folder's files are handled.
    std::vector<const UnicodeString*> next;
    for (const auto& f : subFolders) next.push_back(&f.first);
    for (const auto& f : treeFolders) next.push_back(&f.first);
    ahead_->Ask(next);
  }
  for (const size_t k : files) {
    const auto& [name, e] = listing.Entries[k];
    if (node && e.Size > 0) df->AddFile(node, path, ToFindData(name, e), nullptr);
    if (treeOnly) continue;
    SetIdentity(e.Device, e.Index);
    rowHint_ = k < listing.Rows.size() ? listing.Rows[k] : 0;
    // An item's path puts a delimiter after its folder's text, which the root already ends with.
    pathKey_ = k < listing.Keys.size() && !path.empty() && path.back() != PathDelim ? listing.Keys[k].data() : nullptr;
    ProcessFile(path, ToFindData(name, e), nullptr, 0, 0);
    rowHint_ = 0;
    pathKey_ = nullptr;
  }
  for (const auto& [s, e] : subFolders) {
    if (cut || StopAsked()) {
      cut = true;
      break;
    }
    WalkFolder(s, depth + 1, false, e, node, false, node != nullptr);
  }
  // Hidden folders the collection does not take still belong to the tree.
  for (const auto& [s, e] : treeFolders) {
    if (cut || StopAsked()) {
      cut = true;
      break;
    }
    WalkFolder(s, depth + 1, false, e, node, true, true);
  }
  if (!node) return;
  // A walk cut short leaves a folder that must never match.
  if (cut) df->MarkFailed(node);
  if (!parentNode) {
    df->RemoveFolderIfEmpty(node);
    return;
  }
  if (node->SubFolders.Count == 0 && node->Files.Count == 0) {
    if (node->Flags & kFolderFailed) df->MarkFailed(parentNode);
    df->RemoveFolderIfEmpty(node);
    return;
  }
  df->LinkFolder(parentNode, node);
}

void TDevicePathsTh::ProcessFile(const UnicodeString& folder, const sFindData& found, TWpdObject* wpd,
                                 int16_t archivePathLength, int32_t flag) {
  const bool hadIdentity = hasIdentity_;
  hasIdentity_ = false;
  collection_->FilesSeen.fetch_add(1, std::memory_order_relaxed);
  const sScanParams& p = Search()->Params;
  const UnicodeString& name = found.FileName;
  if (found.Attributes & platform::FILE_ATTRIBUTE_REPARSE_POINT) return;
  const uint64_t size = SizeOf(found);
  if (collection_->ContentMode && size == 0) return;
  const bool hidden = IsHiddenName(name) || (found.Attributes & platform::FILE_ATTRIBUTE_HIDDEN) != 0;
  if (flag == 0 && hidden && !p.ScanHiddenFiles) return;
  // The whole path, made only where it is needed.
  std::optional<UnicodeString> joined;
  const auto pathOf = [&]() -> const UnicodeString& {
    if (!joined) joined = Join(folder, name);
    return *joined;
  };
  if (collection_->CrashGuard && !p.ProcessExcludedFiles && collection_->CrashGuard->IsListed(pathOf())) {
    collection_->FilesLeftOut.fetch_add(1, std::memory_order_relaxed);
    LogIfPresent(kSrc, __LINE__, u"ProcessFile", u"File left out: on a list of the crash guard.", LOG_WARNING, pathOf());
    return;
  }
  // An archive is listed before the filters, which its members meet one by one; one that
  // cannot be listed is taken as a plain file.
  if (!wpd && archivePathLength == 0 && ArchiveWanted(name, size)) {
    if (CollectArchive(folder, found, flag) && p.ArchivesLikeFolder) return;
  }
  if (flag == 0 && !collection_->PassesFilters(folder, found)) return;
  const int32_t kind = collection_->PoolKindOf(name);
  if (kind < 0) return;
  if (kind == 1 && RegistrySettings.ImageFileSizeMax > 0 && size > uint64_t(RegistrySettings.ImageFileSizeMax)) {
    LogIfPresent(kSrc, __LINE__, u"ProcessFile", u"Rejected file: size too big!", LOG_WARNING, pathOf());
    return;
  }
  const bool first = (wpd || archivePathLength != 0 || !hadIdentity)
                         ? collection_->TakePath(pathOf())
                         : collection_->TakeIdentity(identityDevice_, identityIndex_);
  if (!first) return;
  nsScan::TGroupPool* pool = collection_->Pools[size_t(kind)];
  if (!pool || places_.Device < 0 || size_t(places_.Device) >= pool->Devices.size()) return;
  sFoundFile f;
  f.RowHint = wpd || archivePathLength != 0 ? 0 : rowHint_;
  f.PathKey = wpd || archivePathLength != 0 ? nullptr : pathKey_;
  // The files of one folder come one after another: its pooled text is looked up once.
  if (lastFolder_ && *lastFolder_ == folder)
    f.PooledFolder = lastFolder_;
  else
    f.Folder = folder;
  f.FindData = &found;
  f.ArchivePathLength = archivePathLength;
  f.Searched = searched_;
  SWpdLocation location;
  if (wpd) {
    location.DeviceName = wpd->GetDeviceName();
    location.ObjectId = wpd->usObjectID;
    location.Path = pathOf();
    f.DeviceOrigin = &location;
  }
  try {
    // One collecting thread per device: this work list has no other writer meanwhile.
    if (const TScanItem* item = pool->AddItemToDevice(places_.Device, f, 0)) lastFolder_ = item->Folder;
  } catch (const ExceptionEx& e) {
    LogIfPresent(kSrc, __LINE__, u"ProcessFile", e.Message, LOG_ERROR, pathOf(), e.Code);
    return;
  }
  collection_->FilesAccepted.fetch_add(1, std::memory_order_relaxed);
  SyncProgress(folder, name);
}

bool TDevicePathsTh::ArchiveWanted(const UnicodeString& name, uint64_t size) const {
  const sScanParams& p = Search()->Params;
  if (!p.ScanArchives) return false;
  const int32_t kind = ArchiveKind(name);
  if (kind == 0 || (kind == 2 && !p.ScanArchivesUnalterable)) return false;
  return size <= uint64_t(std::max<int64_t>(0, p.ArchivesSizeMax));
}

bool TDevicePathsTh::CollectArchive(const UnicodeString& folder, const sFindData& found, int32_t flag) {
  const UnicodeString path = Join(folder, found.FileName);
  // The members' folders start with the archive's path, whose length is kept in 16 bits.
  if (path.size() > 32000) return false;
  TZip zip(path);
  zip.SetAbortFlag(&abort_);
  const int32_t rc = zip.List(kZipModeRead);
  if (rc != 0) {
    if (!Terminated())
      LogIfPresent(kSrc, __LINE__, u"CollectArchive", u"Archive cannot be listed", LOG_WARNING, path, rc);
    return false;
  }
  const sScanParams& p = Search()->Params;
  const int16_t length = int16_t(path.size());
  for (int32_t i = 0; i < zip.Count(); ++i) {
    if ((i & 255) == 255 && StopAsked()) break;
    const TZipEntry* e = zip.Item(i);
    if (!e) continue;
    if (collection_->ContentMode && (e->Size < 0 || e->Encrypted)) continue;
    if (e->Size > p.ArchivesFileSizeMax) continue;
    if (!IsSafeMemberPath(e->Path())) continue;
    sFindData d;
    d.CreationTime = d.LastAccessTime = d.LastWriteTime = e->Time;
    const uint64_t size = uint64_t(std::max<int64_t>(0, e->Size));
    d.SizeHigh = uint32_t(size >> 32);
    d.SizeLow = uint32_t(size);
    d.FileName = e->Name;
    ProcessFile(e->Folder.empty() ? path : path + PathDelim + e->Folder, d, nullptr, length, flag);
  }
  return true;
}

// The device walk's reports, turned into this thread's steps.
class TDevicePathsTh::TWalkSink : public IWpdWalkSink {
 public:
  explicit TWalkSink(TDevicePathsTh& owner) : owner_(owner), df_(owner.collection_->FolderSearch()) {}
  ~TWalkSink() override {
    while (!nodes_.empty()) Finish();
  }
  void AddFolder(const UnicodeString& path, int32_t depth) override {
    owner_.collection_->FoldersWalked.fetch_add(1, std::memory_order_relaxed);
    if (!df_) return;
    while (int32_t(nodes_.size()) > depth) Finish();
    sFindData rec;
    rec.FileName = NameOf(path);
    nodes_.push_back(df_->AddFolder(path, rec, depth, true));
  }
  void ProcessFile(const UnicodeString& folder, TWpdObject& object) override {
    sFindData d;
    d.CreationTime = d.LastAccessTime = d.LastWriteTime = object.DateModified;
    const uint64_t size = uint64_t(std::max<int64_t>(0, object.iObjectSize));
    d.SizeHigh = uint32_t(size >> 32);
    d.SizeLow = uint32_t(size);
    d.FileName = object.DisplayName();
    if (object.bHidden) d.Attributes |= platform::FILE_ATTRIBUTE_HIDDEN;
    if (df_ && !nodes_.empty() && size > 0) {
      auto location = std::make_unique<SWpdLocation>();
      location->DeviceName = object.GetDeviceName();
      location->ObjectId = object.usObjectID;
      location->Path = Join(folder, d.FileName);
      df_->AddFile(nodes_.back(), folder, d, std::move(location));
    }
    owner_.ProcessFile(folder, d, &object, 0, 0);
  }
  void SyncProgress(const UnicodeString& path, const UnicodeString& name) override { owner_.SyncProgress(path, name); }
  bool Terminated() override { return owner_.Terminated(); }
  void PausePoint() override { owner_.StopAsked(); }

 private:
  // The deepest open folder is done: linked to its parent, or dropped when empty.
  void Finish() {
    SFolder* node = nodes_.back();
    nodes_.pop_back();
    if (owner_.Terminated()) df_->MarkFailed(node);
    SFolder* parent = nodes_.empty() ? nullptr : nodes_.back();
    if (node->SubFolders.Count == 0 && node->Files.Count == 0) {
      if (parent && (node->Flags & kFolderFailed)) df_->MarkFailed(parent);
      df_->RemoveFolderIfEmpty(node);
    } else if (parent) {
      df_->LinkFolder(parent, node);
    }
  }

  TDevicePathsTh& owner_;
  TDuplicateFolders* df_;
  std::vector<SFolder*> nodes_;
};

void TDevicePathsTh::WalkDevicePlace(const sDevicePlaces::sDevicePlace& place) {
  TWpd* manager = Search()->Wpd.get();
  const UnicodeString name = WpdDeviceNameOfPath(place.Path);
  TWpdDevice* device = manager ? manager->FindDevice(name) : nullptr;
  if (!device) {
    LogIfPresent(kSrc, __LINE__, u"WalkDevicePlace", u"Device not found", LOG_WARNING, place.Path);
    return;
  }
  const int32_t rc = device->Open();
  if (rc != 0) {
    LogIfPresent(kSrc, __LINE__, u"WalkDevicePlace", u"Device cannot be opened", LOG_WARNING, place.Path, rc);
    return;
  }
  TWalkSink sink(*this);
  EnumerateAllContent(*device, sink, place.ObjectId.empty() ? UnicodeString(u"DEVICE") : place.ObjectId,
                      WithoutTrailingDelim(place.Path));
}

void TDevicePathsTh::SyncProgress(const UnicodeString& path, const UnicodeString& text) {
  const uint32_t now = platform::GetTickCount();
  if (lastSync_ != 0 && now - lastSync_ < 20) return;
  lastSync_ = now == 0 ? 1 : now;
  collection_->Publish(path, text);
  if (Search()->Host) Search()->Host->KeepAwakeTick(true);
}
