#include <gtest/gtest.h>

#include "signatures/ImageMatch.h"

namespace {

uint64_t Bits(int n) { return n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1; }

// Two signatures at DCT distance m and wavelet distance u with the given histogram words.
struct Pair {
  uint64_t a[10] = {}, b[10] = {};
  Pair(int m, int u, uint64_t h0a = Bits(30), uint64_t h0b = Bits(30)) {
    b[3] = Bits(m < 64 ? m : 64);
    b[4] = Bits(m > 64 ? m - 64 : 0);
    b[2] = Bits(u);
    a[0] = h0a;
    b[0] = h0b;
  }
};

TEST(ImageMatchTable, SampledCells) {
  struct {
    int u, m, v;
  } cells[] = {{0, 0, 100},  {0, 35, 100}, {0, 36, 90},  {0, 45, 75},  {0, 51, 60},  {0, 59, 15}, {0, 61, 2},
               {0, 62, -1},  {6, 61, 2},   {7, 60, 2},   {7, 61, -1},  {14, 27, 100}, {15, 0, 90}, {16, 0, 80},
               {18, 0, 75},  {18, 34, 75}, {18, 35, 70}, {18, 36, 65}, {18, 38, 65}, {18, 39, 60}, {18, 41, 50},
               {18, 42, 50}, {18, 49, 2},  {18, 50, -1}, {19, 0, 70},  {20, 0, 65},  {22, 0, 60}, {22, 44, 5}, {22, 40, 40},
               {23, 0, -1},  {24, 10, -1}};
  for (auto& c : cells) EXPECT_EQ(ImageMatchTable[c.u][c.m], c.v) << c.u << "," << c.m;
  // Row 18 from m = 39 to 49.
  const int tail[11] = {60, 55, 50, 50, 45, 40, 35, 30, 15, 5, 2};
  for (int k = 0; k < 11; ++k) EXPECT_EQ(ImageMatchTable[18][39 + k], tail[k]);
}

TEST(MatchImageSubHashes, LimitsAlongTheDctDistance) {
  struct Case {
    int m, u;
    bool ok;
  } cases[] = {
      {0, 0, true},   {44, 22, true}, {44, 23, false}, {45, 22, true}, {53, 14, true},
      {53, 15, false}, {61, 6, true}, {62, 0, false},  {20, 24, false},
  };
  for (const Case& c : cases) {
    Pair p(c.m, c.u);
    EXPECT_EQ(MatchImageSubHashes(p.a, p.b, 45, 22, 61, 6), c.ok) << c.m << " " << c.u;
    EXPECT_EQ(MatchImageSubHashes(p.b, p.a, 45, 22, 61, 6), c.ok) << "swapped " << c.m << " " << c.u;
  }
  // a = c: the limit is b at m = a; above refuses.
  Pair at(30, 10), above(31, 0);
  EXPECT_TRUE(MatchImageSubHashes(at.a, at.b, 30, 10, 30, 2));
  EXPECT_FALSE(MatchImageSubHashes(above.a, above.b, 30, 10, 30, 2));
  Pair over(30, 11);
  EXPECT_FALSE(MatchImageSubHashes(over.a, over.b, 30, 10, 30, 2));
  // The table refuses where the limits would allow: m = 62, u = 23.
  Pair m62(62, 0), u23(0, 23);
  EXPECT_FALSE(MatchImageSubHashes(m62.a, m62.b, 100, 64, 128, 64));
  EXPECT_FALSE(MatchImageSubHashes(u23.a, u23.b, 100, 64, 128, 64));
  // DCT distance over 64 bits counts word 4.
  Pair wide(70, 0);
  EXPECT_FALSE(MatchImageSubHashes(wide.a, wide.b, 100, 64, 128, 64));
}

TEST(MatchImageSubHashes, HistogramTestOnPartialEntries) {
  // [0][61] = 2: (p * 2) / 100 >= h.
  struct Case {
    int h, p;
    bool ok;
  } cases[] = {{0, 30, true}, {1, 49, false}, {1, 50, true}, {2, 60, false}};
  for (const Case& c : cases) {
    Pair pr(61, 0, Bits(c.p), Bits(c.p) ^ Bits(c.h));  // distance h, larger popcount p
    EXPECT_EQ(MatchImageSubHashes(pr.a, pr.b, 100, 64, 128, 64), c.ok) << c.h << " " << c.p;
  }
  // p is the larger popcount of the two histogram words.
  Pair larger(61, 0, Bits(50), Bits(49));
  EXPECT_TRUE(MatchImageSubHashes(larger.a, larger.b, 100, 64, 128, 64));
  EXPECT_TRUE(MatchImageSubHashes(larger.b, larger.a, 100, 64, 128, 64));
}

TEST(IsSimilarImage, VariantAndNegativeTests) {
  const int32_t* lv = ImageSimilarityLevels[3];
  const uint64_t kLow[2] = {1, 9}, kHigh[2] = {2, 0};
  uint64_t a[10] = {}, b[10] = {};
  a[3] = 0xF0F0F0F0F0F0F0F0u;
  a[8] = 0x123456789ABCDEF0u;
  b[3] = a[8] ^ Bits(6);  // b (the larger key) word 3 equals a's word 8 up to 6 bits
  b[4] = ~uint64_t{0};    // far apart for the verdict
  auto sim = [&](const uint64_t* ka, const uint64_t* kb, bool rot, bool neg) {
    return IsSimilarImageSignatures(ka, a, kb, b, lv[0], lv[1], lv[2], lv[3], lv[4], lv[5], rot, neg, 0);
  };
  EXPECT_FALSE(sim(kLow, kHigh, false, false));
  EXPECT_TRUE(sim(kLow, kHigh, true, false));
  // With the keys the other way round, a is the larger: a word 3 against b's variants.
  EXPECT_FALSE(sim(kHigh, kLow, true, false));
  b[5] = a[3] ^ Bits(6);
  EXPECT_TRUE(sim(kHigh, kLow, true, false));
  b[5] = a[3] ^ Bits(7);
  EXPECT_FALSE(sim(kHigh, kLow, true, false));
  // Equal keys: b counts as the larger.
  EXPECT_TRUE(sim(kLow, kLow, true, false));
  // Negative: the complement distance 128 - m <= e.
  uint64_t n1[10] = {}, n2[10] = {};
  n2[3] = ~uint64_t{0} ^ Bits(3);
  n2[4] = ~uint64_t{0} ^ Bits(3);  // m = 122
  auto neg = [&](bool on, int e) {
    return IsSimilarImageSignatures(kLow, n1, kHigh, n2, lv[0], lv[1], lv[2], lv[3], lv[4], e, false, on, 0);
  };
  EXPECT_TRUE(neg(true, 6));
  EXPECT_FALSE(neg(true, 5));
  EXPECT_FALSE(neg(false, 6));
  // Identical signatures pass at every level.
  uint64_t s[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  for (int level = 0; level < 7; ++level) {
    const int32_t* r = ImageSimilarityLevels[level];
    EXPECT_EQ(IsSimilarImageSignatures(kLow, s, kHigh, s, r[0], r[1], r[2], r[3], r[4], r[5], false, false, 0),
              true)
        << level;
  }
}

TEST(IsSimilarImage, LevelTable) {
  const int32_t expected[7][7] = {{45, 22, 61, 6, 16, 6, 12}, {46, 23, 49, 6, 15, 6, 12}, {28, 17, 39, 6, 15, 6, 12},
                                  {27, 14, 35, 6, 14, 6, 12}, {18, 9, 21, 6, 13, 6, 12},  {1, 2, 2, 1, 12, 6, 12},
                                  {0, 0, 0, 0, 0, -1, -1}};
  for (int r = 0; r < 7; ++r)
    for (int c = 0; c < 7; ++c) EXPECT_EQ(ImageSimilarityLevels[r][c], expected[r][c]);
}

}  // namespace
