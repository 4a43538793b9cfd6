/*
 * Checks how DOS-style wildcards become regular expressions and how names and whole paths are
 * matched with them. TDosWidecards splits its text at a delimiter and accepts a name that fits one
 * of the resulting patterns, with a separate match-all state. TPathWildcards works on path
 * components, so its tests build on the splitting rules checked just before them.
 */
#include <gtest/gtest.h>

#include "foundation/Wildcard.h"

TEST(Wildcard, ConvertsToAnchoredExpressions) {
  struct Case { const char16_t* wildcard; const char16_t* regex; };
  // A star becomes .* and a question mark becomes one character other than a dot. Letters are
  // lower-cased and most special characters escaped, but the bar passes through unchanged.
  const Case cases[] = {
      {u"*.jpg", u"^.*\\.jpg$"},
      {u"a?c", u"^a[^\\.]c$"},
      {u"IMG (1)+[2]{3}#!^$.*", u"^img \\(1\\)\\+\\[2\\]\\{3\\}\\#\\!\\^\\$\\..*$"},
      {u"a\\b", u"^a\\\\b$"},
      {u"a|b", u"^a|b$"},
      {u"", u"^$"},
      {u"\u00c9T\u00c9", u"^\u00e9t\u00e9$"},
  };
  for (const auto& c : cases) EXPECT_EQ(WildcardToRegEx(c.wildcard), c.regex) << platform::ToUtf8(c.wildcard);
}

TEST(Wildcard, MatchTable) {
  struct Case { const char16_t* patterns; const char16_t* delimiter; const char16_t* name; bool match; };
  // An empty delimiter keeps the text as one pattern, so empty text then means ^$, while with "|"
  // it yields no pattern at all. "*.*" accepts README, which has no dot, because it counts as
  // match-all; its literal expression would demand one. In the line break row the part before the
  // break, ^line.*, is enough to accept "line one".
  const Case cases[] = {
      {u"*.*", u"", u"README", true},
      {u"*", u"", u"no_dot_at_all", true},
      {u"*.*", u"|", u"", true},
      {u"*.jpg", u"", u"photo.jpg", true},
      {u"*.jpg", u"", u"PHOTO.JPG", true},
      {u"*.JPG", u"", u"photo.jpg", true},
      {u"*.jpg", u"", u"photo.jpeg", false},
      {u"*.jpg", u"", u"photo.jpg.txt", false},  // anchored at both ends
      {u"*.jpg", u"", u"my.jpg\n", false},       // no match before a final line break
      {u"a?c", u"", u"abc", true},
      {u"a?c", u"", u"a.c", false},
      {u"a?c", u"", u"ac", false},
      {u"a+b", u"", u"a+b", true},
      {u"a+b", u"", u"aab", false},
      {u"(x)*", u"", u"(x)yz", true},
      {u"(x)*", u"", u"xyz", false},
      {u"[ab]", u"", u"a", false},
      {u"[ab]", u"", u"[ab]", true},
      {u"*.jpg|*.png", u"|", u"a.png", true},
      {u"*.jpg|*.png", u"|", u"a.jpg", true},
      {u"*.jpg|*.png", u"|", u"a.gif", false},
      {u"*.jpg;*.png", u";", u"B.PNG", true},
      {u"", u"|", u"", false},                   // no pattern: nothing matches
      {u"", u"|", u"x", false},
      {u"", u"", u"", true},                     // the single pattern ^$
      {u"", u"", u"x", false},
      {u"\u00e9t\u00e9*", u"", u"\u00c9T\u00c9 2023.mp4", true},
      {u"?stanbul.jpg", u"", u"\u0130stanbul.jpg", true},  // lower-casing keeps one character
      {u"stra\u00dfe.*", u"", u"STRA\u00dfE.txt", true},
      {u"line*\nnext", u"", u"line one", true},  // a line break splits the expression
  };
  for (const auto& c : cases) {
    TDosWidecards w(c.patterns, c.delimiter);
    EXPECT_EQ(w.Match(c.name), c.match)
        << platform::ToUtf8(c.patterns) << " vs " << platform::ToUtf8(c.name);
  }
}

TEST(Wildcard, PatternListsAndMatchAll) {
  TDosWidecards two(u"*.jpg|*.png", u"|");
  EXPECT_FALSE(two.IsMatchAll());
  ASSERT_EQ(two.Patterns().size(), 2u);
  EXPECT_EQ(two.Patterns()[1], u"^.*\\.png$");
  EXPECT_EQ(TDosWidecards(u"a||b|", u"|").Patterns().size(), 3u);  // empty part kept, last one not
  EXPECT_TRUE(TDosWidecards(u"*.*", u"").IsMatchAll());
  // "*.*" beside another pattern does not turn the list into match-all.
  EXPECT_FALSE(TDosWidecards(u"*.*|*.jpg", u"|").IsMatchAll());

  // Match-all is a state of its own: this object has no patterns yet accepts any name, whereas an
  // empty list refuses them.
  TDosWidecards all = TDosWidecards::CreateMatchAll();
  EXPECT_TRUE(all.IsMatchAll());
  EXPECT_TRUE(all.Patterns().empty());
  EXPECT_TRUE(all.Match(u"anything"));
  all.SetPatterns(u"*.txt", u"");  // setting patterns recomputes match-all
  EXPECT_FALSE(all.Match(u"a.doc"));
  EXPECT_TRUE(all.Match(u"a.TXT"));

  EXPECT_TRUE(HasWildcards(u"/data/*/x"));
  EXPECT_TRUE(HasWildcards(u"a?"));
  EXPECT_FALSE(HasWildcards(u"/data/photos"));
}

TEST(Wildcard, SplitPathComponents) {
  // The same vector serves all calls, so the expected values also show that each call replaces the
  // earlier content. A leading separator yields an empty first component.
  std::vector<UnicodeString> l;
  SplitPathComponents(l, u"/data/photos/");
  EXPECT_EQ(l, (std::vector<UnicodeString>{u"", u"data", u"photos"}));
  SplitPathComponents(l, u"a//b");
  EXPECT_EQ(l, (std::vector<UnicodeString>{u"a", u"", u"b"}));
  SplitPathComponents(l, u"a//");  // only one trailing separator is dropped
  EXPECT_EQ(l, (std::vector<UnicodeString>{u"a", u""}));
  // Empty text gives no components, not a single empty one.
  SplitPathComponents(l, u"");
  EXPECT_TRUE(l.empty());
}

TEST(Wildcard, PathWildcards) {
  TPathWildcards p;
  // Without a wildcard in the text no pattern is set.
  p.SetPattern(u"/data/photos");
  EXPECT_FALSE(p.HasPattern());

  p.SetPattern(u"/data/photos/*");
  ASSERT_TRUE(p.HasPattern());
  struct Case { const char16_t* path; bool allowLonger; bool match; };
  // The pattern splits into four components: empty, data, photos and *. "/data/photos/" has only
  // three, so allowLonger cannot help it, while "/data/photos/2023/jan" has five and passes only
  // with allowLonger. The components the pattern does cover must still match, hence the refusal of
  // videos.
  const Case cases[] = {
      {u"/data/photos/2023", false, true},
      {u"/data/photos/2023/", false, true},
      {u"/DATA/Photos/2023", false, true},  // wildcard filters ignore case
      {u"/data/photos", false, false},      // too short
      {u"/data/photos/", true, false},
      {u"/data/photos/2023/jan", false, false},
      {u"/data/photos/2023/jan", true, true},
      {u"/data/videos/2023", true, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(p.Match(c.path, c.allowLonger), c.match) << platform::ToUtf8(c.path) << " " << c.allowLonger;

  p.SetPattern(u"/data/photos/*/");  // trailing separator on the pattern side
  EXPECT_TRUE(p.Match(u"/data/photos/2023", false));

  // The dot rules hold inside a component too: *.* accepts plain x, but ? refuses the dot in
  // cam.ra.
  p.SetPattern(u"/home/*/cam?ra/*.*");
  EXPECT_TRUE(p.Match(u"/home/ann/camera/x", false));
  EXPECT_FALSE(p.Match(u"/home/ann/cam.ra/x", false));

  // With the pattern cleared, allowLonger alone decides the answer for this path.
  p.Clear();
  EXPECT_FALSE(p.HasPattern());
  EXPECT_TRUE(p.Match(u"/any/thing", true));  // no matcher: nothing to refuse
  EXPECT_FALSE(p.Match(u"/any/thing", false));
}
