// Transforms of the warp benchmark and its ARM driver, as f32 matrices: a slight rotation and
// zoom, a mild homography, and the tracker's 56x56 patch homography.
#pragma once

#include <algorithm>
#include <initializer_list>

#include "quv/core/mat.hpp"

namespace warpinputs {

inline qor::Mat matrix(int rows, std::initializer_list<float> v) {
  qor::Mat m(rows, 3, CV_32F);
  std::copy(v.begin(), v.end(), m.ptr<float>());
  return m;
}

inline qor::Mat rotation() { return matrix(2, {0.98f, -0.17f, 45.5f, 0.17f, 0.98f, -52.25f}); }
inline qor::Mat homography() {
  return matrix(3, {1.02f, 0.05f, -8.f, -0.03f, 0.97f, 6.f, 4e-5f, -3e-5f, 1.f});
}
inline qor::Mat patch() { return matrix(3, {0.25f, 0.02f, -100.f, -0.01f, 0.24f, -60.f, 1e-5f, 2e-5f, 1.f}); }

}  // namespace warpinputs
