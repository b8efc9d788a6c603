// Strict convexity of a polygon.
#include <cstddef>
#include <cstdint>

#include "quv/imgproc/shapes.hpp"

namespace qor {

namespace {

// Exact product of two integer coordinate differences (each below 2^32 in magnitude), as a sign
// and a magnitude: 32-bit products of far-apart points would overflow, and even 64 bits do not
// hold every product.
struct Product {
  static int signOf(int64_t v) { return (v > 0) - (v < 0); }
  static uint64_t magOf(int64_t v) { return uint64_t(v < 0 ? -v : v); }
  int sign;
  uint64_t mag;
  Product(int64_t a, int64_t b) : sign(signOf(a) * signOf(b)), mag(magOf(a) * magOf(b)) {}
  bool operator==(const Product& o) const { return sign == o.sign && mag == o.mag; }
  bool operator>(const Product& o) const {
    if (sign != o.sign) return sign > o.sign;
    return sign > 0 ? mag > o.mag : mag < o.mag;
  }
};

// The cross terms of consecutive edges in single precision for float points.
struct FloatTerms {
  typedef float Diff;
  static float product(float a, float b) { return a * b; }
};
struct IntTerms {
  typedef int64_t Diff;
  static Product product(int64_t a, int64_t b) { return Product(a, b); }
};

// k mod n for k <= n + 1: no division, which ARMv7-A spends a library call on.
inline size_t wrapIndex(size_t k, size_t n) {
  while (k >= n) k -= n;
  return k;
}

template <typename P, typename Terms>
bool convexOf(const P* p, size_t n) {
  typedef typename Terms::Diff D;
  D d0x = D(p[wrapIndex(1, n)].x) - D(p[0].x), d0y = D(p[wrapIndex(1, n)].y) - D(p[0].y);
  int orientation = 0;
  for (size_t i = 0; i < n; ++i) {
    const P& cur = p[wrapIndex(i + 1, n)];
    const P& next = p[wrapIndex(i + 2, n)];
    const D dx = D(next.x) - D(cur.x), dy = D(next.y) - D(cur.y);
    const auto a = Terms::product(d0y, dx), b = Terms::product(d0x, dy);
    // Equal terms, or terms that do not compare (a coordinate that is not a number), turn neither way.
    if (!(a > b) && !(b > a)) return false;
    orientation |= a > b ? 2 : 1;
    if (orientation == 3) return false;
    d0x = dx;
    d0y = dy;
  }
  return true;
}

}  // namespace

bool isContourConvex(InArr contour) {
  Mat m = contour.getMat();
  const int nelems = m.empty() ? 0 : m.checkVector(2, -1, true);
  const int depth = contour.depth();
  QOR_Assert(nelems >= 0 && (depth == CV_32F || depth == CV_32S));
  if (nelems == 0) return false;
  if (depth == CV_32F)
    return convexOf<Point2f, FloatTerms>(reinterpret_cast<const Point2f*>(m.data), size_t(nelems));
  return convexOf<Point, IntTerms>(reinterpret_cast<const Point*>(m.data), size_t(nelems));
}

bool isContourConvex(const Point2f* points, int n) {
  return n > 0 && convexOf<Point2f, FloatTerms>(points, size_t(n));
}

}  // namespace qor
