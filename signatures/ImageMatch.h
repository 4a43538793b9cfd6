// Comparison of two image signatures (ten words each) under the limits of a similarity level.
#pragma once
#include <cstdint>

// 25 rows (wavelet distance u) x 63 columns (DCT distance m): -1 refuses, 100 accepts, any other
// value is the percentage of the histogram test.
extern const int32_t (&ImageMatchTable)[25][63];

// Columns 2 to 8 of the built-in similarity levels 0 to 6: a, b, c, d, quick-hash limit, e, and
// the pool's pre-check value.
extern const int32_t ImageSimilarityLevels[7][7];

// The signature verdict: a, b bound the wavelet distance up to DCT distance a, falling linearly
// to d at DCT distance c, the largest accepted.
bool MatchImageSubHashes(const uint64_t* a, const uint64_t* b, int32_t limA, int32_t limB, int32_t limC,
                         int32_t limD);

// The full image test on two signatures with their 128-bit item keys (two words, the first
// compared first): the verdict above, then the turned/mirrored variants and the negative when
// asked. The forced-similarity list is the caller's. quickLimit and extra are not used.
bool IsSimilarImageSignatures(const uint64_t keyA[2], const uint64_t* a, const uint64_t keyB[2], const uint64_t* b,
                              int32_t limA, int32_t limB, int32_t limC, int32_t limD, int32_t quickLimit,
                              int32_t limE, bool rotSym, bool negative, int32_t extra);
