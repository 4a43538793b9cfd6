// Files and folders: information and times, walks, deletions (for good or to the trash),
// copies, unique names and links. Every operation runs on the safety layer of platform/fsutil:
// nothing is replaced unless asked, a failure leaves the source as it was, walks never enter a
// link or a mount point. Results are Windows error codes (0 for success) unless said otherwise.
// No state between calls; any thread may call.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>
#include "platform/text.h"
#include "platform/time.h"

using platform::FILETIME;
using platform::SYSTEMTIME;

// Records of the file functions, with the fields of the system records they stand for.
struct WIN32_FILE_ATTRIBUTE_DATA {
  uint32_t dwFileAttributes = 0;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  uint32_t nFileSizeHigh = 0;
  uint32_t nFileSizeLow = 0;
};

struct BY_HANDLE_FILE_INFORMATION {
  uint32_t dwFileAttributes = 0;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  uint32_t dwVolumeSerialNumber = 0;
  uint32_t nFileSizeHigh = 0;
  uint32_t nFileSizeLow = 0;
  uint32_t nNumberOfLinks = 0;
  uint32_t nFileIndexHigh = 0;
  uint32_t nFileIndexLow = 0;
};

struct WIN32_FIND_DATAW {
  uint32_t dwFileAttributes = 0;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  uint32_t nFileSizeHigh = 0;
  uint32_t nFileSizeLow = 0;
  uint32_t dwReserved0 = 0;
  uint32_t dwReserved1 = 0;
  char16_t cFileName[260] = {};
  char16_t cAlternateFileName[14] = {};
};

// Shell operation flags.
enum : uint16_t {
  FOF_MULTIDESTFILES = 0x1,
  FOF_SILENT = 0x4,
  FOF_RENAMEONCOLLISION = 0x8,
  FOF_NOCONFIRMATION = 0x10,
  FOF_ALLOWUNDO = 0x40,
  FOF_FILESONLY = 0x80,
  FOF_NOCONFIRMMKDIR = 0x200,
  FOF_NOERRORUI = 0x400,
};

// Link flags of CreateSymbolicLink.
enum : uint32_t {
  SYMBOLIC_LINK_FLAG_DIRECTORY = 0x1,
  SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE = 0x2,
};

constexpr int32_t HResultFromWin32(uint32_t code) {
  return code == 0 ? 0 : int32_t(0x80070000u | (code & 0xFFFFu));
}

// File information and times. Attributes describe the entry itself (a link or a mount point is
// a reparse point); handle information follows links. A creation time cannot be set.
int64_t GetFileInfo(const UnicodeString& path, WIN32_FILE_ATTRIBUTE_DATA* data = nullptr,
                    BY_HANDLE_FILE_INFORMATION* handleInfo = nullptr, uint64_t* creation = nullptr,
                    uint64_t* lastWrite = nullptr, uint64_t* lastAccess = nullptr, uint32_t* error = nullptr);
void SetFileEntry(WIN32_FIND_DATAW& entry, const WIN32_FILE_ATTRIBUTE_DATA& data, const char16_t* name);
uint64_t FileTimeAsInt64(const FILETIME& ft);
uint32_t SetFileTimes(const UnicodeString& path, const uint64_t* creation, const uint64_t* lastAccess,
                      const uint64_t* lastWrite);
uint32_t GetFileTimesUnix(const UnicodeString& path, int32_t* creation, int32_t* lastWrite, int32_t* lastAccess);
uint64_t GetFileWriteTime(const UnicodeString& path, uint64_t* creation = nullptr, uint64_t* lastAccess = nullptr);
uint64_t GetFileTimesByHandle(const UnicodeString& path, uint64_t* creation = nullptr, uint64_t* lastAccess = nullptr);
uint64_t NowFileTime(bool utc);
uint64_t SecondsToFileTimeUnits(uint64_t seconds);
uint64_t SystemTimeToFileTime64(const SYSTEMTIME& st);

// Walks. Masks follow the DOS wildcard rules, case ignored ("*.*" matches names without a dot).
int64_t DirSize(const UnicodeString& folder, bool recursive);
void FindFilesRecursive(const UnicodeString& folder, std::vector<UnicodeString>* files,
                        std::vector<UnicodeString>* folders, int32_t depth, const UnicodeString& mask);
void StripListPrefix(std::vector<UnicodeString>& list, int32_t position, const UnicodeString& text);
void AppendFileSizes(std::vector<UnicodeString>& list, const UnicodeString& separator);
bool IsReparsePoint(const UnicodeString& path);
bool IsUnderReparsePoint(const UnicodeString& path);
bool DirMissingOrEmpty(const UnicodeString& folder);
int32_t FindBytesInFile(const UnicodeString& path, const AnsiString& pattern);

// Deletions. Links are removed, never entered; a mount point stops a walk with ERROR_BUSY.
int32_t DeleteDirTree(const UnicodeString& folder, bool toTrash);
uint32_t RemoveDirLong(const UnicodeString& folder);
uint32_t DeleteFileLong(const UnicodeString& file);
// With allow-undo the files go to the trash (folders are refused), else they are deleted for good.
// 0, or HResultFromWin32 of the first path that failed; the others stay done, failures logged.
int32_t ShellDeleteFiles(const std::vector<UnicodeString>& paths, bool takeAll, bool allowUndo, uint16_t flags);
int32_t DeleteEmptyDirs(const UnicodeString& folder, bool force);
uint32_t DeleteFileRetry(const UnicodeString& path, int32_t retries, uint32_t delayMs);
uint32_t RemoveDirRetry(const UnicodeString& path, int32_t retries, uint32_t delayMs);
// Deletes the files whose size or age passes the limits; true when the folder cannot be listed
// or a deletion failed. sizeLimit 9223372036854775807 and timeLimit 0 switch their test off.
bool DeleteFilesFromDir(const UnicodeString& folder, int64_t sizeLimit, int64_t timeLimit, bool smaller, bool older,
                        bool recursive);
bool DeleteDirContent(const UnicodeString& folder, bool subFolders, bool files);
// The same, leaving the entry named `keep` (a lock file held open) in place.
bool DeleteDirContentKeeping(const UnicodeString& folder, bool subFolders, bool files, const UnicodeString& keep);

// Shell operations, names and copies.
// The answer to "replace this existing destination?": 0 no, 1 yes, 2 cancel the operation.
using TCollisionQuestion = std::function<int(const UnicodeString& source, const UnicodeString& destination)>;
// Installs the question asked on collisions (an empty one answers "no"); the previous one.
TCollisionQuestion SetCollisionQuestion(TCollisionQuestion question);
// Operation 0 move, 1 copy, 2 delete, 3 rename over pairs of the two lists. 0, 1 when an item
// failed, 1223 when the question cancelled the operation.
int32_t ShellFileOperation(int32_t operation, const std::vector<UnicodeString>& sources,
                           const std::vector<UnicodeString>& destinations, bool includeReadOnly, uint16_t flags);
UnicodeString UniqueFileName(const UnicodeString& path, bool fullPath);
UnicodeString UniqueFileNameIfExists(const UnicodeString& path, bool fullPath);
uint32_t ForceDirs(const UnicodeString& folder);
uint32_t CopyFileForceDir(const UnicodeString& source, const UnicodeString& destination, bool failIfExists);
uint32_t CopyFileRaw(const UnicodeString& source, const UnicodeString& destination);

// Links.
uint32_t CanCreateSymbolicLink(const UnicodeString& folder, uint32_t flags);
uint32_t CreateSymbolicLink(const UnicodeString& link, const UnicodeString& target, uint32_t flags);
uint32_t CreateHardLink(const UnicodeString& link, const UnicodeString& existing);
// Writes a link file (".desktop" in place of ".lnk"); true on failure.
bool CreateShortCut(const UnicodeString& linkPath, const UnicodeString& target, bool replaceExtension);
