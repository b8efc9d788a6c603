// Inputs of the linear-algebra benchmarks and ARM drivers: the same matrices for the library and
// for Eigen, as row-major doubles, and their conversion into either.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "quv/core/mat.hpp"

namespace linalgbench {

// n x n values in [-1, 1) from a fixed generator.
inline std::vector<double> randomSquare(int n, uint64_t seed) {
  std::vector<double> v(size_t(n) * n);
  uint64_t s = seed * 0x9E3779B97F4A7C15ull + 1;
  for (double& x : v) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    x = double(s >> 11) * (2.0 / 9007199254740992.0) - 1.0;
  }
  return v;
}

// Quadrilaterals of the tracker's perspective maps (each an 8x8 float solve by SVD): a tracked
// quadrilateral, the thumbnail's inner square, a moved copy of the first, a nearly whole frame.
// The maps taken are 0 to 1, 0 to 2 and 3 to 1.
inline const qor::Point2f perspectiveQuads[4][4] = {
    {{141.5f, 62.25f}, {322.f, 71.f}, {310.75f, 205.5f}, {132.f, 197.f}},
    {{6.f, 6.f}, {50.f, 6.f}, {50.f, 50.f}, {6.f, 50.f}},
    {{144.f, 60.5f}, {325.25f, 73.f}, {312.f, 208.f}, {130.5f, 199.25f}},
    {{0.f, 0.f}, {640.f, 0.5f}, {639.5f, 480.f}, {0.25f, 479.75f}}};

// Four point pairs of a camera-like perspective map: the 8x8 system of a perspective transform
// from four correspondences (row-major), with its right-hand side.
inline void perspectiveSystem(std::vector<double>& a, std::vector<double>& b) {
  const double src[4][2] = {{12, 20}, {610, 35}, {590, 455}, {30, 470}};
  const double dst[4][2] = {{0, 0}, {640, 0}, {640, 480}, {0, 480}};
  a.assign(64, 0);
  b.assign(8, 0);
  for (int i = 0; i < 4; ++i) {
    const double x = src[i][0], y = src[i][1], u = dst[i][0], v = dst[i][1];
    double* r0 = &a[size_t(i) * 8];
    double* r1 = &a[size_t(i + 4) * 8];
    r0[0] = x, r0[1] = y, r0[2] = 1, r0[6] = -x * u, r0[7] = -y * u;
    r1[3] = x, r1[4] = y, r1[5] = 1, r1[6] = -x * v, r1[7] = -y * v;
    b[i] = u;
    b[i + 4] = v;
  }
}

// L^T L of the 2N x 9 direct linear transform matrix of N point pairs: the symmetric 9x9 matrix
// whose smallest eigenvector is a homography.
inline std::vector<double> homographyNormalMatrix(int points) {
  std::vector<double> s(81, 0.0);
  for (int p = 0; p < points; ++p) {
    const double x = std::fmod(37.0 * p, 17.0) / 8.5 - 1, y = std::fmod(53.0 * p, 13.0) / 6.5 - 1;
    const double w = 1 + 0.001 * x + 0.002 * y;
    const double u = (1.1 * x - 0.2 * y + 0.3) / w, v = (0.1 * x + 0.9 * y - 0.1) / w;
    const double rows[2][9] = {{x, y, 1, 0, 0, 0, -u * x, -u * y, -u},
                               {0, 0, 0, x, y, 1, -v * x, -v * y, -v}};
    for (const auto& r : rows)
      for (int i = 0; i < 9; ++i)
        for (int j = 0; j < 9; ++j) s[size_t(i) * 9 + j] += r[i] * r[j];
  }
  return s;
}

// The 8x8 case is the perspective-transform system; the others are random.
inline std::vector<double> svdInput(int n) {
  if (n != 8) return randomSquare(n, n);
  std::vector<double> a, b;
  perspectiveSystem(a, b);
  return a;
}

// Row-major values v as a rows x cols CV_32FC1 (T float) or CV_64FC1 (T double) matrix.
template <typename T>
qor::Mat toMat(const std::vector<double>& v, int rows, int cols) {
  qor::Mat m(rows, cols, sizeof(T) == 4 ? CV_32FC1 : CV_64FC1);
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) m.at<T>(i, j) = T(v[size_t(i) * cols + j]);
  return m;
}

// The same as an Eigen matrix of type M.
template <typename M>
M toEigen(const std::vector<double>& v, int rows, int cols) {
  M m(rows, cols);
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) m(i, j) = typename M::Scalar(v[size_t(i) * cols + j]);
  return m;
}

}  // namespace linalgbench
