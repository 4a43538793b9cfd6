/*
 * Pins the exact text and bytes that the formatting, parsing, XOR and compression helpers return,
 * mostly through tables of inputs that sit on either side of a threshold. A table row that fails
 * prints its input, so the loop goes on and the row can still be found. Two pieces of state
 * outside the helpers matter: the decimal separator, which the fixture saves and puts back, and
 * the time zone, which the date test sets before it converts any file time. XOR and compression
 * are checked both against known bytes and by a round trip.
 */
#include <gtest/gtest.h>

#include "tests/common/test_env.h"

#include <cstdlib>
#include <string>

#include "foundation/ExceptionEx.h"
#include "foundation/Format.h"
#include "foundation/Logs.h"
#include "platform/exception.h"

namespace {

// Number texts with a point as decimal separator for the test's duration.
class FormatTest : public ::testing::Test {
 protected:
  // The separator outlives a single call, so the old one is saved before the point is set;
  // otherwise a changed separator would leak into tests that run later.
  void SetUp() override { old_ = GetDecimalSeparator(); SetDecimalSeparator(u'.'); }
  void TearDown() override { SetDecimalSeparator(old_); }
  char16_t old_ = u'.';
};

using ztest::ScopedTz;

// Takes the fields as UTC. A failed conversion is reported but doesn't end the test, so the caller
// still gets a value back.
FILETIME Ft(int y, int mo, int d, int h, int mi, int s, int ms) {
  SYSTEMTIME st;
  st.wYear = uint16_t(y); st.wMonth = uint16_t(mo); st.wDay = uint16_t(d);
  st.wHour = uint16_t(h); st.wMinute = uint16_t(mi); st.wSecond = uint16_t(s); st.wMilliseconds = uint16_t(ms);
  FILETIME ft;
  EXPECT_TRUE(platform::SystemTimeToFileTime(st, ft));
  return ft;
}

}  // namespace

TEST_F(FormatTest, SizeTexts) {
  struct Case { int64_t v; int dec; const char16_t* sep; const char16_t* want; };
  // The unit is chosen before rounding: 1048575 / 1024 is 1023.999, which prints as 1024.00 but
  // stays in K. Zero is shown in K without decimals, and plain bytes keep the separator although
  // no unit letter follows. INT64_MIN has no positive counterpart in 64 bits, yet must give -2^63
  // / 2^50 = -8192.
  const Case cases[] = {
      {0, 2, u" ", u"0 K"},
      {512, 2, u" ", u"512 "},
      {1023, 1, u"", u"1023"},
      {1024, 2, u" ", u"1.00 K"},
      {-2048, 0, u" ", u"-2 K"},
      {-512, 0, u" ", u"-512 "},
      {1572864, 2, u" ", u"1.50 M"},
      {1048575, 2, u" ", u"1024.00 K"},       // single precision, rounded once
      {1073741824, 1, u" ", u"1.0 G"},
      {(int64_t(1) << 40) * 3, 0, u" ", u"3 T"},
      {int64_t(1) << 50, 3, u" ", u"1.000 P"},
      {INT64_MIN, 0, u" ", u"-8192 P"},
      {1500000, 2, u" ", u"1.43 M"},
  };
  for (const auto& c : cases) EXPECT_EQ(SizeToStr(c.v, c.dec, c.sep), c.want) << c.v;

  // Same rules with steps of 1000: 999999 / 1000 = 999.999 rounds to 1000.0 and is not moved up to
  // M.
  const Case decimal[] = {
      {0, 1, u" ", u"0 K"},
      {999, 1, u" ", u"999 "},
      {1000, 1, u" ", u"1.0 K"},
      {999999, 1, u" ", u"1000.0 K"},
      {3190000000, 2, u" ", u"3.19 G"},
      {999999999999999, 0, u" ", u"1000 T"},
      {1000000000000000, 1, u" ", u"1.0 P"},
      {-1500, 1, u"", u"-1.5K"},
  };
  for (const auto& c : decimal) EXPECT_EQ(SizeToStrDecimal(c.v, c.dec, c.sep), c.want) << c.v;

  // No reset is needed here, since TearDown restores the separator even when an expectation fails.
  SetDecimalSeparator(u',');
  EXPECT_EQ(SizeToStr(1572864, 2, u" "), u"1,50 M");
}

TEST(Format, SizeToUnitIndex) {
  struct Case { uint64_t size; int32_t mantissa, index; };
  // A unit is left only when the size exceeds 1024 of it, so 1024 stays at index 0 and 1025
  // becomes 1 at index 1, truncated. 1048577 / 1024 also truncates to 1024 but belongs to index 2,
  // so the test can't be made on the truncated quotient. UINT64_MAX is just under 16 * 2^60, hence
  // 15.
  const Case cases[] = {{0, 0, 0}, {1, 1, 0}, {1023, 1023, 0}, {1024, 1024, 0}, {1025, 1, 1}, {2048, 2, 1},
                        {1048576, 1024, 1}, {1048577, 1, 2}, {5ull << 30, 5, 3}, {UINT64_MAX, 15, 6}};
  for (const auto& c : cases) {
    // No row expects -1, so an output the call leaves unwritten shows up as a mismatch.
    int32_t m = -1, i = -1;
    SizeToUnitIndex(c.size, m, i);
    EXPECT_EQ(m, c.mantissa) << c.size;
    EXPECT_EQ(i, c.index) << c.size;
  }
}

TEST(Format, DurationTexts) {
  // The field which picks the function: 0 for hours to seconds, 1 for minutes and seconds, 2 for
  // hours and minutes. withMs has to agree with fmt, as it adds the value that the extra %.3d
  // consumes.
  struct Case { int which; int64_t ms; const char16_t* fmt; bool withMs; const char16_t* want; };
  // 3725000 ms is 3725 s = 1 h 2 min 5 s. The hours-and-minutes form drops the 5 s without
  // rounding, and hours don't roll over into days: 90000000 ms gives 25.
  const Case cases[] = {
      {0, 3725000, u"%.1d:%.2d:%.2d", false, u"1:02:05"},
      {0, 3725042, u"%.1d:%.2d:%.2d.%.3d", true, u"1:02:05.042"},
      {0, 3725000, u"%.1dh %.2dm %.2ds", false, u"1h 02m 05s"},
      {0, 0, u"%.1d:%.2d:%.2d", false, u"0:00:00"},
      {0, 360000000000, u"%.1d:%.2d:%.2d", false, u"100000:00:00"},  // 64-bit parts
      {1, 3725000, u"%.2d:%.2d", false, u"02:05"},                    // whole hours dropped
      {1, 65000, u"%.1d min  %.2d s", false, u"1 min  05 s"},
      {1, 65007, u"%.1d:%.2d:%.3d", true, u"1:05:007"},
      {2, 3725000, u"%.1d:%.2d", false, u"1:02"},
      {2, 90000000, u"%.2dh%.2d", false, u"25h00"},
  };
  for (const auto& c : cases) {
    const UnicodeString got = c.which == 0 ? MsToHmsText(c.ms, c.fmt, c.withMs)
                              : c.which == 1 ? MsToMsText(c.ms, c.fmt, c.withMs)
                                             : MsToHmText(c.ms, c.fmt);
    EXPECT_EQ(got, c.want) << c.ms << " " << platform::ToUtf8(c.fmt);
  }
}

TEST(Format, PaddingRunsAndStars) {
  // The width is a minimum: longer text comes back whole.
  EXPECT_EQ(PadLeftW(u"7", 3, u'0'), u"007");
  EXPECT_EQ(PadLeftW(u"1234", 3, u'0'), u"1234");
  EXPECT_EQ(PadRightW(u"ab", 4, u'.'), u"ab..");
  EXPECT_EQ(PadLeftA("5", 2, '0'), "05");
  EXPECT_EQ(PadRightA("abc", 2, ' '), "abc");
  EXPECT_EQ(RepeatChar(u'x', 3), u"xxx");
  EXPECT_EQ(RepeatChar(u'x', 0), u"");
  EXPECT_EQ(RepeatChar(u'x', -2), u"");
  EXPECT_EQ(HairSpaces(2), u"\u200a\u200a");
  UnicodeString s = u"hello";
  // A count of 0 means the current length, here 5; a positive count also resizes the string, as
  // the next call shows by shrinking it to 2.
  EXPECT_EQ(FillChars(s, u'*', 0), 5);
  EXPECT_EQ(s, u"*****");
  EXPECT_EQ(FillChars(s, u'-', 2), 2);
  EXPECT_EQ(s, u"--");
  EXPECT_EQ(RatingStars(2), u"\u2605\u2605\u2606\u2606\u2606");
  EXPECT_EQ(RatingStars(0), u"\u2606\u2606\u2606\u2606\u2606");
  EXPECT_EQ(RatingStars(5), u"\u2605\u2605\u2605\u2605\u2605");
  // Ratings outside 0 to 5 give empty text and are not clamped to the nearest end.
  EXPECT_EQ(RatingStars(6), u"");
  EXPECT_EQ(RatingStars(-1), u"");
}

TEST(Format, CircledNumbers) {
  struct Case { int n, style; bool cap; const char16_t* want; };
  // Without cap, a number that has no symbol falls back to digits in the style's own dress: (0),
  // 21. or 21. With cap it takes the style's highest symbol, even from below the range, as 0 in
  // style 1 does. Style 3 draws on three separate code ranges: 0 is U+24FF, 1 to 10 start at
  // U+2776 and 11 to 20 at U+24EB. Styles 7 and 9 have no symbols, so cap changes nothing there.
  const Case cases[] = {
      {0, 0, false, u"\u24ea"}, {1, 0, false, u"\u2460"}, {20, 0, false, u"\u2473"},
      {21, 0, true, u"\u2473"}, {21, 0, false, u"21"},
      {0, 1, false, u"(0)"}, {1, 1, false, u"\u2474"}, {20, 1, false, u"\u2487"}, {0, 1, true, u"\u2487"},
      {3, 2, false, u"\u248a"}, {21, 2, false, u"21."}, {21, 2, true, u"\u249b"},
      {0, 3, false, u"\u24ff"}, {5, 3, false, u"\u277a"}, {10, 3, false, u"\u277f"},
      {11, 3, false, u"\u24eb"}, {15, 3, false, u"\u24ef"}, {20, 3, false, u"\u24f4"},
      {21, 3, true, u"\u24f4"}, {21, 3, false, u"21"},
      {11, 4, true, u"\u24fe"}, {1, 4, false, u"\u24f5"}, {0, 4, false, u"0"},
      {1, 5, false, u"\u2780"}, {10, 5, false, u"\u2789"}, {11, 5, true, u"\u2789"},
      {1, 6, false, u"\u278a"}, {10, 6, false, u"\u2793"}, {12, 6, false, u"12"},
      {3, 7, true, u"3"}, {0, 9, false, u"0"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CircledNumber(c.n, c.style, c.cap), c.want) << c.n << " style " << c.style << " cap " << c.cap;
}

TEST(Format, ShortenAndGroup) {
  // The limit counts the ellipsis, so 4 leaves room for three letters; the flag says whether the
  // start or the end is kept.
  EXPECT_EQ(ShortenText(u"abcdef", 4, true), u"abc\u2026");
  EXPECT_EQ(ShortenText(u"abcdef", 4, false), u"\u2026def");
  EXPECT_EQ(ShortenText(u"abcd", 4, true), u"abcd");
  EXPECT_EQ(ShortenText(u"abc", 1, true), u"\u2026");
  // Text that must be cut yields at least the ellipsis, even at limit 0, while empty text stays
  // empty.
  EXPECT_EQ(ShortenText(u"abc", 0, false), u"\u2026");
  EXPECT_EQ(ShortenText(u"", 0, true), u"");

  struct Case { const char16_t* digits; const char16_t* want; };
  // Groups are counted in characters from the right, and a minus sign counts like a digit.
  const Case cases[] = {
      {u"123", u"123"}, {u"1234", u"1,234"}, {u"1234567", u"1,234,567"}, {u"-123", u"-,123"},
      {u"", u""}, {u"123456789012345678", u"123,456,789,012,345,678"},
      {u"1234567890123456789", u"1234,567,890,123,456,789"},  // five separators at most
  };
  for (const auto& c : cases) EXPECT_EQ(GroupThousands(c.digits, u","), c.want) << platform::ToUtf8(c.digits);
  EXPECT_EQ(GroupThousands(u"1234567", u"\u00a0"), u"1\u00a0234\u00a0567");
}

TEST(Format, DateTexts) {
  EXPECT_EQ(FormatDateTimeLayout(25, 12, 2023, 7, 5, 9, 0), u"25/12/2023 07:05:09");
  EXPECT_EQ(FormatDateTimeLayout(25, 12, 2023, 7, 5, 9, 1), u"2023/12/25 07:05:09");
  EXPECT_EQ(FormatDateTimeLayout(25, 12, 2023, 7, 5, 9, 2), u"12/25/2023 07:05:09");
  EXPECT_EQ(FormatDateTimeLayout(1, 2, 3, 4, 5, 6, 0), u"01/02/03 04:05:06");
  // Each number at least two digits, as "%.2d" writes it: a sign before them, none cut.
  EXPECT_EQ(FormatDateTimeLayout(0, -5, 123456, 0, 10, -12, 0), u"00/-05/123456 00:10:-12");
  EXPECT_EQ(FormatDateTimeLayout(25, 12, 2023, 7, 5, 9, 3), u"");
  SYSTEMTIME st;
  st.wYear = 2024; st.wMonth = 2; st.wDay = 29; st.wHour = 23; st.wMinute = 59; st.wSecond = 58;
  EXPECT_EQ(FormatDateTimeRec(st, 1), u"2024/02/29 23:59:58");

  // POSIX offsets are positive to the west, so CET-1 is one hour ahead of UTC. Summer time, two
  // hours ahead, runs from the last Sunday of March to the last Sunday of October.
  ScopedTz tz("CET-1CEST,M3.5.0,M10.5.0/3");  // a POSIX rule: no zone files needed
  const FILETIME ft = Ft(2023, 12, 25, 23, 5, 9, 7);  // UTC; local is the next day, 00:05
  EXPECT_EQ(FileTimeToText(ft, false), u"00:05:09");
  EXPECT_EQ(FileTimeToText(ft, true), u"00:05:09:7");  // milliseconds without leading zeros
  EXPECT_EQ(FileTime64ToText(platform::FileTimeToUInt64(ft), true), u"00:05:09:7");
  EXPECT_EQ(FileTimeToText(Ft(2023, 7, 1, 10, 0, 0, 123), true), u"12:00:00:123");  // summer time
  UnicodeString text;
  TDate16 date;
  FileTimeToLocalDate(ft, &text, &date, 0);
  EXPECT_EQ(text, u"26/12/2023");
  // The date comes from the local day, so it agrees with the text and not with the UTC 25th.
  EXPECT_EQ(date.Value, MakeDate16(2023, 12, 26));
  FileTimeToLocalDate(ft, &text, nullptr, 1);
  EXPECT_EQ(text, u"2023/12/26");
  FileTimeToLocalDate(ft, &text, nullptr, 2);
  EXPECT_EQ(text, u"12/26/2023");
  // An unknown layout must overwrite the text, which still holds the previous result at this
  // point.
  FileTimeToLocalDate(ft, &text, nullptr, 7);
  EXPECT_EQ(text, u"");
}

TEST(Format, ParseExifDateTime) {
  SYSTEMTIME st;
  // One st serves all the calls, so values left from an earlier parse would be noticed. Fields are
  // read from fixed columns: 19 characters carry date and time, 10 only the date with the time
  // zeroed.
  ParseExifDateTime(st, u"2023:12:25 10:20:30");
  EXPECT_EQ(st.wYear, 2023); EXPECT_EQ(st.wMonth, 12); EXPECT_EQ(st.wDay, 25);
  EXPECT_EQ(st.wHour, 10); EXPECT_EQ(st.wMinute, 20); EXPECT_EQ(st.wSecond, 30);
  ParseExifDateTime(st, u"2023-12-25T10:20:30");  // separators are not looked at
  EXPECT_EQ(st.wDay, 25); EXPECT_EQ(st.wSecond, 30);
  ParseExifDateTime(st, u"2001:02:03");
  EXPECT_EQ(st.wYear, 2001); EXPECT_EQ(st.wDay, 3);
  EXPECT_EQ(st.wHour + st.wMinute + st.wSecond, 0);
  ParseExifDateTime(st, u"2023:12:25 10:20");  // 16 characters: all cleared
  EXPECT_EQ(st.wYear + st.wMonth + st.wDay + st.wHour + st.wMinute + st.wSecond, 0);
  // The length is right, so the failure comes from the blanks where digits are needed. EXIF writes
  // an unknown date this way, so callers have to expect the exception.
  EXPECT_THROW(ParseExifDateTime(st, UnicodeString(19, u' ')), platform::Exception);
  EXPECT_THROW(ParseExifDateTime(st, u"2023:1x:25"), platform::Exception);
}

TEST(Format, TaggedValues) {
  // An empty closing tag is derived from the opening one, <a> giving </a>; any other text is used
  // as it stands.
  EXPECT_EQ(MakeValueStr("x", "<a>", ""), "<a>x</a>");
  EXPECT_EQ(MakeValueStr("x", "<a>", "]"), "<a>x]");
  EXPECT_EQ(ExtractValueStr("<a>x</a><a>y</a>", "<a>", ""), "x");
  EXPECT_EQ(ExtractValueStr("pre<v></v>", "<v>", ""), "");
  EXPECT_EQ(ExtractValueStr("</a><a>z</a>", "<a>", ""), "z");  // the closing tag after the opening one
  for (const char* text : {"no tags", "<a>open only", "x</a>"}) {
    try {
      ExtractValueStr(text, "<a>", "");
      // Reached only when nothing was thrown; without it a call that wrongly succeeds would pass
      // unnoticed.
      ADD_FAILURE() << text;
    } catch (const ExceptionEx& e) {
      EXPECT_EQ(e.Message, u"No Match");
      EXPECT_EQ(e.File, u"LibGen");  // the general library's name, as its other raisers
      EXPECT_EQ(e.Operation, u"ExtractValueStr");
      EXPECT_EQ(e.Level, LOG_WARNING);
      EXPECT_EQ(e.Details, u"<a>...</a>");
      EXPECT_EQ(e.Code, -1);
    }
  }
  // Case-sensitive.
  EXPECT_THROW(ExtractValueStr("<A>x</A>", "<a>", ""), ExceptionEx);
}

TEST(Format, XorWithRepeatingKey) {
  const AnsiString plain = "parameter value";
  AnsiString s = plain;
  XorStringKey(s, "key", 0);
  EXPECT_NE(s, plain);
  EXPECT_EQ(uint8_t(s[0]), uint8_t('p' ^ 'k'));
  EXPECT_EQ(uint8_t(s[3]), uint8_t('a' ^ 'k'));  // the key wraps
  XorStringKey(s, "key", 0);
  EXPECT_EQ(s, plain);
  s = plain;
  XorStringKey(s, "key", 4);  // 4 mod 3: starts at the key's second byte
  EXPECT_EQ(uint8_t(s[0]), uint8_t('p' ^ 'e'));
  EXPECT_EQ(uint8_t(s[2]), uint8_t('r' ^ 'k'));
  s = plain;
  XorStringKey(s, "", 0);
  EXPECT_EQ(s, plain);

  const uint8_t key[] = {0x01, 0x02, 0x00};
  AnsiString a = "ab";
  // Length -1 ends the key at its zero byte, leaving 01 02: 'a' ^ 1 and 'b' ^ 2 are both 0x60.
  XorAnsiStringKey(a, key, 0, -1);  // zero-terminated: two bytes
  EXPECT_EQ(a, AnsiString("\x60\x60"));
  AnsiString b = "abc";
  // An explicit length makes the zero byte part of the key. From offset 1 the key runs 02 00 01,
  // turning a, b, c into c, b, b.
  XorAnsiStringKey(b, key, 1, 3);
  EXPECT_EQ(b, "cbb");

  UnicodeString w = u"\u00e9A";
  XorWideStringKey(w, key, 0, 2);  // over the bytes e9 00 41 00
  // The key 01 02 restarts at each character: e9 00 41 00 becomes e8 02 40 02, read back as
  // little-endian units.
  EXPECT_EQ(w, (UnicodeString{char16_t(0x02e8), char16_t(0x0240)}));
  XorWideStringKey(w, key, 0, 2);
  EXPECT_EQ(w, u"\u00e9A");

  uint8_t buf[4] = {0, 0, 0, 0};
  // The buffer is all zeros, so the result shows the key bytes themselves: offset -1 of length 2
  // starts at index 1, then wraps to 0.
  XorBuffer(buf, 4, key, -1, 2);  // a negative offset counts from the key's end
  EXPECT_EQ(buf[0], 0x02);
  EXPECT_EQ(buf[1], 0x01);
}

TEST(Format, CompressionRoundTrips) {
  AnsiString data;
  // The unsigned factor matters: the product passes 32 bits within the loop, and only unsigned
  // overflow is defined to wrap.
  for (uint32_t i = 0; i < 3000000; ++i) data += char('a' + (i * 7919u) % 26);  // more than one buffer
  for (const AnsiString& in : {AnsiString(), AnsiString("x"), AnsiString("\0\xff\0", 3), data}) {
    for (int level = 0; level < 4; ++level) {
      const AnsiString z = CompressStr(in, level);
      // Two header bytes and four checksum bytes are present even for empty input. This one is
      // fatal because the next lines index into z.
      ASSERT_GE(z.size(), 6u);
      EXPECT_EQ(uint8_t(z[0]), 0x78);  // zlib header, 32 KiB window
      EXPECT_EQ((uint8_t(z[0]) * 256 + uint8_t(z[1])) % 31, 0);
      EXPECT_EQ(DecompressStr(z), in) << "level " << level << " size " << in.size();
    }
  }
  EXPECT_LT(CompressStr(data, 3).size(), CompressStr(data, 0).size());
  EXPECT_GT(CompressStr(data, 0).size(), data.size());  // stored blocks
}

TEST(Format, DecompressRejectsBrokenStreams) {
  const AnsiString z = CompressStr("some text to pack, some text to pack", 3);
  EXPECT_THROW(DecompressStr(""), platform::Exception);
  EXPECT_THROW(DecompressStr("not a zlib stream"), platform::Exception);
  // Only checksum bytes are lost, so the packed data still unpacks in full; the missing end of the
  // stream has to be noticed.
  EXPECT_THROW(DecompressStr(z.substr(0, z.size() - 3)), platform::Exception);  // cut short
  AnsiString bad = z;
  bad[bad.size() - 1] ^= 0x55;  // Adler-32 mismatch
  EXPECT_THROW(DecompressStr(bad), platform::Exception);
}

TEST(Format, EmailAddresses) {
  struct Case { const char16_t* text; bool ok; };
  // The part before the @ is judged loosely, a blank or an accented letter being accepted. The
  // domain takes ASCII letters, digits, hyphens and dots, and its last label needs at least two
  // letters and no digit.
  const Case cases[] = {
      {u"ann@example.com", true}, {u"Ann.Lee@Example.CO.UK", true}, {u"a@b.cd", true},
      {u"x y@mail-1.example.org", true}, {u"ann@example.c", false}, {u"ann@example", false},
      {u"@example.com", false}, {u"ann@exa_mple.com", false}, {u"ann@example.c0m", false},
      {u"", false}, {u"ann\u00e9@example.com", true}, {u"ann@ex\u00e4mple.com", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsEmailAddress(c.text), c.ok) << platform::ToUtf8(c.text);
}
