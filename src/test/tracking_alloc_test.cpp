// Failed allocations on rendered frames through the exported calls: each allocation of a steady
// frame, of a frame the relocaliser searches and finds the target on, and of a target's first
// frame fails in turn, on an engine brought to that frame afresh. The frame gives 4 with a zero
// quad, nothing leaks, and the target is followed again within 10 frames without failures.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "map.hpp"
#include "quv/test/alloc_spy.hpp"
#include "quv/test/cpu_count.hpp"
#include "quv/test/log_capture.hpp"
#include "scene_runs.hpp"

namespace {

using namespace kstest;

const int kW = 320, kH = 240;

struct Frames {
  std::vector<sc::Frame> target;  // a still target, frame by frame
  sc::Frame flat;                 // nothing to follow
  sc::Corners region;
  static Frames& get() {
    static Frames f;
    return f;
  }

 private:
  Frames() {
    sc::ScenarioScene scene(sc::scenarioByName("S1"));
    scene.setThreads(kRenderThreads);
    for (int t = 0; t < 20; ++t) target.push_back(scene.frame(t, kW, kH, sc::Layout::NV21));
    flat = target[0];
    for (sc::Plane& p : flat.planes) std::fill(p.bytes.begin(), p.bytes.end(), uint8_t(128));
    region = scene.region(sc::RegionEvent(), kW, kH);
  }
};

// The calls before the frame under test, on a new engine; the frame under test; and what the
// engine does after a failure of it until it follows the target again.
struct FrameKind {
  std::function<void(HostEngine&)> before;
  std::function<sc::Frame&()> frame;
  // Calls after the failed frame: the next target frame each, with a new region first when the
  // frame was a target's first (a failed start leaves no target).
  bool setAgain;
};

struct Outcome {
  int result, allocations, failures;
  MQUAD quad;
};

class TrackingAllocation : public testing::Test {
 protected:
  void SetUp() override {
    kst::QuadMap::setSynchronousWorkers(true);
    Frames::get();
  }
  void TearDown() override { kst::QuadMap::setSynchronousWorkers(false); }

  // The frame under test with its n-th allocation failing (0: none), and the recovery after it.
  Outcome trial(const FrameKind& kind, int n) {
    qor::theRNG() = qor::RNG();
    Outcome o{};
    qortest::AllocSpy spy;
    {
      HostEngine engine(kW, kH);
      kind.before(engine);
      const int before = spy.allocations();
      if (n > 0) spy.failNth(n);
      const sc::Observation& seen = engine.track(kind.frame());
      spy.failNone();
      o.result = seen.result;
      o.allocations = spy.allocations() - before + spy.failures();
      o.failures = spy.failures();
      o.quad = quadRecord(seen.reported);
      if (n > 0 && o.failures > 0) {
        if (kind.setAgain) {
          EXPECT_EQ(engine.track(Frames::get().target[10]).result, 5) << "allocation " << n;
          engine.set(Frames::get().region);
        }
        int t = 11, result = 5;
        while (result != 0 && t < 21) result = engine.track(Frames::get().target[size_t(t++ % 20)]).result;
        EXPECT_EQ(result, 0) << "not followed again within 10 frames after allocation " << n;
      }
    }
    EXPECT_TRUE(spy.balanced()) << "allocation " << n << ": " << spy.liveBlocks() << " blocks left";
    return o;
  }

  // Every allocation of the frame in turn (every stride-th in the slow builds).
  void failEachInTurn(const FrameKind& kind) {
    const Outcome reference = trial(kind, 0);
    EXPECT_EQ(reference.result, 0);
    EXPECT_GT(reference.allocations, 0);
    const int stride = kSlowBuild ? std::max(1, reference.allocations / 24) : 1;
    for (int n = 1; n <= reference.allocations; n += stride) {
      const Outcome o = trial(kind, n);
      EXPECT_EQ(o.failures, 1) << "allocation " << n;
      if (o.result == 0) {
        // Only a keyframe request may keep a failure to itself: the frame is then as without it.
        EXPECT_TRUE(std::memcmp(&o.quad, &reference.quad, sizeof o.quad) == 0) << "allocation " << n;
      } else {
        EXPECT_EQ(o.result, 4) << "allocation " << n;
        EXPECT_TRUE(isZero(o.quad)) << "allocation " << n;
      }
    }
  }

  // The same stripes, the same allocations in every run.
  qortest::ScopedCpuCount cpus{1};
  qortest::LogCapture log;
};

TEST_F(TrackingAllocation, SteadyFrame) {
  Frames& f = Frames::get();
  const FrameKind kind{[&](HostEngine& e) {
                         e.set(f.region);
                         for (int t = 0; t < 6; ++t) e.track(f.target[size_t(t)]);
                       },
                       [&]() -> sc::Frame& { return f.target[6]; }, false};
  failEachInTurn(kind);
}

// Lost on two frames of nothing, then searched and found on the next.
TEST_F(TrackingAllocation, RelocalisationFrame) {
  Frames& f = Frames::get();
  const FrameKind kind{[&](HostEngine& e) {
                         e.set(f.region);
                         for (int t = 0; t < 3; ++t) e.track(f.target[size_t(t)]);
                         EXPECT_EQ(e.track(f.flat).result, 5);
                         EXPECT_EQ(e.track(f.flat).result, 5);
                       },
                       [&]() -> sc::Frame& { return f.target[3]; }, false};
  failEachInTurn(kind);
}

TEST_F(TrackingAllocation, FirstFrame) {
  Frames& f = Frames::get();
  const FrameKind kind{[&](HostEngine& e) { e.set(f.region); }, [&]() -> sc::Frame& { return f.target[0]; }, true};
  failEachInTurn(kind);
}

}  // namespace
