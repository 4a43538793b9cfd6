/*
 * Builds texts for logs and display: system error messages, a memory report and the product label.
 * The memory report joins three sources, and a failing counter query is logged and ends the report
 * early instead of raising an error.
 */
#include "foundation/LogSupport.h"
#include <algorithm>
#include "foundation/DynApi.h"
#include "foundation/ExceptionEx.h"
#include "foundation/Logs.h"
#include "platform/errors.h"
#include "platform/sysinfo.h"

// Entries of these operations carry the names of the units they belong to.
static const UnicodeString kLibGen = u"LibGen";
static const UnicodeString kSysInfo = u"SysInfo";

UnicodeString SysErrorText(int32_t code, int32_t /*primaryLanguage*/) {
  // The system's texts exist in English only; the fallback language gives the same answer.
  UnicodeString s = platform::SystemErrorText(static_cast<uint32_t>(code));
  while (s.size() >= 2 && s[s.size() - 2] == u'\r' && s.back() == u'\n') s.resize(s.size() - 2);
  return s;
}

bool ExtendUsersGroupRights(const UnicodeString& /*path*/) { return false; }

namespace {
// Whole kilobytes, rounded down: 1535 bytes give "1 kB".
UnicodeString Kb(uint64_t bytes) { return UIntToStr(bytes / 1024) + u" kB\r\n"; }
}  // namespace

// Returns an empty text when the first query fails. When the process query fails, the system part
// already built is returned.
UnicodeString GetMemorySnapshot() {
  UnicodeString out;
  PERFORMANCE_INFORMATION pi{};
  int32_t r = DynGetPerformanceInfo(pi);
  if (r != 0) {
    // The exception object only carries the fields for the log entry; it is not thrown.
    ExceptionEx e(kSysInfo, __LINE__, u"GetMemorySnapshot",
                  u"Cannot access to function GetPerformanceInfo in Psapi.dll.", LOG_WARNING, IntToStr(r), -1);
    LogIfPresent(e.File, e.Line, e.Operation, e.Message, e.Level, e.Details, e.Code);
    return out;
  }
  // The counters below are in pages: with a page size of 4096 the factor is 4, so 1000 pages read
  // as 4000 kB.
  const uint64_t kbPerPage = pi.PageSize / 1024;
  out += u"CommitTotal=\t\t" + UIntToStr(pi.CommitTotal * kbPerPage) + u" kB\r\n";
  out += u"CommitLimit=\t\t" + UIntToStr(pi.CommitLimit * kbPerPage) + u" kB\r\n";
  out += u"CommitPeak=\t\t\t" + UIntToStr(pi.CommitPeak * kbPerPage) + u" kB\r\n";
  out += u"PhysicalTotal=\t\t" + UIntToStr(pi.PhysicalTotal * kbPerPage) + u" kB\r\n";
  out += u"PhysicalAvailable=\t" + UIntToStr(pi.PhysicalAvailable * kbPerPage) + u" kB\r\n";

  // Global memory status: physical memory, and the commit space as physical memory plus swap.
  platform::SystemMemory sm;
  platform::ReadSystemMemory(sm);
  // The min keeps the unsigned subtraction from wrapping if more is available than the total, and
  // a total of 0 gives 0 instead of a division by zero. 16000 total with 4000 available gives 75.
  const uint64_t load = sm.TotalPhys ? (sm.TotalPhys - std::min(sm.AvailPhys, sm.TotalPhys)) * 100 / sm.TotalPhys : 0;
  out += u"MemoryLoad=\t\t\t" + UIntToStr(load) + u" %\r\n";
  out += u"TotalPhys=\t\t\t" + Kb(sm.TotalPhys);
  out += u"AvailPhys=\t\t\t" + Kb(sm.AvailPhys);
  out += u"TotalPageFile=\t\t" + Kb(sm.TotalPhys + sm.SwapTotal);
  out += u"AvailPageFile=\t\t" + Kb(sm.AvailPhys + sm.SwapFree);

  PROCESS_MEMORY_COUNTERS_EX pm{};
  r = DynGetProcessMemoryInfo(pm);
  if (r != 0) {
    ExceptionEx e(kSysInfo, __LINE__, u"GetMemorySnapshot",
                  u"Cannot access to function GetProcessMemoryInfo in Psapi.dll.", LOG_WARNING, IntToStr(r), -1);
    LogIfPresent(e.File, e.Line, e.Operation, e.Message, e.Level, e.Details, e.Code);
    return out;
  }
  out += u"VirtualMemory.PrivateUsage=\t\t" + UIntToStr(pm.PrivateUsage / 1024) + u" kB" + u" \tPeak=" +
         UIntToStr(pm.PeakPagefileUsage / 1024) + u" kB\r\n";
  out += u"PhysicalMemory.WorkingSetSize=\t" + UIntToStr(pm.WorkingSetSize / 1024) + u" kB" + u" \tPeak=" +
         UIntToStr(pm.PeakWorkingSetSize / 1024) + u" kB\r\n";
  return out;
}

// Puts `separator` between the parts: nameForm 0, upper, "_", installer 1 and bits give
// "DEMO_v12.005_INNO_x64". Name forms other than 1 and 2 add no name and no leading separator.
UnicodeString GetProductLabel(int32_t nameForm, bool upper, const UnicodeString& separator, int32_t installer,
                              bool bits) {
  UnicodeString s;
  if (nameForm == 1) s += u"ZKW" + separator;
  else if (nameForm == 2) s += u"Zelkora" + separator;
  s += upper ? u"DEMO" : u"Demo";
  s += separator + u"v12.005";
  // Only the lowest bit counts: 1 and 3 add the part, 2 does not.
  if (installer & 1) s += separator + u"INNO";
  if (bits) s += upper ? separator + u"x64" : separator + u"(" + u"64 bits" + u")";
  return s;
}
