#include "quv/test/scene_scenario.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "quv/test/scene_math.hpp"

namespace {

using namespace qortest::scene;

Corners cornersOf(const Homography& H, int texW, int texH) {
  const double ex[4] = {-0.5, texW - 0.5, texW - 0.5, -0.5}, ey[4] = {-0.5, -0.5, texH - 0.5, texH - 0.5};
  Corners c;
  for (int i = 0; i < 4; ++i) H.map(ex[i], ey[i], c[size_t(i)].x, c[size_t(i)].y);
  return c;
}

void expectCorners(const Corners& c, const Corners& want, double tol) {
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(c[i].x, want[i].x, tol) << "corner " << i;
    EXPECT_NEAR(c[i].y, want[i].y, tol) << "corner " << i;
  }
}

// f = frame width, the principal point at the frame's centre: a 1 m wide 4:3 target 2 m away
// spans 640 / 2 / 2 = 160 pixels either side of the centre of a 640 x 480 frame.
TEST(SceneCamera, CornersOfKnownPoses) {
  CameraPose p;
  p.distance = 2;
  expectCorners(cornersOf(targetHomography(p, 512, 384, 1.0, 640, 480), 512, 384),
                {{{159.5, 119.5}, {479.5, 119.5}, {479.5, 359.5}, {159.5, 359.5}}}, 1e-9);
  // Rolled a quarter turn: the top-left corner goes to the top right.
  p.roll = kPi / 2;
  expectCorners(cornersOf(targetHomography(p, 512, 384, 1.0, 640, 480), 512, 384),
                {{{439.5, 79.5}, {439.5, 399.5}, {199.5, 399.5}, {199.5, 79.5}}}, 1e-9);
  // Turned 30 degrees about the vertical axis: the right side comes nearer, by the depth ratio.
  p.roll = 0, p.yaw = kPi / 6;
  const Corners turned = cornersOf(targetHomography(p, 512, 384, 1.0, 640, 480), 512, 384);
  const std::array<double, 4> s = sides(turned);
  EXPECT_NEAR(s[1] / s[3], (2 + 0.5 * 0.5) / (2 - 0.5 * 0.5), 1e-9);
  // The channels' units: x in pixels of a 1280-wide frame at the base distance.
  PoseTrack track;
  track.x.base = 128;
  track.zoom.base = dlog(2);
  const CameraPose q = poseAt(track, 0, 3.2);
  EXPECT_NEAR(q.distance, 1.6, 1e-12);
  EXPECT_NEAR(q.tx, 0.32, 1e-12);
  const Corners moved = cornersOf(targetHomography(q, 512, 384, 1.0, 640, 480), 512, 384);
  EXPECT_NEAR(centre(moved).x - 319.5, 128.0 * 640 / 1280 * 2, 1e-9);  // twice as near: twice the shift
}

TEST(SceneCamera, ChannelsKeysAndWaves) {
  Channel c;
  c.base = 1;
  c.keys = {{10, 0, Ease::Linear}, {20, 10, Ease::Smooth}, {30, 20, Ease::Step}, {40, 0}};
  c.waves = {{2, 8, 0, 100, 200}};
  const struct {
    double t, want;
  } cases[] = {{0, 1}, {15, 6}, {20, 11}, {25, 16}, {22.5, 1 + 10 + 10 * (0.25 * 0.25 * 2.5)}, {35, 21}, {40, 1},
               {99, 1}, {102, 3}, {106, -1}, {200, 1}};
  for (const auto& k : cases) EXPECT_NEAR(c.at(k.t), k.want, 1e-12) << k.t;
}

double maxOver(const std::vector<FrameTruth>& tr, double (*f)(const FrameTruth&, const FrameTruth&)) {
  double m = 0;
  for (size_t i = 1; i < tr.size(); ++i) m = std::max(m, f(tr[i], tr[i - 1]));
  return m;
}

// The scenarios do what their descriptions state.
TEST(SceneScenario, TrajectoriesKeepTheirStatedLimits) {
  auto centreSpeed = [](const FrameTruth& a, const FrameTruth& b) {
    const Point2 p = centre(a.target.corners), q = centre(b.target.corners);
    return std::sqrt((p.x - q.x) * (p.x - q.x) + (p.y - q.y) * (p.y - q.y));
  };
  auto maxOpposite = [](const std::vector<FrameTruth>& tr) {
    double m = 0;
    for (const FrameTruth& f : tr) m = std::max({m, f.target.oppositeRatio[0], f.target.oppositeRatio[1]});
    return m;
  };
  {
    const ScenarioScene s(scenarioByName("S2"));
    const std::vector<FrameTruth> tr = s.truths();
    // Translation of the centre, from the channels alone (the zoom moves it too, slightly).
    const Scenario& sc = s.scenario();
    double roll = 0, scale = 0, lo = 1e9, hi = 0, move = 0;
    for (int t = 1; t < sc.frames; ++t) {
      roll = std::max(roll, std::fabs(sc.pose.roll.at(t) - sc.pose.roll.at(t - 1)));
      scale = std::max(scale, std::fabs(sc.pose.zoom.at(t) - sc.pose.zoom.at(t - 1)));
      const double z = dexp(sc.pose.zoom.at(t));
      lo = std::min(lo, z), hi = std::max(hi, z);
      const double dx = sc.pose.x.at(t) * z - sc.pose.x.at(t - 1) * dexp(sc.pose.zoom.at(t - 1));
      const double dy = sc.pose.y.at(t) * z - sc.pose.y.at(t - 1) * dexp(sc.pose.zoom.at(t - 1));
      move = std::max(move, std::sqrt(dx * dx + dy * dy));
    }
    EXPECT_LE(roll, 1.5);
    EXPECT_LE(scale, 0.01);
    EXPECT_NEAR(lo, 0.6, 0.02);
    EXPECT_NEAR(hi, 1.6, 0.05);
    EXPECT_LE(move, 6.5);
    EXPECT_LE(maxOver(tr, centreSpeed), 6.5);
  }
  EXPECT_LE(maxOpposite(ScenarioScene(scenarioByName("S3")).truths()), 1.8);
  EXPECT_GE(maxOpposite(ScenarioScene(scenarioByName("S4")).truths()), 2.5);
  {
    const std::vector<FrameTruth> tr = ScenarioScene(scenarioByName("S5")).truths();
    double lo = 1e9, hi = 0;
    for (const FrameTruth& f : tr) lo = std::min(lo, f.target.meanSide / 720), hi = std::max(hi, f.target.meanSide / 720);
    EXPECT_NEAR(lo, 0.06, 0.003);
    EXPECT_NEAR(hi, 1.4, 0.03);
  }
  {
    const std::vector<FrameTruth> tr = ScenarioScene(scenarioByName("S6")).truths();
    const double fastest = maxOver(tr, centreSpeed);
    EXPECT_GE(fastest, 45);
    EXPECT_LE(fastest, 50);
  }
  {
    const std::vector<FrameTruth> tr = ScenarioScene(scenarioByName("S10")).truths();
    EXPECT_NEAR(centreSpeed(tr[80], tr[79]), 8, 0.3);
    EXPECT_FALSE(tr[150].target.present);
    EXPECT_EQ(tr[150].label, Label::ShouldLose);
    EXPECT_EQ(tr[10].label, Label::ShouldTrack);
  }
  {
    const std::vector<FrameTruth> tr = ScenarioScene(scenarioByName("S11")).truths();
    EXPECT_FALSE(tr[60].target.present);
    EXPECT_TRUE(tr[59].target.present && tr[90].target.present);
    EXPECT_NEAR(centre(tr[90].target.corners).x - centre(tr[59].target.corners).x, 300, 1);
    EXPECT_EQ(tr[90].label, Label::DontCare);  // settling after the absence
    EXPECT_EQ(tr[98].label, Label::ShouldTrack);
  }
  {
    const ScenarioScene s(scenarioByName("S9"));
    EXPECT_NEAR(s.truth(150, 1280, 720).target.occluded, 0.14, 0.001);
    EXPECT_EQ(s.truth(150, 1280, 720).label, Label::ShouldTrack);
    EXPECT_NEAR(s.truth(250, 1280, 720).target.occluded, 0.50, 0.001);
    EXPECT_EQ(s.truth(250, 1280, 720).label, Label::DontCare);
    // Measured from the sub-samples of the render as well.
    RgbImage img;
    Coverage c;
    s.render(250, 1280, 720, img, &c);
    const double a = area(toPolygon(s.truth(250, 1280, 720).target.corners));
    EXPECT_NEAR(c.occluded[0] / (9 * a), 0.50, 0.002);
    EXPECT_NEAR(c.visible[0] / (9 * a), 0.50, 0.002);
  }
}

// Half of the target beyond the right edge: the true and the box fractions both say a half.
TEST(SceneScenario, VisibleFractionOfAHalfOutTarget) {
  Scenario s = scenarioByName("S1");
  s.pose = PoseTrack();
  // Centre on the right edge at the base distance: 640 reference pixels right of the centre.
  s.pose.x.base = 640;
  const ScenarioScene scene(s);
  const FrameTruth t = scene.truth(0, 1280, 720);
  EXPECT_NEAR(centre(t.target.corners).x, 1279.5, 1e-9);
  EXPECT_NEAR(t.target.visible, 0.5, 1e-9);
  EXPECT_NEAR(t.target.boxVisible, 0.5, 0.003);  // the box rounded, clipped at 1280 not 1279.5
  RgbImage img;
  Coverage c;
  scene.render(0, 1280, 720, img, &c);
  EXPECT_NEAR(c.visible[0] / (9 * area(toPolygon(t.target.corners))), 0.5, 0.002);
}

// The same view at half the size: corners scale about the pixel-centre convention.
TEST(SceneScenario, SizeChangeKeepsTheView) {
  const ScenarioScene s(scenarioByName("S14"));
  int w, h;
  s.frameSize(149, w, h);
  EXPECT_EQ(w, 1280);
  EXPECT_EQ(h, 720);
  s.frameSize(150, w, h);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 360);
  const Corners big = s.truth(170, 1280, 720).target.corners, small = s.truth(170, 640, 360).target.corners;
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(small[i].x, (big[i].x + 0.5) / 2 - 0.5, 1e-9);
    EXPECT_NEAR(small[i].y, (big[i].y + 0.5) / 2 - 0.5, 1e-9);
  }
}

// The regions the host passes for the refusals break the rule each is named for.
TEST(SceneScenario, RefusedRegions) {
  const ScenarioScene s(scenarioByName("S12e"));
  auto region = [&](RegionKind k) { return s.region({0, 0, k, 0}, 1280, 720); };
  const Corners truth = s.truth(0, 1280, 720).target.corners;
  expectCorners(region(RegionKind::Truth), truth, 0);
  double minX = 1e9;
  for (const Point2& p : region(RegionKind::OutOfImage)) minX = std::min(minX, p.x);
  EXPECT_NEAR(minX, -10, 1e-9);
  // No order of the four corners is convex.
  Corners q = region(RegionKind::NotConvex);
  std::array<int, 4> order = {0, 1, 2, 3};
  do {
    Corners r;
    for (size_t i = 0; i < 4; ++i) r[i] = q[size_t(order[i])];
    EXPECT_FALSE(convexInOrder(r));
  } while (std::next_permutation(order.begin(), order.end()));
  const std::array<double, 4> small = sides(region(RegionKind::TooSmall));
  EXPECT_LT(*std::max_element(small.begin(), small.end()), 45);
  const Corners edge = region(RegionKind::EdgeTooShort);
  EXPECT_TRUE(convexInOrder(edge));
  const std::array<double, 4> e = sides(edge);
  EXPECT_LT(*std::min_element(e.begin(), e.end()), 45);
  const std::array<double, 4> d = sides(region(RegionKind::Disproportional));
  const double lo = *std::min_element(d.begin(), d.end()), hi = *std::max_element(d.begin(), d.end());
  EXPECT_GE(lo, 45);
  EXPECT_GT(hi * hi / (lo * lo), 36);
  // Rough: every corner exactly the offset away.
  const Corners rough = s.region({0, 0, RegionKind::Rough, 10}, 1280, 720);
  for (size_t i = 0; i < 4; ++i)
    EXPECT_NEAR(std::sqrt((rough[i].x - truth[i].x) * (rough[i].x - truth[i].x) + (rough[i].y - truth[i].y) * (rough[i].y - truth[i].y)), 10, 1e-9);
}

uint64_t fnv1a(const Frame& f) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (const Plane& p : f.planes)
    for (int y = 0; y < p.rows; ++y)
      for (int x = 0; x < p.rowBytes; ++x) h = (h ^ p.row(y)[x]) * 0x100000001b3ull;
  return h;
}

// The frames are the same bytes in every build: a table of checksums over scenarios, layouts and
// sizes that covers every texture variant and degradation.
TEST(SceneScenario, FramesAreTheSameInEveryBuild) {
  struct Case {
    const char* scenario;
    int frame, width, height;
    Layout layout;
    uint64_t sum;
  } cases[] = {
      {"S1", 0, 1280, 720, Layout::NV21, 0x34ba0509ec83227aull},
      {"S2", 123, 640, 360, Layout::NV21, 0xf15374efcf53dcb4ull},
      {"S3", 77, 640, 360, Layout::YUYV, 0xfe1db6352e3ca1f2ull},
      {"S4", 120, 640, 360, Layout::RGBA, 0xe79c80e4adafeadbull},
      {"S5", 100, 640, 360, Layout::NV21, 0x0b95e0fec417dbb3ull},
      {"S7", 140, 640, 360, Layout::NV21, 0xc2df34d1f00071fbull},
      {"S7", 200, 640, 360, Layout::I420, 0xc6c0402a6d4e1606ull},
      {"S8", 285, 640, 360, Layout::UYVY, 0xedd2ea0cef32e0cfull},
      {"S9", 250, 640, 360, Layout::NV12, 0xf087a7a9c881dc66ull},
      {"S11", 95, 640, 480, Layout::NV21, 0x711fb3d2069248c9ull},
      {"S12b", 10, 640, 360, Layout::BGR, 0x41c34c1c3b8417a1ull},
      {"S12d", 5, 640, 360, Layout::NV21, 0xae6175a1bdd63dcdull},
      {"S16", 200, 640, 360, Layout::NV21, 0x3f5846f283214c69ull},
      {"S18", 40, 640, 360, Layout::NV21, 0xf9fc567a1748a97aull},
  };
  for (const Case& c : cases) {
    ScenarioScene s(scenarioByName(c.scenario));
    const Frame f = s.frame(c.frame, c.width, c.height, c.layout);
    char got[32];
    std::snprintf(got, sizeof got, "0x%016llxull", static_cast<unsigned long long>(fnv1a(f)));
    EXPECT_EQ(fnv1a(f), c.sum) << c.scenario << " frame " << c.frame << ": " << got;
  }
}

}  // namespace
