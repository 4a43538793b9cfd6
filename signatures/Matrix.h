// Matrix record of the signature kernels: row count, column count and row pointers.
// Element [r][c] is row r, column c. The rows live in one block owned by the matrix.
#pragma once
#include <cstdint>
#include <memory>

template <class T>
struct TMatrixOf {
  int32_t Rows = 0;
  int32_t Cols = 0;
  T** Data = nullptr;

  T* operator[](int32_t r) { return Data[r]; }
  const T* operator[](int32_t r) const { return Data[r]; }
};

using TMatrixI = TMatrixOf<int32_t>;
using TMatrixF = TMatrixOf<float>;
using TMatrixB = TMatrixOf<uint8_t>;

// Allocates a rows x cols matrix; the contents are not initialised.
template <class T>
TMatrixOf<T>* NewMatrix(int32_t rows, int32_t cols) {
  auto* m = new TMatrixOf<T>;
  m->Rows = rows;
  m->Cols = cols;
  m->Data = new T*[rows > 0 ? rows : 1];
  T* block = new T[static_cast<size_t>(rows > 0 ? rows : 0) * static_cast<size_t>(cols > 0 ? cols : 0) + 1];
  for (int32_t r = 0; r < rows; ++r) m->Data[r] = block + static_cast<size_t>(r) * cols;
  if (rows <= 0) m->Data[0] = block;
  return m;
}

template <class T>
void FreeMatrix(TMatrixOf<T>* m) {
  if (!m) return;
  delete[] m->Data[0];
  delete[] m->Data;
  delete m;
}

template <class T>
void FillMatrix(TMatrixOf<T>& m, T v) {
  for (int32_t r = 0; r < m.Rows; ++r)
    for (int32_t c = 0; c < m.Cols; ++c) m.Data[r][c] = v;
}

// Matrix over caller-owned storage of fixed size (no allocation).
template <class T, int32_t R, int32_t C>
struct TFixedMatrix {
  T Cells[R][C];
  T* Rows[R];
  TMatrixOf<T> M;
  TFixedMatrix() {
    for (int32_t r = 0; r < R; ++r) Rows[r] = Cells[r];
    M.Rows = R;
    M.Cols = C;
    M.Data = Rows;
  }
  TFixedMatrix(const TFixedMatrix&) = delete;
  TFixedMatrix& operator=(const TFixedMatrix&) = delete;
};
