// Row kernels of the weighted sum src1 * alpha + src2 * beta + gamma.
#include <cmath>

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

// Eight values of an 8- or 16-bit depth widened to floats (exact), and eight float sums stored back
// rounded and saturated to the depth.
template <typename T>
struct Wide8;
template <>
struct Wide8<uchar> {
  static void load(const uchar* p, float32x4_t& lo, float32x4_t& hi) {
    const uint16x8_t w = vmovl_u8(vld1_u8(p));
    lo = vcvtq_f32_s32(vreinterpretq_s32_u32(vmovl_u16(vget_low_u16(w))));
    hi = vcvtq_f32_s32(vreinterpretq_s32_u32(vmovl_u16(vget_high_u16(w))));
  }
  static void store(uchar* p, float32x4_t lo, float32x4_t hi) {
    vst1_u8(p, vqmovn_u16(vcombine_u16(neon_exact::roundq_u16(lo), neon_exact::roundq_u16(hi))));
  }
};
template <>
struct Wide8<schar> {
  static void load(const schar* p, float32x4_t& lo, float32x4_t& hi) {
    const int16x8_t w = vmovl_s8(vld1_s8(p));
    lo = vcvtq_f32_s32(vmovl_s16(vget_low_s16(w)));
    hi = vcvtq_f32_s32(vmovl_s16(vget_high_s16(w)));
  }
  static void store(schar* p, float32x4_t lo, float32x4_t hi) {
    vst1_s8(p, vqmovn_s16(vcombine_s16(neon_exact::roundq_s16(lo), neon_exact::roundq_s16(hi))));
  }
};
template <>
struct Wide8<ushort> {
  static void load(const ushort* p, float32x4_t& lo, float32x4_t& hi) {
    const uint16x8_t w = vld1q_u16(p);
    lo = vcvtq_f32_s32(vreinterpretq_s32_u32(vmovl_u16(vget_low_u16(w))));
    hi = vcvtq_f32_s32(vreinterpretq_s32_u32(vmovl_u16(vget_high_u16(w))));
  }
  static void store(ushort* p, float32x4_t lo, float32x4_t hi) {
    vst1q_u16(p, vcombine_u16(neon_exact::roundq_u16(lo), neon_exact::roundq_u16(hi)));
  }
};
template <>
struct Wide8<short> {
  static void load(const short* p, float32x4_t& lo, float32x4_t& hi) {
    const int16x8_t w = vld1q_s16(p);
    lo = vcvtq_f32_s32(vmovl_s16(vget_low_s16(w)));
    hi = vcvtq_f32_s32(vmovl_s16(vget_high_s16(w)));
  }
  static void store(short* p, float32x4_t lo, float32x4_t hi) {
    vst1q_s16(p, vcombine_s16(neon_exact::roundq_s16(lo), neon_exact::roundq_s16(hi)));
  }
};

// NEON lanes flush subnormal inputs and tiny results, the scalar unit does not. With integer values
// and weights that are 0 or at least 2^-103 in magnitude every product and sum is 0 or a multiple
// of 2^-126, so no lane holds a tiny value and the lanes give the scalar unit's results exactly.
inline bool laneExactWeight(float w) { return !(std::fabs(w) < 0x1p-103f) || w == 0; }

// Vector stretch of the 8- and 16-bit weighted sum, eight values per step in single precision in
// the scalar order; returns where the scalar part begins.
template <typename T, bool Gamma>
int weightedVector(const T* a, const T* b, T* d, int width, float alpha, float beta, float gamma) {
  const float32x4_t va = vdupq_n_f32(alpha), vb = vdupq_n_f32(beta), vg = vdupq_n_f32(gamma);
  auto sum = [&](float32x4_t x, float32x4_t y) {
    float32x4_t s = vaddq_f32(vmulq_f32(y, vb), vmulq_f32(x, va));
    if (Gamma) s = vaddq_f32(s, vg);
    return s;
  };
  // Advancing pointers and a down-counter, so that the loads and the store step their own addresses.
  const int n = width / 8;
  for (int i = n; i > 0; --i, a += 8, b += 8, d += 8) {
    float32x4_t alo, ahi, blo, bhi;
    Wide8<T>::load(a, alo, ahi);
    Wide8<T>::load(b, blo, bhi);
    Wide8<T>::store(d, sum(alo, blo), sum(ahi, bhi));
  }
  return n * 8;
}

template <typename T, typename W, bool Gamma>
void weightedRows(const uchar* src1, size_t step1, const uchar* src2, size_t step2, uchar* dst, size_t step, Size sz,
                  const double* w) {
  const W alpha = W(w[0]), beta = W(w[1]), gamma = W(w[2]);
  constexpr bool vector = sizeof(T) <= 2;
  const bool laneExact =
      vector && laneExactWeight(float(alpha)) && laneExactWeight(float(beta)) && laneExactWeight(float(gamma));
  forEachRow<T, T>(src1, step1, src2, step2, dst, step, sz, [&](const T* a, const T* b, T* d, int width) {
    int x = 0;
    if constexpr (vector) {
      if (laneExact) x = weightedVector<T, Gamma>(a, b, d, width, alpha, beta, gamma);
    }
    weightedScalar<T, W, Gamma>(a, b, d, x, width, alpha, beta, gamma);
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
