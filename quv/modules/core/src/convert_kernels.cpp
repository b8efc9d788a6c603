// Depth conversion row kernels, the two public tables and the complete private table.
#include <cmath>
#include <cstring>
#include <type_traits>

#include "platform/neon.h"
#include "platform/neon_exact.h"
#include "quv/base/saturate.hpp"
#include "quv/core/convert.hpp"
#include "quv/core/convert_private.hpp"

namespace qor {

namespace {

// Vector stretches. Each converts a leading part of a row and returns how many values it did; the
// scalar loop finishes the row by the same rule, so no value's result depends on its position.

template <typename S, typename D>
struct CvtVec {
  static int run(const S*, D*, int) { return 0; }
};

// Eight values as two float vectors (exact for 8- and 16-bit values, nearest float for 32-bit),
// widened by VMOVL.
inline void toFloat(uint16x8_t w, float32x4_t& lo, float32x4_t& hi) {
  lo = vcvtq_f32_u32(vmovl_u16(vget_low_u16(w)));
  hi = vcvtq_f32_u32(vmovl_u16(vget_high_u16(w)));
}
inline void toFloat(int16x8_t w, float32x4_t& lo, float32x4_t& hi) {
  lo = vcvtq_f32_s32(vmovl_s16(vget_low_s16(w)));
  hi = vcvtq_f32_s32(vmovl_s16(vget_high_s16(w)));
}
inline void load8f(const uchar* s, float32x4_t& lo, float32x4_t& hi) { toFloat(vmovl_u8(vld1_u8(s)), lo, hi); }
inline void load8f(const schar* s, float32x4_t& lo, float32x4_t& hi) { toFloat(vmovl_s8(vld1_s8(s)), lo, hi); }
inline void load8f(const ushort* s, float32x4_t& lo, float32x4_t& hi) { toFloat(vld1q_u16(s), lo, hi); }
inline void load8f(const short* s, float32x4_t& lo, float32x4_t& hi) { toFloat(vld1q_s16(s), lo, hi); }
inline void load8f(const int* s, float32x4_t& lo, float32x4_t& hi) {
  lo = vcvtq_f32_s32(vld1q_s32(s));
  hi = vcvtq_f32_s32(vld1q_s32(s + 4));
}
inline void load8f(const float* s, float32x4_t& lo, float32x4_t& hi) {
  lo = vld1q_f32(s);
  hi = vld1q_f32(s + 4);
}

// The vector loops step their pointers and count down, so that the loads and stores step their own
// addresses; each returns how many values it did.
template <typename S>
struct ToFloatVec {
  static int run(const S* s, float* d, int n) {
    for (int i = n / 8; i > 0; --i, s += 8, d += 8) {
      float32x4_t lo, hi;
      load8f(s, lo, hi);
      vst1q_f32(d, lo);
      vst1q_f32(d + 4, hi);
    }
    return n / 8 * 8;
  }
};
template <>
struct CvtVec<uchar, float> : ToFloatVec<uchar> {};
template <>
struct CvtVec<schar, float> : ToFloatVec<schar> {};
template <>
struct CvtVec<ushort, float> : ToFloatVec<ushort> {};
template <>
struct CvtVec<short, float> : ToFloatVec<short> {};
template <>
struct CvtVec<int, float> : ToFloatVec<int> {};

template <>
struct CvtVec<schar, uchar> {
  static int run(const schar* s, uchar* d, int n) {
    for (int i = n / 16; i > 0; --i, s += 16, d += 16)
      vst1q_u8(d, vreinterpretq_u8_s8(vmaxq_s8(vld1q_s8(s), vdupq_n_s8(0))));
    return n / 16 * 16;
  }
};

template <>
struct CvtVec<ushort, uchar> {
  static int run(const ushort* s, uchar* d, int n) {
    for (int i = n / 16; i > 0; --i, s += 16, d += 16)
      vst1q_u8(d, vcombine_u8(vqmovn_u16(vld1q_u16(s)), vqmovn_u16(vld1q_u16(s + 8))));
    return n / 16 * 16;
  }
};

template <>
struct CvtVec<int, uchar> {
  static int run(const int* s, uchar* d, int n) {
    for (int i = n / 8; i > 0; --i, s += 8, d += 8) {
      uint16x8_t w = vcombine_u16(vqmovun_s32(vld1q_s32(s)), vqmovun_s32(vld1q_s32(s + 4)));
      vst1_u8(d, vqmovn_u16(w));
    }
    return n / 8 * 8;
  }
};

template <>
struct CvtVec<float, uchar> {
  static int run(const float* s, uchar* d, int n) {
    using neon_exact::roundq_u16;
    for (int i = n / 16; i > 0; --i, s += 16, d += 16) {
      const uint16x8_t lo = vcombine_u16(roundq_u16(vld1q_f32(s)), roundq_u16(vld1q_f32(s + 4)));
      const uint16x8_t hi = vcombine_u16(roundq_u16(vld1q_f32(s + 8)), roundq_u16(vld1q_f32(s + 12)));
      vst1q_u8(d, vcombine_u8(vqmovn_u16(lo), vqmovn_u16(hi)));
    }
    return n / 16 * 16;
  }
};

template <typename S, typename D>
void cvt_(const uchar* src, size_t sstep, uchar* dst, size_t dstep, Size sz) {
  if (sz.width <= 0) return;
  for (int y = 0; y < sz.height; ++y, src += sstep, dst += dstep) {
    if constexpr (std::is_same<S, D>::value) {
      std::memmove(dst, src, size_t(sz.width) * sizeof(S));
    } else {
      const S* s = reinterpret_cast<const S*>(src);
      D* d = reinterpret_cast<D*>(dst);
      int x = CvtVec<S, D>::run(s, d, sz.width);
      for (; x < sz.width; ++x) d[x] = saturate_cast<D>(s[x]);
    }
  }
}

// v * a + b in the working precision WT, as two rounded operations.
template <typename S, typename D, typename WT>
inline D scaleOne(S v, WT a, WT b) {
  WT t = WT(v) * a;
  t = t + b;
  return saturate_cast<D>(t);
}

template <typename S, typename D, typename WT>
struct CvtScaleVec {
  static int run(const S*, D*, int, WT, WT) { return 0; }
};

// ARMv7 NEON flushes subnormal operands and results to zero; the scalar unit does not. The vector
// stretch is therefore used only where neither can occur. For integer sources a weight of 0 or of
// magnitude at least 2^-103 is enough: a product of such a weight with a nonzero integer is at
// least that weight, and a nonzero sum of two values of magnitude >= 2^-103 is a multiple of 2^-126.
inline bool vectorSafeWeight(float w) { return w == 0 || std::fabs(w) >= 0x1p-103f; }

// Twice the bits of each lane: the sign drops out, and a value below twice FLT_MIN's bits is zero or
// subnormal (compared as bit patterns, so nothing is flushed).
inline uint32x4_t twiceBits(float32x4_t v) { return vshlq_n_u32(vreinterpretq_u32_f32(v), 1); }
inline bool anyLane(uint32x4_t m) {
  uint32x2_t h = vorr_u32(vget_low_u32(m), vget_high_u32(m));
  return (vget_lane_u32(h, 0) | vget_lane_u32(h, 1)) != 0;
}

template <typename S>
struct ScaleToFloatVec {
  static int run(const S* s, float* d, int n, float a, float b) {
    if (!vectorSafeWeight(a) || !vectorSafeWeight(b)) return 0;
    float32x4_t va = vdupq_n_f32(a), vb = vdupq_n_f32(b);
    for (int i = n / 8; i > 0; --i, s += 8, d += 8) {
      float32x4_t lo, hi;
      load8f(s, lo, hi);
      float32x4_t plo = vmulq_f32(lo, va), phi = vmulq_f32(hi, va);
      float32x4_t rlo = vaddq_f32(plo, vb), rhi = vaddq_f32(phi, vb);
      if constexpr (std::is_same<S, float>::value) {
        // A float source may itself be subnormal or give subnormal products and sums: such a group
        // is done by the scalar rule (zeros are caught too, which is only slower).
        const uint32x4_t least = vminq_u32(vminq_u32(vminq_u32(twiceBits(lo), twiceBits(hi)),
                                                     vminq_u32(twiceBits(plo), twiceBits(phi))),
                                           vminq_u32(twiceBits(rlo), twiceBits(rhi)));
        if (anyLane(vcltq_u32(least, vdupq_n_u32(0x01000000u)))) {
          for (int k = 0; k < 8; ++k) d[k] = scaleOne<float, float, float>(s[k], a, b);
          continue;
        }
      }
      vst1q_f32(d, rlo);
      vst1q_f32(d + 4, rhi);
    }
    return n / 8 * 8;
  }
};
template <>
struct CvtScaleVec<uchar, float, float> : ScaleToFloatVec<uchar> {};
template <>
struct CvtScaleVec<schar, float, float> : ScaleToFloatVec<schar> {};
template <>
struct CvtScaleVec<ushort, float, float> : ScaleToFloatVec<ushort> {};
template <>
struct CvtScaleVec<short, float, float> : ScaleToFloatVec<short> {};
template <>
struct CvtScaleVec<float, float, float> : ScaleToFloatVec<float> {};

// WT is the working precision; alpha and beta pass through AT first (float for S and DS).
template <typename S, typename D, typename WT, typename AT>
void cvtScale_(const uchar* src, size_t sstep, uchar* dst, size_t dstep, Size sz, double alpha,
               double beta) {
  const WT a = WT(AT(alpha)), b = WT(AT(beta));
  for (int y = 0; y < sz.height; ++y, src += sstep, dst += dstep) {
    const S* s = reinterpret_cast<const S*>(src);
    D* d = reinterpret_cast<D*>(dst);
    int x = CvtScaleVec<S, D, WT>::run(s, d, sz.width, a, b);
    for (; x < sz.width; ++x) d[x] = scaleOne<S, D, WT>(s[x], a, b);
  }
}

}  // namespace

#define QOR_CVT(name, S, D)                                                    \
  void name(const uchar* src, size_t sstep, uchar* dst, size_t dstep, Size sz) { \
    cvt_<S, D>(src, sstep, dst, dstep, sz);                                    \
  }
#define QOR_CVT_SCALE(name, S, D, ...)                                                             \
  void name(const uchar* src, size_t sstep, uchar* dst, size_t dstep, Size sz, double alpha,       \
            double beta) {                                                                         \
    cvtScale_<S, D, __VA_ARGS__>(src, sstep, dst, dstep, sz, alpha, beta);                            \
  }
// Precisions of the scaled kernels: working type, then the type alpha and beta pass through.
#define QOR_S float, float
#define QOR_D double, double
#define QOR_DS double, float

QOR_CVT(cvt8u, uchar, uchar)
QOR_CVT(cvt8s8u, schar, uchar)
QOR_CVT(cvt16u8u, ushort, uchar)
QOR_CVT(cvt16s8u, short, uchar)
QOR_CVT(cvt32s8u, int, uchar)
QOR_CVT(cvt32f8u, float, uchar)
QOR_CVT(cvt64f8u, double, uchar)

QOR_CVT(cvt8u32f, uchar, float)
QOR_CVT(cvt8s32f, schar, float)
QOR_CVT(cvt16u32f, ushort, float)
QOR_CVT(cvt16s32f, short, float)
QOR_CVT(cvt32s32f, int, float)
QOR_CVT(cvt32s, float, float)
QOR_CVT(cvt64f32f, double, float)

QOR_CVT(cvt8u64f, uchar, double)
QOR_CVT(cvt8s64f, schar, double)
QOR_CVT(cvt16u64f, ushort, double)
QOR_CVT(cvt16s64f, short, double)
QOR_CVT(cvt32s64f, int, double)
QOR_CVT(cvt32f64f, float, double)
QOR_CVT(cvt64s, double, double)

QOR_CVT_SCALE(cvtScale8u, uchar, uchar, QOR_S)
QOR_CVT_SCALE(cvtScale8s8u, schar, uchar, QOR_S)
QOR_CVT_SCALE(cvtScale16u8u, ushort, uchar, QOR_S)
QOR_CVT_SCALE(cvtScale16s8u, short, uchar, QOR_S)
QOR_CVT_SCALE(cvtScale32s8u, int, uchar, QOR_S)
QOR_CVT_SCALE(cvtScale32f8u, float, uchar, QOR_S)
QOR_CVT_SCALE(cvtScale64f8u, double, uchar, QOR_DS)

QOR_CVT_SCALE(cvtScale8u32s, uchar, int, QOR_S)
QOR_CVT_SCALE(cvtScale8s32s, schar, int, QOR_S)
QOR_CVT_SCALE(cvtScale16u32s, ushort, int, QOR_S)
QOR_CVT_SCALE(cvtScale16s32s, short, int, QOR_S)
QOR_CVT_SCALE(cvtScale32s, int, int, QOR_D)
QOR_CVT_SCALE(cvtScale32f32s, float, int, QOR_S)
QOR_CVT_SCALE(cvtScale64f32s, double, int, QOR_D)

QOR_CVT_SCALE(cvtScale8u32f, uchar, float, QOR_S)
QOR_CVT_SCALE(cvtScale8s32f, schar, float, QOR_S)
QOR_CVT_SCALE(cvtScale16u32f, ushort, float, QOR_S)
QOR_CVT_SCALE(cvtScale16s32f, short, float, QOR_S)
QOR_CVT_SCALE(cvtScale32s32f, int, float, QOR_D)
QOR_CVT_SCALE(cvtScale32f, float, float, QOR_S)
QOR_CVT_SCALE(cvtScale64f32f, double, float, QOR_D)

QOR_CVT_SCALE(cvtScale8u64f, uchar, double, QOR_D)
QOR_CVT_SCALE(cvtScale8s64f, schar, double, QOR_D)
QOR_CVT_SCALE(cvtScale16u64f, ushort, double, QOR_D)
QOR_CVT_SCALE(cvtScale16s64f, short, double, QOR_D)
QOR_CVT_SCALE(cvtScale32s64f, int, double, QOR_D)
QOR_CVT_SCALE(cvtScale32f64f, float, double, QOR_D)
QOR_CVT_SCALE(cvtScale64f, double, double, QOR_D)

#undef QOR_CVT
#undef QOR_CVT_SCALE
#undef QOR_S
#undef QOR_D
#undef QOR_DS

#define QOR_NONE_ROW 0, 0, 0, 0, 0, 0, 0, 0

const ConvertFunc cvtTab[64] = {
    cvt8u, cvt8s8u, cvt16u8u, cvt16s8u, cvt32s8u, cvt32f8u, cvt64f8u, 0,
    QOR_NONE_ROW,
    QOR_NONE_ROW,
    QOR_NONE_ROW,
    QOR_NONE_ROW,
    cvt8u32f, cvt8s32f, cvt16u32f, cvt16s32f, cvt32s32f, cvt32s, cvt64f32f, 0,
    cvt8u64f, cvt8s64f, cvt16u64f, cvt16s64f, cvt32s64f, cvt32f64f, cvt64s, 0,
    QOR_NONE_ROW,
};

const ConvertScaleFunc cvtScaleTab[64] = {
    cvtScale8u, cvtScale8s8u, cvtScale16u8u, cvtScale16s8u, cvtScale32s8u, cvtScale32f8u, cvtScale64f8u, 0,
    QOR_NONE_ROW,
    QOR_NONE_ROW,
    QOR_NONE_ROW,
    cvtScale8u32s, cvtScale8s32s, cvtScale16u32s, cvtScale16s32s, cvtScale32s, cvtScale32f32s, cvtScale64f32s, 0,
    cvtScale8u32f, cvtScale8s32f, cvtScale16u32f, cvtScale16s32f, cvtScale32s32f, cvtScale32f, cvtScale64f32f, 0,
    cvtScale8u64f, cvtScale8s64f, cvtScale16u64f, cvtScale16s64f, cvtScale32s64f, cvtScale32f64f, cvtScale64f, 0,
    QOR_NONE_ROW,
};

ConvertFunc getConvertFunc(int sdepth, int ddepth) { return cvtTab[CV_GET_DEPTH(ddepth) * 8 + CV_GET_DEPTH(sdepth)]; }

namespace {

// The rows the public table leaves empty, by the same saturating rule.
#define QOR_CVT_ROW(D) \
  cvt_<uchar, D>, cvt_<schar, D>, cvt_<ushort, D>, cvt_<short, D>, cvt_<int, D>, cvt_<float, D>, cvt_<double, D>, 0

const ConvertFunc cvtTabAll[64] = {
    cvt8u, cvt8s8u, cvt16u8u, cvt16s8u, cvt32s8u, cvt32f8u, cvt64f8u, 0,
    QOR_CVT_ROW(schar),
    QOR_CVT_ROW(ushort),
    QOR_CVT_ROW(short),
    QOR_CVT_ROW(int),
    cvt8u32f, cvt8s32f, cvt16u32f, cvt16s32f, cvt32s32f, cvt32s, cvt64f32f, 0,
    cvt8u64f, cvt8s64f, cvt16u64f, cvt16s64f, cvt32s64f, cvt32f64f, cvt64s, 0,
    QOR_NONE_ROW,
};

#undef QOR_CVT_ROW
#undef QOR_NONE_ROW

}  // namespace

ConvertFunc getConvertFuncAll(int sdepth, int ddepth) {
  return cvtTabAll[CV_GET_DEPTH(ddepth) * 8 + CV_GET_DEPTH(sdepth)];
}

}  // namespace qor
