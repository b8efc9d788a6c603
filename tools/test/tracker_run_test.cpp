// The tools' runs of the tracker through the shared library: the wrapper reports what the
// tracking calls report, a pool run what a run on the system allocator does.
#include <gtest/gtest.h>

#include <cmath>

#include "host_frame.hpp"
#include "quv/test/scene_scenario.hpp"
#include "tracker_run.hpp"

namespace {

namespace sc = qortest::scene;

struct Outcome {
  std::vector<sc::Observation> obs;
  int64_t poolPeak;
  bool poolReturned;
};

// Follows S1 for the given number of 640x480 frames, starting from the scene's true corners in
// frame 0, so runs with different options get the same input and their observations can be
// compared index by index.
Outcome runS1(const kstool::RunOptions& options, int frames) {
  const sc::ScenarioScene scene(sc::scenarioByName("S1"));
  const sc::Corners c = scene.truth(0, 640, 480).target.corners;
  MQUAD region;
  MLong* v = &region.x0;
  // Corners are rounded to whole pixels and stored x before y: corner 2 goes to v[4] and v[5].
  for (int i = 0; i < 4; ++i) v[2 * i] = MLong(std::lround(c[size_t(i)].x)), v[2 * i + 1] = MLong(std::lround(c[size_t(i)].y));
  kstool::TrackerRun run(options);
  run.setRegion(region);
  Outcome out;
  for (int t = 0; t < frames; ++t) {
    kstool::HostFrame f = kstool::fromScene(scene.frame(t, 640, 480, sc::Layout::NV21));
    out.obs.push_back(run.track(f));
    EXPECT_EQ(run.error(), "");
  }
  // The pool figures are read after finish(), so they describe the ended run.
  run.finish();
  out.poolPeak = run.poolPeak();
  out.poolReturned = run.poolReturned();
  return out;
}

// The plain run is the reference. The pooled run must match it from frame 0, the wrapper run only
// from frame 1 on, apart from setResult, which must be 0 on frame 0 for both plain and wrapper.
TEST(TrackerRun, WrapperAndPoolReportWhatTheTrackingCallsDo) {
  const std::vector<sc::Observation> plain = runS1({}, 12).obs;
  kstool::RunOptions wrapper;
  wrapper.wrapper = true;
  const std::vector<sc::Observation> viaWrapper = runS1(wrapper, 12).obs;
  kstool::RunOptions pooled;
  // 32 << 20 is 33554432 bytes, or 32 MiB.
  pooled.poolBytes = 32 << 20;
  const Outcome pool = runS1(pooled, 12);
  EXPECT_GT(pool.poolPeak, 0);
  EXPECT_TRUE(pool.poolReturned);
  const std::vector<sc::Observation>& viaPool = pool.obs;
  EXPECT_EQ(plain[0].setResult, 0);
  EXPECT_EQ(viaWrapper[0].setResult, 0);
  for (size_t t = 0; t < plain.size(); ++t) {
    EXPECT_EQ(plain[t].result, viaPool[t].result) << t;
    EXPECT_EQ(plain[t].reported, viaPool[t].reported) << t;
    // The wrapper's creation keeps the first frame's corners to itself.
    if (t == 0) continue;
    EXPECT_EQ(plain[t].result, viaWrapper[t].result) << t;
    EXPECT_EQ(plain[t].reported, viaWrapper[t].reported) << t;
  }
}

TEST(TrackerRun, RefusedRunsSayWhy) {
  kstool::RunOptions wrapper;
  wrapper.wrapper = true;
  kstool::TrackerRun w(wrapper);
  kstool::HostFrame bgr = kstool::makeFrame(0x201, 640, 480);
  w.track(bgr);
  EXPECT_NE(w.error(), "");

  kstool::TrackerRun small({});
  kstool::HostFrame tiny = kstool::makeFrame(0x802, 160, 120);
  const sc::Observation o = small.track(tiny);
  EXPECT_NE(small.error(), "");
  EXPECT_EQ(o.result, 5);

  kstool::RunOptions pool;
  // The cast comes before the shift because 1 << 32 does not fit a 32-bit int; the result is
  // 4294967296 bytes.
  pool.poolBytes = int64_t(1) << 32;
  // No frame is tracked here: the constructor alone must set the error.
  EXPECT_NE(kstool::TrackerRun(pool).error(), "");
}

TEST(TrackerRun, RegionLogIsCaptured) {
  kstool::RunOptions o;
  o.captureLog = true;
  kstool::TrackerRun run(o);
  // The quad spans x 600 to 700, so it crosses the right edge of the 640-wide frame, while y 100
  // to 200 lies inside. The frame comes later, so the refusal is read from track()'s observation.
  run.setRegion(MQUAD{600, 100, 700, 100, 700, 200, 600, 200});
  kstool::HostFrame f = kstool::makeFrame(0x802, 640, 480);
  const sc::Observation obs = run.track(f);
  EXPECT_EQ(obs.setResult, 2);
  EXPECT_EQ(obs.result, 5);
  EXPECT_NE(run.regionLog().find("Input region is out of image"), std::string::npos) << run.regionLog();
}

}  // namespace
