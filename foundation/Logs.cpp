/*
 * Writes the run's one log file and packs it into an archive at the end. Log drops an entry whose
 * level bit is not in the mask, then takes the lock, lets BuildEntry make the text and either
 * keeps it for FlushDeferred or passes it to WriteEntry. From there the text goes through
 * EncodeEntry, which may scramble it, to WriteBytes, which alone moves the file position. Entries
 * from other threads can travel as window messages and enter the same path in LogPosted. Counters
 * and ticks are named values, addressed by index, whose texts are logged in the same way.
 */
#include "foundation/Logs.h"
#include <algorithm>
#include <mutex>
#include "foundation/CharCrypt.h"
#include "foundation/LibGenPaths.h"
#include "foundation/LogSupport.h"
#include "foundation/TimerEx.h"
#include "platform/errors.h"
#include "platform/fsutil.h"
#include "platform/process_end.h"
#include "platform/thread.h"
#include "platform/zip.h"

TLogs* Logs = nullptr;
int32_t StepCounter = 0;

namespace {

// The archive's name for the log of a run that did not close.
const char16_t kUnclosedLogEntry[] = u"Logs-unclosed.dat";

const UnicodeString kCrLf = u"\r\n";
// Frame markers of a scrambled entry.
constexpr char16_t kFrameStart[3] = {0x1A8D, 0xDC6D, 0x8897};
// The start marker in reverse order, so the two ends of a frame can be told apart.
constexpr char16_t kFrameEnd[3] = {0x8897, 0xDC6D, 0x1A8D};
// A scrambled entry keeps at most this many units; longer ones are cut and marked.
constexpr size_t kMaxScrambled = 65535;
// Leaves room for the seven units of the cut mark: the bracketed character takes 3 and two line
// breaks take 4, so 65528 + 7 = 65535.
constexpr size_t kCutKeep = 65528;

// Turns a level index into the set of level bits that pass. 0x37 holds Info, Warning, Error,
// DebugRel and Init, and 0x77 adds Verbose. An unknown index keeps the mask given as current.
uint32_t MaskOfIndex(int32_t index, uint32_t current) {
  switch (index) {
    case 0: return 0x00;
    case 1: return 0x31;
    case 2: return 0x37;
    case 3: return 0x77;
    default: return current;
  }
}

UnicodeString Two(unsigned v) { return v < 10 ? u"0" + UIntToStr(v) : UIntToStr(v); }
UnicodeString Three(unsigned v) { return v < 10 ? u"00" + UIntToStr(v) : v < 100 ? u"0" + UIntToStr(v) : UIntToStr(v); }

// "y/m/d h:n:s:ms (filetime)", all decimal without leading zeros, UTC.
UnicodeString StartDateText(const platform::FILETIME& ft) {
  platform::SYSTEMTIME st;
  platform::FileTimeToSystemTime(ft, st);
  return UIntToStr(st.wYear) + u"/" + UIntToStr(st.wMonth) + u"/" + UIntToStr(st.wDay) + u" " +
         UIntToStr(st.wHour) + u":" + UIntToStr(st.wMinute) + u":" + UIntToStr(st.wSecond) + u":" +
         UIntToStr(st.wMilliseconds) + u" (" + UIntToStr(platform::FileTimeToUInt64(ft)) + u")";
}

// Holds the log lock for a scope, so it is released on an early return or an exception too. Once
// the destructor has dropped the lock object, the guard does nothing.
class TLockGuard {
 public:
  explicit TLockGuard(TLogs& l) : l_(l) { l_.Lock(); }
  ~TLockGuard() { l_.Unlock(); }

 private:
  TLogs& l_;
};

}  // namespace

// The order matters: an unclosed log is put away before the file is created anew, and the file is
// open and starts with its byte-order mark before the first entry. If the constructor throws, the
// destructor does not run, so nothing is packed.
TLogs::TLogs(int32_t levelIndex, bool scrambled, const UnicodeString& folder, platform::FILETIME startTime) {
  logPath_ = folder + PathDelim + u"Logs.dat";
  archivePath_ = folder + PathDelim + u"Logs" + u".zip";
  levelIndex_ = levelIndex;
  // There is no earlier mask to keep yet, so an unknown index starts with 0x37.
  mask_ = MaskOfIndex(levelIndex, 0x37);
  scrambled_ = scrambled;

  lock_ = std::make_unique<platform::TCriticalSection>();
  // Set before the first entry, because BuildEntry prints the seconds passed since this tick.
  startTick_ = platform::GetTickCount64();

  // A log left by a run that did not close (killed, or a power cut) shows what that run was
  // doing: it is archived first, as its close would have done, and kept beside the new log.
  // A log still open in another process is not one.
  bool unclosedArchived = false;
  if (platform::PathIsFile(logPath_)) {
    platform::File probe;
    if (probe.Open(logPath_, platform::FileAccess::Read, platform::FileShare::None,
                   platform::FileDisposition::OpenExisting)) {
      // The probe shares the file with nobody, so it has to be closed before the file can be read
      // for packing and then removed.
      probe.Close();
      if (platform::ZipSingleFile(archivePath_, logPath_, kUnclosedLogEntry) == 0) {
        ExtendUsersGroupRights(archivePath_);
        platform::RemoveFile(logPath_);
        unclosedArchived = true;
      }
    }
  }
  // Remembered for the destructor: the archive now holds an earlier run's log, so this run's log
  // must be added instead of replacing it.
  keepArchive_ = unclosedArchived;
  // Otherwise the archive belongs to a run that closed, and this run starts without it.
  if (!unclosedArchived) platform::RemoveFile(archivePath_);

  if (uint32_t e = platform::ForceFolders(folder))
    throw ExceptionEx(ZSRC, u"TLogs",
                      u"Cannot create folder for logs: \"" + folder + u"\"" + kCrLf + u"Error=" + UIntToStr(e),
                      LOG_ERROR, folder, static_cast<int32_t>(e));
  // Others may read the log while it is being written. CreateAlways empties the file, which
  // matches the starting file position of 0.
  if (!file_.Open(logPath_, platform::FileAccess::Write, platform::FileShare::Read,
                  platform::FileDisposition::CreateAlways)) {
    // Read before the message is put together, as later system calls could replace the error code.
    uint32_t e = platform::GetLastError();
    throw ExceptionEx(ZSRC, u"TLogs",
                      u"Cannot create the log file: \"" + logPath_ + u"\"" + kCrLf + u"Error=" + UIntToStr(e),
                      LOG_ERROR, folder, static_cast<int32_t>(e));
  }
  ExtendUsersGroupRights(logPath_);

  static const uint8_t kBom[2] = {0xFF, 0xFE};
  // Goes past WriteEntry, so the mark is never scrambled or counted as an entry. It moves the file
  // position to 2, where the first entry begins.
  WriteBytes(kBom, sizeof kBom);

  // ZSRC fills both the file and the line parameter. These entries pass the mask like others do,
  // so with level index 0 the file holds just the byte-order mark.
  Log(ZSRC, u"TLogs",
      u"<Beginning of log> [LogLevel:" + IntToStr(levelIndex) + u"] [" +
          GetProductLabel(1, true, u" ", ProductInstallerFlag, true) + u"]" + u" Date (UTC): " +
          StartDateText(startTime),
      LOG_INIT);
  Log(ZSRC, u"TLogs", u"Memory", LOG_INIT, GetMemorySnapshot());
  if (unclosedArchived)
    Log(ZSRC, u"TLogs", u"Log of a run that did not close archived.", LOG_INIT,
        archivePath_ + u" (" + UnicodeString(kUnclosedLogEntry) + u")");
}

// Runs after the other threads have stopped logging. Deferred entries are written first, so that
// the closing entry is the last in the file.
TLogs::~TLogs() {
  FlushDeferred();
  deferred_.clear();
  lock_.reset();  // from here on only the closing thread writes
  Log(ZSRC, u"~TLogs", u"<End of log>", LOG_INIT, GetMemorySnapshot());
  if (file_.IsOpen()) {
    // Closed before the packing job is handed over, since that job reads and removes the file.
    file_.Close();
    // The program's close-down packs the log beside its last steps (platform/process_end.h).
    platform::RunBesideCloseDown([log = logPath_, archive = archivePath_, keep = keepArchive_] {
      // The job works on its own copies of the paths and the flag, so it does not depend on the
      // log object still existing.
      if (!platform::PathIsFile(log)) return;
      // When the archive cannot be written the log stays as it is, so nothing is lost.
      const uint32_t zipped =
          keep ? platform::ZipAddFile(archive, log, u"Logs.dat") : platform::ZipSingleFile(archive, log, u"Logs.dat");
      if (zipped == 0) {
        ExtendUsersGroupRights(archive);
        platform::RemoveFile(log);
      }
    });
  }
  counters_.clear();
  ticks_.clear();
}

// Without a lock object, entering and leaving do nothing. The destructor counts on this for its
// closing entry.
void TLogs::Lock() NO_THREAD_SAFETY_ANALYSIS {
  if (lock_) lock_->Enter();
}

void TLogs::Unlock() NO_THREAD_SAFETY_ANALYSIS {
  if (lock_) lock_->Leave();
}

// Makes the full text of one entry and uses up the next entry number, so the caller must hold the
// lock once threads are running. Number and time belong to the moment of building: a deferred
// entry keeps them and can stand in the file after entries with higher numbers.
UnicodeString TLogs::BuildEntry(const UnicodeString& file, int32_t line, const UnicodeString& operation,
                                const UnicodeString& description, int32_t level, const UnicodeString& dump,
                                int32_t code) {
  platform::SYSTEMTIME now;
  platform::GetLocalTime(now);
  // Whole seconds, rounded down: 61999 ms prints as +61s.
  const uint64_t seconds = (platform::GetTickCount64() - startTick_) / 1000;
  UnicodeString t;
  t.reserve(160 + description.size() + dump.size());
  // An entry header begins like this: [Error]  Id:12 (09:05:03.007 +61s).
  t += u"[" + LevelName(level) + u"]  Id:" + IntToStr(entryNumber_++) + u" (" + Two(now.wHour) + u":" +
       Two(now.wMinute) + u":" + Two(now.wSecond) + u"." + Three(now.wMilliseconds) + u" +" + UIntToStr(seconds) +
       u"s)";
  if (line != 0) {
    const uint32_t tid = platform::GetCurrentThreadId();
    t += u"  Th:0x" + IntToHex(tid, 0) + u"(" + UIntToStr(tid) + u")  File:\"" + file + u"\"  Ln:" + IntToStr(line) +
         u"  Fct:\"" + operation + u"\"";
  }
  t += kCrLf;
  t += u"Desc: " + description + kCrLf;
  // -1 stands for no error code. Code 0 is printed like any other, and code 5 gives 0x5 with the
  // system's English text.
  if (code != -1)
    t += u"GetLastError()=0x" + IntToHex(static_cast<uint32_t>(code), 0) + u": " + SysErrorText(code, 9) + kCrLf;
  if (!dump.empty()) {
    // A dump without CR LF stays on the line of its label. One with CR LF gets its own lines, so
    // that its first row lines up with the rest.
    if (dump.find(kCrLf) == UnicodeString::npos)
      t += u"Dump: [" + dump + u"]" + kCrLf;
    else
      t += u"Dump: [" + kCrLf + dump + kCrLf + u"]" + kCrLf;
  }
  return t;
}

// The common way in for the other logging methods. Everything from numbering to writing happens
// under one hold of the lock, so entries of different threads do not mix.
void TLogs::Log(const UnicodeString& file, int32_t line, const UnicodeString& operation,
                const UnicodeString& description, int32_t level, const UnicodeString& dump, int32_t code,
                bool deferred) {
  // Tested before the lock is taken, so a dropped entry costs little and uses no number. Relaxed
  // order is enough, as the mask guards no other data; a level change may just be seen slightly
  // later.
  if ((static_cast<uint32_t>(level) & mask_.load(std::memory_order_relaxed)) == 0) return;
  TLockGuard guard(*this);
  UnicodeString text = BuildEntry(file, line, operation, description, level, dump, code);
  if (deferred)
    deferred_.push_back(std::move(text));
  else
    WriteEntry(std::move(text));
}

// Takes the source place from the exception itself, where LogExceptionAt takes it from its caller.
void TLogs::LogException(const ExceptionEx& e, bool deferred) {
  Log(e.File, e.Line, e.Operation, e.Message, e.Level, e.Details, e.Code, deferred);
}

// Takes just the message from the exception; level, dump and code come from the caller.
void TLogs::LogExceptionMessage(const UnicodeString& file, int32_t line, const UnicodeString& operation,
                                const platform::Exception& e, int32_t level, const UnicodeString& dump, int32_t code,
                                bool deferred) {
  Log(file, line, operation, e.Message, level, dump, code, deferred);
}

void TLogs::LogExceptionAt(const UnicodeString& file, int32_t line, const UnicodeString& operation,
                           const ExceptionEx& e, bool deferred) {
  Log(file, line, operation, e.Message, e.Level, e.Details, e.Code, deferred);
}

// A posted entry is filtered and built when the message is handled, so its number, time and thread
// id are those of the handling, not of this call.
void TLogs::LogFromThread(const UnicodeString& file, int32_t line, const UnicodeString& operation,
                          const UnicodeString& description, int32_t level, const UnicodeString& dump, int32_t code,
                          bool deferred, uint32_t delayMs) {
  // Read once into a local, so the test and the posting use the same window even if another thread
  // changes it in between.
  platform::HWND window = postWindow_.load();
  if (!window) {
    Log(file, line, operation, description, level, dump, code, false);
    return;
  }
  auto* rec = new sPostedLogEntry{file, line, operation, description, level, dump, code, deferred};
  // The receiver frees the record; when the message cannot be delivered, the layer frees it here.
  PostMessageDelayed(window, WM_LogNotify, reinterpret_cast<platform::WPARAM>(rec), 0, delayMs,
                     [rec] { delete rec; });
}

void TLogs::LogPosted(platform::WPARAM wParam, platform::LPARAM) {
  // Takes ownership at once, so the record is freed even if logging throws or the level mask drops
  // the entry.
  std::unique_ptr<sPostedLogEntry> rec(reinterpret_cast<sPostedLogEntry*>(wParam));
  if (!rec) return;
  Log(rec->File, rec->Line, rec->Operation, rec->Description, rec->Level, rec->Dump, rec->Code, rec->Deferred);
}

// An index outside 0 to 3 is stored and reported by Level(), while the mask stays as it was.
void TLogs::SetLevel(int32_t index) {
  levelIndex_.store(index, std::memory_order_relaxed);
  mask_.store(MaskOfIndex(index, mask_.load(std::memory_order_relaxed)), std::memory_order_relaxed);
}

// Writes the kept entries in the order they were logged. One that cannot be written is counted as
// lost and not kept for a second try.
void TLogs::FlushDeferred() {
  TLockGuard guard(*this);
  for (auto& text : deferred_) WriteEntry(std::move(text));
  deferred_.clear();
}

// A write error never stops the program. A failed write leaves the file as it was: the part of
// the entry that got in is cut off again, so the file holds whole entries only.
bool TLogs::WriteBytes(const void* data, size_t size) {
  // Bytes of an earlier failed write still lie past the file position. A shorter entry written
  // over them would leave their end in the file, so nothing is written until the cut succeeds.
  if (tornTail_) {
    if (!file_.SetSize(static_cast<int64_t>(filePos_))) return false;
    tornTail_ = false;
  }
  uint32_t done = 0;
  if (file_.WriteAt(filePos_, data, static_cast<uint32_t>(size), done)) {
    // The position moves on success only. After a failure it still marks the end of the last whole
    // entry.
    filePos_ += done;
    return true;
  }
  // Saved before SetSize below, which could replace the last error.
  lostCode_ = platform::GetLastError();
  lostCause_ = platform::LastErrorCause();
  // With the position at 1000 and 40 bytes of an entry written, the file is cut back to 1000. If
  // that fails as well, the next write tries the cut again.
  if (done > 0 && !file_.SetSize(static_cast<int64_t>(filePos_))) tornTail_ = true;
  return false;
}

// Entries lost to write errors are counted; the first entry written after them is preceded
// by a warning that says how many were lost and why.
void TLogs::WriteEntry(UnicodeString text) {
  // The caller holds the lock, as the loss count, the entry number and the file position are
  // shared.
  if (!file_.IsOpen()) return;
  if (lost_ > 0) {
    // The note gets its number now, after the waiting entry got its own: if that entry has Id 7,
    // the note has Id 8 and still stands before it.
    const UnicodeString note = BuildEntry(ZSRC, u"WriteEntry", u"Log entries lost: " + UIntToStr(lost_),
                                          LOG_WARNING, lostCause_, static_cast<int32_t>(lostCode_));
    // If even the note cannot be written, the waiting entry is given up too: 3 lost entries become
    // 4, and the next call tries again with the new count.
    if (!WriteBytes(EncodeEntry(note))) {
      ++lost_;
      return;
    }
    // Cleared once the note is in the file. If the entry itself then fails, counting starts again
    // at 1.
    lost_ = 0;
  }
  if (!WriteBytes(EncodeEntry(std::move(text)))) ++lost_;
}

bool TLogs::WriteBytes(const RawBytes& bytes) { return WriteBytes(bytes.data(), bytes.size()); }

// The added line break puts an empty line between entries. The mode is read for each entry, so one
// file can hold plain and scrambled entries, with the markers showing where a scrambled one starts
// and ends.
RawBytes TLogs::EncodeEntry(UnicodeString text) const {
  text += kCrLf;
  if (!scrambled_.load()) return platform::ToUtf16LEBytes(text);
  // Counted in UTF-16 units with the closing line break included: 65535 units pass whole, 65536
  // are cut.
  if (text.size() > kMaxScrambled) {
    text.resize(kCutKeep);
    text += u"[";
    text += platform::AnsiCharToWide(0x85);
    text += u"]\r\n\r\n";
  }
  UnicodeString frame;
  frame.reserve(text.size() + 8);
  frame.append(kFrameStart, 3);
  frame += Encode(text, true);
  frame.append(kFrameEnd, 3);
  return platform::ToUtf16LEBytes(frame);
}

UnicodeString TLogs::GetPath(int32_t which) const {
  if (which == 0) return logPath_;
  if (which == 1) return archivePath_;
  return {};
}

// Expects exactly one level bit; a combination such as 3 gives the question marks.
UnicodeString TLogs::LevelName(int32_t level) {
  switch (level) {
    case LOG_INFO: return u"Info";
    case LOG_WARNING: return u"Warning";
    case LOG_ERROR: return u"Error";
    case LOG_DEBUG: return u"Debug";
    case LOG_DEBUGREL: return u"DebugRel";
    case LOG_INIT: return u"Init";
    case LOG_VERBOSE: return u"Verbose";
    default: return u"???";
  }
}

UnicodeString TLogs::LevelIndexName(int32_t index) {
  switch (index) {
    case 0: return u"NoLog";
    case 1: return u"Low";
    case 2: return u"High";
    case 3: return u"Verbose";
    default: return u"???";
  }
}

void LogIfPresent(const UnicodeString& file, int32_t line, const UnicodeString& operation,
                  const UnicodeString& description, int32_t level, const UnicodeString& dump, int32_t code,
                  bool deferred) {
  if (Logs) Logs->Log(file, line, operation, description, level, dump, code, deferred);
}

// The record belongs to the message, so without a log it has to be deleted here or it would leak.
void LogPostedIfPresent(platform::WPARAM wParam, platform::LPARAM lParam) {
  if (Logs) Logs->LogPosted(wParam, lParam);
  else delete reinterpret_cast<sPostedLogEntry*>(wParam);
}

// Counters and ticks.

void TLogCounter::AddSample() {
  Maximum = std::max(Maximum, Value);
  Minimum = std::min(Minimum, Value);
  // A running mean in whole numbers: a mean of 4 over 3 samples and a new value of 9 give (12 + 9)
  // / 4 = 5. The fraction is dropped at each step, so the mean can drift from the exact one.
  // Samples must still be the old count here.
  Mean = (Mean * Samples + Value) / (Samples + 1);
  ++Samples;
}

UnicodeString TLogCounter::Text() const {
  UnicodeString s = u"Counter [" + platform::AnsiToUnicode(Name) + u"] = " + IntToStr(Value);
  if (Statistics)
    s += u"  (Min=" + IntToStr(Minimum) + u"  Mean=" + IntToStr(Mean) + u"  Max=" + IntToStr(Maximum) + u")";
  return s;
}

// With all marks at 1000 and a reading at 3500, both times are 2.5 seconds. A next report at 4000
// shows 3 seconds elapsed and a delta of 0.5. The caller updates Current first.
UnicodeString TLogTick::Text() {
  UnicodeString s = u"Tick [" + Name + u"]=" + MsToClockText(Current - Start) + u"  (Delta=" +
                    MsToClockText(Current - LastReported) + u")";
  LastReported = Current;
  return s;
}

// The returned index stays valid for the life of the log, as counters are only ever added. Each
// counter is a separate allocation, so a pointer from Counter() survives growth of the list.
int32_t TLogs::AddCounter(const AnsiString& name, bool keepStatistics) {
  auto c = std::make_unique<TLogCounter>();
  c->Name = name;
  c->Statistics = keepStatistics;
  counters_.push_back(std::move(c));
  return static_cast<int32_t>(counters_.size()) - 1;
}

void TLogs::SetCounter(int32_t index, int32_t value) {
  if (!ValidCounter(index)) return;
  TLogCounter& c = *counters_[index];
  c.Value = value;
  if (c.Statistics) c.AddSample();
}

// A negative delta counts down. With statistics on, every change is also a sample.
void TLogs::IncCounter(int32_t index, int32_t delta) {
  if (!ValidCounter(index)) return;
  TLogCounter& c = *counters_[index];
  c.Value += delta;
  if (c.Statistics) c.AddSample();
}

const TLogCounter* TLogs::Counter(int32_t index) const {
  return ValidCounter(index) ? counters_[index].get() : nullptr;
}

void TLogs::LogCounter(const UnicodeString& file, int32_t line, const UnicodeString& operation, int32_t index,
                       int32_t level) {
  // An unknown index is still logged, with a text naming it, so the mistake shows up in the log.
  UnicodeString d = ValidCounter(index) ? counters_[index]->Text() : FormatA("No counter with index=%d !!", index);
  Log(file, line, operation, d, level, {}, -1, false);
}

void TLogs::LogCounters(const UnicodeString& file, int32_t line, const UnicodeString& operation, int32_t level) {
  UnicodeString dump;
  // The leading line break makes BuildEntry use its form for dumps of several lines. Without
  // counters the dump is empty and is left out of the entry.
  for (const auto& c : counters_) dump += kCrLf + c->Text();
  Log(file, line, operation, u"Counters dump", level, dump, -1, false);
}

// Without startNow the marks stay 0 until StartTick is called with the returned index.
int32_t TLogs::AddTick(const UnicodeString& name, bool startNow) {
  auto t = std::make_unique<TLogTick>();
  t->Name = name;
  ticks_.push_back(std::move(t));
  int32_t index = static_cast<int32_t>(ticks_.size()) - 1;
  if (startNow) StartTick(index);
  return index;
}

// Ticks run on the millisecond tick clock: a start sets all three marks to now, and every
// reading moves the current mark to now.
void TLogs::StartTick(int32_t index) {
  if (!ValidTick(index)) return;
  TLogTick& t = *ticks_[index];
  t.Start = t.LastReported = t.Current = static_cast<int64_t>(platform::GetTickCount64());
}

// Leaves the last-reported mark alone, so reading the time does not shorten the delta of the next
// report. An unknown index gives -1.
int64_t TLogs::TickElapsed(int32_t index) {
  if (!ValidTick(index)) return -1;
  TLogTick& t = *ticks_[index];
  t.Current = static_cast<int64_t>(platform::GetTickCount64());
  return t.Current - t.Start;
}

// The tick's marks move before Log looks at the level, so a report dropped by the mask still
// counts as the last one for the delta.
void TLogs::LogTick(const UnicodeString& file, int32_t line, const UnicodeString& operation, int32_t index,
                    const UnicodeString& dump, int32_t level) {
  UnicodeString d;
  if (ValidTick(index)) {
    TLogTick& t = *ticks_[index];
    t.Current = static_cast<int64_t>(platform::GetTickCount64());
    d = t.Text();
  } else {
    d = FormatA("No tick with index=%d !!", index);
  }
  Log(file, line, operation, d, level, dump, -1, false);
}

// Both branches refresh the current mark, so the result equals the elapsed time that was logged.
// The tick is not removed and can be read or started again.
int64_t TLogs::StopTick(const UnicodeString& file, int32_t line, const UnicodeString& operation, int32_t index,
                        bool logIt, int32_t level) {
  if (!ValidTick(index)) return -1;
  if (logIt) LogTick(file, line, operation, index, u"Stop", level);
  else TickElapsed(index);
  TLogTick& t = *ticks_[index];
  return t.Current - t.Start;
}

// 3725042 ms splits into 1 hour, 2 minutes, 5 seconds and 42 ms, giving 01:02:05.042.
UnicodeString MsToClockText(int64_t ms) {
  if (ms < 0) return u"Error!!";
  const int64_t h = ms / 3600000;
  int64_t rest = ms % 3600000;
  const int64_t m = rest / 60000;
  rest %= 60000;
  const int64_t s = rest / 1000;
  const int64_t z = rest % 1000;
  return FormatA("%.2lld:%.2lld:%.2lld.%.3lld", static_cast<long long>(h), static_cast<long long>(m),
                 static_cast<long long>(s), static_cast<long long>(z));
}

void WriteBytesToFile(const void* bytes, uint32_t count, const UnicodeString& path, bool append, bool separate) {
  platform::File f;
  if (!f.Open(path, platform::FileAccess::Write, platform::FileShare::Read,
              append ? platform::FileDisposition::OpenAlways : platform::FileDisposition::CreateAlways))
    return;
  uint64_t pos = 0;
  uint32_t done = 0;
  if (append) {
    int64_t size = f.Size();
    pos = size > 0 ? static_cast<uint64_t>(size) : 0;
    if (size > 0 && separate) {
      // The position moves only if the line break was written: a file of 10 bytes then gets the
      // new data at 12.
      if (f.WriteAt(pos, "\r\n", 2, done)) pos += done;
    }
  }
  // With a count of 0, replacing leaves an empty file.
  if (count > 0) f.WriteAt(pos, bytes, count, done);
  f.Close();
}

void AppendTextToFile(const AnsiString& text, const UnicodeString& path) {
  WriteBytesToFile(text.data(), static_cast<uint32_t>(text.size()), path, true, false);
}
