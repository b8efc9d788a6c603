/*
 * Checks ORB::get, which finds keypoints on an image pyramid and describes them, or describes
 * keypoints that the caller passes in. The expected results come from a pyramid rebuilt here:
 * pyramidOf makes the bordered levels and smoothed makes blurred copies, so angles and corner
 * scores are measured on unsmoothed pixels and descriptors on smoothed ones. Two helpers share
 * that pyramid: one checks each returned keypoint against its level, the other repeats the
 * selection of corners and its order. The remaining tests cover masks, views, empty input, refused
 * arguments and equal results across threads.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "../src/orb_levels.hpp"
#include "orb_support.hpp"
#include "quv/features2d/fast.hpp"
#include "quv/features2d/orb.hpp"
#include "quv/imgproc/border.hpp"
#include "quv/imgproc/resize.hpp"
#include "quv/test/cpu_count.hpp"
#include "quv/test/mat_fixtures.hpp"
#include "quv/test/no_pending_error.hpp"
#include "rendered_view.hpp"

using namespace qor;
using orbtest::keyframe;
using orbtest::relocaliser;
using orbtest::rowOf;
using orbtest::turnedDescriptor;
using qortest::matEqual;
using qortest::outcomeOf;

namespace {

struct OrbGet : qortest::NoPendingError {};

ORB defaults() { return ORB(500, 1.2f, 8, 31, 0, 2, 0, 31, 20); }

// The scene is rendered on the first call and kept for the whole run. Tests share this one matrix,
// so they must not write through a header made from it.
const Mat& scene320() {
  static const Mat m = featuretest::renderedView(320, 240, 1, 1.0);
  return m;
}

// Comparing bytes is stricter than comparing floats: 0.0 and -0.0 differ, while NaNs with equal
// bits match.
bool sameKeyPoint(const KeyPoint& a, const KeyPoint& b) { return std::memcmp(&a, &b, sizeof(KeyPoint)) == 0; }

bool sameLists(const KeyPointList& a, const KeyPointList& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!sameKeyPoint(a[i], b[i])) return false;
  return true;
}

// The pyramid by its definition: level sizes from f32 scales, level 0 bordered from the image and
// its surroundings, upper levels resized from the level below and bordered from themselves alone.
struct Pyramid {
  // The three lists share one index, the level. Each entry of levels is a view into the buffer of
  // the same index, with the border lying around it.
  std::vector<float> scales;
  std::vector<Mat> buffers, levels;
};

Pyramid pyramidOf(const ORB& orb, const Mat& img, int n, int B) {
  Pyramid p;
  for (int l = 0; l < n; ++l) {
    // The power is taken in double and then narrowed to float, and the sizes follow from that
    // float. The keypoint checks compare floats exactly, so this order of steps matters.
    const float s = float(std::pow(double(orb.scaleFactor), double(l - orb.firstLevel)));
    // The lower bound keeps the division finite if the scale underflows to 0.
    const float inv = 1.0f / std::max(s, FLT_EPSILON);
    const Size sz(roundHalfAway(float(img.cols) * inv), roundHalfAway(float(img.rows) * inv));
    // level is a view into buf, so what is written to one appears in the other. That holds while
    // the calls below find the size and type they need and don't reallocate.
    Mat buf(sz.height + 2 * B, sz.width + 2 * B, CV_8UC1), level(buf, Rect(B, B, sz.width, sz.height));
    if (l == orb.firstLevel) {
      // Without BORDER_ISOLATED, an image that is a view takes its border from the real pixels
      // around it, and reflection starts where those run out.
      copyMakeBorder(img, buf, B, B, B, B, BORDER_REFLECT_101);
    } else {
      // Levels above the first shrink the one below; levels under it are resized from the image
      // itself. With firstLevel = -1, level 0 is already above the first but has nothing below it,
      // hence the test for l > 0.
      resize(l > orb.firstLevel && l > 0 ? p.levels.back() : img, level, sz, 0, 0, INTER_LINEAR);
      // The source lies inside the destination. BORDER_ISOLATED makes the border reflect the
      // level's own pixels; without it the still unset pixels around the view would be taken as
      // its surroundings.
      copyMakeBorder(level, buf, B, B, B, B, BORDER_REFLECT_101 | BORDER_ISOLATED);
    }
    p.scales.push_back(s);
    p.buffers.push_back(buf);
    p.levels.push_back(level);
  }
  return p;
}

// Returns a blurred level and leaves the original as it was, since angles and Harris scores still
// need the unsmoothed pixels. The border is copied too, because turned samples reach into it.
Mat smoothed(const Mat& level) {
  Mat copyBuf;
  Size whole;
  Point ofs;
  level.locateROI(whole, ofs);
  // The view is widened to its whole buffer before copying. For a 320 x 240 level with border 32,
  // the buffer is 384 x 304 and the bottom margin is 304 - 32 - 240 = 32.
  Mat(level)
      .adjustROI(ofs.y, whole.height - ofs.y - level.rows, ofs.x, whole.width - ofs.x - level.cols)
      .copyTo(copyBuf);
  Mat inner(copyBuf, Rect(ofs.x, ofs.y, level.cols, level.rows));
  // The blur covers the inner part, and the border keeps its raw values. The returned header
  // shares ownership of the copy, so the pixels outlive copyBuf.
  gaussianBlur7x7_8u(inner, inner);
  return inner;
}

TEST_F(OrbGet, LevelBudgetsAndSizes) {
  // Shares shrink by the scale factor and the last level takes the rest. For 500 features on 8
  // levels the first share is 500 * (1 - 1/1.2) / (1 - 1/1.2^8) = 108.6, so 109, then 90.5 gives
  // 90, and so on. The first seven add up to 469, which leaves 31. A negative total gives zeros.
  const struct {
    int nfeatures;
    float scaleFactor;
    int nlevels;
    std::vector<int> budgets;
  } cases[] = {
      {500, 1.2f, 8, {109, 90, 75, 63, 52, 44, 36, 31}},
      {600, 1.2f, 8, {130, 109, 90, 75, 63, 52, 44, 37}},
      {180, 1.2f, 6, {45, 38, 31, 26, 22, 18}},
      {123, 1.2f, 1, {123}},
      // 0 / 0 in the shares: every level but the last gets nothing.
      {100, 1.0f, 3, {0, 0, 100}},
      {-50, 1.2f, 3, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    const qor::vector<int> b = orb::levelBudgets(c.nfeatures, c.scaleFactor, c.nlevels);
    EXPECT_EQ(std::vector<int>(b.begin(), b.end()), c.budgets) << c.nfeatures << " " << c.nlevels;
  }

  // Sizes derive from the full image, not from the rounded level below. Level 2 is 320 / 1.44 =
  // 222.2, so 222; going through 267 / 1.2 = 222.5 would give 223.
  const Size want[] = {{320, 240}, {267, 200}, {222, 167}, {185, 139},
                       {154, 116}, {129, 96},  {107, 80},  {89, 67}};
  for (int l = 0; l < 8; ++l)
    EXPECT_EQ(orb::levelSize(Size(320, 240), orb::levelScale(1.2f, l, 0)), want[l]) << l;
  EXPECT_EQ(orb::levelScale(1.2f, 2, 0), float(1.44));
  EXPECT_EQ(orb::levelScale(1.2f, 0, 1), float(1 / 1.2));

  // Border widths of the records, and the turned pattern's reach where the edge threshold is small.
  const struct {
    int patchSize, edgeThreshold;
    int64_t b, level;
  } borders[] = {{31, 31, 32, 32}, {26, 24, 25, 25}, {18, 18, 19, 19},
                 {31, 0, 16, 23},  {26, 3, 14, 20},  {2, 0, 5, 5}};
  for (const auto& c : borders) {
    ORB o = defaults();
    o.patchSize = c.patchSize;
    o.edgeThreshold = c.edgeThreshold;
    EXPECT_EQ(orb::borderWidth(o), c.b) << c.patchSize << " " << c.edgeThreshold;
    EXPECT_EQ(orb::levelBorder(o), c.level) << c.patchSize << " " << c.edgeThreshold;
  }
}

// Every returned keypoint against the pyramid rebuilt apart: its level's scale and size, its
// place inside the level, the orientation and Harris measure on the unsmoothed level, and its
// descriptor row on the smoothed level.
void expectKeypointsOfTheirLevels(const ORB& orb, const Mat& img, const KeyPointList& kps, const Mat& desc) {
  // The reference uses the same border width as the code under test, so samples beyond a level's
  // edge meet the same reflected pixels.
  const Pyramid p = pyramidOf(orb, img, orb.nlevels, int(orb::levelBorder(orb)));
  std::vector<Mat> blurred;
  for (const Mat& l : p.levels) blurred.push_back(smoothed(l));
  const qor::vector<int> budgets = orb::levelBudgets(orb.nfeatures, orb.scaleFactor, orb.nlevels);
  qor::vector<Point> pattern;
  orb.makePattern(pattern);
  qor::vector<int> umax;
  ORB::computeUmax(umax, orb.patchSize / 2);
  std::vector<int> perLevel(size_t(orb.nlevels), 0);
  ASSERT_EQ(desc.rows, int(kps.size()));
  int previous = 0;
  for (size_t i = 0; i < kps.size(); ++i) {
    const KeyPoint& kp = kps[i];
    SCOPED_TRACE(testing::Message() << "keypoint " << i << " octave " << kp.octave);
    // Keypoints must come level by level. Starting from 0 also rejects negative octaves before the
    // value is used as an index.
    ASSERT_GE(kp.octave, previous);
    previous = kp.octave;
    ++perLevel[size_t(kp.octave)];
    const float s = p.scales[size_t(kp.octave)];
    EXPECT_EQ(kp.size, s * float(orb.patchSize));
    // Dividing by the scale and rounding recovers the whole pixel on the level; multiplying it
    // again must then give exactly the returned x. On level 1, x = 120 comes from pixel 100.
    const Point at(roundHalfAway(kp.pt.x / s), roundHalfAway(kp.pt.y / s));
    const Mat& level = p.levels[size_t(kp.octave)];
    EXPECT_EQ(kp.pt.x, float(at.x) * s);
    EXPECT_TRUE(at.x >= orb.edgeThreshold && at.x < level.cols - orb.edgeThreshold &&
                at.y >= orb.edgeThreshold && at.y < level.rows - orb.edgeThreshold);
    EXPECT_EQ(kp.angle, float(icAngle(level, orb.patchSize / 2, at, umax)));
    // The score is recomputed on a fresh keypoint in level coordinates. This makes the helper
    // suitable for records ranked by the Harris measure, not for those ranked by the FAST score.
    KeyPointList one(1, KeyPoint(Point2f(float(at.x), float(at.y)), 7));
    calcHarrisScore(level, one, 7, 0.04f);
    EXPECT_EQ(kp.response, one[0].response);
    ASSERT_EQ(rowOf(desc, int(i)),
              turnedDescriptor(blurred[size_t(kp.octave)], at.x, at.y, kp.angle, pattern, orb.WTA_K));
  }
  // A budget is an upper limit, as a level may have fewer corners than its share.
  for (int l = 0; l < orb.nlevels; ++l) EXPECT_LE(perLevel[size_t(l)], budgets[size_t(l)]) << l;
}

TEST_F(OrbGet, DetectedKeypointsBelongToTheirLevels) {
  for (const ORB& orb : {keyframe(), relocaliser()}) {
    KeyPointList kps;
    Mat desc;
    orb.get(scene320(), noArray(), kps, desc, false);
    // A lower bound on the count keeps the checks from passing on an almost empty list.
    ASSERT_GT(kps.size(), 150u);
    EXPECT_EQ(desc.type(), CV_8UC1);
    EXPECT_EQ(desc.cols, 32);
    expectKeypointsOfTheirLevels(orb, scene320(), kps, desc);
  }
  // Ranked by the FAST score and with tuples of three: the same rules hold.
  ORB fastScored = relocaliser();
  fastScored.scoreType = FAST_SCORE;
  fastScored.WTA_K = 3;
  KeyPointList kps;
  Mat desc;
  fastScored.get(scene320(), noArray(), kps, desc, false);
  ASSERT_FALSE(kps.empty());
  for (const KeyPoint& kp : kps)
    EXPECT_EQ(kp.response, std::floor(kp.response)) << "a FAST score is an integer";
}

// The keypoints each level keeps, in their order: the FAST corners of the rebuilt level inside the
// edge threshold, ranked by the FAST score; with the Harris measure first cut to twice the budget,
// then measured and ranked again; then cut to the budget. Returns how many levels had more corners
// than the first cut keeps, where the order of the steps shows.
int expectLevelSelection(const ORB& orb, const Mat& img, const KeyPointList& kps) {
  // Selection is repeated on the rebuilt levels with the same public filters, and the result is
  // compared in order, not as a set.
  const Pyramid p = pyramidOf(orb, img, orb.nlevels, int(orb::levelBorder(orb)));
  const qor::vector<int> budgets = orb::levelBudgets(orb.nfeatures, orb.scaleFactor, orb.nlevels);
  const FastFeatureDetector fast{TYPE_9_16, orb.fastThreshold, true};
  size_t next = 0;
  int crowded = 0;
  for (int l = 0; l < orb.nlevels; ++l) {
    SCOPED_TRACE(testing::Message() << "level " << l);
    const Mat& level = p.levels[size_t(l)];
    const int budget = budgets[size_t(l)];
    KeyPointList want;
    fast.detect(level, want, noArray());
    // Corners near the edge go before any cut. Otherwise they would use up places in the budget
    // and the level would end with too few keypoints.
    KeyPointsFilter::runByImageBorder(want, level.size(), orb.edgeThreshold);
    // The comparison adds 1 for a level with more corners than the first cut keeps: with a budget
    // of 109, more than 218.
    crowded += want.size() > size_t(2 * budget);
    // The first cut ranks by the FAST score, and calcHarrisScore then replaces the responses, so
    // the second cut ranks by the Harris measure. Measuring first could keep corners that the FAST
    // ranking drops. With the FAST score, a single cut is enough.
    if (orb.scoreType == HARRIS_SCORE) {
      KeyPointsFilter::retainBest(want, unsigned(2 * budget), false);
      calcHarrisScore(level, want, 7, 0.04f);
    }
    KeyPointsFilter::retainBest(want, unsigned(budget), false);
    const float s = p.scales[size_t(l)];
    for (const KeyPoint& w : want) {
      // ASSERT macros need a function returning void, so the bound is checked with EXPECT and
      // followed by a return, which keeps kps[next] within the list.
      EXPECT_LT(next, kps.size());
      if (next >= kps.size()) return crowded;
      const KeyPoint& k = kps[next++];
      EXPECT_EQ(k.octave, l);
      // Keypoints of the first level have scale 1 and are compared as they are; on other levels
      // the expected position is the level position times the scale.
      EXPECT_EQ(k.pt.x, l == orb.firstLevel ? w.pt.x : w.pt.x * s);
      EXPECT_EQ(k.pt.y, l == orb.firstLevel ? w.pt.y : w.pt.y * s);
      EXPECT_EQ(k.response, w.response);
    }
  }
  // Leftover entries would be keypoints that the rules above don't select.
  EXPECT_EQ(next, kps.size());
  return crowded;
}

TEST_F(OrbGet, EachLevelKeepsItsBestCornersInRankOrder) {
  ORB fastScored = relocaliser();
  fastScored.scoreType = FAST_SCORE;
  // A budget of 150 makes the levels crowded, so the first cut has something to remove.
  ORB fewer = keyframe();
  fewer.nfeatures = 150;
  for (const ORB& orb : {keyframe(), relocaliser(), fastScored, fewer}) {
    SCOPED_TRACE(testing::Message() << orb.nfeatures << " features, score type " << orb.scoreType);
    KeyPointList kps;
    orb.get(scene320(), noArray(), kps, noArray(), false);
    ASSERT_FALSE(kps.empty());
    // At least one level must exceed twice its budget. Without one, the order of cutting and
    // measuring would leave no trace in the result.
    EXPECT_GT(expectLevelSelection(orb, scene320(), kps), 0);
  }
}

TEST_F(OrbGet, SmallEdgeThresholdsKeepEveryTurnedSampleInsideTheLevel) {
  ORB orb = defaults();
  // With threshold 0, corners close to the edge are kept and their turned samples fall into the
  // border, here 23 wide for patch 31.
  orb.edgeThreshold = 0;
  orb.nlevels = 3;
  orb.nfeatures = 3000;
  orb.fastThreshold = 10;
  const Mat img = qortest::randomMat(90, 110, CV_8UC1, 77);
  KeyPointList kps;
  Mat desc;
  orb.get(img, noArray(), kps, desc, false);
  ASSERT_GT(kps.size(), 300u);
  int nearEdge = 0;
  // Counts level 0 keypoints within 5 pixels of the left or top edge. If there were none, the
  // border would hardly be tested.
  for (const KeyPoint& kp : kps) nearEdge += kp.octave == 0 && (kp.pt.x < 5 || kp.pt.y < 5);
  EXPECT_GT(nearEdge, 5);
  expectKeypointsOfTheirLevels(orb, img, kps, desc);
}

TEST_F(OrbGet, ProvidedKeypointsAreDescribedOnTheLevelOfTheirOctave) {
  const ORB orb = relocaliser();
  const Mat& img = scene320();
  const Pyramid p = pyramidOf(orb, img, 4, int(orb::levelBorder(orb)));
  qor::vector<Point> pattern;
  orb.makePattern(pattern);
  // The last one lies 14 pixels from the right and bottom edges of level 3: its turned samples
  // reach into the level's border.
  KeyPointList kps = {
      KeyPoint(Point2f(150.3f, 100.8f), 26, 33.f, 5.f, 2), KeyPoint(Point2f(60.f, 70.f), 26, 200.f, 1.f, -3),
      KeyPoint(Point2f(10.f, 100.f), 26, 0.f, 1.f, 0),     KeyPoint(Point2f(200.f, 120.f), 26, 90.f, 2.f, 1),
      KeyPoint(Point2f(100.f, 120.f), 26, 45.f, 3.f, 0),   KeyPoint(Point2f(295.f, 215.f), 26, 135.f, 4.f, 3),
  };
  const KeyPointList given = kps;
  Mat desc;
  orb.get(img, noArray(), kps, desc, true);
  // The one within 24 pixels of the edge is dropped; the rest come ordered by level.
  ASSERT_EQ(kps.size(), 5u);
  // Index 2 is missing, as its x of 10 is less than 24. Indices 1 and 4 share level 0 and keep
  // their input order. Index 5 stays because the limit applies in the full image, where it is 25
  // pixels from the edges, not on level 3, where it is 14.
  const int order[] = {1, 4, 3, 0, 5};
  const int level[] = {0, 0, 1, 2, 3};
  for (int i = 0; i < 5; ++i) {
    const KeyPoint& g = given[size_t(order[i])];
    const KeyPoint& k = kps[size_t(i)];
    SCOPED_TRACE(i);
    EXPECT_EQ(k.octave, g.octave);
    EXPECT_EQ(k.size, g.size);
    EXPECT_EQ(k.angle, g.angle);
    EXPECT_EQ(k.response, g.response);
    const float s = p.scales[size_t(level[i])];
    // The expected position goes to the level by multiplying with 1 / s and back by multiplying
    // with s. These roundings may change the last bit, so the test repeats the same operations
    // rather than comparing with the input.
    const float inv = 1.0f / s;
    const float lx = level[i] ? g.pt.x * inv : g.pt.x, ly = level[i] ? g.pt.y * inv : g.pt.y;
    EXPECT_EQ(k.pt.x, level[i] ? lx * s : lx);
    EXPECT_EQ(k.pt.y, level[i] ? ly * s : ly);
    EXPECT_EQ(rowOf(desc, i), turnedDescriptor(smoothed(p.levels[size_t(level[i])]), roundHalfAway(lx),
                                               roundHalfAway(ly), g.angle, pattern, orb.WTA_K));
  }

  // Without a descriptor output the list comes back as it was.
  KeyPointList untouched = given;
  // Here the point near the edge also survives, and the order is unchanged.
  orb.get(img, noArray(), untouched, noArray(), true);
  EXPECT_TRUE(sameLists(untouched, given));
}

// Level 25 of a 40 x 30 image rounds to no pixels: its keypoint lies outside it and gets zeros.
TEST_F(OrbGet, ProvidedKeypointOnALevelWithoutPixelsGetsZeros) {
  ORB orb = relocaliser();
  // The points are 14 to 20 pixels from the edges of the 40 x 30 image, so a small threshold is
  // needed to keep them.
  orb.edgeThreshold = 4;
  const Mat img = qortest::randomMat(30, 40, CV_8UC1, 5);
  KeyPointList kps = {KeyPoint(Point2f(20, 15), 26, 10.f, 1.f, 0),
                      KeyPoint(Point2f(21, 14), 26, 0.f, 1.f, 25)};
  Mat desc;
  orb.get(img, noArray(), kps, desc, true);
  ASSERT_EQ(kps.size(), 2u);
  ASSERT_EQ(desc.size(), Size(32, 2));
  EXPECT_EQ(kps[1].octave, 25);
  EXPECT_NE(rowOf(desc, 0), std::vector<uchar>(32, 0));
  EXPECT_EQ(rowOf(desc, 1), std::vector<uchar>(32, 0));
}

TEST_F(OrbGet, DetectionThenDescriptionOfTheSameKeypointsAgrees) {
  const ORB orb = keyframe();
  KeyPointList kps;
  Mat desc;
  orb.get(scene320(), noArray(), kps, desc, false);
  KeyPointList again = kps;
  Mat desc2;
  orb.get(scene320(), noArray(), again, desc2, true);
  // Describing the found keypoints must not drop any, or the rows of the two matrices would no
  // longer match by index.
  ASSERT_EQ(again.size(), kps.size());
  // Level 0 is not scaled; above it pt * s / s may round to a neighbouring pixel.
  int same = 0;
  for (size_t i = 0; i < kps.size(); ++i) {
    const bool equal = rowOf(desc, int(i)) == rowOf(desc2, int(i));
    if (kps[i].octave == 0) {
      EXPECT_TRUE(equal) << i;
    }
    same += equal;
  }
  // Integer arithmetic rounds the limit down: 400 keypoints need 380 equal rows, and 390 need 370.
  EXPECT_GE(same, int(kps.size()) * 95 / 100);
}

TEST_F(OrbGet, AViewTakesLevel0BorderFromTheImageAroundIt) {
  ORB orb = relocaliser();
  orb.edgeThreshold = 4;
  const Mat& big = scene320();
  const Mat view(big, Rect(60, 50, 160, 120));
  Mat alone;
  view.copyTo(alone);
  // The points are 6 and 10 pixels from the edges of the 160 x 120 view, less than half of patch
  // 26, so their patches extend past it.
  KeyPointList a = {KeyPoint(Point2f(6, 6), 26, 20.f), KeyPoint(Point2f(150, 110), 26, 200.f)}, b = a;
  Mat da, db;
  orb.get(view, noArray(), a, da, true);
  orb.get(alone, noArray(), b, db, true);
  qor::vector<Point> pattern;
  orb.makePattern(pattern);
  const Mat around(big, Rect(60, 50, 160, 120));
  for (int i = 0; i < 2; ++i) {
    // Samples beyond the view's edge: the image's own pixels there, reflected pixels for a copy.
    const int x = roundHalfAway(a[size_t(i)].pt.x), y = roundHalfAway(a[size_t(i)].pt.y);
    // smoothed widens the view to all of the scene, so both the blur and the samples see the real
    // neighbouring pixels.
    EXPECT_EQ(rowOf(da, i), turnedDescriptor(smoothed(around), x, y, a[size_t(i)].angle, pattern, 2));
    // The copy has the same pixels inside but nothing around it. Equal rows would mean that the
    // surroundings had been ignored.
    EXPECT_NE(rowOf(da, i), rowOf(db, i));
  }
}

TEST_F(OrbGet, MaskValuesBelow255AllowOnlyTheFirstLevel) {
  ORB orb = relocaliser();
  // A large budget leaves keypoints on all six levels even after masking, which the counts below
  // rely on.
  orb.nfeatures = 2000;
  const Mat& img = scene320();
  auto octaves = [&](int value) {
    Mat mask(img.rows, img.cols, CV_8UC1);
    mask = Scalar::all(0);
    Mat(mask, Rect(40, 30, 240, 180)) = Scalar::all(value);
    KeyPointList kps;
    orb.get(img, mask, kps, noArray(), false);
    std::vector<int> count(6, 0);
    for (const KeyPoint& kp : kps) {
      ++count[size_t(kp.octave)];
      if (kp.octave == 0) {
        // Level 0 positions are unscaled, so they can be compared directly with the mask's
        // rectangle: columns 40 to 279 and rows 30 to 209.
        EXPECT_TRUE(kp.pt.x >= 40 && kp.pt.x < 280 && kp.pt.y >= 30 && kp.pt.y < 210);
      }
    }
    return count;
  };
  const std::vector<int> full = octaves(255), partial = octaves(254);
  EXPECT_GT(full[0], 30);
  // On level 0 a value of 254 admits as much as 255. Above it, where the mask has to be brought to
  // the level's size, 254 admits nothing.
  EXPECT_EQ(partial[0], full[0]);
  for (int l = 1; l < 6; ++l) {
    EXPECT_GT(full[size_t(l)], 3) << l;
    EXPECT_EQ(partial[size_t(l)], 0) << l;
  }
}

TEST_F(OrbGet, NegativeFirstLevelShrinksLevel0) {
  ORB orb = relocaliser();
  // Scales are counted from the first level, so level 0 gets 1.2^(0 + 1) = 1.2, and 320 x 240
  // becomes 267 x 200.
  orb.firstLevel = -1;
  orb.nlevels = 3;
  KeyPointList kps;
  Mat desc;
  orb.get(scene320(), noArray(), kps, desc, false);
  ASSERT_FALSE(kps.empty());
  const Pyramid p = pyramidOf(orb, scene320(), 3, int(orb::levelBorder(orb)));
  EXPECT_EQ(p.levels[0].size(), Size(267, 200));
  expectKeypointsOfTheirLevels(orb, scene320(), kps, desc);
}

TEST_F(OrbGet, NothingToFindGivesAnEmptyListAndReleasedDescriptors) {
  Mat flat(120, 160, CV_8UC1);
  flat = Scalar::all(90);
  ORB noLevels = relocaliser();
  noLevels.nlevels = 0;
  ORB badTuples = relocaliser();
  badTuples.WTA_K = 9;
  const struct {
    const char* what;
    ORB orb;
    Mat image;
    bool provided;
  } cases[] = {
      {"empty image", relocaliser(), Mat(), false},
      {"empty image, keypoints given", relocaliser(), Mat(0, 5, CV_8UC1), true},
      {"no levels", noLevels, scene320(), false},
      {"flat image", relocaliser(), flat, false},
      // An unknown tuple size fails only when there is something to describe.
      {"flat image, unknown tuple size", badTuples, flat, false},
  };
  for (const auto& c : cases) {
    // Keypoints and descriptors start with three stale entries, and both must be emptied, even
    // where the list was given as input.
    KeyPointList kps(3, KeyPoint(Point2f(50, 50), 26));
    Mat desc(3, 32, CV_8UC1);
    c.orb.get(c.image, noArray(), kps, desc, c.provided);
    EXPECT_TRUE(kps.empty()) << c.what;
    EXPECT_TRUE(desc.empty()) << c.what;
  }
}

TEST_F(OrbGet, Refusals) {
  const Mat& img = scene320();
  Mat smallMask(100, 100, CV_8UC1), wideMask(img.rows, img.cols, CV_16UC1), deep(240, 320, CV_16UC1),
      two(240, 320, CV_8UC2);
  smallMask = Scalar::all(255);
  wideMask = Scalar::all(255);
  deep = Scalar::all(1000);
  two = Scalar::all(10);
  // Takes a lambda without captures as a plain function pointer and applies it to a new record, so
  // each case differs from relocaliser() in just the edited fields.
  auto with = [](void (*edit)(ORB&)) {
    ORB o = relocaliser();
    edit(o);
    return o;
  };
  // Patch size is refused even for an empty image, which otherwise returns quietly. Patch 258 has
  // half 129, just above the limit of 128. A keypoint on octave INT_MAX would need INT_MAX + 1
  // levels, which an int can't hold.
  const struct {
    const char* what;
    ORB orb;
    Mat image, mask;
    bool provided;
    KeyPointList given;
    int code;
    const char* message;
  } cases[] = {
      {"patch below 2",
       with([](ORB& o) { o.patchSize = 1; }),
       img,
       Mat(),
       false,
       {},
       ERR_BAD_ARGUMENT,
       "patch_size >= 2"},
      {"patch below 2, empty image",
       with([](ORB& o) { o.patchSize = -4; }),
       Mat(),
       Mat(),
       false,
       {},
       ERR_BAD_ARGUMENT,
       "patch_size >= 2"},
      {"mask of another size", relocaliser(), img, smallMask, false, {}, ERR_BAD_ARGUMENT, nullptr},
      {"mask of another type", relocaliser(), img, wideMask, false, {}, ERR_BAD_ARGUMENT, nullptr},
      {"16-bit image", relocaliser(), deep, Mat(), false, {}, ERR_BAD_ARGUMENT, "image.type() == CV_8U"},
      {"16-bit image, keypoints given",
       relocaliser(),
       deep,
       Mat(),
       true,
       {KeyPoint(Point2f(100, 100), 26)},
       ERR_BAD_ARGUMENT,
       "image.type() == CV_8U"},
      {"two channels", relocaliser(), two, Mat(), false, {}, ERR_CHECK_FAILED, nullptr},
      {"half patch above 128",
       with([](ORB& o) { o.patchSize = 258; }),
       img,
       Mat(),
       false,
       {},
       ERR_BAD_ARGUMENT,
       nullptr},
      {"scale factor 0",
       with([](ORB& o) { o.scaleFactor = 0; }),
       img,
       Mat(),
       false,
       {},
       ERR_BAD_ARGUMENT,
       nullptr},
      {"negative scale factor",
       with([](ORB& o) { o.scaleFactor = -1.2f; }),
       img,
       Mat(),
       false,
       {},
       ERR_BAD_ARGUMENT,
       nullptr},
      {"NaN scale factor",
       with([](ORB& o) { o.scaleFactor = std::numeric_limits<float>::quiet_NaN(); }),
       img,
       Mat(),
       false,
       {},
       ERR_BAD_ARGUMENT,
       nullptr},
      {"first level far above",
       with([](ORB& o) { o.firstLevel = INT_MAX; }),
       img,
       Mat(),
       false,
       {},
       ERR_BAD_ARGUMENT,
       nullptr},
      {"scale factor 1 on a million levels",
       with([](ORB& o) { o.scaleFactor = 1, o.nlevels = 1000000; }),
       img,
       Mat(),
       false,
       {},
       ERR_BAD_ARGUMENT,
       nullptr},
      {"octave past int",
       relocaliser(),
       img,
       Mat(),
       true,
       {KeyPoint(Point2f(100, 100), 26, 0, 0, INT_MAX)},
       ERR_BAD_ARGUMENT,
       nullptr},
      {"unknown tuple size",
       with([](ORB& o) { o.WTA_K = 5; }),
       img,
       Mat(),
       false,
       {},
       ERR_BAD_SIZE,
       "Wrong WTA_K. It can be only 2, 3 or 4."},
      {"one point a tuple",
       with([](ORB& o) { o.WTA_K = 1; }),
       img,
       Mat(),
       false,
       {},
       ERR_BAD_SIZE,
       "Wrong WTA_K. It can be only 2, 3 or 4."},
  };
  for (const auto& c : cases) {
    // Cases without keypoints of their own get two dummies, so that a list cleared too early can
    // be noticed.
    KeyPointList kps = c.given.empty() ? KeyPointList(2, KeyPoint(Point2f(7, 7), 3)) : c.given;
    const KeyPointList before = kps;
    Mat desc(2, 32, CV_8UC1);
    desc = Scalar::all(4);
    const qortest::Outcome o = outcomeOf([&] { c.orb.get(c.image, c.mask, kps, desc, c.provided); });
    EXPECT_EQ(o.code, c.code) << c.what;
    EXPECT_EQ(o.pending, c.code) << c.what;
    if (c.message) {
      EXPECT_EQ(o.message, c.message) << c.what;
    }
    // A bad argument must leave both outputs as they were. The other codes are excluded, since the
    // test makes no such promise for them.
    if (c.code == ERR_BAD_ARGUMENT) {
      EXPECT_TRUE(sameLists(kps, before)) << c.what;
      EXPECT_EQ(desc.rows, 2) << c.what;
    }
  }
}

TEST_F(OrbGet, SameResultsWithAnyCpuCountAndOnTwoThreadsAtOnce) {
  const ORB orb = keyframe();
  Mat colour(240, 320, CV_8UC3);
  // XOR with 0, 8 and 16 makes the channels differ: a grey value of 100 becomes 100, 108 and 116.
  // The conversion from colour is thus part of what has to be repeatable.
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x)
      for (int c = 0; c < 3; ++c) colour.ptr(y)[3 * x + c] = uchar(scene320().at<uchar>(y, x) ^ (c * 8));
  Mat mask(240, 320, CV_8UC1);
  mask = Scalar::all(255);
  Mat(mask, Rect(0, 0, 100, 80)) = Scalar::all(0);

  auto run = [&](KeyPointList& kps, Mat& desc) { orb.get(colour, mask, kps, desc, false); };
  KeyPointList one, eight;
  Mat d1, d8;
  {
    // Each pin lasts until the end of its block, so the two counts don't overlap and neither
    // reaches the thread test below.
    qortest::ScopedCpuCount pin(1);
    run(one, d1);
  }
  {
    qortest::ScopedCpuCount pin(8);
    run(eight, d8);
  }
  ASSERT_GT(one.size(), 100u);
  EXPECT_TRUE(sameLists(one, eight));
  EXPECT_TRUE(matEqual(d1, d8));

  KeyPointList t1, t2;
  Mat e1, e2;
  // Both threads share the record, the image and the mask for reading, while each has its own
  // outputs. These are compared after both joins, when nothing writes to them any more.
  std::thread a([&] { run(t1, e1); }), b([&] { run(t2, e2); });
  a.join();
  b.join();
  EXPECT_TRUE(sameLists(t1, one));
  EXPECT_TRUE(sameLists(t2, one));
  EXPECT_TRUE(matEqual(e1, d1));
  EXPECT_TRUE(matEqual(e2, d1));
}

}  // namespace
