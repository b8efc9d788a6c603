// The relocaliser: its rules (lost parity, search margins, the FAST threshold, keypoint and match
// needs, the match selection), re-finding a moved target, the keyframe it needs, and failed
// allocations that leave the keyframe's lock free and nothing allocated.
#include "orb_matcher.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "map_access.hpp"
#include "motion_scene.hpp"
#include "parameters.hpp"
#include "quv/base/error.hpp"
#include "quv/test/cpu_count.hpp"
#include "quv/test/log_capture.hpp"

namespace {

using kst::OrbMatcher;

TEST(OrbMatcherRules, LostFramesAreSearchedEverySecondOne) {
  kst::loadParameters("parameters.ini");
  const struct {
    int lost;
    bool skipped;
  } cases[] = {{-1, false}, {0, false}, {1, true}, {2, false}, {3, true}, {4, false}, {5, true}, {101, true}};
  for (const auto& c : cases) EXPECT_EQ(OrbMatcher::skipped(c.lost), c.skipped) << c.lost;
}

TEST(OrbMatcherRules, SearchMarginGrowsWithTheLostFrames) {
  kst::loadParameters("parameters.ini");
  const struct {
    int w, h, lost, margin;
  } cases[] = {
      {100, 80, 0, 45}, {100, 80, -1, 45}, {100, 80, 2, 142},  // 45 + 2 x 48.6
      {20, 20, 0, 14},                                         // 10 raised to 13.5
      {400, 300, 0, 68},                                       // 175 lowered to 67.5
      {101, 80, 0, 45},                                        // the half-sum is an integer division
  };
  for (const auto& c : cases)
    EXPECT_EQ(OrbMatcher::searchMargin(qor::Rect(30, 40, c.w, c.h), c.lost), c.margin) << c.w << "x" << c.h << " " << c.lost;
}

TEST(OrbMatcherRules, FastThresholdOnlyRises) {
  const struct {
    int current, features, next;
  } cases[] = {{18, 450, 25}, {25, 100, 25}, {18, 201, 20}, {18, 200, 18}, {20, 400, 20}, {20, 401, 25}, {25, 300, 20}};
  for (const auto& c : cases) EXPECT_EQ(OrbMatcher::fastThreshold(c.current, c.features), c.next) << c.current << " " << c.features;
}

TEST(OrbMatcherRules, KeypointAndMatchNeeds) {
  EXPECT_EQ(OrbMatcher::minKeypoints(-1), 4);
  EXPECT_EQ(OrbMatcher::minKeypoints(0), 6);
  EXPECT_EQ(OrbMatcher::minKeypoints(2), 6);
  const struct {
    int features, lost, need;
  } cases[] = {{100, 2, 12}, {100, 0, 5}, {100, -1, 5}, {500, 2, 20}, {500, 0, 5},
               {30, 2, 8},   {30, 0, 5},  {10, 2, 3},   {10, -1, 3}};
  for (const auto& c : cases) EXPECT_EQ(OrbMatcher::neededMatches(c.features, c.lost), c.need) << c.features << " " << c.lost;
}

qor::vector<qor::DMatch> matchesAt(const std::vector<float>& d) {
  qor::vector<qor::DMatch> m;
  for (size_t i = 0; i < d.size(); ++i) m.push_back(qor::DMatch(int(i), int(i), 0, d[i]));
  return m;
}

TEST(OrbMatcherRules, MatchSelectionKeepsTheNearestFiftyBelowTheLimit) {
  kst::loadParameters("parameters.ini");
  qor::vector<float> scratch;
  qor::vector<uint8_t> keep;
  // 70 distances 0..69 in a shuffled order: 68 lie below the tracked limit, more than 50, so the
  // limit becomes the 51st smallest (50) and the 50 below it stay, in match order.
  std::vector<float> d;
  for (int i = 0; i < 70; ++i) d.push_back(float((i * 37) % 70));
  EXPECT_EQ(OrbMatcher::selectMatches(matchesAt(d), 0, scratch, keep), 50);
  for (size_t i = 0; i < d.size(); ++i) EXPECT_EQ(keep[i], d[i] < 50.f) << i;
  // The 50th and 51st smallest equal: the tie at the new limit is dropped too.
  d[size_t(std::find(d.begin(), d.end(), 49.f) - d.begin())] = 50.f;
  EXPECT_EQ(OrbMatcher::selectMatches(matchesAt(d), 0, scratch, keep), 49);
  // A distance of exactly 64 is dropped while lost and kept otherwise.
  const std::vector<float> near = {64.f, 63.f, 67.f, 68.f};
  EXPECT_EQ(OrbMatcher::selectMatches(matchesAt(near), 1, scratch, keep), 1);
  EXPECT_EQ(std::vector<uint8_t>(keep.begin(), keep.end()), std::vector<uint8_t>({0, 1, 0, 0}));
  EXPECT_EQ(OrbMatcher::selectMatches(matchesAt(near), 0, scratch, keep), 3);
  EXPECT_EQ(OrbMatcher::selectMatches(matchesAt({}), 0, scratch, keep), 0);
}

// A target of 120 px in the middle of the work image, and its map.
struct RelocaliserTest : testing::Test {
  static kstest::SceneSpec spec() {
    kstest::SceneSpec s;
    s.quad = qor::Quad(180, 75, 120, 120);
    return s;
  }
  static const qor::Mat& image() {
    static const qor::Mat m = kstest::renderScene(spec());
    return m;
  }
  void SetUp() override {
    kst::loadParameters("parameters.ini");
    qor::getAndResetErrorCode();
    ASSERT_TRUE(kstest::startMap(map, image(), quad));
    me.bind(map, work, lowContrast);
    orb.configure(map, me);
  }
  void TearDown() override { EXPECT_EQ(qor::getAndResetErrorCode(), 0); }
  bool track(const qor::Mat& frame, qor::Quad& q, int lost) {
    work = frame;
    return orb.track(frame, q, lost);
  }

  const qor::Quad quad = spec().quad;
  kst::QuadMap map;
  kst::MotionEstimator me;
  OrbMatcher orb;
  qor::Mat work;
  bool lowContrast = false;
};

TEST_F(RelocaliserTest, ConfigureSetsTheTrackingDetector) {
  const qor::ORB& d = orb.detector();
  EXPECT_EQ(d.nfeatures, 180);
  EXPECT_EQ(d.nlevels, 6);
  EXPECT_EQ(d.edgeThreshold, 24);
  EXPECT_EQ(d.firstLevel, 0);
  EXPECT_EQ(d.WTA_K, 2);
  EXPECT_EQ(d.fastThreshold, 18);
  EXPECT_EQ(d.scaleFactor, 1.2f);
  EXPECT_EQ(d.scoreType, qor::HARRIS_SCORE);
  EXPECT_EQ(d.patchSize, 26);
  const OrbMatcher fresh;
  EXPECT_EQ(fresh.detector().nfeatures, 500);
  EXPECT_EQ(fresh.detector().patchSize, 31);
}

TEST_F(RelocaliserTest, RefindsATurnedScaledAndShiftedView) {
  const qortest::ScopedCpuCount cpus(1);
  kstest::Similarity s;
  s.angle = 20, s.scale = 1.3, s.tx = 8, s.ty = -5, s.cx = 240, s.cy = 135;
  const qor::Mat moved = kstest::renderMoved(spec(), s, 7);
  const qor::Quad truth = s.apply(quad);
  struct Case {
    int lost;
    qor::Quad from;
  };
  // A tracked target in ORB mode from where it was, one lost for two frames, and one lost for six
  // frames last seen in a corner of the image: its region has grown to the whole image.
  for (const Case& c : {Case{0, quad}, Case{2, quad}, Case{6, qor::Quad(20, 20, 60, 60)}}) {
    SCOPED_TRACE(c.lost);
    qor::Quad q = c.from;
    ASSERT_TRUE(track(moved, q, c.lost));
    EXPECT_LT(kstest::maxCornerError(q, truth), 3.0);
    // The keyframe has more than 400 features: the threshold rose for good.
    EXPECT_EQ(orb.detector().fastThreshold, 25);
    // Cross-checked: at most one match per keypoint.
    EXPECT_LE(orb.matches().size(), orb.keypoints().size());
  }
  EXPECT_GT(map.currentKeyFrame()->keypoints.size(), 400u);
}

TEST_F(RelocaliserTest, SkippedFramesAndOtherScenesFail) {
  qor::Quad q = quad;
  // The keyframe's own view is found on lost frame 2, never looked at on lost frame 3.
  ASSERT_TRUE(track(image(), q, 2));
  EXPECT_LT(kstest::maxCornerError(q, quad), 1.0);
  q = quad;
  EXPECT_FALSE(track(image(), q, 3));
  kstest::SceneSpec flat;
  flat.target = flat.background = kstest::Fill::Plain;
  kstest::SceneSpec other = spec();
  other.targetSeed = 99;
  other.backgroundSeed = 98;
  for (const kstest::SceneSpec& v : {flat, other}) {
    q = quad;
    EXPECT_FALSE(track(kstest::renderScene(v), q, 0));
  }
}

TEST_F(RelocaliserTest, NoKeyframeFindsNothing) {
  kst::QuadMap empty;
  OrbMatcher lone;
  lone.configure(empty, me);
  qor::Quad q = quad;
  EXPECT_FALSE(lone.track(image(), q, 0));
}

TEST_F(RelocaliserTest, DeathOnKeypointsThatDoNotMatchTheDescriptorRows) {
  const kst::KeyFramePtr broken = kst::KeyFramePtr::make(*map.currentKeyFrame());
  broken->keypoints.pop_back();
  kst::QuadMapAccess::setCurrent(map, broken);
  qor::Quad q = quad;
  EXPECT_DEATH(track(image(), q, 0), "kf->descriptors.rows == features");
}

TEST_F(RelocaliserTest, FailedAllocationsLeaveTheKeyframeFreeAndNothingBehind) {
  const qortest::ScopedCpuCount cpus(1);
  const qortest::LogCapture log;
  const kst::KeyFramePtr kf = map.currentKeyFrame();
  // A first search leaves the map's scoring buffers made.
  qor::Quad first = quad;
  ASSERT_TRUE(track(image(), first, 0));
  kstest::failEachAllocation(map, kf, [&](auto arm) {
    kst::MotionEstimator motion;
    motion.bind(map, work, lowContrast);
    OrbMatcher local;
    local.configure(map, motion);
    arm();
    qor::Quad q = quad;
    work = image();
    return local.track(image(), q, 0);
  });
}

// A relocalisation of a lost target: the quadrilateral, the matches and the winner's scores.
uint64_t relocaliseDigest(int cpus) {
  const qortest::ScopedCpuCount pin(cpus);
  kstest::MotionRig rig;
  EXPECT_TRUE(rig.started);
  qor::Quad q = rig.spec.quad;
  EXPECT_TRUE(rig.relocalise(q, 2));
  kstest::Digest d;
  d.add(q);
  for (const qor::DMatch& m : rig.orb.matches()) d.add(m);
  for (const qor::KeyPoint& k : rig.orb.keypoints()) d.add(k);
  d.add(rig.motion.record());
  d.add(rig.motion.inlierRatio());
  return d.h;
}

TEST(RelocaliserDeterminism, TheSameBytesWhateverTheCpuCountAndTheBuild) {
  const uint64_t one = relocaliseDigest(1);
  EXPECT_EQ(relocaliseDigest(8), one);
  EXPECT_EQ(relocaliseDigest(3), one);
  EXPECT_EQ(one, 11455891625819938705ull) << one;
  EXPECT_EQ(qor::getAndResetErrorCode(), 0);
}

}  // namespace
