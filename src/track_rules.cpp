// The decisions of the per-frame step and the refinement, written as the tracker's rules give them.
#include "track_rules.hpp"

#include <algorithm>
#include <cmath>

#include "quv/base/saturate.hpp"
#include "utils.hpp"

namespace kst {

namespace {

const double kEps = 2.220446049250313e-16;

}  // namespace

// Share of the quad's bounding box that lies inside the frame, or 0 when the area is zero or not
// finite. A 100 x 100 box at left = -25, inside the frame vertically, gives 75 * 100 / 10000 =
// 0.75. The sums use 64 bits, so left + w can't overflow.
double visibleFraction(const qor::Quad& q, int width, int height) {
  const qor::Rect box = quadBox(q);
  const int64_t left = box.x, top = box.y, w = box.width, h = box.height;
  const double area = quadArea(q);
  if (!std::isfinite(area)) return 0;
  double v = 0;
  if (w != 0 && h != 0) {
    const int64_t x0 = std::min<int64_t>(std::max<int64_t>(left, 0), width);
    const int64_t y0 = std::min<int64_t>(std::max<int64_t>(top, 0), height);
    const int64_t visH = std::min<int64_t>(top + h, height) - y0;
    const int64_t visW = std::max<int64_t>(std::min<int64_t>(left + w, width) - x0, 0);
    if (visH > 0 && visW != 0) v = area * double(visW) * double(visH) / std::max(double(w) * double(h), kEps);
  }
  return v / std::max(area, kEps);
}

// Shift of the centre in units of a sixtieth of the summed previous diagonals, at least 10 pixels.
// Diagonals of 600 each give a unit of 20, so a shift of 30 returns 1.5.
double motionRatio(const qor::Quad& q, const qor::Quad& prev) {
  const qor::Point2f c = quadCentre(q), p = quadCentre(prev);
  const double d = distance(prev[0], prev[2]) + distance(prev[1], prev[3]);
  return distance(c, p) / std::max(d * 0.016666666666666666, 10.0);
}

bool visibleEnough(double visibility, bool afterTracked) {
  const double t = double(0.55f) - (afterTracked ? 0.05 : 0.0);
  return visibility >= t;
}

// For minSide 100 the range is about 10 to 120, widened to 9.7 to 120.3 after a tracked frame, so
// that a size near a limit doesn't flip the result.
bool sizeWithinLimits(double m, int minSide, bool afterTracked) {
  const float s = float(minSide);
  double upper = s * 1.2f, lower = s * 0.1f;
  if (afterTracked) {
    const float margin = s * 0.003f;
    upper += margin;
    lower -= margin;
  }
  return !(m > upper || m < lower);
}

bool startConfirmed(bool confirmed, bool anySideNear, double A, double C) {
  return confirmed && !anySideNear && (C <= 0.75 || A < 1.15) && C <= 2.0 && A <= 1.3;
}

// A request once made stays. For a new one, A = 0.7 is low enough by itself, while A = 0.8 also
// needs the latch.
bool latchKeyFrame(bool kfRequest, bool latch, float medianError, int numKept, double A) {
  if (kfRequest) return true;
  return medianError < 10.0f && numKept > 10 && A < 0.9 && (A < 0.75 || latch);
}

bool keyFrameAddable(bool tracked, bool strictlyConsistent, bool fullyVisible, int state, double smoothMotion) {
  if (!strictlyConsistent || !fullyVisible || !(smoothMotion < 1.3)) return false;
  return !tracked || (-state) % 3 == 0;
}

bool chooseOrbMode(const MethodInputs& in) {
  double w = in.visibility * in.visibility * in.visibility * in.visibility;
  // The fourth power weighs partial views down: 0.9 gives 0.656, and below about 0.74 this floor
  // applies. The factor 0.85 comes after it, so w can reach 0.255.
  if (w < 0.3) w = 0.3;
  if (in.refMode != -1 && in.refMode != 0) w *= 0.85;
  const double a = w * in.scoreC, b = w * in.scoreA;
  bool m;
  if (in.filterReset) {
    m = (a > 1.1 && b >= 1.1) || !in.confirmed;
  } else if (in.scoreA < 0.6) {
    return false;
  } else if (in.smoothMotion > 2.0) {
    m = a >= 1.5 && b >= 1.6 && !in.confirmed;
  } else if (in.fastMotion) {
    m = a >= 1.5 || (b >= 1.5 && a >= 1.3) || (b > 1.0 && !in.confirmed);
  } else if ((b > 0.6 && a + b >= 2.15) || (a >= 1.25 && b > 0.9) || (a >= 1.05 && b >= 1.05)) {
    m = true;
  } else {
    m = ((b > 0.8 && !in.confirmed) || in.anySideNear) && in.fullyVisible;
  }
  if (!m) return false;
  const double t = in.weakSides > 1 ? 0.7 : 0.8;
  // One ratio must exceed t and also stand clear of the other: with t = 0.7, a motionRatio of 0.75
  // against a smoothMotion of 0.72 is not jumpy.
  const bool jumpy = (in.motionRatio > t && in.motionRatio > in.smoothMotion + 0.05) ||
                     (in.smoothMotion > t && in.smoothMotion > in.motionRatio + 0.2);
  if (!in.fastMotion && !jumpy) return true;
  return !(in.lowContrast && in.refMode != 1 && a < 1.2 && w * in.scoreB < 0.8);
}

double refineThreshold(bool lowContrast, int refMode) { return lowContrast && refMode != 1 ? 0.72 : 0.8; }

int refineLevel(double A, double C) {
  if (C < 0.7 && A < 0.8) return 3;
  if (C < 1.2 && A < 1.2) return 6;
  return 9;
}

double edgeScoreChange(double edge0, double edge1, double refined0, double refined1, int refMode) {
  double d = 0;
  if (edge0 > 0.15 && (refMode == -1 || refMode == 0)) d = refined0 - edge0;
  if (edge1 > 0.15 && (refMode == -1 || refMode == 1)) d = refined1 - edge1;
  return d;
}

qor::Quad grownQuad(const qor::Quad& q) {
  const float g = 0.03f * float(meanSide(q));
  const qor::Point2f c = cornerMean(q);
  qor::Quad r;
  for (int i = 0; i < 4; ++i) {
    const double vx = double(q[i].x) - c.x, vy = double(q[i].y) - c.y;
    const double k = g / std::max(std::sqrt(vx * vx + vy * vy), 1.0);
    r[i] = qor::Point2f(float(q[i].x + k * vx), float(q[i].y + k * vy));
  }
  return r;
}

// Keeps the quad's own centre and blends the corner offsets: k is 0 at state 5, 0.4 at 11 and
// about 1 from 20 on. Below 5 it turns negative, so callers need state >= 5 for a blend.
qor::Quad driftTowards(const qor::Quad& quad, const qor::Quad& ref, int state) {
  const float k = float(std::min(state - 5, 15)) * 0.06666667f;
  const qor::Point2f cr = cornerMean(ref), c = cornerMean(quad);
  qor::Quad r;
  for (int i = 0; i < 4; ++i)
    r[i] = qor::Point2f(c.x + k * (ref[i].x - cr.x) + (1 - k) * (quad[i].x - c.x),
                        c.y + k * (ref[i].y - cr.y) + (1 - k) * (quad[i].y - c.y));
  return r;
}

}  // namespace kst
