/*
 * Records in the registry store which files a search has in work, so that the next start can tell
 * which ones a crash points to. ScanBegin raises a flag and ScanEnd lowers it; worker threads add
 * and remove file entries in between. The constructor looks back: it learns how the last run
 * ended, moves or clears the leftover entries, builds the set that IsListed asks, and turns crash
 * mode on if the flag was still up. One lock guards the lists, the set and the reports.
 */
#include "startup/CrashFiles.h"

#include "foundation/Dates.h"
#include "foundation/Logs.h"
#include "foundation/ProgramFolders.h"
#include "platform/appdirs.h"
#include "platform/fsutil.h"
#include "platform/instance.h"
#include "platform/time.h"

namespace {

// The position is the list number used throughout: the index in lists_, the bit in ClearLists (1u
// << i gives 1, 2, 4) and the heading in the reports. Reordering one of them alone would mix up
// the lists.
const char16_t* const kListNames[3] = {u"CrashFiles", u"ProcessingFiles", u"BlackList"};
const char16_t kSizeTag[] = u"\tsize=";
// Beside the registry store: written by the fatal-signal handlers (platform/instance.h).
const char16_t kCrashMarkFile[] = u"crash.mark";

// A hand-edited or missing number reads as 0.
int32_t ReadIntOrZero(platform::Registry& reg, const UnicodeString& name) {
  return reg.GetDataType(name) == platform::REG_DWORD ? reg.ReadInteger(name) : 0;
}

UnicodeString FileNamePart(const UnicodeString& path) {
  const size_t slash = path.rfind(u'/');
  return slash == UnicodeString::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Both clocks use the same conversion, so two hours ahead of UTC `Local` is 7200 above `Utc`. The
// two must not be compared with each other.
TCrashClock TCrashClock::System() {
  TCrashClock c;
  c.Local = [] {
    platform::SYSTEMTIME st{};
    platform::GetLocalTime(st);
    return SystemTimeToUnix(st);
  };
  c.Utc = [] {
    platform::SYSTEMTIME st{};
    platform::GetSystemTime(st);
    return SystemTimeToUnix(st);
  };
  return c;
}

// Searches from the end, because a file name may itself contain the tag and the appended one comes
// last. "/a/b.jpg\tsize=1200" gives "/a/b.jpg".
UnicodeString TCrashFilesDefense::EntryPath(const UnicodeString& name, bool blackList) {
  if (!blackList) return name;
  const size_t at = name.rfind(kSizeTag);
  return at == UnicodeString::npos ? name : name.substr(0, at);
}

UnicodeString TCrashFilesDefense::CrashKey() const { return u"\\" + GetRegistryKey() + u"\\Crash"; }

TCrashFilesDefense* CrashFilesDefense = nullptr;

// The order matters: the keys must exist before the lists open, the crash mark must be read before
// the leftover entries are settled, and the reload comes last, or the reports would show the lists
// as they were before.
TCrashFilesDefense::TCrashFilesDefense(TCrashClock clock) : clock_(std::move(clock)) {
  guardTime_ = int32_t(clock_.Local());
  EnsureKeys();
  // Only a crash of the program itself blames the files it had in work. The mark lives beside
  // the registry store, whose folder exists now.
  previousCrashed_ = platform::ArmCrashMark(platform::UserConfigFolder() + u"/" + kCrashMarkFile);
  {
    std::lock_guard<std::mutex> lock(lock_);
    OpenLists();
    SettleProcessingFilesLocked();
    ReloadListsLocked();
  }
  const uint32_t now = clock_.Utc();
  platform::Registry reg;
  reg.OpenKey(CrashKey(), true);
  scanWasRunning_ = ReadIntOrZero(reg, u"ScanRunning") != 0;
  // The flag is still up when the last run ended between ScanBegin and ScanEnd, whatever the
  // cause. Crash mode then also covers restarts within 7200 seconds (two hours). The flag is
  // lowered at once so that the next start does not extend this; LastScanParams stays readable.
  if (scanWasRunning_) {
    crashMode_ = true;
    reg.WriteInteger(u"CrashModeUntil", int32_t(now + 7200));
    reg.WriteInteger(u"ScanRunning", 0);
  }
  // Stored as a signed number, so the way back goes through uint32_t: 2147483648 is kept as
  // -2147483648 and reads as 2147483648 again. The end time is checked only here, so crash mode
  // does not lapse while the program runs.
  if (int64_t(now) < int64_t(uint32_t(ReadIntOrZero(reg, u"CrashModeUntil")))) crashMode_ = true;
}

TCrashFilesDefense::~TCrashFilesDefense() { platform::DisarmCrashMark(); }

// The files in work when the last run ended: after a crash of its own they join the crash
// list; after any other end (a kill from outside, a power cut) nothing says they were at fault.
void TCrashFilesDefense::SettleProcessingFilesLocked() {
  const std::vector<platform::RegValue> inWork = lists_[1]->GetValues();
  if (inWork.empty()) return;
  UnicodeString names;
  for (const platform::RegValue& v : inWork) {
    if (previousCrashed_) {
      // The old guard time, lowest byte first: 80 51 01 00 is 0x00015180, or 86400. A moved entry
      // keeps this time instead of getting the new run's.
      const int32_t t = v.Type == platform::REG_DWORD && v.Data.size() == 4
                            ? int32_t(uint32_t(v.Data[0]) | uint32_t(v.Data[1]) << 8 | uint32_t(v.Data[2]) << 16 |
                                      uint32_t(v.Data[3]) << 24)
                            : 0;
      lists_[0]->WriteInteger(v.Name, t);
    }
    names += v.Name + u"\r\n";
  }
  if (previousCrashed_) movedToCrashList_ = int32_t(inWork.size());
  ClearListLocked(1);
  LogIfPresent(u"CrashFiles", __LINE__, u"TCrashFilesDefense",
               previousCrashed_ ? u"Files in work at the last run's crash added to the crash list."
                                : u"Files in work when the last run ended cleared: it did not crash.",
               previousCrashed_ ? LOG_WARNING : LOG_INFO, names);
}

// The caller holds lock_. The key is closed before it is deleted, and EnsureKeys puts it back
// before the reopening, so lists_[i] is usable again on return.
void TCrashFilesDefense::ClearListLocked(int i) {
  lists_[i]->CloseKey();
  platform::Registry reg;
  reg.DeleteKey(CrashKey() + u"\\" + kListNames[i]);
  EnsureKeys();
  lists_[i]->OpenKey(CrashKey() + u"\\" + kListNames[i], true);
}

void TCrashFilesDefense::FileInWork(const UnicodeString& path) {
  if (FileInWorkHookForTest) FileInWorkHookForTest(path);
}

std::function<void(const UnicodeString&)> TCrashFilesDefense::FileInWorkHookForTest;

void TCrashFilesDefense::EnsureKeys() {
  platform::Registry reg;
  // The starting values are written only when the whole key is missing; otherwise each start would
  // wipe ScanRunning and CrashModeUntil before the constructor reads them.
  if (!reg.KeyExists(CrashKey())) {
    reg.OpenKey(CrashKey(), true);
    reg.WriteInteger(u"CrashModeUntil", 0);
    reg.WriteInteger(u"ScanRunning", 0);
    reg.WriteString(u"LastScanParams", u"");
  }
  for (const char16_t* list : kListNames) reg.CreateKey(CrashKey() + u"\\" + list);
}

void TCrashFilesDefense::OpenLists() {
  for (int i = 0; i < 3; ++i) {
    lists_[i] = std::make_unique<platform::Registry>();
    lists_[i]->OpenKey(CrashKey() + u"\\" + kListNames[i], true);
    // The names are paths: two that differ in case only are two files.
    lists_[i]->SetExactValueNames(true);
  }
}

// Entries written during the scan carry its start time. ScanEnd empties the parameters again, so
// they survive only a scan that did not reach it.
void TCrashFilesDefense::ScanBegin(const UnicodeString& params) {
  guardTime_ = int32_t(clock_.Local());
  platform::Registry reg;
  reg.OpenKey(CrashKey(), true);
  reg.WriteInteger(u"ScanRunning", 1);
  reg.WriteString(u"LastScanParams", params);
}

void TCrashFilesDefense::ScanEnd() {
  platform::Registry reg;
  reg.OpenKey(CrashKey(), true);
  reg.WriteInteger(u"ScanRunning", 0);
  reg.WriteString(u"LastScanParams", u"");
}

UnicodeString TCrashFilesDefense::GetLastScanParams() {
  platform::Registry reg(platform::RegAccess::Read);
  if (!reg.OpenKey(CrashKey(), false)) return {};
  return reg.GetDataType(u"LastScanParams") == platform::REG_SZ ? reg.ReadString(u"LastScanParams")
                                                                 : UnicodeString();
}

// Turning it on lasts for this run; turning it off also drops the stored end time, or the next
// start could bring it back.
void TCrashFilesDefense::SetCrashMode(bool on) {
  crashMode_ = on;
  if (!on) {
    platform::Registry reg;
    reg.OpenKey(CrashKey(), true);
    reg.WriteInteger(u"CrashModeUntil", 0);
  }
}

void TCrashFilesDefense::AddProcessingFile(const UnicodeString& path, bool force) {
  if (!crashMode_ && !force) return;
  {
    std::lock_guard<std::mutex> lock(lock_);
    lists_[1]->WriteInteger(path, guardTime_);
  }
  // Called with the lock released, since lock_ is not recursive and a hook may use the guard. The
  // entry is already written, so a crash in the hook leaves it behind. The file is not in listed_
  // yet; a reload would add it.
  FileInWork(path);
}

// Needs the same `force` as the matching add: outside crash mode, a forced entry removed without
// it would stay and be blamed for a later crash.
void TCrashFilesDefense::RemoveProcessingFile(const UnicodeString& path, bool force) {
  if (!crashMode_ && !force) return;
  std::lock_guard<std::mutex> lock(lock_);
  lists_[1]->DeleteValue(path);
}

void TCrashFilesDefense::AddCrashFile(const UnicodeString& path) {
  std::lock_guard<std::mutex> lock(lock_);
  lists_[0]->WriteInteger(path, guardTime_);
  listed_.insert(path);
}

void TCrashFilesDefense::AddBlackListFile(const UnicodeString& path) {
  const int64_t size = platform::PathSize(path);
  if (size == -1) return;
  std::lock_guard<std::mutex> lock(lock_);
  // The same path at another size makes a second entry, but listed_ holds the bare path, so
  // IsListed does not compare sizes.
  lists_[2]->WriteInteger(path + kSizeTag + IntToStr(size), guardTime_);
  listed_.insert(path);
}

bool TCrashFilesDefense::IsListed(const UnicodeString& path) {
  std::lock_guard<std::mutex> lock(lock_);
  return listed_.count(path) != 0;
}

UnicodeString TCrashFilesDefense::GetReport(bool reload, int32_t index) {
  std::lock_guard<std::mutex> lock(lock_);
  if (reload) ReloadListsLocked();
  return index == 0 || index == 1 ? reports_[index] : UnicodeString();
}

void TCrashFilesDefense::ReloadLists() {
  std::lock_guard<std::mutex> lock(lock_);
  ReloadListsLocked();
}

// The caller holds lock_. The set is the union of the three lists, so a path cleared from one
// stays listed while another still has it.
void TCrashFilesDefense::ReloadListsLocked() {
  static const char16_t* const kHeadings[3] = {u"CrashFiles:\r\n", u"\r\nProcessingFiles:\r\n",
                                               u"\r\nBlackList:\r\n"};
  static const char16_t* const kUnderlines[3] = {u"==========\r\n", u"===============\r\n",
                                                 u"==========\r\n"};
  listed_.clear();
  reports_[0].clear();
  reports_[1].clear();
  for (int i = 0; i < 3; ++i) {
    reports_[0] += kHeadings[i];
    reports_[0] += kUnderlines[i];
    reports_[1] += kHeadings[i];
    for (const platform::RegValue& v : lists_[i]->GetValues()) {
      const UnicodeString& name = v.Name;
      const UnicodeString path = EntryPath(name, i == 2);
      listed_.insert(path);
      // A hand-edited entry of another type reads as time 0.
      const uint32_t t = v.Type == platform::REG_DWORD && v.Data.size() == 4
                             ? uint32_t(v.Data[0]) | uint32_t(v.Data[1]) << 8 | uint32_t(v.Data[2]) << 16 |
                                   uint32_t(v.Data[3]) << 24
                             : 0;
      const UnicodeString when = UnixTimeToText(t, 1, true);
      reports_[0] += u"\u21D2" + name + u"\t" + when + u"\r\n";
      // Only the folder is cut off: "/a/b.jpg\tsize=1200" shows as "b.jpg\tsize=1200".
      reports_[1] += u"\u21D2" + FileNamePart(path) + name.substr(path.size()) + u"\t" + when + u"\r\n";
    }
  }
}

// For example, 5 clears the crash list and the black list and keeps the files in work.
void TCrashFilesDefense::ClearLists(uint32_t lists) {
  std::lock_guard<std::mutex> lock(lock_);
  listed_.clear();
  reports_[0].clear();
  reports_[1].clear();
  for (int i = 0; i < 3; ++i)
    if (lists & (1u << i)) ClearListLocked(i);
  ReloadListsLocked();
}
