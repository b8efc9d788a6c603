// Affine and perspective warps: destination rows in stripes, source positions built incrementally
// four pixels at a time in NEON lanes (as ARMv7 computes them, in every build), sampled pixel by pixel.
#include "quv/imgproc/imgwarp.hpp"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "platform/neon_exact.h"
#include "quv/base/parallel.hpp"
#include "quv/core/lapack.hpp"
#include "quv/core/transform.hpp"
#include "quv/imgproc/border.hpp"

namespace qor {

namespace {

const int kWeightBits = 11, kWeightOne = 1 << kWeightBits;

// What the samplers read: the source, its extent and the border rule.
struct Source {
  const uchar* data;
  size_t step;
  int cols, rows;
  int borderType;
  uchar borderByte;
};

// The first border component truncated to unsigned (negative and NaN give 0, saturated above),
// stored as its low 8 bits.
uchar borderByteOf(double v) {
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return 0xFF;
  return uchar(uint32_t(v));
}

template <bool Raise>
inline uchar raised(uchar v) {
  return Raise && v == 0 ? 1 : v;
}

// Below 2^31 in magnitude the truncation is in range and x - trunc(x) is exact, so these equal
// roundHalfAway(x) and floor(x) (the rounded value less 1 when it exceeds x) without going through
// double; beyond, they saturate, and NaN gives 0.
inline int saturated(float x) { return x != x ? 0 : x > 0 ? INT_MAX : INT_MIN; }
inline int roundSat(float x) {
  if (!(std::fabs(x) < 2147483648.0f)) return saturated(x);
  const int t = int(x);
  const float f = x - float(t);
  return t + (f >= 0.5f) - (f <= -0.5f);
}
inline int floorSat(float x) {
  if (!(std::fabs(x) < 2147483648.0f)) return saturated(x);
  const int t = int(x);
  return t - (float(t) > x);
}

// The border rule at an integer position outside the source.
template <bool Raise>
inline void putBorder(Source s, int x, int y, uchar* d) {
  if (s.borderType == BORDER_CONSTANT) {
    *d = s.borderByte;
  } else if (s.borderType != BORDER_TRANSPARENT) {
    if (unsigned(x) >= unsigned(s.cols)) x = borderInterpolate(x, s.cols, s.borderType);
    if (unsigned(y) >= unsigned(s.rows)) y = borderInterpolate(y, s.rows, s.borderType);
    *d = raised<Raise>(s.data[s.step * y + x]);
  }
}

template <bool Raise>
inline void putNearest(Source s, int x, int y, uchar* d) {
  if (unsigned(x) < unsigned(s.cols) && unsigned(y) < unsigned(s.rows))
    *d = raised<Raise>(s.data[s.step * y + x]);
  else
    putBorder<Raise>(s, x, y, d);
}

// Bilinear sample at (X, Y) with floor (sx, sy): weights of 11 bits, neighbours clamped.
template <bool Raise>
inline void putLinear(Source s, int sx, int sy, float X, float Y, uchar* d) {
  if (unsigned(sx) >= unsigned(s.cols) || unsigned(sy) >= unsigned(s.rows)) {
    putBorder<Raise>(s, sx, sy, d);
    return;
  }
  const float xmax = float(s.cols - 1), ymax = float(s.rows - 1);
  // A NaN coordinate (floor 0) stays NaN here and rounds to weight 0.
  const int a = roundSat(((X > xmax ? xmax : X) - float(sx)) * float(kWeightOne));
  const int b = roundSat(((Y > ymax ? ymax : Y) - float(sy)) * float(kWeightOne));
  const int x1 = sx + 1 < s.cols ? sx + 1 : s.cols - 1, y1 = sy + 1 < s.rows ? sy + 1 : s.rows - 1;
  const uchar* r0 = s.data + s.step * sy;
  const uchar* r1 = s.data + s.step * y1;
  const int t0 = ((kWeightOne - a) * r0[sx] + a * r0[x1]) >> kWeightBits;
  const int t1 = ((kWeightOne - a) * r1[sx] + a * r1[x1]) >> kWeightBits;
  *d = raised<Raise>(uchar(((kWeightOne - b) * t0 + b * t1) >> kWeightBits));
}

// Lane constants of one stripe.
struct Lanes {
  uint32x4_t cols, rows, colsLess1, rowsLess1, step;
  explicit Lanes(const Source& s)
      : cols(vdupq_n_u32(uint32_t(s.cols))),
        rows(vdupq_n_u32(uint32_t(s.rows))),
        colsLess1(vdupq_n_u32(uint32_t(s.cols - 1))),
        rowsLess1(vdupq_n_u32(uint32_t(s.rows - 1))),
        step(vdupq_n_u32(uint32_t(s.step))) {}
};

inline bool allSet(uint32x4_t m) {
  const uint32x2_t h = vand_u32(vget_low_u32(m), vget_high_u32(m));
  return vget_lane_u32(vpmin_u32(h, h), 0) == ~uint32_t(0);
}

inline void store4(uchar* d, uint8x8_t v) {
  const uint32_t w = vget_lane_u32(vreinterpret_u32_u8(v), 0);
  std::memcpy(d, &w, sizeof w);
}

// floor of the lanes as the truncation less 1 where it exceeds the lane: where trunc - X is positive
// and finite (bits 1 to 0x7F7FFFFF). Saturated; NaN lanes give 0.
inline int32x4_t floorq(float32x4_t X) {
  const int32x4_t t = neon_exact::cvtq_s32_f32(X);
  const uint32x4_t above = vreinterpretq_u32_f32(neon_exact::subq(vcvtq_f32_s32(t), X));
  const uint32x4_t over = vcltq_u32(vsubq_u32(above, vdupq_n_u32(1)), vdupq_n_u32(0x7F7FFFFFu));
  return vqaddq_s32(t, vreinterpretq_s32_u32(over));
}

// Four nearest samples: truncated positions; all inside, the pixels are gathered into lanes.
template <bool Raise>
inline void nearest4(Source s, Lanes L, float32x4_t X, float32x4_t Y, uchar* d) {
  const uint32x4_t ix = vreinterpretq_u32_s32(neon_exact::cvtq_s32_f32(X));
  const uint32x4_t iy = vreinterpretq_u32_s32(neon_exact::cvtq_s32_f32(Y));
  if (allSet(vandq_u32(vcltq_u32(ix, L.cols), vcltq_u32(iy, L.rows)))) {
    const uint32x4_t o = vaddq_u32(ix, neon_exact::mulq_u32(iy, L.step));
    uint8x8_t v = vdup_n_u8(0);
    v = vld1_lane_u8(s.data + vgetq_lane_u32(o, 0), v, 0);
    v = vld1_lane_u8(s.data + vgetq_lane_u32(o, 1), v, 1);
    v = vld1_lane_u8(s.data + vgetq_lane_u32(o, 2), v, 2);
    v = vld1_lane_u8(s.data + vgetq_lane_u32(o, 3), v, 3);
    if (Raise) v = vmax_u8(v, vdup_n_u8(1));
    store4(d, v);
    return;
  }
  int32_t xs[4], ys[4];
  vst1q_s32(xs, vreinterpretq_s32_u32(ix));
  vst1q_s32(ys, vreinterpretq_s32_u32(iy));
  for (int k = 0; k < 4; ++k) putNearest<Raise>(s, xs[k], ys[k], d + k);
}

// The byte pairs at p and q as the 16-bit lanes of one 32-bit word (first byte low).
inline uint32_t pairsAt(const uchar* p, const uchar* q) {
  uint16_t a, b;
  std::memcpy(&a, p, sizeof a);
  std::memcpy(&b, q, sizeof b);
  return uint32_t(a) | (uint32_t(b) << 16);
}

inline uint16x4_t lanesOf(uint32_t lo, uint32_t hi) {
  return vreinterpret_u16_u32(vset_lane_u32(hi, vdup_n_u32(lo), 1));
}

// Four bilinear samples. When every lane is non-negative and truncates left of the last column and
// above the last row, the truncation is the floor, min(X, cols - 1) is X, and the 2 x 2
// neighbourhoods are gathered as byte pairs and weighted in lanes. (A NaN lane of positive sign
// truncates to 0 and takes weight 0, which is the rule.) Other groups go pixel by pixel.
template <bool Raise>
inline void linear4(Source s, Lanes L, float32x4_t X, float32x4_t Y, uchar* d) {
  const int32x4_t tx = neon_exact::cvtq_s32_f32(X), ty = neon_exact::cvtq_s32_f32(Y);
  const uint32x4_t ux = vreinterpretq_u32_s32(tx), uy = vreinterpretq_u32_s32(ty);
  const int32x4_t signs = vreinterpretq_s32_u32(vorrq_u32(vreinterpretq_u32_f32(X), vreinterpretq_u32_f32(Y)));
  const uint32x4_t interior =
      vandq_u32(vandq_u32(vcltq_u32(ux, L.colsLess1), vcltq_u32(uy, L.rowsLess1)), vcgeq_s32(signs, vdupq_n_s32(0)));
  if (allSet(interior)) {
    // round(frac * 2048) = (trunc(frac * 4096) + 1) >> 1 for frac in [0, 1).
    const uint16x4_t a = vqrshrun_n_s32(neon_exact::cvtq_n_s32_f32<kWeightBits + 1>(neon_exact::subq(X, vcvtq_f32_s32(tx))), 1);
    const uint16x4_t b = vqrshrun_n_s32(neon_exact::cvtq_n_s32_f32<kWeightBits + 1>(neon_exact::subq(Y, vcvtq_f32_s32(ty))), 1);
    const uint32x4_t o = vaddq_u32(ux, neon_exact::mulq_u32(uy, L.step));
    const uchar* p0 = s.data + vgetq_lane_u32(o, 0);
    const uchar* p1 = s.data + vgetq_lane_u32(o, 1);
    const uchar* p2 = s.data + vgetq_lane_u32(o, 2);
    const uchar* p3 = s.data + vgetq_lane_u32(o, 3);
    const uint16x4_t top = lanesOf(pairsAt(p0, p1), pairsAt(p2, p3));
    const uint16x4_t bottom = lanesOf(pairsAt(p0 + s.step, p1 + s.step), pairsAt(p2 + s.step, p3 + s.step));
    const uint16x4_t one = vdup_n_u16(kWeightOne), low = vdup_n_u16(0xFF);
    const uint16x4_t ia = vsub_u16(one, a), ib = vsub_u16(one, b);
    const uint16x4_t t0 =
        vshrn_n_u32(vmlal_u16(vmull_u16(vand_u16(top, low), ia), vshr_n_u16(top, 8), a), kWeightBits);
    const uint16x4_t t1 =
        vshrn_n_u32(vmlal_u16(vmull_u16(vand_u16(bottom, low), ia), vshr_n_u16(bottom, 8), a), kWeightBits);
    const uint16x4_t r = vshrn_n_u32(vmlal_u16(vmull_u16(t0, ib), t1, b), kWeightBits);
    uint8x8_t v = vmovn_u16(vcombine_u16(r, r));
    if (Raise) v = vmax_u8(v, vdup_n_u8(1));
    store4(d, v);
    return;
  }
  int32_t xs[4], ys[4];
  float fx[4], fy[4];
  vst1q_s32(xs, floorq(X));
  vst1q_s32(ys, floorq(Y));
  vst1q_f32(fx, X);
  vst1q_f32(fy, Y);
  for (int k = 0; k < 4; ++k) putLinear<Raise>(s, xs[k], ys[k], fx[k], fy[k], d + k);
}

// Lanes {v, v + a, v + (a + a), v + 3a}: the first lane is v itself.
inline float32x4_t groupStart(float v, float32x4_t offsets) {
  return vsetq_lane_f32(v, neon_exact::addq(vdupq_n_f32(v), offsets), 0);
}

inline float32x4_t laneOffsets(float a) {
  const float o[4] = {0.f, a, a + a, 3.f * a};
  return vld1q_f32(o);
}

// Destination rows [rows.start, rows.end): the affine warp (P false, matrix a0..a5) or the
// perspective warp (P true, p0..p8), with nearest (Linear false) or bilinear sampling.
template <bool P, bool Linear>
void warpStripe(Source s, Mat& dst, const float* matrix, const Range& rows) {
  // Locals, so that the destination stores cannot be taken to change them.
  float m[9];
  std::memcpy(m, matrix, (P ? 9 : 6) * sizeof(float));
  const int cols = dst.cols, groups = cols > 4 ? (cols - 5) / 4 + 1 : 0, xt = 4 * groups;
  const Lanes L(s);
  const float32x4_t offX = laneOffsets(m[0]), offY = laneOffsets(m[3]), offW = laneOffsets(P ? m[6] : 0.f);
  const float32x4_t stepX = vdupq_n_f32(4.f * m[0]), stepY = vdupq_n_f32(4.f * m[3]);
  const float32x4_t stepW = vdupq_n_f32(P ? 4.f * m[6] : 0.f);
  const float y0 = float(rows.start);
  float X0 = m[2] + y0 * m[1], Y0 = m[5] + y0 * m[4], W0 = P ? m[8] + y0 * m[7] : 1.f;
  for (int y = rows.start; y < rows.end; ++y) {
    uchar* d = dst.ptr(y);
    float32x4_t X = groupStart(X0, offX), Y = groupStart(Y0, offY), W;
    if (P) W = groupStart(W0, offW);
    for (int g = 0; g < groups; ++g, d += 4) {
      float32x4_t x = X, yv = Y;
      if (P) {
        // Lanes whose W is zero take position (0, 0).
        const float32x4_t r = neon_exact::recpeq(W);
        const uint32x4_t zero = vceqq_u32(vshlq_n_u32(vreinterpretq_u32_f32(W), 1), vdupq_n_u32(0));
        x = vreinterpretq_f32_u32(vbicq_u32(vreinterpretq_u32_f32(neon_exact::mulq(X, r)), zero));
        yv = vreinterpretq_f32_u32(vbicq_u32(vreinterpretq_u32_f32(neon_exact::mulq(Y, r)), zero));
        W = neon_exact::addq(W, stepW);
      }
      if (Linear)
        linear4<P>(s, L, x, yv, d);
      else
        nearest4<P>(s, L, x, yv, d);
      X = neon_exact::addq(X, stepX);
      Y = neon_exact::addq(Y, stepY);
    }
    const float ft = float(xt);
    float tX = X0 + ft * m[0], tY = Y0 + ft * m[3], tW = P ? W0 + ft * m[6] : 1.f;
    for (int x = xt; x < cols; ++x, ++d) {
      float fx = tX, fy = tY;
      if (P) {
        if (tW != 0) {
          const float r = 1.f / tW;
          fx = r * tX;
          fy = r * tY;
        } else {
          fx = fy = 0.f;
        }
        tW = tW + m[6];
      }
      if (Linear)
        putLinear<P>(s, floorSat(fx), floorSat(fy), fx, fy, d);
      else
        putNearest<P>(s, roundSat(fx), roundSat(fy), d);
      tX = tX + m[0];
      tY = tY + m[3];
    }
    X0 = X0 + m[1];
    Y0 = Y0 + m[4];
    if (P) W0 = W0 + m[7];
  }
}

// The parallel bodies: source, destination, inverted matrix, interpolation, border type and value.
template <bool P>
struct WarpInvoker {
  const Mat& src;
  Mat& dst;
  const float* M;
  int interpolation;
  int borderType;
  const Scalar& borderValue;

  void operator()(const Range& rows) const {
    const Source s = {src.data, src.step, src.cols, src.rows, borderType, borderByteOf(borderValue[0])};
    if (interpolation == INTER_LINEAR)
      warpStripe<P, true>(s, dst, M, rows);
    else
      warpStripe<P, false>(s, dst, M, rows);
  }
};
typedef WarpInvoker<false> warpAffineInvoker;
typedef WarpInvoker<true> warpPerspectiveInvoker;
template <bool P>
using Invoker = typename std::conditional<P, warpPerspectiveInvoker, warpAffineInvoker>::type;

// Checks, destination, in-place copy and the inverse shared by both warps; then the stripes.
template <bool P>
void warp(const Mat& src0, OutArr _dst, const Mat& M0, Size dsize, int flags, int borderMode,
          const Scalar& borderValue) {
  Mat src = src0;
  QOR_Assert(src.type() == CV_8UC1 && src.cols > 0 && src.rows > 0);
  if (P)
    QOR_Assert((M0.type() == CV_32F || M0.type() == CV_64F) && M0.rows == 3 && M0.cols == 3);
  else
    QOR_Assert((M0.type() == CV_32F || M0.type() == CV_64F) && M0.rows == 2 && M0.cols == 3);
  // Checked here rather than at the first sample that needs them, which may run on any stripe.
  if (flags != INTER_NEAREST && flags != INTER_LINEAR) QOR_Error(ERR_BAD_ARGUMENT, "Unknown interpolation method");
  if (borderMode < BORDER_REPLICATE || borderMode > BORDER_TRANSPARENT)
    QOR_Error(ERR_BAD_ARGUMENT, "Unknown/unsupported border type");

  _dst.create(dsize.area() == 0 ? src.size() : dsize, CV_8UC1);
  Mat dst = _dst.getMat();
  // Rows written while others are still to be read: warp from a copy when the blocks overlap.
  const uchar* srcEnd = src.data + src.step * (src.rows - 1) + src.cols;
  const uchar* dstEnd = dst.data + dst.step * (dst.rows - 1) + dst.cols;
  if (dst.data < srcEnd && src.data < dstEnd) {
    Mat copy;
    src.copyTo(copy);
    src = copy;
  }

  float m[9];
  Mat matM(M0.rows, 3, CV_32F, m);
  M0.convertTo(matM, CV_32F);
  if (P)
    invert(matM, matM, DECOMP_LU);
  else
    invertAffineTransform(matM, matM);

  const Invoker<P> body = {src, dst, m, flags, borderMode, borderValue};
  parallel_for(Range(0, dst.rows), body, double((unsigned(dst.rows) * unsigned(dst.cols)) >> 16));
}

}  // namespace

void warpAffine(InArr src, OutArr dst, InArr M, Size dsize, int flags, int borderMode, const Scalar& borderValue) {
  warp<false>(src.getMat(), dst, M.getMat(), dsize, flags, borderMode, borderValue);
}

void warpPerspective(const Mat& src, Mat& dst, const Mat& M, Size dsize, int flags, int borderMode,
                     const Scalar& borderValue) {
  warp<true>(src, dst, M, dsize, flags, borderMode, borderValue);
}

}  // namespace qor
