// One pyramid level of Lucas-Kanade flow for a range of points: bilinear windows in 14-bit fixed
// point, the gradient matrix summed in float in window order, then Newton steps on the second
// image. Rows of 16 elements or more sum their iteration and error terms 16 at a time in four
// float lanes (groups of four elements (0 + 1) + (2 + 3), lanes folded (0 + 1) + (2 + 3) at the
// row end); the rest of a row and narrower rows add element by element.
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "platform/neon.h"
#include "quv/base/saturate.hpp"
#include "quv/video/lkpyramid.hpp"
#include "scratch.hpp"

namespace qor {
namespace detail {

namespace {

const float kFltScale = 1.f / (1 << 20);
const int kWBits = 14;

struct Weights {
  int w00, w01, w10, w11;
};

// a, b in [0, 1): the four bilinear weights in units of 2^-14, summing to 2^14 exactly.
inline Weights bilinearWeights(float a, float b) {
  Weights w;
  w.w00 = roundHalfAway((1.f - a) * (1.f - b) * float(1 << kWBits));
  w.w01 = roundHalfAway(a * (1.f - b) * float(1 << kWBits));
  w.w10 = roundHalfAway((1.f - a) * b * float(1 << kWBits));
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
  return vaddq_f32(vaddq_f32(vcvtq_f32_s32(g0), vcvtq_f32_s32(g1)), vaddq_f32(vcvtq_f32_s32(g2), vcvtq_f32_s32(g3)));
}

inline float foldLanes(float32x4_t v) {
  const float32x2_t p = vpadd_f32(vget_low_f32(v), vget_high_f32(v));
  return vget_lane_f32(p, 0) + vget_lane_f32(p, 1);
}

// b1, b2 over one window row: 16 elements at a time in lanes, then one by one.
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
  for (; x < n; ++x) e += float(std::abs(interpolate(J + x, cn, step, w) - I[x]));
}

inline int16x4_t weightLanes(const Weights& w) {
  const int16_t v[4] = {int16_t(w.w00), int16_t(w.w01), int16_t(w.w10), int16_t(w.w11)};
  return vld1_s16(v);
}

}  // namespace

LKTrackerInvoker::LKTrackerInvoker(const Mat& prevImg_, const Mat& prevDeriv_, const Mat& nextImg_,
                                   const Point2f* prevPts_, Point2f* nextPts_, uchar* status_, float* err_,
                                   Size winSize_, TermCriteria criteria_, int level_, int maxLevel_, int flags_,
                                   float minEigThreshold_)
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
  video::Scratch<int16_t, 2056> buf(area * cn * 3);
  int16_t* IWin = buf.data();
  int16_t* dIWin = IWin + area * cn;

  const float scale = float(std::ldexp(1.0, -level));
  const double eigDivisor = double(2 * area);
  const double errScale = 32.0 * double(area * cn);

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
    float A11 = 0, A12 = 0, A22 = 0;
    for (int y = 0; y < winSize.height; ++y) {
      const uchar* src = I.ptr(iy + y) + ptrdiff_t(ix) * cn;
      const int16_t* dsrc = derivI.ptr<int16_t>(iy + y) + ptrdiff_t(ix) * cn2;
      int16_t* Iptr = IWin + ptrdiff_t(y) * n;
      int16_t* dIptr = dIWin + ptrdiff_t(y) * n * 2;
      for (int x = 0; x < n; ++x, dsrc += 2) {
        const int ival = interpolate(src + x, cn, istep, w);
        const int ixval = (w.w00 * dsrc[0] + w.w01 * dsrc[cn2] + w.w10 * dsrc[dstep] + w.w11 * dsrc[dstep + cn2] +
                           (1 << (kWBits - 1))) >>
                          kWBits;
        const int iyval = (w.w00 * dsrc[1] + w.w01 * dsrc[cn2 + 1] + w.w10 * dsrc[dstep + 1] +
                           w.w11 * dsrc[dstep + cn2 + 1] + (1 << (kWBits - 1))) >>
                          kWBits;
        Iptr[x] = int16_t(ival);
        dIptr[2 * x] = int16_t(ixval);
        dIptr[2 * x + 1] = int16_t(iyval);
        A11 += float(ixval * ixval);
        A12 += float(ixval * iyval);
        A22 += float(iyval * iyval);
      }
    }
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
      for (int y = 0; y < winSize.height; ++y)
        iterationRow(J.ptr(jy + y) + ptrdiff_t(jx) * cn, cn, jstep, IWin + ptrdiff_t(y) * n,
                     dIWin + ptrdiff_t(y) * n * 2, n, v, vv, b1, b2);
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
      for (int y = 0; y < winSize.height; ++y)
        errorRow(J.ptr(jy + y) + ptrdiff_t(jx) * cn, cn, jstep, IWin + ptrdiff_t(y) * n, n, v, vv, errval);
      err[ptidx] = errval / float(errScale);
    }
  }
}

}  // namespace detail
}  // namespace qor
