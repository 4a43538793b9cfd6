/*
 * Checks the time conversions: calendar fields to file times and back, UTC to local time, timespec
 * to file time, and dates as day numbers. File times count 100-nanosecond ticks from 1601-01-01
 * UTC and serve as the common form between the others. Most conversions are run in both
 * directions, so an error in either one shows.
 */
#include <gtest/gtest.h>

#include "tests/common/test_env.h"

#include <cstdlib>
#include <string>

#include "platform/errors.h"
#include "platform/exception.h"
#include "platform/time.h"

using namespace platform;

namespace {

// Takes any values, including impossible ones for the failure test. The weekday is not set, since
// the conversion back has to work it out.
SYSTEMTIME St(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  SYSTEMTIME st;
  st.wYear = uint16_t(y); st.wMonth = uint16_t(mo); st.wDay = uint16_t(d);
  st.wHour = uint16_t(h); st.wMinute = uint16_t(mi); st.wSecond = uint16_t(s); st.wMilliseconds = uint16_t(ms);
  return st;
}

using ztest::ScopedTz;

}  // namespace

TEST(Time, CalendarRoundTripsAtKnownMoments) {
  struct Case { SYSTEMTIME st; uint64_t ft; int dow; };
  // One second adds 10000000 ticks. Weekdays count from Sunday as 0, so Monday 1601-01-01 gives 1
  // and Thursday 1970-01-01 gives 4.
  const Case cases[] = {
      {St(1601, 1, 1), 0, 1},
      {St(1970, 1, 1), kFileTimeUnixEpoch, 4},
      {St(1970, 1, 1, 0, 0, 1), kFileTimeUnixEpoch + 10000000, 4},
      {St(2000, 2, 29, 23, 59, 59, 999), 125963423999990000ull, 2},
      {St(2024, 12, 31, 12, 0, 0), 133801200000000000ull, 2},
  };
  for (const auto& c : cases) {
    FILETIME ft;
    ASSERT_TRUE(SystemTimeToFileTime(c.st, ft));
    EXPECT_EQ(FileTimeToUInt64(ft), c.ft) << c.st.wYear;
    SYSTEMTIME back;
    ASSERT_TRUE(FileTimeToSystemTime(ft, back));
    EXPECT_EQ(back.wYear, c.st.wYear);
    EXPECT_EQ(back.wMonth, c.st.wMonth);
    EXPECT_EQ(back.wDay, c.st.wDay);
    EXPECT_EQ(back.wHour, c.st.wHour);
    EXPECT_EQ(back.wMinute, c.st.wMinute);
    EXPECT_EQ(back.wSecond, c.st.wSecond);
    EXPECT_EQ(back.wMilliseconds, c.st.wMilliseconds);
    EXPECT_EQ(back.wDayOfWeek, c.dow) << c.st.wYear;
  }
}

TEST(Time, InvalidCalendarFieldsAndHugeFileTimesFail) {
  // 1600 lies before the first file time, and 2100 is no leap year because it divides by 100 but
  // not by 400.
  const SYSTEMTIME bad[] = {St(1600, 12, 31), St(2001, 2, 29), St(2100, 2, 29), St(2001, 4, 31),
                            St(2001, 0, 1), St(2001, 13, 1), St(2001, 1, 0), St(2001, 1, 1, 24),
                            St(2001, 1, 1, 0, 60), St(2001, 1, 1, 0, 0, 60), St(2001, 1, 1, 0, 0, 0, 1000)};
  for (const auto& st : bad) {
    FILETIME ft;
    // Clears the code left by the previous round, which would otherwise satisfy the check below.
    SetLastError(0);
    EXPECT_FALSE(SystemTimeToFileTime(st, ft)) << st.wYear << "-" << st.wMonth << "-" << st.wDay;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  SYSTEMTIME st;
  // Values with the top bit set are refused; the largest one below them still converts.
  EXPECT_FALSE(FileTimeToSystemTime(UInt64ToFileTime(0x8000000000000000ull), st));
  EXPECT_TRUE(FileTimeToSystemTime(UInt64ToFileTime(0x7FFFFFFFFFFFFFFFull), st));
  EXPECT_EQ(st.wYear, 30828);
}

TEST(Time, LocalTimeFollowsTheZoneRulesWithDaylightSaving) {
  // POSIX offsets are reversed: CET-1 means one hour ahead of UTC. Summer time, two hours ahead,
  // runs from the last Sunday of March to the last Sunday of October, hence 3600 seconds in
  // January and 7200 in July.
  ScopedTz tz("CET-1CEST,M3.5.0,M10.5.0/3");  // a POSIX rule: no zone files needed
  FILETIME winter, summer, local, back;
  ASSERT_TRUE(SystemTimeToFileTime(St(2023, 1, 15, 12, 0, 0), winter));
  ASSERT_TRUE(SystemTimeToFileTime(St(2023, 7, 15, 12, 0, 0), summer));
  ASSERT_TRUE(FileTimeToLocalFileTime(winter, local));
  EXPECT_EQ(FileTimeToUInt64(local) - FileTimeToUInt64(winter), 3600 * kFileTimeTicksPerSecond);
  ASSERT_TRUE(LocalFileTimeToFileTime(local, back));
  EXPECT_EQ(FileTimeToUInt64(back), FileTimeToUInt64(winter));
  ASSERT_TRUE(FileTimeToLocalFileTime(summer, local));
  EXPECT_EQ(FileTimeToUInt64(local) - FileTimeToUInt64(summer), 7200 * kFileTimeTicksPerSecond);
  ASSERT_TRUE(LocalFileTimeToFileTime(local, back));
  EXPECT_EQ(FileTimeToUInt64(back), FileTimeToUInt64(summer));
}

TEST(Time, TimespecConversions) {
  struct timespec ts{1, 500};
  const FILETIME ft = TimespecToFileTime(ts);
  // 1 s is 10000000 ticks and 500 ns are 5 more.
  EXPECT_EQ(FileTimeToUInt64(ft), kFileTimeUnixEpoch + 10000005);
  const struct timespec back = FileTimeToTimespec(ft);
  EXPECT_EQ(back.tv_sec, 1);
  EXPECT_EQ(back.tv_nsec, 500);
  // 1601 is 11644473600 seconds before 1970, so this moment would need a negative count and is
  // clamped to 0.
  struct timespec old{-20000000000LL, 0};  // before 1601
  EXPECT_EQ(FileTimeToUInt64(TimespecToFileTime(old)), 0u);
  // The clock is after this code was written.
  EXPECT_GT(FileTimeToUInt64(GetSystemTimeAsFileTime()), 133801488000000000ull);
}

TEST(Time, DateValues) {
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
  EXPECT_EQ(EncodeDate(1970, 1, 1), 25569.0);
  EXPECT_EQ(EncodeDate(1899, 12, 29), -1.0);
  uint16_t y, m, d;
  // The fraction is the time of day and does not move the date.
  DecodeDate(45000.75, y, m, d);
  EXPECT_EQ(y, 2023); EXPECT_EQ(m, 3); EXPECT_EQ(d, 15);
  EXPECT_THROW(EncodeDate(2001, 2, 29), Exception);
  EXPECT_THROW(EncodeDate(2001, 13, 1), Exception);
  EXPECT_THROW(EncodeDate(0, 1, 1), Exception);
  EXPECT_NO_THROW(EncodeDate(2000, 2, 29));
  EXPECT_EQ(DaysInMonth(1900, 2), 28);
  EXPECT_EQ(DaysInMonth(2000, 2), 29);
  EXPECT_EQ(DaysInMonth(2024, 2), 29);
  EXPECT_EQ(DaysInMonth(2023, 2), 28);
}
