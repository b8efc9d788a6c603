// Input of the line fitter's benchmark and ARM driver: the locator's 320-pixel region of a 1280x720
// frame (352x296, the mean of its sides about 320) holding a bordered poster seen at an angle over a
// busy textured background or a plain wall, with light blur and sensor noise; the given corners 6
// pixels off the poster's; a foreground likelihood map of the poster; the search range of a 1280x720
// frame (24).
#pragma once

#include <cmath>

#include "quad.hpp"
#include "quv/core/core.hpp"
#include "quv/test/scene_mat.hpp"
#include "quv/test/scene_renderer.hpp"

namespace fitterscene {

const int kWidth = 352, kHeight = 296, kRange = 24;

struct Scene {
  qor::Mat grey, likelihood;
  qor::Quad truth, given;
};

inline Scene make(bool plainWall) {
  using namespace qortest::scene;
  const Texture target = makeTexture(7), back = makeTexture(99, TextureOptions{kWidth, kHeight, 120, 10, 0, 1});
  Pose pose;
  pose.yaw = 0.2;
  pose.pitch = -0.15;
  pose.roll = 0.05;
  pose.distance = 1.6;
  const Homography H = cameraHomography(pose, target.width, target.height, kWidth, kHeight);
  RenderOptions o;
  o.background = plainWall ? nullptr : &back;
  o.backgroundValue = 150;
  o.blurSigma = 0.7f;
  o.noiseSigma = 2;
  Scene s;
  s.grey = toMat(render(target, H, kWidth, kHeight, o));
  // The texture's outer pixel edges mapped into the region.
  const double cx[4] = {-0.5, target.width - 0.5, target.width - 0.5, -0.5};
  const double cy[4] = {-0.5, -0.5, target.height - 0.5, target.height - 0.5};
  const float off[8] = {-6, -5, 6, -6, 5, 6, -6, 5};
  for (int i = 0; i < 4; ++i) {
    double x, y;
    H.map(cx[i], cy[i], x, y);
    s.truth[i] = qor::Point2f(float(x), float(y));
    s.given[i] = qor::Point2f(float(x) + off[2 * i], float(y) + off[2 * i + 1]);
  }
  // Likelihood: 210 on the poster, 40 around it, as a back projection of its colours would give.
  Texture poster(target.width, target.height, 210.f);
  RenderOptions lo;
  lo.backgroundValue = 40;
  lo.noiseSigma = 6;
  lo.noiseSeed = 5;
  s.likelihood = toMat(render(poster, H, kWidth, kHeight, lo));
  return s;
}

}  // namespace fitterscene
