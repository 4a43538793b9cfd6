// The workers of the file jobs. Every file operation goes through the safety layer: nothing is
// replaced, trashing never falls back to deleting, folders are made without passing a link.
#include "results/JobTh.h"

#include <algorithm>
#include <set>
#include <cstring>

#include "foundation/ExceptionEx.h"
#include "foundation/LibGenFiles.h"
#include "foundation/LibGenPaths.h"
#include "foundation/Logs.h"
#include "foundation/ProgramFolders.h"
#include "media/IdCards.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/fsutil.h"
#include "platform/instance.h"
#include "platform/trash.h"
#include "results/ScanGrid.h"
#include "scan/ScanItem.h"

namespace {

const UnicodeString kSrc = u"ScanGrid2";
// Appended to a file's full path while its link is made, so the file stays in its folder and
// setting it aside is a plain rename.
const UnicodeString kTempLinkSuffix = u".TMP_LINK_ZKW";
// The item is not a proven copy of its link target (the target itself, or no target).
constexpr uint32_t kNotACopy = 22;

// An item without a view counts as removed. Status 1, which Fail sets, does not, so a failed item
// can be tried again by a later job.
bool Removed(const TScanItem* item) { return !item->View || item->View->Status >= 2; }
// A folder of a duplicate-folders group (under its own name), or an item without a name.
bool IsFolderItem(const TScanItem& item) {
  return (item.Card && item.Card->FF == FF_FOLDER) || !item.Name || item.Name->empty();
}
bool OnDevice(const TScanItem& item) { return item.DeviceOrigin != nullptr; }
// An item with both origins counts as being on the device, so at most one of the two tests is
// true.
bool InArchive(const TScanItem& item) { return item.ArchiveOrigin != nullptr && !item.DeviceOrigin; }

// True when `path` is `base` or lies below it (exact, case-sensitive).
bool SameOrBelow(const UnicodeString& path, const UnicodeString& base) {
  if (base.empty() || path.size() < base.size() || path.compare(0, base.size(), base) != 0) return false;
  // The character behind the base must be "/", so "/a/bc" is not below "/a/b". The root needs its
  // own case because its slash is already part of the match.
  return path.size() == base.size() || base == u"/" || path[base.size()] == u'/';
}

// A path that cannot be resolved is compared as it was given instead of as an empty text, which
// SameOrBelow would never match.
UnicodeString Real(const UnicodeString& path) {
  const UnicodeString r = platform::RealPath(path);
  return r.empty() ? path : r;
}

// The parts of a relative path; false when one is empty, "." or "..".
bool SafeRelative(const UnicodeString& relative) {
  if (relative.empty()) return true;
  size_t start = 0;
  while (true) {
    // Empty parts are refused too, so a leading, trailing or doubled "/" makes the path invalid.
    const size_t slash = relative.find(u'/', start);
    const UnicodeString part = relative.substr(start, slash == UnicodeString::npos ? UnicodeString::npos : slash - start);
    if (part.empty() || part == u"." || part == u"..") return false;
    if (part.find(u'\0') != UnicodeString::npos) return false;
    if (slash == UnicodeString::npos) return true;
    start = slash + 1;
  }
}

bool SafeName(const UnicodeString& name) {
  return !name.empty() && name != u"." && name != u".." && name.find(u'/') == UnicodeString::npos &&
         name.find(u'\0') == UnicodeString::npos;
}

// Makes the destination folder of a target without passing a link.
uint32_t PrepareTarget(const sJobTarget& t) {
  // An error found while the target was computed comes back here, before any folder is made. The
  // root may be created together with its parents; the relative part is then made below it.
  if (t.Error) return t.Error;
  if (!platform::PathIsFolder(t.Root)) {
    if (const uint32_t e = platform::ForceFolders(t.Root)) return e;
  }
  if (!t.Relative.empty())
    if (const uint32_t e = platform::FoldersBelow(t.Root, t.Relative, true)) return e;
  return 0;
}

// The search found a file at the item's path; a folder, a mount or a FIFO, socket or device
// there now is something else (a link is moved as a link and copied as what it points to).
bool NoLongerAFile(const TScanItem& item, const UnicodeString& path) {
  // These items are not plain files at a path of this computer, so the test does not apply to
  // them.
  if (IsFolderItem(item) || OnDevice(item) || InArchive(item)) return false;
  platform::FileEntryInfo e;
  if (!platform::QueryEntry(path, e)) return false;  // gone: the operation says so itself
  return e.IsFolder || e.IsMountPoint || !(e.IsRegular || e.IsLink);
}

// A batch is made durable (and the sources of its moves removed) after this many files or bytes;
// copies keep no source waiting, so their batches are larger.
constexpr size_t kBatchFiles = 1024;
constexpr uint64_t kBatchBytes = 256ull << 20;
constexpr size_t kCopyBatchFiles = 65536;
constexpr uint64_t kCopyBatchBytes = 1ull << 30;

// Removes what killed copies left in the destination folders, once per folder and job.
void ClearDeadTemporaries(std::set<UnicodeString>& seen, const UnicodeString& folder) {
  // insert reports true only the first time a folder is seen, so the clearing is not repeated for
  // each file.
  if (seen.insert(folder).second) platform::RemoveDeadTemporaries(folder);
}

UnicodeString FolderOf(const UnicodeString& path) {
  const size_t slash = path.rfind(u'/');
  // "/a/b.jpg" gives "/a", "/b.jpg" gives "/" and a bare "b.jpg" gives ".".
  return slash == UnicodeString::npos ? UnicodeString(u".") : slash == 0 ? UnicodeString(u"/") : path.substr(0, slash);
}

uint32_t CodeOf(const ExceptionEx& e) {
  // The code is cut to 16 bits because the item's view stores it in that width. Codes of 0 or
  // below become the general failure, so an exception without a usable code is still reported as
  // an error.
  return e.Code > 0 ? uint32_t(e.Code) & 0xFFFF : platform::ERROR_GEN_FAILURE;
}

}  // namespace

UnicodeString sJobTarget::Path() const {
  return Relative.empty() ? Root + u"/" + Name : Root + u"/" + Relative + u"/" + Name;
}

// Computes where an item goes without touching the disk. Problems are recorded in the target's
// Error instead of being thrown, so PrepareTarget can fail just that item when its turn comes.
// With `storage` the item's original folder is rebuilt below the destination, and a sub-folder
// name goes below that.
sJobTarget JobTargetOf(const TScanItem& item, const UnicodeString& folder, const UnicodeString* subFolder,
                       bool storage) {
  sJobTarget t;
  t.Root = folder;
  while (t.Root.size() > 1 && t.Root.back() == u'/') t.Root.pop_back();
  t.Name = item.GetSafeFileName();
  if (storage) {
    // The slashes at both ends are stripped to make the folder relative: "/home/u/pics/" becomes
    // "home/u/pics".
    UnicodeString origin = InArchive(item) ? item.GetArchivePath() : (item.Folder ? *item.Folder : UnicodeString());
    while (!origin.empty() && origin.front() == u'/') origin.erase(0, 1);
    while (!origin.empty() && origin.back() == u'/') origin.pop_back();
    for (char16_t& c : origin)
      if (c == u':' || c == u'*' || c == u'?' || c == u'<' || c == u'>' || c == u'|' || c == u'"') c = u'%';
    t.Relative = origin;
  }
  if (subFolder) {
    // Nested sub-folders: empty parts fall away, "." and ".." are refused.
    UnicodeString sub;
    // The bound includes the size so that the text behind the last "/" is handled; the next start
    // is size + 1 and ends the loop. "a//b/" yields "a/b".
    for (size_t start = 0; start <= subFolder->size();) {
      size_t slash = subFolder->find(u'/', start);
      if (slash == UnicodeString::npos) slash = subFolder->size();
      const UnicodeString part = subFolder->substr(start, slash - start);
      start = slash + 1;
      if (part.empty()) continue;
      if (!SafeName(part)) {
        t.Error = platform::ERROR_INVALID_NAME;
        return t;
      }
      sub += sub.empty() ? part : u"/" + part;
    }
    if (!sub.empty()) t.Relative = t.Relative.empty() ? sub : t.Relative + u"/" + sub;
  }
  // The final check covers the original folder as well, which was not tested part by part above. A
  // destination that is not absolute is refused here.
  if (t.Root.empty() || t.Root[0] != u'/' || !SafeRelative(t.Relative) || !SafeName(t.Name))
    t.Error = platform::ERROR_INVALID_NAME;
  return t;
}

// Compares byte by byte in blocks of 64 KB. A file that cannot be opened or read counts as
// different, so ReplaceByLink leaves the item alone in that case.
bool SameFileContent(const UnicodeString& a, const UnicodeString& b) {
  platform::File fa, fb;
  if (!fa.Open(a, platform::FileAccess::Read, platform::FileShare::ReadWrite, platform::FileDisposition::OpenExisting))
    return false;
  if (!fb.Open(b, platform::FileAccess::Read, platform::FileShare::ReadWrite, platform::FileDisposition::OpenExisting))
    return false;
  std::vector<char> ba(1 << 16), bb(1 << 16);
  for (uint64_t at = 0;;) {
    uint32_t na = 0, nb = 0;
    if (!fa.ReadAt(at, ba.data(), uint32_t(ba.size()), na) || !fb.ReadAt(at, bb.data(), uint32_t(bb.size()), nb))
      return false;
    // The lengths are compared first, so memcmp looks only at bytes that both reads delivered.
    if (na != nb || std::memcmp(ba.data(), bb.data(), na) != 0) return false;
    // Both files ended at the same offset without a difference; two empty files are equal on the
    // first pass.
    if (na == 0) return true;
    at += na;
  }
}

// Returns the reason for the refusal, or an empty text when the folder may be deleted. The folder
// is resolved first, so a link to a protected place is refused like the place itself.
UnicodeString FolderDeletionRefused(const UnicodeString& folder, const std::vector<UnicodeString>& places) {
  if (folder.empty() || folder[0] != u'/') return u"not an absolute path";
  platform::FileEntryInfo e;
  // The mount test is made on the path as given and again on the resolved one, since a link can
  // lead to a mount point.
  if (platform::QueryEntry(folder, e) && e.IsMountPoint) return u"a mount point";
  const UnicodeString real = Real(folder);
  if (real == u"/") return u"the root folder";
  platform::FileEntryInfo r;
  if (platform::QueryEntry(real, r) && r.IsMountPoint) return u"a mount point";
  const UnicodeString home = GetUserFolder();
  // Refused is what contains the home folder, not what lies in it: for "/home/u", both "/home" and
  // "/home/u" are refused, while "/home/u/pics" passes. The tests below compare in the same
  // direction.
  if (!home.empty() && SameOrBelow(Real(home), real)) return u"the home folder or a folder above it";
  static const std::pair<const char*, const char16_t*> kUserDirs[] = {
      {"XDG_DESKTOP_DIR", u"Desktop"},     {"XDG_DOWNLOAD_DIR", u"Downloads"}, {"XDG_DOCUMENTS_DIR", u"Documents"},
      {"XDG_MUSIC_DIR", u"Music"},         {"XDG_PICTURES_DIR", u"Pictures"},  {"XDG_VIDEOS_DIR", u"Videos"},
      {"XDG_TEMPLATES_DIR", u"Templates"}, {"XDG_PUBLICSHARE_DIR", u"Public"},
  };
  for (const auto& [key, name] : kUserDirs) {
    const UnicodeString d = GetXdgUserFolder(key, name);
    if (!d.empty() && SameOrBelow(Real(d), real)) return u"a user folder or a folder above one";
  }
  for (const UnicodeString& p : places) {
    // Empty entries and those that begin with "#" are not compared as paths.
    if (p.empty() || p[0] == u'#') continue;
    if (SameOrBelow(Real(p), real)) return u"a place of the search or a folder above one";
  }
  for (const UnicodeString& w : {GetWorkingDir(), platform::CurrentFolder()})
    if (!w.empty() && SameOrBelow(Real(w), real)) return u"the working folder or a folder above it";
  return {};
}

// A folder item stands for the folder itself, any other item for the folder that holds it. Several
// items can therefore name the same folder, which DeleteDirItem has to allow for.
UnicodeString DeletedFolderOf(const TScanItem& item) {
  if (item.Card && item.Card->FF == FF_FOLDER && item.Name && !item.Name->empty()) return item.GetPathFilename();
  return item.Folder ? *item.Folder : UnicodeString();
}

// ---- the job object ---------------------------------------------------------------------------

TJobTh::TJobTh(int32_t type, TScanDrawGrid* grid, const sJobRequest& request)
    : TThread(true), type_(type), grid_(grid), request_(request) {
  result_.Type = type;
}

TJobTh* TJobTh::StartThreaded(int32_t type, TScanDrawGrid* grid, const sJobRequest& request) {
  auto* job = new TJobTh(type, grid, request);
  // Set before the start, because the thread could otherwise end before the flag is in place. The
  // job frees itself, so the returned pointer is good only while the job runs.
  job->SetFreeOnTerminate(true);
  job->Start();
  return job;
}

// Runs the job on the calling thread. Without a grid nothing is sent to the main thread, and an
// exception that leaves Run reaches the caller instead of the log.
sJobResult TJobTh::RunNow(int32_t type, const sJobRequest& request) {
  TJobTh job(type, nullptr, request);
  job.Run();
  return job.result_;
}

void TJobTh::Execute() {
  try {
    Run();
  } catch (const ExceptionEx& e) {
    if (Logs) Logs->LogException(e);
  } catch (const std::exception& e) {
    LogIfPresent(kSrc, __LINE__, u"Execute", u"Generic exception ...!", LOG_ERROR, platform::FromUtf8(e.what()));
  }
  // The grid is told of the end after a caught exception too, with the counts reached so far. The
  // result is copied for the main thread.
  if (grid_) {
    TScanDrawGrid* grid = grid_;
    const sJobResult result = result_;
    Synchronize([grid, result] { grid->OnJobEnded(result); });
  }
}

void TJobTh::Run() {
  // Counts the same units that Progress counts: folders for jtDeleteEmptyDir, items for the other
  // types.
  total_ = type_ == jtDeleteEmptyDir ? int32_t(request_.Folders.size()) : int32_t(request_.Items.size());
  // Moves of a killed job left their files in two places: this job finishes them first.
  if (type_ >= jtDeleteFiles && type_ <= jtReplaceByLinks) platform::FinishInterruptedMoves();
  switch (type_) {
    case jtDeleteFiles: DeleteFiles(); break;
    case jtDeleteDirItem: DeleteDirItem(); break;
    case jtDeleteEmptyDir: DeleteEmptyDir(); break;
    case jtMove: Move(); break;
    case jtCopy: Copy(); break;
    case jtReplaceByLinks: ReplaceByLinks(); break;
    default: break;
  }
}

// Asked before each item or folder, either for this thread or for the whole program.
bool TJobTh::Stopped() const { return Terminated() || platform::TerminationRequested(); }

void TJobTh::Progress() {
  ++result_.Done;
  if (OnProgress) OnProgress(result_.Done, total_);
  if (grid_) {
    TScanDrawGrid* grid = grid_;
    // The numbers are copied because Queue does not wait: the job goes on changing result_ before
    // the main thread runs the call.
    const int32_t done = result_.Done, total = total_;
    // Runs before the end step, which the grid waits for before it goes.
    Queue([grid, done, total] { grid->OnJobProgress(done, total); });
  }
}

// Runs `act` on every item not removed yet, in order, until the job is stopped or `act` cancels
// it. An exception fails only its item; every item reached counts as done, a cancelling one not.
void TJobTh::ForEachItem(const std::function<void(size_t, TScanItem&)>& act) {
  for (size_t i = 0; i < request_.Items.size(); ++i) {
    if (Stopped()) {
      result_.Cancelled = true;
      break;
    }
    TScanItem* item = request_.Items[i];
    // Removed items are passed over but still counted, so that the progress can reach the total.
    if (!Removed(item)) {
      try {
        act(i, *item);
      } catch (const ExceptionEx& ex) {
        if (Logs) Logs->LogException(ex);
        Fail(*item, CodeOf(ex));
      }
      if (result_.Cancelled) break;
    }
    Progress();
  }
}

// Gives an empty callback when nobody listens. Otherwise the callback holds a pointer to the job
// and must not outlive it.
platform::CopyProgress TJobTh::BytesProgress() {
  if (!OnBytes && !grid_) return {};
  return [this](uint64_t done, uint64_t total) {
    if (OnBytes) OnBytes(done, total);
    if (grid_) {
      TScanDrawGrid* grid = grid_;
      const int32_t items = result_.Done, all = total_;
      // 512 of 2048 bytes give 25; a total of 0 counts as finished, which also avoids the
      // division.
      const int32_t percent = total ? int32_t(done * 100 / total) : 100;
      Queue([grid, items, all, percent] { grid->OnJobProgress(items, all, percent); });
    }
  };
}

// Records the code in the item's view, if it has one, and counts the failure in any case. It adds
// one per call, so a path that fails an item must call it once.
void TJobTh::Fail(TScanItem& item, uint32_t code) {
  if (item.View) {
    item.View->ErrorCode = uint16_t(code);
    item.View->Status = 1;
  }
  ++result_.FailedItems;
}

void TJobTh::LogBegin(const UnicodeString& operation, const UnicodeString& text) {
  UnicodeString d = u"Num items:" + IntToStr(int64_t(request_.Items.size()));
  if (type_ == jtDeleteDirItem) d += request_.RecycleBin ? u". To recycle bin." : u". Not to recycle bin.";
  if (type_ == jtMove || type_ == jtCopy) d += u". To " + request_.Destination;
  d += type_ == jtCopy ? u"\r\n\r\nFiles to copy:\r\n" : u"\r\n\r\nFiles to delete:\r\n";
  for (const TScanItem* item : request_.Items) d += item->GetPathFilename() + u"\r\n";
  // Empty folder deletion works from Folders and not from Items, so the item list is left out of
  // its log entry.
  LogIfPresent(kSrc, __LINE__, operation, text, LOG_INFO, type_ == jtDeleteEmptyDir ? UnicodeString() : d);
}

void TJobTh::LogEnd(const UnicodeString& operation, const UnicodeString& text) {
  const bool noted = result_.Cancelled && (type_ == jtDeleteDirItem || type_ == jtCopy);
  LogIfPresent(kSrc, __LINE__, operation, text, LOG_INFO, noted ? UnicodeString(u" Job has been canceled by user.") : UnicodeString());
}

// ---- type 1 -----------------------------------------------------------------------------------

void TJobTh::DeleteFiles() {
  // Declared before the trash batch, which is built on it and so must be destroyed first.
  platform::SyncSet written;
  platform::TrashBatch trash(written);
  ForEachItem([&](size_t, TScanItem& it) {
    TScanItem* item = &it;
    const uint64_t size = item->Size;
    if (OnDevice(*item) || InArchive(*item)) {
      // Items on a device or in an archive are deleted by their own method. A failure is only
      // counted here, without a code from this job.
      if (item->DeleteItemFile()) {
        result_.FreedVolume += size;
      } else {
        ++result_.FailedItems;
      }
    } else {
      const UnicodeString path = item->GetPathFilename();
      uint32_t e = 0;
      // Checked right before the deletion: a file that changed since the search may no longer have
      // a duplicate, and deleting it could lose the only copy. Folder items skip this test and are
      // deleted as a whole tree below.
      if (!IsFolderItem(*item) && !item->IsUnchangedOnDisk()) {
        // Changed or gone since the search: no known duplicate any more.
        e = platform::EntryExists(path) ? platform::ERROR_FILE_INVALID : platform::ERROR_FILE_NOT_FOUND;
      } else if (NoLongerAFile(*item, path)) {
        e = platform::ERROR_FILE_INVALID;
      } else if (IsFolderItem(*item)) {
        const int32_t r = DeleteDirTree(path, request_.RecycleBin);
        e = r == 0 ? 0 : (uint32_t(r) & 0xFFFF);
      } else {
        e = request_.RecycleBin ? trash.Trash(path) : platform::RemoveFile(path);
      }
      if (e) {
        Fail(*item, e);
      } else {
        // The space is credited only after success, with the size read before the deletion.
        item->MarkRemoved();
        result_.FreedVolume += size;
      }
    }
  });
  // The trash's entries and info files reach the disk once for the whole job.
  if (const uint32_t e = written.Sync())
    LogIfPresent(kSrc, __LINE__, u"DeleteFiles", u"Trash not synced!", LOG_ERROR, platform::SystemErrorText(e), int32_t(e));
}

// ---- type 2 -----------------------------------------------------------------------------------

void TJobTh::DeleteDirItem() {
  LogBegin(u"DeleteDirItem", u"Folder deletion Begin");
  // Folders already handled. With three items in "/p/a" the folder is deleted once, while the
  // progress still advances three times.
  std::vector<UnicodeString> done;
  for (TScanItem* item : request_.Items) {
    if (Stopped()) {
      result_.Cancelled = true;
      break;
    }
    if (Removed(item)) {
      Progress();
      continue;
    }
    if (OnDevice(*item) || InArchive(*item)) {
      Fail(*item, platform::ERROR_ACCESS_DENIED);
      LogIfPresent(kSrc, __LINE__, u"DeleteDirItem", u"Folder deletion refused!", LOG_WARNING,
                   item->ToLogText(2) + u" is not in a folder of this computer", 5);
      Progress();
      continue;
    }
    const UnicodeString folder = DeletedFolderOf(*item);
    if (std::find(done.begin(), done.end(), folder) != done.end()) {
      Progress();
      continue;
    }
    done.push_back(folder);
    // For this job type request_.Folders holds the places of the search, which must not be
    // deleted; DeleteEmptyDir uses the same list as the folders to work on.
    const UnicodeString why = FolderDeletionRefused(folder, request_.Folders);
    if (!why.empty()) {
      LogIfPresent(kSrc, __LINE__, u"DeleteDirItem", u"Folder deletion refused!", LOG_WARNING, folder + u": " + why, 5);
      ++result_.FailedFolders;
      // The refusal counts as one failed folder, but each remaining item of that folder is failed,
      // since later ones are passed over through `done`.
      for (TScanItem* other : request_.Items)
        if (!Removed(other) && DeletedFolderOf(*other) == folder) Fail(*other, platform::ERROR_ACCESS_DENIED);
      Progress();
      continue;
    }
    // Measuring before and after credits a partial deletion as well: 100 MB before and 30 MB left
    // give 70 MB freed. Negative sizes are treated as 0.
    const int64_t before = DirSize(folder, true);
    const int32_t r = DeleteDirTree(folder, request_.RecycleBin);
    const int64_t after = platform::PathIsFolder(folder) ? DirSize(folder, true) : 0;
    if (before > 0) result_.FreedVolume += uint64_t(std::max<int64_t>(0, before - std::max<int64_t>(0, after)));
    if (r != 0) {
      ++result_.FailedFolders;
      const uint32_t code = uint32_t(r) & 0xFFFF;
      // After a partial deletion only the items whose entries still exist are failed. A code whose
      // low 16 bits are 0 is replaced by the general failure, so the error does not read as
      // success.
      for (TScanItem* other : request_.Items)
        if (!Removed(other) && DeletedFolderOf(*other) == folder && platform::EntryExists(other->GetPathFilename()))
          Fail(*other, code ? code : platform::ERROR_GEN_FAILURE);
    }
    Progress();
  }
  LogEnd(u"DeleteDirItem", u"Folder deletion End");
}

// ---- type 3 -----------------------------------------------------------------------------------

void TJobTh::DeleteEmptyDir() {
  LogBegin(u"DeleteEmptyDir", u"Empty folder deletion Begin");
  for (const UnicodeString& folder : request_.Folders) {
    if (Stopped()) {
      result_.Cancelled = true;
      break;
    }
    // A negative result is a failure; otherwise it is the number of folders deleted, which can be
    // more than one for each folder of the request.
    const int32_t n = DeleteEmptyDirs(folder, request_.AlsoSystemFolders);
    if (n < 0)
      ++result_.FailedFolders;
    else
      result_.FoldersDeleted += n;
    Progress();
  }
  LogEnd(u"DeleteEmptyDir", u"Empty folder deletion End");
}

// ---- type 4 -----------------------------------------------------------------------------------

void TJobTh::Move() {
  LogBegin(u"Move", u"Files move Begin");
  // Holds moves that are not finished yet. A waiting item gets its outcome only through `commit`,
  // so it must not be marked as moved before that.
  platform::FileBatch batch;
  std::set<UnicodeString> cleared;
  const auto commit = [&] {
    batch.Commit([&](size_t i, uint32_t code) {
      // The batch hands back the number given to batch.Move, which is the item's position in the
      // request.
      TScanItem& item = *request_.Items[i];
      if (code)
        Fail(item, code);
      else
        item.MarkMoved();
    });
  };
  ForEachItem([&](size_t i, TScanItem& it) {
    TScanItem* item = &it;
    // An item without a target gets a substitute with its error set, which PrepareTarget returns,
    // so only this item fails. The reference keeps the temporary alive for the whole step.
    const sJobTarget& t = i < request_.Targets.size() ? request_.Targets[i] : sJobTarget{{}, {}, {}, 87};
    // Tested before the folder is prepared, so a refused item creates no destination folder.
    uint32_t e = NoLongerAFile(*item, item->GetPathFilename()) ? uint32_t(platform::ERROR_FILE_INVALID) : 0;
    if (!e) e = PrepareTarget(t);
    const UnicodeString to = t.Path();
    if (!e && (OnDevice(*item) || InArchive(*item))) {
      // The local copy goes to the destination, verified; then the original is deleted.
      const UnicodeString local = item->CacheFile4Analysis(true);
      e = platform::CopyFileSafe(local, to, false);
      if (e == platform::ERROR_FILE_EXISTS) e = platform::ERROR_ALREADY_EXISTS;
      // When the original cannot be deleted the new copy is taken away again, so the file does not
      // end up in both places. The failure is only counted here.
      if (!e && !item->DeleteItemFile()) {
        platform::RemoveFile(to);
        ++result_.FailedItems;
        return;
      }
    } else if (!e) {
      // Must come before the first move into the folder, so that only leftovers of earlier jobs
      // are there to be cleared.
      ClearDeadTemporaries(cleared, FolderOf(to));
      bool waiting = false;
      e = batch.Move(item->GetPathFilename(), to, i, waiting, BytesProgress());
      // A waiting move is neither a success nor a failure yet, so the step ends without marking
      // the item. Whichever limit is reached first starts the commit.
      if (!e && waiting) {
        if (batch.Waiting() >= kBatchFiles || batch.WaitingBytes() >= kBatchBytes) commit();
        return;
      }
    }
    // Reached by failed items and by moves that were complete at once.
    if (e)
      Fail(*item, e);
    else
      item->MarkMoved();
  });
  // Finishes the moves still waiting, also when the user stopped the job; without it their items
  // would get no outcome.
  commit();
  LogEnd(u"Move", u"Files move End");
}

// ---- type 5 -----------------------------------------------------------------------------------

void TJobTh::Copy() {
  LogBegin(u"Copy", u"Files copy Begin");
  platform::FileBatch batch;
  std::set<UnicodeString> cleared;
  const auto commit = [&] {
    batch.Commit([&](size_t i, uint32_t code) {
      // Success leaves the item as it is, because a copy does not change its source.
      if (code) Fail(*request_.Items[i], code);
    });
  };
  // The answer given "for all" applies to the later collisions of this job, which are then settled
  // without asking.
  bool haveStanding = false;
  eCollisionAnswer standing = caSkip;
  std::set<std::pair<UnicodeString, UnicodeString>> prepared;
  ForEachItem([&](size_t i, TScanItem& it) {
    TScanItem* item = &it;
    const sJobTarget& t = i < request_.Targets.size() ? request_.Targets[i] : sJobTarget{{}, {}, {}, 87};
    uint32_t e = t.Error;
    // A folder that was prepared is not checked again for later files. One that failed is not
    // remembered, so each of its items tries again and records its own error.
    if (!e && !prepared.count({t.Root, t.Relative})) {
      e = PrepareTarget(t);
      if (!e) prepared.insert({t.Root, t.Relative});
    }
    UnicodeString to = t.Path();
    UnicodeString from;
    // A file of the search is looked at once: what it is now, and what the copy starts from.
    platform::FileEntryInfo src;
    bool haveSrc = false;
    if (!e) {
      if (IsFolderItem(*item) || OnDevice(*item) || InArchive(*item)) {
        // These have no plain file to look at yet, so haveSrc stays false and the returned path is
        // queried before the copy.
        from = item->CacheFile4Analysis(true);
      } else {
        from = item->GetPathFilename();
        haveSrc = platform::QueryEntry(from, src);
        if (haveSrc && (src.IsFolder || src.IsMountPoint || !(src.IsRegular || src.IsLink)))
          e = platform::ERROR_FILE_INVALID;
      }
    }
    bool skip = false;
    if (!e && platform::EntryExists(to)) {
      // Without a standing answer and without a way to ask, the existing entry stays and the item
      // is skipped.
      eCollisionAnswer a = caSkip;
      if (haveStanding) {
        a = standing;
      } else if (request_.AskCollision) {
        bool forAll = false;
        const TCollisionAsk& ask = request_.AskCollision;
        // Synchronize waits for the answer, so the locals can be captured by reference here,
        // unlike in the queued progress calls.
        if (grid_)
          Synchronize([&] { a = ask(from, to, forAll); });
        else
          a = ask(from, to, forAll);
        if (forAll) haveStanding = true, standing = a;
        haveSrc = false;  // the source may have changed while the user answered
      }
      switch (a) {
        case caCancel:
          result_.Cancelled = true;
          break;
        case caKeepBoth: to = UniqueFileName(to, true); break;
        case caReplace: {
          platform::FileEntryInfo old;
          // Only an existing entry that is not a folder may be replaced. It goes to the trash
          // first, which frees the name for the copy; if that fails the copy is not made.
          if (!platform::QueryEntry(to, old) || old.IsFolder)
            e = platform::ERROR_ALREADY_EXISTS;
          else
            e = platform::TrashPath(to);
          break;
        }
        // A skipped item is neither copied nor failed.
        default: skip = true; break;
      }
      // ForEachItem sees the flag and ends the loop, so this item is not counted as done.
      if (result_.Cancelled) return;
    }
    if (!e && !skip) {
      // Looks at the source now if it was not queried before or if a question made the earlier
      // answer stale. A folder is copied as a tree outside the batch.
      if (!haveSrc && !platform::QueryEntry(from, src))
        e = platform::GetLastError();
      else if (src.IsFolder)
        e = platform::CopyTreeNoReplace(from, to);
      else {
        ClearDeadTemporaries(cleared, FolderOf(to));
        e = batch.Copy(from, to, i, BytesProgress());
        if (!e && (batch.Waiting() >= kCopyBatchFiles || batch.WaitingBytes() >= kCopyBatchBytes)) commit();
      }
      // Both codes mean that the name is taken; items record just one of them, as in Move.
      if (e == platform::ERROR_FILE_EXISTS) e = platform::ERROR_ALREADY_EXISTS;
    }
    if (e) Fail(*item, e);
  });
  // Copies still waiting are completed even after a cancellation, and late errors reach their
  // items here.
  commit();
  LogEnd(u"Copy", u"Files copy End");
}

// ---- type 6 -----------------------------------------------------------------------------------

void TJobTh::ReplaceByLinks() {
  LogBegin(u"ReplaceByLinks", u"ReplaceByLinks Begin");
  ForEachItem([&](size_t i, TScanItem& it) {
    TScanItem* item = &it;
    // Targets are matched by position. An item without one passes null, which ReplaceByLink
    // refuses.
    ReplaceByLink(*item, i < request_.LinkTargets.size() ? request_.LinkTargets[i] : nullptr);
  });
  LogEnd(u"ReplaceByLinks", u"ReplaceByLinks End");
}

// Runs all checks first, then renames the file aside, creates the link under its old name and only
// then deletes the renamed file. If the link fails the rename is undone, so the content stays on
// disk under one of the two names until the link exists.
void TJobTh::ReplaceByLink(TScanItem& item, TScanItem* target) {
  if (OnDevice(item) || InArchive(item)) {
    Fail(item, 15);
    LogIfPresent(kSrc, __LINE__, u"ReplaceByLinks", u"Link creation failed!", LOG_WARNING, item.ToLogText(2), 15);
    return;
  }
  const UnicodeString path = item.GetPathFilename();
  uint32_t error = 0;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (GetFileInfo(path, &data, nullptr, nullptr, nullptr, nullptr, &error) < 0) {
    Fail(item, error ? error : platform::ERROR_FILE_NOT_FOUND);
    LogIfPresent(kSrc, __LINE__, u"ReplaceByLinks", u"Link creation failed!", LOG_WARNING, item.ToLogText(2),
                 int32_t(error));
    return;
  }
  if ((data.dwFileAttributes & platform::FILE_ATTRIBUTE_READONLY) && !request_.IgnoreReadOnly) {
    Fail(item, platform::ERROR_ACCESS_DENIED);
    LogIfPresent(kSrc, __LINE__, u"ReplaceByLinks", u"Link creation failed!", LOG_WARNING,
                 item.ToLogText(2) + u" is a read-only file!", 5);
    return;
  }
  // The link may replace only a proven copy of a target that is still there as it was found.
  if (!target || target == &item || !request_.CompareContent || !target->View || target->View->Status > 1 ||
      IsFolderItem(item) || IsFolderItem(*target)) {
    // Also the result when the request did not ask for the content comparison: without it no file
    // is replaced by a link.
    Fail(item, kNotACopy);
    return;
  }
  const UnicodeString targetPath = target->GetPathFilename();
  // A changed target is no proof of a copy any more, while a change of the item itself is reported
  // below as an invalid file.
  if (!target->IsUnchangedOnDisk()) {
    Fail(item, kNotACopy);
    return;
  }
  if (!item.IsUnchangedOnDisk()) {
    Fail(item, platform::ERROR_FILE_INVALID);
    return;
  }
  // Equal device and index mean one and the same file. The item is then left as it is, without an
  // error and without freed space. If either query fails, the content comparison decides.
  platform::FileIdentity a, b;
  if (platform::QueryIdentity(path, a) && platform::QueryIdentity(targetPath, b) && a.Device == b.Device &&
      a.Index == b.Index)
    return;  // already the target's file: nothing to free
  // Comes last among the checks because it reads both files in full, and directly before the
  // rename to keep the time for changes short.
  if (!SameFileContent(path, targetPath)) {
    Fail(item, kNotACopy);
    return;
  }
  const uint64_t sizeBefore = item.Size;
  const UnicodeString temp = path + kTempLinkSuffix;
  // If the temporary name is already taken the rename fails, and both files stay as they were.
  if (const uint32_t e = platform::RenameNoReplace(path, temp)) {
    Fail(item, e);
    LogIfPresent(kSrc, __LINE__, u"ReplaceByLinks", u"Link creation failed!", LOG_ERROR,
                 u"MoveFile error. can not rename temporarily source file.", int32_t(e));
    return;
  }
  // A relative target inside a symbolic link would be resolved from the link's own folder and
  // could point elsewhere.
  const UnicodeString absoluteTarget = !targetPath.empty() && targetPath[0] == u'/' ? targetPath : Real(targetPath);
  bool made = false;
  uint32_t code = 0;
  // The first two calls return an error code with 0 for success. The shortcut call only tells
  // failure from success, so `code` stays 0 when it fails.
  switch (request_.LinkKind) {
    case lkSymbolic: code = CreateSymbolicLink(path, absoluteTarget, 0); made = code == 0; break;
    case lkHard: code = CreateHardLink(path, absoluteTarget); made = code == 0; break;
    default: made = !CreateShortCut(path, absoluteTarget, false); break;
  }
  if (made) {
    // The link already stands, so a file that cannot be deleted here is only logged and the item
    // still counts as replaced.
    const uint32_t e = platform::RemoveFile(temp);
    if (e)
      LogIfPresent(kSrc, __LINE__, u"ReplaceByLinks", u"Temporary file not deleted!", LOG_WARNING, temp, int32_t(e));
    // A hard link needs no mark, since the path still holds an ordinary file with the same
    // content.
    if (request_.LinkKind == lkSymbolic) item.MarkAsLink(absoluteTarget);
    if (request_.LinkKind == lkShortcut) item.MarkRemoved();
    result_.FreedVolume += sizeBefore;
    return;
  }
  static const char16_t* const kFailed[] = {u"Symbolic link creation failed!", u"Hard link creation failed!",
                                            u"Shortcut creation failed!"};
  // The clamp keeps the index within the three texts for any value of LinkKind.
  LogIfPresent(kSrc, __LINE__, u"ReplaceByLinks", kFailed[std::clamp(request_.LinkKind, 0, 2)], LOG_ERROR,
               absoluteTarget + u" <-- " + path, 0);
  // The code says why (the design records 0); the file gets its name back.
  Fail(item, code);
  // If this rename fails too, the content remains under the temporary name, which the log entry
  // records.
  if (const uint32_t e = platform::RenameNoReplace(temp, path))
    LogIfPresent(kSrc, __LINE__, u"ReplaceByLinks", u"Temporary file not renamed back!", LOG_ERROR, temp, int32_t(e));
}
