// Quadrilateral geometry and point transforms.
#include "utils.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "platform/neon.h"
#include "platform/neon_exact.h"
#include "quv/base/error.hpp"
#include "quv/base/saturate.hpp"
#include "quv/imgproc/shapes.hpp"

namespace kst {

namespace {

// Squared length of side i, in double from the single-precision differences.
inline double sideSq(const qor::Quad& q, int i) {
  const qor::Point2f& a = q[i];
  const qor::Point2f& b = q[(i + 1) & 3];
  const double dx = double(b.x - a.x), dy = double(b.y - a.y);
  return dx * dx + dy * dy;
}

// The larger of a and b over the smaller, at least 1: a / max(b, eps), inverted when below 1.
inline double pairRatio(double a, double b) {
  double r = a / std::max(b, DBL_EPSILON);
  if (r < 1.0) r = 1.0 / std::max(r, DBL_EPSILON);
  return r;
}

// Four points of a 2x2 (Shift false) or 2x3 (Shift true) map. The linear part lies in lanes
// (m00, m01) and (m10, m11), multiplied by lane, which leaves registers for sixteen points a pass.
template <bool Shift>
struct Affine4 {
  float32x2_t r0, r1;
  float32x4_t m02, m12;

  Affine4(const float* row0, const float* row1)
      : r0(vld1_f32(row0)), r1(vld1_f32(row1)), m02(vdupq_n_f32(Shift ? row0[2] : 0.f)),
        m12(vdupq_n_f32(Shift ? row1[2] : 0.f)) {}

  // a * m[0] + b * m[1], each step rounded as VMUL and VMLA round it.
  static float32x4_t dot(float32x4_t a, float32x4_t b, float32x2_t m) {
#if QOR_NATIVE_NEON
    return vmlaq_lane_f32(vmulq_lane_f32(a, m, 0), b, m, 1);
#else
    return qor::neon_exact::addq(qor::neon_exact::mulq(a, vdupq_lane_f32(m, 0)),
                                 qor::neon_exact::mulq(b, vdupq_lane_f32(m, 1)));
#endif
  }

  float32x4x2_t operator()(float32x4x2_t p) const {
    float32x4x2_t r;
    r.val[0] = dot(p.val[0], p.val[1], r0);
    r.val[1] = dot(p.val[0], p.val[1], r1);
    if (Shift) {
      r.val[0] = qor::neon_exact::addq(r.val[0], m02);
      r.val[1] = qor::neon_exact::addq(r.val[1], m12);
    }
    return r;
  }
};

// Moves p on by four points. The empty asm keeps each step a step of one register, which the
// load or store before it can take as its write-back instead of offsets of its own.
template <typename T>
inline void advance(T*& p) {
  p += 8;
  __asm__("" : "+r"(p));
}

// Rows r0, r1 of the map: four points a vector, the rest one by one.
template <bool Shift>
void transformAffine(const qor::Point2f* src, qor::Point2f* dst, int n, const float* r0, const float* r1) {
  const Affine4<Shift> f(r0, r1);
  const float* s = &src[0].x;
  float* d = &dst[0].x;
  // Sixteen points a pass keep the loop's own instructions few beside the arithmetic.
  for (int k = n >> 4; k > 0; --k) {
    float32x4x2_t p[4];
    for (int j = 0; j < 4; ++j) {
      p[j] = vld2q_f32(s);
      advance(s);
    }
    for (int j = 0; j < 4; ++j) {
      vst2q_f32(d, f(p[j]));
      advance(d);
    }
  }
  for (int k = (n >> 2) & 3; k > 0; --k, s += 8, d += 8) vst2q_f32(d, f(vld2q_f32(s)));
  int i = n & ~3;
  for (; i < n; ++i) {
    const float x = src[i].x, y = src[i].y;
    float X = r0[0] * x + r0[1] * y, Y = r1[0] * x + r1[1] * y;
    if (Shift) {
      X += r0[2];
      Y += r1[2];
    }
    dst[i] = qor::Point2f(X, Y);
  }
}

// The 3x3 map with the guard on w.
inline qor::Point2f perspective(qor::Point2f p, const float* m) {
  const float w = m[6] * p.x + m[7] * p.y + m[8];
  if (!(std::fabs(w) >= FLT_EPSILON)) return qor::Point2f(0.f, 0.f);
  const float inv = 1.f / w;
  return qor::Point2f((m[0] * p.x + m[1] * p.y + m[2]) * inv, (m[3] * p.x + m[4] * p.y + m[5]) * inv);
}

inline void checkTransform(const qor::Mat& m) {
  QOR_Invariant(((m.rows == 2) && (m.cols == 2 || m.cols == 3)) || (m.rows == 3 && m.cols == 3));
  QOR_Invariant(m.type() == CV_32FC1 && m.isContinuous());
}

}  // namespace

qor::Quad mapQuadToRoi(const qor::Quad& quad, const qor::Point& offset, float scale) {
  const float ox = float(offset.x), oy = float(offset.y);
  qor::Quad r;
  for (int i = 0; i < 4; ++i) r[i] = qor::Point2f((quad[i].x - ox) * scale, (quad[i].y - oy) * scale);
  return r;
}

qor::Quad mapQuadFromRoi(const qor::Quad& quad, const qor::Point& offset, float scale) {
  const float s = scale >= FLT_EPSILON ? scale : FLT_EPSILON;
  const float inv = 1.f / s;
  const float ox = float(offset.x), oy = float(offset.y);
  qor::Quad r;
  for (int i = 0; i < 4; ++i) r[i] = qor::Point2f(ox + quad[i].x * inv, oy + quad[i].y * inv);
  return r;
}

void quadSideRange(const qor::Quad& quad, double& minSq, double& maxSq) {
  minSq = DBL_MAX;
  maxSq = 0.0;
  for (int i = 0; i < 4; ++i) {
    const double s = sideSq(quad, i);
    if (s > maxSq) maxSq = s;
    if (s < minSq) minSq = s;
  }
  if (minSq < DBL_EPSILON) minSq = DBL_EPSILON;
}

bool isQuadValid(const qor::Quad& quad, double minSide, double maxSideRatio, double maxOppositeRatio) {
  double s[4];
  for (int i = 0; i < 4; ++i) s[i] = sideSq(quad, i);
  // Each side on its own, so that a side that is not a number fails the test.
  const double minSq2 = minSide * minSide;
  if (!(minSq2 < s[0] && minSq2 < s[1] && minSq2 < s[2] && minSq2 < s[3])) return false;
  const double lo = std::min(std::min(s[0], s[1]), std::min(s[2], s[3]));
  const double hi = std::max(std::max(s[0], s[1]), std::max(s[2], s[3]));
  if (!(maxSideRatio * maxSideRatio > hi / lo)) return false;
  const double opp = maxOppositeRatio * maxOppositeRatio;
  if (!(pairRatio(s[0], s[2]) < opp && pairRatio(s[1], s[3]) < opp)) return false;
  return qor::isContourConvex(quad.p, 4);
}

qor::Quad scaledQuad(const qor::Quad& q, double s) {
  qor::Quad r;
  for (int i = 0; i < 4; ++i) r[i] = qor::Point2f(float(q[i].x * s), float(q[i].y * s));
  return r;
}

double distance(const qor::Point2f& a, const qor::Point2f& b) {
  const double dx = double(a.x - b.x), dy = double(a.y - b.y);
  return std::sqrt(dx * dx + dy * dy);
}

double triangleArea(const qor::Point2f& a, const qor::Point2f& b, const qor::Point2f& c) {
  const double x = distance(a, b), y = distance(b, c), z = distance(c, a);
  const double s = (x + y + z) * 0.5;
  return std::sqrt(std::max(s * (s - x) * (s - y) * (s - z), 0.0));
}

double quadArea(const qor::Quad& q) { return triangleArea(q[0], q[1], q[2]) + triangleArea(q[0], q[2], q[3]); }

double meanSide(const qor::Quad& q) {
  return 0.25 * (distance(q[0], q[1]) + distance(q[1], q[2]) + distance(q[2], q[3]) + distance(q[3], q[0]));
}

qor::Point2f cornerMean(const qor::Quad& q) {
  return qor::Point2f(0.25f * (q[0].x + q[1].x + q[2].x + q[3].x), 0.25f * (q[0].y + q[1].y + q[2].y + q[3].y));
}

qor::Point2f quadCentre(const qor::Quad& q) {
  return qor::Point2f(((q[0].x + q[2].x) + (q[1].x + q[3].x)) * 0.25f, ((q[0].y + q[2].y) + (q[1].y + q[3].y)) * 0.25f);
}

qor::Rect quadBox(const qor::Quad& q) {
  float minX = q[0].x, maxX = q[0].x, minY = q[0].y, maxY = q[0].y;
  for (int i = 1; i < 4; ++i) {
    minX = std::min(minX, q[i].x);
    maxX = std::max(maxX, q[i].x);
    minY = std::min(minY, q[i].y);
    maxY = std::max(maxY, q[i].y);
  }
  return qor::Rect(qor::roundHalfAway(minX), qor::roundHalfAway(minY), qor::roundHalfAway(maxX - minX),
                   qor::roundHalfAway(maxY - minY));
}

void makeQuadMask(qor::OutArr mask, qor::Size size, const qor::Quad& quad, float grow) {
  mask.create(size.height, size.width, CV_8UC1);
  qor::Mat m = mask.getMat();
  m = qor::Scalar(0);
  const qor::Point2f centre = cornerMean(quad);
  const float cx = centre.x, cy = centre.y;
  qor::Point pts[4];
  for (int i = 0; i < 4; ++i) {
    const double dx = double(quad[i].x) - cx, dy = double(quad[i].y) - cy;
    double d = std::sqrt(dx * dx + dy * dy);
    if (d < 1.0) d = 1.0;
    const float x = float(quad[i].x + dx * grow / d), y = float(quad[i].y + dy * grow / d);
    pts[i] = qor::Point(qor::roundHalfAway(x), qor::roundHalfAway(y));
  }
  const qor::Point* contours[1] = {pts};
  const int npts[1] = {4};
  qor::fillPoly(m, contours, npts, 1, qor::Scalar(255), 8, 0, qor::Point(0, 0));
}

qor::Point2f transformPoint(qor::Point2f p, const qor::Mat& m) {
  checkTransform(m);
  const float* e = m.ptr<float>();
  if (m.rows == 3) return perspective(p, e);
  qor::Point2f r;
  if (m.cols == 2)
    transformAffine<false>(&p, &r, 1, e, e + 2);
  else
    transformAffine<true>(&p, &r, 1, e, e + 3);
  return r;
}

void transformPoints(const qor::Point2f* src, qor::Point2f* dst, int n, const qor::Mat& m) {
  checkTransform(m);
  if (n < 1) return;
  const float* e = m.ptr<float>();
  if (m.rows == 3) {
    for (int i = 0; i < n; ++i) dst[i] = perspective(src[i], e);
  } else if (m.cols == 2) {
    transformAffine<false>(src, dst, n, e, e + 2);
  } else {
    transformAffine<true>(src, dst, n, e, e + 3);
  }
}

void transformPoints(qor::InArr _src, qor::OutArr _dst, const qor::Mat& m) {
  const qor::Mat src = _src.getMat();
  _dst.create(src.size(), src.type());
  qor::Mat dst = _dst.getMat();
  // Only single-precision pairs are read as points: a smaller depth would be read past its end.
  const int n = src.checkVector(2, CV_32F, true);
  if (n < 0) return;
  const qor::Point2f* s = src.ptr<qor::Point2f>();
  if (dst.isContinuous()) {
    transformPoints(s, dst.ptr<qor::Point2f>(), n, m);
    return;
  }
  for (int r = 0; r < dst.rows; ++r) transformPoints(s + r * dst.cols, dst.ptr<qor::Point2f>(r), dst.cols, m);
}

}  // namespace kst
