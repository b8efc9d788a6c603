// Shared frame of the element-wise row kernels: 16-byte vector access per value type, one row
// loop that runs an operation's vector form over the bulk of each row and its scalar form over the
// rest. Private to the core module.
//
// An operation Op used with rowLoop derives from RowOp<T> and provides
//   static T scalar(T a, T b)                      the per-value rule (scalar(T a) when unary);
//   static typename Vec<T>::type vec(V a, V b)     the same rule on whole vectors, when Op::vector;
//   static bool vecExact(V a0, V b0, V a1, V b1)   when Op::guarded: false if vec could differ from
//                                                  scalar on the lanes of these two vector pairs;
//                                                  those values then go through scalar instead.
// and may override the flags of RowOp. rowLoop does, per row: whole vectors (pairs of them when
// guarded) while they fit, then four values at a time, then single values. Every value is read
// before its own position is stored, so dst may be src1 or src2.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "platform/neon.h"
#include "platform/neon_exact.h"
#include "quv/base/types.hpp"

namespace qor {

// One 16-byte vector of T. There is none for double: 64F runs on the scalar unit.
template <typename T>
struct Vec;

template <>
struct Vec<uchar> {
  typedef uint8x16_t type;
  static constexpr int lanes = 16;
  static type load(const uchar* p) { return vld1q_u8(p); }
  static void store(uchar* p, type v) { vst1q_u8(p, v); }
};
template <>
struct Vec<schar> {
  typedef int8x16_t type;
  static constexpr int lanes = 16;
  static type load(const schar* p) { return vld1q_s8(p); }
  static void store(schar* p, type v) { vst1q_s8(p, v); }
};
template <>
struct Vec<ushort> {
  typedef uint16x8_t type;
  static constexpr int lanes = 8;
  static type load(const ushort* p) { return vld1q_u16(p); }
  static void store(ushort* p, type v) { vst1q_u16(p, v); }
};
template <>
struct Vec<short> {
  typedef int16x8_t type;
  static constexpr int lanes = 8;
  static type load(const short* p) { return vld1q_s16(p); }
  static void store(short* p, type v) { vst1q_s16(p, v); }
};
template <>
struct Vec<int> {
  typedef int32x4_t type;
  static constexpr int lanes = 4;
  static type load(const int* p) { return vld1q_s32(p); }
  static void store(int* p, type v) { vst1q_s32(p, v); }
};
template <>
struct Vec<float> {
  typedef float32x4_t type;
  static constexpr int lanes = 4;
  static type load(const float* p) { return vld1q_f32(p); }
  static void store(float* p, type v) { vst1q_f32(p, v); }
};

// Defaults for an operation on values of type T: binary, vectorised unless T is double, and
// exact in every vector lane.
template <typename T>
struct RowOp {
  typedef T type;
  static constexpr bool vector = !std::is_same<T, double>::value;
  static constexpr bool unary = false;
  static constexpr bool guarded = false;
};

// Runs row(src1, src2, dst, width) on each of sz.height rows, stepping every pointer by its own
// byte step. Nothing is read or written when the width or the height is 0.
template <typename T, typename D, typename Row>
inline void forEachRow(const uchar* src1, size_t step1, const uchar* src2, size_t step2, uchar* dst, size_t step,
                       Size sz, Row row) {
  if (sz.width <= 0) return;
  for (int y = 0; y < sz.height; y++, src1 += step1, src2 += step2, dst += step)
    row(reinterpret_cast<const T*>(src1), reinterpret_cast<const T*>(src2), reinterpret_cast<D*>(dst), sz.width);
}

// The scalar part of a row from x on: four values at a time, then one at a time.
template <typename F>
inline void byFour(int x, int width, F f) {
  for (; x + 4 <= width; x += 4) {
    f(x);
    f(x + 1);
    f(x + 2);
    f(x + 3);
  }
  for (; x < width; x++) f(x);
}

template <class Op>
inline void applyScalar(const typename Op::type* a, const typename Op::type* b, typename Op::type* d, int x) {
  if constexpr (Op::unary)
    d[x] = Op::scalar(a[x]);
  else
    d[x] = Op::scalar(a[x], b[x]);
}

// The row loop behind every kernel built on this frame; see the top of the file. src2 is never
// touched by a unary operation.
template <class Op>
void rowLoop(const uchar* src1, size_t step1, const uchar* src2, size_t step2, uchar* dst, size_t step,
             Size sz) {
  typedef typename Op::type T;
  const int w = sz.width;
  for (int y = 0; y < sz.height; ++y) {
    const T* a = reinterpret_cast<const T*>(src1 + size_t(y) * step1);
    const T* b = Op::unary ? nullptr : reinterpret_cast<const T*>(src2 + size_t(y) * step2);
    T* d = reinterpret_cast<T*>(dst + size_t(y) * step);
    int x = 0;
    if constexpr (Op::vector && Op::guarded) {
      // Two vectors a step share one exactness test; a pair that fails it goes by the scalar rule.
      typedef Vec<T> V;
      constexpr int L = V::lanes;
      const T* pa = a;
      const T* pb = b;
      T* pd = d;
      for (int n = w / (2 * L); n > 0; --n, pa += 2 * L, pb += 2 * L, pd += 2 * L) {
        const typename V::type va0 = V::load(pa), vb0 = V::load(pb), va1 = V::load(pa + L), vb1 = V::load(pb + L);
        if (Op::vecExact(va0, vb0, va1, vb1)) {
          V::store(pd, Op::vec(va0, vb0));
          V::store(pd + L, Op::vec(va1, vb1));
        } else {
          for (int k = 0; k < 2 * L; ++k) pd[k] = Op::scalar(pa[k], pb[k]);
        }
      }
      x = w / (2 * L) * 2 * L;
    } else if constexpr (Op::vector) {
      // Advancing pointers and a down-counter, so that vld1/vst1 step their own addresses.
      typedef Vec<T> V;
      const T* pa = a;
      const T* pb = b;
      T* pd = d;
      for (int n = w / V::lanes; n > 0; --n) {
        typename V::type va = V::load(pa);
        if constexpr (Op::unary) {
          V::store(pd, Op::vec(va));
        } else {
          V::store(pd, Op::vec(va, V::load(pb)));
          pb += V::lanes;
        }
        pa += V::lanes;
        pd += V::lanes;
      }
      x = w / V::lanes * V::lanes;
    }
    byFour(x, w, [&](int i) { applyScalar<Op>(a, b, d, i); });
  }
}

// True when any lane of the mask is set.
inline bool anyLane(uint32x4_t m) {
  uint32x2_t r = vorr_u32(vget_low_u32(m), vget_high_u32(m));
  return (vget_lane_u32(r, 0) | vget_lane_u32(r, 1)) != 0;
}

// ARMv7 NEON flushes subnormal float inputs and results to zero; the scalar unit and SIMDe do not.
// A sum or difference of two floats that are each 0 or at least 2^-103 in magnitude is a multiple of
// 2^-126, so it is 0 or normal: the vector lanes then give the IEEE result exactly. Returns false
// when a lane of the four vectors is non-zero and below 2^-103 (subnormals included), tested on the
// bits so the test itself does not flush.
inline bool sumsAreFlushFree(float32x4_t a0, float32x4_t b0, float32x4_t a1, float32x4_t b1) {
  // Twice the bits minus one: the sign drops out and 0 wraps to the top, so a lane below twice the
  // bits of 2^-103 (minus one) is non-zero and smaller than 2^-103. One minimum serves all lanes.
  const uint32x4_t one = vdupq_n_u32(1);
  auto key = [&](float32x4_t x) { return vsubq_u32(vshlq_n_u32(vreinterpretq_u32_f32(x), 1), one); };
  const uint32x4_t m = vminq_u32(vminq_u32(key(a0), key(b0)), vminq_u32(key(a1), key(b1)));
  return !anyLane(vcltq_u32(m, vdupq_n_u32(2 * 0x0c000000u - 1)));
}

}  // namespace qor

// Defines the BinaryFunc `name` as rowLoop<Op>; the user data is not read.
#define QOR_ROW_KERNEL(name, Op)                                                                   \
  void name(const uchar* src1, size_t step1, const uchar* src2, size_t step2, uchar* dst, size_t step, \
            Size sz, void*) {                                                                      \
    rowLoop<Op>(src1, step1, src2, step2, dst, step, sz);                                          \
  }

// Defines the BinaryFunc `name` as a forward to the kernel template instance given, with user data.
#define QOR_FORWARD_KERNEL(name, ...)                                                                           \
  void name(const uchar* src1, size_t step1, const uchar* src2, size_t step2, uchar* dst, size_t step, Size sz, \
            void* usrdata) {                                                                                    \
    __VA_ARGS__(src1, step1, src2, step2, dst, step, sz, usrdata);                                              \
  }
