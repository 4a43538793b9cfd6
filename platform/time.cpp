/*
 * Converts between FILETIME, calendar records, POSIX times and TDateTime. Dates pass through a
 * count of days since 1970-01-01, computed by DaysFromCivil and CivilFromDays; two constants move
 * that count to the 1601 and 1899 starting days. Local time comes from the offset that localtime_r
 * reports for a given moment. The FILETIME conversions that can fail set the last error and return
 * false before writing their result.
 */
#include "platform/time.h"

#include <cmath>

#include "platform/errors.h"
#include "platform/exception.h"

namespace platform {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
constexpr int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Years are counted from March, which puts the leap day at the end of the year. 1970-01-01
  // becomes year 1969, era 4, year of era 369, day 306: 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil: day 0 gives era 4, year of era 369, day 306, and so 1970-01-01.
constexpr void CivilFromDays(int64_t z, int64_t& y, int64_t& m, int64_t& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365. The last term matters on the final day of an
  // era: for 146096 it gives 145999 / 365 = 399, where 146000 would give 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = yoe + era * 400 + (m <= 2);
}

constexpr int64_t kDays1601 = -DaysFromCivil(1601, 1, 1);  // 134774
constexpr int64_t kDays1899 = -DaysFromCivil(1899, 12, 30);  // 25569
static_assert(kDays1601 == 134774);
static_assert(kDays1899 == 25569);

// Offset of local time from UTC, in seconds, at the UTC moment `t`.
bool LocalOffsetAt(int64_t t, int64_t& offset) {
  const time_t tt = time_t(t);
  struct tm tmv;
  if (!localtime_r(&tt, &tmv)) return false;
  offset = tmv.tm_gmtoff;
  return true;
}

// Division in C++ rounds toward zero, which would move moments before 1970 a second too late: for
// -5 / 10 it gives 0, here the result is -1.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

FILETIME GetSystemTimeAsFileTime() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return TimespecToFileTime(ts);
}

void GetSystemTime(SYSTEMTIME& st) { FileTimeToSystemTime(GetSystemTimeAsFileTime(), st); }

void GetLocalTime(SYSTEMTIME& st) {
  FILETIME local;
  // When no local time can be had the fields show UTC, so st is filled either way.
  if (!FileTimeToLocalFileTime(GetSystemTimeAsFileTime(), local)) local = GetSystemTimeAsFileTime();
  FileTimeToSystemTime(local, st);
}

bool FileTimeToSystemTime(const FILETIME& ft, SYSTEMTIME& st) {
  const uint64_t v = FileTimeToUInt64(ft);
  // Below 2^63 the year stays near 30828 at most and fits its 16-bit field.
  if (v >= 0x8000000000000000ull) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const int64_t days = int64_t(v / kFileTimeTicksPerDay);
  const uint64_t rest = v % kFileTimeTicksPerDay;
  int64_t y, m, d;
  CivilFromDays(days - kDays1601, y, m, d);
  st.wYear = uint16_t(y);
  st.wMonth = uint16_t(m);
  st.wDay = uint16_t(d);
  st.wDayOfWeek = uint16_t((days + 1) % 7);  // 1601-01-01 was a Monday
  const uint64_t ms = rest / 10000;
  st.wHour = uint16_t(ms / 3600000);
  st.wMinute = uint16_t(ms / 60000 % 60);
  st.wSecond = uint16_t(ms / 1000 % 60);
  st.wMilliseconds = uint16_t(ms % 1000);
  return true;
}

bool SystemTimeToFileTime(const SYSTEMTIME& st, FILETIME& ft) {
  // The upper year keeps the tick count below 2^63, the range FileTimeToSystemTime accepts.
  if (st.wYear < 1601 || st.wYear > 30827 || st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 ||
      st.wDay > DaysInMonth(st.wYear, st.wMonth) || st.wHour > 23 || st.wMinute > 59 ||
      st.wSecond > 59 || st.wMilliseconds > 999) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const uint64_t days = uint64_t(DaysFromCivil(st.wYear, st.wMonth, st.wDay) + kDays1601);
  // 01:02:03.004 gives (62 * 60 + 3) * 1000 + 4 = 3723004 ms, at 10000 ticks each.
  const uint64_t ms = ((uint64_t(st.wHour) * 60 + st.wMinute) * 60 + st.wSecond) * 1000 + st.wMilliseconds;
  ft = UInt64ToFileTime(days * kFileTimeTicksPerDay + ms * 10000);
  return true;
}

bool FileTimeToLocalFileTime(const FILETIME& utc, FILETIME& local) {
  const int64_t v = int64_t(FileTimeToUInt64(utc) & 0x7FFFFFFFFFFFFFFFull);
  const int64_t secs = FloorDiv(v - int64_t(kFileTimeUnixEpoch), int64_t(kFileTimeTicksPerSecond));
  int64_t off;
  if (!LocalOffsetAt(secs, off)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const int64_t r = v + off * int64_t(kFileTimeTicksPerSecond);
  // Happens in the first hours of 1601 in a zone behind UTC.
  if (r < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  local = UInt64ToFileTime(uint64_t(r));
  return true;
}

bool LocalFileTimeToFileTime(const FILETIME& local, FILETIME& utc) {
  const int64_t v = int64_t(FileTimeToUInt64(local) & 0x7FFFFFFFFFFFFFFFull);
  const int64_t secs = FloorDiv(v - int64_t(kFileTimeUnixEpoch), int64_t(kFileTimeTicksPerSecond));
  // The offset depends on the UTC moment we are looking for: guess, then correct once.
  int64_t off;
  // The first call reads the local time as if it were UTC. Where +1 h turns to +2 h at 01:00 UTC,
  // local 01:30 first gets +2 h; asked again at 23:30 UTC it gets +1 h, which gives 00:30 UTC.
  if (!LocalOffsetAt(secs, off) || !LocalOffsetAt(secs - off, off)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const int64_t r = v - off * int64_t(kFileTimeTicksPerSecond);
  if (r < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  utc = UInt64ToFileTime(uint64_t(r));
  return true;
}

FILETIME TimespecToFileTime(const struct timespec& ts) {
  const int64_t secs1601 = int64_t(ts.tv_sec) + int64_t(kFileTimeUnixEpoch / kFileTimeTicksPerSecond);
  if (secs1601 < 0) return FILETIME{};
  return UInt64ToFileTime(uint64_t(secs1601) * kFileTimeTicksPerSecond + uint64_t(ts.tv_nsec) / 100);
}

struct timespec FileTimeToTimespec(const FILETIME& ft) {
  const uint64_t v = FileTimeToUInt64(ft);
  struct timespec ts;
  // Half a second before 1970 becomes -1 s and 500000000 ns: the seconds may be negative, the
  // nanoseconds are not.
  ts.tv_sec = time_t(int64_t(v / kFileTimeTicksPerSecond) -
                     int64_t(kFileTimeUnixEpoch / kFileTimeTicksPerSecond));
  ts.tv_nsec = long(v % kFileTimeTicksPerSecond * 100);
  return ts;
}

bool TryEncodeDate(int year, int month, int day, TDateTime& out) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
    return false;
  out = TDateTime(DaysFromCivil(year, month, day) + kDays1899);
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime r;
  if (!TryEncodeDate(year, month, day, r)) throw Exception(u"Invalid argument to date encode");
  return r;
}

void DecodeDate(TDateTime dt, uint16_t& year, uint16_t& month, uint16_t& day) {
  // Cutting toward zero treats the fraction as time of day on both sides of day 0: -1.25 is still
  // day -1, 1899-12-29.
  const int64_t days = int64_t(std::trunc(dt)) - kDays1899;
  if (days < DaysFromCivil(1, 1, 1) || days > DaysFromCivil(9999, 12, 31)) {
    year = month = day = 0;
    return;
  }
  int64_t y, m, d;
  CivilFromDays(days, y, m, d);
  year = uint16_t(y);
  month = uint16_t(m);
  day = uint16_t(d);
}

}  // namespace platform
