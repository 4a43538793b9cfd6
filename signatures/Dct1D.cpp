/*
 * Computes power spectra of 16-bit samples and unnormalised cosine transforms of float vectors,
 * with the small containers both need. The constructors do the costly work once: window,
 * bit-reversal, twiddle and cosine tables. Powers of two take a fast path; other lengths use a
 * full matrix. Each transform writes into buffers owned by its object, so a result lasts only
 * until the next call and one object must not serve two threads at once.
 */
#include "signatures/Dct1D.h"

#include <cmath>
#include <cstring>
#include <memory>
#include "foundation/ExceptionEx.h"
#include "foundation/FastTrigo.h"

namespace {
// Source name of the transforms in log entries and exceptions.
const char16_t kLogSource[] = u"DCT1D";
}  // namespace

TSpectrumVector::TSpectrumVector(int32_t n)
    : Count(n > 0 ? n : 0), HalfCount(n > 0 ? n / 2 : 0), Items(new TSpectrumElement[n > 0 ? n : 1]) {}
TSpectrumVector::~TSpectrumVector() { delete[] Items; }
void TSpectrumVector::Clear() {
  for (int32_t i = 0; i < Count; ++i) Items[i] = TSpectrumElement{};
}

TFloatVector::TFloatVector(int32_t n)
    : Count(n > 0 ? n : 0), HalfCount(n > 0 ? n / 2 : 0), Values(new float[n > 0 ? n : 1]()) {}
TFloatVector::~TFloatVector() { delete[] Values; }

// Rows are pointers into one zeroed block, so a row can be copied or scanned as a plain array. The
// extra element and the early Data[0] keep the destructor valid for a matrix without rows.
TFloatMatrix::TFloatMatrix(int32_t rows, int32_t cols, bool withIndex)
    : Rows(rows), Cols(cols), HalfCols(cols / 2), HalfRows(rows / 2) {
  Data = new float*[rows > 0 ? rows : 1];
  float* block = new float[static_cast<size_t>(rows) * static_cast<size_t>(cols) + 1]();
  Data[0] = block;
  for (int32_t r = 0; r < rows; ++r) Data[r] = block + static_cast<size_t>(r) * cols;
  if (withIndex) Index = new int32_t[rows > 0 ? rows : 1]();
}
TFloatMatrix::~TFloatMatrix() {
  delete[] Data[0];
  delete[] Data;
  delete[] Index;
}

// Gives 11 for 2048 and 0 for 1; zero, negative numbers and values such as 3 give -1. The search
// ends at 30, the highest power an int32_t can hold.
int32_t PowerOfTwoExponent(int32_t n) {
  for (int32_t k = 0; k <= 30; ++k)
    if (n == (int32_t(1) << k)) return k;
  return -1;
}

// ---------------------------------------------------------------------------------------------
// FFT

TFft::TFft(int32_t n) : data_(n), input_(n), window_(n) {
  n_ = n > 0 ? n : 0;
  half_ = n_ >> 1;
  exponent_ = PowerOfTwoExponent(n);
  pow2_ = exponent_ >= 0;
  twoPi_ = 6.2831855f;

  std::unique_ptr<TFastTrigo> trigo;
  if (pow2_) {
    trigo = std::make_unique<TFastTrigo>(n_);  // throws for 1 and 2
  } else if (n_ > 0) {
    // Whole matrix: symmetric in (i, j), row and column 0 are (1, 0).
    matrix_ = new TSpectrumElement*[n_];
    TSpectrumElement* block = new TSpectrumElement[static_cast<size_t>(n_) * n_];
    for (int32_t i = 0; i < n_; ++i) matrix_[i] = block + static_cast<size_t>(i) * n_;
    for (int32_t j = 0; j < n_; ++j) {
      matrix_[0][j] = TSpectrumElement{1.0f, 0.0f, 0.0f};
      matrix_[j][0] = TSpectrumElement{1.0f, 0.0f, 0.0f};
    }
    for (int32_t i = 1; i < n_; ++i)
      for (int32_t j = i; j < n_; ++j) {
        // The product is formed in 64 bits, as i x j can pass the 32-bit range for large n. The im
        // part comes out as plus sin(2 pi i j / n); the power is a sum of squares, so this sign
        // has no effect on it.
        const float theta = (-twoPi_) * static_cast<float>(static_cast<int64_t>(i) * j) / static_cast<float>(n_);
        const TSpectrumElement e{std::cos(theta), -std::sin(theta), 0.0f};
        matrix_[i][j] = e;
        matrix_[j][i] = e;
      }
  }

  // Symmetric window with a flat top of two samples.
  TSpectrumElement* w = window_.Items;
  if (n_ > 0) {
    // The rising half is 0.5 x (1 - cos(2 pi i / n)) with its last value forced to 1, then
    // mirrored. For n = 8 this gives 0, 0.146, 0.5, 1, 1, 0.5, 0.146, 0. With an odd n the middle
    // sample is its own mirror and is set to 1.
    const int32_t h = n_ / 2;
    for (int32_t i = 0; i + 1 < h; ++i) {
      const float c = pow2_ ? trigo->Cos[i]
                            : std::cos(static_cast<float>(i) * twoPi_ / static_cast<float>(n_));
      w[i].re = 0.5f * (1.0f - c);
    }
    if (h >= 1) w[h - 1].re = 1.0f;
    for (int32_t m = h; m < n_; ++m) w[m].re = (n_ - 1 - m == m) ? 1.0f : w[n_ - 1 - m].re;
  }

  if (pow2_) {
    rev_ = new int32_t[n_];
    // rev_[j] is j with its exponent_ bits in reverse order: for n = 8, 1 (001) maps to 4 (100)
    // and 3 (011) to 6 (110).
    for (int32_t j = 0; j < n_; ++j) {
      int32_t r = 0;
      for (int32_t b = 0; b < exponent_; ++b)
        if (j & (1 << b)) r |= 1 << (exponent_ - 1 - b);
      rev_[j] = r;
    }
    // Half a turn is enough, because the butterflies index at most (b / 2 - 1) x (n / b), which is
    // below n / 2.
    twiddle_ = new TSpectrumVector(half_);
    for (int32_t j = 0; j < half_; ++j) {
      twiddle_->Items[j].re = trigo->Cos[j];
      twiddle_->Items[j].im = -trigo->Sin[j];
    }
    trigo.reset();
  }
}

TFft::~TFft() {
  delete[] rev_;
  delete twiddle_;
  if (matrix_) {
    delete[] matrix_[0];
    delete[] matrix_;
  }
}

// Scales the real parts only, which suits real input; elements beyond the shorter of the two
// lengths stay unchanged.
void TFft::ApplyWindow(TSpectrumVector& v) const {
  const int32_t count = v.Count < window_.Count ? v.Count : window_.Count;
  for (int32_t i = 0; i < count; ++i) v.Items[i].re *= window_.Items[i].re;
}

// Real input gives bins k and n - k the same power, so the upper ones are copied: for n = 8, bins
// 0 to 4 are computed and 5 takes the value of 3.
static void PowerFromBins(TSpectrumVector& data) {
  const int32_t n = data.Count;
  TSpectrumElement* d = data.Items;
  for (int32_t k = 0; k <= n / 2 && k < n; ++k) d[k].power = d[k].re * d[k].re + d[k].im * d[k].im;
  for (int32_t k = n / 2 + 1; k < n; ++k) d[k].power = d[n - k].power;
}

// Reads n_ samples and does nothing when n_ is not a power of two. The powers are not divided by
// the length.
void TFft::PowerSpectrum(const int16_t* samples, bool applyWindow) {
  if (!pow2_) return;
  TSpectrumElement* d = data_.Items;
  for (int32_t i = 0; i < n_; ++i) {
    d[i].re = static_cast<float>(samples[i]);
    d[i].im = 0.0f;
  }
  if (applyWindow)
    for (int32_t i = 0; i < n_; ++i) d[i].re *= window_.Items[i].re;
  // Reorders the input for the in-place butterflies. The test i < rev_[i] swaps each pair once; a
  // second swap would undo it. The first and last index map to themselves, and im needs no swap as
  // it is still zero throughout.
  if (n_ >= 3)
    for (int32_t i = 1; i < n_ - 1; ++i)
      if (i < rev_[i]) {
        const float t = d[i].re;
        d[i].re = d[rev_[i]].re;
        d[rev_[i]].re = t;
      }
  const TSpectrumElement* tw = twiddle_->Items;
  // Merges neighbouring transforms of length b / 2 into one of length b. The stride picks the
  // roots of order b from the table for n: with n = 8 and b = 4 it is 2, so entries 0 and 2 are
  // used. hi is written before lo because both need the old lo.
  for (int32_t b = 2; b <= n_; b <<= 1) {
    const int32_t stride = n_ / b, hb = b / 2;
    for (int32_t g = 0; g < n_; g += b)
      for (int32_t t = 0; t < hb; ++t) {
        TSpectrumElement& lo = d[g + t];
        TSpectrumElement& hi = d[g + t + hb];
        const TSpectrumElement& w = tw[t * stride];
        const float vr = hi.re * w.re - hi.im * w.im;
        const float vi = hi.re * w.im + hi.im * w.re;
        hi.re = lo.re - vr;
        hi.im = lo.im - vi;
        lo.re = lo.re + vr;
        lo.im = lo.im + vi;
      }
  }
  PowerFromBins(data_);
}

// Counterpart of PowerSpectrum for the other lengths: the matrix exists only when n_ is not a
// power of two. Its cost grows with n squared.
void TFft::PowerSpectrumDirect(const int16_t* samples, bool applyWindow) {
  if (!matrix_) return;
  for (int32_t i = 0; i < n_; ++i) {
    input_.Items[i].re = static_cast<float>(samples[i]);
    input_.Items[i].im = 0.0f;
  }
  if (applyWindow) ApplyWindow(input_);
  DirectDft(data_, matrix_, input_);
  PowerFromBins(data_);
}

void TFft::DirectDft(TSpectrumVector& result, const TSpectrumElement* const* matrix, const TSpectrumVector& input) {
  // The result is cleared before the input is read, so the two must be different vectors.
  result.Clear();
  const int32_t n = result.Count;
  for (int32_t k = 0; k <= result.HalfCount && k < n; ++k) {
    float re = 0.0f, im = 0.0f;
    for (int32_t j = 0; j < input.Count; ++j) {
      re += matrix[k][j].re * input.Items[j].re;
      im += matrix[k][j].im * input.Items[j].re;
    }
    result.Items[k].re = re;
    result.Items[k].im = im;
  }
  // The remaining bins are conjugates of the computed ones, again because the input is real: for n
  // = 5, bin 3 comes from 2 and bin 4 from 1.
  for (int32_t k = result.HalfCount + 1; k < n; ++k) {
    result.Items[k].re = result.Items[n - k].re;
    result.Items[k].im = -result.Items[n - k].im;
  }
}

// ---------------------------------------------------------------------------------------------
// DCT

TDct1D::TDct1D(int32_t n) {
  n_ = n > 0 ? n : 0;
  half_ = n_ / 2;
  const int32_t e = PowerOfTwoExponent(n_);
  pow2_ = e >= 0;
  stages_ = pow2_ ? e : 0;

  if (pow2_ && stages_ > 0) {
    kernels_ = new TFloatMatrix*[stages_];
    inputs_ = new TFloatVector*[stages_];
    outputs_ = new TFloatVector*[stages_];
    for (int32_t s = 0; s < stages_; ++s) {
      // Stage s handles a transform of length E = n / 2^s. Index tells which final coefficient a
      // kernel row yields: for n = 8 the rows stand for 0, 2, 4, 6, 1, 3, 5, 7 in stage 0, for 0,
      // 4, 2, 6 in stage 1 and for 0, 4 in stage 2.
      const int32_t E = n_ >> s;
      kernels_[s] = new TFloatMatrix(E, E / 2, true);
      const double span = std::ldexp(1.0, s + 1), offset = std::ldexp(1.0, s);
      for (int32_t i = 0; i < E; ++i)
        kernels_[s]->Index[i] = i < E / 2 ? static_cast<int32_t>(span * i)
                                          : static_cast<int32_t>(span * (i - E / 2) + offset);
      inputs_[s] = new TFloatVector(E);
      outputs_[s] = new TFloatVector(E);
    }
  }

  cos_ = new TFloatMatrix(n_, n_, false);
  TFloatMatrix& C = *cos_;
  if (pow2_) {
    TFastTrigo trigo(4 * n_);
    const int64_t m = 4 * int64_t(n_);
    const int32_t direct = (n_ + 1) / 2;  // n = 1 has no mirror half
    for (int32_t l = 0; l < n_; ++l) {
      // The entry is cos(pi l (2k + 1) / (2n)), read from a table of 4n steps per turn, hence the
      // modulo. The right half mirrors the left, with the sign flipped in odd rows, so this
      // symmetry holds exactly and not just to rounding.
      for (int32_t k = 0; k < direct; ++k) C[l][k] = trigo.Cos[(int64_t(l) * (2 * k + 1)) % m];
      for (int32_t k = direct; k < n_; ++k) C[l][k] = (l % 2 == 0) ? C[l][n_ - 1 - k] : -C[l][n_ - 1 - k];
    }
  } else {
    const double pi = 3.14159265358979323846;
    for (int32_t l = 0; l < n_; ++l)
      for (int32_t k = 0; k < n_; ++k) C[l][k] = static_cast<float>(std::cos((k + 0.5) * (pi / n_) * l));
  }

  // Each stage takes the even rows of the one before into its upper half and the odd rows into its
  // lower half, keeping the first E / 2 columns. The stages must therefore be filled in ascending
  // order.
  for (int32_t s = 0; s < stages_; ++s) {
    TFloatMatrix& K = *kernels_[s];
    const int32_t E = K.Rows, hE = E / 2;
    for (int32_t r = 0; r < E; ++r) {
      const float* src;
      if (s == 0)
        src = r < hE ? C[2 * r] : C[2 * (r - hE) + 1];
      else
        src = r < hE ? (*kernels_[s - 1])[2 * r] : (*kernels_[s - 1])[2 * (r - hE) + 1];
      std::memcpy(K[r], src, sizeof(float) * hE);
    }
  }

  output_ = new TFloatVector(n_);
}

TDct1D::~TDct1D() {
  for (int32_t s = 0; s < stages_; ++s) {
    delete kernels_[s];
    delete inputs_[s];
    delete outputs_[s];
  }
  delete[] kernels_;
  delete[] inputs_;
  delete[] outputs_;
  delete cos_;
  delete output_;
}

// Folds the input around its middle: even coefficients depend only on the sums, odd ones only on
// the differences. For 1, 2, 3, 4 the first stage receives 5, 5, -3, -1. The returned reference is
// to the buffer that DirectDCT also overwrites.
const TFloatVector& TDct1D::FastDCT(const float* x) {
  if (!pow2_)
    throw ExceptionEx(kLogSource, __LINE__, u"FastDCT", u"Dimension is not power of two!", 4,
                      u"Dimension is " + IntToStr(n_) + u"!!!", -1);
  if (stages_ == 0) {  // n = 1
    output_->Values[0] = x[0];
    return *output_;
  }
  float* v = inputs_[0]->Values;
  for (int32_t b = 0; b < half_; ++b) {
    v[b] = x[b] + x[n_ - 1 - b];
    v[half_ + b] = x[b] - x[n_ - 1 - b];
  }
  ComputeStages(0);
  return *output_;
}

// Expects inputs_[first] to be filled. Each stage finishes the coefficients of its difference half
// and folds the sum half for the next. With n = 32 this takes 342 multiplications where the full
// matrix takes 1024. Starting at a later stage leaves the coefficients of earlier ones as they
// were.
void TDct1D::ComputeStages(int32_t first) {
  if (stages_ == 0 || first < 0) return;
  float* out = output_->Values;
  for (int32_t s = first; s <= stages_ - 2; ++s) {
    const TFloatMatrix& K = *kernels_[s];
    const int32_t E = K.Rows, hE = E / 2;
    const float* in = inputs_[s]->Values;
    float* o = outputs_[s]->Values;
    for (int32_t j = 0; j < E; ++j) o[j] = 0.0f;
    for (int32_t j = hE; j < E; ++j) {
      float sum = 0.0f;
      for (int32_t c = 0; c < hE; ++c) sum += K[j][c] * in[hE + c];
      o[j] = sum;
      out[K.Index[j]] = sum;
    }
    float* next = inputs_[s + 1]->Values;
    const int32_t qE = E / 4;
    for (int32_t j = 0; j < qE; ++j) {
      next[j] = in[j] + in[hE - 1 - j];
      next[qE + j] = in[j] - in[hE - 1 - j];
    }
  }
  if (first <= stages_ - 1) {
    const int32_t s = stages_ - 1;
    const TFloatMatrix& K = *kernels_[s];
    const float* in = inputs_[s]->Values;
    float* o = outputs_[s]->Values;
    // Two values remain here: the sum of all inputs, giving coefficient 0, and one difference,
    // giving coefficient n / 2. For n = 2 this is the only stage that runs.
    o[0] = K[0][0] * in[0];
    o[1] = K[1][0] * in[1];
    out[0] = o[0];
    out[n_ / 2] = o[1];
  }
}

// Multiplies by the full cosine matrix, so it works for any length and agrees with FastDCT up to
// rounding.
const TFloatVector& TDct1D::DirectDCT(const float* x) {
  const TFloatMatrix& C = *cos_;
  for (int32_t l = 0; l < n_; ++l) {
    float sum = 0.0f;
    for (int32_t k = 0; k < n_; ++k) sum += x[k] * C[l][k];
    output_->Values[l] = sum;
  }
  return *output_;
}
