#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "platform/neon.h"
#include "quv/base/error.hpp"
#include "quv/base/numeric.hpp"
#include "quv/base/saturate.hpp"
#include "quv/features2d/orb.hpp"

namespace qor {

namespace {

// Above this radius icAngle's 32-bit moments could overflow.
const int kMaxHalfPatch = 128;

// The buffer a header lies in, in elements from the header's origin: columns x0 .. x1 - 1, rows
// y0 .. y1 - 1; nothing for a header without data.
struct Buffer {
  int64_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  explicit Buffer(const Mat& img) {
    if (!img.data || img.step == 0) return;
    Size whole;
    Point ofs;
    img.locateROI(whole, ofs);
    x0 = -int64_t(ofs.x), x1 = int64_t(whole.width) - ofs.x, y0 = -int64_t(ofs.y),
    y1 = int64_t(whole.height) - ofs.y;
  }
  // Columns x - left .. x + right and rows y - up .. y + down lie in the buffer.
  bool holds(int64_t x, int64_t y, int64_t left, int64_t right, int64_t up, int64_t down) const {
    return x - left >= x0 && x + right < x1 && y - up >= y0 && y + down < y1;
  }
};

inline int32_t hsum(int32x4_t v) {
  int32x2_t s = vadd_s32(vget_low_s32(v), vget_high_s32(v));
  return vget_lane_s32(vpadd_s32(s, s), 0);
}

// Sums over the blockSize x blockSize window at p0 (blockSize at most 45) of ix * ix, iy * iy and
// ix * iy, the 3x3 Sobel derivatives, 8 columns at a time; reads one row above and below the window
// and columns -1 .. blocks of 8 + 1. Each sum is below 2^31.
void harrisSums(const uchar* p0, ptrdiff_t step, int blockSize, double& a, double& b, double& c) {
  static const uint16_t lanes[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  const uint16x8_t lane = vld1q_u16(lanes);
  int32x4_t sa = vdupq_n_s32(0), sb = sa, sc = sa;
  for (int j = 0; j < blockSize; j += 8) {
    // Lanes past the window's last column count nothing.
    const int16x8_t keep = vreinterpretq_s16_u16(vcltq_u16(lane, vdupq_n_u16(uint16_t(blockSize - j))));
    const uchar* P = p0 + j - step;
    // Per row: h = right - left, v = left + 2 centre + right; ix = h(-1) + 2 h(0) + h(+1), iy =
    // v(+1) - v(-1).
    auto rowTerms = [](const uchar* q, int16x8_t& h, int16x8_t& v) {
      const uint8x8_t l = vld1_u8(q - 1), m = vld1_u8(q), r = vld1_u8(q + 1);
      h = vreinterpretq_s16_u16(vsubl_u8(r, l));
      v = vreinterpretq_s16_u16(vaddq_u16(vaddl_u8(l, r), vshll_n_u8(m, 1)));
    };
    int16x8_t h0, v0, h1, v1;
    rowTerms(P, h0, v0);
    rowTerms(P + step, h1, v1);
    P += 2 * step;
    for (int i = 0; i < blockSize; ++i, P += step) {
      int16x8_t h2, v2;
      rowTerms(P, h2, v2);
      const int16x8_t ix = vandq_s16(vaddq_s16(vaddq_s16(h0, h2), vshlq_n_s16(h1, 1)), keep);
      const int16x8_t iy = vandq_s16(vsubq_s16(v2, v0), keep);
      sa = vmlal_s16(sa, vget_low_s16(ix), vget_low_s16(ix));
      sa = vmlal_s16(sa, vget_high_s16(ix), vget_high_s16(ix));
      sb = vmlal_s16(sb, vget_low_s16(iy), vget_low_s16(iy));
      sb = vmlal_s16(sb, vget_high_s16(iy), vget_high_s16(iy));
      sc = vmlal_s16(sc, vget_low_s16(ix), vget_low_s16(iy));
      sc = vmlal_s16(sc, vget_high_s16(ix), vget_high_s16(iy));
      h0 = h1, v0 = v1, h1 = h2, v1 = v2;
    }
  }
  a = double(hsum(sa));
  b = double(hsum(sb));
  c = double(hsum(sc));
}

}  // namespace

void ORB::computeUmax(qor::vector<int>& umax, int halfPatch) {
  if (halfPatch < 0 || halfPatch > kMaxHalfPatch)
    QOR_Error(ERR_BAD_ARGUMENT, "halfPatch must lie in 0..%d (got %d)", kMaxHalfPatch, halfPatch);
  const int hp = halfPatch;
  umax.assign(size_t(hp) + 2, 0);
  // The disc of radius 0 is its centre; the rows below would take vmax = 1 past it.
  if (hp == 0) return;
  const double t = hp * 0.7071067811865476;
  const int vmax = int(std::floor(t + 1)), vmin = int(std::ceil(t));
  for (int v = 0; v <= vmax; ++v) umax[v] = int(isqrt(uint32_t(hp * hp - v * v)));
  for (int v = hp, j = 0; v >= vmin; --v) {
    while (umax[j] == umax[j + 1]) ++j;
    umax[v] = j++;
  }
}

double icAngle(const Mat& image, int halfPatch, Point pt, const qor::vector<int>& umax) {
  const int hp = halfPatch;
  // A negative radius sums no pixel: both moments are 0, and so is the angle.
  if (hp < 0) return 0.0;
  if (hp > kMaxHalfPatch)
    QOR_Error(ERR_BAD_ARGUMENT, "halfPatch must lie in 0..%d (got %d)", kMaxHalfPatch, hp);
  if (umax.size() < size_t(hp) + 1)
    QOR_Error(ERR_BAD_ARGUMENT, "The disc table has %d entries for radius %d", int(umax.size()), hp);
  int reach = hp;
  for (int v = 1; v <= hp; ++v) reach = std::max(reach, umax[v]);
  if (!Buffer(image).holds(pt.x, pt.y, reach, reach, hp, hp))
    QOR_Error(ERR_BAD_ARGUMENT, "The disc of radius %d around (%d, %d) reaches outside the image", hp, pt.x,
              pt.y);

  const ptrdiff_t step = ptrdiff_t(image.step / image.elemSize());
  const uchar* center = image.data + (pt.y * step + pt.x);
  const int16x8_t iota = {0, 1, 2, 3, 4, 5, 6, 7};

  // Row 0: u * I(x + u, y).
  int32x4_t m10v = vdupq_n_s32(0);
  int u = -hp;
  for (; u + 16 <= hp + 1; u += 16) {
    const uint8x16_t p = vld1q_u8(center + u);
    const int16x8_t u0 = vaddq_s16(iota, vdupq_n_s16(int16_t(u))), u1 = vaddq_s16(u0, vdupq_n_s16(8));
    const int16x8_t p0 = vreinterpretq_s16_u16(vmovl_u8(vget_low_u8(p)));
    const int16x8_t p1 = vreinterpretq_s16_u16(vmovl_u8(vget_high_u8(p)));
    m10v = vmlal_s16(m10v, vget_low_s16(u0), vget_low_s16(p0));
    m10v = vmlal_s16(m10v, vget_high_s16(u0), vget_high_s16(p0));
    m10v = vmlal_s16(m10v, vget_low_s16(u1), vget_low_s16(p1));
    m10v = vmlal_s16(m10v, vget_high_s16(u1), vget_high_s16(p1));
  }
  int m10 = 0, m01 = 0;
  for (; u <= hp; ++u) m10 += u * center[u];

  // Rows +-v: u * (p + q) into m10, v * (p - q) into m01.
  for (int v = 1; v <= hp; ++v) {
    const int d = umax[v];
    const uchar* below = center + v * step;
    const uchar* above = center - v * step;
    int16x8_t vsum = vdupq_n_s16(0);
    int w = -d;
    for (; w + 16 <= d + 1; w += 16) {
      const uint8x16_t p = vld1q_u8(below + w), q = vld1q_u8(above + w);
      const int16x8_t u0 = vaddq_s16(iota, vdupq_n_s16(int16_t(w))), u1 = vaddq_s16(u0, vdupq_n_s16(8));
      const int16x8_t s0 = vreinterpretq_s16_u16(vaddl_u8(vget_low_u8(p), vget_low_u8(q)));
      const int16x8_t s1 = vreinterpretq_s16_u16(vaddl_u8(vget_high_u8(p), vget_high_u8(q)));
      const int16x8_t d0 = vreinterpretq_s16_u16(vsubl_u8(vget_low_u8(p), vget_low_u8(q)));
      const int16x8_t d1 = vreinterpretq_s16_u16(vsubl_u8(vget_high_u8(p), vget_high_u8(q)));
      vsum = vaddq_s16(vsum, vaddq_s16(d0, d1));
      m10v = vmlal_s16(m10v, vget_low_s16(u0), vget_low_s16(s0));
      m10v = vmlal_s16(m10v, vget_high_s16(u0), vget_high_s16(s0));
      m10v = vmlal_s16(m10v, vget_low_s16(u1), vget_low_s16(s1));
      m10v = vmlal_s16(m10v, vget_high_s16(u1), vget_high_s16(s1));
    }
    int tail = hsum(vpaddlq_s16(vsum));
    for (; w <= d; ++w) {
      const int p = below[w], q = above[w];
      tail += p - q;
      m10 += w * (p + q);
    }
    m01 += v * tail;
  }
  m10 += hsum(m10v);

  const double X = double(float(m10)), Y = double(float(m01));
  const double ax = std::fabs(X), ay = std::fabs(Y);
  auto poly = [](double c) {
    const double c2 = c * c;
    return c * (57.283625191454284 +
                c2 * (-18.66744658658928 + c2 * (8.91400048483454 + c2 * -2.539724520929436)));
  };
  double a = ax >= ay ? poly(ay / (ax + DBL_EPSILON)) : 90.0 - poly(ax / (ay + DBL_EPSILON));
  if (X < 0) a = 180.0 - a;
  if (Y < 0) a = 360.0 - a;
  return a;
}

void calcHarrisScore(const Mat& img, KeyPointList& pts, int blockSize, float k) {
  if (!(img.type() == CV_8U && int64_t(blockSize) * blockSize <= 2048))
    QOR_Error(ERR_BAD_ARGUMENT, "img.type() == CV_8U && blockSize*blockSize <= 2048");
  const int r = blockSize / 2;
  auto origin = [r](const KeyPoint& kp) {
    return Point(roundHalfAway(double(kp.pt.x - float(r))), roundHalfAway(double(kp.pt.y - float(r))));
  };
  const Buffer buffer(img);
  if (blockSize > 0) {
    for (const KeyPoint& kp : pts) {
      const Point o = origin(kp);
      if (!std::isfinite(kp.pt.x) || !std::isfinite(kp.pt.y) ||
          !buffer.holds(o.x, o.y, 1, blockSize, 1, blockSize))
        QOR_Error(ERR_BAD_ARGUMENT, "The Harris window of (%g, %g) reaches outside the image",
                  double(kp.pt.x), double(kp.pt.y));
    }
  }

  const ptrdiff_t step = ptrdiff_t(img.step);
  const double scale = 1.0 / (4.0 * blockSize * 255.0);
  const double kd = double(k);
  // The vector sums read whole blocks of 8 columns; a window whose last block would pass the
  // buffer is summed pixel by pixel. The sums are of integers, so both give the same doubles.
  const int blockCols = (blockSize + 7) & ~7;
  for (KeyPoint& kp : pts) {
    const Point o = origin(kp);
    double a = 0, b = 0, c = 0;
    if (blockSize > 0 && buffer.holds(o.x, o.y, 1, blockCols, 1, blockSize)) {
      harrisSums(img.data + (o.y * step + o.x), step, blockSize, a, b, c);
    } else {
      const uchar* p0 = blockSize > 0 ? img.data + (o.y * step + o.x) : nullptr;
      for (int i = 0; i < blockSize; ++i) {
        for (int j = 0; j < blockSize; ++j) {
          const uchar* P = p0 + (i * step + j);
          const int ix = 2 * (P[1] - P[-1]) + (P[-step + 1] - P[-step - 1]) + (P[step + 1] - P[step - 1]);
          const int iy =
              2 * (P[step] - P[-step]) + (P[step - 1] - P[-step - 1]) + (P[step + 1] - P[-step + 1]);
          a += double(ix * ix);
          b += double(iy * iy);
          c += double(ix * iy);
        }
      }
    }
    const double A = a * scale, B = b * scale, C = c * scale;
    kp.response = float(A * B - C * C - kd * ((A + B) * (A + B)));
  }
}

}  // namespace qor
