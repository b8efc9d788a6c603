// The rendered camera view of the feature tests: a seeded target slightly turned, seen from the
// given distance (1 fills the frame), with light blur and sensor noise of the given seed.
#pragma once

#include <cstdint>

#include "quv/core/mat.hpp"
#include "quv/test/scene_mat.hpp"
#include "quv/test/scene_renderer.hpp"

namespace featuretest {

inline qor::Mat renderedView(int width, int height, uint64_t seed, double distance) {
  using namespace qortest::scene;
  static const Texture tex = makeTexture(7);
  Pose pose;
  pose.yaw = 0.2;
  pose.roll = 0.1;
  pose.distance = distance;
  RenderOptions o;
  o.blurSigma = 0.6f;
  o.noiseSigma = 2;
  o.noiseSeed = seed;
  return toMat(render(tex, cameraHomography(pose, tex.width, tex.height, width, height), width, height, o));
}

}  // namespace featuretest
