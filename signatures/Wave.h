// A named wavelet's filter set: the decomposition and reconstruction filters, one heap block
// (CreateWave and FreeWave, signatures/Wavelet2D.h).
#pragma once
#include <cstdint>

struct sWave {
  char Name[16];
  int32_t FilterLength;
  int32_t lpdLength, hpdLength, lprLength, hprLength;
  double* lpd;
  double* hpd;
  double* lpr;
  double* hpr;
  // The four filters follow the header inside the block.
};
