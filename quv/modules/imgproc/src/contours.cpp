// Bounding rectangle of a float point list.
#include <limits>

#include "quv/base/saturate.hpp"
#include "quv/imgproc/shapes.hpp"

namespace qor {

namespace {

// Floor and ceiling by rounding half away from zero and stepping once when the rounded value lies
// on the wrong side (compared in single precision); saturated to the int range.
int floorOf(float v) {
  int i = roundHalfAway(v);
  return float(i) > v && i > INT_MIN ? i - 1 : i;
}
int ceilOf(float v) {
  int i = roundHalfAway(v);
  return float(i) < v && i < INT_MAX ? i + 1 : i;
}

// Smallest and largest number of one coordinate; a value that is not a number replaces neither.
struct Extent {
  float lo = std::numeric_limits<float>::infinity();
  float hi = -std::numeric_limits<float>::infinity();
  void add(float v) {
    if (v < lo) lo = v;
    if (v > hi) hi = v;
  }
  bool seen() const { return lo <= hi; }
  int start() const { return seen() ? floorOf(lo) : 0; }
  int length() const { return seen() ? ceilOf(hi - lo) : 0; }
};

}  // namespace

Rect boundingRect(InArr points) {
  Mat m = points.getMat();
  const int count = m.empty() ? 0 : m.checkVector(2, -1, true);
  QOR_Assert(count >= 0 && (points.depth() == CV_32F));
  const Point2f* p = reinterpret_cast<const Point2f*>(m.data);
  Extent ex, ey;
  for (int i = 0; i < count; ++i) {
    ex.add(p[i].x);
    ey.add(p[i].y);
  }
  return Rect(ex.start(), ey.start(), ex.length(), ey.length());
}

}  // namespace qor
