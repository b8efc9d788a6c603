// Gaussian elimination with partial pivoting and Cholesky elimination against right-hand sides.
#include <cmath>
#include <utility>

#include "lapack_common.hpp"
#include "quv/core/lapack_kernels.hpp"

namespace qor {

namespace {

// bj[c] += alpha * bi[c] for the k columns of a right-hand row.
template <typename T>
inline void addScaledRow(T* bj, const T* bi, T alpha, int k) {
  for (int c = 0; c < k; ++c) bj[c] += alpha * bi[c];
}

// When B continues A's rows (B == A + n with A's step, as solve lays them out), the updates of a
// row run over both in one loop; the arithmetic of every element is the same either way.
template <typename T>
bool luElim(T* A, size_t astep, int n, T* B, size_t bstep, int k) {
  const T eps = LinalgEps<T>::eps;
  astep /= sizeof(T);
  bstep /= sizeof(T);
  const bool joined = B == A + n && bstep == astep;
  const int width = joined ? n + k : n;
  for (int i = 0; i < n; ++i) {
    T* ai = A + i * astep;
    int p = i;
    T best = std::fabs(ai[i]);
    for (int j = i + 1; j < n; ++j) {
      const T v = std::fabs(A[j * astep + i]);
      if (v > best) {
        best = v;
        p = j;
      }
    }
    if (best < eps) return false;
    if (p != i) {
      std::swap_ranges(ai + i, ai + width, A + p * astep + i);
      if (!joined && k) std::swap_ranges(B + i * bstep, B + i * bstep + k, B + p * bstep);
    }
    const T d = T(-1) / ai[i];
    const T* bi = B + i * bstep;
    // Two rows at a time share the loads of row i.
    int j = i + 1;
    for (; j + 1 < n; j += 2) {
      T* a0 = A + j * astep;
      T* a1 = a0 + astep;
      const T alpha0 = a0[i] * d, alpha1 = a1[i] * d;
      for (int c = i + 1; c < width; ++c) {
        const T v = ai[c];
        a0[c] += alpha0 * v;
        a1[c] += alpha1 * v;
      }
      if (!joined) {
        T* b0 = B + j * bstep;
        T* b1 = b0 + bstep;
        for (int c = 0; c < k; ++c) {
          const T v = bi[c];
          b0[c] += alpha0 * v;
          b1[c] += alpha1 * v;
        }
      }
    }
    if (j < n) {
      T* a0 = A + j * astep;
      const T alpha0 = a0[i] * d;
      for (int c = i + 1; c < width; ++c) a0[c] += alpha0 * ai[c];
      if (!joined) {
        T* b0 = B + j * bstep;
        for (int c = 0; c < k; ++c) b0[c] += alpha0 * bi[c];
      }
    }
    ai[i] = -d;
  }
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

bool LU(float* A, size_t astep, int n, float* B, size_t bstep, int k) {
  return luElim(A, astep, n, B, bstep, k);
}
bool LU(double* A, size_t astep, int n, double* B, size_t bstep, int k) {
  return luElim(A, astep, n, B, bstep, k);
}
bool Cholesky(float* A, size_t astep, int n, float* B, size_t bstep, int k) {
  return choleskyElim(A, astep, n, B, bstep, k);
}
bool Cholesky(double* A, size_t astep, int n, double* B, size_t bstep, int k) {
  return choleskyElim(A, astep, n, B, bstep, k);
}

}  // namespace qor
