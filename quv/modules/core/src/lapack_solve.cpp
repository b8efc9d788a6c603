// solve: closed forms, LU, Cholesky, SVD and eigen paths, with or without the normal equations.
#include <cstring>

#include "lapack_closed.hpp"
#include "lapack_common.hpp"
#include "linalg_scratch.hpp"
#include "quv/core/lapack.hpp"
#include "quv/core/lapack_kernels.hpp"
#include "quv/core/matmul.hpp"
#include "quv/core/matutil.hpp"

namespace qor {

namespace {

// Views of one call's work block: the coefficients, the normal equations' right-hand side (eigen
// path only), and for SVD and EIG the vectors, values and kernel scratch, each 16-byte aligned.
struct SolveBlock {
  uchar* a;
  uchar* rhs;
  uchar* v;
  uchar* w;
  uchar* scratch;
};

template <typename T>
bool decompose(int method, int m, int n, int nb, Mat& a, const Mat& rhs, Mat& dst, const SolveBlock& blk,
               size_t vstep) {
  const size_t esz = sizeof(T);
  T* A = a.ptr<T>();
  T* X = dst.ptr<T>();
  T* V = reinterpret_cast<T*>(blk.v);
  T* W = reinterpret_cast<T*>(blk.w);
  const int ldv = int(vstep / esz), ldb = int(rhs.step / esz), ldx = int(dst.step / esz);
  double* sb = reinterpret_cast<double*>(blk.scratch);
  // No right-hand column: nothing to write (an empty right-hand side has no data, which the
  // back-substitution would take for the identity).
  const bool anyColumn = nb > 0;
  switch (method) {
    case DECOMP_LU:
      return LU(A, a.step, n, X, dst.step, nb);
    case DECOMP_CHOLESKY:
      return Cholesky(A, a.step, n, X, dst.step, nb);
    case DECOMP_SVD:
      // a holds src^T: its rows are the columns of src, and become the left vectors. Without a
      // right-hand column the decomposition would serve nothing.
      if (anyColumn) svdSolve(A, a.step, W, V, vstep, m, n, rhs.ptr<T>(), ldb, nb, X, ldx, sb);
      return true;
    default:
      jacobiEigen(A, a.step, W, V, vstep, n, blk.scratch);
      if (anyColumn) svdBackSubst(n, n, W, 1, V, ldv, true, V, ldv, rhs.ptr<T>(), ldb, nb, X, ldx, sb);
      return true;
  }
}

// A square system by LU or Cholesky: [src | src2] side by side in one block, so that LU treats the
// right-hand columns as the continuation of the rows; the solution is copied into dst at the end
// (dst may be src2).
template <typename T>
bool eliminate(int method, const Mat& src, const Mat& src2, Mat& dst) {
  const int n = src.rows, nb = src2.cols;
  const size_t rowBytes = size_t(ceil16(uint64_t(n + nb) * sizeof(T)));
  LinalgScratch block(uint64_t(n) * rowBytes);
  uchar* w = block.data();
  for (int i = 0; i < n; ++i) {
    std::memcpy(w + i * rowBytes, src.ptr(i), n * sizeof(T));
    if (nb) std::memcpy(w + i * rowBytes + n * sizeof(T), src2.ptr(i), nb * sizeof(T));
  }
  T* A = reinterpret_cast<T*>(w);
  const bool ok = method == DECOMP_LU ? LU(A, rowBytes, n, A + n, rowBytes, nb)
                                      : Cholesky(A, rowBytes, n, A + n, rowBytes, nb);
  if (ok && nb)
    for (int i = 0; i < n; ++i) std::memcpy(dst.ptr(i), w + i * rowBytes + n * sizeof(T), nb * sizeof(T));
  return ok;
}

}  // namespace

bool solve(InArr _src, InArr _src2, OutArr _dst, int method) {
  Mat src = _src.getMat(), src2 = _src2.getMat();
  const int type = src.type();
  QOR_Assert(type == _src2.type() && (type == CV_32F || type == CV_64F));
  bool is_normal = (method & DECOMP_NORMAL) != 0;
  const int code = method;
  method &= ~DECOMP_NORMAL;
  if (method < DECOMP_LU || method > DECOMP_QR)
    QOR_Error(ERR_BAD_ARGUMENT, "Unknown decomposition method %d", code);
  QOR_Assert((method != DECOMP_LU && method != DECOMP_CHOLESKY) || is_normal || src.rows == src.cols);
  // Every path reads src2 over src's rows.
  QOR_Assert(src2.rows == src.rows);

  int m = src.rows;
  const int n = src.cols, nb = src2.cols;
  const bool elimination = method == DECOMP_LU || method == DECOMP_CHOLESKY;
  if (elimination && !is_normal && n >= 1 && n <= 3 && m == n && nb == 1) {
    _dst.create(n, 1, type);
    Mat dst = _dst.getMat();
    bool ok = type == CV_32F ? solveClosed<float>(src, src2, dst) : solveClosed<double>(src, src2, dst);
    ok = ok && allFinite(dst);
    if (!ok) dst = Scalar(0);
    return ok;
  }

  if (method == DECOMP_QR) method = DECOMP_SVD;
  // Without the normal equations the eigen path solves square systems only.
  if (method == DECOMP_EIG && !is_normal && m > n)
    QOR_Error(ERR_BAD_ARGUMENT, "DECOMP_EIG solves square systems only, or with DECOMP_NORMAL");
  _dst.create(n, nb, type);
  Mat dst = _dst.getMat();
  if (m < n) QOR_Error(ERR_BAD_ARGUMENT, "The function can not solve under-determined linear systems");
  // No elements: no solution. Elimination carries a NaN into the solution, which is then refused;
  // the rotations of SVD and EIG can step around one, so their inputs are checked first.
  if (n == 0 || ((method == DECOMP_SVD || method == DECOMP_EIG) && !(allFinite(src) && allFinite(src2)))) {
    dst = Scalar(0);
    return false;
  }

  if (m == n) {
    is_normal = false;
  } else if (is_normal) {
    m = n;
    if (method == DECOMP_SVD) method = DECOMP_EIG;
  }

  if (elimination && !is_normal) {
    bool ok =
        type == CV_32F ? eliminate<float>(method, src, src2, dst) : eliminate<double>(method, src, src2, dst);
    ok = ok && allFinite(dst);
    if (!ok) dst = Scalar(0);
    return ok;
  }

  const size_t esz = src.elemSize();
  const bool svdPath = method == DECOMP_SVD || method == DECOMP_EIG;
  // For SVD, a holds src^T: n rows of src.rows elements.
  const uint64_t astep = ceil16(uint64_t(method == DECOMP_SVD ? src.rows : n) * esz);
  const uint64_t arows = method == DECOMP_SVD || is_normal ? n : m;
  const uint64_t aBytes = arows * astep;
  const uint64_t rhsBytes = method == DECOMP_EIG && is_normal ? ceil16(uint64_t(n) * nb * esz) : 0;
  const uint64_t vstep = ceil16(uint64_t(n) * esz), vBytes = svdPath ? uint64_t(n) * vstep : 0;
  const uint64_t wBytes = svdPath ? ceil16(uint64_t(n) * esz) : 0;
  const uint64_t scratchBytes =
      svdPath ? ceil16(uint64_t(n) * 2 * sizeof(int)) + uint64_t(nb) * sizeof(double) : 0;
  LinalgScratch block(aBytes + rhsBytes + vBytes + wBytes + scratchBytes);
  SolveBlock blk;
  blk.a = block.data();
  blk.rhs = blk.a + aBytes;
  blk.v = blk.rhs + rhsBytes;
  blk.w = blk.v + vBytes;
  blk.scratch = blk.w + wBytes;

  Mat a(int(arows), method == DECOMP_SVD ? src.rows : n, type, blk.a, size_t(astep));
  if (is_normal)
    mulTransposed(src, a, true, noArray(), 1, type);
  else if (method == DECOMP_SVD)
    transpose(src, a);
  else
    src.copyTo(a);

  Mat rhs = src2;
  if (elimination) {
    gemm(src, src2, 1, noArray(), 0, dst, GEMM_1_T);
  } else if (is_normal) {
    rhs = Mat(n, nb, type, blk.rhs);
    gemm(src, src2, 1, noArray(), 0, rhs, GEMM_1_T);
  } else {
    // The back-substitution clears dst before it reads the right-hand side.
    rhs = apartFrom(src2, dst);
  }

  bool ok = type == CV_32F ? decompose<float>(method, m, n, nb, a, rhs, dst, blk, size_t(vstep))
                           : decompose<double>(method, m, n, nb, a, rhs, dst, blk, size_t(vstep));
  ok = ok && allFinite(dst);
  if (!ok) dst = Scalar(0);
  return ok;
}

}  // namespace qor
