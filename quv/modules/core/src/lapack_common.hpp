// Internal to the decompositions and solvers: type thresholds and checks on results and operands.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>

#include "quv/core/lapack_kernels.hpp"
#include "quv/core/mat.hpp"

namespace qor {

template <typename T>
struct LinalgEps;
template <>
struct LinalgEps<float> {
  static constexpr float eps = FLT_EPSILON;
  static constexpr double minval = FLT_MIN;
};
template <>
struct LinalgEps<double> {
  static constexpr double eps = DBL_EPSILON;
  static constexpr double minval = DBL_MIN;
};

// |a| sqrt(1 + (b/a)^2) for the larger magnitude a: no square of either can overflow.
inline double hypotScaled(double a, double b) {
  a = std::fabs(a);
  b = std::fabs(b);
  if (a > b) {
    b /= a;
    return a * std::sqrt(1 + b * b);
  }
  if (b > 0) {
    a /= b;
    return b * std::sqrt(1 + a * a);
  }
  return 0;
}

// The n x n identity at V, rows vstep elements apart.
template <typename T>
inline void setIdentity(T* V, size_t vstep, int n) {
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) V[i * vstep + j] = i == j ? T(1) : T(0);
}

// Every element of a CV_32FC1 or CV_64FC1 matrix is finite.
inline bool allFinite(const Mat& m) {
  for (int y = 0; y < m.rows; ++y) {
    if (m.depth() == CV_32F) {
      const float* p = m.ptr<float>(y);
      for (int x = 0; x < m.cols; ++x)
        if (!std::isfinite(p[x])) return false;
    } else {
      const double* p = m.ptr<double>(y);
      for (int x = 0; x < m.cols; ++x)
        if (!std::isfinite(p[x])) return false;
    }
  }
  return true;
}

// The upper triangle and diagonal of the n x n matrix at A (row step in bytes) are finite.
template <typename T>
bool upperFinite(const T* A, size_t astep, int n) {
  astep /= sizeof(T);
  for (int i = 0; i < n; ++i)
    for (int j = i; j < n; ++j)
      if (!std::isfinite(A[i * astep + j])) return false;
  return true;
}

// The bytes two matrices span overlap.
inline bool sharesMemory(const Mat& a, const Mat& b) {
  if (a.empty() || b.empty()) return false;
  const uintptr_t a0 = uintptr_t(a.data), a1 = a0 + (a.rows - 1) * a.step + a.cols * a.elemSize();
  const uintptr_t b0 = uintptr_t(b.data), b1 = b0 + (b.rows - 1) * b.step + b.cols * b.elemSize();
  return a0 < b1 && b0 < a1;
}

// m itself, or a private copy when it shares memory with out.
inline Mat apartFrom(const Mat& m, const Mat& out) {
  if (!sharesMemory(m, out)) return m;
  Mat copy;
  m.copyTo(copy);
  return copy;
}

// The kernels by element type.
inline bool jacobiEigen(float* A, size_t astep, float* W, float* V, size_t vstep, int n, uchar* buf) {
  return jacobiEigen_32f(A, astep, W, V, vstep, n, buf);
}
inline bool jacobiEigen(double* A, size_t astep, double* W, double* V, size_t vstep, int n, uchar* buf) {
  return jacobiEigen_64f(A, astep, W, V, vstep, n, buf);
}
inline void jacobiSVD(float* At, size_t astep, float* W, float* Vt, size_t vstep, int m, int n, int nu) {
  jacobiSVD_32f(At, astep, W, Vt, vstep, m, n, nu, LinalgEps<float>::minval);
}
inline void jacobiSVD(double* At, size_t astep, double* W, double* Vt, size_t vstep, int m, int n, int nu) {
  jacobiSVD_64f(At, astep, W, Vt, vstep, m, n, nu, LinalgEps<double>::minval);
}
// solve's SVD path: At decomposed as by jacobiSVD with nu = n, except that left vectors are made
// only for the values the back-substitution then uses, and x (n x nb) = V diag(1/w) U^T b; nb >= 1.
void svdSolve(float* At, size_t astep, float* W, float* Vt, size_t vstep, int m, int n, const float* b, int ldb,
              int nb, float* x, int ldx, double* buffer);
void svdSolve(double* At, size_t astep, double* W, double* Vt, size_t vstep, int m, int n, const double* b,
              int ldb, int nb, double* x, int ldx, double* buffer);
inline void svdBackSubst(int m, int n, const float* w, int incw, const float* u, int ldu, bool uT,
                         const float* v, int ldv, const float* b, int ldb, int nb, float* x, int ldx,
                         double* buffer) {
  svdBackSubst_32f(m, n, w, incw, u, ldu, uT, v, ldv, b, ldb, nb, x, ldx, buffer);
}
inline void svdBackSubst(int m, int n, const double* w, int incw, const double* u, int ldu, bool uT,
                         const double* v, int ldv, const double* b, int ldb, int nb, double* x, int ldx,
                         double* buffer) {
  svdBackSubst_64f(m, n, w, incw, u, ldu, uT, v, ldv, b, ldb, nb, x, ldx, buffer);
}

}  // namespace qor
