// Maximum, L1 and squared-L2 kernels of one run, and their table.
#include <cmath>

#include "quv/core/stat_kernels.hpp"
#include "stat_simd.hpp"

namespace qor {

using stat::doubleSumKernel;
using stat::intSumKernel;
using stat::normInfKernel;

namespace {

// Table entries: the named kernel behind the erased type.
template <typename T, typename ST>
struct NormKernel {
  template <int (*F)(const T*, const uchar*, ST*, int, int)>
  static int call(const uchar* src, const uchar* mask, uchar* result, int len, int cn) {
    return F(reinterpret_cast<const T*>(src), mask, reinterpret_cast<ST*>(result), len, cn);
  }
};

}  // namespace

int normInf_8u(const uchar* src, const uchar* mask, int* result, int len, int cn) {
  return normInfKernel<false>(src, src, mask, result, len, cn);
}
int normInf_8s(const schar* src, const uchar* mask, int* result, int len, int cn) {
  return normInfKernel<false>(src, src, mask, result, len, cn);
}
int normInf_16u(const ushort* src, const uchar* mask, int* result, int len, int cn) {
  return normInfKernel<false>(src, src, mask, result, len, cn);
}
int normInf_16s(const short* src, const uchar* mask, int* result, int len, int cn) {
  return normInfKernel<false>(src, src, mask, result, len, cn);
}
int normInf_32s(const int* src, const uchar* mask, unsigned* result, int len, int cn) {
  return normInfKernel<false>(src, src, mask, result, len, cn);
}
int normInf_32f(const float* src, const uchar* mask, float* result, int len, int cn) {
  return normInfKernel<false>(src, src, mask, result, len, cn);
}
int normInf_64f(const double* src, const uchar* mask, double* result, int len, int cn) {
  return normInfKernel<false>(src, src, mask, result, len, cn);
}

int normL1_8u(const uchar* src, const uchar* mask, int* result, int len, int cn) {
  return intSumKernel<false, false>(src, src, mask, result, len, cn);
}
int normL1_8s(const schar* src, const uchar* mask, int* result, int len, int cn) {
  return intSumKernel<false, false>(src, src, mask, result, len, cn);
}
int normL1_16u(const ushort* src, const uchar* mask, int* result, int len, int cn) {
  return intSumKernel<false, false>(src, src, mask, result, len, cn);
}
int normL1_16s(const short* src, const uchar* mask, int* result, int len, int cn) {
  return intSumKernel<false, false>(src, src, mask, result, len, cn);
}
int normL1_32s(const int* src, const uchar* mask, double* result, int len, int cn) {
  return doubleSumKernel(mask, result, len, cn, [src](size_t i) { return double(stat::magOf(src[i])); });
}
int normL1_32f(const float* src, const uchar* mask, double* result, int len, int cn) {
  return doubleSumKernel(mask, result, len, cn, [src](size_t i) { return double(std::fabs(src[i])); });
}
int normL1_64f(const double* src, const uchar* mask, double* result, int len, int cn) {
  return doubleSumKernel(mask, result, len, cn, [src](size_t i) { return std::fabs(src[i]); });
}

int normL2Sqr_8u(const uchar* src, const uchar* mask, int* result, int len, int cn) {
  return intSumKernel<false, true>(src, src, mask, result, len, cn);
}
int normL2Sqr_8s(const schar* src, const uchar* mask, int* result, int len, int cn) {
  return intSumKernel<false, true>(src, src, mask, result, len, cn);
}
int normL2Sqr_16u(const ushort* src, const uchar* mask, double* result, int len, int cn) {
  return doubleSumKernel(mask, result, len, cn, [src](size_t i) { return double(src[i]) * double(src[i]); });
}
int normL2Sqr_16s(const short* src, const uchar* mask, double* result, int len, int cn) {
  return doubleSumKernel(mask, result, len, cn, [src](size_t i) { return double(src[i]) * double(src[i]); });
}
int normL2Sqr_32s(const int* src, const uchar* mask, double* result, int len, int cn) {
  return doubleSumKernel(mask, result, len, cn, [src](size_t i) { return double(src[i]) * double(src[i]); });
}
// Squares of the unmasked run: each group of four is squared and summed in single precision
// (t = q0 + q1, t += q2, t += q3) and only the group's sum goes to double; the rest, and every
// value under a mask, is squared in double.
int normL2Sqr_32f(const float* src, const uchar* mask, double* result, int len, int cn) {
  auto sq = [src](size_t i) { return double(src[i]) * double(src[i]); };
  if (len <= 0 || mask) return doubleSumKernel(mask, result, len, cn, sq);
  const size_t n = size_t(len) * size_t(cn);
  double s = 0;
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    float q[4];
    float32x4_t v = vld1q_f32(src + i);
    stat::ExactLanes exact;
    exact.add(v);
    if (exact.ok(stat::kExactSquare)) {
      vst1q_f32(q, vmulq_f32(v, v));
    } else {
      for (int k = 0; k < 4; ++k) q[k] = src[i + k] * src[i + k];
    }
    float t = q[0] + q[1];
    t += q[2];
    t += q[3];
    s += double(t);
  }
  for (; i < n; ++i) s += sq(i);
  *result += s;
  return 0;
}

int normL2Sqr_64f(const double* src, const uchar* mask, double* result, int len, int cn) {
  return doubleSumKernel(mask, result, len, cn, [src](size_t i) { return src[i] * src[i]; });
}

const NormFunc normTab[3][8] = {
    {NormKernel<uchar, int>::call<normInf_8u>, NormKernel<schar, int>::call<normInf_8s>,
     NormKernel<ushort, int>::call<normInf_16u>, NormKernel<short, int>::call<normInf_16s>,
     NormKernel<int, unsigned>::call<normInf_32s>, NormKernel<float, float>::call<normInf_32f>,
     NormKernel<double, double>::call<normInf_64f>, nullptr},
    {NormKernel<uchar, int>::call<normL1_8u>, NormKernel<schar, int>::call<normL1_8s>,
     NormKernel<ushort, int>::call<normL1_16u>, NormKernel<short, int>::call<normL1_16s>,
     NormKernel<int, double>::call<normL1_32s>, NormKernel<float, double>::call<normL1_32f>,
     NormKernel<double, double>::call<normL1_64f>, nullptr},
    {NormKernel<uchar, int>::call<normL2Sqr_8u>, NormKernel<schar, int>::call<normL2Sqr_8s>,
     NormKernel<ushort, double>::call<normL2Sqr_16u>, NormKernel<short, double>::call<normL2Sqr_16s>,
     NormKernel<int, double>::call<normL2Sqr_32s>, NormKernel<float, double>::call<normL2Sqr_32f>,
     NormKernel<double, double>::call<normL2Sqr_64f>, nullptr},
};

}  // namespace qor
