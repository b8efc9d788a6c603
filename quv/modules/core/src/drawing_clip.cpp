// Segment clipping, the element walk along a segment and the proportional stepper.
#include <cstdlib>
#include <utility>

#include "drawing_private.hpp"

namespace qor {

namespace draw {

namespace {

// n * m / d truncated toward zero, exactly: |n| <= |d| and |m| < 2^32, so the product's
// magnitude fits in 64 unsigned bits and the quotient's in |m|.
int64_t mulDiv(int64_t n, int64_t m, int64_t d) {
  const uint64_t q = uint64_t(std::llabs(n)) * uint64_t(std::llabs(m)) / uint64_t(std::llabs(d));
  return ((n < 0) != (m < 0)) != (d < 0) ? -int64_t(q) : int64_t(q);
}

int outcode(int64_t x, int64_t right) { return (x < 0 ? CLIP_LEFT : 0) | (x > right ? CLIP_RIGHT : 0); }
int outcode(int64_t x, int64_t y, int64_t right, int64_t bottom) {
  return outcode(x, right) | (y < 0 ? CLIP_TOP : 0) | (y > bottom ? CLIP_BOTTOM : 0);
}

}  // namespace

bool clipSegment(int64_t width, int64_t height, int64_t& x1, int64_t& y1, int64_t& x2, int64_t& y2) {
  if (width <= 0 || height <= 0) return false;
  const int64_t right = width - 1, bottom = height - 1;
  int c1 = outcode(x1, y1, right, bottom), c2 = outcode(x2, y2, right, bottom);
  if ((c1 & c2) != 0) return false;
  if ((c1 | c2) == 0) return true;
  // Each end beyond an edge moves onto it; the point beyond and the one not beyond differ in that
  // coordinate, so no divisor is 0, and the new point lies between the old ends.
  if (c1 & (CLIP_TOP | CLIP_BOTTOM)) {
    const int64_t a = c1 < CLIP_BOTTOM ? 0 : bottom;
    x1 += mulDiv(a - y1, x2 - x1, y2 - y1);
    y1 = a;
    c1 = outcode(x1, right);
  }
  if (c2 & (CLIP_TOP | CLIP_BOTTOM)) {
    const int64_t a = c2 < CLIP_BOTTOM ? 0 : bottom;
    x2 += mulDiv(a - y2, x2 - x1, y2 - y1);
    y2 = a;
    c2 = outcode(x2, right);
  }
  if ((c1 & c2) != 0) return false;
  if ((c1 | c2) == 0) return true;
  if (c1) {
    const int64_t a = c1 == CLIP_LEFT ? 0 : right;
    y1 += mulDiv(a - x1, y2 - y1, x2 - x1);
    x1 = a;
  }
  if (c2) {
    const int64_t a = c2 == CLIP_LEFT ? 0 : right;
    y2 += mulDiv(a - x2, y2 - y1, x2 - x1);
    x2 = a;
  }
  return true;
}

}  // namespace draw

namespace {

// Clips in the frame moved by (ox, oy) and writes the points back in the caller's frame, each
// truncated to 32 bits.
bool clipShifted(int64_t width, int64_t height, int64_t ox, int64_t oy, Point& pt1, Point& pt2) {
  int64_t x1 = pt1.x - ox, y1 = pt1.y - oy, x2 = pt2.x - ox, y2 = pt2.y - oy;
  const bool inside = draw::clipSegment(width, height, x1, y1, x2, y2);
  pt1 = Point(int(x1 + ox), int(y1 + oy));
  pt2 = Point(int(x2 + ox), int(y2 + oy));
  return inside;
}

}  // namespace

bool clipLine(Size imgSize, Point& pt1, Point& pt2) {
  return clipShifted(imgSize.width, imgSize.height, 0, 0, pt1, pt2);
}

bool clipLine(Rect imgRect, Point& pt1, Point& pt2) {
  return clipShifted(imgRect.width, imgRect.height, imgRect.x, imgRect.y, pt1, pt2);
}

LineIterator::LineIterator(const Mat& img, Point pt1, Point pt2, int connectivity, bool leftToRight) {
  count = -1;
  QOR_Assert(connectivity == 8 || connectivity == 4);
  origin = img.data;
  rowStep = int(img.step);
  elemBytes = int(img.elemSize());
  const unsigned cols = unsigned(img.cols), rows = unsigned(img.rows);
  const bool inside =
      unsigned(pt1.x) < cols && unsigned(pt2.x) < cols && unsigned(pt1.y) < rows && unsigned(pt2.y) < rows;
  if (!inside && !clipLine(Size(img.cols, img.rows), pt1, pt2)) {
    cursor = img.data;
    count = 0;
    err = errStep = errCorrection = ptrStep = ptrCorrection = 0;
    return;
  }
  // Both points lie inside the image now, so no difference below overflows.
  int xStep = elemBytes, yStep = rowStep;
  int dx = pt2.x - pt1.x, dy = pt2.y - pt1.y;
  if (dx < 0) {
    if (leftToRight) {
      std::swap(pt1, pt2);
      dy = -dy;
    } else {
      xStep = -xStep;
    }
    dx = -dx;
  }
  cursor = img.data + ptrdiff_t(pt1.y) * ptrdiff_t(img.step) + ptrdiff_t(pt1.x) * elemBytes;
  if (dy < 0) {
    dy = -dy;
    yStep = -yStep;
  }
  if (dy > dx) {
    std::swap(dx, dy);
    std::swap(xStep, yStep);
  }
  errStep = -2 * dy;
  ptrStep = xStep;
  if (connectivity == 8) {
    err = dx - 2 * dy;
    errCorrection = 2 * dx;
    ptrCorrection = yStep;
    count = dx + 1;
  } else {
    err = 0;
    errCorrection = 2 * dx + 2 * dy;
    ptrCorrection = yStep - xStep;
    count = dx + dy + 1;
  }
}

Point LineIterator::position() const {
  // An empty line may come from an image without rows or a row step.
  if (count == 0) return Point();
  const ptrdiff_t offset = cursor - origin;
  const ptrdiff_t y = offset / rowStep;
  return Point(int((offset - y * rowStep) / elemBytes), int(y));
}

namespace {

// The int nearest to v in two's complement: p1 - p0 of points further apart than the int range wraps.
int wrapInt(int64_t v) { return int(uint32_t(uint64_t(v))); }

}  // namespace

LineStepper::LineStepper(Point p0, Point p1, int mode) {
  dx = wrapInt(int64_t(p1.x) - p0.x);
  dy = wrapInt(int64_t(p1.y) - p0.y);
  index = 0;
  x0 = x = p0.x;
  y0 = y = p0.y;
  const bool alongY = mode == 1 || (mode != 0 && std::llabs(dx) < std::llabs(dy));
  yMajor = alongY ? 1 : 0;
  const int d = alongY ? dy : dx;
  count = d == INT_MIN ? INT_MAX : std::abs(d);
  dir = d > 0 ? 1 : -1;
}

LineStepper& LineStepper::advance(int n) {
  index = draw::saturateInt(int64_t(index) + n);
  // A zero-length stepper has no proportion to take: it stays at p0 even when stepped backwards.
  if (index >= count || count == 0) return *this;
  // index < count keeps the position between the end points, inside the int range.
  if (yMajor) {
    y = wrapInt(int64_t(y) + int64_t(dir) * n);
    x = wrapInt(x0 + int64_t(dx) * index / count);
  } else {
    x = wrapInt(int64_t(x) + int64_t(dir) * n);
    y = wrapInt(y0 + int64_t(dy) * index / count);
  }
  return *this;
}

}  // namespace qor
