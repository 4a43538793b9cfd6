/*
 * Tests wavelet packets in two forms: the full tree, which holds the nodes of all levels below the
 * root, and the best-basis transform, which keeps the cheapest set of nodes under an entropy cost
 * and can be inverted. Nodes, costs and outputs are compared with model values, and hand cases
 * cover entropy names, ties and NaN. Each tree or transform is freed by hand within the scope of
 * the Wave that it was created from.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "signatures/WaveletPacket.h"
#include "tests/signatures/wavelet_model.h"

namespace {

using wavelet_model::Close;
using wavelet_model::Get;
using wavelet_model::Words;

struct Wave {
  sWave* w;
  explicit Wave(const char* name) : w(CreateWave(name)) {}
  ~Wave() { FreeWave(w); }
};

TEST(WaveletPacket, TreeNodesMatchPyWavelets) {
  const auto& cases = wavelet_model::Run("wp");
  for (const std::string& prefix : wavelet_model::Prefixes(cases)) {
    const auto w = Words(prefix);  // wp wave ext n J
    const int n = std::stoi(w[3]), J = std::stoi(w[4]);
    Wave wave(w[1].c_str());
    sPacketTree* t = CreatePacketTree(wave.w, n, J);
    EXPECT_STREQ(t->Extension, "sym");
    // The root is not counted: J = 3 gives 2 + 4 + 8 = 14, the same as 16 - 2.
    EXPECT_EQ(t->NodeCount, (2 << J) - 2);
    SetExtensionTree(t, w[2].c_str());
    ForwardPacketTree(t, Get(cases, prefix + " x").data());
    int64_t total = 0;
    for (int k = 1; k <= J; ++k) {
      const auto& level = Get(cases, prefix + " level " + std::to_string(k));
      const int len = TreeNodeLength(t, k);
      // All 2^k nodes of a level share one length. The test stops here on a mismatch because the
      // slices below could otherwise run past the reference.
      ASSERT_EQ(static_cast<size_t>(len) << k, level.size()) << prefix << " " << k;
      total += static_cast<int64_t>(len) << k;
      std::vector<double> node(len);
      for (int i = 0; i < (1 << k); ++i) {
        TreeNodeCoeffs(t, k, i, node.data(), len);
        const std::vector<double> expected(level.begin() + i * len, level.begin() + (i + 1) * len);
        EXPECT_TRUE(Close(node.data(), expected, 1e-12)) << prefix << " node " << k << "," << i;
      }
    }
    EXPECT_EQ(t->OutLength, total);
    // Level J comes first in the output.
    EXPECT_EQ(t->NodeOffsets[(1 << J) - 2], 0);
    FreePacketTree(t);
  }
}

TEST(WaveletPacket, BestBasisMatchesTheModelAndInverts) {
  const auto& cases = wavelet_model::Run("packet");
  // Counters proving that the cases reach both outcomes, a lone root and a split tree.
  int rootAlone = 0, mixed = 0;
  for (const std::string& prefix : wavelet_model::Prefixes(cases)) {
    const auto w = Words(prefix);  // packet wave ext n J entropy param
    // The same command also yields entropy cases, which the EntropyCosts test picks out instead.
    if (w[0] != "packet") continue;
    const int n = std::stoi(w[3]), J = std::stoi(w[4]);
    const auto& x = Get(cases, prefix + " x");
    const auto& nodes = Get(cases, prefix + " nodes");
    const auto& out = Get(cases, prefix + " out");
    const auto& cost = Get(cases, prefix + " cost");
    Wave wave(w[1].c_str());
    sPacketTransform* t = CreatePacketTransform(wave.w, n, J);
    SetExtensionPacket(t, w[2].c_str());
    SetEntropy(t, w[5].c_str(), std::stod(w[6]));
    ForwardPacketTransform(t, x.data());
    // The reference lists level and index in pairs, so 6 values stand for 3 nodes.
    ASSERT_EQ(t->NodeCount, static_cast<int>(nodes.size() / 2)) << prefix;
    ASSERT_EQ(t->OutLength, static_cast<int>(out.size())) << prefix;
    for (int c = 0; c < t->NodeCount; ++c) {
      EXPECT_EQ(t->NodeIndex[2 * c], nodes[2 * c]) << prefix;
      EXPECT_EQ(t->NodeIndex[2 * c + 1], nodes[2 * c + 1]) << prefix;
    }
    EXPECT_TRUE(Close(t->output, out, 1e-12)) << prefix;
    EXPECT_TRUE(Close(t->Costs, cost, 1e-12)) << prefix;
    std::vector<double> back(n);
    InversePacketTransform(t, back.data());
    EXPECT_TRUE(Close(back.data(), x, 1e-10)) << prefix;
    if (t->NodeCount == 1 && t->NodesPerLevel[0] == 1) {
      ++rootAlone;
      // A tolerance of 0 asks for equality: an unsplit root is the input itself.
      EXPECT_TRUE(Close(t->output, x, 0)) << prefix;
    } else {
      ++mixed;
      // Every basis node is reachable by its coordinates.
      for (int c = 0; c < t->NodeCount; ++c) {
        // The calls only have to return without throwing; the values were compared above. The lone
        // root is kept out because level 0 is below the accepted range.
        const int k = t->NodeIndex[2 * c], i = t->NodeIndex[2 * c + 1];
        std::vector<double> node(PacketNodeLength(t, k));
        PacketNodeCoeffs(t, k, i, node.data(), static_cast<int>(node.size()));
      }
    }
    FreePacketTransform(t);
  }
  EXPECT_GT(rootAlone, 0);
  EXPECT_GT(mixed, 0);
}

TEST(WaveletPacket, EntropyCosts) {
  const auto& cases = wavelet_model::Run("packet");
  for (const std::string& prefix : wavelet_model::Prefixes(cases)) {
    const auto w = Words(prefix);  // entropy idx name param
    if (w[0] != "entropy") continue;
    const auto& x = Get(cases, prefix + " x");
    const double expected = Get(cases, prefix + " cost")[0];
    EXPECT_NEAR(EntropyCost(x.data(), static_cast<int>(x.size()), w[2].c_str(), std::stod(w[3])), expected,
                1e-12 * std::max(1.0, std::fabs(expected)))
        << prefix;
  }
  // Hand cases: a value equal to the threshold does not count; an empty input costs 0.
  const double v[4] = {1.0, -1.0, 1.5, 0.0};
  // Only 1.5 is above 1, so the count is 1.
  EXPECT_EQ(EntropyCost(v, 4, "threshold", 1.0), 1.0);
  EXPECT_EQ(EntropyCost(v, 0, "shannon", 0), 0.0);
  EXPECT_EQ(EntropyCost(v, 4, "energy", 0), EntropyCost(v, 4, "log energy", 0));
  // The values 1 and -1 add 1 * log 1 = 0 and the zero adds nothing, which leaves 1.5 squared,
  // 2.25.
  EXPECT_NEAR(EntropyCost(v, 4, "shannon", 0), -(2.25 * std::log(2.25)), 1e-15);
  const double nan[3] = {1.0, std::numeric_limits<double>::quiet_NaN(), 0.0};
  EXPECT_TRUE(std::isnan(EntropyCost(nan, 3, "shannon", 0)));
  EXPECT_TRUE(std::isnan(EntropyCost(nan, 3, "logenergy", 0)));
  EXPECT_TRUE(std::isnan(EntropyCost(nan, 3, "norm", 2)));
}

TEST(WaveletPacket, EntropyNamesAndTies) {
  Wave haar("haar");
  sPacketTransform* t = CreatePacketTransform(haar.w, 8, 2);
  SetEntropy(t, "log energy", 3);
  // The name is stored in its joined form, and the parameter 3 passed with it is replaced by 0.
  EXPECT_STREQ(t->Entropy, "logenergy");
  EXPECT_EQ(t->EntropyParam, 0.0);
  SetEntropy(t, "norm", 2);
  EXPECT_EQ(t->EntropyParam, 2.0);
  // Under "norm" 2 the haar transform keeps energy: every split ties, so the root stays alone.
  std::mt19937 rng(8);
  std::vector<double> x(8);
  for (double& v : x) v = static_cast<double>(rng() % 7) - 3;
  ForwardPacketTransform(t, x.data());
  EXPECT_EQ(t->NodeCount, 1);
  EXPECT_EQ(t->Basis[0], 1.0);
  // Two levels make 1 + 2 + 4 = 7 flags, with the root first.
  for (int p = 1; p < 7; ++p) EXPECT_EQ(t->Basis[p], 0.0);
  FreePacketTransform(t);

  testing::internal::CaptureStdout();
  sPacketTree* tree = CreatePacketTree(haar.w, 8, 2);
  ForwardPacketTree(tree, x.data());
  PrintPacketTree(tree);
  FreePacketTree(tree);
  const std::string out = testing::internal::GetCapturedStdout();
  // Eight samples halve to 4 and then 2, and level 2 is stored first, so node 3 starts at 3 * 2 =
  // 6.
  EXPECT_NE(out.find("Level 2 Node 3 Access : output[6] Length : 2"), std::string::npos) << out;
}

TEST(WaveletPacket, NonFiniteValuesPassThrough) {
  Wave db2("db2");
  std::vector<double> x(24, 1.0), back(24);
  x[7] = std::numeric_limits<double>::quiet_NaN();
  for (const char* entropy : {"shannon", "threshold", "norm", "logenergy"}) {
    sPacketTransform* t = CreatePacketTransform(db2.w, 24, 2);
    // 1.0 is accepted for all four names: threshold needs at least 0 and norm at least 1.
    SetEntropy(t, entropy, 1.0);
    ForwardPacketTransform(t, x.data());
    InversePacketTransform(t, back.data());
    bool nan = false;
    for (double v : back) nan |= std::isnan(v);
    EXPECT_TRUE(nan) << entropy;
    FreePacketTransform(t);
  }
  sPacketTree* tree = CreatePacketTree(db2.w, 24, 2);
  ForwardPacketTree(tree, x.data());
  FreePacketTree(tree);
}

}  // namespace
