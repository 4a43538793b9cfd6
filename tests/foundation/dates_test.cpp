/*
 * Checks the 16-bit packed date, its text, number and system time conversions, and the Unix time
 * helpers. A packed date holds the years since 1970 above bit 8, the month in bits 5 to 8 and the
 * day in bits 0 to 4, so comparing values compares dates. The tests contrast the unchecked
 * packing, which wraps, with Parse and FromNumber, which raise an error. Layout 0 is
 * day/month/year, 1 is year/month/day and 2 is month/day/year.
 */
#include <gtest/gtest.h>

#include "foundation/Dates.h"
#include "platform/exception.h"

namespace {

SYSTEMTIME St(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  SYSTEMTIME st;
  st.wYear = uint16_t(y); st.wMonth = uint16_t(mo); st.wDay = uint16_t(d);
  st.wHour = uint16_t(h); st.wMinute = uint16_t(mi); st.wSecond = uint16_t(s);
  return st;
}

// Parse must raise "Invalid date format" (not the integer conversion error).
void ExpectInvalidFormat(std::u16string_view text, int layout) {
  try {
    TDate16::Parse(text, layout);
    ADD_FAILURE() << platform::ToUtf8(text) << " accepted in layout " << layout;
  } catch (const platform::Exception& e) {
    EXPECT_EQ(e.Message, u"Invalid date format") << platform::ToUtf8(text);
  }
}

}  // namespace

TEST(Date16, PackingBoundsAndOrder) {
  // 1 January 1970 is 0 * 512 + 1 * 32 + 1 = 33; 31 December 2097 is 127 * 512 + 12 * 32 + 31 =
  // 65439.
  EXPECT_EQ(MakeDate16(1970, 1, 1), 33);
  EXPECT_EQ(MakeDate16(2097, 12, 31), 65439);
  EXPECT_EQ(TDate16::MinValue(), 33);
  EXPECT_EQ(TDate16::MaxValue(), 65439);
  // Out-of-range years wrap: no check in the unchecked setters.
  EXPECT_EQ(MakeDate16(2098, 1, 1), MakeDate16(1970, 1, 1));
  // The year has seven bits: 2098 is offset 128, which falls off the top and leaves 0, and 1969 is
  // offset -1, which becomes 127.
  EXPECT_EQ(MakeDate16(1969, 12, 31), MakeDate16(2097, 12, 31));
  TDate16 d;
  d.FromSystemTime(St(2098, 3, 4));
  int y, m, day;
  d.Decode(&y, &m, &day);
  EXPECT_EQ(y, 1970); EXPECT_EQ(m, 3); EXPECT_EQ(day, 4);
  // Null outputs are skipped, so a caller can ask for one field alone.
  d.Decode(nullptr, &m, nullptr);
  EXPECT_EQ(m, 3);
  // Unsigned order is date order, also across the sign bit of 16 bits.
  EXPECT_LT(MakeDate16(2033, 12, 31), MakeDate16(2034, 1, 1));
  // 2034 is offset 64, so the value is 64 * 512 + 33 = 32801, which would be negative as a signed
  // 16-bit number.
  EXPECT_GT(MakeDate16(2034, 1, 1), 32767);
  TDate16 a(MakeDate16(2001, 5, 5));
  // KeepMax and KeepMin change their first argument, and just when the second is later or earlier.
  TDate16::KeepMax(a, TDate16(MakeDate16(2040, 1, 1)));
  EXPECT_EQ(a.Value, MakeDate16(2040, 1, 1));
  TDate16::KeepMax(a, TDate16(MakeDate16(2001, 1, 1)));
  EXPECT_EQ(a.Value, MakeDate16(2040, 1, 1));
  TDate16::KeepMin(a, TDate16(MakeDate16(1999, 1, 1)));
  EXPECT_EQ(a.Value, MakeDate16(1999, 1, 1));
}

TEST(Date16, BoundaryDatesRoundTripInEveryLayout) {
  // The index into text is the layout number.
  struct Case { uint16_t v; const char16_t* text[3]; };
  const Case cases[] = {
      {33, {u"01/01/1970", u"1970/01/01", u"01/01/1970"}},
      {65439, {u"31/12/2097", u"2097/12/31", u"12/31/2097"}},
      {MakeDate16(2023, 12, 25), {u"25/12/2023", u"2023/12/25", u"12/25/2023"}},
  };
  for (const auto& c : cases) {
    for (int layout = 0; layout < 3; ++layout) {
      EXPECT_EQ(TDate16(c.v).ToText(layout), c.text[layout]);
      EXPECT_EQ(TDate16::Parse(c.text[layout], layout), c.v);
    }
    // An unknown layout gives an empty text here, while Parse raises an error for it.
    EXPECT_EQ(TDate16(c.v).ToText(3), u"");
    EXPECT_EQ(TDate16(c.v).ToText(-1), u"");
  }
}

TEST(Date16, ParseChecksRangesSeparatorsAndLength) {
  // 2000 is divisible by 400 and so a leap year, though it ends a century.
  EXPECT_EQ(TDate16::Parse(u"29/02/2000", 0), MakeDate16(2000, 2, 29));
  ExpectInvalidFormat(u"29/02/2100", 0);  // beyond 2097
  ExpectInvalidFormat(u"31/12/1969", 0);
  ExpectInvalidFormat(u"29/02/2001", 0);
  ExpectInvalidFormat(u"31/04/2001", 0);
  ExpectInvalidFormat(u"00/01/2001", 0);
  // Packed unchecked, this would be 1 * 32 + 33 = 65 = 2 * 32 + 1, the value of 1 February.
  ExpectInvalidFormat(u"33/01/2001", 0);  // not carried into February
  ExpectInvalidFormat(u"01/13/2001", 0);
  ExpectInvalidFormat(u"02/29/2001", 2);
  ExpectInvalidFormat(u"2001-02-03", 1);
  ExpectInvalidFormat(u"2001/02", 1);     // shorter than the second separator
  ExpectInvalidFormat(u"01/01/2001", 3);
  ExpectInvalidFormat(u"01/01/2001", -1);
  // After position 10 nothing counts; the last field may be cut short.
  EXPECT_EQ(TDate16::Parse(u"2001/02/03 12:34:56", 1), MakeDate16(2001, 2, 3));
  EXPECT_EQ(TDate16::Parse(u"2001/02/3", 1), MakeDate16(2001, 2, 3));
  EXPECT_EQ(TDate16::Parse(u"03/02/2001xyz", 0), MakeDate16(2001, 2, 3));
  // Fields that are no number raise the conversion error, not the format error.
  for (const char16_t* t : {u"2001/02/", u"2001/ab/03", u"xx/02/2001"}) {
    try {
      // The layout follows the first character: texts starting with 2 have the year in front, the
      // other one has the day.
      TDate16::Parse(t, t[0] == u'2' ? 1 : 0);
      ADD_FAILURE() << "accepted";
    } catch (const platform::Exception& e) {
      EXPECT_NE(e.Message, u"Invalid date format") << platform::ToUtf8(t);
    }
  }
  TDate16 d;
  d.FromText(u"12/25/2023", 2);
  EXPECT_EQ(d.Value, MakeDate16(2023, 12, 25));
}

TEST(Date16, FromNumber) {
  TDate16 d;
  // The decimal digits are split as the layout says, here 25, 12 and 2023; the packed date is both
  // stored and returned.
  EXPECT_EQ(d.FromNumber(25122023, 0), MakeDate16(2023, 12, 25));
  EXPECT_EQ(d.Value, MakeDate16(2023, 12, 25));
  EXPECT_EQ(d.FromNumber(20231225, 1), MakeDate16(2023, 12, 25));
  EXPECT_EQ(d.FromNumber(12252023, 2), MakeDate16(2023, 12, 25));
  EXPECT_EQ(d.FromNumber(19700000, 1), MakeDate16(1970, 0, 0));  // zero month and day pass
  // In turn: year too late, year too early, month 13, day 32, unknown layout, and day 32 with the
  // day in front.
  for (auto [n, layout] : {std::pair{20981225u, 1}, {19691225u, 1}, {20231325u, 1}, {20231232u, 1},
                           {25122023u, 3}, {32122023u, 0}}) {
    try {
      d.FromNumber(n, layout);
      ADD_FAILURE() << n;
    } catch (const platform::Exception& e) {
      EXPECT_EQ(e.Message, u"Invalid date format");
    }
  }
}

TEST(Date16, ValidityConversionsAndDaysBetween) {
  EXPECT_TRUE(TDate16(MakeDate16(2000, 2, 29)).IsValid());
  EXPECT_FALSE(TDate16(MakeDate16(2001, 2, 29)).IsValid());
  EXPECT_FALSE(TDate16(MakeDate16(2001, 0, 1)).IsValid());
  EXPECT_FALSE(TDate16(MakeDate16(2001, 1, 0)).IsValid());
  EXPECT_FALSE(TDate16(MakeDate16(2001, 13, 1)).IsValid());  // month 13 is bits 5..8 = 13
  EXPECT_FALSE(TDate16(MakeDate16(2001, 6, 31)).IsValid());

  const TDate16 a(MakeDate16(1970, 1, 2)), b(MakeDate16(1970, 1, 1));
  // The result is the first date minus the second, with its sign.
  EXPECT_EQ(TDate16::DaysBetween(a, b), 1);
  EXPECT_EQ(TDate16::DaysBetween(b, a), -1);
  // The whole range: 128 years of 365 days plus 32 leap days make 46752 days, so the last lies
  // 46751 after the first.
  EXPECT_EQ(TDate16::DaysBetween(TDate16(65439), TDate16(33)), 46751);

  const SYSTEMTIME st = TDate16(MakeDate16(2023, 12, 25)).ToSystemTime();
  EXPECT_EQ(st.wYear, 2023); EXPECT_EQ(st.wMonth, 12); EXPECT_EQ(st.wDay, 25);
  // The fields are unsigned, so a zero sum means each is zero. That includes the weekday, which is
  // not worked out: this date was a Monday, which would be 1.
  EXPECT_EQ(st.wHour + st.wMinute + st.wSecond + st.wMilliseconds + st.wDayOfWeek, 0);

  // Day numbers count from 30 December 1899, which puts 1 January 1970 at 25569.
  EXPECT_EQ(TDate16(33).ToDateTime(), 25569.0);
  // 30 February packs without complaint; the conversion is where it is refused.
  EXPECT_THROW(TDate16(MakeDate16(2001, 2, 30)).ToDateTime(), platform::Exception);
  TDate16 d;
  // The fraction is the time of day and is dropped; rounding up would give 16 March.
  d.FromDateTime(45000.9);
  EXPECT_EQ(d.Value, MakeDate16(2023, 3, 15));

  // The UTC calendar date of a time stamp, not the local one.
  FILETIME ft;
  ASSERT_TRUE(platform::SystemTimeToFileTime(St(2023, 12, 25, 23, 59, 59), ft));
  d.FromFileTime(ft);
  EXPECT_EQ(d.Value, MakeDate16(2023, 12, 25));
}

TEST(UnixTime, ConversionsAndText) {
  // File times count 100-nanosecond ticks from 1601, so a second is 10,000,000 ticks and the
  // constant is the start of 1970.
  EXPECT_EQ(UnixToFileTime(0), 116444736000000000ull);
  EXPECT_EQ(UnixToFileTime(1), 116444736010000000ull);
  EXPECT_EQ(UnixToFileTime(0xFFFFFFFFu), 0xFFFFFFFFull * 10000000 + 116444736000000000ull);
  // One tick before 1970 gives 0 and does not wrap to a huge unsigned value.
  EXPECT_EQ(FileTimeToUnix(platform::UInt64ToFileTime(116444735999999999ull)), 0u);
  EXPECT_EQ(FileTimeToUnix(platform::UInt64ToFileTime(116444736019999999ull)), 1u);  // truncated
  EXPECT_EQ(SystemTimeToUnix(St(1969, 12, 31, 23, 59, 59)), 0u);
  EXPECT_EQ(SystemTimeToUnix(St(1970, 1, 1, 0, 0, 1)), 1u);
  EXPECT_EQ(SystemTimeToUnix(St(2023, 12, 25, 10, 20, 30)), 1703499630u);
  EXPECT_EQ(SystemTimeToUnix(St(2023, 2, 30)), 0u);  // invalid record

  EXPECT_EQ(UnixTimeToText(0, 1, true), u"1970/01/01 00:00:00");
  EXPECT_EQ(UnixTimeToText(1703499630, 0, false), u"25/12/2023");
  EXPECT_EQ(UnixTimeToText(1703499630, 2, true), u"12/25/2023 10:20:30");
  // An unknown layout leaves the date part empty, but the space before the time stays.
  EXPECT_EQ(UnixTimeToText(1703499630, 5, true), u" 10:20:30");
}
