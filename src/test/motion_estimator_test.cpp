// The motion estimator: candidate lists of both paths and the rules that build them, the median
// motion, the fast path's acceptance, the visible share, and estimates that are not numbers.
#include "motion_estimator.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "map_access.hpp"
#include "motion_scene.hpp"
#include "parameters.hpp"
#include "quv/calib3d/rigid.hpp"
#include "quv/calib3d/robust.hpp"
#include "quv/base/error.hpp"
#include "track_rules.hpp"
#include "utils.hpp"

namespace {

using kst::MotionEstimator;

const float kNaN = std::numeric_limits<float>::quiet_NaN();

typedef std::function<qor::Point2f(qor::Point2f, int)> Motion;

struct EstimatorTest : testing::Test {
  static const qor::Mat& image() {
    static const qor::Mat m = kstest::renderScene(kstest::SceneSpec());
    return m;
  }
  void SetUp() override {
    kst::loadParameters("parameters.ini");
    qor::getAndResetErrorCode();
    ASSERT_TRUE(kstest::startMap(map, image(), quad));
    me.bind(map, image(), lowContrast);
  }
  void TearDown() override { EXPECT_EQ(qor::getAndResetErrorCode(), 0); }

  // n reference points spread over the target (no three in a line), moved by f.
  void addPairs(int n, const Motion& f) {
    me.reset();
    refs.clear();
    curs.clear();
    uint32_t s = 12345;
    for (int i = 0; i < n; ++i) {
      s = s * 1664525u + 1013904223u;
      const float x = 170.f + float(s >> 8 & 1023) * (140.f / 1023.f);
      s = s * 1664525u + 1013904223u;
      const float y = 65.f + float(s >> 8 & 1023) * (140.f / 1023.f);
      const qor::Point2f c = f(qor::Point2f(x, y), i);
      me.addPair(x, y, c.x, c.y);
      refs.push_back(qor::Point2f(x, y));
      curs.push_back(c);
    }
  }
  bool run(qor::Quad& q, bool full) {
    const kst::QuadMap::CurrentHold hold(map);
    return me.run(hold, qor::Point(0, 0), 1.f, image(), q, full);
  }
  std::vector<int> kinds() const {
    std::vector<int> k;
    for (const MotionEstimator::Candidate& c : me.candidates()) k.push_back(c.kind);
    return k;
  }

  const qor::Quad quad = kstest::SceneSpec().quad;
  kst::QuadMap map;
  MotionEstimator me;
  bool lowContrast = false;
  kst::PointList refs, curs;
};

Motion shift(float dx, float dy) {
  return [=](qor::Point2f p, int) { return qor::Point2f(p.x + dx, p.y + dy); };
}
// Scaled about the target's centre.
Motion scaled(float k) {
  return [=](qor::Point2f p, int) { return qor::Point2f(240.f + (p.x - 240.f) * k, 135.f + (p.y - 135.f) * k); };
}
// Pair i agrees with a shift of (2, 1) when keep(i), else lies far off at random.
Motion someAgree(const std::function<bool(int)>& keep) {
  return [=](qor::Point2f p, int i) {
    if (keep(i)) return qor::Point2f(p.x + 2, p.y + 1);
    const uint32_t h = uint32_t(i) * 2654435761u;
    return qor::Point2f(p.x + float(int(h >> 24) - 128) * 0.6f + 40, p.y + float(int(h >> 16 & 255) - 128) * 0.6f - 40);
  };
}

bool sameScores(const kst::SbiScores& a, const kst::SbiScores& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST_F(EstimatorTest, FullPathTranslationEndsAsOneSimilarityAndResetRestoresDefaults) {
  addPairs(30, shift(3, -2));
  qor::Quad q = quad;
  ASSERT_TRUE(run(q, true));
  // Median, similarity and homography were found; the homography agreeing with the similarity
  // leaves the similarity alone.
  EXPECT_EQ(kinds(), std::vector<int>({MotionEstimator::SIMILARITY}));
  EXPECT_EQ(me.best(), 0);
  EXPECT_LT(kstest::maxCornerError(q, kstest::Similarity{0, 1, 3, -2}.apply(quad)), 0.01);
  EXPECT_DOUBLE_EQ(me.inlierRatio(), 1.0);
  EXPECT_FALSE(sameScores(me.record(), kst::SbiScores()));

  me.reset();
  EXPECT_TRUE(sameScores(me.record(), kst::SbiScores()));
  EXPECT_EQ(me.best(), -1);
  EXPECT_EQ(me.inlierRatio(), 0.0);
  EXPECT_TRUE(me.candidates().empty());
  EXPECT_EQ(me.pairCount(), 0);
}

TEST_F(EstimatorTest, FullPathTriesAHomographyAboveTenPairsOnly) {
  addPairs(10, shift(3, -2));
  qor::Quad q = quad;
  ASSERT_TRUE(run(q, true));
  EXPECT_EQ(kinds(), std::vector<int>({MotionEstimator::MEDIAN, MotionEstimator::SIMILARITY}));
  addPairs(11, shift(3, -2));
  q = quad;
  ASSERT_TRUE(run(q, true));
  EXPECT_EQ(kinds(), std::vector<int>({MotionEstimator::SIMILARITY}));
}

TEST_F(EstimatorTest, FullPathWithoutSimilarityStandsOnTheMedianScale) {
  // Ten points on one line: no similarity can be sampled (ratio 0), the median scale decides.
  const struct {
    float scale;
    bool ok;
  } cases[] = {{1.25f, false}, {1.15f, true}, {0.85f, true}, {0.75f, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scale);
    me.reset();
    for (int i = 0; i < 10; ++i) {
      const float x = 240.f + float(2 * i - 9) * 7.f;
      me.addPair(x, 135.f, 240.f + (x - 240.f) * c.scale, 135.f);
    }
    qor::Quad q = quad;
    EXPECT_EQ(run(q, true), c.ok);
    EXPECT_EQ(kinds(), std::vector<int>({MotionEstimator::MEDIAN}));
    if (!c.ok) continue;
    EXPECT_EQ(me.inlierRatio(), 0.0);
    // The median shift is the upper median of the x shifts, that of the point nearest right of the centre.
    const float d = 7.f * std::fabs(c.scale - 1.f);
    for (int i = 0; i < 4; ++i) {
      EXPECT_NEAR(q[i].x, 240.f + d + (quad[i].x - 240.f) * c.scale, 1e-3f);
      EXPECT_NEAR(q[i].y, 135.f + (quad[i].y - 135.f) * c.scale, 1e-3f);
    }
  }
}

TEST_F(EstimatorTest, FullPathSimilarityThresholdIsSevenFromTwentyTwoPairs) {
  // Every fourth pair is 8 px off in x: an outlier at threshold 7, an inlier at 9, so the two
  // thresholds give different ratios. The target hangs off the image: no homography is tried
  // (the points need not lie in it).
  const qor::Quad off = qor::Quad(400, 55, 160, 160);
  ASSERT_LE(kst::visibleFraction(off, 480, 270), 0.95);
  const Motion f = [](qor::Point2f p, int i) { return qor::Point2f(p.x + 2 + (i % 4 == 3 ? 8.f : 0.f), p.y + 1); };
  const struct {
    int n;
    double used, other;
  } cases[] = {{22, 7.0, 9.0}, {21, 9.0, 7.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    addPairs(c.n, f);
    double used = 0, other = 0;
    qor::estimateRigidTransform(refs, curs, false, qor::RANSAC, c.used, &used);
    qor::estimateRigidTransform(refs, curs, false, qor::RANSAC, c.other, &other);
    ASSERT_NE(used, other);
    qor::Quad q = off;
    ASSERT_TRUE(run(q, true));
    EXPECT_EQ(kinds().back(), MotionEstimator::SIMILARITY);
    EXPECT_EQ(me.inlierRatio(), used);
  }
}

TEST_F(EstimatorTest, FastPathInlierRatioLimitsFollowTheContrastFlagAndMode) {
  const struct {
    bool lowContrast;
    int mode;
    int n;
    size_t candidates;  // 0: stopped at the ratio limit, 1 and false: stopped at the small-set rule
    bool verified;
  } cases[] = {
      {false, kst::REF_BOTH, 20, 0, false},  // 0.3 < 0.34
      {true, kst::REF_RING, 20, 0, false},   // the ring mode keeps 0.34
      {true, kst::REF_INNER, 19, 1, false},  // 6/19 passes 0.2, then 19 pairs below 0.52 stop
      {true, kst::REF_BOTH, 19, 1, false},
      {true, kst::REF_INNER, 20, 1, true},   // 20 pairs go on to the verification
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.lowContrast << " " << c.mode << " " << c.n);
    lowContrast = c.lowContrast;
    kst::QuadMapAccess::setRefMode(map, c.mode);
    addPairs(c.n, someAgree([](int i) { return i < 6; }));
    qor::Quad q = quad;
    const bool ok = run(q, false);
    EXPECT_EQ(me.candidates().size(), c.candidates);
    EXPECT_EQ(me.best() >= 0, c.verified);
    if (c.verified) {
      EXPECT_DOUBLE_EQ(me.inlierRatio(), 0.3);
    } else {
      EXPECT_FALSE(ok);
    }
  }
}

TEST_F(EstimatorTest, FastPathRefusesImplausibleScales) {
  const struct {
    float scale;
    bool verified;
  } cases[] = {{0.15f, false}, {6.5f, false}, {0.25f, true}, {1.f, true}, {5.5f, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scale);
    addPairs(12, scaled(c.scale));
    qor::Quad q = quad;
    const bool ok = run(q, false);
    EXPECT_EQ(me.candidates().size(), 1u);
    EXPECT_EQ(me.best() >= 0, c.verified);
    EXPECT_TRUE(c.verified || !ok);
  }
}

TEST_F(EstimatorTest, FastPathTriesAHomographyAboveTwentyFivePairs) {
  // A mild perspective: every pair agrees with one homography.
  const Motion persp = [](qor::Point2f p, int) {
    const float w = 1.f + 0.0004f * (p.x - 240.f);
    return qor::Point2f(240.f + (p.x - 240.f) / w + 3.f, 135.f + (p.y - 135.f) / w - 2.f);
  };
  for (int n : {25, 26}) {
    SCOPED_TRACE(n);
    addPairs(n, persp);
    qor::Quad q = quad;
    run(q, false);
    if (n == 25)
      EXPECT_EQ(kinds(), std::vector<int>({MotionEstimator::SIMILARITY}));
    else
      EXPECT_EQ(kinds(), std::vector<int>({MotionEstimator::SIMILARITY, MotionEstimator::HOMOGRAPHY}));
  }
}

TEST(MotionEstimatorRules, FastAcceptanceOfTheVerifiedWinner) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    double a, c, support;
    bool ok;
  } cases[] = {
      {1.2, 1.4, 20, true}, {1.2, 1.4, 14, false}, {1.0, 9.0, 0, true}, {1.2, 1.6, 20, false},
      {1.6, 1.0, 20, false}, {1.5, 1.5, 15, true},
      // A score that is not a number rejects, whatever the support.
      {nan, 1.0, 20, false}, {1.2, nan, 20, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MotionEstimator::acceptFast(c.a, c.c, c.support), c.ok) << c.a << " " << c.c << " " << c.support;
}

TEST(MotionEstimatorRules, MedianShiftAndScaleAreUpperMedians) {
  MotionEstimator me;
  // Three pairs: the scale is 1, the shift the middle one.
  me.addPair(0, 0, 5, 1);
  me.addPair(10, 0, 12, 3);
  me.addPair(0, 10, 9, 12);
  qor::Point2f d;
  float s = 0;
  me.estimateMedian(d, s);
  EXPECT_EQ(s, 1.f);
  EXPECT_EQ(d, qor::Point2f(5, 2));
  // Four pairs on a line: ratios 2, 4/3, 8/7, 1, 1, 1; sorted, index 3 is 8/7 (index 2 would be 1).
  me.reset();
  const float ref[4] = {0, 1, 3, 7}, cur[4] = {0, 2, 4, 8};
  for (int i = 0; i < 4; ++i) me.addPair(ref[i], 0, cur[i], 0);
  me.estimateMedian(d, s);
  EXPECT_EQ(s, 8.f / 7.f);
  EXPECT_EQ(d, qor::Point2f(1, 0));
}

TEST(MotionEstimatorRules, FlatQuadrilateralHasNoVisibleShare) {
  // Four corners on one line whose Heron radicands round below 0 (-2.9e-10 for both triangles):
  // no area, and a number, so the homography's visibility limit is not skipped by accident.
  const qor::Quad flat = kstest::quadOf(100, 50, 101, 69, 103, 107, 102, 88);
  EXPECT_EQ(kst::triangleArea(flat[0], flat[1], flat[2]), 0.0);
  EXPECT_EQ(kst::triangleArea(flat[2], flat[3], flat[0]), 0.0);
  EXPECT_EQ(kst::visibleFraction(flat, 480, 270), 0.0);
}

TEST_F(EstimatorTest, EstimatesThatAreNotNumbersFail) {
  const struct {
    const char* name;
    Motion f;
  } cases[] = {
      {"all not a number", [](qor::Point2f, int) { return qor::Point2f(kNaN, kNaN); }},
      {"half not a number", [](qor::Point2f p, int i) { return i & 1 ? qor::Point2f(kNaN, p.y) : p; }},
      {"overflowing", [](qor::Point2f p, int) { return qor::Point2f(p.x * 3e37f, p.y * 3e37f); }},
  };
  for (const auto& c : cases) {
    for (bool full : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.name << (full ? " full" : " fast"));
      addPairs(30, c.f);
      qor::Quad q = quad;
      if (run(q, full)) {
        // Only an estimate of numbers may come back, and then a plausible one.
        EXPECT_TRUE(kst::isQuadValid(q, 12.0, 6.0, 2.0));
      }
      for (const MotionEstimator::Candidate& cand : me.candidates()) EXPECT_TRUE(kst::isQuadValid(cand.quad, 12.0, 6.0, 2.0));
    }
  }
}

}  // namespace
