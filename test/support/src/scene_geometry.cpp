/*
 * Polygon and quad geometry in plain doubles, without shared state: areas, clipping, overlap,
 * shape checks and the visible share of a bounding box. Overlap is built in steps: corners become
 * polygons, one is clipped by the other, and the areas of the two and of the clipped piece give
 * the ratio. The shape check runs the convexity test before it looks at side lengths. Comparisons
 * are written so that a coordinate that is not a number leads to refusal or zero overlap.
 */
#include "quv/test/scene_geometry.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace qortest {
namespace scene {

namespace {

// sqrt is exact in every build; hypot need not be.
double distance(const Point2& a, const Point2& b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  return std::sqrt(dx * dx + dy * dy);
}

}  // namespace

// Shoelace sum, closed by the modulo. The sign gives the winding: rectangle(0, 0, 2, 1) yields +2,
// the reversed order -2. An empty polygon yields 0.
double signedArea(const Polygon& p) {
  double s = 0;
  for (size_t i = 0, n = p.size(); i < n; ++i) {
    const Point2 &a = p[i], &b = p[(i + 1) % n];
    s += a.x * b.y - b.x * a.y;
  }
  return s / 2;
}

double area(const Polygon& p) { return std::fabs(signedArea(p)); }

Polygon toPolygon(const Corners& q) { return Polygon(q.begin(), q.end()); }

Polygon rectangle(double x0, double y0, double x1, double y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }

// Cuts the subject by one clip edge after another (Sutherland-Hodgman). The clip polygon must be
// convex but may wind either way, since orientation flips the side test. An empty clip polygon
// returns the subject unchanged.
Polygon clipConvex(const Polygon& subject, const Polygon& clip) {
  Polygon out = subject;
  const double orientation = signedArea(clip) >= 0 ? 1 : -1;
  for (size_t e = 0, n = clip.size(); e < n && !out.empty(); ++e) {
    const Point2 &a = clip[e], &b = clip[(e + 1) % n];
    // Inside: on the clip polygon's side of the edge a -> b.
    auto side = [&](const Point2& p) { return orientation * ((b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x)); };
    Polygon in;
    in.swap(out);
    for (size_t i = 0, m = in.size(); i < m; ++i) {
      const Point2 &p = in[i], &q = in[(i + 1) % m];
      const double sp = side(p), sq = side(q);
      if (sp >= 0) out.push_back(p);
      // The two ends lie on different sides, so sp - sq cannot be zero. With sp = 3 and sq = -1, t
      // is 0.75, the point where the side value reaches 0.
      if ((sp >= 0) != (sq >= 0)) {
        const double t = sp / (sp - sq);
        out.push_back({p.x + t * (q.x - p.x), p.y + t * (q.y - p.y)});
      }
    }
  }
  return out;
}

// b is the clip polygon, so it must be convex. Two unit squares shifted by half a side share 0.5,
// which gives 0.5 / 1.5 = 1/3.
double iou(const Corners& a, const Corners& b) {
  const double aa = area(toPolygon(a)), ab = area(toPolygon(b));
  if (!(aa > 0) || !(ab > 0)) return 0;
  const double inter = area(clipConvex(toPolygon(a), toPolygon(b)));
  return inter / (aa + ab - inter);
}

// Collects the turn directions as bits: 1 for positive, 2 for negative. A value of 3 means both
// occurred, as in a dented or self-crossing quad. Either winding passes; three corners in a line
// do not.
bool convexInOrder(const Corners& q) {
  int turns = 0;
  for (int i = 0; i < 4; ++i) {
    const Point2 &a = q[size_t(i)], &b = q[size_t((i + 1) % 4)], &c = q[size_t((i + 2) % 4)];
    const double cross = (b.x - a.x) * (c.y - b.y) - (b.y - a.y) * (c.x - b.x);
    if (cross > 0)
      turns |= 1;
    else if (cross < 0)
      turns |= 2;
    else
      return false;  // also a coordinate that is not a number
  }
  return turns != 3;
}

std::array<double, 4> sides(const Corners& q) {
  std::array<double, 4> s;
  for (size_t i = 0; i < 4; ++i) s[i] = distance(q[i], q[(i + 1) % 4]);
  return s;
}

bool quadValid(const Corners& q, double minSide, double maxSideRatio, double maxOppositeRatio) {
  if (!convexInOrder(q)) return false;
  const std::array<double, 4> s = sides(q);
  const double shortest = *std::min_element(s.begin(), s.end()), longest = *std::max_element(s.begin(), s.end());
  // The limits are strict, and the negated form also refuses NaN. With minSide of 0 or more, the
  // first test keeps the divisors here and below positive.
  if (!(shortest > minSide) || !(longest / shortest < maxSideRatio)) return false;
  for (int i = 0; i < 2; ++i) {
    const double a = s[size_t(i)], b = s[size_t(i + 2)];
    if (!(std::max(a, b) / std::min(a, b) < maxOppositeRatio)) return false;
  }
  return true;
}

namespace {

// Mirrors negative values so that -2.5 becomes -3; floor(v + 0.5) alone would give -2.
double roundHalfAway(double v) { return v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5); }

double heron(const Point2& a, const Point2& b, const Point2& c) {
  const double ab = distance(a, b), bc = distance(b, c), ca = distance(c, a);
  const double s = (ab + bc + ca) / 2;
  // Rounding can push the product slightly below zero for a flat triangle, and the square root
  // would then be NaN.
  return std::sqrt(std::max(s * (s - ab) * (s - bc) * (s - ca), 0.0));
}

}  // namespace

// Measures the rounded bounding box, not the quad's true overlap with the frame. The quad's area a
// enters v and is divided out again at the end. A box 200 wide starting at x = -50, wholly inside
// vertically, has 150 columns in the frame and gives 0.75.
double boxVisibleFraction(const Corners& q, int width, int height) {
  double minX = q[0].x, maxX = q[0].x, minY = q[0].y, maxY = q[0].y;
  for (const Point2& p : q) {
    minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
    minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
  }
  const double left = roundHalfAway(minX), top = roundHalfAway(minY);
  const double w = roundHalfAway(maxX - minX), h = roundHalfAway(maxY - minY);
  const double a = heron(q[0], q[1], q[2]) + heron(q[0], q[2], q[3]);
  double v = 0;
  if (w != 0 && h != 0) {
    const double x0 = std::min(std::max(left, 0.0), double(width)), y0 = std::min(std::max(top, 0.0), double(height));
    const double vh = std::min(top + h, double(height)) - y0;
    const double vw = std::max(std::min(left + w, double(width)) - x0, 0.0);
    if (vh > 0 && vw != 0) v = a * vw * vh / std::max(w * h, DBL_EPSILON);
  }
  return v / std::max(a, DBL_EPSILON);
}

// Mean of the corners, which under perspective is not the image of the target's middle.
Point2 centre(const Corners& q) {
  return {(q[0].x + q[1].x + q[2].x + q[3].x) / 4, (q[0].y + q[1].y + q[2].y + q[3].y) / 4};
}

}  // namespace scene
}  // namespace qortest
