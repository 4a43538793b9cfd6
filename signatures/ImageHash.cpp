/*
 * Turns the luminance grid into nine signature words. BuildSubHashes takes one word from block
 * differences and one from the wavelet object, then transforms the grid and thresholds the
 * low-frequency coefficients into bits. Those bits are read along diagonals into words 3 and 4,
 * and the same step on sign-flipped or transposed coefficients gives words 5 to 9.
 */
#include "signatures/ImageHash.h"

#include <bit>
#include <utility>

#include "signatures/WaveletImage.h"

namespace {

// Walks the diagonals (0,1), (1,0), (0,2), (1,1), (2,0) and so on, leaving out (0,0). Position 63
// is (9,1), and all 128 positions lie inside the rectangles of DctSignMap.
struct ScanTable {
  TScanPos Pos[128];
  ScanTable() {
    int u = 0, v = 1;
    for (int i = 0; i < 128; ++i) {
      Pos[i] = {static_cast<uint8_t>(u), static_cast<uint8_t>(v)};
      if (u == 23) {
        u = v + 1;
        v = 23;
      } else if (v == 0) {
        v = u + 1;
        u = 0;
      } else {
        ++u;
        --v;
      }
    }
  }
};
const ScanTable kScan;

uint64_t ScanWord(const TMatrixB& B, int first) {
  uint64_t w = 0;
  for (int i = 0; i < 64; ++i) {
    const TScanPos p = kScan.Pos[first + i];
    if (B[p.U][p.V]) w |= uint64_t{1} << i;
  }
  return w;
}

}  // namespace

const TScanPos* DctScanOrder() { return kScan.Pos; }

// The wavelet object and BuildSubHashes work at 24 by 24 whatever n is, so hashing needs n = 24.
TImageHash::TImageHash(int32_t n) {
  Init(n);
  grid_ = NewMatrix<int32_t>(n, n);
  FillMatrix(*grid_, 0);
  wavelet_ = new TWaveletImage(24, 24, 3, false);
}

TImageHash::~TImageHash() {
  FreeMatrix(grid_);
  grid_ = nullptr;
  delete wavelet_;
  wavelet_ = nullptr;
}

void TImageHash::QuickHash(uint64_t& word) const {
  const TMatrixI& g = *grid_;
  const int32_t bh = g.Rows / 8, bw = g.Cols / 8;
  int32_t block[8][8];
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) {
      uint32_t s = 0;
      for (int y = r * bh; y < r * bh + bh; ++y)
        for (int x = c * bw; x < c * bw + bw; ++x) s += static_cast<uint32_t>(g[y][x]);
      block[r][c] = static_cast<int32_t>(s);
    }
  uint64_t w = 0;
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) {
      // Compares with the block one down and one right, wrapping at the edge: block (7,7) meets
      // (0,0) for bit 63.
      const int32_t diff = static_cast<int32_t>(static_cast<uint32_t>(block[r][c]) -
                                                static_cast<uint32_t>(block[(r + 1) % 8][(c + 1) % 8]));
      if (diff > 30) w |= uint64_t{1} << (8 * r + c);
    }
  word = w;
}

void DctSignMap(TMatrixF& X, TMatrixB& B) {
  struct Rect {
    int u0, u1, v0, v1;
  };
  static constexpr Rect kRects[6] = {{0, 4, 0, 4},  {0, 4, 5, 9},   {0, 4, 10, 15},
                                     {5, 9, 0, 4},  {5, 9, 5, 10},  {10, 14, 0, 4}};
  const float corner = X[0][0];
  // Taken as 0 so that overall brightness does not dominate the first mean; the caller's value is
  // put back at the end.
  X[0][0] = 0.0f;
  for (const Rect& r : kRects) {
    float sum = 0.0f;
    for (int u = r.u0; u <= r.u1; ++u)
      for (int v = r.v0; v <= r.v1; ++v) sum += X[u][v];
    const float mean = sum / static_cast<float>((r.u1 - r.u0 + 1) * (r.v1 - r.v0 + 1));
    for (int u = r.u0; u <= r.u1; ++u)
      for (int v = r.v0; v <= r.v1; ++v) B[u][v] = X[u][v] > mean ? 1 : 0;
  }
  X[0][0] = corner;
}

void TImageHash::BuildSubHashes(uint64_t* words) {
  QuickHash(words[1]);
  wavelet_->RegionHash64(*grid_, words[2]);
  if (HasFastTable(size_))
    TransformFast(*grid_);
  else
    TransformDirect(*grid_);

  TFixedMatrix<uint8_t, 24, 24> b;
  FillMatrix<uint8_t>(b.M, 0);
  TFixedMatrix<float, 24, 24> m;
  TMatrixF& F = *coeffs_;
  DctSignMap(F, b.M);
  words[3] = ScanWord(b.M, 0);
  words[4] = ScanWord(b.M, 64);

  // Negations by the parity of u, v or u + v, then an optional transpose (written directly).
  struct Variant {
    int word;
    bool oddV, oddU, transpose;
  };
  static constexpr Variant kVariants[5] = {{5, true, false, true},
                                           {6, true, true, false},
                                           {7, false, true, true},
                                           {8, false, true, false},
                                           {9, true, false, false}};
  // In a DCT, mirroring the picture along one axis negates that axis's odd coefficients, and
  // transposing swaps the axes, so no new transform is needed. Words 5 and 7 are quarter turns, 6
  // is the half turn, 8 and 9 are mirrors.
  for (const Variant& var : kVariants) {
    for (int u = 0; u < 24; ++u) {
      const float* src = F[u];
      const uint32_t rowFlip = var.oddU && (u & 1) ? 0x80000000u : 0u;
      for (int v = 0; v < 24; ++v) {
        // Two flips cancel: with both flags set and u and v odd, the sign stays.
        const uint32_t flip = rowFlip ^ (var.oddV && (v & 1) ? 0x80000000u : 0u);
        const float x = std::bit_cast<float>(std::bit_cast<uint32_t>(src[v]) ^ flip);
        if (var.transpose)
          m.M[v][u] = x;
        else
          m.M[u][v] = x;
      }
    }
    DctSignMap(m.M, b.M);
    words[var.word] = ScanWord(b.M, 0);
  }
}
