// One-sided Jacobi singular value decomposition and the back-substitution through a decomposition.
#include <algorithm>
#include <cmath>
#include <utility>

#include "lapack_common.hpp"
#include "lapack_rotate.hpp"
#include "linalg_scratch.hpp"
#include "quv/base/numeric.hpp"
#include "quv/core/lapack_kernels.hpp"

namespace qor {

namespace {

// Ten times the double epsilon, for both element types.
constexpr double kSvdEps = 2.220446049250313e-15;

// Sums in double in order of k, from products formed in double.
template <typename T>
inline double sumSquares(const T* x, int n) {
  double s = 0;
  for (int k = 0; k < n; ++k) s += double(x[k]) * double(x[k]);
  return s;
}

template <typename T>
inline double dotDouble(const T* x, const T* y, int n) {
  double s = 0;
  int k = 0;
  for (; k + 4 <= n; k += 4) {
    s += double(x[k]) * double(y[k]);
    s += double(x[k + 1]) * double(y[k + 1]);
    s += double(x[k + 2]) * double(y[k + 2]);
    s += double(x[k + 3]) * double(y[k + 3]);
  }
  for (; k < n; ++k) s += double(x[k]) * double(y[k]);
  return s;
}

// Products formed in the element type, summed in double.
template <typename T>
inline double dotOfProducts(const T* x, const T* y, int n) {
  double s = 0;
  for (int k = 0; k < n; ++k) s += double(x[k] * y[k]);
  return s;
}

// Rotates two rows and returns their new sums of squares.
inline void rotateWithNorms(float* x, float* y, int n, float c, float s, double& nx, double& ny) {
  rotateRows(x, y, n, c, s);
  double sx = 0, sy = 0;
  int k = 0;
  for (; k + 2 <= n; k += 2) {
    const double a0 = x[k], a1 = x[k + 1], b0 = y[k], b1 = y[k + 1];
    sx += a0 * a0;
    sy += b0 * b0;
    sx += a1 * a1;
    sy += b1 * b1;
  }
  if (k < n) {
    const double a0 = x[k], b0 = y[k];
    sx += a0 * a0;
    sy += b0 * b0;
  }
  nx = sx;
  ny = sy;
}
inline void rotateWithNorms(double* x, double* y, int n, double c, double s, double& nx, double& ny) {
  double sx = 0, sy = 0;
  for (int k = 0; k < n; ++k) {
    const double a = x[k], b = y[k];
    const double t0 = c * a + s * b, t1 = c * b - s * a;
    x[k] = t0;
    y[k] = t1;
    sx += t0 * t0;
    sy += t1 * t1;
  }
  nx = sx;
  ny = sy;
}

// The rotation that makes two rows with dot product p and sums of squares a and b orthogonal:
// c, s and the change delta of a (b changes by -delta). The first of c and s is rounded to the
// element type before the second is derived from it.
template <typename T>
inline void rotationOf(double p, double a, double b, T& c, T& s, double& delta) {
  p *= 2;
  const double beta = a - b, gamma = hypotScaled(p, beta);
  if (beta < 0) {
    delta = (gamma - beta) * 0.5;
    s = T(std::sqrt(delta / gamma));
    c = T(p / (gamma * double(s) * 2));
  } else {
    c = T(std::sqrt((gamma + beta) / (gamma * 2)));
    s = T(p / (gamma * double(c) * 2));
    delta = p * p * 0.5 / (gamma + beta);
  }
}

// One sweep over the pairs i < j of the n rows of m elements; true when any pair was rotated.
// Norms are recomputed from the rotated rows except on odd sweeps while both stay positive.
template <typename T>
bool sweepRows(T* At, size_t astep, double* W, T* Vt, size_t vstep, int m, int n, int sweep) {
  bool changed = false;
  for (int i = 0; i < n - 1; ++i) {
    for (int j = i + 1; j < n; ++j) {
      T* Ai = At + i * astep;
      T* Aj = At + j * astep;
      const double a = W[i], b = W[j];
      const double p = dotDouble(Ai, Aj, m);
      if (std::fabs(p) <= kSvdEps * std::sqrt(a * b)) continue;

      T c, s;
      double delta;
      rotationOf(p, a, b, c, s, delta);
      W[i] += delta;
      W[j] -= delta;

      if (sweep % 2 != 0 && W[i] > 0 && W[j] > 0)
        rotateRows(Ai, Aj, m, c, s);
      else
        rotateWithNorms(Ai, Aj, m, c, s, W[i], W[j]);
      if (Vt) rotateRows(Vt + i * vstep, Vt + j * vstep, n, c, s);
      changed = true;
    }
  }
  return changed;
}

template <typename T, int L>
inline void widen(const T* x, double* d) {
  for (int k = 0; k < L; ++k) d[k] = double(x[k]);
}
#if QOR_NATIVE_NEON
// A load of four floats to all lanes leaves them in the first lanes of four registers, where the
// conversions read them without moves: two loads for eight floats instead of eight.
template <>
inline void widen<float, 8>(const float* x, double* d) {
  for (int q = 0; q < 8; q += 4) {
    const float32x2x4_t v = vld4_dup_f32(x + q);
    for (int k = 0; k < 4; ++k) d[q + k] = double(v.val[k][0]);
  }
}
#endif
template <int L>
inline double squaresOf(const double* d) {
  double s = 0;
  for (int k = 0; k < L; ++k) s += d[k] * d[k];
  return s;
}

// The same sweep with right vectors for M elements a row and N rows fixed at compile time: row i
// and its right vector stay in registers, and its elements are widened to double once per
// rotation, while it meets rows i + 1 .. N - 1. Same operations in the same order as sweepRows.
template <typename T, int M, int N>
bool sweepHeld(T* At, size_t astep, double* W, T* Vt, size_t vstep, int sweep) {
  typedef typename HeldRow<T, M>::Rotation Rotation;
  bool changed = false;
  for (int i = 0; i < N - 1; ++i) {
    T* Ai = At + i * astep;
    T* Vi = Vt + i * vstep;
    HeldRow<T, M> x(Ai);
    HeldRow<T, N> vx(Vi);
    double xd[M], yd[M];
    widen<T, M>(Ai, xd);
    double wi = W[i];
    for (int j = i + 1; j < N; ++j) {
      T* Aj = At + j * astep;
      widen<T, M>(Aj, yd);
      double p = 0;
      for (int k = 0; k < M; ++k) p += xd[k] * yd[k];
      const double b = W[j];
      if (std::fabs(p) <= kSvdEps * std::sqrt(wi * b)) continue;

      T c, s;
      double delta;
      rotationOf(p, wi, b, c, s, delta);
      wi += delta;
      double wj = b - delta;

      const Rotation r(c, s);
      HeldRow<T, M> y(Aj);
      x.rotate(y, r);
      x.store(Ai);
      y.store(Aj);
      widen<T, M>(Ai, xd);
      if (!(sweep % 2 != 0 && wi > 0 && wj > 0)) {
        widen<T, M>(Aj, yd);
        wi = squaresOf<M>(xd);
        wj = squaresOf<M>(yd);
      }
      W[j] = wj;
      T* Vj = Vt + j * vstep;
      HeldRow<T, N> vy(Vj);
      vx.rotate(vy, r);
      vy.store(Vj);
      changed = true;
    }
    W[i] = wi;
    vx.store(Vi);
  }
  return changed;
}

// (sum of the min(m, n) values) * 2^-51: values at or below it take no part in a back-substitution.
template <typename T>
inline double substThreshold(const T* w, int incw, int nm) {
  double threshold = 0;
  for (int i = 0; i < nm; ++i) threshold += double(w[size_t(i) * incw]);
  return threshold * 4.440892098500626e-16;
}

// FM and FN, when not 0, are m and n fixed at compile time (held rows, unrolled loops; Vt not
// null). With usedOnly, left vectors are made only as far as the last value above the
// back-substitution's threshold: the rows after it are never read, and no row before them depends
// on them (a drawn row depends on the rows and draws before it).
template <typename T, int FM = 0, int FN = 0>
void svdJacobi(T* At, size_t astep, T* W_, T* Vt, size_t vstep, int m_, int n_, int nu, double minval,
               bool usedOnly = false) {
  const int m = FM ? FM : m_, n = FN ? FN : n_;
  astep /= sizeof(T);
  vstep /= sizeof(T);
  double fixedW[FN ? FN : 1];
  LinalgScratch wbuf(FN ? 0 : uint64_t(n) * sizeof(double));
  double* W = FN ? fixedW : wbuf.as<double>();

  for (int i = 0; i < n; ++i) W[i] = sumSquares(At + i * astep, m);
  if (Vt) setIdentity(Vt, vstep, n);

  const int maxSweeps = std::max(m, 30);
  for (int sweep = 0; sweep < maxSweeps; ++sweep) {
    bool changed;
    if constexpr (FM != 0)
      changed = sweepHeld<T, FM, FN>(At, astep, W, Vt, vstep, sweep);
    else
      changed = sweepRows(At, astep, W, Vt, vstep, m, n, sweep);
    if (!changed) break;
  }

  for (int i = 0; i < n; ++i) W[i] = std::sqrt(sumSquares(At + i * astep, m));

  for (int i = 0; i < n - 1; ++i) {
    int j = i;
    for (int k = i + 1; k < n; ++k)
      if (W[k] > W[j]) j = k;
    if (j != i) {
      std::swap(W[i], W[j]);
      if (Vt) {
        std::swap_ranges(At + i * astep, At + i * astep + m, At + j * astep);
        std::swap_ranges(Vt + i * vstep, Vt + i * vstep + n, Vt + j * vstep);
      }
    }
  }
  for (int i = 0; i < n; ++i) W_[i] = T(W[i]);
  if (!Vt) return;
  if (usedOnly) {
    const double threshold = substThreshold(W_, 1, std::min(m, n));
    int used = 0;
    for (int i = 0; i < std::min(m, n); ++i)
      if (std::fabs(double(W_[i])) > threshold) used = i + 1;
    nu = std::min(nu, used);
  }
  if (nu <= 0) return;

  // Unit left vectors; rows without a usable singular value are drawn at random and made orthogonal
  // to the rows above them (twice, for accuracy). A draw that lies in the span of those rows leaves
  // only rounding noise, which would normalise to a vector that is not orthogonal: a remainder at
  // or below 100 epsilon of the draw's size (its elements' magnitudes sum to 1) counts as none.
  RNG rng(305419896u);
  const T val0 = T(1.0 / m);
  const T noise = T(100) * LinalgEps<T>::eps;
  for (int i = 0; i < nu; ++i) {
    T* Ai = At + i * astep;
    double sd = i < n ? W[i] : 0;
    while (sd <= minval) {
      for (int k = 0; k < m; ++k) Ai[k] = (rng.next() & 256) != 0 ? val0 : -val0;
      for (int pass = 0; pass < 2; ++pass) {
        for (int j = 0; j < i; ++j) {
          const T* Aj = At + j * astep;
          const double d = dotOfProducts(Ai, Aj, m);
          T asum = 0;
          for (int k = 0; k < m; ++k) {
            const T t = T(double(Ai[k]) - d * double(Aj[k]));
            Ai[k] = t;
            asum += std::fabs(t);
          }
          const T scale = asum > noise ? T(1) / asum : T(0);
          for (int k = 0; k < m; ++k) Ai[k] *= scale;
        }
      }
      sd = std::sqrt(dotOfProducts(Ai, Ai, m));
    }
    const T scale = T(1.0 / sd);
    for (int k = 0; k < m; ++k) Ai[k] *= scale;
  }
}

template <typename T, int FM = 0, int FN = 0>
void backSubstitute(int m_, int n_, const T* w, int incw, const T* u, int ldu, bool uT, const T* v, int ldv,
                    const T* b, int ldb, int nb, T* x, int ldx, double* buffer) {
  const int m = FM ? FM : m_, n = FN ? FN : n_;
  if (!b) nb = m;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < nb; ++j) x[size_t(i) * ldx + j] = 0;
  const int nm = std::min(m, n);
  const double threshold = substThreshold(w, incw, nm);

  for (int i = 0; i < nm; ++i) {
    const double wi = double(w[size_t(i) * incw]);
    if (!(std::fabs(wi) > threshold)) continue;
    const double r = 1 / wi;
    // Element j of left vector i.
    const T* ui = uT ? u + size_t(i) * ldu : u + i;
    const size_t ustep = uT ? 1 : size_t(ldu);
    const T* vi = v + size_t(i) * ldv;
    if (nb == 1) {
      double s;
      if (b) {
        double sum = 0;
        for (int j = 0; j < m; ++j) sum += double(ui[j * ustep] * b[size_t(j) * ldb]);
        s = r * sum;
      } else {
        s = r * double(ui[0]);
      }
      for (int j = 0; j < n; ++j) x[size_t(j) * ldx] = T(double(x[size_t(j) * ldx]) + s * double(vi[j]));
    } else {
      for (int col = 0; col < nb; ++col) {
        if (b) {
          double sum = 0;
          for (int j = 0; j < m; ++j) sum += double(ui[j * ustep] * b[size_t(j) * ldb + col]);
          buffer[col] = r * sum;
        } else {
          buffer[col] = r * double(ui[col * ustep]);
        }
      }
      for (int row = 0; row < n; ++row) {
        T* xr = x + size_t(row) * ldx;
        const double vr = double(vi[row]);
        for (int col = 0; col < nb; ++col) xr[col] = T(double(xr[col]) + vr * buffer[col]);
      }
    }
  }
}

// Eight columns (the unknowns of a perspective map) and four (those of a similarity) decompose with
// held rows.
template <typename T>
void svdOf(T* At, size_t astep, T* W, T* Vt, size_t vstep, int m, int n, int nu, double minval, bool usedOnly) {
  if (m == 8 && n == 8 && Vt)
    svdJacobi<T, 8, 8>(At, astep, W, Vt, vstep, m, n, nu, minval, usedOnly);
  else if (m == 4 && n == 4 && Vt)
    svdJacobi<T, 4, 4>(At, astep, W, Vt, vstep, m, n, nu, minval, usedOnly);
  else
    svdJacobi(At, astep, W, Vt, vstep, m, n, nu, minval, usedOnly);
}

template <typename T>
void svdSolve_(T* At, size_t astep, T* W, T* Vt, size_t vstep, int m, int n, const T* b, int ldb, int nb, T* x,
               int ldx, double* buffer) {
  svdOf(At, astep, W, Vt, vstep, m, n, n, LinalgEps<T>::minval, true);
  const int lda = int(astep / sizeof(T)), ldv = int(vstep / sizeof(T));
  if (m == 8 && n == 8)
    backSubstitute<T, 8, 8>(m, n, W, 1, At, lda, true, Vt, ldv, b, ldb, nb, x, ldx, buffer);
  else if (m == 4 && n == 4)
    backSubstitute<T, 4, 4>(m, n, W, 1, At, lda, true, Vt, ldv, b, ldb, nb, x, ldx, buffer);
  else
    backSubstitute(m, n, W, 1, At, lda, true, Vt, ldv, b, ldb, nb, x, ldx, buffer);
}

}  // namespace

void jacobiSVD_32f(float* At, size_t astep, float* W, float* Vt, size_t vstep, int m, int n, int nu,
                   double minval) {
  svdOf(At, astep, W, Vt, vstep, m, n, nu, minval, false);
}
void jacobiSVD_64f(double* At, size_t astep, double* W, double* Vt, size_t vstep, int m, int n, int nu,
                   double minval) {
  svdOf(At, astep, W, Vt, vstep, m, n, nu, minval, false);
}

void svdSolve(float* At, size_t astep, float* W, float* Vt, size_t vstep, int m, int n, const float* b, int ldb,
              int nb, float* x, int ldx, double* buffer) {
  svdSolve_(At, astep, W, Vt, vstep, m, n, b, ldb, nb, x, ldx, buffer);
}
void svdSolve(double* At, size_t astep, double* W, double* Vt, size_t vstep, int m, int n, const double* b,
              int ldb, int nb, double* x, int ldx, double* buffer) {
  svdSolve_(At, astep, W, Vt, vstep, m, n, b, ldb, nb, x, ldx, buffer);
}

void svdBackSubst_32f(int m, int n, const float* w, int incw, const float* u, int ldu, bool uT,
                      const float* v, int ldv, const float* b, int ldb, int nb, float* x, int ldx,
                      double* buffer) {
  backSubstitute(m, n, w, incw, u, ldu, uT, v, ldv, b, ldb, nb, x, ldx, buffer);
}
void svdBackSubst_64f(int m, int n, const double* w, int incw, const double* u, int ldu, bool uT,
                      const double* v, int ldv, const double* b, int ldb, int nb, double* x, int ldx,
                      double* buffer) {
  backSubstitute(m, n, w, incw, u, ldu, uT, v, ldv, b, ldb, nb, x, ldx, buffer);
}

}  // namespace qor
