/*
 * File-system helpers on top of the platform layer: reading information and times, walking
 * folders, deleting, shell-like move, copy and delete, unique names and links. The walks read a
 * folder to its end, keep the names of its sub-folders and then open those relative to the still
 * open parent. Result conventions differ and must be checked per function: some return an error
 * code with 0 for success, the purge functions and CreateShortCut return true for failure, and
 * others return -1 or 0. The only state shared between threads is the collision question, which
 * SetCollisionQuestion installs under a lock and ShellFileOperation asks when a destination
 * exists.
 */
#include "foundation/LibGenFiles.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>
#include <vector>

#include "foundation/Dates.h"
#include "foundation/ExceptionEx.h"
#include "foundation/LibGenPaths.h"
#include "foundation/Logs.h"
#include "foundation/MemoryMappedFile.h"
#include "foundation/Wildcard.h"
#include "platform/appdirs.h"
#include "platform/desktop.h"
#include "platform/errors.h"
#include "platform/fsutil.h"
#include "platform/thread.h"
#include "platform/trash.h"

// Expands to two arguments, the unit and the line, so the logged line is that of the log call and
// not of this definition.
#define LIBGEN u"LibGen", __LINE__

using platform::FileEntryInfo;
using platform::Folder;

namespace {

uint64_t FT(const FILETIME& ft) { return platform::FileTimeToUInt64(ft); }

// A folder that already ends in the delimiter, such as the root, gets no second one: "/" and "a"
// give "/a".
UnicodeString Child(const UnicodeString& folder, const UnicodeString& name) {
  if (!folder.empty() && folder.back() == PathDelim) return folder + name;
  return folder + PathDelim + name;
}

// A path that ends in the delimiter has an empty leaf name.
UnicodeString LeafName(const UnicodeString& path) {
  const size_t slash = path.rfind(PathDelim);
  return slash == UnicodeString::npos ? path : path.substr(slash + 1);
}

void FillAttributeData(const FileEntryInfo& e, WIN32_FILE_ATTRIBUTE_DATA& d) {
  d.dwFileAttributes = e.Attributes;
  d.ftCreationTime = e.CreationTime;
  d.ftLastAccessTime = e.LastAccessTime;
  d.ftLastWriteTime = e.LastWriteTime;
  d.nFileSizeHigh = uint32_t(e.Size >> 32);
  d.nFileSizeLow = uint32_t(e.Size);
}

// Walks ask this before entering a folder. The directory attribute alone would not do, since links
// to folders and mount points carry it too.
bool IsRealFolder(const FileEntryInfo& e) { return e.IsFolder; }
// A folder entry that is a link to a folder or a mount point.
bool IsReparseFolder(const FileEntryInfo& e) {
  return (e.Attributes & platform::FILE_ATTRIBUTE_DIRECTORY) && (e.Attributes & platform::FILE_ATTRIBUTE_REPARSE_POINT);
}

// Guards g_question, which one thread may replace while another is in the middle of an operation.
std::mutex g_questionLock;
TCollisionQuestion g_question;

// The question is copied under the lock and called outside it, so it may take its time or install
// another question without a deadlock. With none installed the answer is 0, which ShellItem takes
// as a refusal to replace.
int AskCollision(const UnicodeString& source, const UnicodeString& destination) {
  TCollisionQuestion q;
  {
    std::lock_guard<std::mutex> lock(g_questionLock);
    q = g_question;
  }
  return q ? q(source, destination) : 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Information and times

int64_t GetFileInfo(const UnicodeString& path, WIN32_FILE_ATTRIBUTE_DATA* data, BY_HANDLE_FILE_INFORMATION* handleInfo,
                    uint64_t* creation, uint64_t* lastWrite, uint64_t* lastAccess, uint32_t* error) {
  FileEntryInfo e;
  if (!platform::QueryEntry(path, e)) {
    if (error) *error = platform::GetLastError();
    return -1;
  }
  if (data) FillAttributeData(e, *data);
  if (creation) *creation = FT(e.CreationTime);
  if (lastWrite) *lastWrite = FT(e.LastWriteTime);
  if (lastAccess) *lastAccess = FT(e.LastAccessTime);
  if (error) *error = 0;
  int64_t size = int64_t(e.Size);
  // This is a second query and can fail after the first one succeeded. The result is then -1
  // although data and the times have already been filled in.
  if (handleInfo) {
    platform::FileIdentity id;
    if (!platform::QueryIdentity(path, id)) {
      if (error) *error = platform::GetLastError();
      return -1;
    }
    handleInfo->dwFileAttributes = id.Attributes;
    handleInfo->ftCreationTime = id.CreationTime;
    handleInfo->ftLastAccessTime = id.LastAccessTime;
    handleInfo->ftLastWriteTime = id.LastWriteTime;
    // The device number is folded into 32 bits, its upper half mixed into the lower: 0x100000005
    // becomes 5 xor 1 = 4. Different devices can therefore share a serial number.
    handleInfo->dwVolumeSerialNumber = uint32_t(id.Device ^ (id.Device >> 32));
    handleInfo->nFileSizeHigh = uint32_t(id.Size >> 32);
    handleInfo->nFileSizeLow = uint32_t(id.Size);
    handleInfo->nNumberOfLinks = id.Links;
    handleInfo->nFileIndexHigh = uint32_t(id.Index >> 32);
    handleInfo->nFileIndexLow = uint32_t(id.Index);
  }
  return size;
}

// Without a name the entry gets an empty one, and a longer name is cut at 260 characters.
void SetFileEntry(WIN32_FIND_DATAW& entry, const WIN32_FILE_ATTRIBUTE_DATA& data, const char16_t* name) {
  entry.dwFileAttributes = data.dwFileAttributes;
  entry.ftCreationTime = data.ftCreationTime;
  entry.ftLastAccessTime = data.ftLastAccessTime;
  entry.ftLastWriteTime = data.ftLastWriteTime;
  entry.nFileSizeHigh = data.nFileSizeHigh;
  entry.nFileSizeLow = data.nFileSizeLow;
  entry.dwReserved0 = 0;
  entry.dwReserved1 = 0;
  size_t n = 0;
  if (name) {
    while (n < 260 && name[n]) {
      entry.cFileName[n] = name[n];
      ++n;
    }
  }
  if (n < 260) entry.cFileName[n] = 0;
  // A name of 260 characters is ended by the short name's first character.
  entry.cAlternateFileName[0] = 0;
}

uint64_t FileTimeAsInt64(const FILETIME& ft) { return FT(ft); }

uint32_t SetFileTimes(const UnicodeString& path, const uint64_t* /*creation: cannot be set*/, const uint64_t* lastAccess,
                      const uint64_t* lastWrite) {
  FILETIME a, w;
  if (lastAccess) a = platform::UInt64ToFileTime(*lastAccess);
  if (lastWrite) w = platform::UInt64ToFileTime(*lastWrite);
  // A time that was not given is passed as null, so the uninitialised a or w is not read.
  return platform::SetFileTimesOf(path, lastAccess ? &a : nullptr, lastWrite ? &w : nullptr);
}

// Returns 0 or the error code; on an error the output values stay as the caller had them.
uint32_t GetFileTimesUnix(const UnicodeString& path, int32_t* creation, int32_t* lastWrite, int32_t* lastAccess) {
  FileEntryInfo e;
  if (!platform::QueryEntry(path, e)) return platform::GetLastError();
  if (creation) *creation = int32_t(FileTimeToUnix(e.CreationTime));
  if (lastWrite) *lastWrite = int32_t(FileTimeToUnix(e.LastWriteTime));
  if (lastAccess) *lastAccess = int32_t(FileTimeToUnix(e.LastAccessTime));
  return 0;
}

// 0 means that the file could not be queried, and the two outputs are then left untouched.
uint64_t GetFileWriteTime(const UnicodeString& path, uint64_t* creation, uint64_t* lastAccess) {
  platform::FileIdentity id;
  if (!platform::QueryIdentity(path, id)) return 0;
  if (creation) *creation = FT(id.CreationTime);
  if (lastAccess) *lastAccess = FT(id.LastAccessTime);
  return FT(id.LastWriteTime);
}

uint64_t GetFileTimesByHandle(const UnicodeString& path, uint64_t* creation, uint64_t* lastAccess) {
  return GetFileWriteTime(path, creation, lastAccess);
}

// The local variant encodes the wall clock as if it were UTC. Two hours ahead of UTC it is larger
// by 72,000,000,000 units, so it must not be compared with a UTC value.
uint64_t NowFileTime(bool utc) {
  SYSTEMTIME st;
  if (utc) platform::GetSystemTime(st);
  else platform::GetLocalTime(st);
  FILETIME ft;
  platform::SystemTimeToFileTime(st, ft);
  return FT(ft);
}

// File times count units of 100 nanoseconds: 3 seconds are 30,000,000 units.
uint64_t SecondsToFileTimeUnits(uint64_t seconds) { return seconds * 10000000ull; }

// A date that cannot be converted gives 0.
uint64_t SystemTimeToFileTime64(const SYSTEMTIME& st) {
  FILETIME ft;
  if (!platform::SystemTimeToFileTime(st, ft)) return 0;
  return FT(ft);
}

// ---------------------------------------------------------------------------------------------
// Walks

namespace {

// Adds up the files first and enters the sub-folders afterwards, so one folder per level is open
// at a time. Files of 100 and 50 bytes beside a sub-folder holding 30 give 180, or 150 without
// recursion. A sub-folder that cannot be opened adds nothing.
int64_t DirSizeOf(Folder& folder, bool recursive) {
  int64_t total = 0;
  UnicodeString name;
  FileEntryInfo e;
  std::vector<UnicodeString> subs;
  while (folder.Next(name, e)) {
    if (e.Attributes & platform::FILE_ATTRIBUTE_DIRECTORY) {
      if (recursive && IsRealFolder(e)) subs.push_back(name);
      continue;
    }
    total += int64_t(e.Size);
  }
  for (const auto& s : subs) {
    Folder sub;
    if (sub.OpenChild(folder, s) == 0) total += DirSizeOf(sub, recursive);
  }
  return total;
}

void FindFilesIn(Folder& folder, const UnicodeString& path, std::vector<UnicodeString>* files,
                 std::vector<UnicodeString>* folders, int32_t depth, const TDosWidecards& mask) {
  UnicodeString name;
  bool isFolder = false;
  std::vector<UnicodeString> subs;
  while (folder.NextKind(name, isFolder)) {
    // The mask decides about folders as well: a folder whose name does not match is neither listed
    // nor entered.
    if (!mask.IsMatchAll() && !mask.Match(name)) continue;
    if (isFolder) {
      if (folders) folders->push_back(Child(path, name));
      // Depth 0 stops at this folder and 1 goes one level down. A negative depth only moves
      // further from 0, so it sets no limit.
      if (depth != 0) subs.push_back(name);
    } else if (files) {
      files->push_back(Child(path, name));
    }
  }
  // Below the first level everything matches: the caller's mask selects among the direct entries
  // of the start folder only.
  const TDosWidecards all = TDosWidecards::CreateMatchAll();
  for (const auto& s : subs) {
    Folder sub;
    if (sub.OpenChild(folder, s) == 0) FindFilesIn(sub, Child(path, s), files, folders, depth - 1, all);
  }
}

}  // namespace

// A folder that cannot be opened gives 0, the same as an empty one.
int64_t DirSize(const UnicodeString& folder, bool recursive) {
  Folder f;
  if (f.Open(folder) != 0) return 0;
  return DirSizeOf(f, recursive);
}

// Results are appended to the lists; a null list leaves that kind out, but sub-folders are still
// walked when folders is null.
void FindFilesRecursive(const UnicodeString& folder, std::vector<UnicodeString>* files,
                        std::vector<UnicodeString>* folders, int32_t depth, const UnicodeString& mask) {
  Folder f;
  if (f.Open(folder) != 0) return;
  const TDosWidecards m(mask, u"");
  FindFilesIn(f, folder, files, folders, depth, m);
}

// The position is 1-based, and the characters before it are replaced by text. With position 7 and
// text "X:", "/data/a.txt" loses its first 6 characters and becomes "X:a.txt". An entry shorter
// than that becomes text alone.
void StripListPrefix(std::vector<UnicodeString>& list, int32_t position, const UnicodeString& text) {
  const size_t from = position > 0 ? size_t(position - 1) : 0;
  for (auto& s : list) s = text + (from < s.size() ? s.substr(from) : UnicodeString());
}

// Entries must be paths on entry and are no longer usable as paths afterwards. With the separator
// "|" a file of 120 bytes ends in "|120", one that cannot be queried in "|Error=" and the code.
void AppendFileSizes(std::vector<UnicodeString>& list, const UnicodeString& separator) {
  for (auto& s : list) {
    FileEntryInfo e;
    if (platform::QueryEntry(s, e)) s += separator + IntToStr(int64_t(e.Size));
    else s += separator + u"Error=" + IntToStr(int64_t(platform::GetLastError()));
  }
}

bool IsReparsePoint(const UnicodeString& path) {
  if (path == u"/") return false;  // the root of every path is no reparse point
  FileEntryInfo e;
  return platform::QueryEntry(path, e) && (e.Attributes & platform::FILE_ATTRIBUTE_REPARSE_POINT);
}

// Tests the path itself and then each parent. The loop relies on PathUpLevels reaching an empty
// path in the end.
bool IsUnderReparsePoint(const UnicodeString& path) {
  UnicodeString p = path;
  while (!p.empty()) {
    if (IsReparsePoint(p)) return true;
    p = PathUpLevels(p, 1);
  }
  return false;
}

// Any failure to open counts as missing, so true does not prove that the folder is gone.
bool DirMissingOrEmpty(const UnicodeString& folder) {
  Folder f;
  if (f.Open(folder) != 0) return true;
  UnicodeString name;
  FileEntryInfo e;
  return !f.Next(name, e);
}

// Returns the 0-based offset of the first match, or -1. The file must exist even for an empty
// pattern, which is then found at 0.
int32_t FindBytesInFile(const UnicodeString& path, const AnsiString& pattern) {
  FileEntryInfo e;
  if (!platform::QueryEntry(path, e)) return -1;
  if (pattern.empty()) return 0;
  // Besides saving the search, this keeps an empty file from being mapped, because the pattern has
  // at least one byte here.
  if (pattern.size() > e.Size) return -1;
  TMemoryMappedFile mmf;
  mmf.Open(path, platform::FileAccess::Read, platform::FileShare::Read, platform::FileDisposition::OpenExisting,
           platform::PageProtection::ReadOnly, platform::ViewAccess::Read, 0, 0);
  const TMappedRange r = mmf.Map(0, 0);
  const uint8_t* begin = r.Data;
  const uint8_t* end = r.Data + r.Length;
  const auto* p = reinterpret_cast<const uint8_t*>(pattern.data());
  const uint8_t* at = std::search(begin, end, p, p + pattern.size());
  if (at == end) return -1;
  return int32_t(at - begin);
}

// ---------------------------------------------------------------------------------------------
// Deletions

namespace {

// A failure does not stop the remaining names. Each one is logged, and the first one's code,
// turned into an HRESULT, is the result.
int32_t TrashNames(Folder& folder, const std::vector<UnicodeString>& names) {
  int32_t result = 0;
  for (const auto& n : names) {
    const uint32_t e = folder.TrashChild(n);
    if (e) {
      LogIfPresent(LIBGEN, u"ShellDeleteFiles", u"Move to trash failed!", LOG_ERROR, Child(folder.Path(), n), int32_t(e));
      if (result == 0) result = HResultFromWin32(e);
    }
  }
  return result;
}

// Deletes the contents of an open folder; the folder itself stays.
int32_t DeleteContents(Folder& f, bool toTrash) {
  std::vector<UnicodeString> files;
  UnicodeString name;
  FileEntryInfo e;
  uint32_t status = 0;
  std::vector<UnicodeString> subs;
  // Links and, without the trash, files go during this pass, while sub-folders wait until it is
  // over. The first error ends the whole deletion, and what was removed before it stays removed.
  while (f.Next(name, e)) {
    if (IsRealFolder(e)) {
      subs.push_back(name);
    } else if (IsReparseFolder(e)) {
      // A link is removed without entering it; a mount point refuses (ERROR_BUSY).
      status = f.RemoveChildFolder(name);
      if (status) return int32_t(status);
    } else if (toTrash) {
      files.push_back(name);
    } else {
      status = f.RemoveChildFile(name);
      if (status) return int32_t(status);
    }
  }
  for (const auto& s : subs) {
    Folder sub;
    status = sub.OpenChild(f, s);
    if (status == platform::ERROR_CANT_RESOLVE_FILENAME) {  // became a link meanwhile
      // A link is removed from the parent like a file, so its target is not entered.
      status = f.RemoveChildFile(s);
      if (status) return int32_t(status);
      continue;
    }
    if (status) return int32_t(status);
    const int32_t r = DeleteContents(sub, toTrash);
    if (r) return r;
    // The handle on the emptied sub-folder is given up before the parent removes it.
    sub.Close();
    status = f.RemoveChildFolder(s);
    if (status) return int32_t(status);
  }
  // The files of this level go to the trash last, after its sub-folders are gone. An error in a
  // sub-folder therefore leaves them in place. Only files are trashed; the folders themselves are
  // removed for good.
  if (!files.empty()) return TrashNames(f, files);
  return 0;
}

}  // namespace

// Empties the folder through DeleteContents, closes it and removes it. The result is 0, an error
// code, or an HRESULT when moving to the trash failed, so callers should test for 0 only.
int32_t DeleteDirTree(const UnicodeString& folder, bool toTrash) {
  FileEntryInfo self;
  if (!platform::QueryEntry(folder, self)) return int32_t(platform::ERROR_PATH_NOT_FOUND);
  if (self.IsLink) return int32_t(platform::RemoveFolder(folder));  // the link only
  Folder f;
  const uint32_t open = f.Open(folder, false);
  // The folder existed a moment ago; if it has vanished since, the goal is reached and that counts
  // as success. A folder missing from the start is reported as ERROR_PATH_NOT_FOUND instead.
  if (open) return open == platform::ERROR_FILE_NOT_FOUND ? 0 : int32_t(open);
  const int32_t r = DeleteContents(f, toTrash);
  f.Close();
  if (r) return r;
  return int32_t(RemoveDirLong(folder));
}

uint32_t RemoveDirLong(const UnicodeString& folder) { return platform::RemoveFolder(folder); }

uint32_t DeleteFileLong(const UnicodeString& file) { return platform::RemoveFile(file); }

// Without takeAll, read-only and missing paths are dropped silently and do not affect the result.
// The others are all tried, and the first failure is returned as an HRESULT.
int32_t ShellDeleteFiles(const std::vector<UnicodeString>& paths, bool takeAll, bool allowUndo, uint16_t /*flags*/) {
  std::vector<UnicodeString> work;
  for (const auto& p : paths) {
    if (takeAll) {
      work.push_back(p);
      continue;
    }
    const uint32_t a = platform::GetFileAttributesOf(p);
    if (a != platform::INVALID_FILE_ATTRIBUTES && !(a & platform::FILE_ATTRIBUTE_READONLY)) work.push_back(p);
  }
  int32_t result = 0;
  for (const auto& p : work) {
    uint32_t e;
    if (allowUndo) {
      e = platform::TrashPath(p);
    } else {
      FileEntryInfo info;
      e = platform::QueryEntry(p, info) ? (info.IsFolder ? platform::RemoveTree(p) : platform::RemoveFile(p))
                                        : platform::GetLastError();
    }
    if (e) {
      LogIfPresent(LIBGEN, u"ShellDeleteFiles", allowUndo ? u"Move to trash failed!" : u"File deletion failed!",
                   LOG_ERROR, p, int32_t(e));
      if (result == 0) result = HResultFromWin32(e);
    }
  }
  return result;
}

namespace {

// A folder that cannot be opened counts as not empty, so DeleteEmptyIn does not take it for
// removable.
bool FolderIsEmpty(Folder& parent, const UnicodeString& name) {
  Folder f;
  if (f.OpenChild(parent, name) != 0) return false;
  UnicodeString n;
  FileEntryInfo e;
  return !f.Next(n, e);
}

// Works from the bottom up and returns the number of folders removed. For a/b/c with nothing else
// inside, c goes first, which empties b and then a, giving 3. An error gives -1 without the count,
// although folders already removed stay removed.
int32_t DeleteEmptyIn(Folder& f, bool force) {
  int32_t count = 0;
  UnicodeString name;
  FileEntryInfo e;
  std::vector<UnicodeString> subs;
  while (f.Next(name, e)) {
    if (IsRealFolder(e)) subs.push_back(name);  // links and mount points are not entered
  }
  for (const auto& s : subs) {
    const UnicodeString path = Child(f.Path(), s);
    if (!force && IsSystemFolder(path)) continue;
    if (FolderIsEmpty(f, s)) {
      if (f.RemoveChildFolder(s) != 0) return -1;
      ++count;
      continue;
    }
    Folder sub;
    if (sub.OpenChild(f, s) != 0) return -1;
    const int32_t n = DeleteEmptyIn(sub, force);
    sub.Close();
    if (n < 0) return -1;
    // Only a removal further down can have emptied this folder, so it is checked again just in
    // that case.
    if (n > 0) {
      count += n;
      if (FolderIsEmpty(f, s)) {
        if (f.RemoveChildFolder(s) != 0) return -1;
        ++count;
      }
    }
  }
  return count;
}

}  // namespace

// The start folder itself stays even when it ends up empty; -1 tells that it could not be opened
// or that a removal failed.
int32_t DeleteEmptyDirs(const UnicodeString& folder, bool force) {
  Folder f;
  if (f.Open(folder) != 0) return -1;
  return DeleteEmptyIn(f, force);
}

// With 3 retries and a delay of 100 there are 4 attempts, and each of the last three is preceded
// by a wait of 3 * 100 = 300 ms, 900 ms in all. With retries below 1 there is a single attempt and
// no wait. The error of the last attempt is returned.
uint32_t DeleteFileRetry(const UnicodeString& path, int32_t retries, uint32_t delayMs) {
  const int32_t attempts = retries < 1 ? 1 : retries + 1;
  uint32_t e = 0;
  for (int32_t i = 0; i < attempts; ++i) {
    if (i) platform::Sleep(uint32_t(retries) * delayMs);
    e = platform::RemoveFile(path);
    if (e == 0) return 0;
  }
  return e;
}

// Attempts and waits are counted as in DeleteFileRetry.
uint32_t RemoveDirRetry(const UnicodeString& path, int32_t retries, uint32_t delayMs) {
  const int32_t attempts = retries < 1 ? 1 : retries + 1;
  uint32_t e = 0;
  for (int32_t i = 0; i < attempts; ++i) {
    if (i) platform::Sleep(uint32_t(retries) * delayMs);
    e = platform::RemoveFolder(path);
    if (e == 0) return 0;
  }
  return e;
}

namespace {

constexpr int64_t kNoSizeLimit = 9223372036854775807LL;

// Size is switched off by kNoSizeLimit and Time by 0. Time is compared with the last write time,
// so it must be in UTC file time units.
struct sPurgeLimits {
  int64_t Size, Time;
  bool Smaller, Older, Recursive;
};

// Deletes the files of `f` that pass the limits; the paths whose deletion failed go to `failures`
// in the order met. Its sub-folders are walked too, or, with `subs`, only named there.
bool DeleteFilesIn(Folder& f, const sPurgeLimits& l, std::vector<UnicodeString>& failures,
                   std::vector<UnicodeString>* subs = nullptr) {
  bool failed = false;
  UnicodeString name;
  FileEntryInfo e;
  std::vector<UnicodeString> own;
  std::vector<UnicodeString>& found = subs ? *subs : own;
  while (f.Next(name, e)) {
    if (e.Attributes & platform::FILE_ATTRIBUTE_DIRECTORY) {
      if (l.Recursive && IsRealFolder(e)) found.push_back(name);
      continue;
    }
    const int64_t size = int64_t(e.Size);
    const int64_t time = int64_t(FT(e.LastWriteTime));
    // Both comparisons are strict: with Size 1000 and Smaller off, a file of 1001 bytes goes and
    // one of 1000 stays. A file needs to pass only one of the two limits, and with both switched
    // off nothing is deleted.
    const bool bySize = l.Size != kNoSizeLimit && (l.Smaller ? size < l.Size : size > l.Size);
    const bool byAge = l.Time != 0 && (l.Older ? time < l.Time : time > l.Time);
    if (!bySize && !byAge) continue;
    if (f.RemoveChildFile(name) != 0) {
      failures.push_back(Child(f.Path(), name));
      failed = true;
    }
  }
  if (subs) return failed;
  for (const auto& s : own) {
    Folder sub;
    if (sub.OpenChild(f, s) != 0 || DeleteFilesIn(sub, l, failures)) failed = true;
  }
  return failed;
}

}  // namespace

// Returns true when something failed. The files directly in the folder are handled here on the
// calling thread; its sub-folders are named in subs and then shared out among threads.
bool DeleteFilesFromDir(const UnicodeString& folder, int64_t sizeLimit, int64_t timeLimit, bool smaller, bool older,
                        bool recursive) {
  Folder f;
  if (f.Open(folder) != 0) return true;
  const sPurgeLimits l{sizeLimit, timeLimit, smaller, older, recursive};
  std::vector<UnicodeString> failures, subs;
  bool failed = DeleteFilesIn(f, l, failures, &subs);
  // The sub-folders (a cache folder holds hundreds) on a few threads, each failure logged as a
  // walk one by one would have met it.
  std::vector<std::vector<UnicodeString>> subFailures(subs.size());
  // One char per sub-folder rather than a vector of bool, whose neighbouring elements share a
  // byte: threads writing different elements would then race.
  std::vector<char> subFailed(subs.size(), 0);
  std::atomic<size_t> next{0};
  auto work = [&] {
    // The atomic counter hands each index to exactly one thread, so every slot of subFailures and
    // subFailed has a single writer and needs no lock.
    for (size_t k = next.fetch_add(1); k < subs.size(); k = next.fetch_add(1)) {
      Folder sub;
      subFailed[k] = sub.OpenChild(f, subs[k]) != 0 || DeleteFilesIn(sub, l, subFailures[k]);
    }
  };
  constexpr size_t kPerThread = 32;
  // At most 8 threads, no more than the processor offers (which may report 0, hence the max) and
  // one per 32 sub-folders begun: 100 of them allow (100 + 31) / 32 = 4.
  const size_t threads = std::min<size_t>({8, std::max(1u, std::thread::hardware_concurrency()),
                                           (subs.size() + kPerThread - 1) / kPerThread});
  std::vector<std::thread> helpers;
  try {
    // Counting starts at 1 because the calling thread takes its share too.
    for (size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
  } catch (const std::system_error&) {
    // fewer helpers: the others' share is walked here
  }
  work();
  // The helpers use f and the local vectors by reference, so they must have ended before the
  // results are read and the function returns.
  for (std::thread& h : helpers) h.join();
  for (size_t k = 0; k < subs.size(); ++k) {
    failed = failed || subFailed[k];
    failures.insert(failures.end(), subFailures[k].begin(), subFailures[k].end());
  }
  for (const UnicodeString& path : failures)
    LogIfPresent(LIBGEN, u"DeleteFilesFromDir", u"File deletion failed!", LOG_VERBOSE, path, -1);
  return failed;
}

bool DeleteDirContent(const UnicodeString& folder, bool subFolders, bool files) {
  return DeleteDirContentKeeping(folder, subFolders, files, {});
}

// Returns true when something failed, but carries on with the other entries. The name in keep is
// compared exactly and protects an entry directly in this folder only, not one of the same name
// deeper down.
bool DeleteDirContentKeeping(const UnicodeString& folder, bool subFolders, bool files, const UnicodeString& keep) {
  Folder f;
  if (f.Open(folder) != 0) return true;
  bool failed = false;
  UnicodeString name;
  FileEntryInfo e;
  std::vector<UnicodeString> subs, plain;
  // The names are collected before anything is deleted, so the deletions do not disturb the walk.
  while (f.Next(name, e)) {
    if (!keep.empty() && name == keep) continue;
    if (e.Attributes & platform::FILE_ATTRIBUTE_DIRECTORY) subs.push_back(name);
    else plain.push_back(name);
  }
  if (subFolders) {
    for (const auto& s : subs) {
      // A link to a folder is listed among subs as well; DeleteDirTree then removes just the link.
      if (DeleteDirTree(Child(f.Path(), s), false) != 0) {
        LogIfPresent(LIBGEN, u"DeleteDirContent", u"File deletion failed!", LOG_VERBOSE, Child(f.Path(), s), -1);
        failed = true;
      }
    }
  }
  if (files) {
    for (const auto& p : plain) {
      if (f.RemoveChildFile(p) != 0) {
        LogIfPresent(LIBGEN, u"DeleteDirContent", u"File deletion failed!", LOG_VERBOSE, Child(f.Path(), p), -1);
        failed = true;
      }
    }
  }
  return failed;
}

// ---------------------------------------------------------------------------------------------
// Shell operations, names, copies

TCollisionQuestion SetCollisionQuestion(TCollisionQuestion question) {
  std::lock_guard<std::mutex> lock(g_questionLock);
  // The former question is handed back so that the caller can put it in place again.
  TCollisionQuestion old = std::move(g_question);
  g_question = std::move(question);
  return old;
}

namespace {

// One item of a shell operation: 0, or the code that failed it. `cancelled` is set when the
// question cancelled the whole operation.
uint32_t ShellItem(int32_t operation, const UnicodeString& source, UnicodeString destination, uint16_t flags,
                   bool& cancelled) {
  FileEntryInfo src;
  if (!platform::QueryEntry(source, src)) return platform::GetLastError();
  // The operations, as carried out below, are 0 move, 1 copy, 2 delete and 3 rename. A deletion is
  // finished here and does not look at the destination.
  if (operation == 2) {
    if (flags & FOF_ALLOWUNDO) {
      if (src.IsFolder) {
        const int32_t r = DeleteDirTree(source, true);
        // The result may be an HRESULT; its low 16 bits hold the plain error code, as 0x80070005
        // holds 5.
        return r == 0 ? 0 : (uint32_t(r) & 0xFFFF);
      }
      return platform::TrashPath(source);
    }
    return src.IsFolder ? platform::RemoveTree(source) : platform::RemoveFile(source);
  }
  bool replace = false;
  if (platform::EntryExists(destination)) {
    // A free name is chosen without asking, so this flag goes before the question.
    if (flags & FOF_RENAMEONCOLLISION) {
      destination = UniqueFileName(destination, true);
    } else {
      const int answer = AskCollision(source, destination);
      // Answer 2 cancels the whole operation, 1 replaces, and anything else fails this item only.
      if (answer == 2) {
        cancelled = true;
        return platform::ERROR_CANCELLED;
      }
      if (answer != 1) return platform::ERROR_ALREADY_EXISTS;
      replace = true;
    }
  }
  const UnicodeString parent = ParentPath(destination);
  if (!parent.empty() && !platform::PathIsFolder(parent)) {
    const uint32_t e = platform::ForceFolders(parent);
    if (e) return e;
  }
  switch (operation) {
    case 0:
    case 3:
      if (replace) {
        // An asked-for replacement of a file by a file: the complete source is renamed over it,
        // or across file systems copied aside, verified and renamed over it.
        FileEntryInfo dst;
        if (!platform::QueryEntry(destination, dst) || dst.IsFolder || src.IsFolder) return platform::ERROR_ALREADY_EXISTS;
        const uint32_t r = platform::RenameReplace(source, destination);
        // A rename cannot cross file systems. A move then goes on with a copy, while a rename
        // reports the error.
        if (r != platform::ERROR_NOT_SAME_DEVICE || operation == 3) return r;
        const uint32_t c = platform::CopyFileSafe(source, destination, true, true);
        if (c) return c;
        // The source goes only after the copy has succeeded; if its removal fails, both files
        // exist and the error is returned.
        return platform::RemoveFile(source);
      }
      return operation == 0 ? platform::MoveNoReplace(source, destination) : platform::RenameNoReplace(source, destination);
    case 1:
      if (src.IsFolder) {
        if (replace) return platform::ERROR_ALREADY_EXISTS;
        return platform::CopyTreeNoReplace(source, destination);
      }
      return platform::CopyFileSafe(source, destination, replace);
    default:
      return platform::ERROR_INVALID_PARAMETER;
  }
}

}  // namespace

// Builds the list of items first and then runs them in order. Returns 0 also when nothing was left
// to do, 1 for an unknown operation or when at least one item failed, and ERROR_CANCELLED after a
// cancel.
int32_t ShellFileOperation(int32_t operation, const std::vector<UnicodeString>& sources,
                           const std::vector<UnicodeString>& destinations, bool includeReadOnly, uint16_t flags) {
  if (operation < 0 || operation > 3) return 1;
  std::vector<std::pair<UnicodeString, UnicodeString>> items;
  for (size_t i = 0; i < sources.size(); ++i) {
    UnicodeString dst = i < destinations.size() ? destinations[i] : UnicodeString();
    if (operation != 2 && dst.empty()) continue;
    // The read-only filter concerns moves only. Read-only or missing sources are skipped without a
    // log entry or a failure.
    if (!includeReadOnly && operation == 0) {
      const uint32_t a = platform::GetFileAttributesOf(sources[i]);
      if (a == platform::INVALID_FILE_ATTRIBUTES || (a & platform::FILE_ATTRIBUTE_READONLY)) continue;
    }
    // An existing folder as destination means "into it": moving "/a/x.txt" to the folder "/b"
    // gives "/b/x.txt". With FOF_MULTIDESTFILES, and for a rename, the destination is taken as the
    // full new path.
    if (operation != 2 && operation != 3 && !(flags & FOF_MULTIDESTFILES) && platform::PathIsFolder(dst))
      dst = Child(dst, LeafName(sources[i]));
    items.emplace_back(sources[i], dst);
  }
  if (items.empty()) return 0;
  bool failed = false, cancelled = false;
  for (const auto& [src, dst] : items) {
    const uint32_t e = ShellItem(operation, src, dst, flags, cancelled);
    // Items already done are not undone, and the rest are not started.
    if (cancelled) return int32_t(platform::ERROR_CANCELLED);
    if (e) {
      LogIfPresent(LIBGEN, u"ShellFileOperation", u"File operation failed!", LOG_ERROR, src + u" => " + dst, int32_t(e));
      failed = true;
    }
  }
  return failed ? 1 : 0;
}

// Tries numbers from 2 upwards: "/a/x.txt" gives "/a/x (2).txt", and if that exists "/a/x
// (3).txt". The path itself is not tested. The name is not reserved, so another program may take
// it before the caller does.
UnicodeString UniqueFileName(const UnicodeString& path, bool fullPath) {
  const UnicodeString ext = ExtractFileExt(path);
  const UnicodeString base = path.substr(0, path.size() - ext.size());
  for (int64_t n = 2;; ++n) {
    const UnicodeString candidate = base + u" (" + IntToStr(n) + u")" + ext;
    if (!platform::EntryExists(candidate)) return fullPath ? candidate : LeafName(candidate);
  }
}

UnicodeString UniqueFileNameIfExists(const UnicodeString& path, bool fullPath) {
  if (platform::EntryExists(path)) return UniqueFileName(path, fullPath);
  return fullPath ? path : LeafName(path);
}

uint32_t ForceDirs(const UnicodeString& folder) { return platform::ForceFolders(folder); }

uint32_t CopyFileForceDir(const UnicodeString& source, const UnicodeString& destination, bool failIfExists) {
  uint32_t e = platform::CopyFileSafe(source, destination, !failIfExists);
  // The folder is created only after the copy has failed for a missing path and the source proves
  // to be a file. A missing source thus leaves no new folder behind.
  if (e == platform::ERROR_PATH_NOT_FOUND && platform::PathIsFile(source)) {
    if (ForceDirs(ParentPath(destination)) == 0) e = platform::CopyFileSafe(source, destination, !failIfExists);
  }
  return e;
}

uint32_t CopyFileRaw(const UnicodeString& source, const UnicodeString& destination) {
  return platform::CopyFileRawNew(source, destination, 409600, 0666);
}

// ---------------------------------------------------------------------------------------------
// Links

uint32_t CanCreateSymbolicLink(const UnicodeString& folder, uint32_t /*flags*/) {
  // One generator per thread, so concurrent calls need no lock.
  thread_local std::mt19937 rng{std::random_device{}()};
  const UnicodeString link = Child(folder, u"Zezer_ZKW_SymbolicLink_" + IntToStr(int64_t(rng() & 0x7FFFFFFF)));
  // Permission is found out by creating a real link, with the running program as a target. The
  // random number makes a clash with an existing name unlikely; such a clash would be reported as
  // an error.
  const uint32_t e = platform::CreateSymbolicLinkAt(link, platform::ExecutablePath());
  if (e) return e;
  platform::RemoveFile(link);
  return 0;
}

uint32_t CreateSymbolicLink(const UnicodeString& link, const UnicodeString& target, uint32_t /*flags*/) {
  return platform::CreateSymbolicLinkAt(link, target);
}

uint32_t CreateHardLink(const UnicodeString& link, const UnicodeString& existing) {
  return platform::CreateHardLinkAt(link, existing);
}

// Returns true on failure. For "/d/Tool.exe" the link file is "/d/Tool.desktop" with
// replaceExtension and "/d/Tool.exe.desktop" without it.
bool CreateShortCut(const UnicodeString& linkPath, const UnicodeString& target, bool replaceExtension) {
  const UnicodeString base = replaceExtension ? linkPath.substr(0, linkPath.size() - ExtractFileExt(linkPath).size())
                                              : linkPath;
  const uint32_t e = platform::CreateDesktopLink(base + u".desktop", LeafName(target), target);
  if (e) {
    LogIfPresent(LIBGEN, u"CreateShortCut", u"CreateShortCut failed!", LOG_ERROR, u"", int32_t(e));
    return true;
  }
  return false;
}
