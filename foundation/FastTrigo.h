// Cosine and sine tables of 2*pi*k/n for k = 0 .. n-1, computed over the first quarter only,
// so that mirrored entries are exactly equal or exactly negated.
#pragma once
#include <cstdint>

class TFastTrigo {
 public:
  // n must be a multiple of 4; otherwise throws ExceptionEx ("LibGen", "TFastTrigo").
  explicit TFastTrigo(int32_t n);
  ~TFastTrigo();
  TFastTrigo(const TFastTrigo&) = delete;
  TFastTrigo& operator=(const TFastTrigo&) = delete;

  int32_t N = 0;
  float* Cos = nullptr;  // Cos[k] = cos(2*pi*k/N)
  float* Sin = nullptr;  // Sin[k] = sin(2*pi*k/N)
};
