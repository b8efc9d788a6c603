// Plain computations of the descriptor rules for the ORB tests, written from their definitions:
// the element codes, the Q15 turn of the pattern, and matrices with a border around them; and the
// records the tests run.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <vector>

#include "quv/base/saturate.hpp"
#include "quv/core/core.hpp"
#include "quv/features2d/orb.hpp"
#include "quv/test/mat_fixtures.hpp"

namespace qor {
inline void PrintTo(const Point& p, std::ostream* os) { *os << "(" << p.x << ", " << p.y << ")"; }
}  // namespace qor

namespace orbtest {

// The tracker's records: the relocaliser's and the keyframe's.
inline qor::ORB relocaliser() { return qor::ORB(180, 1.2f, 6, 24, 0, 2, 0, 26, 18); }
inline qor::ORB keyframe() { return qor::ORB(600, 1.2f, 8, 24, 0, 2, 0, 26, 18); }

// A record of the given patch, tuple size and border, the other fields at their defaults.
inline qor::ORB record(int patchSize, int wtaK, int edgeThreshold = 31) {
  return qor::ORB(500, 1.2f, 8, edgeThreshold, 0, wtaK, 0, patchSize, 20);
}

inline qor::vector<qor::Point> patternOf(int patchSize, int wtaK) {
  qor::vector<qor::Point> p;
  record(patchSize, wtaK).makePattern(p);
  return p;
}

// A rows x cols view at (border, border) of a random buffer; values below `levels` when given, so
// that equal samples are common.
inline qor::Mat bordered(int rows, int cols, int border, uint64_t seed, int levels = 256) {
  qor::Mat whole = qortest::randomMat(rows + 2 * border, cols + 2 * border, CV_8UC1, seed);
  if (levels < 256)
    for (int y = 0; y < whole.rows; ++y)
      for (int x = 0; x < whole.cols; ++x)
        whole.at<qor::uchar>(y, x) = qor::uchar(whole.at<qor::uchar>(y, x) % levels);
  return qor::Mat(whole, qor::Rect(border, border, cols, rows));
}

// The code of one pair or tuple of samples t.
inline int elementCode(const int* t, int wtaK) {
  if (wtaK == 2) return t[0] < t[1] ? 1 : 0;
  if (wtaK == 3) return t[2] > t[1] ? (t[2] > t[0] ? 2 : 0) : (t[1] > t[0] ? 1 : 0);
  const int u = t[1] > t[0] ? 1 : 0, v = t[3] > t[2] ? 3 : 2;
  return std::max(t[0], t[1]) > std::max(t[2], t[3]) ? u : v;
}

// 32 bytes from samples in pattern order: 8 one-bit codes a byte for WTA_K 2, else 4 two-bit codes.
inline std::vector<qor::uchar> codesOf(const std::vector<int>& s, int wtaK) {
  std::vector<qor::uchar> d(32, 0);
  const int perCode = wtaK, codesPerByte = wtaK == 2 ? 8 : 4, bits = wtaK == 2 ? 1 : 2;
  for (int i = 0; i < 32; ++i)
    for (int k = 0; k < codesPerByte; ++k)
      d[size_t(i)] = qor::uchar(
          d[size_t(i)] | (elementCode(&s[size_t((i * codesPerByte + k) * perCode)], wtaK) << (bits * k)));
  return d;
}

// The descriptor of centre (cx, cy) on img with the pattern turned by angle degrees: Q15 cos and
// sin rounded half away from zero, each sample at the centre plus (x a - y b + 16384) >> 15,
// (x b + y a + 16384) >> 15.
inline std::vector<qor::uchar> turnedDescriptor(const qor::Mat& img, int cx, int cy, float angle,
                                                const qor::vector<qor::Point>& pattern, int wtaK) {
  const double r = double(angle) * 0.017453292519943295;
  const int64_t a = qor::roundHalfAway(std::cos(r) * 32768), b = qor::roundHalfAway(std::sin(r) * 32768);
  const size_t n = wtaK == 3 ? 384 : 512;
  std::vector<int> s(n);
  for (size_t j = 0; j < n; ++j) {
    const int64_t x = pattern[j].x, y = pattern[j].y;
    const int64_t dx = (x * a - y * b + 16384) >> 15, dy = (x * b + y * a + 16384) >> 15;
    s[j] = img.data[ptrdiff_t(cy + dy) * ptrdiff_t(img.step) + ptrdiff_t(cx + dx)];
  }
  return codesOf(s, wtaK);
}

inline std::vector<qor::uchar> rowOf(const qor::Mat& m, int i) {
  return std::vector<qor::uchar>(m.ptr(i), m.ptr(i) + m.cols);
}

}  // namespace orbtest
