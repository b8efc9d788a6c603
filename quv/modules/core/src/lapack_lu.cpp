// Gaussian elimination with partial pivoting and Cholesky elimination against right-hand sides.
#include <cmath>
#include <utility>

#include "lapack_common.hpp"
#include "quv/core/lapack_kernels.hpp"

namespace qor {

namespace {

template <typename T>
bool luElim(T* A, size_t astep, int n, T* B, size_t bstep, int k) {
  const T eps = LinalgEps<T>::eps;
  astep /= sizeof(T);
  bstep /= sizeof(T);
  for (int i = 0; i < n; ++i) {
    int p = i;
    for (int j = i + 1; j < n; ++j)
      if (std::fabs(A[j * astep + i]) > std::fabs(A[p * astep + i])) p = j;
    if (std::fabs(A[p * astep + i]) < eps) return false;
    if (p != i) {
      std::swap_ranges(A + i * astep + i, A + i * astep + n, A + p * astep + i);
      if (k) std::swap_ranges(B + i * bstep, B + i * bstep + k, B + p * bstep);
    }
    const T d = T(-1) / A[i * astep + i];
    const T* ai = A + i * astep;
    for (int j = i + 1; j < n; ++j) {
      T* aj = A + j * astep;
      const T alpha = aj[i] * d;
      for (int c = i + 1; c < n; ++c) aj[c] += alpha * ai[c];
      if (k) {
        const T* bi = B + i * bstep;
        T* bj = B + j * bstep;
        for (int c = 0; c < k; ++c) bj[c] += alpha * bi[c];
      }
    }
    A[i * astep + i] = -d;
  }
  if (!k) return true;
  for (int i = n - 1; i >= 0; --i) {
    const T* ai = A + i * astep;
    T* bi = B + i * bstep;
    for (int c = 0; c < k; ++c) {
      T s = bi[c];
      for (int j = i + 1; j < n; ++j) s -= ai[j] * B[j * bstep + c];
      bi[c] = s * ai[i];
    }
  }
  return true;
}

// Running sums in double; products of two float elements are rounded to float before they are
// subtracted, squares of the diagonal step are taken in double.
template <typename T>
bool choleskyElim(T* A, size_t astep, int n, T* B, size_t bstep, int k) {
  const double eps = LinalgEps<T>::eps;
  astep /= sizeof(T);
  bstep /= sizeof(T);
  T* L = A;
  for (int i = 0; i < n; ++i) {
    T* li = L + i * astep;
    for (int j = 0; j < i; ++j) {
      const T* lj = L + j * astep;
      double s = li[j];
      for (int q = 0; q < j; ++q) s -= double(li[q] * lj[q]);
      li[j] = T(s * double(lj[j]));
    }
    double s = li[i];
    for (int q = 0; q < i; ++q) s -= double(li[q]) * double(li[q]);
    if (s < eps) return false;
    li[i] = T(1.0 / std::sqrt(s));
  }
  if (!k) return true;
  for (int i = 0; i < n; ++i) {
    const T* li = L + i * astep;
    T* bi = B + i * bstep;
    for (int c = 0; c < k; ++c) {
      double s = bi[c];
      for (int q = 0; q < i; ++q) s -= double(li[q] * B[q * bstep + c]);
      bi[c] = T(s * double(li[i]));
    }
  }
  for (int i = n - 1; i >= 0; --i) {
    T* bi = B + i * bstep;
    const double lii = double(L[i * astep + i]);
    for (int c = 0; c < k; ++c) {
      double s = bi[c];
      for (int q = i + 1; q < n; ++q) s -= double(L[q * astep + i] * B[q * bstep + c]);
      bi[c] = T(s * lii);
    }
  }
  return true;
}

}  // namespace

bool LU(float* A, size_t astep, int n, float* B, size_t bstep, int k) { return luElim(A, astep, n, B, bstep, k); }
bool LU(double* A, size_t astep, int n, double* B, size_t bstep, int k) { return luElim(A, astep, n, B, bstep, k); }
bool Cholesky(float* A, size_t astep, int n, float* B, size_t bstep, int k) {
  return choleskyElim(A, astep, n, B, bstep, k);
}
bool Cholesky(double* A, size_t astep, int n, double* B, size_t bstep, int k) {
  return choleskyElim(A, astep, n, B, bstep, k);
}

}  // namespace qor
