/*
 * Splits a signal into a binary tree of wavelet coefficient nodes and either keeps every level or
 * picks the least-cost set of nodes covering the signal. Decompose builds the tree for both
 * forward calls; ForwardPacketTree stores all of it, while ForwardPacketTransform scores nodes
 * with EntropyCost and stores the chosen ones, which InversePacketTransform merges back into the
 * signal. A create call sizes one block for the struct and its arrays, and the extension and
 * entropy settings take effect at the next forward call. Node readers, the inverse and the
 * printers rely on offsets, lengths and counts that a forward call writes, so one must run first.
 */
#include "signatures/WaveletPacket.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "signatures/Wavelet1D.h"
#include "signatures/WaveletError.h"

namespace {

// Cuts src to cap - 1 characters and terminates the result, so cap must be at least 1. With cap 8,
// "sym" takes four bytes including its zero.
void CopyText(char* dst, size_t cap, const char* src) {
  size_t i = 0;
  for (; src[i] && i + 1 < cap; ++i) dst[i] = src[i];
  dst[i] = 0;
}

// Checks of both creations, in order: length, level count, level limit, J >= 1.
int32_t CheckCreate(const char* op, const sWave* wave, int32_t n, int32_t J) {
  if (n < 1) WAVELET_FAIL(op, wavelet::kErrInvalidLength, "Invalid signal length, step or number of scales");
  // The limit of 100 also keeps J + 2 within the 102 entries of sPacketTree::Lengths.
  if (J > 100) WAVELET_FAIL(op, 7, "The Decomposition Iterations Cannot Exceed 100. Exiting");
  // The limit depends on n, so it is computed after n is known to be positive. Because J < 1 is
  // tested last, a signal too short for the filter is not reported by that test but a zero J is.
  const int32_t maxLevels = LevelLimit(n, wave->FilterLength);
  if (J > maxLevels)
    WAVELET_FAIL(op, 1, "Error - The Signal Can only be iterated %d times using this wavelet. Exiting", maxLevels);
  if (J < 1) WAVELET_FAIL(op, 2, "Error : J should be >= 1");
  return maxLevels;
}

// Node lengths per level (index 0 = n) for one extension.
std::vector<int64_t> LevelLengths(bool per, int32_t n, int32_t J, int32_t L) {
  // Each length derives from the one above it, so the levels must be filled from the top down. The
  // result has J + 1 entries.
  std::vector<int64_t> len(J + 1);
  len[0] = n;
  for (int32_t k = 1; k <= J; ++k) len[k] = wavelet::NextLength(per, static_cast<int32_t>(len[k - 1]), L);
  return len;
}

// The comparison is exact, including case. The forward calls repeat this test because the
// Extension field is public and can be written without the setters.
bool IsExt(const char* e) { return !std::strcmp(e, "per") || !std::strcmp(e, "sym"); }

// Every node of levels 1 to J: tree[k][i] of len[k] values.
std::vector<std::vector<std::vector<double>>> Decompose(const sWave* w, bool per, const double* signal, int32_t n,
                                                        int32_t J) {
  const int32_t L = w->lpdLength;
  std::vector<std::vector<std::vector<double>>> tree(J + 1);
  tree[0].assign(1, std::vector<double>(signal, signal + n));
  for (int32_t k = 1; k <= J; ++k) {
    // Nodes of one level share one length, so the first node speaks for its whole level.
    const int32_t parentLen = static_cast<int32_t>(tree[k - 1][0].size());
    const int32_t m = wavelet::NextLength(per, parentLen, L);
    // Level k has 2^k nodes because details are split as well as approximations: 2, 4 and 8 nodes
    // for levels 1 to 3.
    tree[k].assign(size_t{1} << k, std::vector<double>(static_cast<size_t>(m)));
    for (size_t i = 0; i < tree[k - 1].size(); ++i) {
      const double* x = tree[k - 1][i].data();
      // Children 2i and 2i + 1 agree with heap positions 2p + 1 and 2p + 2. Node (1, 1) sits at
      // position 2, and its children (2, 2) and (2, 3) sit at 5 and 6.
      double* a = tree[k][2 * i].data();
      double* d = tree[k][2 * i + 1].data();
      if (per)
        AnalyzePeriodic(x, parentLen, w->lpd, w->hpd, L, a, m, d, 1, 1);
      else
        AnalyzeSymmetric(x, parentLen, w->lpd, w->hpd, L, a, m, d, 1, 1);
    }
  }
  return tree;
}

enum EntropyKind { kShannon, kThreshold, kNorm, kLogEnergy, kUnknown };

// Three spellings mean the log energy cost; matching is exact and case-sensitive for all names.
EntropyKind KindOf(const char* name) {
  if (!std::strcmp(name, "shannon")) return kShannon;
  if (!std::strcmp(name, "threshold")) return kThreshold;
  if (!std::strcmp(name, "norm")) return kNorm;
  if (!std::strcmp(name, "logenergy") || !std::strcmp(name, "log energy") || !std::strcmp(name, "energy"))
    return kLogEnergy;
  return kUnknown;
}

// Tests the parameter only for the two costs that use it, so a leftover value does no harm under
// shannon or log energy.
void CheckEntropy(const char* op, const char* name, double param) {
  switch (KindOf(name)) {
    case kThreshold:
      if (param < 0) WAVELET_FAIL(op, 19, "Threshold value must be >= 0");
      break;
    case kNorm:
      if (param < 1) WAVELET_FAIL(op, 20, "Norm power value must be >= 1");
      break;
    case kUnknown:
      WAVELET_FAIL(op, 21, "Entropy must be one of shannon, threshold, norm or energy");
    default:
      break;
  }
}

void CheckLevel(const char* op, int32_t X, int32_t J) {
  if (X < 1 || X > J) WAVELET_FAIL(op, 16, "X co-ordinate must be >= 1 and <= %d", J);
}

// The level is tested first because it is the shift count for the index bound. Level 3 accepts
// indices 0 to 7; level 0 is refused, so the root cannot be addressed as a node.
void CheckNode(const char* op, int32_t X, int32_t Y, int32_t J) {
  CheckLevel(op, X, J);
  const int64_t last = (int64_t{1} << X) - 1;
  if (Y < 0 || Y > last) WAVELET_FAIL(op, 17, "Y co-ordinate must be >= 0 and <= %lld", static_cast<long long>(last));
}

}  // namespace

sPacketTree* CreatePacketTree(sWave* wave, int32_t n, int32_t J) {
  const char* op = "CreatePacketTree";
  const int32_t maxLevels = CheckCreate(op, wave, n, J);
  // Room for the larger of the two extensions' trees (the symmetric one).
  const auto len = LevelLengths(false, n, J, wave->FilterLength);
  // Levels 1 to J are all stored, so their sizes add up. With J = 2 and node lengths 5 and 4 the
  // room is 2 * 5 + 4 * 4 = 26 values.
  int64_t room = 0;
  for (int32_t k = 1; k <= J; ++k) room += (int64_t{1} << k) * len[k];
  // 2 + 4 + ... + 2^J nodes without the root: J = 3 gives 14.
  const int64_t nodes = (int64_t{2} << J) - 2;
  wavelet::CheckedLength(op, room, __LINE__);
  wavelet::CheckedLength(op, nodes, __LINE__);
  // Rounded up to a multiple of 8 so that the doubles placed behind the struct are aligned.
  const size_t header = (sizeof(sPacketTree) + 7) / 8 * 8;
  const int64_t bytes = room * 8 + nodes * 4;
  auto* t = static_cast<sPacketTree*>(wavelet::AllocBlock(op, header, bytes, 1, __LINE__));
  t->Wave = wave;
  CopyText(t->Method, sizeof t->Method, "dwt");
  t->SigLength = n;
  t->OutLength = 0;
  t->LenLength = J + 2;
  t->Levels = J;
  t->MaxLevels = maxLevels;
  t->Even = n % 2 == 0;
  CopyText(t->Extension, sizeof t->Extension, "sym");
  t->NodeCount = static_cast<int32_t>(nodes);
  t->Room = static_cast<int32_t>(room);
  t->output = reinterpret_cast<double*>(reinterpret_cast<char*>(t) + header);
  // The integers follow the doubles, which keeps both arrays aligned without padding between them.
  t->NodeOffsets = reinterpret_cast<int32_t*>(t->output + room);
  return t;
}

// Sizes everything for the worst case up front, so a forward call with either extension or any
// entropy reuses the same arrays.
sPacketTransform* CreatePacketTransform(sWave* wave, int32_t n, int32_t J) {
  const char* op = "CreatePacketTransform";
  const int32_t maxLevels = CheckCreate(op, wave, n, J);
  // The largest basis output: the leaves of the symmetric tree (a split never shortens).
  const auto len = LevelLengths(false, n, J, wave->FilterLength);
  int64_t room = (int64_t{1} << J) * len[J];
  // When the root itself is the best basis, output holds the n signal values.
  if (room < n) room = n;
  // Costs and Basis include the root, so J = 2 needs 1 + 2 + 4 = 7 entries each.
  const int64_t heap = (int64_t{2} << J) - 1;
  wavelet::CheckedLength(op, room, __LINE__);
  wavelet::CheckedLength(op, heap, __LINE__);
  const size_t header = (sizeof(sPacketTransform) + 7) / 8 * 8;
  const int64_t doubles = room + 2 * heap;
  // NodeIndex needs a pair per basis node, at most 2^J of them when all leaves are chosen. With J
  // = 2 the three integer arrays take 8 + 3 + 4 = 15 entries, in the order in which the pointers
  // are set below.
  const int64_t ints = 2 * (int64_t{1} << J) + (J + 1) + (J + 2);
  auto* t = static_cast<sPacketTransform*>(wavelet::AllocBlock(op, header, doubles * 8 + ints * 4, 1, __LINE__));
  t->Wave = wave;
  t->SigLength = n;
  t->Levels = J;
  t->MaxLevels = maxLevels;
  t->Even = n % 2 == 0;
  t->LenLength = J + 2;
  t->OutLength = 0;
  CopyText(t->Extension, sizeof t->Extension, "sym");
  CopyText(t->Entropy, sizeof t->Entropy, "shannon");
  t->EntropyParam = 0.0;
  // A provisional value; ForwardPacketTransform replaces it with the number of basis nodes.
  t->NodeCount = static_cast<int32_t>(heap - 1);
  t->Room = static_cast<int32_t>(room);
  t->output = reinterpret_cast<double*>(reinterpret_cast<char*>(t) + header);
  t->Costs = t->output + room;
  t->Basis = t->Costs + heap;
  t->NodeIndex = reinterpret_cast<int32_t*>(t->Basis + heap);
  t->NodesPerLevel = t->NodeIndex + 2 * (int64_t{1} << J);
  t->CoefLengths = t->NodesPerLevel + (J + 1);
  return t;
}

int32_t SetExtensionTree(sPacketTree* t, const char* ext) {
  if (!IsExt(ext)) WAVELET_FAIL("SetExtensionTree", 5, "Signal extension can be either per or sym");
  // Stores the name alone. Coefficients already in output stay as they are until the next
  // ForwardPacketTree, and the arrays need no resizing because they were sized for the longer
  // symmetric nodes.
  CopyText(t->Extension, sizeof t->Extension, ext);
  return 0;
}

int32_t SetExtensionPacket(sPacketTransform* t, const char* ext) {
  if (!IsExt(ext)) WAVELET_FAIL("SetExtensionPacket", 5, "Signal extension can be either per or sym");
  CopyText(t->Extension, sizeof t->Extension, ext);
  return 0;
}

int32_t SetEntropy(sPacketTransform* t, const char* name, double param) {
  const EntropyKind kind = KindOf(name);
  if (kind == kUnknown)
    WAVELET_FAIL("SetEntropy", 18, "Entropy should be one of shannon, threshold, norm or logenergy");
  // The log energy spellings are stored as one name, which is also what wpt_summary prints.
  CopyText(t->Entropy, sizeof t->Entropy, kind == kLogEnergy ? "logenergy" : name);
  // Costs without a parameter leave the earlier one in place. Its range is not tested here but
  // when the forward transform calls CheckEntropy.
  if (kind == kThreshold || kind == kNorm) t->EntropyParam = param;
  return 0;
}

double EntropyCost(const double* x, int32_t n, const char* name, double param) {
  // Runs before the empty-input return, so a bad name or parameter is reported even when n is 0.
  CheckEntropy("EntropyCost", name, param);
  double s = 0.0;
  if (n <= 0) return 0.0;
  switch (KindOf(name)) {
    // Zeros are skipped because log(0) is minus infinity and its product with 0 is NaN, which
    // would spoil the sum; they add nothing, as x * x * log(x * x) tends to 0. The log energy case
    // skips them too.
    case kShannon:
      for (int32_t i = 0; i < n; ++i)
        if (x[i] != 0.0) s -= x[i] * x[i] * std::log(x[i] * x[i]);
      break;
    // Counts magnitudes strictly above the threshold: {3, 0.5, -2} with threshold 1 costs 2.
    case kThreshold:
      for (int32_t i = 0; i < n; ++i)
        if (std::fabs(x[i]) > param) s += 1.0;
      break;
    // The sum of powers without a final root, so that child costs can be added together.
    case kNorm:
      for (int32_t i = 0; i < n; ++i) s += std::pow(std::fabs(x[i]), param);
      break;
    default:
      for (int32_t i = 0; i < n; ++i)
        if (x[i] != 0.0) s += std::log(x[i] * x[i]);
      break;
  }
  return s;
}

void ForwardPacketTree(sPacketTree* t, const double* signal) {
  const char* op = "ForwardPacketTree";
  if (!IsExt(t->Extension)) WAVELET_FAIL(op, 5, "Signal extension can be either per or sym");
  const bool per = !std::strcmp(t->Extension, "per");
  const int32_t J = t->Levels;
  const auto tree = Decompose(t->Wave, per, signal, t->SigLength, J);
  // Lengths runs from the deepest level to the signal: level k is at J + 1 - k, and entry 0
  // repeats the deepest level. With J = 2, entry 1 is level 2, entry 2 is level 1 and entry 3 is
  // n.
  t->Lengths[J + 1] = t->SigLength;
  for (int32_t k = 1; k <= J; ++k) t->Lengths[J + 1 - k] = static_cast<int32_t>(tree[k][0].size());
  t->Lengths[0] = t->Lengths[1];
  // Levels J first, level 1 last.
  int64_t pos = 0;
  std::vector<int64_t> start(J + 1);
  for (int32_t k = J; k >= 1; --k) {
    start[k] = pos;
    for (const auto& node : tree[k]) {
      std::memcpy(t->output + pos, node.data(), sizeof(double) * node.size());
      pos += static_cast<int64_t>(node.size());
    }
  }
  t->OutLength = static_cast<int32_t>(pos);
  // Offsets are indexed from level 1 down although the data starts with level J. With J = 2 and
  // node lengths 4 and 2, level 2 fills 0 to 7 and level 1 starts at 8, giving the offsets 8, 12,
  // 0, 2, 4, 6.
  int64_t idx = 0;
  for (int32_t k = 1; k <= J; ++k)
    for (size_t i = 0; i < tree[k].size(); ++i)
      t->NodeOffsets[idx++] = static_cast<int32_t>(start[k] + static_cast<int64_t>(i) * tree[k][0].size());
}

int32_t TreeNodeLength(sPacketTree* t, int32_t X) {
  CheckLevel("TreeNodeLength", X, t->Levels);
  return t->Lengths[t->Levels + 1 - X];
}

void TreeNodeCoeffs(sPacketTree* t, int32_t X, int32_t Y, double* out, int32_t count) {
  CheckNode("TreeNodeCoeffs", X, Y, t->Levels);
  const int32_t len = t->Lengths[t->Levels + 1 - X];
  // Levels above X hold 2^X - 2 nodes, so node (2, 1) reads entry 4 - 2 + 1 = 3.
  const int32_t off = t->NodeOffsets[(int64_t{1} << X) - 2 + Y];
  for (int32_t i = 0; i < count && i < len; ++i) out[i] = t->output[off + i];
}

void ForwardPacketTransform(sPacketTransform* t, const double* signal) {
  const char* op = "ForwardPacketTransform";
  if (!IsExt(t->Extension)) WAVELET_FAIL(op, 5, "Signal extension can be either per or sym");
  CheckEntropy(op, t->Entropy, t->EntropyParam);
  const bool per = !std::strcmp(t->Extension, "per");
  const int32_t J = t->Levels;
  const int32_t n = t->SigLength;
  const auto tree = Decompose(t->Wave, per, signal, n, J);
  const int64_t heap = (int64_t{2} << J) - 1;
  double* costs = t->Costs;
  double* basis = t->Basis;
  // The root is scored as well, since leaving the signal unsplit is one of the candidates.
  for (int32_t k = 0; k <= J; ++k)
    for (size_t i = 0; i < tree[k].size(); ++i)
      costs[(int64_t{1} << k) - 1 + static_cast<int64_t>(i)] =
          EntropyCost(tree[k][i].data(), static_cast<int32_t>(tree[k][i].size()), t->Entropy, t->EntropyParam);
  // Leaves start out chosen and inner nodes not; the leaves begin at heap position 2^J - 1.
  for (int64_t p = 0; p < heap; ++p) basis[p] = p >= (int64_t{1} << J) - 1 ? 1.0 : 0.0;
  // Works from the bottom up, so each child's cost is already the best that its subtree can reach.
  // If a parent costs 10 and its children 3 and 4, the split wins and 7 replaces the 10 for the
  // comparison one level higher. Costs therefore ends up holding subtree minima, not each node's
  // own cost.
  for (int32_t k = J - 1; k >= 0; --k)
    for (int64_t p = (int64_t{1} << k) - 1; p < (int64_t{2} << k) - 1; ++p) {
      const double s = costs[2 * p + 1] + costs[2 * p + 2];
      if (costs[p] <= s)
        basis[p] = 1.0;  // a tie keeps the parent
      else
        costs[p] = s;
    }
  // Everything below a chosen node leaves the basis.
  for (int64_t p = 0; p < (int64_t{1} << J) - 1; ++p)
    if (basis[p] == 1.0 || basis[p] == 2.0) basis[2 * p + 1] = basis[2 * p + 2] = 2.0;
  // The marks become 0.0 only after they have spread, leaving 1.0 for basis nodes alone.
  for (int64_t p = 0; p < heap; ++p)
    if (basis[p] == 2.0) basis[p] = 0.0;

  t->CoefLengths[0] = n;
  for (int32_t k = 1; k <= J; ++k) t->CoefLengths[k] = static_cast<int32_t>(tree[k][0].size());
  t->CoefLengths[J + 1] = 0;
  // Cleared on each call because the loop below only increments these counts.
  for (int32_t k = 0; k <= J; ++k) t->NodesPerLevel[k] = 0;
  // With the root chosen the transform is the signal itself. NodesPerLevel[0] == 1 is how the
  // readers and the summary recognise this case.
  if (basis[0] == 1.0) {
    std::memcpy(t->output, signal, sizeof(double) * n);
    t->OutLength = n;
    t->NodeIndex[0] = 0;
    t->NodeIndex[1] = 0;
    t->NodesPerLevel[0] = 1;
    t->NodeCount = 1;
    return;
  }
  int64_t pos = 0;
  int32_t count = 0;
  // Deepest level first, then by index; PacketNodeCoeffs and the inverse locate nodes by assuming
  // exactly this order.
  for (int32_t k = J; k >= 1; --k)
    for (size_t i = 0; i < tree[k].size(); ++i) {
      if (basis[(int64_t{1} << k) - 1 + static_cast<int64_t>(i)] != 1.0) continue;
      std::memcpy(t->output + pos, tree[k][i].data(), sizeof(double) * tree[k][i].size());
      pos += static_cast<int64_t>(tree[k][i].size());
      t->NodeIndex[2 * count] = k;
      t->NodeIndex[2 * count + 1] = static_cast<int32_t>(i);
      ++count;
      ++t->NodesPerLevel[k];
    }
  t->OutLength = static_cast<int32_t>(pos);
  t->NodeCount = count;
}

int32_t PacketNodeLength(sPacketTransform* t, int32_t X) {
  CheckLevel("PacketNodeLength", X, t->Levels);
  return t->CoefLengths[X];
}

void PacketNodeCoeffs(sPacketTransform* t, int32_t X, int32_t Y, double* out, int32_t count) {
  const char* op = "PacketNodeCoeffs";
  const int32_t J = t->Levels;
  CheckNode(op, X, Y, J);
  // Skips the values of all deeper levels, as the next loop skips their NodeIndex entries. With
  // two basis nodes of length 3 on level 2, level 1 starts at value 6 and at entry 2.
  int64_t start = 0;
  for (int32_t k = J; k > X; --k) start += static_cast<int64_t>(t->NodesPerLevel[k]) * t->CoefLengths[k];
  // Basis nodes of level X follow those of the deeper levels, by index.
  int32_t first = 0;
  for (int32_t k = J; k > X; --k) first += t->NodesPerLevel[k];
  const bool rootAlone = t->NodesPerLevel[0] == 1;
  const int32_t len = t->CoefLengths[X];
  for (int32_t i = 0; !rootAlone && i < t->NodesPerLevel[X]; ++i) {
    if (t->NodeIndex[2 * (first + i) + 1] == Y) {
      const double* src = t->output + start + static_cast<int64_t>(i) * len;
      for (int32_t q = 0; q < count && q < len; ++q) out[q] = src[q];
      return;
    }
  }
  // Reached for a node within the tree but outside the basis, and for every node when the root
  // alone is the basis.
  WAVELET_FAIL(op, 22,
               "The Node is Not Part Of The Best Basis Tree Use wpt_summary function to list available nodes");
}

void InversePacketTransform(sPacketTransform* t, double* out) {
  const int32_t J = t->Levels;
  const int32_t n = t->SigLength;
  if (t->Basis[0] == 1.0 || t->NodesPerLevel[0] == 1) {
    std::memcpy(out, t->output, sizeof(double) * n);
    return;
  }
  // The extension must still be the one used by the forward call, because the stored lengths
  // belong to it.
  const bool per = !std::strcmp(t->Extension, "per");
  std::map<int64_t, std::vector<double>> have;  // heap position -> values
  int64_t pos = 0;
  for (int32_t c = 0; c < t->NodeCount; ++c) {
    const int32_t k = t->NodeIndex[2 * c], i = t->NodeIndex[2 * c + 1];
    const int32_t len = t->CoefLengths[k];
    // Rebuilds the heap position from level and index, so that siblings can be found by
    // arithmetic.
    have[(int64_t{1} << k) - 1 + i].assign(t->output + pos, t->output + pos + len);
    pos += len;
  }
  // Merges from the deepest level up, since a parent made here may be needed as a child in the
  // next round.
  for (int32_t k = J; k >= 1; --k) {
    const int32_t m = t->CoefLengths[k];
    const int32_t parentLen = t->CoefLengths[k - 1];
    for (int64_t p = (int64_t{1} << (k - 1)) - 1; p < (int64_t{1} << k) - 1; ++p) {
      auto a = have.find(2 * p + 1), d = have.find(2 * p + 2);
      // A missing pair means that the parent is a basis node itself or lies below one, so there is
      // nothing to merge.
      if (a == have.end() || d == have.end()) continue;
      std::vector<double> parent(static_cast<size_t>(parentLen));
      wavelet::SynthesizeLevel(per, t->Wave, a->second.data(), d->second.data(), m, 1, parent.data(), parentLen, 1);
      // Children are dropped once merged, which limits the map to nodes still waiting for a
      // sibling or a parent.
      have.erase(a);
      have.erase(2 * p + 2);
      have[p] = std::move(parent);
    }
  }
  const auto root = have.find(0);
  for (int32_t i = 0; i < n; ++i) out[i] = root != have.end() ? root->second[i] : 0.0;
}

void PrintPacketTree(const sPacketTree* t) {
  PrintWave(t->Wave);
  std::printf("\n Signal Extension : %s \n", t->Extension);
  std::printf("\n Number of Decomposition Levels %d \n", t->Levels);
  std::printf("\n Length of Input Signal %d \n", t->SigLength);
  std::printf("\n Length of WT Output Vector %d \n", t->OutLength);
  std::printf("\n Wavelet Coefficients are contained in vector : output \n");
  int64_t idx = 0;
  for (int32_t k = 1; k <= t->Levels; ++k)
    for (int64_t i = 0; i < (int64_t{1} << k); ++i, ++idx)
      std::printf("Level %d Node %lld Access : output[%d] Length : %d \n", k, static_cast<long long>(i),
                  t->NodeOffsets[idx], t->Lengths[t->Levels + 1 - k]);
}

void wpt_summary(const sPacketTransform* t) {
  PrintWave(t->Wave);
  std::printf("\n Signal Extension : %s \n", t->Extension);
  std::printf("\n Entropy : %s \n", t->Entropy);
  std::printf("\n Number of Decomposition Levels %d \n", t->Levels);
  std::printf("\n Number of Active Nodes %d \n", t->NodeCount);
  std::printf("\n Length of Input Signal %d \n", t->SigLength);
  std::printf("\n Length of WT Output Vector %d \n", t->OutLength);
  std::printf("\n Wavelet Coefficients are contained in vector : output \n");
  if (t->NodesPerLevel[0] == 1) {
    std::printf("Level 0 Node 0 Access : output[0] Length : %d \n", t->SigLength);
    return;
  }
  // Offsets are not stored for the basis; adding up the lengths in NodeIndex order reproduces
  // them.
  int64_t pos = 0;
  for (int32_t c = 0; c < t->NodeCount; ++c) {
    const int32_t k = t->NodeIndex[2 * c], i = t->NodeIndex[2 * c + 1];
    std::printf("Level %d Node %d Access : output[%lld] Length : %d \n", k, i, static_cast<long long>(pos),
                t->CoefLengths[k]);
    pos += t->CoefLengths[k];
  }
}

// The arrays live in the same block as the struct, so one free releases everything. The wavelet is
// not owned and stays with the caller.
void FreePacketTree(sPacketTree* t) { std::free(t); }
void FreePacketTransform(sPacketTransform* t) { std::free(t); }
