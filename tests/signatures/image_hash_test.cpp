#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <random>

#include "signatures/ImageHash.h"
#include "signatures/WaveletImage.h"

namespace {

using Cell = std::function<int32_t(int r, int c)>;

void Load(TImageHash& h, const Cell& f) {
  for (int r = 0; r < 24; ++r)
    for (int c = 0; c < 24; ++c) h.Grid()[r][c] = f(r, c);
}

struct Words {
  uint64_t w[10] = {};
};

Words Build(const Cell& f) {
  TImageHash h(24);
  Load(h, f);
  Words out;
  h.BuildSubHashes(out.w);
  return out;
}

Cell Smooth(uint32_t seed) {
  // A smooth random field with some structure, as a picture gives.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> a(-1, 1);
  double k[6][6];
  for (auto& row : k)
    for (double& v : row) v = a(rng);
  std::vector<int32_t> g(576);
  for (int r = 0; r < 24; ++r)
    for (int c = 0; c < 24; ++c) {
      double s = 0;
      for (int u = 0; u < 6; ++u)
        for (int v = 0; v < 6; ++v) s += k[u][v] * std::cos((2 * r + 1) * u * M_PI / 48) * std::cos((2 * c + 1) * v * M_PI / 48) / (1 + u + v);
      g[r * 24 + c] = static_cast<int32_t>(600000 + 200000 * s) + static_cast<int32_t>(rng() % 3000);
    }
  return [g](int r, int c) { return g[r * 24 + c]; };
}

int Dist(uint64_t a, uint64_t b) { return std::popcount(a ^ b); }

TEST(ImageHash, TurnedAndMirroredWordsMatchTheTransformedGrids) {
  struct Variant {
    int word;
    std::function<std::pair<int, int>(int, int)> from;  // G'[r][c] = G[from(r, c)]
  } variants[] = {
      {5, [](int r, int c) { return std::pair{c, 23 - r}; }},
      {6, [](int r, int c) { return std::pair{23 - r, 23 - c}; }},
      {7, [](int r, int c) { return std::pair{23 - c, r}; }},
      {8, [](int r, int c) { return std::pair{23 - r, c}; }},
      {9, [](int r, int c) { return std::pair{r, 23 - c}; }},
  };
  int total = 0, mismatched = 0;
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    const Cell g = Smooth(seed);
    const Words base = Build(g);
    for (const Variant& v : variants) {
      const Words t = Build([&](int r, int c) {
        auto [rr, cc] = v.from(r, c);
        return g(rr, cc);
      });
      ++total;
      // Equal but for a coefficient that ties with its mean after rounding.
      const int d = Dist(base.w[v.word], t.w[3]);
      EXPECT_LE(d, 1) << "seed " << seed << " word " << v.word;
      if (d) ++mismatched;
    }
  }
  EXPECT_LE(mismatched, total / 20);
}

TEST(ImageHash, ConstantOffsetLeavesTheDctWordsAlone) {
  for (uint32_t seed : {3u, 4u, 5u}) {
    const Cell g = Smooth(seed);
    const Words a = Build(g);
    const Words b = Build([&](int r, int c) { return g(r, c) + 37; });
    for (int k = 3; k <= 9; ++k) EXPECT_EQ(a.w[k], b.w[k]) << "seed " << seed << " word " << k;
  }
}

TEST(ImageHash, FirstBitComparesWithCornerCountedAsZero) {
  TImageHash h(24);
  Load(h, Smooth(9));
  Words w;
  h.BuildSubHashes(w.w);
  const TMatrixF& F = h.Coefficients();
  float sum = 0;
  for (int u = 0; u <= 4; ++u)
    for (int v = 0; v <= 4; ++v) sum += (u || v) ? F[u][v] : 0.0f;
  EXPECT_EQ(w.w[3] & 1, F[0][1] > sum / 25 ? 1u : 0u);
  EXPECT_GT(F[0][0], 1e6f);  // the corner is back in place
}

TEST(ImageHash, DiagonalScanOrder) {
  const TScanPos* s = DctScanOrder();
  EXPECT_EQ(s[0].U, 0);
  EXPECT_EQ(s[0].V, 1);
  const int first[5][2] = {{0, 1}, {1, 0}, {0, 2}, {1, 1}, {2, 0}};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(s[i].U, first[i][0]) << i;
    EXPECT_EQ(s[i].V, first[i][1]) << i;
  }
  EXPECT_EQ(s[54].U, 0);  // diagonals 1 to 9 hold 54 positions
  EXPECT_EQ(s[54].V, 10);
  EXPECT_EQ(s[63].U, 9);
  EXPECT_EQ(s[63].V, 1);
  EXPECT_EQ(s[64].U, 10);
  EXPECT_EQ(s[64].V, 0);
  EXPECT_EQ(s[127].U, 8);
  EXPECT_EQ(s[127].V, 7);
  // Every position lies inside the six sign-map rectangles.
  for (int i = 0; i < 128; ++i) {
    const int u = s[i].U, v = s[i].V;
    const bool in = (u <= 4 && v <= 15) || (u <= 9 && v <= 10) || (u <= 14 && v <= 4);
    EXPECT_TRUE(in) << i;
  }
}

TEST(ImageHash, QuickHashThresholdAndWrap) {
  // Blocks of 3 x 3 cells; one cell per block carries the block's value.
  auto quick = [](const std::function<int32_t(int, int)>& block) {
    TImageHash h(24);
    Load(h, [&](int r, int c) { return (r % 3 == 0 && c % 3 == 0) ? block(r / 3, c / 3) : 0; });
    uint64_t w = 0;
    h.QuickHash(w);
    return w;
  };
  struct Case {
    int diff;
    bool bit;
  } cases[] = {{30, false}, {31, true}, {-500, false}, {0, false}};
  for (const Case& k : cases) {
    // Block (2, 3) against its diagonal neighbour (3, 4); all other blocks equal.
    const uint64_t w = quick([&](int r, int c) { return (r == 2 && c == 3) ? 1000 + k.diff : 1000; });
    EXPECT_EQ((w >> (8 * 2 + 3)) & 1, k.bit ? 1u : 0u) << k.diff;
  }
  // Wrap-around: (7, 7) against (0, 0) is bit 63; (0, 7) against (1, 0) is bit 7.
  EXPECT_EQ(quick([](int r, int c) { return r == 7 && c == 7 ? 100 : 0; }), uint64_t{1} << 63);
  EXPECT_EQ(quick([](int r, int c) { return r == 0 && c == 7 ? 100 : 0; }), uint64_t{1} << 7);
  // Bit 63 also sees (0, 0) raised: then (7, 7) is below and (6, 6)... none of the others.
  EXPECT_EQ(quick([](int r, int c) { return r == 0 && c == 0 ? 100 : 0; }), uint64_t{1} << 0);
}

TEST(ImageHash, WaveletWordComesFromTheGrid) {
  const Cell g = Smooth(11);
  TImageHash h(24);
  Load(h, g);
  Words w;
  h.BuildSubHashes(w.w);
  TWaveletImage alone(24, 24, 3, false);
  uint64_t word = 0;
  alone.RegionHash64(h.Grid(), word);
  EXPECT_EQ(w.w[2], word);
  EXPECT_EQ(w.w[0], 0u);  // word 0 is the sampler's, not written here
  // Reusing the object for another grid gives that grid's words.
  Load(h, Smooth(12));
  Words again;
  h.BuildSubHashes(again.w);
  EXPECT_EQ(again.w[3], Build(Smooth(12)).w[3]);
}

}  // namespace
