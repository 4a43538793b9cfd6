/*
 * Pins down what the RegEx wrapper promises on UTF-16 text: options, compile errors, captures and
 * use from several threads. A pattern is compiled by the constructor or by Compile, and results
 * land in a RegExMatch that is read together with the searched string.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/regex.h"

using namespace platform;

TEST(RegEx, MatchesUtf16SubjectsWithAnchorsAndOptions) {
  RegEx r(u"^caf\u00e9 [^\\.]$");
  ASSERT_TRUE(r.IsCompiled());
  EXPECT_TRUE(r.IsMatch(u"caf\u00e9 x"));
  EXPECT_FALSE(r.IsMatch(u"caf\u00e9 ."));
  // One character is one code point, a surrogate pair included.
  EXPECT_TRUE(r.IsMatch(u"caf\u00e9 \U0001F600"));
  EXPECT_FALSE(RegEx(u"^a$").IsMatch(u"A"));
  EXPECT_TRUE(RegEx(u"^\u00e9$", REGEX_CASELESS).IsMatch(u"\u00c9"));
  // "$" before a final line break only without DOLLAR_ENDONLY; "." over line breaks only with DOTALL.
  EXPECT_TRUE(RegEx(u"^a$").IsMatch(u"a\n"));
  EXPECT_FALSE(RegEx(u"^a$", REGEX_DOLLAR_ENDONLY).IsMatch(u"a\n"));
  EXPECT_FALSE(RegEx(u"^a.*b$").IsMatch(u"a\nb"));
  EXPECT_TRUE(RegEx(u"^a.*b$", REGEX_DOTALL).IsMatch(u"a\nb"));
  EXPECT_TRUE(RegEx(u"^$").IsMatch(u""));
  // A lone surrogate is no valid subject: no match rather than a fault.
  const char16_t lone[] = {u'a', char16_t(0xD800), 0};
  EXPECT_FALSE(RegEx(u"a").IsMatch(lone));
}

TEST(RegEx, CompileErrorsAreReportedAndMatchNothing) {
  RegEx r(u"a(b");
  EXPECT_FALSE(r.IsCompiled());
  EXPECT_FALSE(r.ErrorText().empty());
  // The missing parenthesis is noticed at the end of the three-character pattern, hence offset 3.
  // The same object can be compiled again, which clears the error.
  EXPECT_EQ(r.ErrorOffset(), 3);
  EXPECT_FALSE(r.IsMatch(u"a(b"));
  RegExMatch m;
  EXPECT_FALSE(r.Search(u"ab", m));
  EXPECT_TRUE(r.Compile(u"b"));
  EXPECT_TRUE(r.ErrorText().empty());
  EXPECT_TRUE(r.IsMatch(u"ab"));
}

TEST(RegEx, CapturesNamedGroupsAndAllMatches) {
  RegEx r(u"(?<key>\\w+)=(\"[^\"]*\"|\\S*)(x)?");
  ASSERT_TRUE(r.IsCompiled());
  EXPECT_EQ(r.GroupCount(), 3);
  EXPECT_EQ(r.GroupIndex(u"key"), 1);
  EXPECT_EQ(r.GroupIndex(u"nope"), -1);
  const std::u16string s = u"Profile=\"My one\" AutoStart=yes";
  RegExMatch m;
  ASSERT_TRUE(r.Search(s, m));
  EXPECT_EQ(m.Group(s, 1), u"Profile");
  // The quoted alternative is tried first; \S* alone would stop at the space after My.
  EXPECT_EQ(m.Group(s, 2), u"\"My one\"");
  EXPECT_FALSE(m.Matched(3));
  EXPECT_EQ(m.Group(s, 3), u"");
  // Offset 10 lies on the y of My, past the first key, so the search goes on to AutoStart.
  ASSERT_TRUE(r.Search(s, m, 10));
  EXPECT_EQ(m.Group(s, 1), u"AutoStart");
  const auto all = r.SearchAll(s);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].Group(s, 2), u"yes");
  // Empty matches advance by one character.
  EXPECT_EQ(RegEx(u"x*").SearchAll(u"ab").size(), 3u);
}

TEST(RegEx, OneCompiledPatternServesSeveralThreads) {
  const RegEx r(u"^.*\\.jpg$");
  std::vector<std::thread> ts;
  // The threads only count failures, and the one check runs after the joins.
  std::atomic<int> bad{0};
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([&] {
      for (int i = 0; i < 2000; ++i)
        if (!r.IsMatch(u"photo.jpg") || r.IsMatch(u"photo.jpeg")) ++bad;
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(bad.load(), 0);
}
