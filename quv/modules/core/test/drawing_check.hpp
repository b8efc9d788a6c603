// Small canvases for the drawing tests, shown as text so that a difference reads as a picture, and
// the names the tests share (they use namespace drawtest).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quv/core/core.hpp"
#include "quv/test/mat_fixtures.hpp"
#include "quv/test/no_pending_error.hpp"

namespace drawtest {

using qor::Mat;
using qor::Point;
using qor::Scalar;
using qortest::failedCheck;

inline qor::Mat canvas(int rows, int cols, int type = CV_8UC1, double value = 0) {
  qor::Mat m(rows, cols, type);
  m = qor::Scalar::all(value);
  return m;
}

// One line per row, '#' for an element with any non-zero byte, '.' for the rest.
inline std::string picture(const qor::Mat& m) {
  std::string s;
  const size_t esz = m.elemSize();
  for (int y = 0; y < m.rows; ++y) {
    for (int x = 0; x < m.cols; ++x) {
      bool set = false;
      for (size_t k = 0; k < esz; ++k) set = set || m.ptr(y)[x * esz + k] != 0;
      s += set ? '#' : '.';
    }
    s += '\n';
  }
  return s;
}

inline int countSet(const qor::Mat& m) {
  const std::string p = picture(m);
  int n = 0;
  for (char c : p) n += c == '#';
  return n;
}

inline std::string picture(const std::vector<std::string>& rows) {
  std::string s;
  for (const std::string& r : rows) s += r + '\n';
  return s;
}

// The picture of the given elements set on a rows x cols canvas.
inline std::string pictureOf(int rows, int cols, const std::vector<qor::Point>& pts) {
  std::vector<std::string> r(size_t(rows), std::string(size_t(cols), '.'));
  for (const qor::Point& p : pts) r[size_t(p.y)][size_t(p.x)] = '#';
  return picture(r);
}

// The raw colour the rasterisers take.
struct Raw {
  Raw(const qor::Scalar& color, int type) { qor::scalarToRawData(color, buf, type, 0); }
  double buf[4];
};

}  // namespace drawtest
