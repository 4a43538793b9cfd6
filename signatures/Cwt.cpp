/*
 * Builds, scales, runs and inverts a continuous wavelet transform kept in a single heap block.
 * Creation checks the arguments and lays the arrays out behind the header; the scales are then set
 * by the caller or filled in by the first forward run. ForwardCwt leaves the coefficients and the
 * signal's mean in the object, and InverseCwt reads both, so it has to run second. The numerical
 * work is left to CwtCore and IcwtCore, which get their settings from the object.
 */
#include "signatures/Cwt.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "signatures/WaveletError.h"

namespace {

// Cuts the text to cap - 1 characters and terminates it either way; cap must be at least 1.
void CopyText(char* dst, size_t cap, const char* src) {
  size_t i = 0;
  for (; src[i] && i + 1 < cap; ++i) dst[i] = src[i];
  dst[i] = 0;
}

bool IsPow(const char* type) { return !std::strcmp(type, "pow") || !std::strcmp(type, "power"); }

}  // namespace

sContinuousTransform* CreateContinuousTransform(const char* name, double param, int32_t N, double step, int32_t J) {
  const char* op = "CreateContinuousTransform";
  const char* waveName;
  int32_t mother;
  if (!std::strcmp(name, "morlet") || !std::strcmp(name, "morl")) {
    // The negated comparison also refuses NaN. Zero is accepted and selects the default set below.
    if (!(param >= 0) || std::isinf(param)) WAVELET_FAIL(op, 23, "Morlet Wavelet Parameter should be >= 0");
    waveName = "morlet";
    mother = 0;
    if (param == 0) param = 6;
  } else if (!std::strcmp(name, "paul")) {
    if (!(param >= 0 && param <= 20)) WAVELET_FAIL(op, 24, "Paul Wavelet Parameter should be > 0 and <= 20");
    waveName = "paul";
    mother = 1;
    if (param == 0) param = 4;
  } else if (!std::strcmp(name, "dgauss") || !std::strcmp(name, "dog")) {
    if (!(param >= 0) || std::isinf(param) || std::fmod(std::floor(param), 2.0) != 0)
      WAVELET_FAIL(op, 25, "DOG Wavelet Parameter should be > 0 and even");
    waveName = "dog";
    mother = 2;
    if (param == 0) param = 2;
  } else {
    WAVELET_FAIL(op, 37, "Wavelet should be one of morlet, paul or dog");
  }
  if (N < 1 || J < 1 || !(step > 0) || !std::isfinite(step))
    WAVELET_FAIL(op, wavelet::kErrInvalidLength, "Invalid signal length, step or number of scales");
  // The padded length is 2 to the power of (log2 N, rounded, plus 1), so it always exceeds N: 1000
  // and 1024 both give 2048, while 1500 rounds up to 11 and gives 4096.
  const double pad = std::ldexp(1.0, static_cast<int32_t>(std::log(N) / 0.6931471805599453 + 0.499999) + 1);
  if (pad > 0x7fffffff) WAVELET_FAIL(op, wavelet::kErrTooLarge, "Not enough memory for the transform");
  // output (2 doubles per value), then the scales, periods and cone.
  const int64_t doubles = 2 * static_cast<int64_t>(J) * N + 2 * static_cast<int64_t>(J) + N;
  wavelet::CheckedLength(op, static_cast<int64_t>(J) * N, __LINE__);
  auto* t = static_cast<sContinuousTransform*>(
      wavelet::AllocBlock(op, sizeof(sContinuousTransform), doubles, sizeof(double), __LINE__));
  CopyText(t->WaveName, sizeof t->WaveName, waveName);
  t->SigLength = N;
  t->ScaleCount = J;
  t->SampleStep = step;
  // Default grid, used by ForwardCwt while ScalesSet is 0: the first scale is two sample steps and
  // each next one is 2^0.4875 times larger.
  t->s0 = 2 * step;
  t->dj = 0.4875;
  CopyText(t->ScaleType, sizeof t->ScaleType, "pow");
  t->PowerBase = 2;
  t->ScalesSet = 0;
  t->ZeroPad = 1;
  t->PadLength = static_cast<int32_t>(pad);
  t->Mother = mother;
  t->Param = param;
  t->SignalMean = 0;
  // The pointers split the space after the header in the order counted in `doubles`: J x N complex
  // values, J scales, J periods, N cone values.
  t->output = reinterpret_cast<sComplex*>(t + 1);
  t->ScaleValues = reinterpret_cast<double*>(t->output + static_cast<int64_t>(J) * N);
  t->Periods = t->ScaleValues + J;
  t->ConeOfInfluence = t->Periods + J;
  return t;
}

// Power scales are s0 x base^(i x dj), linear ones s0 + i x dj. With s0 = 2, dj = 0.5 and base 2
// the first three are 2, 2.83, 4 or 2, 2.5, 3. PowerBase keeps its old value for linear scales.
void SetScales(sContinuousTransform* t, double s0, double dj, const char* type, int32_t base) {
  const bool pow = IsPow(type);
  if (!pow && std::strcmp(type, "lin") && std::strcmp(type, "linear"))
    WAVELET_FAIL("SetScales", 26, "Type accepts only two values : pow and lin");
  CopyText(t->ScaleType, sizeof t->ScaleType, type);
  for (int32_t i = 0; i < t->ScaleCount; ++i)
    t->ScaleValues[i] = pow ? s0 * std::pow(static_cast<double>(base), i * dj) : s0 + i * dj;
  if (pow) t->PowerBase = base;
  t->ScalesSet = 1;
  t->s0 = s0;
  t->dj = dj;
}

void SetCustomScales(sContinuousTransform* t, const double* scales, int32_t count, double s0, double dj) {
  if (count != t->ScaleCount)
    WAVELET_FAIL("SetCustomScales", 27, "CWT object is only valid for %d scales", t->ScaleCount);
  std::memcpy(t->ScaleValues, scales, sizeof(double) * count);
  // This type name makes InverseCwt refuse the object, since it needs power scales.
  CopyText(t->ScaleType, sizeof t->ScaleType, "custom");
  t->s0 = s0;
  t->dj = dj;
  t->ScalesSet = 1;
}

int32_t SetZeroPad(sContinuousTransform* t, int32_t flag) {
  // Stored as exactly 0 or 1 because ForwardCwt compares it with 1.
  t->ZeroPad = flag ? 1 : 0;
  return t->ZeroPad;
}

// Computes log2(N / 2) / 0.4875, cut to a whole number, to suit the default grid: N = 1024 gives 9
// / 0.4875 = 18 scales, the largest still below N steps. N = 2 gives 0, which
// CreateContinuousTransform rejects.
int32_t DefaultScaleCount(int32_t N) {
  return static_cast<int32_t>(std::log(N * 0.5) / 0.6931471805599453 / 0.4875);
}

void ForwardCwt(sContinuousTransform* t, const double* x) {
  const int32_t N = t->SigLength;
  const int32_t J = t->ScaleCount;
  // Scales set by the caller are kept; otherwise the default power grid is written once and reused
  // by later runs.
  const bool setNow = t->ScalesSet == 0;
  if (setNow)
    for (int32_t i = 0; i < J; ++i) t->ScaleValues[i] = t->s0 * std::pow(2.0, i * t->dj);
  const int32_t npad = t->ZeroPad == 1 ? t->PadLength : N;
  double mean = 0.0;
  for (int32_t i = 0; i < N; ++i) mean += x[i];
  mean /= N;
  CwtCore(x, N, t->SampleStep, t->Mother, t->Param, t->s0, t->dj, J, npad, t->output, t->ScaleValues, t->Periods,
          t->ConeOfInfluence);
  t->ScalesSet = 1;
  t->SignalMean = mean;
}

// The scale check comes first, so a refused call leaves `out` untouched. The mean saved by
// ForwardCwt is added back to each rebuilt sample.
void InverseCwt(sContinuousTransform* t, double* out) {
  if (!IsPow(t->ScaleType) || t->PowerBase != 2)
    WAVELET_FAIL("InverseCwt", 28, "Inverse CWT is only available for power of 2.0 scales");
  double psi0 = 0;
  int32_t flag = 0;
  CwtPsi0(t->Mother, t->Param, &psi0, &flag);
  const double cdelta = CwtCdelta(t->Mother, t->Param, psi0);
  IcwtCore(t->output, t->SigLength, t->ScaleValues, t->ScaleCount, t->SampleStep, t->dj, cdelta, psi0, out);
  for (int32_t i = 0; i < t->SigLength; ++i) out[i] += t->SignalMean;
}

void PrintContinuousTransform(const sContinuousTransform* t) {
  std::printf("\n Wavelet : %s Parameter %g \n", t->WaveName, t->Param);
  std::printf("\n Length of Input Signal : %d \n", t->SigLength);
  std::printf("\n Sampling Rate : %g \n", t->SampleStep);
  std::printf("\n Total Number of Scales : %d \n", t->ScaleCount);
  std::printf("\n Smallest Scale (s0) : %g \n", t->s0);
  std::printf("\n Separation Between Scales (dj) %g \n", t->dj);
  std::printf("\n Scale Type %s \n", t->ScaleType);
  std::printf("\n Complex CWT Output Vector is of size %d * %d stored in Row Major format \n", t->ScaleCount,
              t->SigLength);
  std::printf("\n The ith real value can be accessed using wt->output[i].re and imaginary value by "
              "wt->output[i].im \n\n");
}

// The arrays live inside the block, so one call releases everything, and pointers taken from the
// object end with it.
void FreeContinuousTransform(sContinuousTransform* t) { std::free(t); }
