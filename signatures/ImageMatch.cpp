/*
 * Decides whether two image signatures belong to similar pictures. The bit differences of the DCT
 * words and the wavelet word are checked against the caller's limits, then looked up in a score
 * table built at start-up, which may ask for a histogram test too. The full test tries the turned,
 * mirrored and negative forms when this first verdict fails.
 */
#include "signatures/ImageMatch.h"

#include <algorithm>
#include <bit>

namespace {

struct MatchTable {
  int32_t T[25][63];
  MatchTable() {
    static constexpr struct {
      int lo, hi, v;
    } kRow0[] = {{0, 35, 100}, {36, 37, 90}, {38, 39, 80}, {40, 45, 75}, {46, 47, 70}, {48, 50, 65},
                 {51, 51, 60}, {52, 52, 55}, {53, 54, 50}, {55, 55, 45}, {56, 56, 40}, {57, 57, 35},
                 {58, 58, 30}, {59, 59, 15}, {60, 60, 5},  {61, 61, 2},  {62, 62, -1}};
    int32_t S[63];
    for (const auto& r : kRow0)
      for (int m = r.lo; m <= r.hi; ++m) S[m] = r.v;
    auto cap = [](int u) {
      if (u <= 14) return 100;
      if (u == 15) return 90;
      if (u <= 17) return 80;
      if (u == 18) return 75;
      if (u == 19) return 70;
      if (u == 20) return 65;
      return 60;
    };
    for (int u = 0; u < 25; ++u)
      for (int m = 0; m < 63; ++m) {
        if (u >= 23) {
          T[u][m] = -1;
          continue;
        }
        // Above u = 6 each further wavelet bit costs one column: u = 10, m = 34 reads S[38], which
        // is 80.
        const int k = m + std::max(0, u - 6);
        T[u][m] = std::min(cap(u), k > 62 ? -1 : S[k]);
      }
    // The rule above gives 70 here (k = 46).
    T[18][34] = 75;
  }
};
const MatchTable kMatch;

inline int Pop(uint64_t x) { return std::popcount(x); }

}  // namespace

const int32_t (&ImageMatchTable)[25][63] = kMatch.T;

// At level 6 only equal words 2 to 4 pass, and e = -1 rules out the variant and negative matches.
const int32_t ImageSimilarityLevels[7][7] = {{45, 22, 61, 6, 16, 6, 12}, {46, 23, 49, 6, 15, 6, 12},
                                             {28, 17, 39, 6, 15, 6, 12}, {27, 14, 35, 6, 14, 6, 12},
                                             {18, 9, 21, 6, 13, 6, 12},  {1, 2, 2, 1, 12, 6, 12},
                                             {0, 0, 0, 0, 0, -1, -1}};

bool MatchImageSubHashes(const uint64_t* a, const uint64_t* b, int32_t limA, int32_t limB, int32_t limC,
                         int32_t limD) {
  const int32_t m = Pop(a[3] ^ b[3]) + Pop(a[4] ^ b[4]);
  const int32_t u = Pop(a[2] ^ b[2]);
  if (m < limA) {
    if (u > limB) return false;
  } else {
    if (m > limC) return false;
    int32_t limit = limB;
    // Level 0 at m = 53 gives 22 - 8 * 16 / 16 = 14. Equal limits would divide by zero, so they
    // keep limB.
    if (limC != limA)
      limit = static_cast<int32_t>(static_cast<float>(limB) -
                                   static_cast<float>(m - limA) *
                                       (static_cast<float>(limB - limD) / static_cast<float>(limC - limA)));
    if (u > limit) return false;
  }
  // Keeps both indexes inside the 25 by 63 table.
  if (m > 62 || u > 24) return false;
  const int32_t v = ImageMatchTable[u][m];
  if (v < 0) return false;
  if (v == 100) return true;
  const int32_t h = Pop(a[0] ^ b[0]);
  const int32_t p = std::max(Pop(a[0]), Pop(b[0]));
  // With 40 bits set in the fuller histogram word and v = 75, up to 30 bits may differ.
  return (p * v) / 100 >= h;
}

bool IsSimilarImageSignatures(const uint64_t keyA[2], const uint64_t* a, const uint64_t keyB[2], const uint64_t* b,
                              int32_t limA, int32_t limB, int32_t limC, int32_t limD, int32_t /*quickLimit*/,
                              int32_t limE, bool rotSym, bool negative, int32_t /*extra*/) {
  if (MatchImageSubHashes(a, b, limA, limB, limC, limD)) return true;
  if (rotSym) {
    // The variants come from the item with the smaller key, so for different keys swapping the two
    // arguments gives the same answer.
    const bool aLarger = keyA[0] != keyB[0] ? keyA[0] > keyB[0] : keyA[1] > keyB[1];
    const uint64_t* larger = aLarger ? a : b;
    const uint64_t* smaller = aLarger ? b : a;
    for (int k = 5; k <= 9; ++k)
      if (Pop(smaller[k] ^ larger[3]) <= limE) return true;
  }
  if (negative) {
    const int32_t m = Pop(a[3] ^ b[3]) + Pop(a[4] ^ b[4]);
    // A negative flips nearly all sign bits, so m lies near 128: with limE = 6 it must be at least
    // 122.
    if (128 - m <= limE) return true;
  }
  return false;
}
