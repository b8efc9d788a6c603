// The singular value decomposition and its back-substitution through the array proxies.
#include <algorithm>

#include "lapack_common.hpp"
#include "linalg_scratch.hpp"
#include "quv/core/lapack.hpp"
#include "quv/core/lapack_kernels.hpp"
#include "quv/core/matutil.hpp"

namespace qor {

// Decomposes a matrix by one-sided Jacobi and applies such a decomposition to right-hand sides,
// adapting array headers to kernels that take raw rows. The decomposition works on a tall matrix
// held transposed, so a wide source is used as its own transpose and the vector roles are swapped
// on output. The back-substitution takes left vectors as columns and right vectors as rows, the
// layout written here without RETURN_UT and RETURN_V.
void _SVDcompute(InArr _src, OutArr _w, OutArr _u, OutArr _vt, int flags) {
  Mat src = _src.getMat();
  const int type = src.type();
  bool wanted = _u.needed() || _vt.needed(), full = (flags & SVD::FULL_UV) != 0;
  QOR_Assert(type == CV_32F || type == CV_64F);
  if (flags & SVD::NO_UV) {
    _u.release();
    _vt.release();
    wanted = full = false;
  }

  const bool transposedInput = src.rows < src.cols;
  const int m = std::max(src.rows, src.cols), n = std::min(src.rows, src.cols);
  const int urows = full ? m : n;
  const size_t esz = src.elemSize();
  const uint64_t astep = ceil16(uint64_t(m) * esz), vstep = ceil16(uint64_t(n) * esz);
  // One block holds the left rows, the values and the right rows; the 32 spare bytes cover the
  // alignment of vp. A full 3 x 5 float source gives m = 5, n = 3, urows = 5, astep = 32 and vstep
  // = 16, so 160 + 48 + 12 + 32 = 252 bytes.
  LinalgScratch buf(uint64_t(urows) * astep + uint64_t(n) * vstep + uint64_t(n) * esz + 32);
  uchar* at = buf.data();
  uchar* wp = at + size_t(urows) * astep;
  uchar* vp = alignPtr16(wp + size_t(n) * esz);

  // At and Up are headers over the same memory: the kernel turns the rows of At into left vectors
  // in place.
  Mat At(n, m, type, at, size_t(astep)), Up(urows, m, type, at, size_t(astep));
  Mat W(n, 1, type, wp), Vp(n, n, type, vp, size_t(vstep));
  // Must precede the fill of At, whose rows it would otherwise erase.
  if (urows > n) Up = Scalar(0);
  if (!transposedInput)
    transpose(src, At);
  else
    src.copyTo(At);

  // With a null Vt the kernel returns once the values are sorted in descending order, making no
  // vectors.
  if (type == CV_32F)
    jacobiSVD_32f(reinterpret_cast<float*>(at), size_t(astep), reinterpret_cast<float*>(wp),
                  wanted ? reinterpret_cast<float*>(vp) : nullptr, size_t(vstep), m, n, wanted ? urows : 0,
                  LinalgEps<float>::minval);
  else
    jacobiSVD_64f(reinterpret_cast<double*>(at), size_t(astep), reinterpret_cast<double*>(wp),
                  wanted ? reinterpret_cast<double*>(vp) : nullptr, size_t(vstep), m, n, wanted ? urows : 0,
                  LinalgEps<double>::minval);
  W.copyTo(_w);
  if (!wanted) return;

  // U' holds the left vectors of the decomposed matrix as rows, V' its right vectors as rows; for a
  // wide source the decomposed matrix is src^T and the two exchange their roles.
  const Mat& left = transposedInput ? Vp : Up;
  const Mat& right = transposedInput ? Up : Vp;
  if (_u.needed()) {
    if (flags & SVD::RETURN_UT)
      left.copyTo(_u);
    else
      transpose(left, _u);
  }
  if (_vt.needed()) {
    if (flags & SVD::RETURN_V)
      transpose(right, _vt);
    else
      right.copyTo(_vt);
  }
}

// Without a right-hand side the kernel takes the identity, so nb becomes m and dst receives the n
// x m pseudo-inverse.
void SVD::backSubst(InArr _w, InArr _u, InArr _vt, InArr _rhs, OutArr _dst) {
  Mat w = _w.getMat(), u = _u.getMat(), vt = _vt.getMat(), rhs = _rhs.getMat();
  const int type = w.type();
  const size_t esz = w.elemSize();
  const int m = u.rows, n = vt.cols, nb = rhs.data ? rhs.cols : m, nm = std::min(m, n);
  QOR_Assert(w.type() == u.type() && u.type() == vt.type() && u.data && vt.data && w.data);
  // The kernel reads only the first nm vectors, so reduced and full sets both fit. A w given as a
  // matrix is read along its diagonal: with 3 packed float columns the stride is 12 + 4 bytes, or
  // 4 elements.
  QOR_Assert(u.cols >= nm && vt.rows >= nm &&
             (w.size() == Size(nm, 1) || w.size() == Size(1, nm) || w.size() == Size(vt.rows, u.cols)));
  QOR_Assert(rhs.data == 0 || (rhs.type() == type && rhs.rows == m));

  _dst.create(n, nb, type);
  Mat dst = _dst.getMat();
  if (type != CV_32FC1 && type != CV_64FC1) QOR_Error(ERR_UNSUPPORTED_FORMAT, "");
  // The kernel clears dst before it reads its operands: an operand over dst's memory is copied first.
  w = apartFrom(w, dst);
  u = apartFrom(u, dst);
  vt = apartFrom(vt, dst);
  rhs = apartFrom(rhs, dst);
  // Element stride of w: along its row, down its column, or along its diagonal.
  const size_t wstep = w.rows == 1 ? esz : w.cols == 1 ? w.step : w.step + esz;

  // One double per right-hand column, used by the kernel when nb is not 1.
  LinalgScratch scratch(uint64_t(nb) * sizeof(double));
  if (type == CV_32FC1)
    svdBackSubst_32f(m, n, w.ptr<float>(), int(wstep / esz), u.ptr<float>(), int(u.step / esz), false,
                     vt.ptr<float>(), int(vt.step / esz), rhs.data ? rhs.ptr<float>() : nullptr,
                     int(rhs.step / esz), nb, dst.ptr<float>(), int(dst.step / esz), scratch.as<double>());
  else
    svdBackSubst_64f(m, n, w.ptr<double>(), int(wstep / esz), u.ptr<double>(), int(u.step / esz), false,
                     vt.ptr<double>(), int(vt.step / esz), rhs.data ? rhs.ptr<double>() : nullptr,
                     int(rhs.step / esz), nb, dst.ptr<double>(), int(dst.step / esz), scratch.as<double>());
}

}  // namespace qor
