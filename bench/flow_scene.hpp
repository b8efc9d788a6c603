// Inputs of the flow benchmarks and ARM drivers: rendered frames (a textured target seen by the
// camera, and the same target moved by a small shift and turn, as between two tracked frames),
// points spread over them, the bytes a pyramid build writes, and the corner filters' inputs.
#pragma once

#include <cmath>
#include <vector>

#include "quad.hpp"
#include "quv/core/mat.hpp"
#include "quv/test/scene_mat.hpp"
#include "quv/test/scene_renderer.hpp"
#include "quv/video/lkpyramid.hpp"

namespace flowscene {

namespace sc = qortest::scene;

typedef std::vector<qor::Mat> Pyramid;
typedef std::vector<qor::Point2f> Points;

const qor::TermCriteria kCriteria = {qor::TermCriteria::COUNT | qor::TermCriteria::EPS, 20, 0.03};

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
  return sc::toMat(sc::render(tex, h, cols, rows, o));
}

// The pyramids of frames 0 and 1 of a rows x cols view over 4 levels, with derivatives.
inline void framePyramids(int rows, int cols, qor::Size win, Pyramid& a, Pyramid& b) {
  qor::buildOpticalFlowPyramid(frame(rows, cols, 0), a, win, 3, true, 4, 1, true);
  qor::buildOpticalFlowPyramid(frame(rows, cols, 1), b, win, 3, true, 4, 1, true);
}

// Bytes a pyramid build writes: every entry with its margin.
inline long pyramidBytes(const Pyramid& p, qor::Size win) {
  long n = 0;
  for (const qor::Mat& m : p)
    n += long(m.rows + 2 * win.height) * long(m.cols + 2 * win.width) * long(m.elemSize());
  return n;
}

// n points spread over the frame, away from its border.
inline Points points(int rows, int cols, int n, int margin) {
  Points p;
  const int per = int(std::ceil(std::sqrt(double(n))));
  for (int i = 0; i < n; ++i) {
    const int gx = i % per, gy = i / per;
    p.emplace_back(float(margin + (cols - 2 * margin) * (gx + 0.5) / per) + 0.37f,
                   float(margin + (rows - 2 * margin) * (gy + 0.5) / per) + 0.61f);
  }
  return p;
}

// The corner filters' model as one plain fixed-size 6-state filter (float arrays, no matrices):
// the peer of the library's filters.
struct PlainCornerFilter {
  float x[6] = {0, 0, 0, 0, 0, 0};
  float P[6][6] = {};
  float Q[6] = {5, 5, 1, 1, 0.2f, 0.2f};
  float xp[6], Pp[6][6];

  void predict() {
    // A = I with ones at (i, i + 2).
    for (int i = 0; i < 6; ++i) xp[i] = x[i] + (i < 4 ? x[i + 2] : 0.f);
    float AP[6][6];
    for (int i = 0; i < 6; ++i)
      for (int j = 0; j < 6; ++j) AP[i][j] = P[i][j] + (i < 4 ? P[i + 2][j] : 0.f);
    for (int i = 0; i < 6; ++i)
      for (int j = 0; j < 6; ++j) Pp[i][j] = AP[i][j] + (j < 4 ? AP[i][j + 2] : 0.f) + (i == j ? Q[i] : 0.f);
    for (int i = 0; i < 6; ++i) x[i] = xp[i];
  }
  void correct(float zx, float zy) {
    // S = H P' H^T + 5 I, 2 x 2; K = P' H^T S^-1.
    const float s00 = Pp[0][0] + 5, s01 = Pp[0][1], s10 = Pp[1][0], s11 = Pp[1][1] + 5;
    const float inv = 1.f / (s00 * s11 - s01 * s10);
    const float i00 = s11 * inv, i01 = -s01 * inv, i10 = -s10 * inv, i11 = s00 * inv;
    float K[6][2];
    for (int i = 0; i < 6; ++i) {
      K[i][0] = Pp[i][0] * i00 + Pp[i][1] * i10;
      K[i][1] = Pp[i][0] * i01 + Pp[i][1] * i11;
    }
    const float r0 = zx - xp[0], r1 = zy - xp[1];
    for (int i = 0; i < 6; ++i) x[i] = xp[i] + K[i][0] * r0 + K[i][1] * r1;
    for (int i = 0; i < 6; ++i)
      for (int j = 0; j < 6; ++j) P[i][j] = Pp[i][j] - (K[i][0] * Pp[0][j] + K[i][1] * Pp[1][j]);
  }
};

// The corners in a frame of a slowly moving quadrilateral.
inline qor::Quad cornerQuad(int frame) {
  qor::Quad q;
  const float dx = 0.7f * float(frame % 50), dy = -0.3f * float(frame % 50);
  q[0] = qor::Point2f(10 + dx, 12 + dy);
  q[1] = qor::Point2f(110 + dx, 14 + dy);
  q[2] = qor::Point2f(108 + dx, 95 + dy);
  q[3] = qor::Point2f(12 + dx, 90 + dy);
  return q;
}

}  // namespace flowscene
