// Inputs of the snake's drivers and benchmarks: a bright quadrilateral on a darker ground with
// anti-aliased edges and a little noise, and the starting quadrilateral a few pixels off it.
#pragma once

#include <algorithm>
#include <cmath>

#include "quad.hpp"
#include "quv/core/core.hpp"
#include "random_bytes.hpp"

namespace snakescene {

// A rows x cols image of an axis-aligned box [l, r) x [t, b) at 200 on 40, pixel (x, y) taking the
// covered share of [x, x + 1) x [y, y + 1), plus noise of 0 to 7.
inline qor::Mat boxImage(int rows, int cols, float l, float t, float r, float b) {
  qor::Mat m(rows, cols, CV_8UC1);
  benchdata::fillRandom(m.data, size_t(rows) * cols, 11);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      const float cx = std::max(0.f, std::min(float(x + 1), r) - std::max(float(x), l));
      const float cy = std::max(0.f, std::min(float(y + 1), b) - std::max(float(y), t));
      qor::uchar& v = m.ptr<qor::uchar>(y)[x];
      v = qor::uchar(std::lround(40.f + 160.f * cx * cy) + (v & 7));
    }
  return m;
}

// The box's corners moved by the given offsets (outward positive), one per side.
inline qor::Quad startQuad(float l, float t, float r, float b, const float off[4]) {
  qor::Quad q;
  q[0] = qor::Point2f(l - off[3], t - off[0]);
  q[1] = qor::Point2f(r + off[1], t - off[0] + 1.f);
  q[2] = qor::Point2f(r + off[1] - 0.5f, b + off[2]);
  q[3] = qor::Point2f(l - off[3], b + off[2] - 1.f);
  return q;
}

}  // namespace snakescene
