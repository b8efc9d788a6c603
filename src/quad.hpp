// The tracker's region: four float corners.
#pragma once

#include "quv/base/types.hpp"

namespace qor {

// Corners p0 to p3, stored as x0, y0, x1, y1, x2, y2, x3, y3; side i joins corner i and corner
// i + 1 modulo 4.
struct Quad {
  Point2f p[4];

  Quad() = default;
  // The rectangle's corners top-left, top-right, bottom-right, bottom-left.
  Quad(float x, float y, float width, float height)
      : p{Point2f(x, y), Point2f(x + width, y), Point2f(x + width, y + height), Point2f(x, y + height)} {}

  Point2f& operator[](int i) { return p[i]; }
  const Point2f& operator[](int i) const { return p[i]; }
};

static_assert(sizeof(Quad) == 8 * sizeof(float), "eight floats");

}  // namespace qor
