// Double-precision complex FFT of any length (mixed radix 2, 3, 4, 5 and 7; other prime
// factors through a chirp-z transform on a power-of-two length), the linear convolution by FFT
// and directly, and the computing core of the continuous wavelet transform. Every object is one
// heap block (the chirp-z path holds two inner FFT objects) released by its free function; an
// object is used by one thread at a time. Rejected arguments throw ExceptionEx (see WaveletError.h).
#pragma once
#include <cstdint>

struct sComplex {
  double re;
  double im;
};

struct sFft {
  int32_t N;
  int32_t Direction;    // 1 forward, -1 inverse (unnormalised)
  int32_t FactorCount;  // pairs (radix, remaining length) in Factors
  int32_t Factors[64];
  sComplex* Twiddle;    // N values exp(-2 pi i Direction k / N)
  sComplex* Scratch;    // butterfly scratch (7 values), or the chirp-z work area
  // Chirp-z path (a prime factor above 7): Padded > 0.
  int32_t Padded;
  sFft* InnerForward;
  sFft* InnerInverse;
  sComplex* Chirp;      // N values exp(-pi i Direction k^2 / N)
  sComplex* ChirpHat;   // Padded values: transform of the conjugate chirp, wrapped
  // The arrays follow the header inside the block.
};

struct sFftConvolution {
  sFft* Forward;
  sFft* Inverse;
  int32_t ilen1;  // nx
  int32_t ilen2;  // nh
  int32_t clen;   // transform length
  sComplex* bufX;
  sComplex* bufH;
  sComplex* bufY;
};

// n >= 1 points; direction 1 forward, -1 inverse.
sFft* CreateFft(int32_t n, int32_t direction);
// n complex values from in to out; in and out may be the same array.
void RunFft(sFft* fft, const sComplex* in, sComplex* out);
void FreeFft(sFft* fft);

// Smallest even length >= n whose only prime factors are 2, 3, 5 and 7.
int32_t FftConvolutionLength(int32_t n);
sFftConvolution* CreateFftConvolution(int32_t nx, int32_t nh);
// y receives nx + nh - 1 values of the full linear convolution of x and h.
void RunFftConvolution(sFftConvolution* conv, const double* x, const double* h, double* y);
void FreeFftConvolution(sFftConvolution* conv);
void DirectConvolution(const double* x, int32_t nx, const double* h, int32_t nh, double* y);

// Continuous wavelet transform core. mother: 0 Morlet, 1 Paul, 2 derivative of Gaussian.
// The N values of signal (step apart) lose their mean and are zero-padded to padLength (>= N);
// scales holds the J scales to use. Fills output (J x N, row-major by scale), the Fourier
// period of every scale and the cone of influence (as a period, per sample).
void CwtCore(const double* signal, int32_t N, double step, int32_t mother, double param, double s0, double dj,
             int32_t J, int32_t padLength, sComplex* output, double* scales, double* periods,
             double* coneOfInfluence);
// out[k] = sqrt(step) dj / (cdelta psi0) * sum over j of Re(coeffs[j][k]) / sqrt(scales[j]).
void IcwtCore(const sComplex* coeffs, int32_t N, const double* scales, int32_t J, double step, double dj,
              double cdelta, double psi0, double* out);
// psi(0) of the mother wavelet as the transform builds it; flag = 1 for a complex wavelet
// (Morlet, Paul), 0 for the real derivative of Gaussian. Returns psi0.
double CwtPsi0(int32_t mother, double param, double* psi0, int32_t* flag);
// Reconstruction factor C_delta: the transform of a unit impulse solved for the inverse formula.
double CwtCdelta(int32_t mother, double param, double psi0);
// Fourier period per unit scale of the mother wavelet.
double CwtFourierFactor(int32_t mother, double param);
