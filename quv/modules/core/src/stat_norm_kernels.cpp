// Maximum, L1 and squared-L2 kernels of one run, and their table.
#include <algorithm>
#include <cmath>

#include "quv/core/stat_kernels.hpp"
#include "stat_simd.hpp"

namespace qor {

using stat::doubleSumKernel;
using stat::intSumKernel;
using stat::normInfKernel;
using stat::TableEntry;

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

namespace {

// Squares of one group of four summed in single precision: t = q0 + q1, t += q2, t += q3.
inline float groupSquares(const float* g) {
  float t = g[0] * g[0] + g[1] * g[1];
  t += g[2] * g[2];
  t += g[3] * g[3];
  return t;
}

// s plus the group sums of m groups of four values at p, added one by one in double. Four groups
// at a time are squared and summed by the vector unit, transposed so that the additions run
// across lanes; the serial double additions overlap the vector work of the next groups.
double addGroupSquares(const float* p, size_t m, double s) {
  const double start = s;
  stat::ExactLanes exact(stat::kExactSquare);
  size_t k = 0;
  for (; k + 4 <= m; k += 4) {
    float32x4_t q[4];
    for (int j = 0; j < 4; ++j) {
      float32x4_t v = vld1q_f32(p + 4 * (k + j));
      exact.add(v);
      q[j] = vmulq_f32(v, v);
    }
    // Lane l of c.val[j] is square j of group k + l.
    float32x4x2_t a = vzipq_f32(q[0], q[2]), b = vzipq_f32(q[1], q[3]);
    float32x4x2_t c0 = vzipq_f32(a.val[0], b.val[0]), c1 = vzipq_f32(a.val[1], b.val[1]);
    float32x4_t t = vaddq_f32(c0.val[0], c0.val[1]);
    t = vaddq_f32(t, c1.val[0]);
    t = vaddq_f32(t, c1.val[1]);
    float tk[4];
    vst1q_f32(tk, t);
    for (int l = 0; l < 4; ++l) s += double(tk[l]);
  }
  // Values the vector unit cannot square exactly send the whole run through the scalar unit.
  if (!exact.ok()) {
    s = start;
    k = 0;
  }
  for (; k < m; ++k) s += double(groupSquares(p + 4 * k));
  return s;
}

}  // namespace

// Squares of the unmasked run: each group of four is squared and summed in single precision
// and only the group's sum goes to double; the rest, and every value under a mask, is squared in
// double. Groups go a run at a time, so one value the vector unit cannot take costs only its run.
int normL2Sqr_32f(const float* src, const uchar* mask, double* result, int len, int cn) {
  auto sq = [src](size_t i) { return double(src[i]) * double(src[i]); };
  if (len <= 0 || mask) return doubleSumKernel(mask, result, len, cn, sq);
  const size_t n = size_t(len) * size_t(cn), groups = n / 4;
  constexpr size_t kRun = 256;
  double s = 0;
  for (size_t g = 0; g < groups; g += kRun) s = addGroupSquares(src + 4 * g, std::min(kRun, groups - g), s);
  for (size_t i = 4 * groups; i < n; ++i) s += sq(i);
  *result += s;
  return 0;
}

int normL2Sqr_64f(const double* src, const uchar* mask, double* result, int len, int cn) {
  return doubleSumKernel(mask, result, len, cn, [src](size_t i) { return src[i] * src[i]; });
}

const NormFunc normTab[3][8] = {
    {TableEntry<uchar, int>::call<normInf_8u>, TableEntry<schar, int>::call<normInf_8s>,
     TableEntry<ushort, int>::call<normInf_16u>, TableEntry<short, int>::call<normInf_16s>,
     TableEntry<int, unsigned>::call<normInf_32s>, TableEntry<float, float>::call<normInf_32f>,
     TableEntry<double, double>::call<normInf_64f>, nullptr},
    {TableEntry<uchar, int>::call<normL1_8u>, TableEntry<schar, int>::call<normL1_8s>,
     TableEntry<ushort, int>::call<normL1_16u>, TableEntry<short, int>::call<normL1_16s>,
     TableEntry<int, double>::call<normL1_32s>, TableEntry<float, double>::call<normL1_32f>,
     TableEntry<double, double>::call<normL1_64f>, nullptr},
    {TableEntry<uchar, int>::call<normL2Sqr_8u>, TableEntry<schar, int>::call<normL2Sqr_8s>,
     TableEntry<ushort, double>::call<normL2Sqr_16u>, TableEntry<short, double>::call<normL2Sqr_16s>,
     TableEntry<int, double>::call<normL2Sqr_32s>, TableEntry<float, double>::call<normL2Sqr_32f>,
     TableEntry<double, double>::call<normL2Sqr_64f>, nullptr},
};

}  // namespace qor
