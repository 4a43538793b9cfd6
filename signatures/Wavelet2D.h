// Wavelet module: named filter sets, the 2-D wavelet transforms (decimated, stationary and
// maximal-overlap, with their inverses) and the 1-D analysis kernels. Plain functions over plain
// structures; every object is one heap block released by its free function; method texts are
// stored lower case; a rejected argument throws ExceptionEx (WaveletError.h), writes nothing to
// the standard output and leaves the caller's objects unchanged.
#pragma once
#include <cstdint>

#include "signatures/Wave.h"

struct sTransform2D {
  sWave* Wave;  // not owned
  char Method[16];
  int32_t Rows;
  int32_t Cols;
  int32_t OutLength;
  int32_t Levels;
  int32_t MaxLevels;
  char Extension[8];
  int32_t BandCount;     // 3J + 1
  int32_t* dimensions;   // 2J: (rows, cols) per level, the coarsest first
  int32_t* coeffaccess;  // 3J + 1: start of every band in the output
  // The two arrays follow the header inside the block.
};

// Taps of a named wavelet, or -1 (with a message on the standard output) for an unknown name.
int32_t LookupFilterLength(const char* name);
// Fills the decomposition and reconstruction filters of a named wavelet; returns the length, or
// -1 when its coefficients are not tabulated (only haar, db1 and db2 are).
int32_t FillFilterSet(const char* name, double* lpd, double* hpd, double* lpr, double* hpr);

// Throws when the name's coefficients are not tabulated.
sWave* CreateWave(const char* name);
void FreeWave(sWave* wave);

sTransform2D* CreateTransform2D(sWave* wave, const char* method, int32_t rows, int32_t cols, int32_t levels);
void SetExtension2D(sTransform2D* t, const char* extension);
// New array of OutLength doubles owned by the caller (release with free), or nullptr when the
// extension is neither "per" nor "sym".
double* Forward2D(sTransform2D* t, const double* input);
void FreeTransform2D(sTransform2D* t);

// Rebuilds Rows x Cols values from the output of Forward2D; writes nothing for an extension
// other than "per" and "sym".
void Inverse2D(sTransform2D* t, const double* coeffs, double* out);
// Undecimated transforms: every band Rows x Cols, OutLength (3J + 1) Rows Cols, the band
// layout of Forward2D. New arrays owned by the caller (release with free).
double* ForwardSwt2D(sTransform2D* t, const double* input);
void InverseSwt2D(sTransform2D* t, const double* coeffs, double* out);
double* ForwardModwt2D(sTransform2D* t, const double* input);
void InverseModwt2D(sTransform2D* t, const double* coeffs, double* out);
// Start of one band ("A", "H", "V" or "D") of a level inside coeffs, with its size.
double* GetCoeffs2D(sTransform2D* t, double* coeffs, int32_t level, const char* type, int32_t* rows, int32_t* cols);
void PrintMatrix(const double* values, int32_t rows, int32_t cols);
void PrintTransform2D(const sTransform2D* t);

int32_t LevelLimit(int32_t length, int32_t filterLength);
bool IsMultipleOfPow2(int32_t length, int32_t levels);

void AnalyzePeriodic(const double* x, int32_t n, const double* lo, const double* hi, int32_t L, double* a, int32_t m,
                     double* d, int32_t inStride, int32_t outStride);
void AnalyzeSymmetric(const double* x, int32_t n, const double* lo, const double* hi, int32_t L, double* a,
                      int32_t m, double* d, int32_t inStride, int32_t outStride);
