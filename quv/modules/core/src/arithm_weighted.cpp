// Row kernels of the weighted sum src1 * alpha + src2 * beta + gamma.
#include "arithm_simd.hpp"
#include "quv/base/saturate.hpp"
#include "quv/core/arithm_kernels.hpp"

namespace qor {
namespace {

// Values x and on of a row in working precision W: (b * beta + a * alpha), plus gamma when Gamma,
// each operation rounded to W, then stored into T by the saturating rule.
template <typename T, typename W, bool Gamma>
void weightedScalar(const T* a, const T* b, T* d, int x, int width, W alpha, W beta, W gamma) {
  byFour(x, width, [&](int i) {
    W s = W(b[i]) * beta + W(a[i]) * alpha;
    if (Gamma) s = s + gamma;
    d[i] = saturate_cast<T>(s);
  });
}

template <typename T, typename W, bool Gamma>
void weightedRows(const uchar* src1, size_t step1, const uchar* src2, size_t step2, uchar* dst, size_t step, Size sz,
                  const double* w) {
  const W alpha = W(w[0]), beta = W(w[1]), gamma = W(w[2]);
  forEachRow<T, T>(src1, step1, src2, step2, dst, step, sz, [&](const T* a, const T* b, T* d, int width) {
    weightedScalar<T, W, Gamma>(a, b, d, 0, width, alpha, beta, gamma);
  });
}

// W is float for the 8- and 16-bit depths (weights rounded once per call), double otherwise. A zero
// gamma is never added, so the sign of a zero sum is kept.
template <typename T, typename W>
void weightedKernel(const uchar* src1, size_t step1, const uchar* src2, size_t step2, uchar* dst, size_t step, Size sz,
                    void* usrdata) {
  const double* w = static_cast<const double*>(usrdata);
  if (W(w[2]) != 0)
    weightedRows<T, W, true>(src1, step1, src2, step2, dst, step, sz, w);
  else
    weightedRows<T, W, false>(src1, step1, src2, step2, dst, step, sz, w);
}

// 32F: NEON lanes in single precision with the weights rounded to single while four values remain,
// then the double weights in double precision, so the two stretches can differ in the last bit.
template <bool Gamma>
void weightedFloatRows(const uchar* src1, size_t step1, const uchar* src2, size_t step2, uchar* dst, size_t step,
                       Size sz, const double* w) {
  const float32x4_t va = vdupq_n_f32(float(w[0])), vb = vdupq_n_f32(float(w[1])), vg = vdupq_n_f32(float(w[2]));
  auto row = [&](const float* a, const float* b, float* d, int width) {
    int x = 0;
    for (; x + 4 <= width; x += 4) {
      float32x4_t s = neon_exact::addq(neon_exact::mulq(vld1q_f32(a + x), va), neon_exact::mulq(vld1q_f32(b + x), vb));
      if (Gamma) s = neon_exact::addq(s, vg);
      vst1q_f32(d + x, s);
    }
    weightedScalar<float, double, Gamma>(a, b, d, x, width, w[0], w[1], w[2]);
  };
  forEachRow<float, float>(src1, step1, src2, step2, dst, step, sz, row);
}

// The double gamma decides for both stretches.
void weightedFloat(const uchar* src1, size_t step1, const uchar* src2, size_t step2, uchar* dst, size_t step, Size sz,
                   void* usrdata) {
  const double* w = static_cast<const double*>(usrdata);
  if (w[2] != 0)
    weightedFloatRows<true>(src1, step1, src2, step2, dst, step, sz, w);
  else
    weightedFloatRows<false>(src1, step1, src2, step2, dst, step, sz, w);
}

}  // namespace

QOR_FORWARD_KERNEL(addWeighted8u, weightedKernel<uchar, float>)
QOR_FORWARD_KERNEL(addWeighted8s, weightedKernel<schar, float>)
QOR_FORWARD_KERNEL(addWeighted16u, weightedKernel<ushort, float>)
QOR_FORWARD_KERNEL(addWeighted16s, weightedKernel<short, float>)
QOR_FORWARD_KERNEL(addWeighted32s, weightedKernel<int, double>)
QOR_FORWARD_KERNEL(addWeighted32f, weightedFloat)
QOR_FORWARD_KERNEL(addWeighted64f, weightedKernel<double, double>)

const BinaryFunc addWeightedTab[8] = {addWeighted8u,  addWeighted8s,  addWeighted16u, addWeighted16s,
                                      addWeighted32s, addWeighted32f, addWeighted64f, nullptr};

}  // namespace qor
