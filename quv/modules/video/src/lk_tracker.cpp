// One pyramid level of Lucas-Kanade flow for a range of points: bilinear windows in 14-bit fixed
// point, the gradient matrix summed in float in window order, then Newton steps on the second
// image. Rows of 16 elements or more sum their iteration and error terms 16 at a time in four
// float lanes (groups of four elements (0 + 1) + (2 + 3), lanes folded (0 + 1) + (2 + 3) at the
// row end); the rest of a row and narrower rows add element by element.
//
// Every term of those float sums is an integer. When the magnitudes of all terms of a sum add up
// to less than 2^24, every partial sum in any order is an exact integer, so the float sum equals
// the exact integer sum: the integer sums run first, in vector lanes, and the float additions in
// their fixed order run only for the sums that are not exact.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/neon.h"
#include "quv/base/saturate.hpp"
#include "quv/base/scratch.hpp"
#include "quv/video/lkpyramid.hpp"

namespace qor {
namespace detail {

namespace {

const float kFltScale = 1.f / (1 << 20);
const int kWBits = 14;

struct Weights {
  int w00, w01, w10, w11;
};

// v in [0, 2^14], half away from zero: v + 0.5 is exact in double (in float it is not: 0.49999997f
// + 0.5f rounds to 1).
inline int roundWeight(float v) { return int(double(v) + 0.5); }

// a, b in [0, 1): the four bilinear weights in units of 2^-14, summing to 2^14 exactly.
inline Weights bilinearWeights(float a, float b) {
  Weights w;
  w.w00 = roundWeight((1.f - a) * (1.f - b) * float(1 << kWBits));
  w.w01 = roundWeight(a * (1.f - b) * float(1 << kWBits));
  w.w10 = roundWeight((1.f - a) * b * float(1 << kWBits));
  w.w11 = (1 << kWBits) - w.w00 - w.w01 - w.w10;
  return w;
}

// A coordinate whose floor and fraction are well defined.
inline bool usable(float v) { return std::fabs(v) < 2147483648.f; }

inline bool windowOff(int x, int y, Size winSize, const Mat& m) {
  return x < -winSize.width || x >= m.cols || y < -winSize.height || y >= m.rows;
}

inline int interpolate(const uchar* p, int cn, size_t step, const Weights& w) {
  return (w.w00 * p[0] + w.w01 * p[cn] + w.w10 * p[step] + w.w11 * p[step + cn] + (1 << (kWBits - 6))) >>
         (kWBits - 5);
}

inline int16x4_t weightLanes(const Weights& w) {
  return vreinterpret_s16_u64(vcreate_u64(uint64_t(uint16_t(w.w00)) | uint64_t(uint16_t(w.w01)) << 16 |
                                          uint64_t(uint16_t(w.w10)) << 32 | uint64_t(uint16_t(w.w11)) << 48));
}

// Four bytes from any address, widened.
inline int16x4_t load4(const uchar* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return vget_low_s16(vreinterpretq_s16_u16(vmovl_u8(vreinterpret_u8_u32(vdup_n_u32(v)))));
}

inline int16x8_t widen8(const uchar* p) { return vreinterpretq_s16_u16(vmovl_u8(vld1_u8(p))); }

// w00 a + w01 b + w10 c + w11 d in 32-bit lanes.
inline int32x4_t weighted(int16x4_t a, int16x4_t b, int16x4_t c, int16x4_t d, int16x4_t wv) {
  int32x4_t r = vmull_lane_s16(a, wv, 0);
  r = vmlal_lane_s16(r, b, wv, 1);
  r = vmlal_lane_s16(r, c, wv, 2);
  return vmlal_lane_s16(r, d, wv, 3);
}

// Eight interpolated image values, (sum + 256) >> 9.
inline int16x8_t interp8(const uchar* p, int cn, size_t step, int16x4_t wv) {
  const int16x8_t a = widen8(p), b = widen8(p + cn), c = widen8(p + step), d = widen8(p + step + cn);
  return vcombine_s16(
      vrshrn_n_s32(weighted(vget_low_s16(a), vget_low_s16(b), vget_low_s16(c), vget_low_s16(d), wv),
                   kWBits - 5),
      vrshrn_n_s32(weighted(vget_high_s16(a), vget_high_s16(b), vget_high_s16(c), vget_high_s16(d), wv),
                   kWBits - 5));
}

inline int16x4_t interp4(const uchar* p, int cn, size_t step, int16x4_t wv) {
  return vrshrn_n_s32(weighted(load4(p), load4(p + cn), load4(p + step), load4(p + step + cn), wv),
                      kWBits - 5);
}

// Eight interpolated derivatives, (sum + 8192) >> 14.
inline int16x8_t interpDeriv8(int16x8_t a, int16x8_t b, int16x8_t c, int16x8_t d, int16x4_t wv) {
  return vcombine_s16(
      vrshrn_n_s32(weighted(vget_low_s16(a), vget_low_s16(b), vget_low_s16(c), vget_low_s16(d), wv), kWBits),
      vrshrn_n_s32(weighted(vget_high_s16(a), vget_high_s16(b), vget_high_s16(c), vget_high_s16(d), wv),
                   kWBits));
}

// Four bytes of a row and four of the row below in one register: lanes 0-3 and 4-7.
inline int16x8_t loadRows4(const uchar* p, size_t step) {
  uint32_t a, b;
  std::memcpy(&a, p, sizeof a);
  std::memcpy(&b, p + step, sizeof b);
  return vreinterpretq_s16_u16(vmovl_u8(vreinterpret_u8_u32(vset_lane_u32(b, vdup_n_u32(a), 1))));
}

// Interpolated values of two rows of four elements.
inline int16x8_t interpRows4(const uchar* p, int cn, size_t step, int16x4_t wv) {
  const int16x8_t a = loadRows4(p, step), b = loadRows4(p + cn, step), c = loadRows4(p + step, step),
                  d = loadRows4(p + step + cn, step);
  return vcombine_s16(
      vrshrn_n_s32(weighted(vget_low_s16(a), vget_low_s16(b), vget_low_s16(c), vget_low_s16(d), wv),
                   kWBits - 5),
      vrshrn_n_s32(weighted(vget_high_s16(a), vget_high_s16(b), vget_high_s16(c), vget_high_s16(d), wv),
                   kWBits - 5));
}

// Derivative pairs of four elements of a row and of the row below.
inline int16x8x2_t loadDerivRows4(const int16_t* p, size_t step) {
  const int16x4x2_t a = vld2_s16(p), b = vld2_s16(p + step);
  int16x8x2_t r;
  r.val[0] = vcombine_s16(a.val[0], b.val[0]);
  r.val[1] = vcombine_s16(a.val[1], b.val[1]);
  return r;
}

// Lanes of the window difference for 16 elements: interpolated J minus I, in 1/32 grey levels.
inline int16x8x2_t diff16(const uchar* J, int cn, size_t step, const int16_t* I, const int16x4_t wv) {
  const uint8x16_t p00 = vld1q_u8(J), p01 = vld1q_u8(J + cn), p10 = vld1q_u8(J + step),
                   p11 = vld1q_u8(J + step + cn);
  int16x8x2_t r;
  for (int h = 0; h < 2; ++h) {
    const int16x8_t a = vreinterpretq_s16_u16(vmovl_u8(h ? vget_high_u8(p00) : vget_low_u8(p00)));
    const int16x8_t b = vreinterpretq_s16_u16(vmovl_u8(h ? vget_high_u8(p01) : vget_low_u8(p01)));
    const int16x8_t c = vreinterpretq_s16_u16(vmovl_u8(h ? vget_high_u8(p10) : vget_low_u8(p10)));
    const int16x8_t d = vreinterpretq_s16_u16(vmovl_u8(h ? vget_high_u8(p11) : vget_low_u8(p11)));
    int32x4_t lo = vmull_lane_s16(vget_low_s16(a), wv, 0);
    int32x4_t hi = vmull_lane_s16(vget_high_s16(a), wv, 0);
    lo = vmlal_lane_s16(lo, vget_low_s16(b), wv, 1);
    hi = vmlal_lane_s16(hi, vget_high_s16(b), wv, 1);
    lo = vmlal_lane_s16(lo, vget_low_s16(c), wv, 2);
    hi = vmlal_lane_s16(hi, vget_high_s16(c), wv, 2);
    lo = vmlal_lane_s16(lo, vget_low_s16(d), wv, 3);
    hi = vmlal_lane_s16(hi, vget_high_s16(d), wv, 3);
    const int16x8_t v = vcombine_s16(vrshrn_n_s32(lo, kWBits - 5), vrshrn_n_s32(hi, kWBits - 5));
    r.val[h] = vsubq_s16(v, vld1q_s16(I + 8 * h));
  }
  return r;
}

// (g0 + g1) + (g2 + g3) of four groups of four products converted to float.
inline float32x4_t groupSum(int32x4_t g0, int32x4_t g1, int32x4_t g2, int32x4_t g3) {
  return vaddq_f32(vaddq_f32(vcvtq_f32_s32(g0), vcvtq_f32_s32(g1)),
                   vaddq_f32(vcvtq_f32_s32(g2), vcvtq_f32_s32(g3)));
}

inline float foldLanes(float32x4_t v) {
  const float32x2_t p = vpadd_f32(vget_low_f32(v), vget_high_f32(v));
  return vget_lane_f32(p, 0) + vget_lane_f32(p, 1);
}

// sum += the four lanes, one after the other.
inline void addInOrder(float& sum, float32x4_t v) {
  sum += vgetq_lane_f32(v, 0);
  sum += vgetq_lane_f32(v, 1);
  sum += vgetq_lane_f32(v, 2);
  sum += vgetq_lane_f32(v, 3);
}

// b1, b2 over one window row: 16 elements at a time in lanes, then one by one (the products of
// four at a time made in lanes).
inline void iterationRow(const uchar* J, int cn, size_t step, const int16_t* I, const int16_t* dI, int n,
                         const Weights& w, const int16x4_t wv, float& b1, float& b2) {
  int x = 0;
  if (n >= 16) {
    float32x4_t acc1 = vdupq_n_f32(0.f), acc2 = vdupq_n_f32(0.f);
    for (; x + 16 <= n; x += 16) {
      const int16x8x2_t d = diff16(J + x, cn, step, I + x, wv);
      const int16x8x2_t g0 = vld2q_s16(dI + 2 * x), g1 = vld2q_s16(dI + 2 * x + 16);
      acc1 = vaddq_f32(acc1, groupSum(vmull_s16(vget_low_s16(d.val[0]), vget_low_s16(g0.val[0])),
                                      vmull_s16(vget_high_s16(d.val[0]), vget_high_s16(g0.val[0])),
                                      vmull_s16(vget_low_s16(d.val[1]), vget_low_s16(g1.val[0])),
                                      vmull_s16(vget_high_s16(d.val[1]), vget_high_s16(g1.val[0]))));
      acc2 = vaddq_f32(acc2, groupSum(vmull_s16(vget_low_s16(d.val[0]), vget_low_s16(g0.val[1])),
                                      vmull_s16(vget_high_s16(d.val[0]), vget_high_s16(g0.val[1])),
                                      vmull_s16(vget_low_s16(d.val[1]), vget_low_s16(g1.val[1])),
                                      vmull_s16(vget_high_s16(d.val[1]), vget_high_s16(g1.val[1]))));
    }
    b1 += foldLanes(acc1);
    b2 += foldLanes(acc2);
  }
  for (; x + 4 <= n; x += 4) {
    const int16x4_t d = vsub_s16(interp4(J + x, cn, step, wv), vld1_s16(I + x));
    const int16x4x2_t g = vld2_s16(dI + 2 * x);
    const float32x4_t p1 = vcvtq_f32_s32(vmull_s16(d, g.val[0])), p2 = vcvtq_f32_s32(vmull_s16(d, g.val[1]));
    addInOrder(b1, p1);
    addInOrder(b2, p2);
  }
  for (; x < n; ++x) {
    const int diff = interpolate(J + x, cn, step, w) - I[x];
    b1 += float(diff * dI[2 * x]);
    b2 += float(diff * dI[2 * x + 1]);
  }
}

// e += |diff| over one window row, in the same lane order.
inline void errorRow(const uchar* J, int cn, size_t step, const int16_t* I, int n, const Weights& w,
                     const int16x4_t wv, float& e) {
  int x = 0;
  if (n >= 16) {
    float32x4_t acc = vdupq_n_f32(0.f);
    for (; x + 16 <= n; x += 16) {
      const int16x8x2_t d = diff16(J + x, cn, step, I + x, wv);
      const int16x8_t a0 = vabsq_s16(d.val[0]), a1 = vabsq_s16(d.val[1]);
      acc = vaddq_f32(acc, groupSum(vmovl_s16(vget_low_s16(a0)), vmovl_s16(vget_high_s16(a0)),
                                    vmovl_s16(vget_low_s16(a1)), vmovl_s16(vget_high_s16(a1))));
    }
    e += foldLanes(acc);
  }
  for (; x + 4 <= n; x += 4)
    addInOrder(e,
               vcvtq_f32_s32(vmovl_s16(vabs_s16(vsub_s16(interp4(J + x, cn, step, wv), vld1_s16(I + x))))));
  for (; x < n; ++x) e += float(std::abs(interpolate(J + x, cn, step, w) - I[x]));
}

inline uint64_t laneSum(uint32x4_t v) {
  return uint64_t(vgetq_lane_u32(v, 0)) + vgetq_lane_u32(v, 1) + vgetq_lane_u32(v, 2) + vgetq_lane_u32(v, 3);
}

// Signed lanes kept in wrapping unsigned arithmetic; exact once the magnitudes are known small.
inline int64_t signedLaneSum(uint32x4_t v) {
  const int32x4_t s = vreinterpretq_s32_u32(v);
  return int64_t(vgetq_lane_s32(s, 0)) + vgetq_lane_s32(s, 1) + vgetq_lane_s32(s, 2) + vgetq_lane_s32(s, 3);
}

const uint64_t kExactLimit = uint64_t(1) << 24;

// Integer sums of the gradient terms of one window, with the magnitudes that tell whether the
// float sums in window order equal them. |Ix Iy| <= (Ix^2 + Iy^2) / 2, so the cross sum is exact
// whenever both square sums are.
struct GradientSums {
  uint32x4_t xx, yy;   // saturating
  uint32x4_t xy;       // wrapping
  uint32x4_t absGrad;  // |Ix| + |Iy|, in pairs
  uint64_t tailXx = 0, tailYy = 0, tailAbsGrad = 0;
  int64_t tailXy = 0;
  int64_t absGradient = 0;
  bool exact = false;

  GradientSums() : xx(vdupq_n_u32(0)), yy(xx), xy(xx), absGrad(xx) {}

  void add(int16x4_t ix, int16x4_t iy) {
    xx = vqaddq_u32(xx, vreinterpretq_u32_s32(vmull_s16(ix, ix)));
    yy = vqaddq_u32(yy, vreinterpretq_u32_s32(vmull_s16(iy, iy)));
    xy = vaddq_u32(xy, vreinterpretq_u32_s32(vmull_s16(ix, iy)));
    absGrad = vpadalq_u16(absGrad, vreinterpretq_u16_s16(vcombine_s16(vabs_s16(ix), vabs_s16(iy))));
  }
  void add(int16x8_t ix, int16x8_t iy) {
    add(vget_low_s16(ix), vget_low_s16(iy));
    add(vget_high_s16(ix), vget_high_s16(iy));
  }
  void add(int ix, int iy) {
    tailXx += uint64_t(ix * ix);
    tailYy += uint64_t(iy * iy);
    tailXy += ix * iy;
    tailAbsGrad += uint64_t(std::abs(ix) + std::abs(iy));
  }
  // The three sums as floats when all are exact; exact tells whether they are.
  void finish(bool allowed, float& A11, float& A12, float& A22) {
    A11 = A12 = A22 = 0;
    if (!allowed) return;
    const uint64_t sxx = laneSum(xx) + tailXx, syy = laneSum(yy) + tailYy;
    absGradient = int64_t(laneSum(absGrad) + tailAbsGrad);
    exact = sxx < kExactLimit && syy < kExactLimit;
    if (!exact) return;
    A11 = float(int32_t(sxx));
    A22 = float(int32_t(syy));
    A12 = float(int32_t(signedLaneSum(xy) + tailXy));
  }
  bool needsOrder() const { return !exact; }
};

// One window row of the first image: values, derivatives and their gradient terms.
inline void extractRow(const uchar* src, const int16_t* dsrc, int cn, size_t istep, size_t dstep, int n,
                       const Weights& w, int16x4_t wv, int16_t* Iptr, int16_t* dIptr, GradientSums& g) {
  const int cn2 = cn * 2;
  int x = 0;
  for (; x + 8 <= n; x += 8) {
    const int16_t* d = dsrc + 2 * x;
    const int16x8x2_t g00 = vld2q_s16(d), g01 = vld2q_s16(d + cn2), g10 = vld2q_s16(d + dstep),
                      g11 = vld2q_s16(d + dstep + cn2);
    int16x8x2_t r;
    r.val[0] = interpDeriv8(g00.val[0], g01.val[0], g10.val[0], g11.val[0], wv);
    r.val[1] = interpDeriv8(g00.val[1], g01.val[1], g10.val[1], g11.val[1], wv);
    vst1q_s16(Iptr + x, interp8(src + x, cn, istep, wv));
    vst2q_s16(dIptr + 2 * x, r);
    g.add(r.val[0], r.val[1]);
  }
  for (; x + 4 <= n; x += 4) {
    const int16_t* d = dsrc + 2 * x;
    const int16x4x2_t g00 = vld2_s16(d), g01 = vld2_s16(d + cn2), g10 = vld2_s16(d + dstep),
                      g11 = vld2_s16(d + dstep + cn2);
    int16x4x2_t r;
    r.val[0] = vrshrn_n_s32(weighted(g00.val[0], g01.val[0], g10.val[0], g11.val[0], wv), kWBits);
    r.val[1] = vrshrn_n_s32(weighted(g00.val[1], g01.val[1], g10.val[1], g11.val[1], wv), kWBits);
    vst1_s16(Iptr + x, interp4(src + x, cn, istep, wv));
    vst2_s16(dIptr + 2 * x, r);
    g.add(r.val[0], r.val[1]);
  }
  for (; x < n; ++x) {
    const int16_t* d = dsrc + 2 * x;
    const int ixval =
        (w.w00 * d[0] + w.w01 * d[cn2] + w.w10 * d[dstep] + w.w11 * d[dstep + cn2] + (1 << (kWBits - 1))) >>
        kWBits;
    const int iyval = (w.w00 * d[1] + w.w01 * d[cn2 + 1] + w.w10 * d[dstep + 1] + w.w11 * d[dstep + cn2 + 1] +
                       (1 << (kWBits - 1))) >>
                      kWBits;
    Iptr[x] = int16_t(interpolate(src + x, cn, istep, w));
    dIptr[2 * x] = int16_t(ixval);
    dIptr[2 * x + 1] = int16_t(iyval);
    g.add(ixval, iyval);
  }
}

// Windows of rows of four elements, two rows at a time; an odd last row on its own.
inline void extractWindow4(const uchar* src, const int16_t* dsrc, int cn, size_t istep, size_t dstep,
                           int rows, const Weights& w, int16x4_t wv, int16_t* IWin, int16_t* dIWin,
                           GradientSums& g) {
  const int cn2 = cn * 2;
  int y = 0;
  for (; y + 2 <= rows; y += 2, src += 2 * istep, dsrc += 2 * dstep) {
    const int16x8x2_t g00 = loadDerivRows4(dsrc, dstep), g01 = loadDerivRows4(dsrc + cn2, dstep),
                      g10 = loadDerivRows4(dsrc + dstep, dstep),
                      g11 = loadDerivRows4(dsrc + dstep + cn2, dstep);
    int16x8x2_t r;
    r.val[0] = interpDeriv8(g00.val[0], g01.val[0], g10.val[0], g11.val[0], wv);
    r.val[1] = interpDeriv8(g00.val[1], g01.val[1], g10.val[1], g11.val[1], wv);
    vst1q_s16(IWin + 4 * y, interpRows4(src, cn, istep, wv));
    vst2q_s16(dIWin + 8 * y, r);
    g.add(r.val[0], r.val[1]);
  }
  if (y < rows) extractRow(src, dsrc, cn, istep, dstep, 4, w, wv, IWin + 4 * y, dIWin + 8 * y, g);
}

// The gradient sums in window order, for windows whose integer sums are not exact floats; the
// products of four elements at a time made in lanes.
inline void orderedGradientSums(const int16_t* dIWin, int64_t count, float& A11, float& A12, float& A22) {
  A11 = A12 = A22 = 0;
  int64_t k = 0;
  for (; k + 4 <= count; k += 4) {
    const int16x4x2_t g = vld2_s16(dIWin + 2 * k);
    const float32x4_t xx = vcvtq_f32_s32(vmull_s16(g.val[0], g.val[0]));
    const float32x4_t xy = vcvtq_f32_s32(vmull_s16(g.val[0], g.val[1]));
    const float32x4_t yy = vcvtq_f32_s32(vmull_s16(g.val[1], g.val[1]));
    addInOrder(A11, xx);
    addInOrder(A12, xy);
    addInOrder(A22, yy);
  }
  for (; k < count; ++k) {
    const int ix = dIWin[2 * k], iy = dIWin[2 * k + 1];
    A11 += float(ix * ix);
    A12 += float(ix * iy);
    A22 += float(iy * iy);
  }
}

// b1, b2 of one iteration as exact integer sums; false when the bound max|diff| * sum(|Ix| + |Iy|)
// does not show them exact as floats.
inline bool exactIteration(const uchar* J, int cn, size_t jstep, const int16_t* IWin, const int16_t* dIWin,
                           int n, int rows, const Weights& w, int16x4_t wv, int64_t absGradient, float& b1,
                           float& b2) {
  uint32x4_t s1 = vdupq_n_u32(0), s2 = s1;
  int16x8_t maxd = vdupq_n_s16(0);
  int64_t t1 = 0, t2 = 0;
  int maxs = 0;
  for (int y = 0; y < rows; ++y, J += jstep, IWin += n, dIWin += 2 * n) {
    int x = 0;
    for (; x + 8 <= n; x += 8) {
      const int16x8_t d = vsubq_s16(interp8(J + x, cn, jstep, wv), vld1q_s16(IWin + x));
      const int16x8x2_t g = vld2q_s16(dIWin + 2 * x);
      s1 = vaddq_u32(s1, vreinterpretq_u32_s32(vmull_s16(vget_low_s16(d), vget_low_s16(g.val[0]))));
      s1 = vaddq_u32(s1, vreinterpretq_u32_s32(vmull_s16(vget_high_s16(d), vget_high_s16(g.val[0]))));
      s2 = vaddq_u32(s2, vreinterpretq_u32_s32(vmull_s16(vget_low_s16(d), vget_low_s16(g.val[1]))));
      s2 = vaddq_u32(s2, vreinterpretq_u32_s32(vmull_s16(vget_high_s16(d), vget_high_s16(g.val[1]))));
      maxd = vmaxq_s16(maxd, vabsq_s16(d));
    }
    for (; x + 4 <= n; x += 4) {
      const int16x4_t d = vsub_s16(interp4(J + x, cn, jstep, wv), vld1_s16(IWin + x));
      const int16x4x2_t g = vld2_s16(dIWin + 2 * x);
      s1 = vaddq_u32(s1, vreinterpretq_u32_s32(vmull_s16(d, g.val[0])));
      s2 = vaddq_u32(s2, vreinterpretq_u32_s32(vmull_s16(d, g.val[1])));
      maxd = vmaxq_s16(maxd, vcombine_s16(vabs_s16(d), vdup_n_s16(0)));
    }
    for (; x < n; ++x) {
      const int diff = interpolate(J + x, cn, jstep, w) - IWin[x];
      t1 += diff * dIWin[2 * x];
      t2 += diff * dIWin[2 * x + 1];
      maxs = std::max(maxs, std::abs(diff));
    }
  }
  const int16x4_t m4 = vmax_s16(vget_low_s16(maxd), vget_high_s16(maxd));
  const int16x4_t m2 = vpmax_s16(m4, m4);
  const int maxAbs = std::max(maxs, int(vget_lane_s16(vpmax_s16(m2, m2), 0)));
  if (uint64_t(maxAbs) * uint64_t(absGradient) >= kExactLimit) return false;
  b1 = float(int32_t(signedLaneSum(s1) + t1));
  b2 = float(int32_t(signedLaneSum(s2) + t2));
  return true;
}

// exactIteration for rows of four elements, two rows at a time.
inline bool exactIteration4(const uchar* J, int cn, size_t jstep, const int16_t* IWin, const int16_t* dIWin,
                            int rows, int16x4_t wv, int64_t absGradient, float& b1, float& b2) {
  uint32x4_t s1 = vdupq_n_u32(0), s2 = s1;
  int16x8_t maxd = vdupq_n_s16(0);
  int y = 0;
  for (; y + 2 <= rows; y += 2, J += 2 * jstep) {
    const int16x8_t d = vsubq_s16(interpRows4(J, cn, jstep, wv), vld1q_s16(IWin + 4 * y));
    const int16x8x2_t g = vld2q_s16(dIWin + 8 * y);
    s1 = vaddq_u32(s1, vreinterpretq_u32_s32(vmull_s16(vget_low_s16(d), vget_low_s16(g.val[0]))));
    s1 = vaddq_u32(s1, vreinterpretq_u32_s32(vmull_s16(vget_high_s16(d), vget_high_s16(g.val[0]))));
    s2 = vaddq_u32(s2, vreinterpretq_u32_s32(vmull_s16(vget_low_s16(d), vget_low_s16(g.val[1]))));
    s2 = vaddq_u32(s2, vreinterpretq_u32_s32(vmull_s16(vget_high_s16(d), vget_high_s16(g.val[1]))));
    maxd = vmaxq_s16(maxd, vabsq_s16(d));
  }
  if (y < rows) {
    const int16x4_t d = vsub_s16(interp4(J, cn, jstep, wv), vld1_s16(IWin + 4 * y));
    const int16x4x2_t g = vld2_s16(dIWin + 8 * y);
    s1 = vaddq_u32(s1, vreinterpretq_u32_s32(vmull_s16(d, g.val[0])));
    s2 = vaddq_u32(s2, vreinterpretq_u32_s32(vmull_s16(d, g.val[1])));
    maxd = vmaxq_s16(maxd, vcombine_s16(vabs_s16(d), vdup_n_s16(0)));
  }
  const int16x4_t m4 = vmax_s16(vget_low_s16(maxd), vget_high_s16(maxd));
  const int16x4_t m2 = vpmax_s16(m4, m4);
  const int maxAbs = vget_lane_s16(vpmax_s16(m2, m2), 0);
  if (uint64_t(maxAbs) * uint64_t(absGradient) >= kExactLimit) return false;
  b1 = float(int32_t(signedLaneSum(s1)));
  b2 = float(int32_t(signedLaneSum(s2)));
  return true;
}

// The sum of |diff| as an exact integer; false when it reaches 2^24.
inline bool exactError(const uchar* J, int cn, size_t jstep, const int16_t* IWin, int n, int rows,
                       const Weights& w, int16x4_t wv, float& e) {
  uint32x4_t acc = vdupq_n_u32(0);
  uint64_t tail = 0;
  for (int y = 0; y < rows; ++y, J += jstep, IWin += n) {
    int x = 0;
    for (; x + 8 <= n; x += 8)
      acc = vpadalq_u16(acc, vreinterpretq_u16_s16(
                                 vabsq_s16(vsubq_s16(interp8(J + x, cn, jstep, wv), vld1q_s16(IWin + x)))));
    for (; x < n; ++x) tail += uint64_t(std::abs(interpolate(J + x, cn, jstep, w) - IWin[x]));
  }
  const uint64_t total = laneSum(acc) + tail;
  if (total >= kExactLimit) return false;
  e = float(int32_t(total));
  return true;
}

}  // namespace

LKTrackerInvoker::LKTrackerInvoker(const Mat& prevImg_, const Mat& prevDeriv_, const Mat& nextImg_,
                                   const Point2f* prevPts_, Point2f* nextPts_, uchar* status_, float* err_,
                                   Size winSize_, TermCriteria criteria_, int level_, int maxLevel_,
                                   int flags_, float minEigThreshold_)
    : prevImg(&prevImg_),
      nextImg(&nextImg_),
      prevDeriv(&prevDeriv_),
      prevPts(prevPts_),
      nextPts(nextPts_),
      status(status_),
      err(err_),
      winSize(winSize_),
      criteria(criteria_),
      level(level_),
      maxLevel(maxLevel_),
      flags(flags_),
      minEigThreshold(minEigThreshold_) {}

void LKTrackerInvoker::operator()(const Range& range) const {
  const Point2f halfWin((winSize.width - 1) * 0.5f, (winSize.height - 1) * 0.5f);
  const Mat& I = *prevImg;
  const Mat& J = *nextImg;
  const Mat& derivI = *prevDeriv;
  const int cn = I.channels(), cn2 = cn * 2;
  const int n = winSize.width * cn;
  const int64_t area = int64_t(winSize.width) * winSize.height;
  const size_t istep = I.step, jstep = J.step, dstep = derivI.step / sizeof(int16_t);

  // The first image's window and its derivatives, rows packed.
  AlignedScratch<int16_t, 2056, uint64_t> buf(area * cn * 3);
  int16_t* IWin = buf.data();
  int16_t* dIWin = IWin + area * cn;

  const float scale = float(std::ldexp(1.0, -level));
  const double eigDivisor = double(2 * area);
  const double errScale = 32.0 * double(area * cn);
  // Lane counts stay far from overflow below this many window elements.
  const bool exactSums = area * cn <= 65536;
  // Wide rows sum mostly in lanes already, and their iteration sums are seldom exact: they take the
  // ordered path at once.
  const bool exactIterations = exactSums && n < 16;

  for (int ptidx = range.start; ptidx < range.end; ++ptidx) {
    Point2f prevPt(prevPts[ptidx].x * scale, prevPts[ptidx].y * scale);
    Point2f nextPt;
    if (level == maxLevel) {
      if (flags & OPTFLOW_USE_INITIAL_FLOW)
        nextPt = Point2f(nextPts[ptidx].x * scale, nextPts[ptidx].y * scale);
      else
        nextPt = prevPt;
    } else {
      nextPt = Point2f(nextPts[ptidx].x * 2.f, nextPts[ptidx].y * 2.f);
    }
    nextPts[ptidx] = nextPt;

    // A point without a defined floor is lost at once.
    if (!usable(prevPt.x) || !usable(prevPt.y) || !usable(nextPt.x) || !usable(nextPt.y)) {
      status[ptidx] = 0;
      if (err) err[ptidx] = 0;
      continue;
    }

    prevPt.x -= halfWin.x;
    prevPt.y -= halfWin.y;
    const int ix = saturateFloor(prevPt.x), iy = saturateFloor(prevPt.y);
    if (windowOff(ix, iy, winSize, derivI)) {
      if (level == 0) {
        status[ptidx] = 0;
        if (err) err[ptidx] = 0;
      }
      continue;
    }

    const Weights w = bilinearWeights(prevPt.x - float(ix), prevPt.y - float(iy));
    const int16x4_t wv = weightLanes(w);
    GradientSums g;
    if (n == 4)
      extractWindow4(I.ptr(iy) + ptrdiff_t(ix) * cn, derivI.ptr<int16_t>(iy) + ptrdiff_t(ix) * cn2, cn, istep,
                     dstep, winSize.height, w, wv, IWin, dIWin, g);
    else
      for (int y = 0; y < winSize.height; ++y)
        extractRow(I.ptr(iy + y) + ptrdiff_t(ix) * cn, derivI.ptr<int16_t>(iy + y) + ptrdiff_t(ix) * cn2, cn,
                   istep, dstep, n, w, wv, IWin + ptrdiff_t(y) * n, dIWin + ptrdiff_t(y) * n * 2, g);
    float A11, A12, A22;
    g.finish(exactSums, A11, A12, A22);
    if (!exactSums || g.needsOrder()) orderedGradientSums(dIWin, area * cn, A11, A12, A22);
    A11 *= kFltScale;
    A12 *= kFltScale;
    A22 *= kFltScale;

    float D = A11 * A22 - A12 * A12;
    const float radicand = (A11 - A22) * (A11 - A22) + 4.f * A12 * A12;
    const float minEig = float((double(A22 + A11) - std::sqrt(double(radicand))) / eigDivisor);
    if (err && (flags & OPTFLOW_LK_GET_MIN_EIGENVALS)) err[ptidx] = minEig;
    if (minEig < minEigThreshold || D < FLT_EPSILON) {
      if (level == 0) status[ptidx] = 0;
      continue;
    }
    D = 1.f / D;

    nextPt.x -= halfWin.x;
    nextPt.y -= halfWin.y;
    Point2f prevDelta;
    for (int j = 0; j < criteria.maxCount; ++j) {
      const int jx = saturateFloor(nextPt.x), jy = saturateFloor(nextPt.y);
      if (windowOff(jx, jy, winSize, J)) {
        if (level == 0) status[ptidx] = 0;
        break;
      }
      const Weights v = bilinearWeights(nextPt.x - float(jx), nextPt.y - float(jy));
      const int16x4_t vv = weightLanes(v);
      float b1 = 0, b2 = 0;
      const uchar* J0 = J.ptr(jy) + ptrdiff_t(jx) * cn;
      const bool exact =
          exactIterations &&
          (n == 4
               ? exactIteration4(J0, cn, jstep, IWin, dIWin, winSize.height, vv, g.absGradient, b1, b2)
               : exactIteration(J0, cn, jstep, IWin, dIWin, n, winSize.height, v, vv, g.absGradient, b1, b2));
      if (!exact)
        for (int y = 0; y < winSize.height; ++y)
          iterationRow(J0 + y * jstep, cn, jstep, IWin + ptrdiff_t(y) * n, dIWin + ptrdiff_t(y) * n * 2, n, v,
                       vv, b1, b2);
      b1 *= kFltScale;
      b2 *= kFltScale;

      const Point2f delta((A12 * b2 - A22 * b1) * D, (A12 * b1 - A11 * b2) * D);
      nextPt.x += delta.x;
      nextPt.y += delta.y;
      nextPts[ptidx] = Point2f(nextPt.x + halfWin.x, nextPt.y + halfWin.y);

      if (double(delta.x) * delta.x + double(delta.y) * delta.y <= criteria.epsilon) break;
      if (j > 0 && std::fabs(delta.x + prevDelta.x) < 0.01 && std::fabs(delta.y + prevDelta.y) < 0.01) {
        nextPts[ptidx].x -= delta.x * 0.5f;
        nextPts[ptidx].y -= delta.y * 0.5f;
        break;
      }
      prevDelta = delta;
    }

    if (status[ptidx] && err && level == 0 && !(flags & OPTFLOW_LK_GET_MIN_EIGENVALS)) {
      const Point2f nextPoint(nextPts[ptidx].x - halfWin.x, nextPts[ptidx].y - halfWin.y);
      const int jx = saturateFloor(nextPoint.x), jy = saturateFloor(nextPoint.y);
      if (windowOff(jx, jy, winSize, J)) {
        status[ptidx] = 0;
        continue;
      }
      const Weights v = bilinearWeights(nextPoint.x - float(jx), nextPoint.y - float(jy));
      const int16x4_t vv = weightLanes(v);
      float errval = 0.f;
      const uchar* J0 = J.ptr(jy) + ptrdiff_t(jx) * cn;
      if (!exactSums || !exactError(J0, cn, jstep, IWin, n, winSize.height, v, vv, errval))
        for (int y = 0; y < winSize.height; ++y)
          errorRow(J0 + y * jstep, cn, jstep, IWin + ptrdiff_t(y) * n, n, v, vv, errval);
      err[ptidx] = errval / float(errScale);
    }
  }
}

}  // namespace detail
}  // namespace qor
