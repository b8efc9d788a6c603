// Symmetric eigen-decomposition by Jacobi rotations of the largest off-diagonal element.
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <utility>

#include "lapack_common.hpp"
#include "lapack_rotate.hpp"
#include "linalg_scratch.hpp"
#include "quv/core/lapack.hpp"
#include "quv/core/lapack_kernels.hpp"

namespace qor {

namespace {

// hypotScaled; the float form takes the root and the product in double from the float 1 + r^2.
inline float hypotJacobi(float a, float b) {
  a = std::fabs(a);
  b = std::fabs(b);
  if (a > b) {
    b /= a;
    return float(double(a) * std::sqrt(double(1.f + b * b)));
  }
  // Two zeros fall through to 0 without dividing 0 by 0.
  if (b > 0) {
    a /= b;
    return float(double(b) * std::sqrt(double(1.f + a * a)));
  }
  return 0.f;
}
inline double hypotJacobi(double a, double b) { return hypotScaled(a, b); }

// Index of the largest magnitude among n values step apart (the first one on ties), from first.
template <typename T>
inline int argMaxAbs(const T* p, size_t step, int first, int end) {
  int best = first;
  T mv = std::fabs(p[size_t(first) * step]);
  for (int i = first + 1; i < end; ++i) {
    const T v = std::fabs(p[size_t(i) * step]);
    if (v > mv) {
      mv = v;
      best = i;
    }
  }
  return best;
}

// Reads and updates only the upper triangle of A, and keeps the diagonal in W. On return W is in
// descending order and row i of V, if V is given, is the eigenvector of W[i]. Steps come in bytes.
template <typename T>
bool eigenJacobi(T* A, size_t astep, T* W, T* V, size_t vstep, int n, uchar* buf) {
  const T eps = LinalgEps<T>::eps;
  astep /= sizeof(T);
  vstep /= sizeof(T);
  if (V) setIdentity(V, vstep, n);
  // buf holds exactly the two arrays: int alignment only.
  int* indR = alignPtr<alignof(int)>(reinterpret_cast<int*>(buf));
  int* indC = indR + n;
  // indR[k]: column of the largest |A[k][i]|, i > k; indC[k]: row of the largest |A[i][k]|, i < k.
  auto searchRow = [&](int k) { indR[k] = argMaxAbs(A + k * astep, 1, k + 1, n); };
  auto searchCol = [&](int k) { indC[k] = argMaxAbs(A + k, astep, 0, k); };
  // The last row has nothing right of the diagonal and column 0 nothing above it, so their
  // searches are skipped and those index entries stay unset.
  for (int k = 0; k < n; ++k) {
    W[k] = A[k * astep + k];
    if (k < n - 1) searchRow(k);
    if (k > 0) searchCol(k);
  }

  if (n > 1) {
    const int64_t budget = 30 * int64_t(n) * n;
    for (int64_t iter = 0; iter < budget; ++iter) {
      // The pivot is the largest of the cached row and column maxima. In both scans k < l holds,
      // which the three update ranges below depend on.
      int k = 0, l = indR[0];
      T mv = std::fabs(A[indR[0]]);
      for (int i = 1; i < n - 1; ++i) {
        const T v = std::fabs(A[i * astep + indR[i]]);
        if (v > mv) {
          mv = v;
          k = i;
          l = indR[i];
        }
      }
      // The row cache alone is not enough: a rotation changes A[i][k] and A[i][l] in other rows i
      // without searching those rows again, but it does refresh columns k and l.
      for (int i = 1; i < n; ++i) {
        const T v = std::fabs(A[indC[i] * astep + i]);
        if (v > mv) {
          mv = v;
          k = indC[i];
          l = i;
        }
      }

      const T p = A[k * astep + l];
      if (std::fabs(p) <= eps) break;
      // t becomes the shift between the two diagonal values. For W[k] = W[l] = 2 and p = 1: y = 0,
      // t = 1, c = s = 0.707, the shift is 1 and the values become 1 and 3. |p| > eps keeps both
      // divisors above zero.
      const T y = (W[l] - W[k]) * T(0.5);
      T t = std::fabs(y) + hypotJacobi(p, y);
      T s = hypotJacobi(p, t);
      const T c = t / s;
      s = p / s;
      t = (p / t) * p;
      // For y < 0 the shift goes the other way, so the larger value grows: 3 and 1 with p = 1
      // become 3.414 and 0.586.
      if (y < 0) {
        s = -s;
        t = -t;
      }
      A[k * astep + l] = 0;
      W[k] -= t;
      W[l] += t;

      // rot(x, z): x' = x c - z s, z' = x s + z c.
      for (int i = 0; i < k; ++i) {
        T& x = A[i * astep + k];
        T& z = A[i * astep + l];
        const T x0 = x, z0 = z;
        x = x0 * c - z0 * s;
        z = x0 * s + z0 * c;
      }
      // Between k and l the partner A[l][i] lies below the diagonal, so its mirror A[i][l] is
      // used.
      for (int i = k + 1; i < l; ++i) {
        T& x = A[k * astep + i];
        T& z = A[i * astep + l];
        const T x0 = x, z0 = z;
        x = x0 * c - z0 * s;
        z = x0 * s + z0 * c;
      }
      rotateRows(A + k * astep + l + 1, A + l * astep + l + 1, n - l - 1, c, T(-s));
      if (V) rotateRows(V + k * vstep, V + l * vstep, n, c, T(-s));

      // Every element the rotation changed lies in row or column k or l, so four searches bring
      // the caches up to date.
      for (int idx : {k, l}) {
        if (idx < n - 1) searchRow(idx);
        if (idx > 0) searchCol(idx);
      }
    }
  }

  // Selection sort by value; each swap moves the eigenvector rows along with the values.
  for (int k = 0; k < n - 1; ++k) {
    int m = k;
    for (int i = k + 1; i < n; ++i)
      if (W[i] > W[m]) m = i;
    if (m != k) {
      std::swap(W[k], W[m]);
      if (V)
        for (int i = 0; i < n; ++i) std::swap(V[k * vstep + i], V[m * vstep + i]);
    }
  }
  return true;
}

}  // namespace

bool jacobiEigen_32f(float* A, size_t astep, float* W, float* V, size_t vstep, int n, uchar* buf) {
  return eigenJacobi(A, astep, W, V, vstep, n, buf);
}
bool jacobiEigen_64f(double* A, size_t astep, double* W, double* V, size_t vstep, int n, uchar* buf) {
  return eigenJacobi(A, astep, W, V, vstep, n, buf);
}

bool eigen(InArr _src, bool computeEvects, OutArr _evals, OutArr _evects) {
  Mat src = _src.getMat();
  const int type = src.type(), n = src.rows;
  QOR_Assert(src.rows == src.cols);
  QOR_Assert(type == CV_32F || type == CV_64F);

  Mat v;
  if (computeEvects) {
    _evects.create(n, n, type);
    v = _evects.getMat();
  }
  const size_t esz = src.elemSize();
  const uint64_t astep = ceil16(uint64_t(n) * esz);
  // Holds n rows of astep bytes, n values and the kernel's 2n ints; the last two need at most 3n
  // elements, and the rest is slack for alignment.
  LinalgScratch buf(uint64_t(n) * astep + 5 * uint64_t(n) * esz + 32);
  uchar* a = buf.data();
  uchar* w = a + size_t(n) * astep;
  uchar* scratch = w + size_t(n) * esz;
  if (n > 0) src.copyTo(Mat(n, n, type, a, size_t(astep)));

  // Jacobi rotations never pick a NaN pivot: such an input would give finite values that are none.
  const bool finite = type == CV_32F ? upperFinite(reinterpret_cast<const float*>(a), size_t(astep), n)
                                     : upperFinite(reinterpret_cast<const double*>(a), size_t(astep), n);
  bool ok = type == CV_32F
                ? jacobiEigen_32f(reinterpret_cast<float*>(a), astep, reinterpret_cast<float*>(w),
                                  v.ptr<float>(), v.step, n, scratch)
                : jacobiEigen_64f(reinterpret_cast<double*>(a), astep, reinterpret_cast<double*>(w),
                                  v.ptr<double>(), v.step, n, scratch);
  // A header over the scratch memory, so the values must be copied out while buf is alive.
  Mat values(n, 1, type, w);
  values.copyTo(_evals);
  // finite was taken before the kernel overwrote a. The outputs are written even when false is
  // returned, as it is for an empty matrix.
  return ok && finite && n > 0 && allFinite(values);
}

bool eigen(InArr src, OutArr evals, OutArr evects) { return eigen(src, true, evals, evects); }

}  // namespace qor
