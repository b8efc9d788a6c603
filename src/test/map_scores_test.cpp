// The map's scores: candidates against the current keyframe by reference mode, the current
// keyframe's edge and SAD scores, the ratios to the reference scores, and the reference scores
// of a target's start.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "map.hpp"
#include "map_access.hpp"
#include "parameters.hpp"
#include "quv/base/error.hpp"
#include "quv/base/numeric.hpp"
#include "work_scene.hpp"

namespace {

using kst::QuadMap;
using kst::QuadMapAccess;
using kst::SbiScores;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

bool same(const SbiScores& a, const SbiScores& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

SbiScores scores(double z0, double s0, double c0, double e0, double z1, double s1, double c1, double e1, double o) {
  SbiScores r;
  r.zmsad0 = z0, r.sad0 = s0, r.cross0 = c0, r.edge0 = e0;
  r.zmsad1 = z1, r.sad1 = s1, r.cross1 = c1, r.edge1 = e1;
  r.outline = o;
  return r;
}

double perimeter(const qor::Quad& q) {
  double p = 0;
  for (int i = 0; i < 4; ++i) {
    const double dx = double(q[(i + 1) % 4].x - q[i].x), dy = double(q[(i + 1) % 4].y - q[i].y);
    p += std::sqrt(dx * dx + dy * dy);
  }
  return p;
}

struct Scores : testing::Test {
  void SetUp() override {
    kst::loadParameters("parameters.ini");
    qor::getAndResetErrorCode();
    qor::theRNG() = qor::RNG();
  }
  void TearDown() override { EXPECT_EQ(qor::getAndResetErrorCode(), 0); }

  static const qor::Mat& image() {
    static const qor::Mat img = kstest::renderScene(spec());
    return img;
  }
  static const kstest::SceneSpec& spec() {
    static const kstest::SceneSpec s;
    return s;
  }
};

TEST_F(Scores, ReferenceShiftsFollowTheirDrawAndAllHaveLengthPerimeterOver48) {
  const qor::Quad q = kstest::quadOf(150.5f, 40.25f, 330, 70, 310.75f, 240, 140, 220.5f);
  const double step = perimeter(q) * 0.020833333333333332;
  // The rule as written, from a copy of the generator, whose state is chosen so that some
  // draws are discarded.
  qor::Quad want[QuadMap::kReferenceShifts];
  qor::RNG rng;
  for (uint64_t seed = 1;; ++seed) {
    qor::theRNG() = rng = qor::RNG(seed);
    int discarded = 0;
    for (qor::Quad& w : want) {
      for (;;) {
        float u[8];
        double len2 = 0;
        for (float& v : u) {
          v = float(rng.next()) * 2.3283064e-10f - 0.5f;
          len2 += double(v) * v;
        }
        if (len2 < 0.25) {
          ++discarded;
          continue;
        }
        const float f = float(step / std::sqrt(len2));
        for (int i = 0; i < 4; ++i) w[i] = qor::Point2f(q[i].x + f * u[2 * i], q[i].y + f * u[2 * i + 1]);
        break;
      }
    }
    if (discarded > 0) break;
  }
  qor::Quad got[QuadMap::kReferenceShifts];
  QuadMap::shiftedQuads(q, got);
  for (int k = 0; k < QuadMap::kReferenceShifts; ++k) {
    EXPECT_EQ(std::memcmp(&got[k], &want[k], sizeof(qor::Quad)), 0) << k;
    double len2 = 0;
    for (int i = 0; i < 4; ++i) {
      const double dx = double(got[k][i].x) - q[i].x, dy = double(got[k][i].y) - q[i].y;
      len2 += dx * dx + dy * dy;
    }
    EXPECT_NEAR(std::sqrt(len2), step, 1e-5 * step) << k;
  }
  // The generator goes on where the draw left it.
  EXPECT_EQ(qor::theRNG().state, rng.state);
}

TEST_F(Scores, ReferenceScoresRepeatFromTheSameGeneratorState) {
  SbiScores first;
  for (int run = 0; run < 2; ++run) {
    qor::theRNG() = qor::RNG();
    QuadMap map;
    ASSERT_TRUE(map.init(image(), spec().quad, false));
    if (run == 0)
      first = map.refScores();
    else
      EXPECT_TRUE(same(map.refScores(), first));
    EXPECT_TRUE(same(map.baseScores(), map.refScores()));
    // Without a reseed the next target draws other shifts.
    map.reset();
    ASSERT_TRUE(map.init(image(), spec().quad, false));
    EXPECT_FALSE(same(map.refScores(), first));
  }
}

TEST_F(Scores, ReferenceFromTheMeanClampsTheSadSlotsAndFloorsTheRest) {
  struct Case {
    const char* what;
    SbiScores mean, want;
  } cases[] = {
      {"below, within and above the limits", scores(5, 10, 2000, 0.3, 50, 35, 1225, 0.2, 0.7),
       scores(10, 10, 1225, 0.3, 35, 35, 1225, 0.2, 0.7)},
      {"just inside", scores(10.5, 34.9, 1224, 0.01, 11, 20, 1.0, 0.5, 0),
       scores(10.5, 34.9, 1224, 0.01, 11, 20, 1.0, 0.5, 0)},
      // A plain background measures no edge and no cross difference; the outline is kept.
      {"slots that measure 0", scores(0, 0, 0, 0, 0, 0, 0, 0, 0), scores(10, 10, 1, 0.01, 10, 10, 1, 0.01, 0)},
      {"slots that are not numbers", scores(20, 20, kNaN, kNaN, 20, 20, kNaN, kNaN, 0.5),
       scores(20, 20, 1, 0.01, 20, 20, 1, 0.01, 0.5)},
  };
  for (const Case& c : cases) EXPECT_TRUE(same(QuadMap::referenceFromMean(c.mean), c.want)) << c.what;
  kst::opt.map.score_min = 4;
  kst::opt.map.score_max = 8;
  EXPECT_TRUE(
      same(QuadMap::referenceFromMean(scores(5, 3, 100, 1, 9, 8, 10, 1, 1)), scores(5, 4, 64, 1, 8, 8, 10, 1, 1)));
}

TEST_F(Scores, RatiosTakeTheBetterRegionAndTheRingOnEqualRatios) {
  QuadMap map;
  QuadMapAccess::setRefScores(map, scores(10, 20, 100, 0.5, 20, 10, 200, 0.25, 1));
  // r / R per slot: zmsad 2 | 1, sad 0.5 | 3, cross 3 | 0.5, edge 2 | 4.
  const SbiScores r = scores(20, 10, 300, 1, 20, 30, 100, 1, 1);
  EXPECT_EQ(map.ratioA(1.0, 1.0), 2.0);
  EXPECT_EQ(map.ratioA(0.1, 0.1), 0.2);
  EXPECT_EQ(map.ratioB(r), 0.5);
  EXPECT_EQ(map.ratioB(scores(20, 20, 200, 1, 20, 20, 400, 0.5, 1)), 1.0);
  // Per region the worse SAD ratio (inner 2, ring 3), then the better region.
  EXPECT_EQ(map.ratioC(r), 2.0);
  const kst::SbiRatios q = map.ratios(r);
  EXPECT_EQ(q.zmsad, 1.0);
  EXPECT_EQ(q.sad, 0.5);
  EXPECT_EQ(q.cross, 0.5);
  EXPECT_EQ(q.edge, 2.0);
  // The inner ratio is taken only when the ring's is strictly greater, so a ring ratio that is
  // not a number stands and an inner one that is not a number does not.
  EXPECT_TRUE(std::isnan(map.ratioA(0.1, kNaN)));
  EXPECT_EQ(map.ratioA(kNaN, 0.1), 0.4);
  EXPECT_TRUE(std::isnan(map.ratios(scores(1, 1, 1, 1, kNaN, 1, 1, 1, 1)).zmsad));
  EXPECT_EQ(map.ratios(scores(kNaN, 1, 1, 1, 10, 1, 1, 1, 1)).zmsad, 0.5);
}

// A target on a plain white background: the ring has no edges and no cross difference, and the
// floors keep every ratio a number.
TEST_F(Scores, APlainWhiteBackgroundGivesFiniteRatios) {
  kstest::SceneSpec white;
  white.background = kstest::Fill::Plain;
  white.backgroundValue = 255;
  white.noiseSigma = 0;
  white.quad = qor::Quad(150, 50, 170, 170);
  // The target's own edge is white too, wider than the shifts of the reference measurement.
  white.targetFrame = 50;
  const qor::Mat img = kstest::renderScene(white);
  QuadMap map;
  ASSERT_TRUE(map.init(img, white.quad, false));
  const SbiScores R = map.refScores();
  for (double v : {R.zmsad0, R.sad0, R.cross0, R.edge0, R.zmsad1, R.sad1, R.cross1, R.edge1})
    EXPECT_TRUE(std::isfinite(v) && v > 0) << v;
  // The ring measured no edge and no cross difference at all.
  EXPECT_EQ(R.edge1, 0.01);
  EXPECT_EQ(R.cross1, 1.0);
  // The keyframe's own region, a shifted one and an unscored record.
  const qor::Quad moved(153, 48, 170, 170);
  for (const qor::Quad& q : {white.quad, moved}) {
    SbiScores r;
    map.buildImageSet(img, q, map.referenceKeyFrame(), r);
    for (const SbiScores& s : {r, SbiScores()}) {
      EXPECT_TRUE(std::isfinite(map.ratioA(s.edge0, s.edge1)));
      EXPECT_TRUE(std::isfinite(map.ratioB(s)));
      EXPECT_TRUE(std::isfinite(map.ratioC(s)));
      const kst::SbiRatios k = map.ratios(s);
      EXPECT_TRUE(std::isfinite(k.zmsad) && std::isfinite(k.sad) && std::isfinite(k.cross) && std::isfinite(k.edge));
    }
  }
}

TEST_F(Scores, TheKeyframesOwnRegionScoresZero) {
  QuadMap map;
  ASSERT_TRUE(map.init(image(), spec().quad, false));
  SbiScores r;
  map.buildImageSet(image(), spec().quad, map.currentKeyFrame(), r);
  EXPECT_TRUE(same(r, scores(0, 0, 0, 0, 0, 0, 0, 0, 0)));
  double s0 = -1, s1 = -1;
  map.scoreCurrent(image(), spec().quad, s0, s1);
  EXPECT_EQ(s0, 0.0);
  EXPECT_EQ(s1, 0.0);
  const SbiScores b = map.scoreCurrentBorder();
  EXPECT_TRUE(same(b, scores(0, 0, 5000, 1, 0, 0, 5000, 1, 1)));
}

TEST_F(Scores, TheReferenceModeChoosesTheRegionsScored) {
  QuadMap map;
  ASSERT_TRUE(map.init(image(), spec().quad, false));
  const qor::Quad moved(163, 52, 160, 160);
  const SbiScores unscored;
  for (int mode : {kst::REF_BOTH, kst::REF_INNER, kst::REF_RING}) {
    QuadMapAccess::setRefMode(map, mode);
    const bool inner = mode != kst::REF_RING, ring = mode != kst::REF_INNER;
    SbiScores all;
    map.buildImageSet(image(), moved, map.currentKeyFrame(), all);
    for (bool outlineOnly : {false, true}) {
      qor::vector<SbiScores> out(5);
      {
        const QuadMap::CurrentHold hold(map);
        ASSERT_EQ(map.compareToKeyFrame(image(), &moved, 1, out, outlineOnly), 0);
      }
      ASSERT_EQ(out.size(), 1u);
      const SbiScores& r = out[0];
      EXPECT_EQ(r.outline, all.outline) << mode;
      EXPECT_EQ(r.zmsad0, inner ? all.zmsad0 : unscored.zmsad0) << mode;
      EXPECT_EQ(r.sad0, inner ? all.sad0 : unscored.sad0) << mode;
      EXPECT_EQ(r.edge0, inner ? all.edge0 : unscored.edge0) << mode;
      EXPECT_EQ(r.zmsad1, ring ? all.zmsad1 : unscored.zmsad1) << mode;
      EXPECT_EQ(r.sad1, ring ? all.sad1 : unscored.sad1) << mode;
      EXPECT_EQ(r.edge1, ring ? all.edge1 : unscored.edge1) << mode;
      // The cross slots are never computed here.
      EXPECT_EQ(r.cross0, 5000.0);
      EXPECT_EQ(r.cross1, 5000.0);
    }
    double s0, s1;
    map.scoreCurrent(image(), moved, s0, s1);
    EXPECT_EQ(s0, inner ? all.edge0 : 1.0) << mode;
    EXPECT_EQ(s1, ring ? all.edge1 : 1.0) << mode;
    const SbiScores b = map.scoreCurrentBorder();
    EXPECT_EQ(b.zmsad0, inner ? all.zmsad0 : unscored.zmsad0) << mode;
    EXPECT_EQ(b.sad1, ring ? all.sad1 : unscored.sad1) << mode;
    EXPECT_EQ(b.edge0, 1.0);
  }
}

TEST_F(Scores, TheCheapestCandidateWinsAndOnlyItGetsEverySlot) {
  QuadMap map;
  ASSERT_TRUE(map.init(image(), spec().quad, false));
  const qor::Quad far(171, 49, 160, 160), near(162, 56, 160, 160);
  const SbiScores unscored;
  struct Case {
    const char* what;
    qor::Quad q[3];
    int count;
    bool outlineOnly;
    int best;
  } cases[] = {
      {"the keyframe's own region among shifted ones", {far, spec().quad, near}, 3, false, 1},
      {"the same by the outline alone", {far, near, spec().quad}, 3, true, 2},
      {"equal costs: the first", {near, near, far}, 3, false, 0},
      {"equal outlines: the first", {far, near, near}, 3, true, 1},
  };
  for (const Case& c : cases) {
    qor::vector<SbiScores> out;
    int best;
    {
      const QuadMap::CurrentHold hold(map);
      best = map.compareToKeyFrame(image(), c.q, c.count, out, c.outlineOnly);
    }
    EXPECT_EQ(best, c.best) << c.what;
    ASSERT_EQ(out.size(), size_t(c.count));
    for (int i = 0; i < c.count; ++i) {
      SbiScores all;
      map.buildImageSet(image(), c.q[i], map.currentKeyFrame(), all);
      EXPECT_EQ(out[size_t(i)].outline, all.outline) << c.what << " " << i;
      const bool full = i == best;
      // Without the outline-only flag every candidate has its zero-mean SADs.
      EXPECT_EQ(out[size_t(i)].zmsad0, full || !c.outlineOnly ? all.zmsad0 : unscored.zmsad0) << c.what << " " << i;
      EXPECT_EQ(out[size_t(i)].zmsad1, full || !c.outlineOnly ? all.zmsad1 : unscored.zmsad1) << c.what << " " << i;
      EXPECT_EQ(out[size_t(i)].sad0, full ? all.sad0 : unscored.sad0) << c.what << " " << i;
      EXPECT_EQ(out[size_t(i)].edge1, full ? all.edge1 : unscored.edge1) << c.what << " " << i;
    }
  }
  qor::vector<SbiScores> out(2);
  const QuadMap::CurrentHold hold(map);
  EXPECT_EQ(map.compareToKeyFrame(image(), nullptr, 0, out, false), -1);
  EXPECT_TRUE(out.empty());
}

TEST_F(Scores, TheFullCostWeighsTheRingByTheRingWeightByMode) {
  QuadMap map;
  ASSERT_TRUE(map.init(image(), spec().quad, false));
  const qor::Quad q[3] = {qor::Quad(166, 52, 156, 164), qor::Quad(157, 59, 166, 158), qor::Quad(161, 50, 162, 163)};
  SbiScores all[3];
  for (int i = 0; i < 3; ++i) map.buildImageSet(image(), q[i], map.currentKeyFrame(), all[i]);
  for (int mode : {kst::REF_BOTH, kst::REF_INNER, kst::REF_RING}) {
    for (double weight : {0.0, 1.0, 1e6}) {
      QuadMapAccess::setRefMode(map, mode);
      QuadMapAccess::setRingWeight(map, weight);
      int want = 0;
      double best = 1e300;
      for (int i = 0; i < 3; ++i) {
        const double cost = 50.0 * all[i].outline + (mode != kst::REF_RING ? all[i].zmsad0 : 0.0) +
                            (mode != kst::REF_INNER ? all[i].zmsad1 * weight : 0.0);
        if (cost < best) best = cost, want = i;
      }
      qor::vector<SbiScores> out;
      const QuadMap::CurrentHold hold(map);
      EXPECT_EQ(map.compareToKeyFrame(image(), q, 3, out, false), want) << mode << " " << weight;
    }
  }
}

}  // namespace
