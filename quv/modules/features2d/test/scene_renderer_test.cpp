#include "quv/test/scene_renderer.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace qortest::scene;

namespace {

// A frontal camera at distance d sees the 1 m wide target frameWidth / d pixels wide, centred.
TEST(SceneRenderer, CameraProjectsThePlaneThroughTheFrameCentre) {
  Pose pose;
  pose.distance = 2;
  const Homography H = cameraHomography(pose, 200, 100, 320, 240);
  double x, y;
  H.map(99.5, 49.5, x, y);
  EXPECT_NEAR(x, 159.5, 1e-9);
  EXPECT_NEAR(y, 119.5, 1e-9);
  double x0, y0, x1, y1;
  H.map(0, 0, x0, y0);
  H.map(200, 100, x1, y1);
  EXPECT_NEAR(x1 - x0, 160, 1e-9);
  EXPECT_NEAR(y1 - y0, 80, 1e-9);
  // A turned camera still maps points and their images back and forth.
  pose.yaw = 0.3;
  pose.roll = -0.2;
  pose.tx = 0.1;
  const Homography G = cameraHomography(pose, 200, 100, 320, 240), back = G.inverse();
  G.map(17, 83, x, y);
  back.map(x, y, x0, y0);
  EXPECT_NEAR(x0, 17, 1e-9);
  EXPECT_NEAR(y0, 83, 1e-9);
}

TEST(SceneRenderer, RendersTheTargetWhereTheCameraPutsIt) {
  Texture t(100, 100, 40);
  for (int y = 40; y < 60; ++y)
    for (int x = 10; x < 30; ++x) t.at(x, y) = 220;
  Pose pose;
  pose.distance = 1;
  pose.roll = 0.4;
  const Homography H = cameraHomography(pose, t.width, t.height, 160, 120);
  RenderOptions o;
  o.backgroundValue = 90;
  const GreyImage img = render(t, H, 160, 120, o);
  double x, y;
  H.map(19.5, 49.5, x, y);
  EXPECT_EQ(img.at(int(std::lround(x)), int(std::lround(y))), 220);
  H.map(70, 70, x, y);
  EXPECT_EQ(img.at(int(std::lround(x)), int(std::lround(y))), 40);
  EXPECT_EQ(img.at(0, 0), 90);

  // Seeds fix everything: the same scene twice, another noise seed changes it.
  o.noiseSigma = 3;
  o.blurSigma = 1;
  EXPECT_EQ(render(t, H, 160, 120, o).data, render(t, H, 160, 120, o).data);
  RenderOptions other = o;
  other.noiseSeed = 2;
  EXPECT_NE(render(t, H, 160, 120, other).data, render(t, H, 160, 120, o).data);
  EXPECT_EQ(makeTexture(3).v, makeTexture(3).v);
  EXPECT_NE(makeTexture(3).v, makeTexture(4).v);
}

}  // namespace
