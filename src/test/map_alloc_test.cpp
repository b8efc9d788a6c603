// A target's start when allocations fail: each failure in turn ends the start with the
// allocation's code, leaves the map as the previous target left it, and the next start works.
#include <gtest/gtest.h>

#include <cstring>

#include "map.hpp"
#include "parameters.hpp"
#include "quv/base/error.hpp"
#include "quv/test/alloc_spy.hpp"
#include "work_scene.hpp"

namespace {

TEST(MapAllocation, EveryFailedAllocationOfAStartLeavesTheMapAsBefore) {
  kst::loadParameters("parameters.ini");
  qor::getAndResetErrorCode();
  kstest::SceneSpec next;
  next.quad = kstest::quadOf(200, 40, 380, 60, 360, 230, 190, 210);
  next.targetSeed = 5;
  const kstest::SceneSpec first;
  const qor::Mat firstImage = kstest::renderScene(first), nextImage = kstest::renderScene(next);
  qortest::AllocSpy spy;
  int failed = 0;
  {
    kst::QuadMap map;
    ASSERT_TRUE(map.init(firstImage, first.quad, false));
    const kst::KeyFramePtr previous = map.currentKeyFrame();
    const kst::SbiScores R = map.refScores();
    for (int n = 1;; ++n) {
      const int failures = spy.failures();
      spy.failNth(n);
      bool started = false;
      try {
        map.reset();
        started = map.init(nextImage, next.quad, false);
      } catch (const qor::Failure& f) {
        EXPECT_EQ(f.code, qor::ERR_NO_MEMORY) << n;
      }
      if (spy.failures() == failures) {
        EXPECT_TRUE(started);
        EXPECT_EQ(qor::getAndResetErrorCode(), 0);
        break;
      }
      ++failed;
      EXPECT_FALSE(started) << n;
      EXPECT_EQ(qor::getAndResetErrorCode(), qor::ERR_NO_MEMORY) << n;
      EXPECT_EQ(map.size(), 0) << n;
      EXPECT_EQ(map.currentKeyFrame(), previous) << n;
      EXPECT_EQ(map.referenceKeyFrame(), previous) << n;
      const kst::SbiScores now = map.refScores();
      EXPECT_EQ(std::memcmp(&now, &R, sizeof R), 0) << n;
    }
    spy.failNone();
    EXPECT_EQ(map.size(), 1);
    EXPECT_NE(map.currentKeyFrame(), previous);
    map.reset();
    EXPECT_TRUE(map.init(firstImage, first.quad, false));
  }
  EXPECT_GT(failed, 100);
  EXPECT_TRUE(spy.balanced());
}

}  // namespace
