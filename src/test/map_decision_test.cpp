// The novelty check: its rules on the values it weighs, the closest stored keyframe by scale and
// appearance, and whole decisions on rendered views of one target.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "map.hpp"
#include "map_access.hpp"
#include "parameters.hpp"
#include "quv/base/error.hpp"
#include "tuned_test.hpp"
#include "utils.hpp"
#include "work_scene.hpp"

namespace {

using kst::KeyFramePtr;
using kst::QuadMap;
using kst::QuadMapAccess;
using Novelty = QuadMap::Novelty;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

struct NearCase {
  double d, z, edge, s;
  bool near;
};

TEST(NoveltyRules, NearTheReference) {
  const NearCase cases[] = {
      // Below 0.56 with z below 1 and an edge ratio below 0.75 + 1.5 s.
      {0.555, 0.8, 0.74, 0, true},
      {0.56, 0.8, 0.74, 0, false},
      {0.555, 0.8, 0.75, 0, false},
      {0.555, 0.8, 0.899, 0.1, true},
      // One of d, z below 0.55 and their sum below 1.2.
      {0.69, 0.5, 10, 0, true},
      {0.7, 0.5, 10, 0, false},
      {0.6, 0.55, 10, 0, false},
      // d below 0.45 alone.
      {0.449, 0.8, 10, 0, true},
      {0.45, 0.8, 10, 0, false},
      {0.3, kNaN, 10, 0, true},
      // z above 0.85, strictly.
      {0.55, 0.85, 10, 0, false},
      {0.55, 0.851, 10, 0, true},
      {0.72, 0.96, 10, 0, true},
      {0.72, 0.95, 10, 0, false},
      {0.74, 1.05, 10, 0, true},
      {0.75, 1.05, 10, 0, false},
      {0.74, 1.2, 10, 0, true},
      {0.74, 2.5, 10, 0, true},
      {kNaN, 0.5, 0, 0, false},
  };
  for (const NearCase& c : cases) {
    Novelty n{};
    n.d = c.d, n.z = c.z, n.xR.edge = c.edge, n.s = c.s;
    EXPECT_EQ(QuadMap::nearReference(n), c.near) << c.d << " " << c.z << " " << c.edge << " " << c.s;
  }
}

struct AddCase {
  bool near;
  double v, q, shp, scl;
  double zmsad, sad, cross, edge;  // against the closest keyframe
  double z, d, s;
  bool add;
};

TEST(NoveltyRules, WorthAdding) {
  const AddCase cases[] = {
      // Near the reference: added unless it repeats the closest keyframe in appearance and shape.
      {true, 22.0, 0.5, 0.05, 0.03, 0.4, 0.4, 0.4, 0.4, 0, 0, 0, true},
      {true, 21.9, 0.5, 0.05, 0.03, 0.4, 0.4, 0.4, 0.4, 0, 0, 0, false},
      {true, 21.9, 0.6, 0.05, 0.03, 0.4, 0.4, 0.4, 0.4, 0, 0, 0, true},
      {true, 21.9, 0.5, 0.1, 0.03, 0.4, 0.4, 0.4, 0.4, 0, 0, 0, true},
      {true, 21.9, 0.5, 0.05, 0.04, 0.4, 0.4, 0.4, 0.4, 0, 0, 0, true},
      {true, 21.9, 0.5, 0.05, 0.03, 0.5, 0.4, 0.4, 0.4, 0, 0, 0, true},
      {true, 21.9, 0.5, 0.05, 0.03, 0.4, 0.45, 0.45, 0.45, 0, 0, 0, true},
      {true, 21.9, 0.5, 0.05, 0.03, 0.4, 1.0, 0.44, 1.0, 0, 0, 0, false},
      // Not near: a repeat is refused first, then anything as unlike the reference as 0.85.
      {false, 21.9, 0.5, 0.05, 0.03, 0.4, 0.4, 0.4, 0.1, 0.5, 0.5, 0, false},
      {false, 22.0, 0.5, 0.05, 0.03, 0.4, 0.1, 0.1, 0.1, 0.5, 0.85, 0, false},
      {false, 22.0, 0.5, 0.05, 0.03, 0.4, 0.1, 0.1, 0.1, 0.5, kNaN, 0, false},
      // Then close to the keyframe in the SAD, cross or edge ratio: z below 1 decides.
      {false, 22.0, 0.5, 0.05, 0.03, 0.9, 0.19, 1.0, 1.0, 0.99, 0.84, 0, true},
      {false, 22.0, 0.5, 0.05, 0.03, 0.9, 1.0, 0.19, 1.0, 1.0, 0.84, 0, false},
      {false, 22.0, 0.5, 0.05, 0.03, 0.9, 1.0, 1.0, 0.24, 0.5, 0.84, 0.2, true},
      // Else both ratios fairly close, together below 0.8.
      {false, 22.0, 0.5, 0.05, 0.03, 0.49, 0.3, 1.0, 1.0, 0.5, 0.8, 0, true},
      {false, 22.0, 0.5, 0.05, 0.03, 0.55, 0.25, 1.0, 1.0, 0.5, 0.8, 0, false},
      {false, 22.0, 0.5, 0.05, 0.03, 0.6, 0.24, 1.0, 1.0, 0.5, 0.8, 0, false},
      {false, 22.0, 0.5, 0.05, 0.03, 0.2, 0.5, 1.0, 1.0, 0.5, 0.8, 0, false},
      // The margin lowers both.
      {false, 22.0, 0.5, 0.05, 0.03, 0.5, 0.35, 1.0, 1.0, 1.5, 0.8, 0.2, true},
      {false, 22.0, 0.5, 0.05, 0.03, 0.5, 0.35, 1.0, 1.0, 1.5, 0.8, 0, false},
  };
  for (const AddCase& c : cases) {
    Novelty n{};
    n.v = c.v, n.q = c.q, n.shp = c.shp, n.scl = c.scl;
    n.xK = kst::SbiRatios{c.zmsad, c.sad, c.cross, c.edge};
    n.z = c.z, n.d = c.d, n.s = c.s;
    EXPECT_EQ(QuadMap::worthAdding(n, c.near), c.add)
        << c.near << " v " << c.v << " xK " << c.zmsad << " " << c.sad << " " << c.cross << " " << c.edge << " z " << c.z
        << " d " << c.d << " s " << c.s;
  }
}

// Views of one textured target, and another target.
struct Views {
  kstest::SceneSpec front, turned, small, other;
  qor::Mat frontImage, turnedImage, smallImage, otherImage;
  Views() {
    turned.quad = kstest::quadOf(200, 40, 380, 60, 360, 230, 190, 210);
    small.quad = kstest::quadOf(190, 85, 290, 85, 290, 185, 190, 185);
    other.quad = turned.quad;
    other.targetSeed = 5;
    other.backgroundSeed = 9;
    frontImage = kstest::renderScene(front);
    turnedImage = kstest::renderScene(turned);
    smallImage = kstest::renderScene(small);
    otherImage = kstest::renderScene(other);
  }
  static const Views& get() {
    static const Views v;
    return v;
  }
};

struct Decision : kstest::TunedTest {
  int counted(const QuadMap& map) const { return QuadMapAccess::statistics(map).count; }
  const Views& v = Views::get();
};

TEST_F(Decision, TheClosestKeyframeOfTheCandidatesScaleElseTheClosestScale) {
  QuadMap map;
  kst::SmallBlurryImage patch;
  patch.make(v.turnedImage, v.turned.quad, kst::SBI_SIMILARITY);
  double best = 0;
  EXPECT_FALSE(QuadMapAccess::matchAll(map, patch, v.turned.quad, best));
  EXPECT_EQ(best, 100000.0);

  ASSERT_TRUE(map.init(v.frontImage, v.front.quad, false));
  ASSERT_TRUE(map.addKeyFrameImpl(v.smallImage, v.small.quad));
  const KeyFramePtr front = map.keyFrameAt(0), small = map.keyFrameAt(1);
  // Each view finds its own keyframe at distance 0, whatever the other one looks like.
  EXPECT_EQ(QuadMapAccess::matchAll(map, front->simPatch, v.front.quad, best), front);
  EXPECT_EQ(best, 0.0);
  EXPECT_EQ(QuadMapAccess::matchAll(map, front->simPatch, v.small.quad, best), small);
  EXPECT_EQ(best, kst::sbiSAD(small->simPatch, front->simPatch));

  // No keyframe within a quarter of the scale: the closest scale, and its difference as the value.
  QuadMapAccess::store(map).erase(QuadMapAccess::store(map).begin());
  EXPECT_EQ(QuadMapAccess::matchAll(map, patch, v.front.quad, best), small);
  EXPECT_EQ(best, std::fabs(1 - kst::meanSide(v.front.quad) * small->invMeanEdge));
  EXPECT_NEAR(best, 0.6, 1e-6);

  // Equal distances keep the earlier keyframe.
  const KeyFramePtr twin = KeyFramePtr::make();
  *twin = *small;
  QuadMapAccess::store(map).push_back(twin);
  EXPECT_EQ(QuadMapAccess::matchAll(map, small->simPatch, v.small.quad, best), small);
  EXPECT_EQ(QuadMapAccess::matchAll(map, patch, v.front.quad, best), small);
}

TEST_F(Decision, AnIdenticalCandidateIsNotAddedButCounts) {
  // Not a rectangle: the corner cosines of the candidate must be those of the keyframe.
  QuadMap map;
  ASSERT_TRUE(map.init(v.turnedImage, v.turned.quad, false));
  EXPECT_FALSE(map.checkNewKeyFrame(v.turnedImage, v.turned.quad));
  EXPECT_EQ(counted(map), 1);
  EXPECT_EQ(map.size(), 1);
}

TEST_F(Decision, AViewFarFromEveryStoredPatchButLikeTheReferenceIsAdded) {
  QuadMap map;
  ASSERT_TRUE(map.init(v.turnedImage, v.turned.quad, false));
  // The stored similarity thumbnail alone made unlike the candidate: v is at least 22 while
  // every ratio says the reference.
  const KeyFramePtr ref = map.keyFrameAt(0);
  qor::Mat& sim = ref->simPatch.img;
  for (int y = 0; y < sim.rows; ++y)
    for (int x = 0; x < sim.cols; ++x) sim.at<qor::uchar>(y, x) = qor::uchar(255 - sim.at<qor::uchar>(y, x));
  kst::SmallBlurryImage patch;
  patch.make(v.turnedImage, v.turned.quad, kst::SBI_SIMILARITY);
  ASSERT_GE(kst::sbiSAD(ref->simPatch, patch), 22.0);
  EXPECT_TRUE(map.checkNewKeyFrame(v.turnedImage, v.turned.quad));
}

TEST_F(Decision, AViewUnlikeTheReferenceIsNeverAdded) {
  QuadMap map;
  ASSERT_TRUE(map.init(v.frontImage, v.front.quad, false));
  EXPECT_FALSE(map.checkNewKeyFrame(v.otherImage, v.other.quad));
  // Neither when no stored patch is near it.
  kst::SmallBlurryImage patch;
  patch.make(v.otherImage, v.other.quad, kst::SBI_SIMILARITY);
  double best;
  QuadMapAccess::matchAll(map, patch, v.other.quad, best);
  ASSERT_GE(best, 22.0);
  EXPECT_EQ(counted(map), 0);
}

TEST_F(Decision, ANewViewOfTheTargetIsAdded) {
  QuadMap map;
  ASSERT_TRUE(map.init(v.frontImage, v.front.quad, false));
  EXPECT_TRUE(map.checkNewKeyFrame(v.turnedImage, v.turned.quad));
}

TEST_F(Decision, ACandidatePartlyOutsideTheFrameCountsNothing) {
  QuadMap map;
  ASSERT_TRUE(map.init(v.frontImage, v.front.quad, false));
  // The right part of the ring cut off; the inner square is as stored, so the candidate is near.
  const qor::Mat cut = v.frontImage(qor::Rect(0, 0, 330, 270));
  ASSERT_LE(kst::SmallBlurryImage::alignScore(v.front.quad, cut.size()), 0.98);
  kst::SbiScores r;
  map.buildImageSet(cut, v.front.quad, map.referenceKeyFrame(), r);
  Novelty n{};
  n.xR = map.ratios(r);
  n.z = n.xR.zmsad;
  n.d = std::min(n.xR.sad, std::min(n.xR.cross, n.xR.edge));
  ASSERT_TRUE(QuadMap::nearReference(n));
  EXPECT_FALSE(map.checkNewKeyFrame(cut, v.front.quad));
  EXPECT_EQ(counted(map), 0);
  EXPECT_FALSE(map.checkNewKeyFrame(v.frontImage, v.front.quad));
  EXPECT_EQ(counted(map), 1);
}

TEST_F(Decision, AnEmptyStoreJudgesAgainstTheCurrentKeyframe) {
  QuadMap map;
  EXPECT_FALSE(map.checkNewKeyFrame(v.frontImage, v.front.quad));
  ASSERT_TRUE(map.init(v.frontImage, v.front.quad, false));
  QuadMapAccess::store(map).clear();
  // Nothing stored is close, so a view near the reference is added, even the current one.
  EXPECT_TRUE(map.checkNewKeyFrame(v.frontImage, v.front.quad));
  EXPECT_FALSE(map.checkNewKeyFrame(v.otherImage, v.other.quad));
}

}  // namespace
