// Continuous wavelet transform object: Morlet, Paul or derivative-of-Gaussian analysis of a
// 1-D signal over a set of scales, and the inverse for base-2 power scales. One heap block;
// rejected arguments throw ExceptionEx (WaveletError.h) and leave the object unchanged.
#pragma once
#include <cstdint>

#include "signatures/FftConv.h"

struct sContinuousTransform {
  char WaveName[8];
  int32_t SigLength;
  int32_t ScaleCount;
  double s0;
  double SampleStep;
  double dj;
  char ScaleType[8];  // "pow", "power", "lin", "linear" or "custom"
  int32_t PowerBase;
  int32_t ScalesSet;
  int32_t ZeroPad;
  int32_t PadLength;
  int32_t Mother;
  double Param;
  double SignalMean;
  sComplex* output;  // J x N, row-major by scale
  double* ScaleValues;
  double* Periods;
  double* ConeOfInfluence;
  // The arrays follow the header inside the block.
};

sContinuousTransform* CreateContinuousTransform(const char* name, double param, int32_t N, double step, int32_t J);
void SetScales(sContinuousTransform* t, double s0, double dj, const char* type, int32_t base);
void SetCustomScales(sContinuousTransform* t, const double* scales, int32_t count, double s0, double dj);
int32_t SetZeroPad(sContinuousTransform* t, int32_t flag);
void ForwardCwt(sContinuousTransform* t, const double* signal);
void InverseCwt(sContinuousTransform* t, double* out);
int32_t DefaultScaleCount(int32_t N);
void PrintContinuousTransform(const sContinuousTransform* t);
void FreeContinuousTransform(sContinuousTransform* t);
