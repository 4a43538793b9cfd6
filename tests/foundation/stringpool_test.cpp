/*
 * Covers the string pool, text normalising, fuzzy comparison with edit distance, and the growth of
 * the pointer array. The pool tests compare addresses as well as texts, because equal texts must
 * share one pooled string. The normalising and comparison tests run tables of cases, and the fuzzy
 * ones feed the same cases to the wide and the 8-bit functions, which must agree.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "foundation/StringPool.h"

TEST(StringPool, PoolsEqualTextsOnceAndCountsCharacters) {
  StringPool pool(false);
  EXPECT_EQ(pool.SavingPercent(), 0);  // never asked
  UnicodeString folder = u"/home/ann/photos";
  const UnicodeString* a = pool.Add(folder);
  folder[1] = u'X';  // the pool keeps a private copy
  const UnicodeString* b = pool.Add(u"/home/ann/photos");
  EXPECT_EQ(a, b);
  EXPECT_EQ(*a, u"/home/ann/photos");
  EXPECT_NE(pool.Add(u"/HOME/ann/photos"), a);  // case matters
  EXPECT_EQ(pool.Count(), 2u);
  // Two distinct texts of 16 characters are stored, 32 in all; three Add calls asked for 48.
  EXPECT_EQ(pool.StoredChars(), 32);
  EXPECT_EQ(pool.RequestedChars(), 48);
  // A text asked for again by its pooled pointer counts as a second Add.
  EXPECT_EQ(pool.AddPooled(a), a);
  EXPECT_EQ(pool.Count(), 2u);
  EXPECT_EQ(pool.StoredChars(), 32);
  EXPECT_EQ(pool.RequestedChars(), 64);
  // The empty text is pooled like others: a second request returns the same pointer.
  const UnicodeString* empty = pool.Add(u"");
  EXPECT_EQ(pool.Add(u""), empty);
}

// Many texts: the pointers given before the pool grew still hold their texts and are given
// again for the same texts; Clear empties it for a new round.
TEST(StringPool, PointersStayThroughGrowthAndClear) {
  StringPool pool(false);
  std::vector<const UnicodeString*> first;
  for (int i = 0; i < 50000; ++i) first.push_back(pool.Add(u"name" + IntToStr(i)));
  EXPECT_EQ(pool.Count(), 50000u);
  // Steps by 7 to sample texts from the whole range. Adding them again must return the early
  // pointers and leave the count alone.
  for (int i = 0; i < 50000; i += 7) {
    EXPECT_EQ(*first[size_t(i)], u"name" + IntToStr(i));
    EXPECT_EQ(pool.Add(u"name" + IntToStr(i)), first[size_t(i)]);
  }
  EXPECT_EQ(pool.Count(), 50000u);
  pool.Clear();
  EXPECT_EQ(pool.Count(), 0u);
  // No bytes are held after Clear, so the pointers kept in first are not read from here on.
  EXPECT_EQ(pool.Bytes(), 0u);
  EXPECT_EQ(*pool.Add(u"name1"), u"name1");
  EXPECT_EQ(pool.Count(), 1u);
}

TEST(StringPool, SavingPercent) {
  StringPool distinct(false);
  for (const char16_t* s : {u"a", u"bb", u"ccc"}) distinct.Add(s);
  EXPECT_EQ(distinct.SavingPercent(), 0);
  StringPool twice(true);
  for (int k = 0; k < 2; ++k)
    for (const char16_t* s : {u"a", u"bb", u"ccc"}) twice.Add(s);
  // 6 characters stored out of 12 requested give a saving of 50 percent.
  EXPECT_EQ(twice.SavingPercent(), 50);
  // Clear keeps the counters.
  twice.Clear();
  EXPECT_EQ(twice.Count(), 0u);
  EXPECT_EQ(twice.SavingPercent(), 50);
  twice.Add(u"a");
  // The 6 characters from before Clear still count, and "a" had to be stored anew, which makes 7.
  EXPECT_EQ(twice.StoredChars(), 7);
}

TEST(StringPool, SavingPercentPastTwentyOneMillionStoredCharacters) {
  // stored * 100 no longer fits 32 bits here.
  StringPool pool(false);
  // 22,000,000 times 100 is 2,200,000,000, above the signed 32-bit maximum of 2,147,483,647.
  const UnicodeString big(22'000'000, u'x');
  pool.Add(big);
  pool.Add(big);
  EXPECT_EQ(pool.StoredChars(), 22'000'000);
  EXPECT_EQ(pool.SavingPercent(), 50);
}

TEST(StringPool, ThreadSafePoolGivesOnePointerPerText) {
  StringPool pool(true);
  std::vector<std::thread> ts;
  // Sized before the threads start, and thread t writes only slots t * 500 to t * 500 + 499, so
  // the vector needs no lock.
  std::vector<const UnicodeString*> seen(4 * 500);
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) seen[size_t(t * 500 + i)] = pool.Add(u"folder " + IntToStr(i % 50));
    });
  for (auto& t : ts) t.join();
  // i % 50 yields 50 different texts. The first 50 slots of thread 0 serve as the reference for
  // the pointers seen by the other threads.
  EXPECT_EQ(pool.Count(), 50u);
  for (int t = 0; t < 4; ++t)
    for (int i = 0; i < 500; ++i) EXPECT_EQ(seen[size_t(t * 500 + i)], seen[size_t(i % 50)]);
}

// The flags are bits that add up: 1 removes spaces, 2 folds accented letters to plain ones, 4
// makes lower case. Thus 5 turns "Mon Dossier" into "mondossier" and leaves accents alone.
TEST(TextNormalize, WideFlags) {
  struct Case { const char16_t* in; int flags; const char16_t* out; };
  const Case cases[] = {
      {u"Mon Dossier", 5, u"mondossier"},
      {u"\u00c9l\u00e8ve", 2, u"Eleve"},
      {u"\u00c9l\u00e8ve", 6, u"eleve"},
      {u"\u00c9l\u00e8ve", 4, u"\u00e9l\u00e8ve"},
      {u"a\tb c\u00a0d", 1, u"a\tbc\u00a0d"},  // only U+0020 is removed
      {u"\u0141\u00f3d\u017a \u0160koda \u0130", 3, u"LodzSkodaI"},
      {u"\u00c6\u00d8\u00df\u0152\u00f0\u00fe\u0180", 2, u"\u00c6\u00d8\u00df\u0152\u00f0\u00fe\u0180"},
      {u"", 7, u""},
  };
  for (const auto& c : cases) {
    // TextNormalizeW changes its argument in place, so it works on a copy of the table text.
    UnicodeString s = c.in;
    TextNormalizeW(s, c.flags);
    EXPECT_EQ(s, c.out) << platform::ToUtf8(c.in) << " flags " << c.flags;
  }
}

TEST(TextNormalize, FoldLatinLetterTable) {
  struct Case { char16_t in, out; };
  // Rows with equal in and out are characters that must pass through unchanged, such as 0xBF, just
  // below the first accented capital, and the multiplication sign 0xD7.
  const Case cases[] = {{0xC0, u'A'}, {0xC5, u'A'}, {0x104, u'A'}, {0xE5, u'a'}, {0xD0, u'D'},
                        {0x111, u'd'}, {0x130, u'I'}, {0x131, u'i'}, {0x149, u'n'}, {0xFF, u'y'},
                        {0x178, u'Y'}, {0x17E, u'z'}, {0xC6, 0xC6}, {0xD7, 0xD7}, {0xF0, 0xF0},
                        {0x138, 0x138}, {0x17F, 0x17F}, {u'a', u'a'}, {0xBF, 0xBF}};
  for (const auto& c : cases) EXPECT_EQ(FoldLatinLetter(c.in), c.out) << std::hex << int(c.in);
}

TEST(TextNormalize, EightBitFlags) {
  // The 8-bit folding has results of its own: the tab and 0x81 become dots, 0x9A becomes s while
  // 0x8A stays, and 0xF0 becomes o, although the wide function keeps U+00F0.
  AnsiString s = "Mon \xC9l\xE8ve\t\x9A\x8A\xF0\x9F\x81";
  TextNormalize(s, 2);
  EXPECT_EQ(s, "Mon Eleve.s\x8AoY.");
  AnsiString t = "Mon Dossier \xC0";
  TextNormalize(t, 5);
  EXPECT_EQ(t, "mondossier\xE0");  // lower case within the code page (1252)
  AnsiString u = "\x8A\x8C\x9F";   // S caron, OE, Y diaeresis
  TextNormalize(u, 4);
  EXPECT_EQ(u, "\x9A\x9C\xFF");
}

// A limit above 0 is the largest number of single-character edits at which two texts still count
// as equal. 0 compares without regard to ASCII case, and a negative limit refuses even identical
// texts.
TEST(FuzzyEqual, LimitsAndCase) {
  struct Case { const char16_t* a; const char16_t* b; int limit; bool eq; };
  const Case cases[] = {
      {u"abc", u"ABC", 0, true},     // limit 0: ASCII case ignored
      {u"abc", u"ABC", 1, false},    // otherwise case counts: 3 substitutions
      {u"abc", u"ABC", 3, true},
      {u"flaw", u"lawn", 2, true},
      {u"flaw", u"lawn", 1, false},
      {u"abc", u"abcdef", 2, false},  // length gap beyond the limit
      {u"\u00e9", u"\u00c9", 0, false},  // only A-Z fold at limit 0
      {u"", u"", 0, true},
      {u"", u"ab", 2, true},
      {u"a", u"a", -1, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FuzzyEqualW(c.a, c.b, c.limit), c.eq) << platform::ToUtf8(c.a) << "/" << platform::ToUtf8(c.b);
    const AnsiString a8 = platform::UnicodeToAnsi(c.a), b8 = platform::UnicodeToAnsi(c.b);
    EXPECT_EQ(FuzzyEqual(a8, b8, c.limit), c.eq) << platform::ToUtf8(c.a) << "/" << platform::ToUtf8(c.b);
  }
}

TEST(FuzzyEqual, LevenshteinDistance) {
  struct Case { const char* a; const char* b; uint32_t d; };
  // Swapping two neighbours, as in "ab" and "ba", costs two edits; there is no cheaper step for a
  // swap.
  const Case cases[] = {{"kitten", "sitting", 3}, {"", "abc", 3}, {"abc", "", 3}, {"abc", "abc", 0},
                        {"sunday", "saturday", 3}, {"ab", "ba", 2}};
  for (const auto& c : cases) {
    // The texts are plain ASCII, so the byte lengths also hold for the wide copies below.
    const int la = int(strlen(c.a)), lb = int(strlen(c.b));
    EXPECT_EQ(LevenshteinDistance(c.a, la, c.b, lb), c.d) << c.a << "/" << c.b;
    const UnicodeString wa = platform::FromUtf8(c.a), wb = platform::FromUtf8(c.b);
    EXPECT_EQ(LevenshteinDistanceW(wa.data(), la, wb.data(), lb), c.d);
  }
  // Rows longer than the stack buffer.
  const UnicodeString a(1000, u'a');
  UnicodeString b = a;
  // One substitution here and two insertions at the end make the distance 3.
  b[500] = u'b';
  b += u"cc";
  EXPECT_EQ(LevenshteinDistanceW(a.data(), 1000, b.data(), 1002), 3u);
}

// NextCapacity(n) gives the new capacity if the array must grow to hold n items, and 0 if n still
// fits. So 5 gives 6, 6 gives 0, and the next growth comes at 7.
TEST(PtrArray, GrowsAlongTheCapacityTable) {
  EXPECT_EQ(TPtrArray::NextCapacity(1), 1);
  EXPECT_EQ(TPtrArray::NextCapacity(5), 6);
  EXPECT_EQ(TPtrArray::NextCapacity(6), 0);
  EXPECT_EQ(TPtrArray::NextCapacity(9), 9);
  EXPECT_EQ(TPtrArray::NextCapacity(41), 0);
  EXPECT_EQ(TPtrArray::NextCapacity(40966), 81912);
  EXPECT_EQ(TPtrArray::NextCapacity(98297), 134105);
  EXPECT_EQ(TPtrArray::NextCapacity(1695944113), 2147483647);
  EXPECT_EQ(TPtrArray::NextCapacity(INT32_MIN), -1);
  EXPECT_EQ(TPtrArray::NextCapacity(0), 0);

  std::vector<int> grows;
  for (int32_t n = 1; n <= 100000; ++n)
    if (TPtrArray::NextCapacity(n) != 0) grows.push_back(n);
  const std::vector<int> first = {1, 2, 3, 4, 5, 7, 9, 10, 12, 14, 20, 29};
  // Guards the iterator arithmetic below, which needs at least this many entries.
  ASSERT_GE(grows.size(), first.size());
  EXPECT_EQ(std::vector<int>(grows.begin(), grows.begin() + long(first.size())), first);
  // Growing at 98297 gives room for 134105 items, so no further growth falls within the 100000
  // tried.
  EXPECT_EQ(grows.back(), 98297);

  TPtrArray* a = TPtrArray::Create();
  EXPECT_EQ(a->Count(), 0);
  // The vector has its final size from the start, so the addresses pushed into the array stay
  // valid.
  std::vector<int> values(5000);
  for (int i = 0; i < 5000; ++i) a->Push(&values[size_t(i)]);
  EXPECT_EQ(a->Count(), 5000);
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(a->Item(i), &values[size_t(i)]);
  TPtrArray::Free(a);
  // Free accepts a null pointer.
  TPtrArray::Free(nullptr);
}
