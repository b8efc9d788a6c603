// The running statistics and what they adapt: the reference mode with its rescaled reference
// scores and margin, the feature weight, the rescaling of many comparisons, and what a target's
// start keeps and clears.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

#include "map.hpp"
#include "map_access.hpp"
#include "parameters.hpp"
#include "quv/base/error.hpp"
#include "work_scene.hpp"

namespace {

using kst::QuadMap;
using kst::QuadMapAccess;
using kst::SbiScores;
using Statistics = QuadMapAccess::Statistics;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

bool sameScores(const SbiScores& a, const SbiScores& b) { return std::memcmp(&a, &b, sizeof a) == 0; }
void expectStatistics(const Statistics& s, const Statistics& want) {
  EXPECT_EQ(s.innerSum, want.innerSum);
  EXPECT_EQ(s.ringSum, want.ringSum);
  EXPECT_EQ(s.count, want.count);
  EXPECT_EQ(s.innerMean, want.innerMean);
  EXPECT_EQ(s.ringMean, want.ringMean);
  EXPECT_EQ(s.margin, want.margin);
}

struct MapStatistics : testing::Test {
  void SetUp() override {
    kst::loadParameters("parameters.ini");
    qor::getAndResetErrorCode();
    // The scores in use differ from the measured ones, so that a rescaling shows.
    R.zmsad0 = 20, R.sad0 = 21, R.cross0 = 400, R.edge0 = 0.2;
    R.zmsad1 = 10, R.sad1 = 11, R.cross1 = 300, R.edge1 = 0.25, R.outline = 0.3;
    B.zmsad0 = 16, B.sad0 = 18, B.cross0 = 350, B.edge0 = 0.5;
    B.zmsad1 = 12, B.sad1 = 13, B.cross1 = 320, B.edge1 = 0.5, B.outline = 0.35;
    QuadMapAccess::setRefScores(map, R);
    QuadMapAccess::setBaseScores(map, B);
  }
  void TearDown() override {
    kst::loadParameters("parameters.ini");
    EXPECT_EQ(qor::getAndResetErrorCode(), 0);
  }
  // Means that give the ratios x0 and x1 to the scores in use.
  void setRatios(double x0, double x1) {
    QuadMapAccess::setStatistics(map, Statistics{0, 0, 10, x0 * R.zmsad0, x1 * R.zmsad1, -1});
  }
  double margin() const { return QuadMapAccess::statistics(map).margin; }

  QuadMap map;
  SbiScores R, B;
};

struct ModeCase {
  double x0, x1;
  int mode;
  double margin;
};

TEST_F(MapStatistics, TheReferenceModeFollowsWhichRegionStaysBelowItsReference) {
  const double t = std::max(0.09999999999999998 * 0.6 + 0.8 * 0.3 - 0.25, 0.0);
  const ModeCase cases[] = {
      // Neither below 1: the ring only when its ratio is strictly smaller.
      {1.5, 1.5, kst::REF_INNER, 0.15},
      {3.0, 2.0, kst::REF_RING, 0.15},
      {2.0, 3.0, kst::REF_INNER, 0.15},
      {1.0, 1.0, kst::REF_INNER, 0.15},
      // The inner square alone below 1.
      {0.5, 2.0, kst::REF_INNER, 0.2 * (1 - std::exp(-1.0))},
      {0.5, kNaN, kst::REF_INNER, kNaN},
      // The ring alone below 1.
      {2.0, 0.9, kst::REF_RING, 0.3 * (1 - std::exp(-(2.0 * 0.5555555555555556) * (2.0 * 0.5555555555555556)))},
      {kNaN, 0.5, kst::REF_RING, kNaN},
      // Both below 1; t is held at 0.
      {0.3, 0.3, kst::REF_BOTH, 0.2 * (1 - std::exp(-(4 * t) * (4 * t)))},
      {0.1, 0.1, kst::REF_BOTH, 0.0},
  };
  for (const ModeCase& c : cases) {
    setRatios(c.x0, c.x1);
    map.updateReferenceMode();
    SCOPED_TRACE(testing::Message() << c.x0 << ", " << c.x1);
    EXPECT_EQ(map.refMode(), c.mode);
    if (std::isnan(c.margin))
      EXPECT_TRUE(std::isnan(margin()));
    else
      EXPECT_EQ(margin(), c.margin);
    // Only the region kept is rescaled, and always from the measured scores.
    SbiScores want = R;
    if (c.x0 < 1.0 && !(c.x1 < 1.0)) {
      want.zmsad0 = B.zmsad0 * 1.2, want.sad0 = B.sad0 * 1.15, want.cross0 = B.cross0 * 1.15;
      want.edge0 = std::min(B.edge0 * 1.1, 0.3);
    } else if (c.x1 < 1.0 && !(c.x0 < 1.0)) {
      want.zmsad1 = B.zmsad1 * 1.25, want.sad1 = B.sad1 * 1.15, want.cross1 = B.cross1 * 1.15;
      want.edge1 = std::min(B.edge1 * 1.15, 0.32);
    }
    EXPECT_TRUE(sameScores(map.refScores(), want));
    QuadMapAccess::setRefScores(map, R);
  }
}

TEST_F(MapStatistics, TheFiguresOfTheTuning) {
  setRatios(0.5, 2.0);
  map.updateReferenceMode();
  EXPECT_NEAR(margin(), 0.1264, 5e-5);
  // The edge references are capped, not scaled past the cap.
  EXPECT_EQ(map.refScores().edge0, 0.3);
  EXPECT_EQ(map.refScores().zmsad0, 1.2 * 16);
  QuadMapAccess::setRefScores(map, R);
  setRatios(2.0, 0.9);
  map.updateReferenceMode();
  EXPECT_NEAR(margin(), 0.2127, 5e-5);
  EXPECT_EQ(map.refScores().edge1, 0.32);
  EXPECT_EQ(map.refScores().zmsad1, 1.25 * 12);
  QuadMapAccess::setRefScores(map, R);
  setRatios(0.3, 0.3);
  map.updateReferenceMode();
  // t is a hair below 0.05: 0.1 there is 1 - 0.9.
  const double t = 0.09999999999999998 * 0.6 + 0.8 * 0.3 - 0.25;
  EXPECT_NEAR(t, 0.05, 1e-15);
  EXPECT_EQ(margin(), 0.2 * (1 - std::exp(-(4 * t) * (4 * t))));
  EXPECT_NEAR(margin(), 0.2 * (1 - std::exp(-0.04)), 1e-15);
}

TEST_F(MapStatistics, RepeatedUpdatesDoNotCompound) {
  setRatios(0.5, 2.0);
  map.updateReferenceMode();
  const SbiScores once = map.refScores();
  // The ratios now use the rescaled scores; the rescaling still starts from the measured ones.
  map.updateReferenceMode();
  EXPECT_EQ(map.refMode(), kst::REF_INNER);
  EXPECT_TRUE(sameScores(map.refScores(), once));
}

struct WeightCase {
  size_t points;
  double innerMean, ringMean, cross0;
  double weight;
};

TEST_F(MapStatistics, TheFeatureWeightByTheCurrentKeyframesPointsAndTheMeans) {
  const WeightCase cases[] = {
      // Fewer than 2 * 40 / 3 = 26 points on the densest level.
      {25, 10, 20, 1.0, 7.0},
      {0, 10, 2500, 1000.0, 7.0},
      // The ring far above the inner square, the inner square below 0.95 of the cross reference.
      {26, 10, 2500, 1000.0, 700.0},
      {26, 10, 2500, 10.0, 1750.0},
      // t = ring / inner against two thirds and 1.5.
      {26, 10, 5, 1.0, 0.01 * 7.0},
      {26, 3, 2, 1.0, 7.0},
      {26, 10, 10, 1.0, 7.0},
      {26, 10, 15, 1.0, 7.0},
      {26, 10, 20, 1.0, 700.0},
      {26, 10, 2500, 1.0, 1750.0},
      {26, 0, 0, 1.0, 0.0},
  };
  kst::KeyFramePtr kf = kst::KeyFramePtr::make();
  kf->inners.push_back(kst::FeatureLevelPtr::make());
  kf->inners.push_back(kst::FeatureLevelPtr::make());
  kf->inners[0]->points.resize(100);
  QuadMapAccess::setCurrent(map, kf);
  for (const WeightCase& c : cases) {
    kf->inners[1]->points.resize(c.points);
    SbiScores r = R;
    r.cross0 = c.cross0;
    QuadMapAccess::setRefScores(map, r);
    QuadMapAccess::setStatistics(map, Statistics{0, 0, 10, c.innerMean, c.ringMean, 0});
    EXPECT_EQ(map.statThreshold(), c.weight) << c.points << " " << c.innerMean << " " << c.ringMean;
  }
  // The base of the weight is the tuning's.
  kst::opt.map.score_threshold = 5.0;
  kf->inners[1]->points.resize(26);
  QuadMapAccess::setStatistics(map, Statistics{0, 0, 10, 10, 20, 0});
  EXPECT_EQ(map.statThreshold(), 500.0);
  kst::opt.klt.max_points = 60;
  EXPECT_EQ(map.statThreshold(), 5.0);
  // Without a current keyframe, or one without levels, there are no points.
  kst::opt.klt.max_points = 40;
  kf->inners.clear();
  EXPECT_EQ(map.statThreshold(), 5.0);
  QuadMapAccess::setCurrent(map, kst::KeyFramePtr());
  EXPECT_EQ(map.statThreshold(), 5.0);
}

// A store of two views of one target, the second current.
struct TwoViews : MapStatistics {
  void SetUp() override {
    MapStatistics::SetUp();
    kstest::SceneSpec a, b;
    b.quad = kstest::quadOf(150, 60, 330, 50, 320, 220, 160, 210);
    ASSERT_TRUE(map.init(kstest::renderScene(a), a.quad, false));
    ASSERT_TRUE(map.addKeyFrameImpl(kstest::renderScene(b), b.quad));
    first = map.keyFrameAt(0);
    second = map.keyFrameAt(1);
  }
  double zmsad(const kst::KeyFramePtr& kf, const kst::BorderImageStats& p, int region) const {
    return kst::calcBorderSum_<kst::ZMSADOp>(kf->blurPatch, p, region);
  }
  kst::KeyFramePtr first, second;
};

TEST_F(TwoViews, EachComparisonCountsAndTheKeyframeLeftOutDoesNot) {
  QuadMapAccess::setStatistics(map, Statistics{30, 60, 3, 10, 20, 0});
  const kst::BorderImageStats& patch = second->blurPatch;
  const double a = zmsad(first, patch, 0), b = zmsad(first, patch, 1);
  ASSERT_GT(a, 0);
  ASSERT_NE(a, b);
  map.updateStatistics(patch, second);
  const Statistics s = QuadMapAccess::statistics(map);
  EXPECT_EQ(s.count, 4);
  EXPECT_EQ(s.innerSum, 30 + a);
  EXPECT_EQ(s.ringSum, 60 + b);
  EXPECT_EQ(s.innerMean, (30 + a) / 4);
  EXPECT_EQ(s.ringMean, (60 + b) / 4);
  EXPECT_EQ(map.ringWeight(), ((30 + a) / (60 + b)) * ((30 + a) / (60 + b)));
  // The derived values follow the new means.
  EXPECT_EQ(map.featureWeight(), map.statThreshold());
  // With nothing left out, the patch's own keyframe counts too (and scores 0).
  map.updateStatistics(patch, kst::KeyFramePtr());
  const Statistics t = QuadMapAccess::statistics(map);
  EXPECT_EQ(t.count, 6);
  EXPECT_EQ(t.innerSum, 30 + a + a + 0.0);
}

TEST_F(TwoViews, AboveFiveHundredComparisonsTheSumsWeighTwoHundredWithTheirMeans) {
  QuadMapAccess::setStatistics(map, Statistics{5000, 2500, 500, 10, 5, 0});
  const kst::BorderImageStats& patch = second->blurPatch;
  const double a = zmsad(first, patch, 0), b = zmsad(first, patch, 1);
  map.updateStatistics(patch, second);
  const Statistics s = QuadMapAccess::statistics(map);
  const double innerMean = (5000 + a) / 501, ringMean = (2500 + b) / 501;
  EXPECT_EQ(s.count, 200);
  EXPECT_EQ(s.innerMean, innerMean);
  EXPECT_EQ(s.ringMean, ringMean);
  EXPECT_EQ(s.innerSum, innerMean * 200);
  EXPECT_EQ(s.ringSum, ringMean * 200);
  // The ring weight is that of the sums before the rescaling.
  EXPECT_EQ(map.ringWeight(), ((5000 + a) / (2500 + b)) * ((5000 + a) / (2500 + b)));
  // 500 itself is kept.
  QuadMapAccess::setStatistics(map, Statistics{4990, 2500, 499, 10, 5, 0});
  map.updateStatistics(patch, second);
  EXPECT_EQ(QuadMapAccess::statistics(map).count, 500);
}

TEST_F(TwoViews, NothingIsCountedWithoutACurrentKeyframeOrAStore) {
  const Statistics before{30, 60, 3, 10, 20, 0.5};
  QuadMapAccess::setStatistics(map, before);
  const double fw = map.featureWeight();
  QuadMapAccess::setCurrent(map, kst::KeyFramePtr());
  map.updateStatistics(second->blurPatch, kst::KeyFramePtr());
  expectStatistics(QuadMapAccess::statistics(map), before);
  EXPECT_EQ(map.featureWeight(), fw);
  QuadMapAccess::setCurrent(map, second);
  QuadMapAccess::store(map).clear();
  map.updateStatistics(second->blurPatch, kst::KeyFramePtr());
  expectStatistics(QuadMapAccess::statistics(map), before);
}

TEST_F(TwoViews, ATargetsStartClearsTheStatisticsButTheRingWeight) {
  QuadMapAccess::setRingWeight(map, 3.5);
  QuadMapAccess::setStatistics(map, Statistics{30, 60, 3, 10, 20, 0.5});
  map.updateReferenceMode();
  map.reset();
  expectStatistics(QuadMapAccess::statistics(map), Statistics{0, 0, 0, 0, 0, 0});
  EXPECT_EQ(map.ringWeight(), 3.5);
  EXPECT_EQ(map.refMode(), kst::REF_BOTH);
  EXPECT_EQ(map.featureWeight(), 7.0);
}

TEST_F(MapStatistics, AFirstKeyframeCountsNothingAndDerivesFromTheEmptiedStatistics) {
  const kstest::SceneSpec a;
  kstest::SceneSpec b;
  b.quad = kstest::quadOf(200, 40, 380, 60, 360, 230, 190, 210);
  b.targetSeed = 5;
  // The very first target: no current keyframe yet, nothing derived.
  QuadMap fresh;
  QuadMapAccess::setRingWeight(fresh, 2.0);
  ASSERT_TRUE(fresh.init(kstest::renderScene(a), a.quad, false));
  EXPECT_EQ(QuadMapAccess::statistics(fresh).count, 0);
  EXPECT_EQ(fresh.featureWeight(), 7.0);
  EXPECT_EQ(fresh.refMode(), kst::REF_BOTH);
  EXPECT_EQ(fresh.ringWeight(), 2.0);
  // A later target: the previous target's keyframe is still current while the first keyframe is
  // stored, so the derived values come from the emptied statistics.
  const kst::KeyFramePtr previous = fresh.currentKeyFrame();
  ASSERT_GE(previous->inners.back()->points.size(), 26u);
  QuadMapAccess::setStatistics(fresh, Statistics{30, 60, 3, 10, 20, 0.5});
  fresh.reset();
  ASSERT_TRUE(fresh.init(kstest::renderScene(b), b.quad, false));
  const Statistics s = QuadMapAccess::statistics(fresh);
  EXPECT_EQ(s.count, 0);
  EXPECT_EQ(s.margin, 0.0);
  EXPECT_EQ(fresh.refMode(), kst::REF_BOTH);
  EXPECT_EQ(fresh.featureWeight(), 0.0);
  EXPECT_EQ(fresh.ringWeight(), 2.0);
}

}  // namespace
