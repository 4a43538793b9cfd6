// Time stamps: FILETIME (100 ns since 1601-01-01 UTC), calendar records, local time and the
// run-time library's floating date value.
#pragma once
#include <cstdint>
#include <ctime>

namespace platform {

struct FILETIME {
  uint32_t dwLowDateTime = 0;
  uint32_t dwHighDateTime = 0;
};

// Calendar record; wDayOfWeek is 0 for Sunday.
struct SYSTEMTIME {
  uint16_t wYear = 0;
  uint16_t wMonth = 0;
  uint16_t wDayOfWeek = 0;
  uint16_t wDay = 0;
  uint16_t wHour = 0;
  uint16_t wMinute = 0;
  uint16_t wSecond = 0;
  uint16_t wMilliseconds = 0;
};

constexpr uint64_t kFileTimeTicksPerSecond = 10000000ull;
constexpr uint64_t kFileTimeTicksPerDay = 864000000000ull;
// FILETIME of 1970-01-01 00:00:00 UTC.
constexpr uint64_t kFileTimeUnixEpoch = 116444736000000000ull;

constexpr uint64_t FileTimeToUInt64(const FILETIME& ft) {
  return (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}
constexpr FILETIME UInt64ToFileTime(uint64_t v) {
  FILETIME ft;
  ft.dwLowDateTime = uint32_t(v);
  ft.dwHighDateTime = uint32_t(v >> 32);
  return ft;
}

// The current time, UTC.
FILETIME GetSystemTimeAsFileTime();
void GetSystemTime(SYSTEMTIME& st);
// The current time in the system's local time zone.
void GetLocalTime(SYSTEMTIME& st);

// Splits a FILETIME into its calendar fields (no time-zone shift). Fails (false, last error
// ERROR_INVALID_PARAMETER) for values of 2^63 and above.
bool FileTimeToSystemTime(const FILETIME& ft, SYSTEMTIME& st);
// The FILETIME of a calendar record; wDayOfWeek is ignored. Fails (false, ERROR_INVALID_PARAMETER)
// when a field is out of range: year 1601..30827, month 1..12, day within the month, hour < 24,
// minute and second < 60, milliseconds < 1000.
bool SystemTimeToFileTime(const SYSTEMTIME& st, FILETIME& ft);

// UTC <-> local time through the system time-zone database, with the offset in force at that
// moment (daylight saving included). False when the time cannot be converted.
bool FileTimeToLocalFileTime(const FILETIME& utc, FILETIME& local);
bool LocalFileTimeToFileTime(const FILETIME& local, FILETIME& utc);

// POSIX time stamps. Times before 1601 become 0.
FILETIME TimespecToFileTime(const struct timespec& ts);
struct timespec FileTimeToTimespec(const FILETIME& ft);

// The run-time library's date value: days since 1899-12-30, the fraction being the time of day.
using TDateTime = double;

bool TryEncodeDate(int year, int month, int day, TDateTime& out);
// Raises platform::Exception "Invalid argument to date encode" for an impossible date
// (year 1..9999, month 1..12, day within the month).
TDateTime EncodeDate(int year, int month, int day);
void DecodeDate(TDateTime dt, uint16_t& year, uint16_t& month, uint16_t& day);

// Gregorian calendar.
bool IsLeapYear(int year);
// 0 for a month outside 1..12.
int DaysInMonth(int year, int month);

}  // namespace platform
