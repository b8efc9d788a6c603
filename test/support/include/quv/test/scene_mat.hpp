// The renderer's grey images as 8-bit matrices, for the tests, benchmarks and ARM drivers that
// feed rendered scenes to the library (no test framework needed).
#pragma once

#include <cstring>

#include "quv/core/mat.hpp"
#include "quv/test/scene_renderer.hpp"

namespace qortest {
namespace scene {

inline qor::Mat toMat(const GreyImage& g) {
  qor::Mat m(g.height, g.width, CV_8UC1);
  // A new matrix is continuous, as the image's packed rows are.
  if (!g.data.empty()) std::memcpy(m.data, g.data.data(), g.data.size());
  return m;
}

}  // namespace scene
}  // namespace qortest
