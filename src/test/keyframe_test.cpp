// The keyframe's shape measures, the features it hands to the flow and its make on rendered
// work images.
#include "keyframe.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "parameters.hpp"
#include "quv/base/error.hpp"
#include "quv/test/log_capture.hpp"
#include "tuned_test.hpp"
#include "work_scene.hpp"

namespace {

using kstest::quadOf;

const float kNaN = std::numeric_limits<float>::quiet_NaN();

struct ShapeCase {
  const char* what;
  qor::Quad keyframe, q;
  double shape, scale;
};

TEST(KeyFrameShape, DistancesFollowCornerCosinesAndSideShares) {
  const qor::Quad square(100, 50, 100, 100);
  const ShapeCase cases[] = {
      {"square moved", square, qor::Quad(131, 7, 100, 100), 0, 0},
      {"square scaled by 2", square, qor::Quad(0, 0, 200, 200), 0, 0},
      // Each side's share, 1/3 or 1/6, differs from the square's 1/4 by 1/12.
      {"2 x 1 rectangle", square, qor::Quad(10, 10, 200, 100), 0, 1.0 / 3},
      {"rhombus of 60 degrees", square, quadOf(0, 0, 100, 0, 150, 86.60254f, 50, 86.60254f), 0.5, 0},
      {"rhombus against itself", quadOf(0, 0, 100, 0, 150, 86.60254f, 50, 86.60254f),
       quadOf(20, 20, 220, 20, 320, 193.20508f, 120, 193.20508f), 0, 0},
  };
  for (const ShapeCase& c : cases) {
    kst::KeyFrame kf;
    kf.quad = c.keyframe;
    kst::cornerCosines(kf.quad, kf.cosines);
    EXPECT_NEAR(kf.shapeDistance(c.q), c.shape, 1e-6) << c.what;
    EXPECT_NEAR(kf.scaleRatio(c.q), c.scale, 1e-7) << c.what;
    kst::KeyFrame other;
    kst::cornerCosines(c.q, other.cosines);
    EXPECT_EQ(kf.shapeDistanceTo(other), kf.shapeDistance(c.q)) << c.what;
  }
}

TEST(KeyFrameShape, CornerCosinesUseTheNeighbouringCorners) {
  struct Case {
    const char* what;
    qor::Quad q;
    double c[4];
  } cases[] = {
      {"square", qor::Quad(3, 4, 50, 50), {0, 0, 0, 0}},
      // Corner 0 sees p3 - p0 = (50, 100) and p1 - p0 = (100, 0); corner 3 sees p2 - p3 and p0 - p3.
      {"trapezium", quadOf(0, 0, 100, 0, 100, 100, 50, 100), {1 / std::sqrt(5.0), 0, 0, -1 / std::sqrt(5.0)}},
      {"rhombus", quadOf(0, 0, 100, 0, 150, 86.60254f, 50, 86.60254f), {0.5, -0.5, 0.5, -0.5}},
      // Coincident corners have no angle: the divisor's floor keeps the cosine at 0.
      {"one point", quadOf(7, 7, 7, 7, 7, 7, 7, 7), {0, 0, 0, 0}},
  };
  for (const Case& k : cases) {
    double c[4];
    kst::cornerCosines(k.q, c);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(c[i], k.c[i], 1e-6) << k.what << " corner " << i;
  }
}

// A keyframe with hand-made levels on the square (100, 50)-(300, 250) of a 480 x 270 image.
struct Levels {
  kst::KeyFrame kf;

  // Level sizes, coarse to fine: inner points on a grid inside the square, outer points on a
  // grid beside it, every tenth of them within 10 pixels of the image's left border.
  Levels(std::initializer_list<int> inner, std::initializer_list<int> outer) {
    kf.quad = qor::Quad(100, 50, 200, 200);
    kst::cornerCosines(kf.quad, kf.cosines);
    for (int n : inner) kf.inners.push_back(level(n, false));
    for (int n : outer) kf.outers.push_back(level(n, true));
  }

  static kst::FeatureLevelPtr level(int n, bool outer) {
    kst::FeatureLevelPtr l = kst::FeatureLevelPtr::make();
    for (int i = 0; i < n; ++i) {
      qor::Point2f p(float(110 + i % 12 * 15), float(60 + i / 12 * 15));
      static const float xs[9] = {20, 45, 70, 330, 360, 390, 420, 445, 460};
      if (outer) p = i % 10 == 9 ? qor::Point2f(5.f, float(20 + i)) : qor::Point2f(xs[i % 9], float(15 + i / 9 * 25));
      l->points.push_back(p);
    }
    return l;
  }

  // Keyframe points of list, level, in order, that lie 10 pixels or more inside the image.
  static kst::PointList inside(const kst::FeatureLevels& list, size_t level) {
    kst::PointList out;
    for (const qor::Point2f& p : list[level]->points)
      if (p.x >= 10 && p.x < 470 && p.y >= 10 && p.y < 260) out.push_back(p);
    return out;
  }
};

void expectPoints(const kst::PointList& pts, int from, const kst::PointList& want, size_t count, const char* what) {
  ASSERT_GE(want.size(), count) << what;
  ASSERT_GE(pts.size(), from + count) << what;
  for (size_t i = 0; i < count; ++i) {
    EXPECT_NEAR(pts[from + i].x, want[i].x, 2e-3) << what << " point " << i;
    EXPECT_NEAR(pts[from + i].y, want[i].y, 2e-3) << what << " point " << i;
  }
}

TEST(KeyFrameFeatures, OwnQuadrilateralGivesTheStoredPointsOuterFirstWhenTheDensestInnerLevelIsLarge) {
  // A = 40000, V = A, B = 460 x 250: b = 1.875, t = 1, d = 40 / 2.875; kB = floor(26.09) = 26.
  Levels l({8, 20, 60}, {10, 30, 90});
  kst::PointList pts;
  qor::Range inner, outer;
  l.kf.fillFeatures(pts, inner, outer, l.kf.quad, qor::Size(480, 270), 1.0);
  EXPECT_EQ(outer, qor::Range(0, 26));
  // kA = 40 - 26 = 14: the first level with 14 points is the one of 20, all of them taken.
  EXPECT_EQ(inner, qor::Range(26, 46));
  // The outer level of 30 points, those near the border left out, cut at 26.
  expectPoints(pts, 0, Levels::inside(l.kf.outers, 1), 26, "outer");
  expectPoints(pts, 26, Levels::inside(l.kf.inners, 1), 20, "inner");
}

TEST(KeyFrameFeatures, InnerPointsFirstWhenTheDensestInnerLevelIsSmall) {
  Levels l({8, 20, 40}, {10, 30, 90});
  kst::PointList pts;
  qor::Range inner, outer;
  l.kf.fillFeatures(pts, inner, outer, l.kf.quad, qor::Size(480, 270), 1.0);
  // kA = round(d t) = round(13.91) = 14: the level of 20, all of it; then 40 - 20 outer points.
  EXPECT_EQ(inner, qor::Range(0, 20));
  EXPECT_EQ(outer, qor::Range(20, 40));
  expectPoints(pts, 0, Levels::inside(l.kf.inners, 1), 20, "inner");
  expectPoints(pts, 20, Levels::inside(l.kf.outers, 1), 20, "outer");
}

TEST(KeyFrameFeatures, WeightMovesPointsBetweenTheLists) {
  struct Case {
    double weight;
    qor::Range inner, outer;
  } cases[] = {
      // t = 7: d = 40 / 8.875, kA = round(31.5) = 32 from the level of 40; nothing left outside.
      {7.0, qor::Range(0, 40), qor::Range(40, 40)},
      // t = 0: kA is raised to the least list size, 5; the level of 8 gives 8.
      {0.0, qor::Range(0, 8), qor::Range(8, 40)},
      // A weight that is not a number sends everything inside.
      {std::numeric_limits<double>::quiet_NaN(), qor::Range(0, 40), qor::Range(40, 40)},
  };
  for (const Case& c : cases) {
    Levels l({8, 20, 40}, {10, 30, 90});
    kst::PointList pts;
    qor::Range inner, outer;
    l.kf.fillFeatures(pts, inner, outer, l.kf.quad, qor::Size(480, 270), c.weight);
    EXPECT_EQ(inner, c.inner) << c.weight;
    EXPECT_EQ(outer, c.outer) << c.weight;
    EXPECT_EQ(pts.size(), size_t(outer.end)) << c.weight;
  }
}

// Counts that come from a window smaller than the region, no window at all, or corners that
// are not numbers stay finite and within the lists.
TEST(KeyFrameFeatures, DegenerateWindowsAndRegionsGiveBoundedCounts) {
  struct Case {
    const char* what;
    qor::Quad q;
    qor::Size size;
    size_t most;
  } cases[] = {
      // The region's area is far beyond the window's: its visible part is the window.
      {"region larger than the window", qor::Quad(-4000, -4000, 9000, 9000), qor::Size(480, 270), 90},
      // A box that rounds down makes the visible area 1.96 in a window of 1.
      {"visible part above the window", qor::Quad(10.3f, 10.3f, 1.4f, 1.4f), qor::Size(21, 21), 60},
      {"16-pixel crop", qor::Quad(2, 2, 12, 12), qor::Size(16, 16), 0},
      {"crop of 0", qor::Quad(2, 2, 12, 12), qor::Size(0, 0), 0},
      {"corners not numbers", quadOf(kNaN, 0, 10, kNaN, 10, 10, 0, 10), qor::Size(480, 270), 0},
      {"one point", quadOf(5, 5, 5, 5, 5, 5, 5, 5), qor::Size(480, 270), 90},
  };
  for (const Case& c : cases) {
    Levels l({8, 20, 60}, {10, 30, 90});
    kst::PointList pts;
    qor::Range inner(-7, -7), outer(-7, -7);
    l.kf.fillFeatures(pts, inner, outer, c.q, c.size, 7.0);
    EXPECT_LE(pts.size(), c.most) << c.what;
    EXPECT_EQ(outer.start, 0) << c.what;
    EXPECT_LE(outer.start, outer.end) << c.what;
    EXPECT_EQ(outer.end, inner.start) << c.what;
    EXPECT_EQ(size_t(inner.end), pts.size()) << c.what;
    for (const qor::Point2f& p : pts) {
      EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y)) << c.what;
      EXPECT_TRUE(p.x >= 9.5f && p.x < c.size.width - 9.5f && p.y >= 9.5f && p.y < c.size.height - 9.5f) << c.what;
    }
  }
}

// Levels of 5, 12 and 30 points on a row y = 20, x = 0, 10, 20, ...
kst::FeatureLevels rowLevels() {
  kst::FeatureLevels levels;
  for (int n : {5, 12, 30}) {
    levels.push_back(kst::FeatureLevelPtr::make());
    for (int i = 0; i < n; ++i) levels.back()->points.push_back(qor::Point2f(float(10 * i), 20.f));
  }
  return levels;
}

TEST(KeyFrameFeatures, ProjectionTakesTheFirstLevelThatKeepsEnoughPoints) {
  const kst::FeatureLevels levels = rowLevels();
  const qor::Mat H = qor::Mat::eye(3, 3, CV_32F);
  // The window keeps x < 95 (10 points of each level that has them); an extra point sits before
  // the appended ones.
  const qor::Rect window(0, 0, 95, 100);
  struct Case {
    const char* what;
    bool a;
    int k;
    size_t added;
    int level;
  } cases[] = {
      {"k of 0", true, 0, 0, -1},
      {"negative k", false, -3, 0, -1},
      {"A takes every kept point", true, 4, 5, 0},
      {"B stops at k", false, 4, 4, 0},
      // The level of 12 keeps only 10 of its points: the level of 30 is tried from scratch and
      // keeps 10 too, the last level's result.
      {"A, no level keeps k", true, 11, 10, 2},
      {"B, no level keeps k", false, 11, 10, 2},
      {"A, level of 12 keeps 10", true, 6, 10, 1},
      {"B, level of 12 keeps 10", false, 6, 6, 1},
      // k is capped at the densest level's 30, which keeps 10.
      {"k above the densest level", true, 100, 10, 2},
  };
  for (const Case& c : cases) {
    kst::PointList pts(1, qor::Point2f(-1, -1));
    const int n = c.a ? kst::KeyFrame::projectFeaturesA(levels, pts, H, window, c.k)
                      : kst::KeyFrame::projectFeaturesB(levels, pts, H, window, c.k);
    EXPECT_EQ(size_t(n), c.added) << c.what;
    ASSERT_EQ(pts.size(), c.added + 1) << c.what;
    EXPECT_EQ(pts[0], qor::Point2f(-1, -1)) << c.what;
    for (size_t i = 0; i < c.added; ++i) EXPECT_EQ(pts[i + 1], levels[size_t(c.level)]->points[i]) << c.what;
  }
  kst::PointList pts;
  EXPECT_EQ(kst::KeyFrame::projectFeaturesA(kst::FeatureLevels(), pts, H, window, 5), 0);
}

TEST(KeyFrameFeatures, PointsMappedOutsideOrToNoNumberAreDropped) {
  const kst::FeatureLevels levels = rowLevels();
  const qor::Rect window(0, 0, 1000, 100);
  qor::Mat H = qor::Mat::eye(3, 3, CV_32F);
  // Half a pixel to the left: x = 0 maps to -0.5, which rounds to -1, outside.
  H.at<float>(0, 2) = -0.5f;
  kst::PointList pts;
  EXPECT_EQ(kst::KeyFrame::projectFeaturesB(levels, pts, H, window, 30), 29);
  EXPECT_EQ(pts.front(), qor::Point2f(9.5f, 20.f));
  H.at<float>(0, 0) = kNaN;
  pts.clear();
  EXPECT_EQ(kst::KeyFrame::projectFeaturesA(levels, pts, H, window, 30), 0);
  H.at<float>(0, 0) = std::numeric_limits<float>::infinity();
  EXPECT_EQ(kst::KeyFrame::projectFeaturesA(levels, pts, H, window, 30), 0);
}

struct KeyFrameMake : kstest::TunedTest {
  static const qor::Mat& scene() {
    static const qor::Mat img = kstest::renderScene(kstest::SceneSpec());
    return img;
  }
};

TEST_F(KeyFrameMake, FillsEveryPartOfTheKeyframe) {
  const kstest::SceneSpec spec;
  kst::KeyFrame kf;
  ASSERT_TRUE(kf.make(scene(), spec.quad, false, -1));
  EXPECT_EQ(kf.quad[2], spec.quad[2]);
  for (double c : kf.cosines) EXPECT_EQ(c, 0.0);
  EXPECT_EQ(kf.invMeanEdge, 1.0 / 160);
  for (const kst::FeatureLevels* list : {&kf.inners, &kf.outers}) {
    ASSERT_FALSE(list->empty());
    for (size_t i = 1; i < list->size(); ++i) EXPECT_LT((*list)[i - 1]->points.size(), (*list)[i]->points.size());
  }
  // Keypoints in image coordinates, around the target, one descriptor row each.
  ASSERT_GE(kf.keypoints.size(), size_t(kst::opt.kf.min_features));
  EXPECT_EQ(kf.descriptors.rows, int(kf.keypoints.size()));
  EXPECT_EQ(kf.descriptors.cols, 32);
  float minX = 1e9f, maxX = -1e9f;
  for (const qor::KeyPoint& k : kf.keypoints) {
    minX = std::min(minX, k.pt.x);
    maxX = std::max(maxX, k.pt.x);
  }
  // The descriptor region is the box grown by 90 and put on the 8-pixel grid: x in [64, 408).
  EXPECT_GE(minX, 64.f);
  EXPECT_LT(maxX, 408.f);
  EXPECT_LT(minX, 150.f);
  EXPECT_GT(maxX, 330.f);
  // Thumbnails: the whole image, the similarity patch, and the perspective patch with its
  // derivative image.
  const kst::SmallBlurryImage* thumbnails[] = {&kf.wholeImage, &kf.simPatch, &kf.blurPatch};
  for (const kst::SmallBlurryImage* t : thumbnails) {
    EXPECT_EQ(t->img.size(), qor::Size(56, 56));
    EXPECT_EQ(t->img.type(), CV_8UC1);
  }
  EXPECT_GT(kf.blurPatch.sqSum, 0.0);
  EXPECT_GT(kf.blurPatch.borderSqSum, 0.0);
  EXPECT_GT(kf.derivPatch.sqSum, 0.0);
  qor::Mat deriv;
  kst::calcSharrDeriv(kf.blurPatch.img, deriv);
  ASSERT_EQ(deriv.size(), kf.derivPatch.img.size());
  ASSERT_EQ(deriv.type(), kf.derivPatch.img.type());
  EXPECT_EQ(std::memcmp(deriv.data, kf.derivPatch.img.data, deriv.total() * 2), 0);
}

TEST_F(KeyFrameMake, TooFewKeypointsRejectTheKeyframeWhateverItsMark) {
  kst::KeyFrame probe;
  ASSERT_TRUE(probe.make(scene(), kstest::SceneSpec().quad, false, -1));
  const int n = int(probe.keypoints.size());
  for (bool first : {false, true}) {
    for (int least : {n + 1, n}) {
      kst::opt.kf.min_features = least;
      kst::KeyFrame kf;
      kf.isFirst = first;
      qortest::LogCapture log;
      const bool made = kf.make(scene(), kstest::SceneSpec().quad, false, -1);
      EXPECT_EQ(made, least == n) << least;
      EXPECT_EQ(qor::getAndResetErrorCode(), made ? 0 : qor::ERR_OPERATION_FAILED) << least;
      const std::vector<std::string> lines = log.texts();
      EXPECT_EQ(!lines.empty() && lines[0].find("(Rejected as too less features points)") != std::string::npos, !made);
    }
  }
}

TEST_F(KeyFrameMake, RemakingARecordGivesWhatAFreshOneGets) {
  kstest::SceneSpec other;
  other.quad = quadOf(200, 40, 380, 60, 360, 230, 190, 210);
  other.targetSeed = 5;
  other.backgroundSeed = 9;
  const qor::Mat img = kstest::renderScene(other);
  kst::KeyFrame reused, fresh;
  ASSERT_TRUE(reused.make(scene(), kstest::SceneSpec().quad, false, -1));
  ASSERT_TRUE(reused.make(img, other.quad, false, -1));
  ASSERT_TRUE(fresh.make(img, other.quad, false, -1));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(reused.cosines[i], fresh.cosines[i]);
  EXPECT_EQ(reused.invMeanEdge, fresh.invMeanEdge);
  const kst::FeatureLevels* a[2] = {&reused.inners, &reused.outers};
  const kst::FeatureLevels* b[2] = {&fresh.inners, &fresh.outers};
  for (int k = 0; k < 2; ++k) {
    ASSERT_EQ(a[k]->size(), b[k]->size());
    for (size_t i = 0; i < a[k]->size(); ++i) EXPECT_EQ((*a[k])[i]->points, (*b[k])[i]->points);
  }
  ASSERT_EQ(reused.keypoints.size(), fresh.keypoints.size());
  for (size_t i = 0; i < fresh.keypoints.size(); ++i) EXPECT_EQ(reused.keypoints[i].pt, fresh.keypoints[i].pt);
  ASSERT_EQ(reused.descriptors.size(), fresh.descriptors.size());
  EXPECT_EQ(0, std::memcmp(reused.descriptors.data, fresh.descriptors.data, fresh.descriptors.total()));
}

}  // namespace
