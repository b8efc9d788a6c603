// The per-frame step's decisions as tables.
#include "track_rules.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using kst::MethodInputs;

// Calls the kst rule functions directly with literal numbers, without an engine or an image, and
// compares each answer with one worked out by hand. What a rule needs to know about earlier frames
// arrives as an argument, so the tests share no state and can run in any order. Many inputs sit
// just on either side of a limit, which means a small change to a constant or to the strictness of
// a comparison shows up as one failing row. Quads come from an upright box whose corner 0 is the
// top left and corner 2 the bottom right.
qor::Quad rect(float x, float y, float w, float h) { return qor::Quad(x, y, w, h); }

TEST(TrackRules, VisibleShareOfTheBoundingBox) {
  struct Case {
    qor::Quad q;
    double want;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {rect(100, 100, 100, 100), 1.0},
      {rect(540, 100, 100, 100), 1.0},     // ends on the right edge
      {rect(588, 100, 100, 100), 0.52},    // 52 of 100 columns inside
      {rect(590, 100, 100, 100), 0.5},
      {rect(-50, -50, 100, 100), 0.25},
      {rect(700, 100, 100, 100), 0.0},     // wholly outside
      {rect(100, 480, 100, 100), 0.0},     // starts on the bottom edge
      {rect(100, 100, 0, 100), 0.0},       // a box without width
      {rect(1e20f, 1e20f, 1e20f, 1e20f), 0.0},
      {qor::Quad(100, 100, nan, 100), 0.0},
  };
  for (const Case& c : cases) EXPECT_NEAR(kst::visibleFraction(c.q, 640, 480), c.want, 1e-12) << c.q[0].x;
  // A flat quadrilateral has no area: nothing divides by 0.
  qor::Quad flat = rect(100, 100, 100, 100);
  // Corners 2 and 3 fold back onto 1 and 0, so the outline runs along one side and returns. Only
  // the absence of NaN is required here, not a particular share.
  flat[2] = flat[1];
  flat[3] = flat[0];
  EXPECT_FALSE(std::isnan(kst::visibleFraction(flat, 640, 480)));
}

TEST(TrackRules, VisibilityAndSizeLimits) {
  // 0.55f - 0.05 is just above 0.5: exactly half is lost after a tracked frame too.
  EXPECT_TRUE(kst::visibleEnough(0.52, true));
  // The same 0.52 passes after a tracked frame and fails otherwise. This hysteresis keeps a target
  // near the limit from flipping between followed and lost.
  EXPECT_FALSE(kst::visibleEnough(0.52, false));
  EXPECT_FALSE(kst::visibleEnough(0.5, true));
  EXPECT_FALSE(kst::visibleEnough(0.5, false));
  // The float literal matters: 0.55f widens to slightly more than 0.55, and a value equal to the
  // limit still passes.
  EXPECT_TRUE(kst::visibleEnough(0.55f, false));
  // Short side 480: at most 576 (577.44 after a tracked frame), at least 48 (46.56).
  struct Case {
    double m;
    bool after, want;
  };
  // The limits are 1.2 and 0.1 times the short side, each 0.003 laxer after a tracked frame: 480 *
  // 1.203 = 577.44 and 480 * 0.097 = 46.56. The rows pair a value just within each limit with one
  // just beyond it.
  const Case cases[] = {{576, false, true},  {576.5, false, false}, {577.4, true, true}, {577.5, true, false},
                        {48, false, true},   {47.9, false, false},  {46.6, true, true},  {46.5, true, false}};
  for (const Case& c : cases) EXPECT_EQ(kst::sizeWithinLimits(c.m, 480, c.after), c.want) << c.m << " " << c.after;
}

TEST(TrackRules, MotionRatio) {
  // Diagonals of about 283 px: the shift is divided by 10.
  EXPECT_DOUBLE_EQ(kst::motionRatio(rect(105, 100, 100, 100), rect(100, 100, 100, 100)), 0.5);
  // Diagonals of 1414 px: by 1414 / 60.
  const double d = 2 * std::sqrt(2.0) * 500;
  // Here d is the sum of both diagonals, 707 px each, so the divisor is about 23.6 and the ratio
  // about 1.27. In the smaller case above, 283 / 60 would be only 4.7, so the floor of 10 applies.
  EXPECT_NEAR(kst::motionRatio(rect(30, 0, 500, 500), rect(0, 0, 500, 500)), 30 / (d / 60), 1e-12);
}

TEST(TrackRules, StartConfirmationAndKeyFrames) {
  EXPECT_TRUE(kst::startConfirmed(true, false, 1.0, 0.7));
  EXPECT_FALSE(kst::startConfirmed(false, false, 1.0, 0.7));
  EXPECT_FALSE(kst::startConfirmed(true, true, 1.0, 0.7));
  EXPECT_TRUE(kst::startConfirmed(true, false, 1.1, 1.5));   // C above 0.75 but A below 1.15
  EXPECT_FALSE(kst::startConfirmed(true, false, 1.2, 1.5));
  // A high C is refused even when A is low, and the next row refuses a high A although C is low.
  EXPECT_FALSE(kst::startConfirmed(true, false, 1.0, 2.1));
  EXPECT_FALSE(kst::startConfirmed(true, false, 1.31, 0.5));

  // The first flag is enough by itself, whatever the numbers. Without it the third argument must
  // be below 10 and the fourth above 10, both strictly, and the second flag lets the last argument
  // reach 0.8.
  EXPECT_TRUE(kst::latchKeyFrame(true, false, 50, 0, 5));
  EXPECT_TRUE(kst::latchKeyFrame(false, false, 9.9f, 11, 0.74));
  EXPECT_FALSE(kst::latchKeyFrame(false, false, 9.9f, 11, 0.8));
  EXPECT_TRUE(kst::latchKeyFrame(false, true, 9.9f, 11, 0.8));
  EXPECT_FALSE(kst::latchKeyFrame(false, true, 10, 11, 0.8));
  EXPECT_FALSE(kst::latchKeyFrame(false, true, 9.9f, 10, 0.8));

  // With the first flag set, the negative multiples of 3 pass and the negative values between them
  // do not.
  for (int state : {-3, -6, -9}) EXPECT_TRUE(kst::keyFrameAddable(true, true, true, state, 1.0)) << state;
  for (int state : {-1, -2, -4, -5}) EXPECT_FALSE(kst::keyFrameAddable(true, true, true, state, 1.0)) << state;
  EXPECT_TRUE(kst::keyFrameAddable(false, true, true, 7, 1.0));
  EXPECT_FALSE(kst::keyFrameAddable(true, true, true, -3, 1.3));
  EXPECT_FALSE(kst::keyFrameAddable(true, false, true, -3, 1.0));
  EXPECT_FALSE(kst::keyFrameAddable(false, true, false, 7, 1.0));
}

TEST(TrackRules, MethodOfTheNextFrame) {
  // Value initialisation leaves the fields not set below at false or zero, so a row states only
  // what differs from a steady, confirmed, fully visible target.
  MethodInputs base{};
  base.confirmed = base.fullyVisible = true;
  base.refMode = -1;
  base.visibility = 1.0;
  base.scoreA = base.scoreB = base.scoreC = 0.8;
  struct Case {
    const char* what;
    void (*set)(MethodInputs&);
    bool want;
  };
  // Rows are best read against each other. A and C at 1.1 choose true at full visibility but false
  // at 0.7, and A at 0.59 gives false even with C at 5.
  const Case cases[] = {
      {"steady, good scores", [](MethodInputs&) {}, false},
      {"both scores high", [](MethodInputs& m) { m.scoreA = m.scoreC = 1.1; }, true},
      {"sum rule", [](MethodInputs& m) { m.scoreA = 0.65; m.scoreC = 1.5; }, true},
      {"A below 0.6 decides", [](MethodInputs& m) { m.scoreA = 0.59; m.scoreC = 5; }, false},
      {"unconfirmed, B side", [](MethodInputs& m) { m.scoreA = 0.81; m.confirmed = false; }, true},
      {"unconfirmed, not fully visible", [](MethodInputs& m) { m.scoreA = 0.81; m.confirmed = false; m.fullyVisible = false; }, false},
      {"side near its limit", [](MethodInputs& m) { m.anySideNear = true; }, true},
      {"just reset, unconfirmed", [](MethodInputs& m) { m.filterReset = true; m.confirmed = false; }, true},
      {"just reset, high scores", [](MethodInputs& m) { m.filterReset = true; m.scoreA = 1.1; m.scoreC = 1.2; }, true},
      {"just reset, confirmed", [](MethodInputs& m) { m.filterReset = true; }, false},
      {"very fast, high, confirmed", [](MethodInputs& m) { m.smoothMotion = 2.5; m.scoreA = 1.6; m.scoreC = 1.5; }, false},
      {"very fast, high, unconfirmed",
       [](MethodInputs& m) { m.smoothMotion = 2.5; m.scoreA = 1.6; m.scoreC = 1.5; m.confirmed = false; m.motionRatio = 2.5; }, true},
      {"fast, C high", [](MethodInputs& m) { m.fastMotion = true; m.scoreC = 1.5; }, true},
      {"fast, low contrast veto",
       [](MethodInputs& m) { m.fastMotion = true; m.scoreC = 1.1; m.scoreA = 1.5; m.scoreB = 0.5; m.lowContrast = true; }, false},
      {"jumpy, low contrast veto",
       [](MethodInputs& m) { m.scoreA = m.scoreC = 1.1; m.motionRatio = 0.9; m.smoothMotion = 0.5; m.lowContrast = true; m.scoreB = 0.5; }, false},
      {"jumpy, ring mode keeps it",
       [](MethodInputs& m) { m.scoreA = m.scoreC = 1.3; m.motionRatio = 0.9; m.smoothMotion = 0.5; m.lowContrast = true; m.scoreB = 0.5; m.refMode = 1; }, true},
      {"half visible weight",
       [](MethodInputs& m) { m.visibility = 0.7; m.scoreA = m.scoreC = 1.1; }, false},
  };
  for (const Case& c : cases) {
    // Each row changes its own copy, so no setting carries over to the next.
    MethodInputs m = base;
    c.set(m);
    EXPECT_EQ(kst::chooseOrbMode(m), c.want) << c.what;
  }
}

TEST(TrackRules, RefinementChoices) {
  EXPECT_EQ(kst::refineThreshold(true, 0), 0.72);
  EXPECT_EQ(kst::refineThreshold(true, 1), 0.8);
  EXPECT_EQ(kst::refineThreshold(false, -1), 0.8);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(kst::refineLevel(0.79, 0.69), 3);
  EXPECT_EQ(kst::refineLevel(0.8, 0.69), 6);
  EXPECT_EQ(kst::refineLevel(1.19, 1.19), 6);
  EXPECT_EQ(kst::refineLevel(1.2, 0.5), 9);
  // Comparisons with NaN are false, so a NaN in either score must fall past the tests for levels 3
  // and 6 and end at 9.
  EXPECT_EQ(kst::refineLevel(nan, 0.5), 9);
  EXPECT_EQ(kst::refineLevel(0.5, nan), 9);
  // Which edge score decides by the reference mode; the ring's when both count.
  EXPECT_DOUBLE_EQ(kst::edgeScoreChange(0.5, 0.6, 0.54, 0.67, 0), 0.54 - 0.5);
  EXPECT_DOUBLE_EQ(kst::edgeScoreChange(0.5, 0.6, 0.54, 0.67, 1), 0.67 - 0.6);
  EXPECT_DOUBLE_EQ(kst::edgeScoreChange(0.5, 0.6, 0.54, 0.67, -1), 0.67 - 0.6);
  // The first two scores select the pair: a ring score of 0.1 does not count, although its later
  // value is 0.67. When neither counts, the change is exactly 0.
  EXPECT_DOUBLE_EQ(kst::edgeScoreChange(0.5, 0.1, 0.54, 0.67, -1), 0.54 - 0.5);
  EXPECT_EQ(kst::edgeScoreChange(0.1, 0.1, 0.54, 0.67, -1), 0.0);
}

TEST(TrackRules, GrownAndDriftingQuads) {
  // A mean side of 100: each corner 3 px out along its diagonal.
  const qor::Quad g = kst::grownQuad(rect(100, 100, 100, 100));
  // Three pixels along a diagonal are about 2.12 on each axis, which puts corner 0 near 97.88 and
  // corner 2 near 202.12.
  const float o = float(3 / std::sqrt(2.0));
  EXPECT_NEAR(g[0].x, 100 - o, 1e-4);
  EXPECT_NEAR(g[2].y, 200 + o, 1e-4);

  const qor::Quad stored = rect(300, 200, 60, 20), ref = rect(0, 0, 100, 100);
  // Until the 5th lost frame nothing moves; from the 20th on the shape is the reference's, kept
  // about the stored centre (330, 210).
  const qor::Quad at5 = kst::driftTowards(stored, ref, 5);
  // Exact equality: before the drift starts, the corners must come back without any rounding from
  // a blend.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(at5[i], stored[i]);
  const qor::Quad at20 = kst::driftTowards(stored, ref, 20), at40 = kst::driftTowards(stored, ref, 40);
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(at20[i].x, ref[i].x - 50 + 330, 1e-4);
    EXPECT_NEAR(at20[i].y, ref[i].y - 50 + 210, 1e-4);
    // The blend stops at the full reference shape; unclamped, frame 40 would give (40 - 5) / 15 =
    // 2.33 and overshoot it.
    EXPECT_EQ(at40[i], at20[i]);
  }
  // At the 8th a fifth of the way.
  const qor::Quad at8 = kst::driftTowards(stored, ref, 8);
  // The weight is (8 - 5) / 15 = 0.2, between the corner offsets -50 of the reference and -30 of
  // the stored quad: 330 - 10 - 24 = 296.
  EXPECT_NEAR(at8[0].x, 330 + 0.2 * -50 + 0.8 * -30, 1e-4);
}

}  // namespace
