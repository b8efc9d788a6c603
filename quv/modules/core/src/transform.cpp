// Point transforms, the perspective map of four point pairs and the affine inverse.
#include "quv/core/transform.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "lapack_common.hpp"
#include "quv/base/alloc.hpp"

namespace qor {

namespace {

// One point: r[j] = (m[j][0] p[0] + ... + m[j][scn-1] p[scn-1]) + m[j][scn], rows of m packed at
// scn + 1 values. The whole point is read before any result is written, so d may be p.
template <typename T, int SCN, int DCN>
inline void transformPoint(const T* p, T* d, const T* m) {
  T v[SCN], r[DCN];
  for (int k = 0; k < SCN; ++k) v[k] = p[k];
  for (int j = 0; j < DCN; ++j) {
    const T* row = m + j * (SCN + 1);
    T s = row[0] * v[0];
    for (int k = 1; k < SCN; ++k) s = s + row[k] * v[k];
    r[j] = s + row[SCN];
  }
  for (int j = 0; j < DCN; ++j) d[j] = r[j];
}

template <typename T>
void transformGeneral(const T* src, T* dst, const T* m, int len, int scn, int dcn) {
  T local[CV_CN_MAX];
  qor::vector<T> more;
  if (dcn > CV_CN_MAX) more.resize(size_t(dcn));
  T* r = dcn > CV_CN_MAX ? more.data() : local;
  for (int i = 0; i < len; ++i, src += scn, dst += dcn) {
    for (int j = 0; j < dcn; ++j) {
      const T* row = m + j * (scn + 1);
      T s = row[0] * src[0];
      for (int k = 1; k < scn; ++k) s = s + row[k] * src[k];
      r[j] = s + row[scn];
    }
    for (int j = 0; j < dcn; ++j) dst[j] = r[j];
  }
}

template <typename T>
void transform_(const T* src, T* dst, const T* m, int len, int scn, int dcn) {
  if (scn == 2 && dcn == 2) {
    for (int i = 0; i < len; ++i) transformPoint<T, 2, 2>(src + 2 * i, dst + 2 * i, m);
  } else if (scn == 3 && dcn == 3) {
    for (int i = 0; i < len; ++i) transformPoint<T, 3, 3>(src + 3 * i, dst + 3 * i, m);
  } else if (scn == 3 && dcn == 1) {
    for (int i = 0; i < len; ++i) transformPoint<T, 3, 1>(src + 3 * i, dst + i, m);
  } else if (scn == 4 && dcn == 4) {
    for (int i = 0; i < len; ++i) transformPoint<T, 4, 4>(src + 4 * i, dst + 4 * i, m);
  } else {
    transformGeneral(src, dst, m, len, scn, dcn);
  }
}

void transform_32f(const float* src, float* dst, const float* m, int len, int scn, int dcn) {
  transform_(src, dst, m, len, scn, dcn);
}
void transform_64f(const double* src, double* dst, const double* m, int len, int scn, int dcn) {
  transform_(src, dst, m, len, scn, dcn);
}

template <typename T>
void runKernel(const uchar* src, uchar* dst, const uchar* m, int len, int scn, int dcn);
template <>
void runKernel<float>(const uchar* src, uchar* dst, const uchar* m, int len, int scn, int dcn) {
  transform_32f(reinterpret_cast<const float*>(src), reinterpret_cast<float*>(dst), reinterpret_cast<const float*>(m),
                len, scn, dcn);
}
template <>
void runKernel<double>(const uchar* src, uchar* dst, const uchar* m, int len, int scn, int dcn) {
  transform_64f(reinterpret_cast<const double*>(src), reinterpret_cast<double*>(dst),
                reinterpret_cast<const double*>(m), len, scn, dcn);
}

}  // namespace

void transform(InArr _src, OutArr _dst, InArr _m) {
  Mat src = _src.getMat(), m = _m.getMat();
  const int sdepth = src.depth(), dcn = m.rows;
  QOR_Assert(sdepth == CV_32F || sdepth == CV_64F);

  int scn = 0;
  bool linear = false;
  if (m.cols > 0 && src.checkVector(m.cols, -1, true) > 0) {
    scn = m.cols;
    linear = true;
  } else if (m.cols - 1 > 0 && src.checkVector(m.cols - 1, -1, true) > 0) {
    scn = m.cols - 1;
  }
  QOR_Assert(scn > 0);
  // The matrix is read one value per element; a result element holds 1 to 16 channels, rows of
  // one-channel results any number of values.
  const bool valueRows = scn != src.channels() && src.cols == dcn;
  QOR_Assert(m.channels() == 1 && 1 <= dcn && (valueRows || dcn <= CV_CN_MAX));

  if (scn == src.channels())
    _dst.create(src.size(), CV_MAKE_TYPE(sdepth, dcn));
  else if (valueRows)
    _dst.create(src.rows, dcn, sdepth);
  else
    _dst.create(src.rows, 1, CV_MAKE_TYPE(sdepth, dcn));
  Mat dst = _dst.getMat();

  // The matrix in the source depth, rows packed at scn + 1 values; a linear form gets offsets 0.
  // Up to 16 values live in the frame, more in a matrix of their own.
  const size_t esz = CV_ELEM_SIZE1(sdepth);
  const int mcols = scn + 1;
  alignas(16) uchar local[16 * sizeof(double)];
  Mat packed;
  const uchar* mdata = m.data;
  if (!m.isContinuous() || m.type() != sdepth || linear) {
    if (int64_t(dcn) * mcols <= 16)
      packed = Mat(dcn, mcols, sdepth, local);
    else
      packed.create(dcn, mcols, sdepth);
    m.convertTo(packed.colRange(0, m.cols), sdepth);
    if (linear)
      for (int j = 0; j < dcn; ++j) std::memset(packed.ptr(j) + size_t(scn) * esz, 0, esz);
    mdata = packed.data;
  }

  if (scn == 1 && dcn == 1) {
    const double alpha = sdepth == CV_32F ? reinterpret_cast<const float*>(mdata)[0] : reinterpret_cast<const double*>(mdata)[0];
    const double beta = sdepth == CV_32F ? reinterpret_cast<const float*>(mdata)[1] : reinterpret_cast<const double*>(mdata)[1];
    src.convertTo(_dst, dst.type(), alpha, beta);
    return;
  }

  // The source is continuous: its points follow each other; the destination may have gaps between
  // its rows (a view of the right size and type).
  auto kernel = sdepth == CV_32F ? runKernel<float> : runKernel<double>;
  const int srcPoints = int(src.total() * src.channels() / size_t(scn));
  if (dst.isContinuous()) {
    kernel(src.data, dst.data, mdata, srcPoints, scn, dcn);
    return;
  }
  const int perRow = int(size_t(dst.cols) * dst.channels() / size_t(dcn));
  const uchar* s = src.data;
  for (int y = 0; y < dst.rows; ++y, s += size_t(perRow) * scn * esz) kernel(s, dst.ptr(y), mdata, perRow, scn, dcn);
}

Mat getPerspectiveTransform(const Point2f src[], const Point2f dst[]) {
  Mat M(3, 3, CV_32F);
  // solve's SVD path on the eight equations, without its matrices: at holds the system transposed
  // (row c is column c of the equations), the right-hand side b.
  alignas(16) float at[64], w[8], vt[64];
  float b[8];
  for (int i = 0; i < 4; ++i) {
    const float x = src[i].x, y = src[i].y, X = dst[i].x, Y = dst[i].y;
    const float r0[8] = {x, y, 1, 0, 0, 0, -x * X, -y * X}, r1[8] = {0, 0, 0, x, y, 1, -x * Y, -y * Y};
    for (int c = 0; c < 8; ++c) {
      at[8 * c + i] = r0[c];
      at[8 * c + i + 4] = r1[c];
    }
    b[i] = X;
    b[i + 4] = Y;
  }
  float* h = M.ptr<float>();
  bool ok = true;
  for (int k = 0; k < 64; ++k) ok = ok && std::isfinite(at[k]);
  for (int k = 0; k < 8; ++k) ok = ok && std::isfinite(b[k]);
  if (ok) {
    double buffer[1];
    svdSolve(at, 8 * sizeof(float), w, vt, 8 * sizeof(float), 8, 8, b, 1, 1, h, 1, buffer);
    for (int k = 0; k < 8; ++k) ok = ok && std::isfinite(h[k]);
  }
  if (!ok)
    for (int k = 0; k < 8; ++k) h[k] = 0.f;
  h[8] = 1.f;
  return M;
}

Mat getPerspectiveTransform(InArr _src, InArr _dst) {
  Mat src = _src.getMat(), dst = _dst.getMat();
  QOR_AssertText(src.checkVector(2, CV_32F, true) == 4 && dst.checkVector(2, CV_32F, true) == 4,
                 "src.checkVector(2, CV_32F) == 4 && dst.checkVector(2, CV_32F) == 4");
  return getPerspectiveTransform(reinterpret_cast<const Point2f*>(src.data), reinterpret_cast<const Point2f*>(dst.data));
}

void invertAffineTransform(InArr _matM, OutArr _iM) {
  Mat matM = _matM.getMat();
  QOR_Assert(matM.rows == 2 && matM.cols == 3);
  _iM.create(2, 3, matM.type());
  Mat iM = _iM.getMat();
  if (matM.type() != CV_32F) QOR_Error(ERR_UNSUPPORTED_FORMAT, "");

  const float* M0 = matM.ptr<float>(0);
  const float* M1 = matM.ptr<float>(1);
  const float a11 = M0[0], a12 = M0[1], b1 = M0[2], a21 = M1[0], a22 = M1[1], b2 = M1[2];
  const double D = double(a11 * a22 - a12 * a21);
  float* I0 = iM.ptr<float>(0);
  float* I1 = iM.ptr<float>(1);
  if (D == 0) {
    I0[0] = I0[1] = I0[2] = I1[0] = I1[1] = I1[2] = 0.f;
    return;
  }
  const double iD = 1. / D;
  const double A11 = a22 * iD, A22 = a11 * iD, A12 = -a12 * iD, A21 = -a21 * iD;
  const double B1 = -A11 * b1 - A12 * b2, B2 = -A21 * b1 - A22 * b2;
  I0[0] = float(A11), I0[1] = float(A12), I0[2] = float(B1);
  I1[0] = float(A21), I1[1] = float(A22), I1[2] = float(B2);
}

}  // namespace qor
