// The crash-file guard: which files a search was working on, kept in the registry store so that
// after a run that died during a search the next one skips them.
//
// Under the settings key's "Crash": "ScanRunning", "LastScanParams", "CrashModeUntil" and the
// lists "CrashFiles", "ProcessingFiles" and "BlackList", whose value names are exact paths (a
// black-list name is the path + "\tsize=" + the size in bytes), compared with their case, and
// whose data is the guard time of the entry.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

#include "platform/registry.h"
#include "platform/text.h"

// Seconds since 1970: `Local` reads the local wall clock as if it were UTC (the guard time),
// `Utc` the true UTC time (crash-mode end).
struct TCrashClock {
  std::function<uint32_t()> Local;
  std::function<uint32_t()> Utc;
  static TCrashClock System();
};

enum : uint32_t { kCrashListCrash = 1, kCrashListProcessing = 2, kCrashListBlack = 4 };

class TCrashFilesDefense {
 public:
  TCrashFilesDefense() : TCrashFilesDefense(TCrashClock::System()) {}
  explicit TCrashFilesDefense(TCrashClock clock);
  ~TCrashFilesDefense();
  TCrashFilesDefense(const TCrashFilesDefense&) = delete;
  TCrashFilesDefense& operator=(const TCrashFilesDefense&) = delete;

  void ScanBegin(const UnicodeString& params);
  void ScanEnd();
  UnicodeString GetLastScanParams();
  void SetCrashMode(bool on);
  bool CrashMode() const { return crashMode_.load(); }
  // True when the previous run ended while a search was running.
  bool ScanWasRunning() const { return scanWasRunning_; }
  // True when the previous run crashed by itself (a fatal signal); the files it had in work
  // were then moved to the crash list (how many: MovedToCrashList). After any other end they
  // are cleared.
  bool PreviousRunCrashed() const { return previousCrashed_; }
  int32_t MovedToCrashList() const { return movedToCrashList_; }

  // Worker threads: only in crash mode or when forced.
  void AddProcessingFile(const UnicodeString& path, bool force);
  void RemoveProcessingFile(const UnicodeString& path, bool force);
  void AddCrashFile(const UnicodeString& path);
  // Nothing happens when the file's size cannot be read.
  void AddBlackListFile(const UnicodeString& path);
  // Exact path comparison.
  bool IsListed(const UnicodeString& path);

  // Report 0 names full paths, report 1 file names only.
  UnicodeString GetReport(bool reload, int32_t index);
  void ReloadLists();
  // Bits: kCrashListCrash, kCrashListProcessing, kCrashListBlack.
  void ClearLists(uint32_t lists);

  // The path of a list entry's value name: the whole name, or for the black list the text before
  // the last "\tsize=".
  static UnicodeString EntryPath(const UnicodeString& name, bool blackList);

  // Called with each file as its processing entry is written (tests: a crash in the middle).
  static std::function<void(const UnicodeString& path)> FileInWorkHookForTest;

 private:
  UnicodeString CrashKey() const;
  void EnsureKeys();
  void OpenLists();
  void ReloadListsLocked();
  void SettleProcessingFilesLocked();
  void ClearListLocked(int list);
  void FileInWork(const UnicodeString& path);

  TCrashClock clock_;
  std::atomic<int32_t> guardTime_{0};
  std::atomic<bool> crashMode_{false};
  // One lock over the listed set, the reports and the open list keys.
  std::mutex lock_;
  std::unique_ptr<platform::Registry> lists_[3];
  std::set<UnicodeString> listed_;
  UnicodeString reports_[2];
  bool scanWasRunning_ = false;
  bool previousCrashed_ = false;
  int32_t movedToCrashList_ = 0;
};

// The program's one guard, made and freed by the main window; null before and after it.
extern TCrashFilesDefense* CrashFilesDefense;
