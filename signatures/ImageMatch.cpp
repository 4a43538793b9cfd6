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
        const int k = m + std::max(0, u - 6);
        T[u][m] = std::min(cap(u), k > 62 ? -1 : S[k]);
      }
    T[18][34] = 75;
  }
};
const MatchTable kMatch;

inline int Pop(uint64_t x) { return std::popcount(x); }

}  // namespace

const int32_t (&ImageMatchTable)[25][63] = kMatch.T;

const int32_t ImageSimilarityLevels[7][7] = {{45, 22, 61, 6, 16, 6, 12}, {46, 23, 49, 6, 15, 6, 12},
                                             {28, 17, 39, 6, 15, 6, 12}, {27, 14, 35, 6, 14, 6, 12},
                                             {18, 9, 21, 6, 13, 6, 12},  {1, 2, 2, 1, 12, 6, 12},
                                             {0, 0, 0, 0, 0, -1, -1}};

bool MatchImageSubHashes(const uint64_t* A, const uint64_t* B, int32_t a, int32_t b, int32_t c, int32_t d) {
  const int32_t m = Pop(A[3] ^ B[3]) + Pop(A[4] ^ B[4]);
  const int32_t u = Pop(A[2] ^ B[2]);
  if (m < a) {
    if (u > b) return false;
  } else {
    if (m > c) return false;
    int32_t L = b;
    if (c != a)
      L = static_cast<int32_t>(static_cast<float>(b) -
                               static_cast<float>(m - a) * (static_cast<float>(b - d) / static_cast<float>(c - a)));
    if (u > L) return false;
  }
  if (m > 62 || u > 24) return false;
  const int32_t v = ImageMatchTable[u][m];
  if (v < 0) return false;
  if (v == 100) return true;
  const int32_t h = Pop(A[0] ^ B[0]);
  const int32_t p = std::max(Pop(A[0]), Pop(B[0]));
  return (p * v) / 100 >= h;
}

bool IsSimilarImageSignatures(const uint64_t keyA[2], const uint64_t* A, const uint64_t keyB[2], const uint64_t* B,
                              int32_t a, int32_t b, int32_t c, int32_t d, int32_t /*quickLimit*/, int32_t e,
                              bool rotSym, bool negative, int32_t /*extra*/) {
  if (MatchImageSubHashes(A, B, a, b, c, d)) return true;
  if (rotSym) {
    const bool aLarger = keyA[0] != keyB[0] ? keyA[0] > keyB[0] : keyA[1] > keyB[1];
    const uint64_t* L = aLarger ? A : B;
    const uint64_t* S = aLarger ? B : A;
    for (int k = 5; k <= 9; ++k)
      if (Pop(S[k] ^ L[3]) <= e) return true;
  }
  if (negative) {
    const int32_t m = Pop(A[3] ^ B[3]) + Pop(A[4] ^ B[4]);
    if (128 - m <= e) return true;
  }
  return false;
}
