// Scaled add: dst = src1 * alpha + src2.
#include "platform/neon_exact.h"
#include "quv/core/arithm.hpp"
#include "quv/core/matmul.hpp"
#include "quv/core/matmul_kernels.hpp"

namespace qor {

// Each group of four is loaded from both sources before it is stored, so dst may be exactly src1
// or src2, but not a shifted overlap of them.
void scaleAdd_32f(const float* src1, const float* src2, float* dst, int len, const float* alpha) {
  const float a = *alpha;
  const float32x4_t va = vdupq_n_f32(a);
  int i = 0;
  for (; i + 4 <= len; i += 4)
    vst1q_f32(dst + i, neon_exact::addq(neon_exact::mulq(vld1q_f32(src1 + i), va), vld1q_f32(src2 + i)));
  // Handles the last len mod 4 elements, or all of them when len is below 4.
  for (; i < len; ++i) dst[i] = src1[i] * a + src2[i];
}

void scaleAdd_64f(const double* src1, const double* src2, double* dst, int len, const double* alpha) {
  const double a = *alpha;
  for (int i = 0; i < len; ++i) dst[i] = src1[i] * a + src2[i];
}

namespace {

template <typename T>
void scaleAddPlanes(const Mat& src1, const Mat& src2, Mat& dst, const T* alpha,
                    void (*kernel)(const T*, const T*, T*, int, const T*)) {
  const int cn = src1.channels();
  // If all three matrices are free of row gaps, one call covers everything. Lengths count channels
  // as separate elements, since the same alpha applies to each of them.
  if (src1.isContinuous() && src2.isContinuous() && dst.isContinuous()) {
    kernel(src1.ptr<T>(), src2.ptr<T>(), dst.ptr<T>(), int(src1.total() * cn), alpha);
    return;
  }
  for (int y = 0; y < src1.rows; ++y)
    kernel(src1.ptr<T>(y), src2.ptr<T>(y), dst.ptr<T>(y), src1.cols * cn, alpha);
}

}  // namespace

void scaleAdd(InArr _src1, double alpha, InArr _src2, OutArr _dst) {
  Mat src1 = _src1.getMat(), src2 = _src2.getMat();
  QOR_Assert(src1.type() == src2.type());
  const int depth = src1.depth();
  // Depths below CV_32F have no kernel here; they are computed as a weighted sum with weights
  // alpha and 1, offset 0 and the sources' own depth.
  if (depth < CV_32F) {
    addWeighted(_src1, alpha, _src2, 1.0, 0.0, _dst, depth);
    return;
  }
  // The kernels read both sources over src1's extent.
  QOR_Assert(src1.size() == src2.size());
  if (depth != CV_32F && depth != CV_64F) QOR_Error(ERR_UNSUPPORTED_FORMAT, "");

  _dst.create(src1.size(), src1.type());
  Mat dst = _dst.getMat();
  if (dst.empty()) return;
  if (depth == CV_32F) {
    // The float kernel takes a float factor, so alpha is rounded once here and not per element.
    const float a = float(alpha);
    scaleAddPlanes<float>(src1, src2, dst, &a, scaleAdd_32f);
  } else {
    scaleAddPlanes<double>(src1, src2, dst, &alpha, scaleAdd_64f);
  }
}

}  // namespace qor
