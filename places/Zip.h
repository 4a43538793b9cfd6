// Archives read through the external archive tool: listing, finding, extracting and deleting
// one member. Member paths use "/" between their parts.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/text.h"
#include "platform/time.h"

struct TZipEntry {
  platform::FILETIME Time{};   // as printed by the tool, whole seconds, no zone shift; 0 unparsable
  int64_t Size = -1;           // -1 when the tool printed none
  UnicodeString Folder;        // without a trailing "/"; empty at the archive's root
  UnicodeString Name;
  bool Encrypted = false;
  UnicodeString Path() const { return Folder.empty() ? Name : Folder + u"/" + Name; }
};

// Result codes besides the tool's own exit codes.
constexpr int32_t kZipLowSpace = 8;      // the cache drive has too little free space
constexpr int32_t kZipFailed = 257;      // not run, not started, or the outcome test failed
constexpr int32_t kZipTimedOut = 258;
constexpr int32_t kZipAborted = 1223;

// Output modes: 1 reads the tool's output, 2 discards it.
constexpr int32_t kZipModeRead = 1;
constexpr int32_t kZipModeDiscard = 2;

// True when every part of a member path is a usable single name: not empty, ".", "..", no NUL,
// at most 255 UTF-8 bytes. An absolute path has an empty first part.
bool IsSafeMemberPath(const UnicodeString& path);
bool IsSafeName(const UnicodeString& name);

// One archive, used by the thread that made it.
class TZip {
 public:
  explicit TZip(const UnicodeString& archivePath);
  ~TZip();
  TZip(const TZip&) = delete;
  TZip& operator=(const TZip&) = delete;

  // Lists every file member (folders left out). 0, the tool's exit code, or kZipFailed (mode 2,
  // no tool, no listing in its output). Members with an unsafe path are left out, logged.
  int32_t List(int32_t mode = kZipModeRead);
  int32_t Count() const;
  const TZipEntry* Item(int32_t index) const;
  // The first listed member with exactly this path; null before a successful List.
  const TZipEntry* Find(const UnicodeString& entryPath) const;

  // Removes one member: 0 when the tool reports exactly one file deleted.
  int32_t Delete(const UnicodeString& entryPath, int32_t mode = kZipModeRead);
  // Extracts one member into targetFolder under its file name, through a staging folder; a
  // result of 0 means the file stands there (of the listed size when the member was listed).
  int32_t Extract(const UnicodeString& entryPath, const UnicodeString& targetFolder, int32_t mode);
  // Extract, tried up to three times while the tool answers 2.
  int32_t ExtractRetry(const UnicodeString& entryPath, const UnicodeString& targetFolder, int32_t mode);
  // ExtractRetry in mode 2, tried again while the file did not appear; kZipFailed when it never did.
  int32_t ExtractFile(const UnicodeString& entryPath, const UnicodeString& targetFolder);
  void Close();

  // Raised by another thread, it kills a running tool at once (result kZipAborted).
  void SetAbortFlag(const std::atomic<bool>* abort) { abort_ = abort; }
  const UnicodeString& ArchivePath() const { return archivePath_; }
  const std::string& OutputText() const { return output_; }
  // The argument vector of the last run.
  const std::vector<std::string>& LastCommand() const { return lastCommand_; }

 private:
  int32_t Run(std::vector<std::string> args, int32_t mode, bool parseListing);

  UnicodeString archivePath_;
  UnicodeString toolPath_;
  std::string output_;
  std::vector<std::string> lastCommand_;
  std::unique_ptr<std::vector<TZipEntry>> listing_;
  const std::atomic<bool>* abort_ = nullptr;
  bool missing_ = false;  // the last Extract ran but its file did not appear as listed
};

// Parses the tool's technical listing as it streams in.
class TZipListingParser {
 public:
  explicit TZipListingParser(std::vector<TZipEntry>& out) : out_(out) {}
  void Feed(const char* bytes, size_t count);
  void Finish();
  bool SawListing() const { return started_; }

 private:
  void Line(std::string_view line);
  void EndBlock();
  std::vector<TZipEntry>& out_;
  std::string pending_;
  bool started_ = false;
  bool afterCr_ = false;
  bool havePath_ = false, folder_ = false, encrypted_ = false;
  std::string path_, size_, modified_, attributes_;
};

// 1 for the kinds the program may also change, 2 for read-only kinds, 0 for no archive.
int32_t ArchiveKind(const UnicodeString& path);
// True when the cache folder's file system has less than 50,000,000 bytes free.
bool CacheDriveLowOnSpace();
