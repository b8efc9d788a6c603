// The locator on first frames of the evaluation scenarios: a bordered poster found from a region
// given 6 pixels off in every camera layout, the refusals with their messages, and a target start
// through the exported calls.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine.hpp"
#include "kestrune/tracker.h"
#include "locator_scenes.hpp"
#include "quadlocator.hpp"
#include "quv/base/saturate.hpp"
#include "quv/imgproc/resize.hpp"
#include "quv/test/mat_fixtures.hpp"
#include "utils.hpp"

namespace {

using namespace kstest;
using kst::QuadLocator;

const int kW = 640, kH = 360;

const sc::Scenario& scenario(const char* name) { return sc::scenarioByName(name); }

TEST(QuadLocatorScene, PosterFoundInEveryLayout) {
  // A poster with a dark frame before a white wall.
  for (sc::Layout layout : sc::allLayouts()) {
    const SceneFrame f(scenario("S18"), 0, kW, kH, layout, 6);
    QuadLocator loc;
    qor::Quad q = f.region;
    qor::getAndResetErrorCode();
    ASSERT_TRUE(loc.find(f.buffer, f.grey, q)) << sc::layoutName(layout);
    EXPECT_EQ(qor::getAndResetErrorCode(), 0);
    EXPECT_LE(cornerError(q, f.truth), 1.5) << sc::layoutName(layout);
    // The ROI plane is the grey plane, whatever plane 0 holds.
    qor::Mat plane;
    qor::resize(f.grey(loc.roi_), plane, loc.workSize_, 0, 0, qor::INTER_LINEAR);
    EXPECT_TRUE(qortest::matEqual(loc.roiPlane_, plane)) << sc::layoutName(layout);
    // Distinct colours: the likelihood map is kept for the fitter.
    EXPECT_LT(loc.colourSimilarity_, 0.85);
    EXPECT_FALSE(loc.likelihood_.empty());
    EXPECT_FALSE(loc.lowContrast_);
    EXPECT_GE(loc.greyDeviation_, 12);
    EXPECT_EQ(loc.weakSides_, 0);
  }
}

TEST(QuadLocatorScene, RefusalsCarryTheirMessages) {
  // A checkerboard poster without a frame on the same checkerboard: the colours inside and out
  // agree (frame 20); on frame 40 the similarity stays just below the limit and the fitter's lines
  // lie on two clear edges only; at 1280 x 720 on frame 0 the fitter moves only two sides. A poster
  // seen so steeply that its top side is more than twice its bottom side: the sides are found, but
  // no target may start on that shape.
  struct Case {
    const char* scenario;
    int t, width, height;
    double offset;
    const char* message;
  };
  const Case cases[] = {
      {"S12b", 20, kW, kH, 6, "rejected as foreground and background are similar"},
      {"S12b", 40, kW, kH, 6, "rejected as too less clear edges (2)"},
      {"S12b", 0, 1280, 720, 6, "rejected as too less detected edges (2)"},
      {"S12c", 0, kW, kH, 6, "rejected as foreground and background are similar"},
      {"S12c", 30, 1280, 720, 0, "rejected as foreground and background are similar"},
      {"S4", 80, kW, kH, 0, "rejected as invalid located region"},
  };
  for (const Case& c : cases) {
    const SceneFrame f(scenario(c.scenario), c.t, c.width, c.height, sc::Layout::NV21, c.offset);
    QuadLocator loc;
    qor::Quad q = f.region;
    bool found = true;
    const Refusal r = refusalOf([&] { found = loc.find(f.buffer, f.grey, q); });
    EXPECT_FALSE(found) << c.scenario << " " << c.t;
    EXPECT_EQ(r.code, qor::ERR_OPERATION_FAILED) << c.scenario << " " << c.t;
    EXPECT_EQ(r.messages, std::vector<std::string>{c.message}) << c.scenario << " " << c.t;
    EXPECT_TRUE(sameCorners(q, f.region)) << c.scenario << " " << c.t;
  }
}

TEST(QuadLocatorScene, UniformInteriorIsLowContrast) {
  const SceneFrame f(scenario("S12a"), 0, kW, kH, sc::Layout::NV21, 6);
  QuadLocator loc;
  qor::Quad q = f.region;
  bool found = false;
  const Refusal r = refusalOf([&] { found = loc.find(f.buffer, f.grey, q); });
  ASSERT_TRUE(found);
  EXPECT_EQ(r.code, 0);
  EXPECT_LT(loc.greyDeviation_, 12);
  EXPECT_TRUE(loc.lowContrast_);
}

TEST(QuadLocatorScene, RegionTouchingTheRoiEdgeIsMeasured) {
  // A region reaching past the frame's corner: its inner mask starts on the ROI plane's first row
  // and column, which have no upper or left neighbour (nothing before the plane may be read).
  const SceneFrame f(scenario("S18"), 0, kW, kH, sc::Layout::NV21, 0);
  QuadLocator loc;
  qor::getAndResetErrorCode();
  ASSERT_TRUE(loc.prepareImages(f.buffer, f.grey, qor::Quad(-40, -40, 300, 260), 320, true, 120));
  ASSERT_EQ(loc.roi_.x, 0);
  ASSERT_EQ(loc.roi_.y, 0);
  ASSERT_LT(loc.roiQuad_[0].x, -8.f);
  ASSERT_LT(loc.roiQuad_[0].y, -8.f);
  EXPECT_TRUE(loc.adjustInitialRegion());
  EXPECT_EQ(qor::getAndResetErrorCode(), 0);
}

MQUAD regionOf(const qor::Quad& q) {
  MQUAD m;
  MLong* v = &m.x0;
  for (int i = 0; i < 4; ++i) {
    v[2 * i] = qor::roundHalfAway(q[i].x);
    v[2 * i + 1] = qor::roundHalfAway(q[i].y);
  }
  return m;
}

TEST(QuadLocatorScene, TargetStartReturnsTheLocatedCorners) {
  void* engine = nullptr;
  ASSERT_EQ(TLKST_Initial(nullptr, &engine, kW, kH), 0);

  // Similar colours inside and out: the frame is lost and the target dropped.
  SceneFrame refused(scenario("S12b"), 20, kW, kH, sc::Layout::NV21, 6);
  MQUAD out;
  ASSERT_EQ(TLKST_SetTrackingRegion(engine, regionOf(refused.region)), 0);
  {
    qortest::LogCapture quiet;
    EXPECT_EQ(TLKST_Tracking(engine, &refused.rec, &out, nullptr, nullptr), 5);
  }
  const MQUAD zero = {0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(&out, &zero, sizeof out), 0);
  {
    qortest::LogCapture quiet;
    EXPECT_EQ(TLKST_Tracking(engine, &refused.rec, &out, nullptr, nullptr), 5);
  }

  // The next region starts on the poster.
  SceneFrame f(scenario("S18"), 0, kW, kH, sc::Layout::NV21, 6);
  const MQUAD given = regionOf(f.region);
  ASSERT_EQ(TLKST_SetTrackingRegion(engine, given), 0);
  ASSERT_EQ(TLKST_Tracking(engine, &f.rec, &out, nullptr, nullptr), 0);
  const MLong* v = &out.x0;
  const MLong* g = &given.x0;
  qor::Quad direct;
  for (int i = 0; i < 4; ++i) direct[i] = qor::Point2f(float(g[2 * i]), float(g[2 * i + 1]));
  QuadLocator loc;
  ASSERT_TRUE(loc.find(f.buffer, f.grey, direct));
  EXPECT_LE(cornerError(direct, f.truth), 1.5);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(v[2 * i], qor::roundHalfAway(direct[i].x)) << i;
    EXPECT_EQ(v[2 * i + 1], qor::roundHalfAway(direct[i].y)) << i;
  }
  EXPECT_EQ(TLKST_Uninitial(&engine), 0);
}

}  // namespace
