// Rendered grey work images of the tracker (480 x 270 by default): a target texture seen on a
// known quadrilateral over a textured, checkered or plain background. Shared by the tracker's
// tests, its benchmark and its ARM driver.
#pragma once

#include <algorithm>
#include <cstdint>

#include "keyframe.hpp"
#include "quad.hpp"
#include "quv/core/mat.hpp"
#include "quv/test/scene_mat.hpp"
#include "quv/test/scene_renderer.hpp"

namespace kstest {

namespace scene = qortest::scene;

enum class Fill { Texture, Checker, Plain };

struct SceneSpec {
  int width = 480, height = 270;
  // Target corners in the work image, clockwise from the top left.
  qor::Quad quad = qor::Quad(160, 55, 160, 160);
  Fill target = Fill::Texture;
  Fill background = Fill::Texture;
  uint64_t targetSeed = 11, backgroundSeed = 23;
  // Values of a plain target and background; checker squares of 16 pixels alternate 40 and 215.
  float targetValue = 128, backgroundValue = 128;
  float noiseSigma = 1.5f;
  // A border of this many texture pixels (of 256) around the target in the background's value.
  int targetFrame = 0;
};

// The quadrilateral from the corners given, clockwise from the top left.
inline qor::Quad quadOf(float x0, float y0, float x1, float y1, float x2, float y2, float x3, float y3) {
  qor::Quad q;
  q[0] = qor::Point2f(x0, y0);
  q[1] = qor::Point2f(x1, y1);
  q[2] = qor::Point2f(x2, y2);
  q[3] = qor::Point2f(x3, y3);
  return q;
}

inline scene::Texture fillTexture(Fill fill, int width, int height, uint64_t seed, float plain) {
  if (fill == Fill::Texture) {
    scene::TextureOptions o;
    o.width = width;
    o.height = height;
    o.frameWidth = 0;
    return scene::makeTexture(seed, o);
  }
  scene::Texture t(width, height, plain);
  if (fill == Fill::Checker)
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) t.at(x, y) = ((x >> 4) + (y >> 4)) & 1 ? 215.f : 40.f;
  return t;
}

// The map of the texture's pixel square [-0.5, w - 0.5] x [-0.5, h - 0.5] onto q.
inline scene::Homography textureToQuad(const qor::Quad& q, int w, int h) {
  const double x0 = q[0].x, y0 = q[0].y, x1 = q[1].x, y1 = q[1].y;
  const double x2 = q[2].x, y2 = q[2].y, x3 = q[3].x, y3 = q[3].y;
  // The unit square onto q, in closed form.
  const double sx = x0 - x1 + x2 - x3, sy = y0 - y1 + y2 - y3;
  const double dx1 = x1 - x2, dx2 = x3 - x2, dy1 = y1 - y2, dy2 = y3 - y2;
  const double den = dx1 * dy2 - dx2 * dy1;
  const double g = (sx * dy2 - dx2 * sy) / den, hh = (dx1 * sy - sx * dy1) / den;
  scene::Homography square;
  square.m[0] = x1 - x0 + g * x1, square.m[1] = x3 - x0 + hh * x3, square.m[2] = x0;
  square.m[3] = y1 - y0 + g * y1, square.m[4] = y3 - y0 + hh * y3, square.m[5] = y0;
  square.m[6] = g, square.m[7] = hh, square.m[8] = 1;
  scene::Homography unit;
  unit.m[0] = 1.0 / w, unit.m[2] = 0.5 / w;
  unit.m[4] = 1.0 / h, unit.m[5] = 0.5 / h;
  return square * unit;
}

inline qor::Mat renderScene(const SceneSpec& s) {
  // A checkered target keeps the frame's scale, so its squares match a checkered background's.
  const qor::Rect box = kst::quadBox(s.quad);
  const int tw = s.target == Fill::Checker ? box.width : 256, th = s.target == Fill::Checker ? box.height : 256;
  scene::Texture target = fillTexture(s.target, tw, th, s.targetSeed, s.targetValue);
  for (int y = 0; y < th; ++y)
    for (int x = 0; x < tw; ++x)
      if (std::min(std::min(x, y), std::min(tw - 1 - x, th - 1 - y)) < s.targetFrame)
        target.at(x, y) = s.backgroundValue;
  const scene::Texture background = fillTexture(s.background, s.width, s.height, s.backgroundSeed, s.backgroundValue);
  scene::RenderOptions o;
  o.background = &background;
  o.noiseSigma = s.noiseSigma;
  return scene::toMat(scene::render(target, textureToQuad(s.quad, tw, th), s.width, s.height, o));
}

}  // namespace kstest
