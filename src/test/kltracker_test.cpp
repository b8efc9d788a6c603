// The flow tracker: following a known similarity, the crop, the point filter, when and from where
// the relocaliser takes over, a keyframe without usable features, and failed allocations.
#include "kltracker.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "corner_filter.hpp"
#include "map_access.hpp"
#include "motion_estimator.hpp"
#include "motion_scene.hpp"
#include "parameters.hpp"
#include "quv/base/error.hpp"
#include "quv/test/cpu_count.hpp"
#include "quv/test/log_capture.hpp"
#include "utils_cvt.hpp"

namespace kst {

// Reaches the tracker's private point lists, so the filter can be tested on chosen errors without
// computing any flow.
struct KLTrackerAccess {
  // Points from (0, 0) that come back errors[i] away; statuses as given.
  static void setFlow(KLTracker& k, const std::vector<float>& errors, const std::vector<int>& status,
                      const std::vector<int>& backStatus) {
    // Every point starts at (0, 0) and comes back at (e, 0), so its round-trip distance is exactly
    // e. The lists must have equal lengths, since entry i of each describes the same point.
    k.refPts_.assign(errors.size(), qor::Point2f(0, 0));
    k.nextPts_.assign(errors.size(), qor::Point2f(1, 1));
    k.backPts_.clear();
    for (float e : errors) k.backPts_.push_back(qor::Point2f(e, 0));
    k.status_.assign(status.begin(), status.end());
    k.backStatus_.assign(backStatus.begin(), backStatus.end());
  }
  static std::vector<int> status(const KLTracker& k) { return std::vector<int>(k.status_.begin(), k.status_.end()); }
  static std::vector<float> errors(const KLTracker& k) { return std::vector<float>(k.errors_.begin(), k.errors_.end()); }
};

}  // namespace kst

namespace {

using kst::KLTracker;
using kst::KLTrackerAccess;

// The 40 x 40 box and the empty one both get the lower limit, 41, and 200 x 150 gets the upper
// one, 81. Only 100 x 60, with 56, falls between them.
TEST(KLTrackerRules, CropMarginWithinItsLimits) {
  kst::loadParameters("parameters.ini");
  const struct {
    int w, h, margin;
  } cases[] = {{40, 40, 41}, {200, 150, 81}, {100, 60, 56}, {0, 0, 41}};
  for (const auto& c : cases) EXPECT_EQ(KLTracker::cropMargin(qor::Rect(5, 5, c.w, c.h)), c.margin) << c.w << "x" << c.h;
}

// The cases sit on both sides of each bound: 9 kept points pass and 10 do not, state -9 passes and
// -10 does not. The motion limit is a float, about 0.1000000015 as a double, so 0.1 passes and
// 0.10000001 fails.
TEST(KLTrackerRules, FallbackOnlyEarlyWithFewPointsAndStillCorners) {
  const struct {
    int kept, state;
    double motion;
    bool allowed;
  } cases[] = {
      {4, -9, 0.05, true},   {4, -10, 0.05, false}, {10, -9, 0.05, false}, {9, -1, 0.0, true},
      {9, -9, 0.0, true},    {4, -9, 0.1, true},  // 0.1 lies below 0.1f widened
      {4, -9, 0.10000001, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(KLTracker::fallbackAllowed(c.kept, c.state, c.motion), c.allowed) << c.kept << " " << c.state << " " << c.motion;
}

// In the first case the sorted errors are 0.1, 0.3, 0.5, 0.8, 1.2, 1.5, 1.7, with median 0.8. The
// point at exactly 1.5 is dropped, so an error must lie below the threshold, and 5 points stay.
// Four kept points are enough to succeed, as in the second case, while the even count keeps 3 and
// fails.
TEST(KLTrackerRules, PointFilter) {
  kst::loadParameters("parameters.ini");
  const std::vector<int> all7(7, 1);
  const struct {
    const char* name;
    std::vector<float> errors;
    std::vector<int> status, backStatus;
    bool ok;
    float median;
    int kept;
    std::vector<int> result;
  } cases[] = {
      {"median 0.8: threshold 1.5", {1.5f, 0.1f, 0.8f, 1.7f, 0.3f, 1.2f, 0.5f}, all7, all7, true, 0.8f, 5,
       {0, 1, 1, 0, 1, 1, 1}},
      {"median 25: threshold 20", {60, 1, 25, 5, 10, 15, 26, 40, 50}, std::vector<int>(9, 1), std::vector<int>(9, 1),
       true, 25, 4, {0, 1, 0, 1, 1, 1, 0, 0, 0}},
      {"median 31: fails with the points tracked both ways", {1, 5, 31, 32, 33, 0}, {1, 1, 1, 1, 1, 0},
       {1, 1, 1, 1, 1, 1}, false, 31, 5, {1, 1, 1, 1, 1, 0}},
      {"upper median of an even count", {1, 2, 3, 4, 5, 6}, std::vector<int>(6, 1), std::vector<int>(6, 1), false, 4, 3,
       {1, 1, 1, 0, 0, 0}},
      {"statuses ANDed", {0.5f, 0.5f, 0.5f, 0.5f, 0.1f, 0.1f}, {1, 1, 1, 1, 1, 0}, {1, 1, 1, 1, 0, 1}, true, 0.5f, 4,
       {1, 1, 1, 1, 0, 0}},
      {"three points are too few", {0.5f, 0.5f, 0.5f, 0.5f}, {1, 1, 1, 0}, {1, 1, 1, 1}, false, -1, 3, {1, 1, 1, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KLTracker k;
    KLTrackerAccess::setFlow(k, c.errors, c.status, c.backStatus);
    EXPECT_EQ(k.filterPoints(), c.ok);
    EXPECT_EQ(k.numKept(), c.kept);
    EXPECT_EQ(KLTrackerAccess::status(k), c.result);
    // A negative median marks the case that fails for want of points, where neither the median nor
    // the errors are compared.
    if (c.median < 0) continue;
    EXPECT_EQ(k.medianError(), c.median);
    const std::vector<float> e = KLTrackerAccess::errors(k);
    // A point lost in either direction carries the fixed error 100, whatever distance was set for
    // it. Points dropped only by the threshold keep their measured error.
    for (size_t i = 0; i < e.size(); ++i) EXPECT_EQ(e[i], c.status[i] && c.backStatus[i] ? c.errors[i] : 100.f) << i;
  }
}

// The default scene and the same view after a camera motion; the map started on the first view.
struct FlowTest : testing::Test {
  // Rendered once and shared by all tests of the fixture, so it must not be written to.
  static const qor::Mat& first() {
    static const qor::Mat m = kstest::renderScene(kstest::SceneSpec());
    return m;
  }
  // The error code is cleared first, so that TearDown sees only what this test raised. The map has
  // to be started before the tracker runs, as the keyframe comes from it.
  void SetUp() override {
    kst::loadParameters("parameters.ini");
    qor::getAndResetErrorCode();
    ASSERT_TRUE(kstest::startMap(map, first(), quad));
    kalman.init(quad);
    me.bind(map, work, lowContrast);
    klt.bind(KLTracker::Binding{&map, &me, &kalman, &state, &FlowTest::fallback, this});
  }
  void TearDown() override { EXPECT_EQ(qor::getAndResetErrorCode(), 0); }

  // Records the quadrilateral it is given and answers with answer.
  static bool fallback(void* user, qor::Quad& q) {
    // The user pointer is the last member of the binding, where the fixture passes itself.
    FlowTest& t = *static_cast<FlowTest*>(user);
    // Recorded before q is overwritten, because q is both the input and the result.
    t.fallbackQuads.push_back(q);
    q = t.answer;
    return true;
  }
  bool apply(const qor::Mat& prev, const qor::Mat& cur, qor::Quad& q) {
    // The estimator was bound to work in SetUp, so the current image has to be put there before
    // the tracker runs.
    work = cur;
    return klt.apply(prev, cur, q);
  }

  const qor::Quad quad = kstest::SceneSpec().quad;
  kst::QuadMap map;
  kst::MotionEstimator me;
  kst::QuadKalman kalman;
  KLTracker klt;
  qor::Mat work;
  bool lowContrast = false;
  // The tracker holds a pointer to this, so a test can change it without binding again. At -1 the
  // state alone does not rule out the fallback.
  int state = -1;
  std::vector<qor::Quad> fallbackQuads;
  qor::Quad answer = qor::Quad(1, 2, 100, 100);
};

// Compares bytes, so even a difference in the last bit of one coordinate counts.
bool sameQuad(const qor::Quad& a, const qor::Quad& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST_F(FlowTest, FollowsAKnownSimilarity) {
  kstest::Similarity s;
  s.angle = 2, s.scale = 1.02, s.tx = 4, s.ty = -3, s.cx = 240, s.cy = 135;
  const qor::Mat moved = kstest::renderMoved(kstest::SceneSpec(), s, 2);
  qor::Quad results[2];
  for (int cpus : {1, 8}) {
    // Lives for one pass of the loop. The results of the passes, at index 0 for 1 CPU and 1 for 8,
    // must then agree bit for bit.
    const qortest::ScopedCpuCount pin(cpus);
    qor::Quad q = quad;
    ASSERT_TRUE(apply(first(), moved, q));
    EXPECT_LT(kstest::maxCornerError(q, s.apply(quad)), 0.5);
    results[cpus == 8] = q;
  }
  EXPECT_TRUE(sameQuad(results[0], results[1]));
  EXPECT_TRUE(fallbackQuads.empty());
  EXPECT_LT(klt.medianError(), 1.f);
  EXPECT_GT(klt.numKept(), 20);
  // The crop: the box grown by the margin, left, top and right on multiples of 8, shrunk to a
  // mean side of 192.
  const qor::Rect box = kst::quadBox(quad);
  EXPECT_EQ(klt.roi(), kst::expandROI(box, 480, 270, KLTracker::cropMargin(box)));
  EXPECT_EQ(klt.roi().x % 8, 0);
  EXPECT_EQ((klt.roi().x + klt.roi().width) % 8, 0);
  EXPECT_LE(klt.scale(), 1.f);
}

TEST_F(FlowTest, LostPointsFallBackFromTheQuadrilateralReceived) {
  // A flat current image: no point is followed, so numKept is 0.
  kstest::SceneSpec flatSpec;
  flatSpec.target = flatSpec.background = kstest::Fill::Plain;
  const qor::Mat flat = kstest::renderScene(flatSpec);
  // Not a rectangle, unlike the map's quadrilateral, so the check below can tell that the fallback
  // receives the caller's corners and not the keyframe's.
  const qor::Quad from = kstest::quadOf(161, 56, 319, 55, 321, 214, 160, 216);
  struct Case {
    const char* name;
    int state;
    bool moving, bound, ok;
  };
  for (const Case& c : {Case{"young and still", -1, false, true, true}, Case{"nine frames", -9, false, true, true},
                        Case{"ten frames", -10, false, true, false}, Case{"moving", -1, true, true, false},
                        Case{"no fallback", -1, false, false, false}}) {
    SCOPED_TRACE(c.name);
    state = c.state;
    // Drops the motion left by the case before. Otherwise "no fallback" would be refused for the
    // motion of "moving" and would not test the null pointer.
    kalman.init(quad);
    if (c.moving) {
      // Each step moves the quadrilateral another 50 pixels to the right, 500 by the tenth, so
      // that the filter builds up a clear motion.
      for (int i = 1; i <= 10; ++i) {
        kalman.predict();
        kalman.correct(kstest::Similarity{0, 1, 50.0 * i, 0}.apply(quad));
      }
      // Over the crop's mean side, at most 300 px.
      ASSERT_GT(kalman.motion(300), 0.1);
    }
    klt.bind(KLTracker::Binding{&map, &me, &kalman, &state, c.bound ? &FlowTest::fallback : nullptr, this});
    fallbackQuads.clear();
    qor::Quad q = from;
    EXPECT_EQ(apply(first(), flat, q), c.ok);
    EXPECT_EQ(klt.numKept(), 0);
    ASSERT_EQ(fallbackQuads.size(), c.ok ? 1u : 0u);
    if (!c.ok) continue;
    EXPECT_TRUE(sameQuad(fallbackQuads[0], from));
    EXPECT_TRUE(sameQuad(q, answer));
  }
}

// The state is young and the corners are still, conditions under which lost points do fall back.
// Here there is nothing to follow in the first place, and the tracker must fail without asking the
// fallback.
TEST_F(FlowTest, NoFeaturesOrNoKeyframeFailsWithoutFallback) {
  // A keyframe whose features all lie far outside any crop.
  const kst::KeyFramePtr bare = kst::KeyFramePtr::make(*map.currentKeyFrame());
  for (kst::FeatureLevels* levels : {&bare->inners, &bare->outers}) {
    // The copy gets new lists in place of edited ones, as it may share its levels with the map's
    // keyframe. The levels are not empty, so the points are dropped by their position and not for
    // lack of any.
    levels->clear();
    levels->push_back(kst::FeatureLevelPtr::make());
    levels->back()->points.assign(50, qor::Point2f(-1e4f, -1e4f));
  }
  kst::QuadMapAccess::setCurrent(map, bare);
  qor::Quad q = quad;
  EXPECT_FALSE(apply(first(), first(), q));
  EXPECT_TRUE(fallbackQuads.empty());

  // This map was never started and so has no keyframe. The tracker keeps the map's address, hence
  // the new binding.
  kst::QuadMap empty;
  klt.bind(KLTracker::Binding{&empty, &me, &kalman, &state, &FlowTest::fallback, this});
  q = quad;
  EXPECT_FALSE(apply(first(), first(), q));
  EXPECT_TRUE(fallbackQuads.empty());
}

TEST_F(FlowTest, FailedAllocationsLeaveTheKeyframeFreeAndNothingBehind) {
  const qortest::ScopedCpuCount cpus(1);
  const qortest::LogCapture log;
  const kst::KeyFramePtr kf = map.currentKeyFrame();
  qor::Quad first = quad;
  // Shows that the frame succeeds when no allocation fails. It also leaves the first view in work,
  // which the calls below rely on, since they bypass the fixture's apply.
  ASSERT_TRUE(apply(FlowTest::first(), FlowTest::first(), first));
  // Each attempt gets a new estimator and tracker, so nothing cached by an earlier one hides an
  // allocation. They are bound before arm(), which keeps the setup apart from the tracking under
  // test, and without a fallback that could turn a failure into success.
  kstest::failEachAllocation(map, kf, [&](auto arm) {
    kst::MotionEstimator motion;
    motion.bind(map, work, lowContrast);
    KLTracker local;
    local.bind(KLTracker::Binding{&map, &motion, &kalman, &state, nullptr, nullptr});
    arm();
    qor::Quad q = quad;
    return local.apply(FlowTest::first(), FlowTest::first(), q);
  });
}

// A steady frame: the quadrilateral, the filter's values and the winner's scores.
uint64_t steadyDigest(int cpus) {
  const qortest::ScopedCpuCount pin(cpus);
  // A new rig for each call, so no state of one run reaches the next.
  kstest::MotionRig rig;
  EXPECT_TRUE(rig.started);
  qor::Quad q = rig.spec.quad;
  EXPECT_TRUE(rig.apply(q));
  kstest::Digest d;
  d.add(q);
  d.add(rig.klt.medianError());
  d.add(rig.klt.numKept());
  d.add(rig.motion.record());
  d.add(rig.motion.inlierRatio());
  return d.h;
}

// The runs are compared with each other first, then with a fixed digest. A change that alters a
// single bit of the digested values fails the last comparison, which prints the value obtained.
TEST(FlowDeterminism, TheSameBytesWhateverTheCpuCountAndTheBuild) {
  const uint64_t one = steadyDigest(1);
  EXPECT_EQ(steadyDigest(8), one);
  EXPECT_EQ(steadyDigest(3), one);
  EXPECT_EQ(one, 6516192153532069394ull) << one;
  EXPECT_EQ(qor::getAndResetErrorCode(), 0);
}

}  // namespace
