// Rendered frames for the flow benchmarks and ARM drivers: a textured target seen by the camera,
// and the same target moved by a small shift and turn, as between two tracked frames.
#pragma once

#include <cmath>
#include <vector>

#include "quv/core/mat.hpp"
#include "quv/test/scene_renderer.hpp"

namespace flowscene {

namespace sc = qortest::scene;

inline qor::Mat toMat(const sc::GreyImage& g) {
  qor::Mat m(g.height, g.width, CV_8UC1);
  for (int y = 0; y < g.height; ++y)
    for (int x = 0; x < g.width; ++x) m.ptr(y)[x] = g.at(x, y);
  return m;
}

// Frame 0 or 1 (moved by (1.3, -0.7) px and turned 1 degree) of a rows x cols view.
inline qor::Mat frame(int rows, int cols, int which) {
  static const sc::Texture tex = sc::makeTexture(7);
  sc::Pose pose;
  pose.yaw = 0.1, pose.pitch = -0.15, pose.distance = 1.2;
  sc::Homography h = sc::cameraHomography(pose, tex.width, tex.height, cols, rows, 1.0);
  if (which == 1) {
    const double a = 3.141592653589793 / 180.0, c = std::cos(a), s = std::sin(a);
    const double cx = cols / 2.0, cy = rows / 2.0;
    sc::Homography m;
    m.m[0] = c, m.m[1] = -s, m.m[2] = cx - c * cx + s * cy + 1.3;
    m.m[3] = s, m.m[4] = c, m.m[5] = cy - s * cx - c * cy - 0.7;
    h = m * h;
  }
  sc::RenderOptions o;
  o.backgroundValue = 100;
  o.blurSigma = 0.7f;
  return toMat(sc::render(tex, h, cols, rows, o));
}

// n points spread over the frame, away from its border.
inline std::vector<qor::Point2f> points(int rows, int cols, int n, int margin) {
  std::vector<qor::Point2f> p;
  const int per = int(std::ceil(std::sqrt(double(n))));
  for (int i = 0; i < n; ++i) {
    const int gx = i % per, gy = i / per;
    p.emplace_back(float(margin + (cols - 2 * margin) * (gx + 0.5) / per) + 0.37f,
                   float(margin + (rows - 2 * margin) * (gy + 0.5) / per) + 0.61f);
  }
  return p;
}

}  // namespace flowscene
