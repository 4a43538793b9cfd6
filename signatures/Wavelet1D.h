// One-dimensional wavelet transforms over a signal of doubles: the decimated transform and its
// inverse, the stationary and maximal-overlap transforms and their inverses, their
// multiresolution analyses, and the kernels they share with the 2-D transforms. Conventions as
// in Wavelet2D.h; a rejected argument throws ExceptionEx (WaveletError.h) and leaves the
// caller's objects unchanged.
#pragma once
#include <cstdint>

#include "signatures/FftConv.h"
#include "signatures/Wave.h"

struct sTransform1D {
  sWave* Wave;  // not owned
  sFftConvolution* Convolver;
  char Method[16];  // lower case
  int32_t SigLength;
  int32_t ModwtSigLength;
  int32_t OutLength;
  int32_t LenLength;
  int32_t Levels;
  int32_t MaxLevels;
  int32_t Even;
  char Extension[8];
  char ConvMethod[8];
  int32_t ConvReady;
  int32_t Lengths[102];
  int32_t Room;  // doubles in output
  double* output;
  // output follows the header inside the block.
};

sTransform1D* CreateTransform1D(sWave* wave, const char* method, int32_t n, int32_t J);
void FreeTransform1D(sTransform1D* t);
int32_t SetExtension1D(sTransform1D* t, const char* ext);
int32_t SetConvMethod(sTransform1D* t, const char* cmethod);

void Forward1D(sTransform1D* t, const double* signal);
void Inverse1D(sTransform1D* t, double* out);
void ForwardSwt1D(sTransform1D* t, const double* signal);
void InverseSwt1D(sTransform1D* t, double* out);
void ForwardModwt1D(sTransform1D* t, const double* signal);
void InverseModwt1D(sTransform1D* t, double* out);
// New (J + 1) x n arrays (release with free): row 0 from the approximation alone, row r from
// the detail of level J + 1 - r alone.
double* MultiresolutionDwt(sTransform1D* t);
double* MultiresolutionSwt(sTransform1D* t);
double* MultiresolutionModwt(sTransform1D* t);

void Convolve(sTransform1D* t, const double* x, int32_t nx, const double* h, int32_t nh, double* y);

void PrintWave(const sWave* wave);
void PrintTransform1D(const sTransform1D* t);

// Kernels.
int32_t Upsample(const double* x, int32_t n, int32_t f, double* y);
int32_t UpsampleInner(const double* x, int32_t n, int32_t f, double* y);
int32_t Downsample(const double* x, int32_t n, int32_t f, double* y);
int32_t PeriodicExtend(const double* x, int32_t n, int32_t p, double* y);
int32_t SymmetricExtend(const double* x, int32_t n, int32_t p, double* y);
void CircularShift(double* x, int32_t n, int32_t s);
void SynthesizePeriodic(const double* a, int32_t m, const double* d, const double* lpr, const double* hpr,
                        int32_t L, double* X, int32_t inStride, int32_t outStride);
void SynthesizeSymmetric(const double* a, int32_t m, const double* d, const double* lpr, const double* hpr,
                         int32_t L, double* X, int32_t inStride, int32_t outStride);
void AnalyzeDilated(int32_t M, const double* x, int32_t n, const double* lpd, const double* hpd, int32_t L,
                    double* a, int32_t m, double* d, int32_t inStride, int32_t outStride);
// One decimated analysis level through extension, full convolution and downsampling.
void AnalyzeLevelByConvolution(sTransform1D* t, const double* x, int32_t n, double* a, double* d);

// Library-internal helpers shared by the 1-D, 2-D and packet transforms.
namespace wavelet {
// Next level's length: ceil(n / 2) for "per", ceil((n + L - 2) / 2) for "sym".
int32_t NextLength(bool per, int32_t n, int32_t L);
// One synthesis level of m approximation and m detail values (strided) into `len` values.
void SynthesizeLevel(bool per, const sWave* w, const double* a, const double* d, int32_t m, int32_t stride,
                     double* out, int32_t len, int32_t outStride);
bool HasOrthogonalFamily(const char* name);
}  // namespace wavelet
