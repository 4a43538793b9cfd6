// The log object: the one log file "Logs.dat" of the run, UTF-16LE with a byte-order mark,
// plain or scrambled entries, archived into "Logs.zip" at close.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>
#include "foundation/ExceptionEx.h"
#include "foundation/WindowMessages.h"
#include "platform/exception.h"
#include "platform/file.h"
#include "platform/messages.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "platform/time.h"

// Level bits of a log entry.
enum : int32_t {
  LOG_INFO = 1,
  LOG_WARNING = 2,
  LOG_ERROR = 4,
  LOG_DEBUG = 8,
  LOG_DEBUGREL = 16,
  LOG_INIT = 32,
  LOG_VERBOSE = 64,
};

struct sPostedLogEntry {
  UnicodeString File;
  int32_t Line = 0;
  UnicodeString Operation;
  UnicodeString Description;
  int32_t Level = 0;
  UnicodeString Dump;
  int32_t Code = -1;
  bool Deferred = false;
};

// Named counter with optional minimum, mean and maximum of its values.
struct TLogCounter {
  AnsiString Name;
  int64_t Value = 0;
  bool Statistics = false;
  int64_t Minimum = 0;
  int64_t Maximum = 0;
  int64_t Mean = 0;
  int32_t Samples = 0;

  void AddSample();
  UnicodeString Text() const;
};

// Named tick mark, in milliseconds of the tick clock.
struct TLogTick {
  UnicodeString Name;
  int64_t Start = 0;
  int64_t LastReported = 0;
  int64_t Current = 0;

  // Elapsed and delta since the last report; moves the last-reported mark.
  UnicodeString Text();
};

// Threads: Log and its variants, FlushDeferred and the counters' logging from any thread: the
// log lock (lock_) guards the entry numbering, the deferred entries, the file position and the
// write-error state; the level mask, post window and mode are atomics. Construction,
// destruction, AddCounter and AddTick on the main thread before (after) other threads use it.
class TLogs {
 public:
  // Creates the folder and "Logs.dat" anew and writes the opening entries; `startTime` is the
  // run's start (UTC), printed as the start date. Throws ExceptionEx when the folder or the
  // file cannot be created.
  TLogs(int32_t levelIndex, bool scrambled, const UnicodeString& folder, platform::FILETIME startTime);
  // Writes the deferred entries and the closing entry, then packs the file into "Logs.zip".
  ~TLogs();
  TLogs(const TLogs&) = delete;
  TLogs& operator=(const TLogs&) = delete;

  void Log(const UnicodeString& file, int32_t line, const UnicodeString& operation,
           const UnicodeString& description, int32_t level, const UnicodeString& dump = {},
           int32_t code = -1, bool deferred = false);
  void LogException(const ExceptionEx& e, bool deferred = false);
  void LogExceptionMessage(const UnicodeString& file, int32_t line, const UnicodeString& operation,
                           const platform::Exception& e, int32_t level, const UnicodeString& dump = {},
                           int32_t code = -1, bool deferred = false);
  void LogExceptionAt(const UnicodeString& file, int32_t line, const UnicodeString& operation,
                      const ExceptionEx& e, bool deferred = false);
  // From a thread other than the main thread: posted to the post window after `delayMs`, or,
  // with no post window yet, written at once (not deferred).
  void LogFromThread(const UnicodeString& file, int32_t line, const UnicodeString& operation,
                     const UnicodeString& description, int32_t level, const UnicodeString& dump, int32_t code,
                     bool deferred, uint32_t delayMs);
  // The main window's handler of WM_LogNotify: writes and frees the record in wParam.
  void LogPosted(platform::WPARAM wParam, platform::LPARAM lParam);

  void SetLevel(int32_t index);
  int32_t Level() const { return levelIndex_.load(std::memory_order_relaxed); }
  uint32_t Mask() const { return mask_.load(std::memory_order_relaxed); }
  void SetPostWindow(platform::HWND window) { postWindow_.store(window); }
  void SetScrambled(bool scrambled) { scrambled_.store(scrambled); }
  void FlushDeferred();
  void WriteEntry(UnicodeString text);
  void Lock();
  void Unlock();
  // 0: the log path, 1: the archive path; empty for anything else.
  UnicodeString GetPath(int32_t which) const;

  static UnicodeString LevelName(int32_t level);
  static UnicodeString LevelIndexName(int32_t index);

  // Counters and ticks.
  int32_t AddCounter(const AnsiString& name, bool keepStatistics);
  void SetCounter(int32_t index, int32_t value);
  void IncCounter(int32_t index, int32_t delta);
  void LogCounter(const UnicodeString& file, int32_t line, const UnicodeString& operation, int32_t index,
                  int32_t level);
  void LogCounters(const UnicodeString& file, int32_t line, const UnicodeString& operation, int32_t level);
  const TLogCounter* Counter(int32_t index) const;
  int32_t AddTick(const UnicodeString& name, bool startNow);
  void StartTick(int32_t index);
  int64_t TickElapsed(int32_t index);
  int64_t StopTick(const UnicodeString& file, int32_t line, const UnicodeString& operation, int32_t index,
                   bool logIt, int32_t level);
  void LogTick(const UnicodeString& file, int32_t line, const UnicodeString& operation, int32_t index,
               const UnicodeString& dump, int32_t level);

 private:
  UnicodeString BuildEntry(const UnicodeString& file, int32_t line, const UnicodeString& operation,
                           const UnicodeString& description, int32_t level, const UnicodeString& dump,
                           int32_t code);
  bool WriteBytes(const void* data, size_t size);
  bool WriteBytes(const RawBytes& bytes);
  // The bytes of one finished entry as the current mode writes them.
  RawBytes EncodeEntry(UnicodeString text) const;
  bool ValidCounter(int32_t index) const { return index >= 0 && index < int32_t(counters_.size()); }
  bool ValidTick(int32_t index) const { return index >= 0 && index < int32_t(ticks_.size()); }

  std::vector<std::unique_ptr<TLogCounter>> counters_;
  std::vector<std::unique_ptr<TLogTick>> ticks_;
  std::atomic<platform::HWND> postWindow_{nullptr};
  int32_t entryNumber_ = 0;
  std::unique_ptr<platform::TCriticalSection> lock_;
  uint64_t startTick_ = 0;
  UnicodeString logPath_;
  UnicodeString archivePath_;
  // The archive holds the log of an earlier run that did not close: the close adds to it.
  bool keepArchive_ = false;
  platform::File file_;
  uint64_t filePos_ = 0;
  // Write errors: entries lost since the last written one, the last error and its cause, and
  // whether a failed write left bytes past filePos_ that could not be cut off yet.
  uint32_t lost_ = 0;
  uint32_t lostCode_ = 0;
  UnicodeString lostCause_;
  bool tornTail_ = false;
  std::atomic<int32_t> levelIndex_{0};
  std::vector<UnicodeString> deferred_;
  std::atomic<uint32_t> mask_{0x37};
  std::atomic<bool> scrambled_{false};
};

// The global log object reference: null before the log start-up step and after close-down.
// A plain pointer, read from any thread: the start-up step sets it on the main thread before
// any other thread exists, and the start-up object's destructor clears it at the very end of
// the run, after the main window has ended every thread that logs. Tests that install a log of
// their own keep to the same order (the log outlives the threads).
extern TLogs* Logs;

// The number of the last logged start-up step ("Begin Step n" / "End Step n"); 0 at start.
extern int32_t StepCounter;

// Log through the global reference when it is not null, nothing otherwise.
void LogIfPresent(const UnicodeString& file, int32_t line, const UnicodeString& operation,
                  const UnicodeString& description, int32_t level, const UnicodeString& dump = {},
                  int32_t code = -1, bool deferred = false);

// WM_LogNotify for a window procedure: LogPosted through the global reference, or, when the
// log is already gone, only frees the record.
void LogPostedIfPresent(platform::WPARAM wParam, platform::LPARAM lParam);

// "hh:mm:ss.zzz" of a duration (hours not limited to two digits); "Error!!" when negative.
UnicodeString MsToClockText(int64_t ms);
// Writes raw bytes to a file shared for reading: appended (with CR LF first when `separate`
// and the file was not empty) or replacing the file. Failures are silent.
void WriteBytesToFile(const void* bytes, uint32_t count, const UnicodeString& path, bool append, bool separate);
void AppendTextToFile(const AnsiString& text, const UnicodeString& path);
