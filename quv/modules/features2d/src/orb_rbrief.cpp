#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "orb_codes.hpp"
#include "platform/neon.h"
#include "quv/base/error.hpp"
#include "quv/base/saturate.hpp"
#include "quv/features2d/orb.hpp"

namespace qor {

namespace {

// Products of coordinates up to this magnitude with Q15 factors stay within 32 bits.
const int kMaxCoordinate = 32767;

// The pattern points one descriptor reads and their largest |x| and |y|.
struct Pattern {
  const Point* points;
  int count;
  int mx, my;
};

Pattern scanPattern(const Point* points, int count) {
  Pattern p{points, count, 0, 0};
  for (int j = 0; j < count; ++j) {
    const int64_t ax = std::llabs(int64_t(points[j].x)), ay = std::llabs(int64_t(points[j].y));
    if (ax > kMaxCoordinate || ay > kMaxCoordinate)
      QOR_Error(ERR_BAD_ARGUMENT, "Pattern point (%d, %d) lies beyond %d", points[j].x, points[j].y,
                kMaxCoordinate);
    p.mx = std::max(p.mx, int(ax));
    p.my = std::max(p.my, int(ay));
  }
  return p;
}

// Columns [x0, x1) and rows [y0, y1) of the buffer an image lies in, from the image's origin.
struct Extent {
  int64_t x0, x1, y0, y1;
};

Extent bufferOf(const Mat& img) {
  Size whole;
  Point ofs;
  img.locateROI(whole, ofs);
  return Extent{-int64_t(ofs.x), int64_t(whole.width) - ofs.x, -int64_t(ofs.y),
                int64_t(whole.height) - ofs.y};
}

// (v + 16384) >> 15, the shift arithmetic.
inline int64_t q15(int64_t v) { return (v + 16384) >> 15; }

// The 32 bytes of a centre inside img, its pattern turned by (a, b) = (cos, sin) in Q15; zero bytes
// when a turned sample falls outside the buffer.
void describeTurned(const Mat& img, const Extent& buf, int cx, int cy, int a, int b, const Pattern& p,
                    int wtaK, uchar* desc) {
  alignas(16) int32_t offsets[orb::kMaxSamples];
  alignas(16) uchar samples[orb::kMaxSamples];
  const int32_t step = int32_t(img.step);
  // Turned coordinates of the pattern's box: x * a - y * b lies within +-(mx |a| + my |b|).
  const int64_t reachX = int64_t(p.mx) * std::abs(a) + int64_t(p.my) * std::abs(b);
  const int64_t reachY = int64_t(p.mx) * std::abs(b) + int64_t(p.my) * std::abs(a);
  if (cx + q15(-reachX) >= buf.x0 && cx + q15(reachX) < buf.x1 && cy + q15(-reachY) >= buf.y0 &&
      cy + q15(reachY) < buf.y1) {
    const int32x4_t va = vdupq_n_s32(a), vb = vdupq_n_s32(b), vstep = vdupq_n_s32(step);
    // The rounding shift adds 16384 before the arithmetic shift by 15.
    auto turn4 = [&](const Point* q, int32_t* o) {
      const int32x4x2_t xy = vld2q_s32(&q->x);
      const int32x4_t rx = vrshrq_n_s32(vmlsq_s32(vmulq_s32(xy.val[0], va), xy.val[1], vb), 15);
      const int32x4_t ry = vrshrq_n_s32(vmlaq_s32(vmulq_s32(xy.val[0], vb), xy.val[1], va), 15);
      vst1q_s32(o, vmlaq_s32(rx, ry, vstep));
    };
    int32_t* o = offsets;
    for (const Point *q = p.points, *end = p.points + p.count; q < end; q += 8, o += 8) {
      turn4(q, o);
      turn4(q + 4, o + 4);
    }
  } else {
    for (int j = 0; j < p.count; ++j) {
      const int64_t x = p.points[j].x, y = p.points[j].y;
      const int64_t rx = q15(x * a - y * b), ry = q15(x * b + y * a);
      if (cx + rx < buf.x0 || cx + rx >= buf.x1 || cy + ry < buf.y0 || cy + ry >= buf.y1) {
        std::memset(desc, 0, orb::kDescBytes);
        return;
      }
      offsets[j] = int32_t(ry * step + rx);
    }
  }
  orb::gather(img.ptr(cy) + cx, offsets, p.count, samples);
  orb::combine(samples, wtaK, desc);
}

// The checks of one keypoint in their order: a centre outside gives zero bytes (false), then WTA_K.
bool centreOf(const KeyPoint& kpt, const Mat& img, int wtaK, uchar* desc, int& cx, int& cy) {
  cx = roundHalfAway(kpt.pt.x);
  cy = roundHalfAway(kpt.pt.y);
  if (cx < 0 || cx >= img.cols || cy < 0 || cy >= img.rows) {
    std::memset(desc, 0, orb::kDescBytes);
    return false;
  }
  if (!orb::validWtaK(wtaK)) QOR_Error(ERR_BAD_SIZE, "Wrong WTA_K. It can be only 2, 3 or 4.");
  return true;
}

void turnAndDescribe(const KeyPoint& kpt, const Mat& img, const Extent& buf, int cx, int cy, const Pattern& p,
                     int wtaK, uchar* desc) {
  const double r = double(kpt.angle) * 0.017453292519943295;
  const int a = roundHalfAway(std::cos(r) * 32768), b = roundHalfAway(std::sin(r) * 32768);
  describeTurned(img, buf, cx, cy, a, b, p, wtaK, desc);
}

}  // namespace

void rBRIEF::computeDescriptor(const KeyPoint& kpt, const Mat& img, const Point* pattern, uchar* desc, int,
                               int WTA_K) {
  int cx, cy;
  if (!centreOf(kpt, img, WTA_K, desc, cx, cy)) return;
  turnAndDescribe(kpt, img, bufferOf(img), cx, cy, scanPattern(pattern, orb::sampleCount(WTA_K)), WTA_K,
                  desc);
}

void get_desc(const Mat& image, const KeyPointList& keypoints, Mat& descriptors,
              const qor::vector<Point>& pattern, int dsize, int WTA_K, InArr _mask) {
  if (image.type() != CV_8U) QOR_Error(ERR_BAD_ARGUMENT, "image.type() == CV_8U");
  // Every row gets 32 bytes.
  if (dsize < orb::kDescBytes) QOR_Error(ERR_BAD_ARGUMENT, "dsize >= 32");
  const Mat mask = _mask.getMat();
  if (!mask.empty() && mask.total() != keypoints.size())
    QOR_Error(ERR_BAD_ARGUMENT, "mask.total() == keypoints.size()");
  if (keypoints.size() > size_t(INT_MAX))
    QOR_Error(ERR_BAD_ARGUMENT, "%zu keypoints are more than a matrix holds", keypoints.size());
  const int n = int(keypoints.size());

  // create keeps a block only when it has data of this shape: a header with the shape and no
  // data gets one.
  descriptors.create(n, dsize, CV_8U);
  for (int i = 0; i < n; ++i) std::memset(descriptors.ptr(i), 0, size_t(dsize));

  // Taken at the first centre inside: an image without pixels has no buffer, and every keypoint lies
  // outside it.
  Extent buf{0, 0, 0, 0};
  Pattern p{nullptr, 0, 0, 0};
  for (int i = 0; i < n; ++i) {
    if (!mask.empty() && !mask.ptr(i / mask.cols)[size_t(i % mask.cols) * mask.elemSize()]) continue;
    uchar* desc = descriptors.ptr(i);
    int cx, cy;
    if (!centreOf(keypoints[size_t(i)], image, WTA_K, desc, cx, cy)) continue;
    if (!p.points) {
      const int count = orb::sampleCount(WTA_K);
      if (pattern.size() < size_t(count))
        QOR_Error(ERR_BAD_ARGUMENT, "The pattern has %zu points, WTA_K %d reads %d", pattern.size(), WTA_K,
                  count);
      p = scanPattern(pattern.data(), count);
      buf = bufferOf(image);
    }
    turnAndDescribe(keypoints[size_t(i)], image, buf, cx, cy, p, WTA_K, desc);
  }
}

}  // namespace qor
