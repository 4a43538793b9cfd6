// Files and folders by path, with the safety rules every file operation of the program keeps:
//  - nothing is replaced unless the caller asked for it, and then only by a complete file;
//  - a failure leaves the source as it was and no partial or temporary file behind;
//  - walks never follow a link or enter a mount point, even one swapped in mid-walk.
// Results are Windows error codes (0 for success); the last error is set on failure.
// All functions may run on any thread and keep no state between calls.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include <string_view>
#include "platform/text.h"
#include "platform/time.h"

namespace platform {

// Windows file attributes, as lstat describes an entry.
enum : uint32_t {
  FILE_ATTRIBUTE_READONLY = 0x1,
  FILE_ATTRIBUTE_HIDDEN = 0x2,
  FILE_ATTRIBUTE_SYSTEM = 0x4,
  FILE_ATTRIBUTE_DIRECTORY = 0x10,
  FILE_ATTRIBUTE_ARCHIVE = 0x20,
  FILE_ATTRIBUTE_NORMAL = 0x80,
  FILE_ATTRIBUTE_TEMPORARY = 0x100,
  FILE_ATTRIBUTE_REPARSE_POINT = 0x400,
  INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF,
};

// What an entry is, from lstat (links not followed).
struct FileEntryInfo {
  uint32_t Attributes = 0;
  FILETIME CreationTime;  // birth time where the file system keeps one, else the change time
  FILETIME LastAccessTime;
  FILETIME LastWriteTime;
  uint64_t Size = 0;       // 0 for folders, links and mount points
  bool IsFolder = false;   // a real folder (not a link, not a mount point)
  bool IsLink = false;     // a symbolic link
  bool IsMountPoint = false;
  bool IsRegular = false;  // a regular file
  // The entry's own file (links not followed): device and file number, link count.
  uint64_t Device = 0;
  uint64_t Index = 0;
  uint32_t Links = 0;
};

// The entry itself: a link or a mount point carries REPARSE_POINT (a link to a folder also
// DIRECTORY). False with the last error when it cannot be read.
bool QueryEntry(const UnicodeString& path, FileEntryInfo& info);
// The file a path names, links followed (handle information): device, file number, links.
struct FileIdentity {
  uint64_t Device = 0;
  uint64_t Index = 0;
  uint32_t Links = 0;
  uint32_t Attributes = 0;
  uint64_t Size = 0;
  FILETIME CreationTime, LastAccessTime, LastWriteTime;
};
// Opened O_PATH, so nothing blocks and nothing is read. False with the last error.
bool QueryIdentity(const UnicodeString& path, FileIdentity& id);
// The attributes of QueryEntry, INVALID_FILE_ATTRIBUTES when the entry cannot be read.
uint32_t GetFileAttributesOf(const UnicodeString& path);
// Sets access and write times (an absent one is kept). A creation time cannot be set and is
// ignored. Links are followed.
uint32_t SetFileTimesOf(const UnicodeString& path, const FILETIME* access, const FILETIME* write);

// Creates a folder and its missing parents; 0 when it exists afterwards.
uint32_t ForceFolders(const UnicodeString& path);
// Walks `relative` ("a/b/c") below the existing folder `base`, one name at a time, never
// through a link: 0 when every part is a real folder afterwards (missing ones made 0700 when
// `create`). ERROR_PATH_NOT_FOUND for a missing part (not created), ERROR_CANT_RESOLVE_FILENAME
// for a part that is a link or no folder, ERROR_INVALID_NAME for an empty, "." or ".." part.
uint32_t FoldersBelow(const UnicodeString& base, const UnicodeString& relative, bool create);
bool PathIsFile(const UnicodeString& path);    // a regular file, links followed
bool PathIsFolder(const UnicodeString& path);  // a folder, links followed
// True when anything (file, folder, device) exists at the path; a dangling link does not count.
bool PathExists(const UnicodeString& path);
// True for any entry, a dangling link too.
bool EntryExists(const UnicodeString& path);
// Size in bytes of what the path names, -1 when it cannot be read.
int64_t PathSize(const UnicodeString& path);
// Leaves read and write access to the owner alone (mode 0600).
uint32_t SetOwnerOnlyAccess(const UnicodeString& path);

// Copies the file `from` over `to` durably: into "<to>.part" beside the target (mode 0600), the
// copy synced, renamed over the target, then the folder synced. After a crash or power loss the
// target holds its old bytes or the new ones, never a mix or an empty file. On failure the
// temporary file is removed and the target is left as it was.
uint32_t CopyFileOver(const UnicodeString& from, const UnicodeString& to);
// True when both files can be read and hold the same bytes (one file named twice included);
// false on any difference or failure. Stops at the first difference.
bool SameFileBytes(const UnicodeString& a, const UnicodeString& b);
// Puts a finished temporary file in place of `to` durably: the file synced, renamed over the
// target, the folder synced. On failure before the rename the temporary file is removed and
// the target is left as it was.
uint32_t ReplaceFileDurably(const UnicodeString& temp, const UnicodeString& to);
// Deletes a file or a link (never what it points to); 0 on success.
uint32_t RemoveFile(const UnicodeString& path);
// Removes an empty folder or a link to one (the link only). A mount point gives ERROR_BUSY.
uint32_t RemoveFolder(const UnicodeString& path);

// An open folder, entered without following a link. Entries come in the system's order,
// without "." and "..". One object belongs to one thread at a time.
// Threads: one at a time per object.
class Folder {
 public:
  Folder() = default;
  ~Folder();
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  Folder(Folder&& other) noexcept;
  Folder& operator=(Folder&& other) noexcept;

  // 0, or ERROR_PATH_NOT_FOUND for a missing path or one that is not a folder. With
  // `followLink` a link given as the path itself is followed (its target is listed).
  uint32_t Open(const UnicodeString& path, bool followLink = true);
  // A sub-folder of this one by name. A link (also one swapped in after listing) gives
  // ERROR_CANT_RESOLVE_FILENAME and a mount point ERROR_BUSY: neither is entered.
  uint32_t OpenChild(const Folder& parent, const UnicodeString& name);
  bool IsOpen() const { return fd_ >= 0; }
  void Close();
  const UnicodeString& Path() const { return path_; }

  // The next entry; false at the end (last error ERROR_NO_MORE_FILES-like 18) or when an entry
  // cannot be read (its code in the last error).
  bool Next(UnicodeString& name, FileEntryInfo& info);
  // The next entry's name and whether it is a real folder (not a link, not a mount point),
  // without reading what the other entries are.
  bool NextKind(UnicodeString& name, bool& isFolder);
  // Starts the listing again.
  void Rewind();

  // Removes a file or a link by name.
  uint32_t RemoveChildFile(const UnicodeString& name);
  // Removes an empty sub-folder (or a link to one) by name; a mount point gives ERROR_BUSY.
  uint32_t RemoveChildFolder(const UnicodeString& name);
  // Sends a file or a link of this folder to the trash (platform/trash.h).
  uint32_t TrashChild(const UnicodeString& name);

  int NativeHandle() const { return fd_; }

 private:
  int fd_ = -1;
  void* dir_ = nullptr;  // DIR* over a duplicate of fd_
  UnicodeString path_;
  uint64_t mountId_ = 0;
};

// Renames without ever replacing: an existing destination (a file, a folder, a dangling link,
// a hard link of the source) gives ERROR_ALREADY_EXISTS. The source itself under another
// letter case (the same file) is renamed. Another file system gives ERROR_NOT_SAME_DEVICE.
uint32_t RenameNoReplace(const UnicodeString& from, const UnicodeString& to);
// Renames a file over an existing file (the caller asked for the replacement); a folder on
// either side is refused (ERROR_ACCESS_DENIED), another file system gives ERROR_NOT_SAME_DEVICE.
uint32_t RenameReplace(const UnicodeString& from, const UnicodeString& to);
// A move that never replaces: a rename, or across file systems a copy (a folder with its whole
// tree, its files read back) published under the destination name and synced, after which the
// source goes.
uint32_t MoveNoReplace(const UnicodeString& from, const UnicodeString& to);

// Copy of one regular file (links followed for the source). The data goes to a hidden file in
// the destination folder, every read and write checked, with the mode, times and user.*
// attributes of the source; it is synced and published under the destination name only when
// complete and when the source did not change meanwhile (ERROR_SHARING_VIOLATION otherwise).
//  - replace false: an existing destination gives ERROR_FILE_EXISTS;
//  - replace true: the complete copy is renamed over the old file.
// A source that is not a regular file (a FIFO, socket or device) gives ERROR_NOT_SUPPORTED; a
// folder ERROR_ACCESS_DENIED. A name the destination refuses gives ERROR_INVALID_NAME.
// With `verify` the copy is read back from the disk and compared with what was read.
uint32_t CopyFileSafe(const UnicodeString& from, const UnicodeString& to, bool replace, bool verify = false);

// Copies a folder with its tree (links as links) under a hidden name beside `to`, every file
// verified, and publishes it as `to` without replacing. A FIFO, socket or device inside gives
// ERROR_NOT_SUPPORTED, a mount point ERROR_BUSY; on failure nothing of the copy is left.
uint32_t CopyTreeNoReplace(const UnicodeString& from, const UnicodeString& to);

// Copy straight into a new file `to` (never an existing one: ERROR_FILE_EXISTS), through a
// buffer of `bufferSize` bytes, every read and write checked; the new file gets `mode`. On
// failure the partial file is removed. Times and attributes are not copied.
uint32_t CopyFileRawNew(const UnicodeString& from, const UnicodeString& to, uint32_t bufferSize, uint32_t mode);

// Moves every entry of folder `from` into folder `to` (same file system), replacing entries of
// the same name; folders present on both sides are merged. `from` is left empty.
uint32_t MergeFolderInto(const UnicodeString& from, const UnicodeString& to);

// Removes a folder tree for good, walking by descriptors: links are removed, never entered;
// a mount point stops the walk with ERROR_BUSY. 0, or the first failure's code.
uint32_t RemoveTree(const UnicodeString& path);

// Symbolic and hard links, never replacing an entry (ERROR_ALREADY_EXISTS). A file system that
// cannot hold symbolic links gives ERROR_PRIVILEGE_NOT_HELD; a hard link across file systems
// ERROR_NOT_SAME_DEVICE.
uint32_t CreateSymbolicLinkAt(const UnicodeString& link, const UnicodeString& target);
uint32_t CreateHardLinkAt(const UnicodeString& link, const UnicodeString& existing);

// Writes a new file whole: to a hidden file in the same folder, synced, then published without
// replacing (ERROR_ALREADY_EXISTS) and the folder synced. `mode` as for open(2).
uint32_t WriteNewFile(const UnicodeString& path, std::string_view bytes, uint32_t mode = 0644);

// Makes a new folder (0700) in `parent` named `prefix` + six random characters; its path, or ""
// with the last error set.
UnicodeString MakeNewFolder(const UnicodeString& parent, const UnicodeString& prefix);

// Syncs a folder's entries to the disk.
uint32_t SyncFolder(const UnicodeString& path);

// Hidden temporaries of the copies and moves are named ".zk-<process id>-<16 hex digits>.tmp".
// Removes those in `folder` (files, or folders with their trees) whose process no longer
// exists; answers how many went.
int32_t RemoveDeadTemporaries(const UnicodeString& folder);

// The file systems a batch of file operations wrote to, for one syncfs each when the batch is
// done. Threads: one at a time.
class SyncSet {
 public:
  SyncSet() = default;
  ~SyncSet();
  SyncSet(const SyncSet&) = delete;
  SyncSet& operator=(const SyncSet&) = delete;
  // Notes the file system of an open descriptor (a duplicate is kept until Sync).
  void Note(int fd);
  // One syncfs per noted file system, then forgets them: 0 or the first failure's code.
  uint32_t Sync();
  bool Empty() const { return fds_.empty(); }

 private:
  std::vector<std::pair<uint64_t, int>> fds_;  // device, descriptor
};

// Bytes done of the total of one file's copy.
using CopyProgress = std::function<void(uint64_t done, uint64_t total)>;

// Copies and moves of regular files made durable once per batch instead of once per file:
//  - a copy goes into an unnamed file of the destination folder (O_TMPFILE), linked under its
//    name when complete, so an interrupted copy leaves nothing; where the file system has no
//    unnamed files, into a hidden temporary named after the process (RemoveDeadTemporaries);
//  - the data moves by shared extents (FICLONE), copy_file_range, else read and write; the
//    copied length is checked, and the source must keep its size, times and identity
//    (ERROR_SHARING_VIOLATION otherwise); mode, times and user.* attributes are copied;
//  - nothing is replaced: an existing destination gives ERROR_FILE_EXISTS (copy) or
//    ERROR_ALREADY_EXISTS (move);
//  - Commit syncs each destination file system once; only then are the sources of the moves
//    across file systems removed. A move on one file system is a rename, done at once.
// Each copy or waiting move carries the caller's tag; Commit reports each one's outcome.
// Threads: one at a time.
class FileBatch {
 public:
  // `journalFolder`: where a batch of moves across file systems keeps its journal while its
  // copies have their names and its sources are not gone yet; "" for the user's data folder's
  // "moves".
  explicit FileBatch(const UnicodeString& journalFolder = {});
  ~FileBatch();
  FileBatch(const FileBatch&) = delete;
  FileBatch& operator=(const FileBatch&) = delete;

  // Copies a regular file (links followed) to the new path `to`.
  uint32_t Copy(const UnicodeString& from, const UnicodeString& to, size_t tag, const CopyProgress& progress = {});
  // Moves without replacing. `waiting` true: the copy is in place and its source goes at
  // Commit. A folder or a link across file systems moves as MoveNoReplace moves it, at once.
  uint32_t Move(const UnicodeString& from, const UnicodeString& to, size_t tag, bool& waiting,
                const CopyProgress& progress = {});
  // Copies and moves waiting for Commit, and their bytes.
  size_t Waiting() const;
  uint64_t WaitingBytes() const;
  // The file systems written to, also by others (the trash) for the same sync.
  SyncSet& Written();
  // Syncs, then removes the sources of the waiting moves whose source is still the file copied.
  // `done(tag, code)` for every waiting copy and move: 0, or why it failed (its copy is then
  // removed and its source kept). Answers the sync's code.
  uint32_t Commit(const std::function<void(size_t tag, uint32_t code)>& done);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Finishes what moves across file systems left when their process ended inside a batch (the
// journals of ended processes in `journalFolder`, "" as for FileBatch): a source whose copy
// with the same bytes holds the destination name goes once that name is synced; a copy still
// under its hidden name goes and its source stays. Never removes the last copy of a file.
// Answers how many sources went.
int32_t FinishInterruptedMoves(const UnicodeString& journalFolder = {});

// The path with every link and "." or ".." step resolved; "" (last error set) when some part
// does not exist.
UnicodeString RealPath(const UnicodeString& path);
// The process's current folder, "" when it cannot be read.
UnicodeString CurrentFolder();

}  // namespace platform
