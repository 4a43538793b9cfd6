#include <gtest/gtest.h>

#include "platform/errors.h"
#include "platform/text.h"

TEST(Text, Utf8RoundTrip) {
  const std::string cases[] = {"", "abc", "\xC3\xA9t\xC3\xA9", "\xE2\x82\xAC 5", "\xF0\x9F\x98\x80"};
  for (const auto& s : cases) EXPECT_EQ(platform::ToUtf8(platform::FromUtf8(s)), s);
  EXPECT_EQ(platform::FromUtf8("\xF0\x9F\x98\x80").size(), 2u);
  EXPECT_EQ(platform::FromUtf8("\xC3"), u"\xFFFD");
  EXPECT_EQ(platform::FromUtf8("\xC0\x80"), u"\xFFFD\xFFFD");
}

TEST(Text, Cp1252Table) {
  struct { uint8_t b; char16_t w; } table[] = {
      {0x41, u'A'}, {0x80, 0x20AC}, {0x85, 0x2026}, {0x81, 0x0081}, {0x9F, 0x0178}, {0xE9, 0x00E9}, {0xFF, 0x00FF}};
  for (auto& t : table) {
    EXPECT_EQ(platform::AnsiCharToWide(t.b), t.w) << int(t.b);
    EXPECT_EQ(platform::UnicodeToAnsi(UnicodeString(1, t.w)), std::string(1, char(t.b)));
  }
  EXPECT_EQ(platform::UnicodeToAnsi(u"\x4E2D"), "?");
}

TEST(Text, Utf16LEBytes) {
  const auto b = platform::ToUtf16LEBytes(u"A\x20AC");
  ASSERT_EQ(b.size(), 4u);
  EXPECT_EQ(b[0], 0x41); EXPECT_EQ(b[1], 0x00); EXPECT_EQ(b[2], 0xAC); EXPECT_EQ(b[3], 0x20);
  EXPECT_EQ(platform::FromUtf16LEBytes(b.data(), b.size()), u"A\x20AC");
}

TEST(Text, Helpers) {
  EXPECT_EQ(Pos(u"b", u"abcb"), 2);
  EXPECT_EQ(Pos(u"b", u"abcb", 3), 4);
  EXPECT_EQ(Pos(u"x", u"abc"), 0);
  EXPECT_EQ(Trim(u"  a b \t"), u"a b");
  EXPECT_EQ(IntToStr(-9223372036854775807LL - 1), u"-9223372036854775808");
  EXPECT_EQ(IntToHex(0xAB, 4), u"00AB");
  EXPECT_EQ(AnsiLowerCase(u"\x00C9T\x00C9"), u"\x00E9t\x00E9");
  EXPECT_EQ(LowerCase(u"\x00C9T"), u"\x00C9t");
  int64_t v = 0;
  EXPECT_TRUE(TryStrToInt64(u"-42", v)); EXPECT_EQ(v, -42);
  EXPECT_TRUE(TryStrToInt64(u"0x1F", v)); EXPECT_EQ(v, 31);
  EXPECT_FALSE(TryStrToInt64(u"12a", v));
  EXPECT_FALSE(TryStrToInt64(u"99999999999999999999", v));
  EXPECT_EQ(StringReplaceAll(u"a.b.c", u".", u"--"), u"a--b--c");
  EXPECT_EQ(Copy(u"hello", 2, 3), u"ell");
  EXPECT_EQ(FormatA("%d-%s", 5, "x"), u"5-x");
}

TEST(Errors, ErrnoMapAndLastError) {
  EXPECT_EQ(platform::WinErrorFromErrno(ENOENT), platform::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(platform::WinErrorFromErrno(EACCES), platform::ERROR_ACCESS_DENIED);
  EXPECT_EQ(platform::WinErrorFromErrno(EEXIST), platform::ERROR_ALREADY_EXISTS);
  platform::SetLastError(32);
  EXPECT_EQ(platform::GetLastError(), 32u);
  EXPECT_EQ(platform::SystemErrorText(2), u"The system cannot find the file specified.");
}

// The locale-aware case mappings map each character to one character, so lengths and
// positions survive them (the system's mapping, not the full Unicode special casing).
TEST(Text, AnsiCaseMappingKeepsTheLength) {
  struct Case { const char16_t* in; const char16_t* lower; const char16_t* upper; };
  const Case cases[] = {
      {u"\u00C9T\u00E9", u"\u00E9t\u00E9", u"\u00C9T\u00C9"},
      {u"\u0130stanbul", u"istanbul", u"\u0130STANBUL"},  // dotted capital I: one unit
      {u"stra\u00DFe", u"stra\u00DFe", u"STRA\u00DFE"},    // sharp s does not become SS
      {u"\uFB00", u"\uFB00", u"\uFB00"},                  // ligature ff stays one unit
      {u"\u03A3\u03C3", u"\u03C3\u03C3", u"\u03A3\u03A3"},
      {u"\U00010400x", u"\U00010428x", u"\U00010400X"},    // a pair maps to a pair
      {u"a\xD800z", u"a\xD800z", u"A\xD800Z"},            // a lone surrogate is kept
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AnsiLowerCase(c.in), c.lower) << platform::ToUtf8(c.in);
    EXPECT_EQ(AnsiUpperCase(c.in), c.upper) << platform::ToUtf8(c.in);
  }
}

// System names are bytes: every byte string survives the trip through the program's text.
TEST(Text, NativeNamesAreLossless) {
  const std::string cases[] = {"",
                               "plain.txt",
                               "caf\xC3\xA9",             // valid UTF-8
                               "caf\xE9",                 // Latin-1 byte
                               "\xFF\xFE\x80",            // no valid start at all
                               "\xC3",                    // cut sequence
                               "\xC0\x80",                // overlong NUL
                               "\xED\xB2\x80",            // an encoded surrogate
                               "a\xF0\x9F\x98\x80z\xF5"};  // astral character, then junk
  for (const auto& s : cases) {
    const UnicodeString t = platform::FromNativeName(s);
    EXPECT_EQ(platform::ToNativeName(t), s) << s;
  }
  EXPECT_EQ(platform::FromNativeName("caf\xE9"), u"caf\xDCE9");
  EXPECT_EQ(platform::FromNativeName("caf\xC3\xA9"), u"caf\x00E9");
  EXPECT_EQ(platform::DisplayName(platform::FromNativeName("caf\xE9")), u"caf\xFFFD");
  // Other text keeps the replacement character: only the escape range maps back to bytes.
  EXPECT_EQ(platform::FromUtf8("caf\xE9"), u"caf\xFFFD");
  EXPECT_EQ(platform::ToNativeName(u"a\xD800"), "a\xEF\xBF\xBD");
  EXPECT_EQ(platform::ToUtf8(u"caf\xDCE9"), "caf\xEF\xBF\xBD");
}
