// Maximum, L1 and squared-L2 kernels of the difference of two runs, and their table.
#include <cmath>
#include <cstdint>

#include "quv/core/stat_kernels.hpp"
#include "stat_simd.hpp"

namespace qor {

using stat::doubleSumKernel;
using stat::intSumKernel;
using stat::normInfKernel;
using stat::TableEntry;

namespace {

// Squares of integer differences, which are exact (32S ones included), in double.
template <typename T>
int exactSquaresKernel(const T* a, const T* b, const uchar* mask, double* result, int len, int cn) {
  // Index i runs over channel values, not elements: without a mask it covers 0 to len * cn - 1,
  // with one it covers the cn values of each selected element.
  return doubleSumKernel(mask, result, len, cn, [a, b](size_t i) {
    // Widening before subtracting avoids int overflow: 2147483647 - (-2147483648) is 4294967295,
    // which int64_t and double both hold exactly.
    double d = double(int64_t(a[i]) - int64_t(b[i]));
    // For 16-bit input the square is exact too (at most 65535 * 65535 = 4294836225); for 32S a
    // square can need up to 64 bits and is then rounded to double's 53.
    return d * d;
  });
}

}  // namespace

// The slot is read first and only ever raised, so a caller can feed a long run in pieces but must
// initialise the slot. Differences are absolute, not wrapped: 10 against 250 gives 240.
int normDiffInf_8u(const uchar* src1, const uchar* src2, const uchar* mask, int* result, int len, int cn) {
  return normInfKernel<true>(src1, src2, mask, result, len, cn);
}
// Signed bytes can differ by more than schar holds: -128 against 127 gives 255, kept because
// magnitudes are unsigned lanes.
int normDiffInf_8s(const schar* src1, const schar* src2, const uchar* mask, int* result, int len, int cn) {
  return normInfKernel<true>(src1, src2, mask, result, len, cn);
}
int normDiffInf_16u(const ushort* src1, const ushort* src2, const uchar* mask, int* result, int len, int cn) {
  return normInfKernel<true>(src1, src2, mask, result, len, cn);
}
int normDiffInf_16s(const short* src1, const short* src2, const uchar* mask, int* result, int len, int cn) {
  return normInfKernel<true>(src1, src2, mask, result, len, cn);
}
// The slot is unsigned because a difference can reach 2^32 - 1, beyond int.
int normDiffInf_32s(const int* src1, const int* src2, const uchar* mask, unsigned* result, int len, int cn) {
  return normInfKernel<true>(src1, src2, mask, result, len, cn);
}
// Magnitudes are compared as bit patterns with NaN on top, so a NaN difference, such as infinity
// minus infinity, enters the slot and no later number replaces it.
int normDiffInf_32f(const float* src1, const float* src2, const uchar* mask, float* result, int len, int cn) {
  return normInfKernel<true>(src1, src2, mask, result, len, cn);
}
int normDiffInf_64f(const double* src1, const double* src2, const uchar* mask, double* result, int len,
                    int cn) {
  return normInfKernel<true>(src1, src2, mask, result, len, cn);
}

// The sum continues from the slot's value and wraps modulo 2^32. Starting from 0, up to 8421504
// values fit an int even if each differs by 255.
int normDiffL1_8u(const uchar* src1, const uchar* src2, const uchar* mask, int* result, int len, int cn) {
  return intSumKernel<true, false>(src1, src2, mask, result, len, cn);
}
int normDiffL1_8s(const schar* src1, const schar* src2, const uchar* mask, int* result, int len, int cn) {
  return intSumKernel<true, false>(src1, src2, mask, result, len, cn);
}
// With differences up to 65535, only 32768 values are sure to fit an int slot that starts at 0.
int normDiffL1_16u(const ushort* src1, const ushort* src2, const uchar* mask, int* result, int len, int cn) {
  return intSumKernel<true, false>(src1, src2, mask, result, len, cn);
}
int normDiffL1_16s(const short* src1, const short* src2, const uchar* mask, int* result, int len, int cn) {
  return intSumKernel<true, false>(src1, src2, mask, result, len, cn);
}
// Each magnitude is taken exactly as uint32_t and then widened, so the double sum stays exact up
// to 2^53.
int normDiffL1_32s(const int* src1, const int* src2, const uchar* mask, double* result, int len, int cn) {
  return doubleSumKernel(mask, result, len, cn,
                         [src1, src2](size_t i) { return double(stat::magOfDiff(src1[i], src2[i])); });
}
// The subtraction is done in float and only its result is widened: 16777216 - 0.25 counts as
// 16777216.
int normDiffL1_32f(const float* src1, const float* src2, const uchar* mask, double* result, int len, int cn) {
  return doubleSumKernel(mask, result, len, cn,
                         [src1, src2](size_t i) { return double(std::fabs(src1[i] - src2[i])); });
}
int normDiffL1_64f(const double* src1, const double* src2, const uchar* mask, double* result, int len,
                   int cn) {
  return doubleSumKernel(mask, result, len, cn,
                         [src1, src2](size_t i) { return std::fabs(src1[i] - src2[i]); });
}

// A square can reach 65025, so 33025 values are sure to fit an int slot that starts at 0.
int normDiffL2Sqr_8u(const uchar* src1, const uchar* src2, const uchar* mask, int* result, int len, int cn) {
  return intSumKernel<true, true>(src1, src2, mask, result, len, cn);
}
int normDiffL2Sqr_8s(const schar* src1, const schar* src2, const uchar* mask, int* result, int len, int cn) {
  return intSumKernel<true, true>(src1, src2, mask, result, len, cn);
}
// One squared 16-bit difference can already exceed int, hence the double slot, unlike the 8-bit
// kernels.
int normDiffL2Sqr_16u(const ushort* src1, const ushort* src2, const uchar* mask, double* result, int len,
                      int cn) {
  return exactSquaresKernel(src1, src2, mask, result, len, cn);
}
int normDiffL2Sqr_16s(const short* src1, const short* src2, const uchar* mask, double* result, int len,
                      int cn) {
  return exactSquaresKernel(src1, src2, mask, result, len, cn);
}
int normDiffL2Sqr_32s(const int* src1, const int* src2, const uchar* mask, double* result, int len, int cn) {
  return exactSquaresKernel(src1, src2, mask, result, len, cn);
}
int normDiffL2Sqr_32f(const float* src1, const float* src2, const uchar* mask, double* result, int len,
                      int cn) {
  return doubleSumKernel(mask, result, len, cn, [src1, src2](size_t i) {
    // The difference is rounded to float first; its 24-bit significand then squares exactly in
    // double, masked or not.
    double d = double(src1[i] - src2[i]);
    return d * d;
  });
}
int normDiffL2Sqr_64f(const double* src1, const double* src2, const uchar* mask, double* result, int len,
                      int cn) {
  return doubleSumKernel(mask, result, len, cn, [src1, src2](size_t i) {
    double d = src1[i] - src2[i];
    return d * d;
  });
}

// Rows are maximum, L1 and squared L2; columns are the element types, with the last one null, so
// test an entry before calling it. The result pointer is erased to uchar*, so the caller must pass
// a slot of the entry's second type: for short that is int in the first two rows but double in the
// third.
const NormDiffFunc normDiffTab[3][8] = {
    {TableEntry<uchar, int>::call<normDiffInf_8u>, TableEntry<schar, int>::call<normDiffInf_8s>,
     TableEntry<ushort, int>::call<normDiffInf_16u>, TableEntry<short, int>::call<normDiffInf_16s>,
     TableEntry<int, unsigned>::call<normDiffInf_32s>,
     TableEntry<float, float>::call<normDiffInf_32f>,
     TableEntry<double, double>::call<normDiffInf_64f>, nullptr},
    {TableEntry<uchar, int>::call<normDiffL1_8u>, TableEntry<schar, int>::call<normDiffL1_8s>,
     TableEntry<ushort, int>::call<normDiffL1_16u>, TableEntry<short, int>::call<normDiffL1_16s>,
     TableEntry<int, double>::call<normDiffL1_32s>, TableEntry<float, double>::call<normDiffL1_32f>,
     TableEntry<double, double>::call<normDiffL1_64f>, nullptr},
    {TableEntry<uchar, int>::call<normDiffL2Sqr_8u>, TableEntry<schar, int>::call<normDiffL2Sqr_8s>,
     TableEntry<ushort, double>::call<normDiffL2Sqr_16u>,
     TableEntry<short, double>::call<normDiffL2Sqr_16s>,
     TableEntry<int, double>::call<normDiffL2Sqr_32s>,
     TableEntry<float, double>::call<normDiffL2Sqr_32f>,
     TableEntry<double, double>::call<normDiffL2Sqr_64f>, nullptr},
};

}  // namespace qor
