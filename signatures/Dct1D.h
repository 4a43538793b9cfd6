// Transform kernels of the audio fingerprint: a DFT of real 16-bit input with a fixed window,
// whose product is the power spectrum, and an unnormalised type-II DCT of a float vector.
// Power-of-two sizes take the fast paths (radix-2 FFT, recursive even/odd DCT); other sizes
// fall back to a direct product with a precomputed matrix. All tables are built once; a call
// allocates nothing. Single precision throughout, no scaling factors.
#pragma once
#include <cstdint>

struct TSpectrumElement {
  float re = 0.0f;
  float im = 0.0f;
  float power = 0.0f;
};

struct TSpectrumVector {
  explicit TSpectrumVector(int32_t n);
  ~TSpectrumVector();
  TSpectrumVector(const TSpectrumVector&) = delete;
  TSpectrumVector& operator=(const TSpectrumVector&) = delete;
  void Clear();

  int32_t Count = 0;
  int32_t HalfCount = 0;
  TSpectrumElement* Items = nullptr;
};

struct TFloatVector {
  explicit TFloatVector(int32_t n);
  ~TFloatVector();
  TFloatVector(const TFloatVector&) = delete;
  TFloatVector& operator=(const TFloatVector&) = delete;

  int32_t Count = 0;
  int32_t HalfCount = 0;
  float* Values = nullptr;
};

struct TFloatMatrix {
  TFloatMatrix(int32_t rows, int32_t cols, bool withIndex);
  ~TFloatMatrix();
  TFloatMatrix(const TFloatMatrix&) = delete;
  TFloatMatrix& operator=(const TFloatMatrix&) = delete;
  float* operator[](int32_t r) { return Data[r]; }
  const float* operator[](int32_t r) const { return Data[r]; }

  int32_t Rows = 0;
  int32_t Cols = 0;
  int32_t HalfCols = 0;
  int32_t HalfRows = 0;
  float** Data = nullptr;
  int32_t* Index = nullptr;  // output index per row, or null
};

// k for n = 2^k (n = 1 .. 2^30), else -1.
int32_t PowerOfTwoExponent(int32_t n);

class TFft {
 public:
  // Sizes 1 and 2 throw the trigonometry table's ExceptionEx (size not divisible by 4).
  explicit TFft(int32_t n);
  ~TFft();
  TFft(const TFft&) = delete;
  TFft& operator=(const TFft&) = delete;

  // Fast path, power-of-two sizes only: n samples in, result in Data().
  void PowerSpectrum(const int16_t* samples, bool applyWindow);
  // Any size, through the DFT matrix (built only for sizes that are not a power of two).
  void PowerSpectrumDirect(const int16_t* samples, bool applyWindow);
  // Multiplies re of every element by the window weight.
  void ApplyWindow(TSpectrumVector& v) const;
  // result[k] = M[k] . input for k <= n/2, the rest mirrored as conjugates.
  static void DirectDft(TSpectrumVector& result, const TSpectrumElement* const* matrix,
                        const TSpectrumVector& input);

  const TSpectrumVector& Data() const { return data_; }
  const TSpectrumVector& Window() const { return window_; }
  int32_t Size() const { return n_; }
  bool IsPowerOfTwo() const { return pow2_; }

 private:
  TSpectrumVector data_;
  TSpectrumVector input_;
  TSpectrumVector window_;
  int32_t n_ = 0;
  int32_t half_ = 0;
  bool pow2_ = false;
  int32_t exponent_ = -1;
  int32_t* rev_ = nullptr;
  TSpectrumVector* twiddle_ = nullptr;
  float twoPi_ = 6.2831855f;
  TSpectrumElement** matrix_ = nullptr;
};

class TDct1D {
 public:
  explicit TDct1D(int32_t n);
  ~TDct1D();
  TDct1D(const TDct1D&) = delete;
  TDct1D& operator=(const TDct1D&) = delete;

  // Power-of-two sizes only (else throws ExceptionEx "DCT1D", "FastDCT"). n floats in;
  // output[m] = sum_k x[k] cos(pi m (2k+1) / 2n).
  const TFloatVector& FastDCT(const float* input);
  // The same product for any size, straight from the cosine matrix.
  const TFloatVector& DirectDCT(const float* input);
  // The stage loop of FastDCT from stage `first` on.
  void ComputeStages(int32_t first);

  const TFloatVector& Output() const { return *output_; }
  const TFloatMatrix& Cosines() const { return *cos_; }
  int32_t Size() const { return n_; }
  bool IsPowerOfTwo() const { return pow2_; }

 private:
  bool pow2_ = false;
  int32_t n_ = 0;
  int32_t half_ = 0;
  int32_t stages_ = 0;
  TFloatMatrix* cos_ = nullptr;
  TFloatMatrix** kernels_ = nullptr;
  TFloatVector** inputs_ = nullptr;
  TFloatVector** outputs_ = nullptr;
  TFloatVector* output_ = nullptr;
};
