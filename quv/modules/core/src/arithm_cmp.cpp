// Row kernels of the element-wise comparison: one 0/255 byte per value.
#include <cstdint>
#include <type_traits>
#include <utility>

#include "arithm_simd.hpp"
#include "quv/core/arithm_kernels.hpp"
#include "quv/core/cmp_types.hpp"

namespace qor {
namespace {

template <typename IntTest>
inline uint32x4_t floatTest(float32x4_t a, float32x4_t b, IntTest test) {
  return vbicq_u32(test(neon_exact::floatOrderKey(a), neon_exact::floatOrderKey(b)), neon_exact::eitherNaN(a, b));
}

struct Greater {
  template <typename T>
  static bool one(T a, T b) {
    return a > b;
  }
  static uint8x16_t vec(uint8x16_t a, uint8x16_t b) { return vcgtq_u8(a, b); }
  static uint8x16_t vec(int8x16_t a, int8x16_t b) { return vcgtq_s8(a, b); }
  static uint16x8_t vec(uint16x8_t a, uint16x8_t b) { return vcgtq_u16(a, b); }
  static uint16x8_t vec(int16x8_t a, int16x8_t b) { return vcgtq_s16(a, b); }
  static uint32x4_t vec(int32x4_t a, int32x4_t b) { return vcgtq_s32(a, b); }
  static uint32x4_t vec(float32x4_t a, float32x4_t b) {
    return floatTest(a, b, [](int32x4_t x, int32x4_t y) { return vcgtq_s32(x, y); });
  }
};

struct Equal {
  template <typename T>
  static bool one(T a, T b) {
    return a == b;
  }
  static uint8x16_t vec(uint8x16_t a, uint8x16_t b) { return vceqq_u8(a, b); }
  static uint8x16_t vec(int8x16_t a, int8x16_t b) { return vceqq_s8(a, b); }
  static uint16x8_t vec(uint16x8_t a, uint16x8_t b) { return vceqq_u16(a, b); }
  static uint16x8_t vec(int16x8_t a, int16x8_t b) { return vceqq_s16(a, b); }
  static uint32x4_t vec(int32x4_t a, int32x4_t b) { return vceqq_s32(a, b); }
  static uint32x4_t vec(float32x4_t a, float32x4_t b) {
    return floatTest(a, b, [](int32x4_t x, int32x4_t y) { return vceqq_s32(x, y); });
  }
};

// Test results of 16 values as 16 bytes of all ones or zeros.
template <typename Test, typename T>
uint8x16_t mask16(const T* a, const T* b) {
  auto t = [&](int i) { return Test::vec(Vec<T>::load(a + i), Vec<T>::load(b + i)); };
  // Masks are all ones or zeros, so the even halves that unzipping keeps stand for whole lanes.
  auto evenBytes = [](uint16x8_t lo, uint16x8_t hi) {
    return vuzpq_u8(vreinterpretq_u8_u16(lo), vreinterpretq_u8_u16(hi)).val[0];
  };
  if constexpr (sizeof(T) == 1) {
    return t(0);
  } else if constexpr (sizeof(T) == 2) {
    return evenBytes(t(0), t(8));
  } else {
    auto evenHalves = [](uint32x4_t lo, uint32x4_t hi) {
      return vuzpq_u16(vreinterpretq_u16_u32(lo), vreinterpretq_u16_u32(hi)).val[0];
    };
    return evenBytes(evenHalves(t(0), t(4)), evenHalves(t(8), t(12)));
  }
}

// The values from x on, one by one. Out of line: the compiler vectorises this loop, and inlined its
// set-up would run on every call, even when no value is left (compares with a scalar run on blocks
// of 1 KB, so calls are frequent).
template <typename T, typename Test>
__attribute__((noinline)) void cmpTail(const T* a, const T* b, uchar* d, int x, int width, uchar m) {
  byFour(x, width, [&](int i) { d[i] = uchar((Test::one(a[i], b[i]) ? 255 : 0) ^ m); });
}

// 255 where the test holds, 0 where it fails, exclusive-or m. 16 values per NEON step; 64F is scalar
// (ARMv7 NEON has neither double lanes nor 64-bit compares).
template <typename T, typename Test>
void cmpRow(const T* a, const T* b, uchar* d, int width, uchar m) {
  int x = 0;
  if constexpr (!std::is_same<T, double>::value) {
    // Advancing pointers and a down-counter, so that the loads and the store step their own addresses.
    const uint8x16_t vm = vdupq_n_u8(m);
    const T *pa = a, *pb = b;
    uchar* pd = d;
    for (int n = width / 16; n > 0; --n, pa += 16, pb += 16, pd += 16) vst1q_u8(pd, veorq_u8(mask16<Test>(pa, pb), vm));
    x = width / 16 * 16;
  }
  if (x < width) cmpTail<T, Test>(a, b, d, x, width, m);
}

template <typename T, typename Test>
void cmpRows(const uchar* src1, size_t step1, const uchar* src2, size_t step2, uchar* dst, size_t step, Size sz,
             uchar m) {
  forEachRow<T, uchar>(src1, step1, src2, step2, dst, step, sz,
                       [m](const T* a, const T* b, uchar* d, int width) { cmpRow<T, Test>(a, b, d, width, m); });
}

// The six codes are two tests, greater and equal, with the operands swapped for LT and GE and the
// result inverted for LE, GE and NE. The code travels as the value of usrdata.
template <typename T>
void cmpKernel(const uchar* src1, size_t step1, const uchar* src2, size_t step2, uchar* dst, size_t step, Size sz,
               void* usrdata) {
  const intptr_t code = reinterpret_cast<intptr_t>(usrdata);
  if (code == CMP_LT || code == CMP_GE) {
    std::swap(src1, src2);
    std::swap(step1, step2);
  }
  const uchar m = code == CMP_LE || code == CMP_GE || code == CMP_NE ? 255 : 0;
  switch (code) {
    case CMP_GT:
    case CMP_LE:
    case CMP_LT:
    case CMP_GE: cmpRows<T, Greater>(src1, step1, src2, step2, dst, step, sz, m); break;
    case CMP_EQ:
    case CMP_NE: cmpRows<T, Equal>(src1, step1, src2, step2, dst, step, sz, m); break;
    default: break;  // not a comparison code: nothing is written
  }
}

}  // namespace

QOR_FORWARD_KERNEL(cmp8u, cmpKernel<uchar>)
QOR_FORWARD_KERNEL(cmp8s, cmpKernel<schar>)
QOR_FORWARD_KERNEL(cmp16u, cmpKernel<ushort>)
QOR_FORWARD_KERNEL(cmp16s, cmpKernel<short>)
QOR_FORWARD_KERNEL(cmp32s, cmpKernel<int>)
QOR_FORWARD_KERNEL(cmp32f, cmpKernel<float>)
QOR_FORWARD_KERNEL(cmp64f, cmpKernel<double>)

const BinaryFunc cmpTab[8] = {cmp8u, cmp8s, cmp16u, cmp16s, cmp32s, cmp32f, cmp64f, nullptr};

}  // namespace qor
