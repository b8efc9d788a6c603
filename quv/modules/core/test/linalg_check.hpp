// Helpers of the linear-algebra tests: matrices from values, element access as double, a naive
// product, and comparisons with tolerances.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>

#include "quv/core/core.hpp"
#include "quv/test/mat_fixtures.hpp"

namespace linalgtest {

using qor::Mat;

inline double get(const Mat& m, int i, int j) {
  return m.depth() == CV_32F ? double(m.at<float>(i, j)) : m.at<double>(i, j);
}
inline void set(Mat& m, int i, int j, double v) {
  if (m.depth() == CV_32F)
    m.at<float>(i, j) = float(v);
  else
    m.at<double>(i, j) = v;
}

// rows x cols of CV_32FC1 or CV_64FC1 from row-major values.
inline Mat matT(int rows, int cols, int type, std::initializer_list<double> values) {
  Mat m(rows, cols, type);
  EXPECT_EQ(values.size(), size_t(rows) * cols) << "literal does not fill the matrix";
  int k = 0;
  for (double v : values) {
    if (k >= rows * cols) break;
    set(m, k / cols, k % cols, v);
    ++k;
  }
  return m;
}

// A random matrix with values in [-1000, 1000).
inline Mat randomT(int rows, int cols, int type, uint64_t seed) {
  return qortest::randomMat(rows, cols, type, seed);
}

inline Mat filled(int rows, int cols, int type, double v) {
  Mat m(rows, cols, type);
  m = qor::Scalar(v);
  return m;
}

// Element (i, j) of op(m).
inline double opAt(const Mat& m, bool t, int i, int j) { return t ? get(m, j, i) : get(m, i, j); }

// op(a) op(b) with products summed in double, as a CV_64F matrix, and the sum of |products| per
// element (the scale of the rounding error of any order of summation).
inline void naiveProduct(const Mat& a, bool at, const Mat& b, bool bt, Mat& prod, Mat& mag) {
  const int h = at ? a.cols : a.rows, len = at ? a.rows : a.cols, w = bt ? b.rows : b.cols;
  prod.create(h, w, CV_64F);
  mag.create(h, w, CV_64F);
  for (int i = 0; i < h; ++i)
    for (int j = 0; j < w; ++j) {
      double s = 0, sa = 0;
      for (int k = 0; k < len; ++k) {
        const double p = opAt(a, at, i, k) * opAt(b, bt, k, j);
        s += p;
        sa += std::fabs(p);
      }
      prod.at<double>(i, j) = s;
      mag.at<double>(i, j) = sa;
    }
}

// |got - want| <= tol everywhere (same shape; got of any float type).
inline testing::AssertionResult nearAll(const Mat& got, const Mat& want, double tol) {
  if (got.rows != want.rows || got.cols != want.cols)
    return testing::AssertionFailure()
           << "shape " << got.rows << "x" << got.cols << " vs " << want.rows << "x" << want.cols;
  for (int i = 0; i < got.rows; ++i)
    for (int j = 0; j < got.cols; ++j) {
      const double g = get(got, i, j), w = get(want, i, j);
      if (!(std::fabs(g - w) <= tol))
        return testing::AssertionFailure()
               << "at (" << i << ", " << j << "): " << g << " vs " << w << ", tol " << tol;
    }
  return testing::AssertionSuccess();
}

// Every element is exactly v.
inline testing::AssertionResult allEqual(const Mat& m, double v) {
  for (int i = 0; i < m.rows; ++i)
    for (int j = 0; j < m.cols; ++j)
      if (!(get(m, i, j) == v))
        return testing::AssertionFailure() << "at (" << i << ", " << j << "): " << get(m, i, j);
  return testing::AssertionSuccess();
}

// The rows of m (or its columns) are orthonormal to within tol.
inline testing::AssertionResult orthonormal(const Mat& m, bool rows, double tol) {
  const int count = rows ? m.rows : m.cols, len = rows ? m.cols : m.rows;
  for (int p = 0; p < count; ++p)
    for (int q = p; q < count; ++q) {
      double s = 0;
      for (int k = 0; k < len; ++k)
        s += (rows ? get(m, p, k) : get(m, k, p)) * (rows ? get(m, q, k) : get(m, k, q));
      const double want = p == q ? 1 : 0;
      if (!(std::fabs(s - want) <= tol))
        return testing::AssertionFailure() << (rows ? "rows " : "columns ") << p << ", " << q << ": " << s;
    }
  return testing::AssertionSuccess();
}

// The largest |element|.
inline double maxAbs(const Mat& m) {
  double r = 0;
  for (int i = 0; i < m.rows; ++i)
    for (int j = 0; j < m.cols; ++j) r = std::max(r, std::fabs(get(m, i, j)));
  return r;
}

// A = U diag(w) V^T to within tol, U's columns and V's rows orthonormal, w descending and >= 0.
inline testing::AssertionResult decomposes(const Mat& a, const Mat& w, const Mat& u, const Mat& vt,
                                           double tol) {
  const int k = w.rows;
  for (int i = 0; i + 1 < k; ++i)
    if (!(get(w, i, 0) >= get(w, i + 1, 0) && get(w, i + 1, 0) >= 0))
      return testing::AssertionFailure() << "order";
  auto ortho = orthonormal(u, false, tol);
  if (!ortho) return ortho;
  ortho = orthonormal(vt, true, tol);
  if (!ortho) return ortho;
  const double scale = std::max(1.0, maxAbs(a));
  for (int i = 0; i < a.rows; ++i)
    for (int j = 0; j < a.cols; ++j) {
      double s = 0;
      for (int q = 0; q < k; ++q) s += get(u, i, q) * get(w, q, 0) * get(vt, q, j);
      if (!(std::fabs(s - get(a, i, j)) <= tol * scale))
        return testing::AssertionFailure()
               << "A at (" << i << ", " << j << "): " << s << " vs " << get(a, i, j);
    }
  return testing::AssertionSuccess();
}

inline Mat toDouble(const Mat& m) {
  Mat d(m.rows, m.cols, CV_64F);
  for (int i = 0; i < m.rows; ++i)
    for (int j = 0; j < m.cols; ++j) d.at<double>(i, j) = get(m, i, j);
  return d;
}

// Epsilon of the element type.
inline double epsOf(int type) {
  return CV_GET_DEPTH(type) == CV_32F ? double(std::numeric_limits<float>::epsilon())
                                      : std::numeric_limits<double>::epsilon();
}

inline const char* typeName(int type) { return CV_GET_DEPTH(type) == CV_32F ? "32F" : "64F"; }

}  // namespace linalgtest
