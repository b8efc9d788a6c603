// Internal to solve and invert: closed forms of orders 1 to 3, in double from the widened elements.
// The only singularity test is a zero determinant.
#pragma once

#include "quv/core/mat.hpp"

namespace qor {

struct SmallMatrix {
  double a[3][3];
  int n;

  template <typename T>
  SmallMatrix(const Mat& m, T) : n(m.rows) {
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) a[i][j] = double(m.at<T>(i, j));
  }

  double det() const {
    if (n == 1) return a[0][0];
    if (n == 2) return a[0][0] * a[1][1] - a[0][1] * a[1][0];
    return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) +
           a[0][1] * (a[1][2] * a[2][0] - a[1][0] * a[2][2]) +
           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  }

  // Order 3 only.
  void adjugate(double adj[3][3]) const {
    adj[0][0] = a[1][1] * a[2][2] - a[1][2] * a[2][1];
    adj[0][1] = a[0][2] * a[2][1] - a[0][1] * a[2][2];
    adj[0][2] = a[0][1] * a[1][2] - a[0][2] * a[1][1];
    adj[1][0] = a[1][2] * a[2][0] - a[1][0] * a[2][2];
    adj[1][1] = a[0][0] * a[2][2] - a[0][2] * a[2][0];
    adj[1][2] = a[0][2] * a[1][0] - a[0][0] * a[1][2];
    adj[2][0] = a[1][0] * a[2][1] - a[1][1] * a[2][0];
    adj[2][1] = a[0][1] * a[2][0] - a[0][0] * a[2][1];
    adj[2][2] = a[0][0] * a[1][1] - a[0][1] * a[1][0];
  }
};

// x = a^-1 b for the one-column b; every input is read before dst (which may be b or a) is written.
template <typename T>
bool solveClosed(const Mat& src, const Mat& b, Mat& dst) {
  const SmallMatrix s(src, T());
  double bv[3];
  for (int i = 0; i < s.n; ++i) bv[i] = double(b.at<T>(i, 0));
  const double d = s.det();
  if (d == 0) return false;
  double x[3];
  if (s.n == 1) {
    x[0] = bv[0] / d;
  } else if (s.n == 2) {
    const double r = 1 / d;
    x[0] = (bv[0] * s.a[1][1] - bv[1] * s.a[0][1]) * r;
    x[1] = (bv[1] * s.a[0][0] - bv[0] * s.a[1][0]) * r;
  } else {
    const double r = 1 / d;
    double adj[3][3];
    s.adjugate(adj);
    for (int i = 0; i < 3; ++i) x[i] = (adj[i][0] * bv[0] + adj[i][1] * bv[1] + adj[i][2] * bv[2]) * r;
  }
  for (int i = 0; i < s.n; ++i) dst.at<T>(i, 0) = T(x[i]);
  return true;
}

// dst = src^-1; src is read before dst (which may be src) is written.
template <typename T>
bool invertClosed(const Mat& src, Mat& dst) {
  const SmallMatrix s(src, T());
  const double d = s.det();
  if (d == 0) return false;
  const double r = 1 / d;
  if (s.n == 1) {
    dst.at<T>(0, 0) = T(r);
  } else if (s.n == 2) {
    dst.at<T>(0, 0) = T(s.a[1][1] * r);
    dst.at<T>(0, 1) = T(-s.a[0][1] * r);
    dst.at<T>(1, 0) = T(-s.a[1][0] * r);
    dst.at<T>(1, 1) = T(s.a[0][0] * r);
  } else {
    double adj[3][3];
    s.adjugate(adj);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) dst.at<T>(i, j) = T(adj[i][j] * r);
  }
  return true;
}

}  // namespace qor
