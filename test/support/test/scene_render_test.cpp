#include "quv/test/scene_render.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace qortest::scene;

// A target of w x h texels whose colour at texel (u, v) is (u, v, 100), placed by a pure shift.
struct ShiftedTarget {
  TexturePyramid tex;
  View view;
  ShiftedTarget(int w, int h, double dx, double dy, int frameW, int frameH) {
    ColourTexture t(w, h);
    for (int v = 0; v < h; ++v)
      for (int u = 0; u < w; ++u) t.at(u, v) = Rgba{float(u), float(v), 100, 1};
    tex = TexturePyramid(t);
    view.width = frameW, view.height = frameH;
    view.background.plain = Rgba{200, 200, 200, 1};
    Homography H;
    H.m[2] = dx, H.m[5] = dy;
    view.targets.push_back({&tex, H});
  }
};

// Inside, the mean of nine bilinear sub-samples of a linear ramp is the ramp at the pixel's
// centre; at the target's edge each sub-sample column or row that falls outside brings a third
// of background.
TEST(SceneRender, SubSamplesAverageBilinearTexelsAndCoverEdgesByThirds) {
  // Texel u spans frame x in [u + dx - 0.5, u + dx + 0.5]: the left edge at x = 10.1, the bottom
  // one at y = 29.5 + dy = 34.7.
  const double dx = 10.6, dy = 5.2;
  ShiftedTarget s(40, 30, dx, dy, 64, 48);
  RgbImage img;
  renderView(s.view, img);
  const float* p = img.row(20) + 3 * 30;
  EXPECT_NEAR(p[0], 30 - dx, 1e-4);
  EXPECT_NEAR(p[1], 20 - dy, 1e-4);
  EXPECT_NEAR(p[2], 100, 1e-4);
  // Pixel 10: sub-samples at 9.67 and 10.0 see background, 10.33 the first texel (edge repeated,
  // u = 0 there since clamped).
  const float* e = img.row(20) + 3 * 10;
  EXPECT_NEAR(e[2], (2 * 200 + 100) / 3.0, 1e-4);
  EXPECT_NEAR(e[0], (2 * 200 + 0) / 3.0, 1e-4);
  // Pixel 9 lies wholly outside.
  EXPECT_NEAR(img.row(20)[3 * 9 + 2], 200, 1e-4);
  // Pixel 35 has its sub-row 34.67 inside, 35 and 35.33 outside; pixel 34 all three inside.
  EXPECT_NEAR(img.row(35)[3 * 30 + 2], (100 + 2 * 200) / 3.0, 1e-4);
  EXPECT_NEAR(img.row(34)[3 * 30 + 2], 100, 1e-4);
}

// Sub-sample counts against the exact area: the target and an occluder over part of it.
TEST(SceneRender, CoverageCountsMatchTheGeometry) {
  ShiftedTarget s(40, 30, 10.6, 5.2, 64, 48);
  s.view.occluder = rectangle(30.2, 0, 70, 20.1);
  RgbImage img;
  Coverage c;
  renderView(s.view, img, &c);
  // Target [10.1, 50.1] x [4.7, 34.7]; occluder [30.2, 70] x [0, 20.1]. Sub-samples lie on a 1/3
  // grid, so the counts follow the covered lengths to within one sub-sample row or column.
  const double targetArea = 40 * 30, occluded = (50.1 - 30.2) * (20.1 - 4.7);
  EXPECT_NEAR(c.occluded[0] / 9, occluded, 0.4 * (19.9 + 15.4));
  EXPECT_NEAR((c.visible[0] + c.occluded[0]) / 9, targetArea, 0.4 * (40 + 30));
  // The occluder's surface replaces the target there.
  EXPECT_NEAR(img.row(10)[3 * 40 + 2], 255, 1e-4);  // plain white surface by default
}

// Bands of rows on several threads give the same frame and the same counts.
TEST(SceneRender, ThreadsDoNotChangeTheFrame) {
  ShiftedTarget s(40, 30, 10.6, 5.2, 64, 48);
  s.view.occluder = {{35, 3}, {60, 12}, {40, 30}};
  RgbImage one, four;
  Coverage c1, c4;
  renderView(s.view, one, &c1, 1);
  renderView(s.view, four, &c4, 4);
  EXPECT_EQ(one.v, four.v);
  EXPECT_EQ(c1.visible, c4.visible);
  EXPECT_EQ(c1.occluded, c4.occluded);
  Degradation d;
  d.blurSigma = 1.2, d.gain = 1.1, d.offset = -4, d.noiseSigma = 3, d.noiseKey = 77;
  degrade(one, d, 1);
  degrade(four, d, 3);
  EXPECT_EQ(one.v, four.v);
}

TEST(SceneRender, DegradationsInOrder) {
  RgbImage img(64, 64);
  for (float& v : img.v) v = 100;
  Degradation d;
  d.gain = 1.5, d.offset = 20;
  RgbImage a = img;
  degrade(a, d);
  EXPECT_FLOAT_EQ(a.v[0], 170);
  d.gain = 3;
  RgbImage clipped = img;
  degrade(clipped, d);
  EXPECT_FLOAT_EQ(clipped.v[5], 255);
  // Noise: zero mean, the asked deviation, a new pattern for a new key.
  d.gain = 1, d.offset = 0, d.noiseSigma = 4, d.noiseKey = 1;
  RgbImage n1 = img, n2 = img;
  degrade(n1, d);
  d.noiseKey = 2;
  degrade(n2, d);
  double s = 0, s2 = 0;
  for (float v : n1.v) s += v - 100, s2 += (v - 100) * (v - 100);
  const double mean = s / double(n1.v.size()), sd = std::sqrt(s2 / double(n1.v.size()) - mean * mean);
  EXPECT_NEAR(mean, 0, 0.1);
  EXPECT_NEAR(sd, 4, 0.15);
  EXPECT_NE(n1.v, n2.v);
  // A blur keeps a flat image flat.
  d.noiseSigma = 0, d.blurSigma = 2;
  RgbImage b = img;
  degrade(b, d);
  EXPECT_NEAR(b.v[3 * 64 * 32 + 3 * 32], 100, 1e-3);
}

}  // namespace
