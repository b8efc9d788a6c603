// invert: pseudo-inverse by SVD, inverse by eigen-decomposition, closed forms, LU and Cholesky.
#include <algorithm>

#include "lapack_closed.hpp"
#include "lapack_common.hpp"
#include "linalg_scratch.hpp"
#include "quv/core/lapack.hpp"
#include "quv/core/lapack_kernels.hpp"
#include "quv/core/matutil.hpp"

namespace qor {

namespace {

// Smallest over largest of a descending value vector, 0 when the largest is below epsilon; float
// values are compared and divided in float.
double valueRatio(const Mat& w) {
  // A row or a column will do, but the values must be contiguous, as one row pointer reaches them
  // all.
  const int last = w.rows * w.cols - 1;
  if (last < 0) return 0;
  if (w.depth() == CV_32F) {
    const float w0 = w.ptr<float>()[0], wl = w.ptr<float>()[last];
    // The test also keeps a zero out of the divisor, and a NaN or negative w0 fails it and gives
    // 0.
    return w0 >= LinalgEps<float>::eps ? double(wl / w0) : 0.0;
  }
  const double w0 = w.ptr<double>()[0], wl = w.ptr<double>()[last];
  return w0 >= LinalgEps<double>::eps ? wl / w0 : 0.0;
}

// A singular matrix, or a result that is not finite: dst is cleared and 0 returned.
double checked(bool ok, double result, Mat dst) {
  if (!ok || !allFinite(dst)) {
    // dst is a header taken by value; the fill reaches the elements it shares with the caller's
    // output.
    dst = Scalar(0);
    return 0;
  }
  return result;
}

}  // namespace

// Returns the ratio of smallest to largest value for SVD and eigen-decomposition, 1 for the other
// methods, and 0 on failure. Only SVD accepts a matrix that is not square.
double invert(InArr _src, OutArr _dst, int method) {
  Mat src = _src.getMat();
  const int type = src.type();
  QOR_Assert(type == CV_32F || type == CV_64F);
  const int m = src.rows, n = src.cols;
  const size_t esz = src.elemSize();
  const bool finite = allFinite(src);

  if (method == DECOMP_SVD) {
    const int nm = std::min(m, n);
    // u, w and vt share one block: a 4 x 3 input needs 12 + 3 + 9 = 24 elements.
    LinalgScratch buf((uint64_t(m) * nm + nm + uint64_t(nm) * n) * esz);
    Mat u(m, nm, type, buf.data()), w(nm, 1, type, buf.data() + size_t(m) * nm * esz),
        vt(nm, n, type, buf.data() + (size_t(m) * nm + nm) * esz);
    _SVDcompute(src, w, u, vt, 0);
    SVD::backSubst(w, u, vt, Mat(), _dst);
    return checked(finite, nm > 0 ? valueRatio(w) : 0, _dst.getMat());
  }

  QOR_Assert(m == n);
  if (method == DECOMP_EIG) {
    LinalgScratch buf((uint64_t(n) * n * 2 + n) * esz);
    Mat u(n, n, type, buf.data()), w(n, 1, type, buf.data() + size_t(n) * n * esz),
        vt(n, n, type, buf.data() + (size_t(n) * n + n) * esz);
    const bool ok = eigen(src, w, vt);
    // eigen gives eigenvectors as rows, so for a symmetric src the left factor is vt transposed.
    // eigen uses only the upper triangle.
    transpose(vt, u);
    SVD::backSubst(w, u, vt, noArray(), _dst);
    return checked(ok, valueRatio(w), _dst.getMat());
  }

  QOR_Assert(method == DECOMP_LU || method == DECOMP_CHOLESKY);
  _dst.create(n, n, type);
  Mat dst = _dst.getMat();
  if (n == 0) return 0;
  if (n <= 3) {
    const bool ok =
        finite && (type == CV_32F ? invertClosed<float>(src, dst) : invertClosed<double>(src, dst));
    // A zero determinant leaves dst unwritten, and checked then clears it.
    return checked(ok, 1.0, dst);
  }

  if (!finite) return checked(false, 0, dst);
  LinalgScratch buf(uint64_t(n) * n * esz);
  Mat a(n, n, type, buf.data());
  // The elimination overwrites its matrix, so it works on a copy.
  src.copyTo(a);
  // With the identity as right-hand side, solving in place leaves the inverse in dst.
  setIdentity(dst, Scalar(1));
  bool ok;
  if (type == CV_32F)
    ok = method == DECOMP_LU ? LU(a.ptr<float>(), a.step, n, dst.ptr<float>(), dst.step, n)
                             : Cholesky(a.ptr<float>(), a.step, n, dst.ptr<float>(), dst.step, n);
  else
    ok = method == DECOMP_LU ? LU(a.ptr<double>(), a.step, n, dst.ptr<double>(), dst.step, n)
                             : Cholesky(a.ptr<double>(), a.step, n, dst.ptr<double>(), dst.step, n);
  return checked(ok, 1.0, dst);
}

}  // namespace qor
